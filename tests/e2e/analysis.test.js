// The Analyzer in headless Chromium: a recording made in the page is decoded with the Web
// Audio decoder, mixed to mono and analysed with progress, the page's event loop staying live.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import { ROOT, launchBrowser } from './harness.js';

// Only these files are served, from a loopback port of the system's choosing.
const FILES = {
  '/': ['text/html', () => '<!doctype html><meta charset="utf-8"><title>analysis</title><p>analysis</p>'],
  '/analyzer.js': ['text/javascript', () => fs.readFileSync(path.join(ROOT, 'engine/js/analyzer.js'))],
  '/chords.js': ['text/javascript', () => fs.readFileSync(path.join(ROOT, 'engine/js/chords.js'))],
  '/engine.wasm': ['application/wasm', () => fs.readFileSync(path.join(ROOT, 'engine/js/engine.wasm'))],
  '/testing/synth.js': ['text/javascript', () => fs.readFileSync(path.join(ROOT, 'engine/js/synth.js'))],
};

let server;
let base;
let browser;

before(async () => {
  server = http.createServer((req, res) => {
    const entry = FILES[new URL(req.url, 'http://localhost').pathname];
    if (!entry) return res.writeHead(404).end();
    res.writeHead(200, { 'content-type': entry[0] }).end(entry[1]());
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  base = `http://127.0.0.1:${server.address().port}`;
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await new Promise((resolve) => server?.close(resolve));
});

test('analyses a decoded recording with progress, yielding to the page', async () => {
  const page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  try {
    await page.goto(`${base}/`);
    const outcome = await page.evaluate(async () => {
      const { Analyzer } = await import('/analyzer.js');
      const { progression, agreement, wavBytes, BB_EB_F7_GM } = await import('/testing/synth.js');
      const { samples, played } = progression(BB_EB_F7_GM, 24, 44100, 96);
      // Through the browser's own decoder, as the add-song page does it (stereo mixed to mono).
      const context = new OfflineAudioContext(2, 44100, 44100);
      const decoded = await context.decodeAudioData(wavBytes(samples, 44100).buffer);
      const mono = new Float32Array(decoded.length);
      for (let c = 0; c < decoded.numberOfChannels; c++) {
        const channel = decoded.getChannelData(c);
        for (let i = 0; i < mono.length; i++) mono[i] += channel[i] / decoded.numberOfChannels;
      }
      let ticks = 0;
      const timer = setInterval(() => ticks++, 0);
      const progress = [];
      const record = await Analyzer.analyze(mono, decoded.sampleRate, (p) => progress.push([p, ticks]));
      clearInterval(timer);
      return { record, progress, fit: agreement(record, played) };
    });
    const { record, progress, fit } = outcome;
    assert.deepEqual(Object.keys(record), [
      'bpm', 'beats', 'chords', 'key', 'duration', 'timeSignature', 'downbeat', 'noMusic', 'vocabulary', 'alternatives',
    ]);
    assert.equal(record.key, 'Bb');
    assert.ok(Math.abs(record.bpm - 96) < 2, `bpm ${record.bpm}`);
    assert.ok(fit >= 0.9, `chords agree on ${fit}`);
    assert.equal(record.duration, 24);
    const values = progress.map(([p]) => p);
    assert.equal(values.at(-1), 1);
    assert.deepEqual(values.slice(-3), [0.7, 0.85, 1]);
    for (let i = 1; i < values.length; i++) assert.ok(values[i] >= values[i - 1], 'progress never decreases');
    // Timers ran while the analysis was under way.
    assert.ok(progress.at(-1)[1] > progress[0][1], 'the page kept its timers running');
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});
