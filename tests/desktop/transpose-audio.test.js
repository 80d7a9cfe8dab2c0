// The recording transposed in the real window (WebKitGTK), against the real song service on the
// remote base: the recording comes from another origin than the embedded page, plays through
// the transposing worklet into a sound server of the test's own, and an analyser node in the
// page reads what the worklet puts out. Presses are pointer clicks on the window.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { registerUser, startService } from '../e2e/harness.js';
import { progression, uploadSong } from '../e2e/player-fixtures.js';
import { findWindow, hasSoundServer, isMaximized, makeTree, requireFreeServicePort, soundServer, startShell, waitFor, x, SERVICE_PORT } from './harness.js';

const START = 'selvaro://selvaro.localhost/';
const BEAT = 0.5;
const RATE = 44100;
const SECONDS = 40;
const UP = 2 ** (2 / 12);

// 16-bit mono WAV: a steady 440 Hz tone, and on each beat a 2 kHz burst that dies within a few ms.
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
    view.setInt16(44 + 2 * i, Math.round((0.3 * Math.sin((2 * Math.PI * 440 * i) / RATE) + click) * 32767), true);
  }
  return bytes;
}

let service, song, pulse, tree, shell, win;
let probes = 0;

// Runs an expression in the page and answers its value (the shell takes one line per command).
async function probe(expression) {
  expression = expression.replace(/\n\s*/g, ' ');
  const id = ++probes;
  const from = shell.reports.length;
  shell.send(`eval (async () => { let value, error; try { value = await (${expression}); } catch (e) { error = String((e && e.message) || e); } window.__SELVARO_TEST_REPORT__({ event: 'probe', id: ${id}, value, error }); })()`);
  const answer = await shell.report(`the page's answer ${id}`, (r) => r.event === 'probe' && r.id === id, from);
  if (answer.error) throw new Error(answer.error);
  return answer.value;
}

const until = (check, what, ms = 30000) =>
  probe(`new Promise((resolve, reject) => { const end = Date.now() + ${ms}; const tick = () => { const v = (${check})(); if (v) return resolve(v); if (Date.now() > end) return reject(new Error('timed out waiting for ' + ${JSON.stringify(what)})); setTimeout(tick, 50); }; tick(); })`);

async function click(selector) {
  const at = await until(`() => { const el = document.querySelector(${JSON.stringify(selector)}); if (!el) return null; el.scrollIntoView({ block: 'nearest' }); const r = el.getBoundingClientRect(); return r.width > 0 && { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) }; }`, selector);
  x('xdotool', 'mousemove', '--window', win, String(at.x), String(at.y), 'click', '1');
}

// The dominant frequency at the worklet's output, interpolated between bins.
const DOMINANT = `(async () => {
  const node = window.__shiftNode; const ctx = node.context;
  const an = ctx.createAnalyser(); an.fftSize = 32768; an.smoothingTimeConstant = 0;
  node.connect(an);
  await new Promise((r) => setTimeout(r, 1500));
  const db = new Float32Array(an.frequencyBinCount); an.getFloatFrequencyData(db);
  node.disconnect(an);
  let k = 1; for (let i = 1; i < db.length - 1; i++) if (db[i] > db[k]) k = i;
  const a = db[k - 1], b = db[k], c = db[k + 1];
  return ((k + (0.5 * (a - c)) / (a - 2 * b + c)) * ctx.sampleRate) / an.fftSize;
})()`;

// Each click as it leaves the worklet, on the page's clock, beside the moment the display showed
// its beat: the display's offsets in ms (positive: late). An output timestamp counts only when it
// is on the page's own clock (this engine's is not); otherwise the context's latency stands in.
const SYNC = `(async () => {
    const node = window.__shiftNode; const ctx = node.context;
    const an = ctx.createAnalyser(); an.fftSize = 8192; node.connect(an);
    const buf = new Float32Array(an.fftSize);
    const cells = [...document.querySelectorAll('.beat-cell')];
    const shown = []; let lastBeat = -1;
    const seen = new MutationObserver(() => { const i = cells.findIndex((c) => c.classList.contains('active')); if (i >= 0 && i !== lastBeat) { lastBeat = i; shown.push(performance.now()); } });
    cells.forEach((c) => seen.observe(c, { attributes: true, attributeFilter: ['class'] }));
    const clicks = []; let lastClick = -Infinity;
    const end = performance.now() + 10000;
    while (performance.now() < end) {
      await new Promise((r) => setTimeout(r, 10));
      const ts = ctx.getOutputTimestamp ? ctx.getOutputTimestamp() : null;
      an.getFloatTimeDomainData(buf);
      const ctxNow = ctx.currentTime;
      const latency = [ctx.outputLatency, ctx.baseLatency].find((v) => typeof v === 'number' && v > 0 && v < 1) || 0;
      const good = ts && ts.performanceTime && Math.abs(ts.performanceTime - performance.now()) < 1000;
      const wallOf = (t) => good ? ts.performanceTime + (t - ts.contextTime) * 1000 : performance.now() - (ctxNow - t - latency) * 1000;
      for (let i = 1; i < buf.length; i++) {
        if (Math.abs(buf[i]) > 0.45 && Math.abs(buf[i - 1]) <= 0.45) {
          const at = wallOf(ctxNow - (buf.length - i) / ctx.sampleRate);
          if (at - lastClick > 300) { clicks.push(at); lastClick = at; }
          i += Math.round(0.3 * ctx.sampleRate);
        }
      }
    }
    seen.disconnect(); node.disconnect(an);
    return shown.map((w) => { let best = Infinity; for (const c of clicks) if (Math.abs(w - c) < Math.abs(best)) best = w - c; return best; }).filter((d) => Math.abs(d) < 250);
  })()`;

const cents = (a, b) => 1200 * Math.log2(a / b);

before(async () => {
  await requireFreeServicePort();
  service = await startService({ env: { PORT: String(SERVICE_PORT) } });
  const admin = await registerUser(service.base, { name: 'Window Admin' });
  song = await uploadSong(service.base, admin, { title: 'Window Tone', chords: progression(['C', 'G', 'Am', 'F'], 4, SECONDS / BEAT), wav: toneWithClicks() });
  if (hasSoundServer()) pulse = await soundServer();
  tree = makeTree();
  shell = startShell(tree.exe, pulse?.env ?? {});
  await shell.report('first paint of the start page', (r) => r.event === 'paint' && r.href === START);
  win = await findWindow();
  await waitFor('a maximised window', () => isMaximized(win));
});

after(async () => {
  await shell?.stop();
  tree?.cleanup();
  await pulse?.stop();
  await service?.stop();
});

test('the window plays a song a whole tone up through the worklet while the chords move on, and as recorded again at 0', { skip: !hasSoundServer() && 'no sound server here' }, async (t) => {
  await probe(`(navigate('/song/${song.id}'), true)`);
  await until(`() => document.querySelectorAll('.beat-cell').length > 0`, 'the song page');
  // The worklet node is made on the first change that needs it: keep it where the test can tap it.
  await probe(`(() => { const Real = window.AudioWorkletNode; window.AudioWorkletNode = function AudioWorkletNode(...a) { const n = new Real(...a); window.__shiftNode = n; return n; }; return true; })()`);
  await click('[data-play]');
  await until(`() => { const a = document.querySelector('audio'); return a && !a.paused && a.currentTime > 0.3; }`, 'the recording to play');
  await click('[data-tr-step="1"]');
  await click('[data-tr-step="1"]');
  await until(`() => !!window.__shiftNode`, 'the transposing worklet', 20000);

  const up = await probe(DOMINANT);
  assert.ok(Math.abs(cents(up, 440 * UP)) < 10, `heard ${up.toFixed(2)} Hz, want ${(440 * UP).toFixed(2)} Hz`);

  const inTime = async (what) => {
    const offsets = await probe(SYNC);
    assert.ok(offsets.length >= 10, `${what}: beats shown with their click: ${offsets.length}`);
    const sorted = [...offsets].sort((a, b) => a - b);
    return { median: sorted[sorted.length >> 1], all: offsets.map((v) => v.toFixed(0)).join(' ') };
  };
  const shifted = await inTime('a whole tone up');
  await click('[data-tr-val]');
  const back = await probe(DOMINANT);
  assert.ok(Math.abs(cents(back, 440)) < 10, `heard ${back.toFixed(2)} Hz after going back to 0`);
  assert.equal(await probe(`document.querySelector('audio').preservesPitch`), true);
  // This engine's clocks read in coarse steps here (its context reports a few milliseconds of
  // output latency where the sound server holds far more, and its context time moves in large
  // blocks), so the offsets between display and sound scatter by about ±100 ms: they are
  // reported, transposed and as recorded, not held to the 30 ms the browser test holds.
  const plain = await inTime('as recorded');
  t.diagnostic(`display − sound, median ms: transposed ${shifted.median.toFixed(1)}, as recorded ${plain.median.toFixed(1)}`);
  t.diagnostic(`transposed: ${shifted.all}`);
  t.diagnostic(`as recorded: ${plain.all}`);
});
