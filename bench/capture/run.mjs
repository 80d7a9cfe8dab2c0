// Chords from a four-minute video on the song page, against the real song service in headless
// Chromium with the suites' stand-in video player: the time from "Finish" (the recorder being
// stopped) to the stored analysis, and the longest task the page ran meanwhile.
//
// Three ways, in one run:
// - live: the whole capture as a user runs it. A stand-in display capture shares an audio track
//   on which the stand-in video sounds four minutes of a synthesised progression in real time;
//   the page's own media recorder records it and the capture stops itself at the video's end.
//   Takes four minutes per run (CAPTURE_BENCH_LIVE=0 skips it, CAPTURE_BENCH_LIVE=N runs N).
// - replayed raw recording: the page's media recorder is replaced by one that hands over a
//   prepared four-minute raw-float WebM recording of the same music, cut into as many chunks
//   as a real one delivers, as fast as the page takes them; "Finish now" is clicked once all are
//   in. The chunks are read before "Finish", as a live recording reads them while the video
//   plays; everything after it is the page's real path (samples, analysis, lead-in, PATCH).
// - replayed Opus recording: the same with a four-minute Opus/WebM recording delivered at
//   "Finish", the path of browsers whose recorder cannot write raw samples: the web view's
//   decoder, then the same analysis and storing.
// Prints a Markdown table of medians.
//   node bench/capture/run.mjs RUNS
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { C_G_AM_F } from '../../engine/js/synth.js';
import { openDatabase } from '../../server/db/index.js';
import * as songData from '../../server/data/songs.js';
import { CHROMIUM_ARGS, newContext, registerUser, signIn, startService, tempDir } from '../../tests/e2e/harness.js';
import { writeRecording } from '../../tests/e2e/intake-fixtures.js';
import { chromium } from 'playwright-core';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const runs = Number(process.argv[2] || 3);
const liveRuns = Number(process.env.CAPTURE_BENCH_LIVE ?? 1);
const SECONDS = 240;
const VIDEO = `d${SECONDS}-bench`;

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

// Installed before the page's own script: the stand-ins, the stamps and the long-task record.
function instrument({ mode, musicUrl, recordingUrl, seconds }) {
  const b = (window.__bench = { tasks: [] });
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) b.tasks.push([e.startTime, e.duration]);
  }).observe({ type: 'longtask', buffered: true });
  const pageFetch = window.fetch;
  window.fetch = function (url, opts) {
    const patch = opts?.method === 'PATCH';
    if (patch) b.patchStart = performance.now();
    const answer = pageFetch.call(this, url, opts);
    if (patch) answer.then(() => (b.patchEnd = performance.now()));
    return answer;
  };
  new MutationObserver(() => {
    if (!b.stored && [...document.querySelectorAll('.toast')].some((t) => t.textContent.startsWith('Chords extracted'))) b.stored = performance.now();
  }).observe(document, { subtree: true, childList: true });

  // The shared "tab audio": one audio graph on which the stand-in video sounds the music.
  const ctx = new AudioContext();
  const dest = ctx.createMediaStreamDestination();
  window.__ytStandinClock = () => ctx.currentTime;
  const music = fetch(musicUrl).then((r) => r.arrayBuffer()).then((bytes) => ctx.decodeAudioData(bytes));
  music.then(() => (b.musicReady = true));
  let source = null;
  window.__ytStandinSound = async (id, state, position) => {
    source?.stop();
    source = null;
    if (state !== 1) return;
    const buffer = await music;
    ctx.resume();
    source = ctx.createBufferSource();
    source.buffer = buffer;
    source.connect(dest);
    source.start(0, position);
  };
  navigator.mediaDevices.getDisplayMedia = async () => {
    const canvas = document.createElement('canvas');
    return new MediaStream([canvas.captureStream().getVideoTracks()[0], dest.stream.getAudioTracks()[0].clone()]);
  };

  if (mode === 'live') {
    const stop = MediaRecorder.prototype.stop;
    MediaRecorder.prototype.stop = function () {
      b.finished ??= performance.now();
      return stop.call(this);
    };
    const start = MediaRecorder.prototype.start;
    MediaRecorder.prototype.start = function (...args) {
      b.type = this.mimeType;
      b.recordStart = performance.now();
      return start.apply(this, args);
    };
    return;
  }
  // A recorder that hands over the prepared recording.
  const recording = fetch(recordingUrl).then((r) => r.blob());
  const raw = mode === 'raw';
  const StandIn = function StandInRecorder(stream, options) {
    const listeners = { dataavailable: [], stop: [] };
    const emit = (type, event) => listeners[type].forEach((fn) => fn(event));
    const self = {
      state: 'inactive',
      mimeType: options?.mimeType ?? 'audio/webm;codecs=opus',
      addEventListener: (type, fn) => listeners[type]?.push(fn),
      async start() {
        b.type = self.mimeType;
        b.recordStart = performance.now();
        self.state = 'recording';
        if (!raw) return;
        const data = await recording;
        const step = Math.ceil(data.size / seconds);
        for (let at = 0; at < data.size; at += step) {
          await new Promise((r) => setTimeout(r, 0));
          emit('dataavailable', { data: data.slice(at, at + step, self.mimeType) });
        }
        b.fed = performance.now();
      },
      async stop() {
        b.finished = performance.now();
        self.state = 'inactive';
        if (!raw) emit('dataavailable', { data: await recording });
        emit('stop', {});
      },
    };
    return self;
  };
  StandIn.isTypeSupported = (type) => raw || !type.includes('pcm');
  window.MediaRecorder = StandIn;
}

const dir = tempDir('selvaro-capture-bench-');
const { files } = writeRecording(dir, 'four-minutes', { chords: C_G_AM_F, seconds: SECONDS, bpm: 96, rate: 48000 });
const encode = (out, codec) => {
  const run = spawnSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-i', files.wav, '-ac', '2', '-ar', '48000', ...codec, out]);
  if (run.status !== 0) throw new Error(`ffmpeg: ${run.stderr}`);
  return out;
};
const opus = encode(path.join(dir, 'recording.webm'), ['-c:a', 'libopus', '-b:a', '128k']);
const raw = encode(path.join(dir, 'recording.mka'), ['-c:a', 'pcm_f32le', '-f', 'matroska']);

const MODES = [
  { mode: 'live', runs: liveRuns, name: 'live capture, raw recording read while playing' },
  { mode: 'raw', runs, name: 'replayed raw recording (read before "Finish")' },
  { mode: 'opus', runs, name: 'replayed Opus recording, decoded after "Finish"' },
];

// The recordings are too large to pass through the browser's control pipe: a loopback server
// hands them out.
const FILES = { '/music.wav': files.wav, '/raw': raw, '/opus': opus };
const fileServer = http.createServer((req, res) => {
  const file = FILES[req.url];
  if (!file) return res.writeHead(404).end();
  res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': fs.statSync(file).size, 'access-control-allow-origin': '*' });
  fs.createReadStream(file).pipe(res);
});
await new Promise((resolve) => fileServer.listen(0, '127.0.0.1', resolve));
const filesBase = `http://127.0.0.1:${fileServer.address().port}`;

const dataDir = tempDir();
const db = openDatabase(path.join(dataDir, 'selvaro.db'));
for (const { mode, runs: n } of MODES) {
  for (let i = 0; i <= n; i++) await songData.create(db, { id: `${mode}${i}`, title: `Video ${mode} ${i}`, artist: 'Bench', youtubeId: VIDEO }, null, { announce: false });
}
await db.close();
const service = await startService({ dataDir });
const browser = await chromium.launch({
  executablePath: process.env.SELVARO_CHROMIUM || '/usr/bin/chromium',
  args: [...CHROMIUM_ARGS, '--autoplay-policy=no-user-gesture-required'],
});
const rows = [];
try {
  const admin = await registerUser(service.base, { name: 'Bench Admin' });
  for (const { mode, runs: n, name } of MODES) {
    if (n < 1) continue;
    const context = await newContext(browser, { width: 1280, height: 800 });
    await signIn(context, service.base, admin);
    await context.route('https://www.youtube.com/iframe_api', (r) => r.fulfill({ path: path.join(HERE, '../../tests/e2e/player-yt-standin.js'), contentType: 'text/javascript' }));
    await context.addInitScript(instrument, { mode, musicUrl: `${filesBase}/music.wav`, recordingUrl: `${filesBase}/${mode}`, seconds: SECONDS });
    const samples = [];
    // The first run of a replay warms the caches; a live run is too long to spend on that.
    const first = mode === 'live' ? 1 : 0;
    for (let i = first; i <= n; i++) {
      const page = await context.newPage();
      page.on('console', (m) => m.type() === 'error' && console.error('[page]', m.text()));
      page.on('crash', () => console.error('[page] crashed', mode, i));
      if (process.env.CAPTURE_BENCH_DEBUG) console.error('run', mode, i);
      await page.goto(`${service.base}/song/${mode}${i}`);
      await page.waitForSelector('[data-capture]', { timeout: 60_000 });
      await page.waitForFunction(() => window.__bench.musicReady, null, { timeout: 60_000 });
      const cdp = await context.newCDPSession(page);
      await cdp.send('Performance.enable');
      const threadTime = async () => (await cdp.send('Performance.getMetrics')).metrics.find((x) => x.name === 'ThreadTime')?.value ?? 0;
      await page.click('[data-capture]');
      await page.click('[data-start-cap]');
      await page.waitForSelector('[data-stopcap]');
      let cpuBefore = null;
      if (mode === 'raw') await page.waitForFunction(() => window.__bench.fed, null, { timeout: 120_000 });
      if (mode !== 'live') {
        cpuBefore = await threadTime();
        await page.click('[data-stopcap]');
      }
      await page.waitForFunction(() => window.__bench.stored, null, { timeout: (SECONDS + 120) * 1000, polling: 250 }).catch(async (err) => {
        throw new Error(`${err.message}; toasts: ${await page.$$eval('.toast', (els) => els.map((e) => e.textContent).join(' | '))}`);
      });
      const cpu = cpuBefore === null ? NaN : (await threadTime()) - cpuBefore;
      const b = await page.evaluate(() => ({ ...window.__bench, recordType: window.__bench.type }));
      // A task belongs to the phase in which it ends.
      const longestIn = (from, to) => b.tasks.filter(([s, d]) => s + d > from && s + d <= to).reduce((m, [, d]) => Math.max(m, d), 0);
      if (i > 0) {
        samples.push({
          total: b.stored - b.finished,
          ready: b.patchStart - b.finished,
          patch: b.patchEnd - b.patchStart,
          cpu: cpu * 1000,
          longest: longestIn(b.finished, b.stored + 1),
          recording: longestIn(b.recordStart, b.finished),
          type: b.recordType,
        });
      }
      await cdp.detach();
      await page.close();
    }
    await context.close();
    const m = (key) => median(samples.map((s) => s[key]));
    const worst = (key) => Math.max(...samples.map((s) => s[key]));
    rows.push({ name, n: samples.length, type: samples[0].type, m, worst });
  }

  const load = fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
  console.log(`\nChords from a ${SECONDS / 60}-minute video on the song page (48 kHz stereo); medians (worst) over the runs shown; load average ${load}\n`);
  console.log('| recording | runs | "Finish" to stored | of which: to the PATCH sent, PATCH | main-thread CPU after "Finish" | longest task after "Finish" | longest task while recording |');
  console.log('|---|---|---|---|---|---|---|');
  const ms = (v) => (Number.isFinite(v) ? `${v.toFixed(0)} ms` : '—');
  for (const { name, n, type, m, worst } of rows) {
    console.log(`| ${name} (${type}) | ${n} | ${ms(m('total'))} (${ms(worst('total'))}) | ${ms(m('ready'))}, ${ms(m('patch'))} | ${ms(m('cpu'))} | ${ms(m('longest'))} (${ms(worst('longest'))}) | ${ms(m('recording'))} |`);
  }
  console.log('\nTarget: "Finish" to stored under 3 s, no task over 100 ms.');
} finally {
  await browser.close();
  await service.stop();
  fileServer.close();
  fs.rmSync(dir, { recursive: true, force: true });
}
