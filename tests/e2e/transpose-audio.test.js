// The recording transposed on the song page in Chromium, against the real song service: a
// steady 440 Hz tone with a click on every beat. What comes out of the transposing worklet is
// read by an analyser node: its dominant pitch, and when each click passes, against the moment
// the chord display moves to that beat.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';
import { CHROMIUM_ARGS, newContext, startService, waitFor } from './harness.js';
import { adminUser, progression, uploadSong } from './player-fixtures.js';

const BEAT = 0.5;
const RATE = 44100;
const SECONDS = 40;
const UP = 2 ** (2 / 12);

// 16-bit mono WAV: the tone, and on each beat a 2 kHz burst that dies within a few ms.
function toneWithClicks() {
  const n = SECONDS * RATE;
  const bytes = new Uint8Array(44 + n * 2);
  const view = new DataView(bytes.buffer);
  const tag = (at, text) => { for (let i = 0; i < 4; i++) bytes[at + i] = text.charCodeAt(i); };
  tag(0, 'RIFF'); view.setUint32(4, 36 + n * 2, true); tag(8, 'WAVE');
  tag(12, 'fmt '); view.setUint32(16, 16, true); view.setUint16(20, 1, true); view.setUint16(22, 1, true);
  view.setUint32(24, RATE, true); view.setUint32(28, RATE * 2, true); view.setUint16(32, 2, true);
  view.setUint16(34, 16, true); tag(36, 'data'); view.setUint32(40, n * 2, true);
  const beat = BEAT * RATE;
  for (let i = 0; i < n; i++) {
    const k = i % beat;
    const click = k < 300 ? 0.55 * Math.exp(-k / 40) * Math.sin((2 * Math.PI * 2000 * k) / RATE) : 0;
    const v = 0.3 * Math.sin((2 * Math.PI * 440 * i) / RATE) + click;
    view.setInt16(44 + 2 * i, Math.round(v * 32767), true);
  }
  return bytes;
}

let service, browser, song;

before(async () => {
  service = await startService();
  browser = await chromium.launch({
    executablePath: process.env.SELVARO_CHROMIUM || '/usr/bin/chromium',
    args: [...CHROMIUM_ARGS, '--autoplay-policy=no-user-gesture-required', '--disable-webgl', '--disable-webgl2'],
  });
  const admin = await adminUser(service.base);
  const chords = progression(['C', 'G', 'Am', 'F'], 4, SECONDS / BEAT);
  song = await uploadSong(service.base, admin, { title: 'Tone Test', chords, wav: toneWithClicks() });
});

after(async () => {
  await browser?.close();
  await service?.stop();
});

// Keeps the page's audio context and the worklet node where the test can tap them, and records
// when the chord display moves from beat to beat.
function tap() {
  const RealContext = window.AudioContext;
  window.AudioContext = function AudioContext(...args) {
    const ctx = new RealContext(...args);
    window.__ctx = ctx;
    return ctx;
  };
  const RealNode = window.AudioWorkletNode;
  window.AudioWorkletNode = function AudioWorkletNode(...args) {
    const node = new RealNode(...args);
    window.__shiftNode = node;
    return node;
  };
  window.__beatShown = [];
  const watch = () => {
    const cells = document.querySelectorAll('.beat-cell');
    if (!cells.length) return requestAnimationFrame(watch);
    const seen = new MutationObserver(() => {
      const i = [...cells].findIndex((c) => c.classList.contains('active'));
      const last = window.__beatShown.at(-1);
      if (i >= 0 && (!last || last.i !== i)) window.__beatShown.push({ i, at: performance.now() });
    });
    cells.forEach((c) => seen.observe(c, { attributes: true, attributeFilter: ['class'] }));
  };
  requestAnimationFrame(watch);
}

// The dominant frequency at the worklet's output, interpolated between bins.
async function dominantPitch(page) {
  return page.evaluate(async () => {
    const ctx = window.__ctx;
    const an = ctx.createAnalyser();
    an.fftSize = 32768;
    an.smoothingTimeConstant = 0;
    window.__shiftNode.connect(an);
    await new Promise((r) => setTimeout(r, 1200));
    const db = new Float32Array(an.frequencyBinCount);
    an.getFloatFrequencyData(db);
    window.__shiftNode.disconnect(an);
    let k = 1;
    for (let i = 1; i < db.length - 1; i++) if (db[i] > db[k]) k = i;
    const [a, b, c] = [db[k - 1], db[k], db[k + 1]];
    const shift = (0.5 * (a - c)) / (a - 2 * b + c);
    return ((k + shift) * ctx.sampleRate) / an.fftSize;
  });
}

const cents = (a, b) => 1200 * Math.log2(a / b);

test('transposed +2, the recording sounds a whole tone up with the chords in time; back at 0 it plays as recorded', { timeout: 180_000 }, async () => {
  const context = await newContext(browser);
  const page = await context.newPage();
  await page.addInitScript(tap);
  await page.goto(`${service.base}/song/${song.id}`);
  await page.waitForSelector('.beat-cell', { state: 'attached' });
  await page.click('[data-play]');
  await page.waitForFunction(() => !document.querySelector('audio')?.paused);
  await page.click('[data-tr-step="1"]');
  await page.click('[data-tr-step="1"]');
  await waitFor(() => page.evaluate(() => !!window.__shiftNode), { timeout: 20_000, what: 'the transposing worklet' });

  const up = await dominantPitch(page);
  assert.ok(Math.abs(cents(up, 440 * UP)) < 10, `heard ${up.toFixed(2)} Hz, want ${(440 * UP).toFixed(2)} Hz`);

  // Each click as it leaves the worklet, on the page's clock, beside the moment its beat was
  // shown. The display aims at the speakers, one output latency after the analyser.
  const offsets = await page.evaluate(async () => {
    const ctx = window.__ctx;
    const an = ctx.createAnalyser();
    an.fftSize = 2048;
    window.__shiftNode.connect(an);
    const buf = new Float32Array(an.fftSize);
    const clicks = [];
    const end = performance.now() + 6000;
    window.__beatShown.length = 0;
    let lastClick = -Infinity;
    while (performance.now() < end) {
      await new Promise((r) => setTimeout(r, 10));
      const ts = ctx.getOutputTimestamp?.();
      an.getFloatTimeDomainData(buf);
      // The end of the analyser's window is the context's present; the output timestamp says
      // when a context time reaches the speakers, on the page's clock (without one, the
      // context's latency stands in).
      const ctxNow = ctx.currentTime;
      const latency = [ctx.outputLatency, ctx.baseLatency].find((v) => typeof v === 'number' && v > 0 && v < 1) ?? 0;
      const wallOfCtx = (t) =>
        ts && ts.performanceTime ? ts.performanceTime + (t - ts.contextTime) * 1000 : performance.now() - (ctxNow - t - latency) * 1000;
      for (let i = 1; i < buf.length; i++) {
        // A click is the first sample far above the tone's level (0.3, ×2^(2/12) stays 0.3).
        if (Math.abs(buf[i]) > 0.45 && Math.abs(buf[i - 1]) <= 0.45) {
          const at = wallOfCtx(ctxNow - (buf.length - i) / ctx.sampleRate);
          if (at - lastClick > 300) {
            clicks.push(at);
            lastClick = at;
          }
          break;
        }
      }
    }
    window.__shiftNode.disconnect(an);
    const shown = window.__beatShown.map((b) => b.at);
    // Each shown beat against the nearest click heard at the speakers (a click the polling
    // missed leaves its beat without a partner: those are left out).
    return shown
      .map((w) => {
        let best = Infinity;
        for (const c of clicks) if (Math.abs(w - c) < Math.abs(best)) best = w - c;
        return best;
      })
      .filter((d) => Math.abs(d) < 250);
  });
  assert.ok(offsets.length >= 6, `beats shown with their click: ${offsets.length}`);
  const sorted = offsets.map(Math.abs).sort((a, b) => a - b);
  const median = sorted[sorted.length >> 1];
  assert.ok(median < 30, `beats shown ${median.toFixed(1)} ms from the clicks heard (all: ${offsets.map((v) => v.toFixed(0)).join(' ')})`);

  // Back to the recording's key: the element's own sound again, nothing held back.
  await page.click('[data-tr-val]');
  const back = await dominantPitch(page);
  assert.ok(Math.abs(cents(back, 440)) < 10, `heard ${back.toFixed(2)} Hz after going back to 0`);
  assert.equal(await page.evaluate(() => document.querySelector('audio').preservesPitch), true);
  await context.close();
});
