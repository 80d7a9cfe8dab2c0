// The processor's WebAssembly build in headless Chromium: the whole benchmark recording through
// the worklet's core in 128-frame blocks (as the audio thread feeds it), on the page's thread.
// Prints {seconds: [...]} for RUNS runs; seconds / length of the recording is the share of one
// core the worklet takes while the song plays.
//   node bench/shift/browser.mjs SONG.wav RUNS
import { readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { CHROMIUM_ARGS } from '../../tests/e2e/harness.js';

const [song, runs = '5'] = process.argv.slice(2);
const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../..');
const files = {
  '/': ['text/html', '<!doctype html><title>shift bench</title>'],
  '/shift-worklet.js': ['text/javascript', readFileSync(path.join(root, 'client/player/shift-worklet.js'))],
  '/shift.wasm': ['application/wasm', readFileSync(path.join(root, 'engine/js/shift.wasm'))],
  '/song.wav': ['audio/wav', readFileSync(song)],
};
const server = createServer((req, res) => {
  const f = files[req.url];
  if (!f) return res.writeHead(404).end();
  res.writeHead(200, { 'content-type': f[0] });
  res.end(f[1]);
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const base = `http://127.0.0.1:${server.address().port}`;
const browser = await chromium.launch({ executablePath: process.env.SELVARO_CHROMIUM || '/usr/bin/chromium', args: CHROMIUM_ARGS });
try {
  const page = await browser.newPage();
  await page.goto(`${base}/`);
  const seconds = await page.evaluate(async (runs) => {
    const { createShiftCore } = await import('/shift-worklet.js');
    const bytes = await (await fetch('/shift.wasm')).arrayBuffer();
    const wav = new DataView(await (await fetch('/song.wav')).arrayBuffer());
    const channels = wav.getUint16(22, true);
    const rate = wav.getUint32(24, true);
    const frames = (wav.byteLength - 44) / (2 * channels);
    const l = new Float32Array(frames), r = new Float32Array(frames);
    for (let i = 0; i < frames; i++) {
      l[i] = wav.getInt16(44 + 2 * i * channels, true) / 32768;
      r[i] = wav.getInt16(44 + 2 * (i * channels + channels - 1), true) / 32768;
    }
    const out = [];
    const oL = new Float32Array(128), oR = new Float32Array(128);
    for (let run = 0; run < runs; run++) {
      const core = createShiftCore(bytes, rate);
      core.set(2 ** (2 / 12) / 0.8, true);
      const t0 = performance.now();
      for (let at = 0; at + 128 <= frames; at += 128) core.process(l.subarray(at, at + 128), r.subarray(at, at + 128), oL, oR);
      out.push((performance.now() - t0) / 1000);
    }
    return { seconds: out, length: frames / rate };
  }, Number(runs));
  console.log(JSON.stringify(seconds));
} finally {
  await browser.close();
  server.close();
}
