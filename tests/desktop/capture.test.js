// The shell records the application's own sound for the chord capture. A sound server is
// started here with a silent output only this test uses; a loopback page in the window plays a
// known tone, records it through the host bridge and reports what it heard, while another
// program plays a different tone on the same output. Without a sound
// server the shell says capture is unavailable, which the interface turns into its refusal.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { stereoWav } from '../e2e/intake-fixtures.js';
import { findWindow, geometry, hasSoundServer, makeTree, soundServer, startShell, waitFor, x } from './harness.js';

const TONE_HZ = 660;
const OTHER_HZ = 220;

// Plays a tone, records while it sounds, and reports the recording's level and pitch.
const page = `<!doctype html><title>capture</title><script>
const invoke = (cmd, args = {}) => window.__SELVARO_INTERNALS__.invoke(cmd, args);
const report = (o) => window.__SELVARO_TEST_REPORT__(o);
const pause = (ms) => new Promise((r) => setTimeout(r, ms));
async function run() {
  const available = await invoke('capture.available');
  if (!available) return report({ event: 'captured', available });
  await invoke('capture.open');
  report({ event: 'step', step: 'open' });
  const ctx = new AudioContext();
  ctx.resume();
  const osc = ctx.createOscillator();
  osc.frequency.value = ${TONE_HZ};
  const gain = ctx.createGain();
  gain.gain.value = 0.5;
  osc.connect(gain).connect(ctx.destination);
  osc.start();
  await pause(1500);
  report({ event: 'step', step: 'tone', state: ctx.state });
  await invoke('capture.start');
  await pause(2000);
  const { bytes } = await invoke('capture.stop');
  osc.stop();
  let text = '';
  for (let at = 0; at < bytes; at += 262144) text += atob(await invoke('capture.read', { offset: String(at), length: '262144' }));
  await invoke('capture.close');
  const view = new DataView(Uint8Array.from(text, (c) => c.charCodeAt(0)).buffer);
  const rate = view.getUint32(24, true);
  const n = (view.byteLength - 44) / 2;
  // Pitch from the rising zero crossings, over the span between the first and the last.
  let sum = 0, crossings = 0, prev = 0, first = -1, last = -1;
  for (let i = 0; i < n; i++) {
    const v = view.getInt16(44 + 2 * i, true) / 32768;
    sum += v * v;
    if (prev < 0 && v >= 0) {
      crossings++;
      if (first < 0) first = i;
      last = i;
    }
    prev = v;
  }
  // The amplitude of a pure tone of f Hz in the recording (Goertzel).
  const level = (f) => {
    const k = 2 * Math.cos((2 * Math.PI * f) / rate);
    let s1 = 0, s2 = 0;
    for (let i = 0; i < n; i++) {
      const s0 = view.getInt16(44 + 2 * i, true) / 32768 + k * s1 - s2;
      s2 = s1;
      s1 = s0;
    }
    return (2 * Math.sqrt(Math.max(0, s1 * s1 + s2 * s2 - k * s1 * s2))) / n;
  };
  report({ event: 'captured', available, state: ctx.state, rate, seconds: n / rate, rms: Math.sqrt(sum / n), hz: (crossings - 1) / ((last - first) / rate), tone: level(${TONE_HZ}), other: level(${OTHER_HZ}) });
}
// Sound may start only after a user gesture: the test clicks the window.
let started = false;
window.addEventListener('click', () => {
  if (started) return;
  started = true;
  run().catch((e) => report({ event: 'captured', error: String(e && e.message || e) }));
});
report({ event: 'ready' });
</script>`;

function servePage() {
  const server = http.createServer((req, res) => {
    res.writeHead(200, { 'content-type': 'text/html' });
    res.end(page);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

async function captureIn(env) {
  const server = await servePage();
  const tree = makeTree();
  const shell = startShell(tree.exe, env);
  try {
    shell.send(`navigate http://127.0.0.1:${server.address().port}/`);
    await shell.report('the page', (r) => r.event === 'ready', 0);
    const win = await findWindow();
    const g = geometry(win);
    return await waitFor('the capture report', () => {
      if (!shell.reports.some((r) => r.event === 'step' || r.event === 'captured')) {
        x('xdotool', 'mousemove', '--window', win, String(Math.round(g.width / 2)), String(Math.round(g.height / 2)), 'click', '1');
      }
      return shell.reports.find((r) => r.event === 'captured');
    });
  } catch (err) {
    throw new Error(`${err.message}; reports ${JSON.stringify(shell.reports)}; stderr ${shell.stderr().slice(-2000)}`);
  } finally {
    await shell.stop();
    tree.cleanup();
    server.close();
  }
}

// Another program sounding a lower tone on the same output for the whole test.
function otherProgram(env, dir) {
  const rate = 48000;
  const tone = new Float32Array(rate * 60).map((_, i) => 0.5 * Math.sin((2 * Math.PI * OTHER_HZ * i) / rate));
  const file = path.join(dir, 'other.wav');
  writeFileSync(file, stereoWav(tone, rate, 1));
  return spawn('paplay', [file], { env: { ...process.env, ...env }, stdio: 'ignore' });
}

test('the shell records the tone the page plays, and not what other programs play', { skip: !hasSoundServer() && 'no sound server installed' }, async () => {
  const pulse = await soundServer();
  const dir = mkdtempSync(path.join(os.tmpdir(), 'selvaro-other-'));
  const other = otherProgram(pulse.env, dir);
  try {
    const heard = await captureIn(pulse.env);
    assert.equal(heard.error, undefined, heard.error);
    assert.equal(heard.available, true);
    assert.equal(heard.state, 'running');
    assert.equal(heard.rate, 48000);
    assert.ok(heard.seconds > 1.5 && heard.seconds < 3, `recorded ${heard.seconds} s`);
    // The null output's monitor is silent unless the page's tone reaches it.
    assert.ok(heard.rms > 0.05, `the recording is silent (rms ${heard.rms}, ${heard.hz} Hz)`);
    // Only the page's own stream: the other program's tone is not in it.
    assert.ok(heard.other < heard.tone / 50, `the other program is heard: ${OTHER_HZ} Hz at ${heard.other}, ${TONE_HZ} Hz at ${heard.tone}`);
  } finally {
    other.kill();
    rmSync(dir, { recursive: true, force: true });
    await pulse.stop();
  }
});

test('without a sound server the shell reports capture unavailable', async () => {
  const heard = await captureIn({ PULSE_SERVER: 'unix:/nonexistent/selvaro-no-sound' });
  assert.deepEqual(heard, { event: 'captured', available: false });
});
