// Quality of the pitch and tempo processor beside Rubber Band and sox on signals whose right
// answers are known: tones (pitch error in cents), a click track (timing of each click in ms
// and its peak in dB) and a held chord (spectral flux, the frame-to-frame change of the
// spectrum, which a "phasey" stretch raises; the input's own flux is the floor).
//   node bench/shift/quality.mjs BUILD_DIR WORK_DIR  -> JSON on standard output
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { readWav, writeWav } from './wav.mjs';

const [build = 'build', work = '/tmp'] = process.argv.slice(2);
const RATE = 44100;

const TOOLS = {
  selvaro: (i, o, st, speed) => [path.join(build, 'selvaro-shift'), [i, o, '--semitones', String(st), '--speed', String(speed)]],
  rubberband: (i, o, st, speed) => ['rubberband', ['-q', '-p', String(st), '-T', String(speed), i, o]],
  sox: (i, o, st, speed) => ['sox', ['-V1', i, o, ...(st ? ['pitch', String(st * 100)] : []), ...(speed !== 1 ? ['tempo', String(speed)] : [])]],
};

function run(tool, input, st, speed) {
  const out = path.join(work, `${tool}-${path.basename(input, '.wav')}-${st}-${speed}.wav`);
  const [cmd, args] = TOOLS[tool](input, out, st, speed);
  execFileSync(cmd, args, { stdio: ['ignore', 'ignore', 'pipe'] });
  return readWav(readFileSync(out)).channels[0];
}

function save(name, left, right = left) {
  const file = path.join(work, name);
  writeFileSync(file, writeWav([left, right], RATE));
  return file;
}

function sine(hz, seconds, level = 0.5) {
  const x = new Float32Array(Math.round(seconds * RATE));
  for (let i = 0; i < x.length; i++) x[i] = level * Math.sin((2 * Math.PI * hz * i) / RATE);
  return x;
}

function frequency(x, from, to) {
  let first = -1, last = -1, count = 0;
  for (let i = from + 1; i < to; i++) {
    if (x[i - 1] < 0 && x[i] >= 0) {
      const t = i - 1 + x[i - 1] / (x[i - 1] - x[i]);
      if (first < 0) first = t;
      last = t;
      count++;
    }
  }
  return ((count - 1) * RATE) / (last - first);
}

const median = (v) => { const s = [...v].sort((a, b) => a - b); return s[s.length >> 1]; };
const round = (v, d = 2) => Math.round(v * 10 ** d) / 10 ** d;

// Tones.
function tones(tool) {
  const errors = [];
  for (const hz of [110, 440, 1760]) {
    const file = save(`tone-${hz}.wav`, sine(hz, 3));
    for (const st of [-5, 2, 7]) {
      const y = run(tool, file, st, 1);
      const want = hz * 2 ** (st / 12);
      errors.push(Math.abs(1200 * Math.log2(frequency(y, y.length >> 2, (3 * y.length) >> 2) / want)));
    }
  }
  return { meanCents: round(errors.reduce((a, b) => a + b, 0) / errors.length, 3), maxCents: round(Math.max(...errors), 3) };
}

// Clicks: a 2 kHz burst decaying within a few milliseconds, every half second.
function clickTrack() {
  const x = new Float32Array(8 * RATE);
  const at = [];
  for (let t = 0.25; t < 7.6; t += 0.5) {
    at.push(t);
    const s = Math.round(t * RATE);
    for (let i = 0; i < 400; i++) x[s + i] = 0.8 * Math.exp(-i / 60) * Math.sin((2 * Math.PI * 2000 * i) / RATE);
  }
  return { x, at };
}

function clicks(tool) {
  const { x, at } = clickTrack();
  const file = save('clicks.wav', x);
  const timing = [], peaks = [];
  for (const speed of [0.75, 1.25]) {
    const y = run(tool, file, 0, speed);
    for (const t of at) {
      const want = (t / speed) * RATE;
      const from = Math.max(0, Math.round(want - 0.04 * RATE)), to = Math.min(y.length, Math.round(want + 0.04 * RATE));
      let best = from;
      for (let i = from; i < to; i++) if (Math.abs(y[i]) > Math.abs(y[best])) best = i;
      let onset = best;
      while (onset > from && Math.abs(y[onset]) > 0.05) onset--;
      timing.push(Math.abs(((onset - want) / RATE) * 1000));
      peaks.push(20 * Math.log10(Math.abs(y[best]) / 0.8));
    }
  }
  return { medianMs: round(median(timing)), maxMs: round(Math.max(...timing)), medianPeakDb: round(median(peaks)), worstPeakDb: round(Math.min(...peaks)) };
}

// A held chord: C major with four harmonics per note, slightly detuned voices.
function pad() {
  const x = new Float32Array(8 * RATE);
  for (const midi of [48, 52, 55, 60, 64]) {
    for (let h = 1; h <= 4; h++) {
      const hz = 440 * 2 ** ((midi - 69) / 12) * h;
      for (let i = 0; i < x.length; i++) x[i] += (0.05 / h) * Math.sin((2 * Math.PI * hz * i) / RATE + midi);
    }
  }
  return x;
}

function fft(re, im) {
  const n = re.length;
  for (let i = 1, j = 0; i < n; i++) {
    let bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) { [re[i], re[j]] = [re[j], re[i]]; [im[i], im[j]] = [im[j], im[i]]; }
  }
  for (let size = 2; size <= n; size <<= 1) {
    const a = (-2 * Math.PI) / size;
    for (let s = 0; s < n; s += size) {
      for (let k = 0; k < size / 2; k++) {
        const wr = Math.cos(a * k), wi = Math.sin(a * k);
        const p = s + k, q = p + size / 2;
        const vr = re[q] * wr - im[q] * wi, vi = re[q] * wi + im[q] * wr;
        re[q] = re[p] - vr; im[q] = im[p] - vi; re[p] += vr; im[p] += vi;
      }
    }
  }
}

// Mean over frames of the summed magnitude change, relative to the summed magnitude.
function flux(y, from, to) {
  const N = 2048, H = 512;
  let prev = null, total = 0, frames = 0;
  for (let s = from; s + N <= to; s += H) {
    const re = new Float64Array(N), im = new Float64Array(N);
    for (let i = 0; i < N; i++) re[i] = y[s + i] * (0.5 - 0.5 * Math.cos((2 * Math.PI * i) / N));
    fft(re, im);
    const mag = new Float64Array(N / 2);
    let sum = 0;
    for (let k = 0; k < N / 2; k++) { mag[k] = Math.hypot(re[k], im[k]); sum += mag[k]; }
    if (prev) {
      let d = 0;
      for (let k = 0; k < N / 2; k++) d += Math.abs(mag[k] - prev[k]);
      total += d / sum;
      frames++;
    }
    prev = mag;
  }
  return total / frames;
}

function pads(tool) {
  const x = pad();
  const file = save('pad.wav', x);
  const out = {};
  for (const [st, speed] of [[2, 1], [-3, 1], [0, 0.8], [2, 0.75]]) {
    const y = run(tool, file, st, speed);
    out[`${st >= 0 ? '+' : ''}${st} st ×${speed}`] = round(flux(y, y.length >> 3, (7 * y.length) >> 3), 4);
  }
  return out;
}

const report = { inputPadFlux: round(flux(pad(), RATE, 7 * RATE), 4), tools: {} };
for (const tool of (process.env.TOOLS ?? Object.keys(TOOLS).join(",")).split(",")) {
  if (tool === 'selvaro' && !existsSync(path.join(build, 'selvaro-shift'))) continue;
  try {
    report.tools[tool] = { tones: tones(tool), clicks: clicks(tool), padFlux: pads(tool) };
  } catch (err) {
    report.tools[tool] = { error: String(err.message ?? err).split('\n')[0] };
  }
}
console.log(JSON.stringify(report, null, 2));
