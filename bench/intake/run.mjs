// The add-song page on a four-minute 44.1 kHz MP3, against the real song service in headless
// Chromium. Each run loads the page afresh, picks the file and waits for the review; the page
// itself stamps the pick, the end of decoding (the label turns to the analysis) and the review,
// and a long-task observer keeps the longest task. Prints a Markdown table of medians.
//   node bench/intake/run.mjs BUILD_DIR RUNS
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { C_G_AM_F } from '../../engine/js/synth.js';
import { launchBrowser, newContext, openPage, registerUser, signIn, startService, tempDir } from '../../tests/e2e/harness.js';
import { writeRecording } from '../../tests/e2e/intake-fixtures.js';

const build = process.argv[2] || 'build';
const runs = Number(process.argv[3] || 5);
const SECONDS = 240;

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

// Installed before the page's own script: stamps and the long-task record.
function instrument() {
  window.__bench = { longest: 0, tasks: [] };
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) window.__bench.tasks.push([e.startTime, e.duration]);
  }).observe({ type: 'longtask', buffered: true });
  document.addEventListener('change', (e) => {
    if (e.target?.id === 'file-input') window.__bench.picked = performance.now();
  }, true);
  new MutationObserver(() => {
    const b = window.__bench;
    const label = document.getElementById('up-label')?.textContent ?? '';
    if (!b.decoded && label.startsWith('Detecting beats and chords')) b.decoded = performance.now();
    if (!b.reviewed && document.getElementById('save-form')) b.reviewed = performance.now();
  }).observe(document, { subtree: true, childList: true, characterData: true });
}

function timed(cmd, args) {
  const t0 = process.hrtime.bigint();
  const run = spawnSync(cmd, args, { stdio: ['ignore', 'ignore', 'pipe'] });
  if (run.status !== 0) throw new Error(`${cmd} failed: ${run.stderr}`);
  return Number(process.hrtime.bigint() - t0) / 1e6;
}

const dir = tempDir('selvaro-intake-bench-');
const { files } = writeRecording(dir, 'four-minutes', { chords: C_G_AM_F, seconds: SECONDS, bpm: 96, encodings: ['mp3'] });
const service = await startService();
const browser = await launchBrowser();
const rows = [];
try {
  const admin = await registerUser(service.base, { name: 'Bench Admin' });
  const context = await newContext(browser, { width: 1280, height: 800 });
  await signIn(context, service.base, admin);
  await context.addInitScript(instrument);
  const samples = [];
  let rate = 0;
  for (let i = 0; i < runs + 1; i++) {
    const page = await openPage(context, service.base, '/upload');
    await page.locator('#dz').waitFor();
    rate = await page.evaluate(() => {
      const ctx = new AudioContext();
      const r = ctx.sampleRate;
      ctx.close();
      return r;
    });
    // The engine is compiled when the page opens; the first run also warms the caches.
    await page.evaluate(() => new Promise((r) => setTimeout(r, 300)));
    // CPU seconds of the renderer's main thread and of its whole process, which a loaded
    // machine stretches far less than wall-clock times.
    const cdp = await context.newCDPSession(page);
    await cdp.send('Performance.enable');
    const cpu = async () => {
      const { metrics } = await cdp.send('Performance.getMetrics');
      const get = (name) => metrics.find((x) => x.name === name)?.value ?? 0;
      return { thread: get('ThreadTime'), process: get('ProcessTime') };
    };
    const cpuBefore = await cpu();
    await page.setInputFiles('#file-input', files.mp3);
    await page.locator('#save-form').waitFor({ timeout: 120_000 });
    const cpuAfter = await cpu();
    const b = await page.evaluate(() => window.__bench);
    // A task belongs to the phase in which it ends.
    const longestIn = (from, to) =>
      b.tasks.filter(([start, d]) => start + d > from && start + d <= to).reduce((m, [, d]) => Math.max(m, d), 0);
    if (i > 0) {
      samples.push({
        decode: b.decoded - b.picked,
        analysis: b.reviewed - b.decoded,
        total: b.reviewed - b.picked,
        longDecode: longestIn(b.picked, b.decoded),
        longAnalysis: longestIn(b.decoded, b.reviewed + 1),
        mainCpu: (cpuAfter.thread - cpuBefore.thread) * 1000,
        processCpu: (cpuAfter.process - cpuBefore.process) * 1000,
      });
    }
    await page.close();
  }
  await context.close();

  const ffmpeg = [];
  const native = [];
  const cli = path.join(build, 'selvaro-analyze');
  for (let i = 0; i < runs; i++) {
    ffmpeg.push(timed('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-i', files.mp3, '-f', 'f32le', '-ac', '1', '/dev/null']));
    if (fs.existsSync(cli)) native.push(timed(cli, [files.wav]));
  }

  const realTime = (ms) => `${Math.round((SECONDS * 1000) / ms)}×`;
  const m = (key) => median(samples.map((s) => s[key]));
  const worst = (key) => Math.max(...samples.map((s) => s[key])).toFixed(0);
  const longest = (key) => `${m(key).toFixed(0)} ms (worst ${worst(key)} ms)`;
  rows.push(['Chromium page: decode (Web Audio) + mono mix', m('decode'), realTime(m('decode')), longest('longDecode')]);
  rows.push(['Chromium page: analysis with progress (wasm)', m('analysis'), realTime(m('analysis')), longest('longAnalysis')]);
  rows.push(['Chromium page: pick to review', m('total'), realTime(m('total')), '']);
  rows.push(['Chromium page: pick to review, main-thread CPU time', m('mainCpu'), realTime(m('mainCpu')), '']);
  rows.push(['Chromium page: pick to review, renderer process CPU time', m('processCpu'), realTime(m('processCpu')), '']);
  rows.push(['peer: ffmpeg decode to mono (native)', median(ffmpeg), realTime(median(ffmpeg)), '']);
  if (native.length) rows.push(['peer: selvaro-analyze on the WAV (native CLI, incl. WAV read)', median(native), realTime(median(native)), '']);

  const load = fs.readFileSync('/proc/loadavg', 'utf8').split(' ')[0];
  console.log(`\nAdding a ${SECONDS / 60}-minute MP3 (${(fs.statSync(files.mp3).size / 1048576).toFixed(1)} MB), decoded at ${rate} Hz; medians of ${runs} runs; load average ${load}\n`);
  console.log('| stage | median | real time | longest task, median (worst) |');
  console.log('|---|---|---|---|');
  for (const [name, ms, rt, longest] of rows) console.log(`| ${name} | ${ms.toFixed(0)} ms | ${rt} | ${longest} |`);
} finally {
  await browser.close();
  await service.stop();
  fs.rmSync(dir, { recursive: true, force: true });
}
