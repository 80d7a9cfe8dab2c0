// The Analyzer (wasm engine, standard and extended vocabularies) and essentia.js side by side in
// headless Chromium on the benchmark recording. A loopback server on an ephemeral port serves only the files the page needs.
//   node bench/analysis/browser.mjs RECORDING.wav [RUNS]   -> one JSON line
import { createServer } from 'node:http';
import { readFileSync } from 'node:fs';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const recording = process.argv[2];
const runs = Number(process.argv[3] ?? 5);
const essentiaDist = join(root, 'node_modules/essentia.js/dist');
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const page = `<!doctype html><meta charset="utf-8"><title>analysis bench</title>
<script src="/essentia/essentia-wasm.web.js"></script>
<script type="module">
import { Analyzer, loadEngine } from '/engine/js/analyzer.js';
import Essentia from '/essentia/essentia.js-core.es.js';

async function samples() {
  const bytes = new Uint8Array(await (await fetch('/recording.wav')).arrayBuffer());
  const view = new DataView(bytes.buffer);
  // 16-bit PCM behind a 44-byte header, stereo mixed to mono by averaging.
  const channels = view.getUint16(22, true);
  const out = new Float32Array(Math.floor((bytes.length - 44) / (2 * channels)));
  for (let i = 0; i < out.length; i++) {
    let sum = 0;
    for (let c = 0; c < channels; c++) sum += view.getInt16(44 + 2 * (channels * i + c), true);
    out[i] = sum / (32768 * channels);
  }
  return out;
}
const heap = () => (performance.memory ? performance.memory.usedJSHeapSize : 0);

let x;
let engine;
let essentia;
window.prepare = async () => {
  x = await samples();
  engine = await loadEngine();
  essentia = new Essentia(await EssentiaWASM());
  return x.byteLength;
};

window.runOurs = async (vocabulary) => {
  let peakHeap = heap();
  const t0 = performance.now();
  const record = await Analyzer.analyze(x, 44100, window.sampleHeap ? () => { peakHeap = Math.max(peakHeap, heap()); } : undefined, { vocabulary });
  return { ms: performance.now() - t0, wasmMemoryBytes: engine.memory.buffer.byteLength,
           peakJsHeapBytes: peakHeap, bpm: record.bpm, key: record.key };
};

window.runEssentia = async () => {
  const t0 = performance.now();
  const signal = essentia.arrayToVector(x);
  const rhythm = essentia.RhythmExtractor2013(signal, 208, 'degara', 40);
  const key = essentia.KeyExtractor(signal);
  // Chords from frame-wise HPCP, as essentia's own chord pipeline does it.
  const frames = essentia.FrameGenerator(x, 4096, 2048);
  const pcp = new essentia.module.VectorVectorFloat();
  for (let f = 0; f < frames.size(); f++) {
    const w = essentia.Windowing(frames.get(f), true, 4096, 'blackmanharris62');
    const s = essentia.Spectrum(w.frame);
    const p = essentia.SpectralPeaks(s.spectrum, 0, 5000, 100, 40, 'magnitude', 44100);
    const h = essentia.HPCP(p.frequencies, p.magnitudes);
    pcp.push_back(h.hpcp);
    for (const v of [w.frame, s.spectrum, p.frequencies, p.magnitudes, h.hpcp]) v.delete();
  }
  const chords = essentia.ChordsDetection(pcp, 2048, 44100);
  const ms = performance.now() - t0;
  const result = { ms, bpm: rhythm.bpm, key: key.key + ' ' + key.scale, chords: chords.chords.size() };
  for (const v of [signal, frames, pcp, rhythm.ticks, rhythm.estimates, rhythm.bpmIntervals,
                   chords.chords, chords.strength]) v?.delete?.();
  return result;
};
window.benchReady = true;
</script>`;

const files = {
  '/': { body: page, type: 'text/html' },
  '/engine/js/analyzer.js': { path: join(root, 'engine/js/analyzer.js'), type: 'text/javascript' },
  '/engine/js/chords.js': { path: join(root, 'engine/js/chords.js'), type: 'text/javascript' },
  '/engine/js/engine.wasm': { path: join(root, 'engine/js/engine.wasm'), type: 'application/wasm' },
  '/essentia/essentia-wasm.web.js': { path: join(essentiaDist, 'essentia-wasm.web.js'), type: 'text/javascript' },
  '/essentia/essentia-wasm.web.wasm': { path: join(essentiaDist, 'essentia-wasm.web.wasm'), type: 'application/wasm' },
  '/essentia/essentia.js-core.es.js': { path: join(essentiaDist, 'essentia.js-core.es.js'), type: 'text/javascript' },
  '/recording.wav': { path: recording, type: 'audio/wav' },
};
const server = createServer((req, res) => {
  const file = files[new URL(req.url, 'http://x').pathname];
  if (!file) {
    res.writeHead(404).end();
    return;
  }
  res.writeHead(200, { 'content-type': file.type });
  res.end(file.body ?? readFileSync(file.path));
});
await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
    '--disable-sync', '--no-first-run', '--disable-quic', '--enable-precise-memory-info', ...(process.env.BENCH_JS_FLAGS ? [`--js-flags=${process.env.BENCH_JS_FLAGS}`] : [])],
  // Playwright gives every launch a fresh, temporary profile of its own.
});
try {
  const tab = await browser.newPage();
  tab.on('pageerror', (e) => console.error('page error:', e.message));
  await tab.goto(`http://127.0.0.1:${server.address().port}/`);
  await tab.waitForFunction(() => window.benchReady === true, null, { timeout: 60000 });
  await tab.evaluate(() => window.prepare());
  // The renderers' CPU time beside the wall time: on a loaded machine the first says what the
  // work costs, the second what a person would wait.
  const cdp = await browser.newBrowserCDPSession();
  const busy = async () => {
    const { processInfo } = await cdp.send('SystemInfo.getProcessInfo');
    return processInfo.filter((p) => p.type === 'renderer').reduce((sum, p) => sum + p.cpuTime, 0) * 1000;
  };
  const series = async (fn, n) => {
    const out = [];
    for (let i = 0; i < n; i++) {
      const before = await busy();
      const r = await tab.evaluate(fn);
      out.push({ ...r, busyMs: (await busy()) - before });
    }
    return out;
  };
  const summary = (list) => ({
    ...list.at(-1),
    medianMs: median(list.map((r) => r.ms)),
    medianBusyMs: median(list.map((r) => r.busyMs)),
    times: list.map((r) => r.ms),
  });
  const ours = summary(await series(() => window.runOurs('standard'), runs));
  const oursExtended = summary(await series(() => window.runOurs('extended'), runs));
  let essentia = null;
  try {
    essentia = process.env.BENCH_SKIP_ESSENTIA ? null : summary(await series(() => window.runEssentia(), Math.max(1, Math.min(runs, 3))));
  } catch (e) {
    essentia = { error: String(e.message ?? e).split('\n')[0] };
  }
  console.log(JSON.stringify({ ours, oursExtended, essentia }));
} finally {
  await browser.close();
  server.close();
}
