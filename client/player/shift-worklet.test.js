// The worklet's core over the real shift.wasm: what the listener hears when the key changes
// while the recording plays.
import { describe, expect, it } from 'vitest';
import { existsSync, readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { createShiftCore } from './shift-worklet.js';

const wasm = resolve('engine/js/shift.wasm');
const RATE = 48000;
const BLOCK = 128;

// Plays `seconds` of a tone through the core, calling `at(block)` before each block.
function play(core, hz, seconds, at = () => {}) {
  const n = Math.round((seconds * RATE) / BLOCK);
  const out = new Float32Array(n * BLOCK);
  const l = new Float32Array(BLOCK);
  const oL = new Float32Array(BLOCK);
  const oR = new Float32Array(BLOCK);
  for (let b = 0; b < n; b++) {
    at(b);
    for (let i = 0; i < BLOCK; i++) l[i] = 0.5 * Math.sin((2 * Math.PI * hz * (b * BLOCK + i)) / RATE);
    core.process(l, l, oL, oR);
    out.set(oL, b * BLOCK);
  }
  return out;
}

function frequency(x, from, to) {
  let first = -1;
  let last = -1;
  let count = 0;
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

const cents = (a, b) => 1200 * Math.log2(a / b);

describe.skipIf(!existsSync(wasm))('the transposing worklet', () => {
  const bytes = existsSync(wasm) ? readFileSync(wasm) : null;

  it('plays the tone in the new key, then in its own again, without a gap or a click', () => {
    const core = createShiftCore(bytes, RATE);
    const up = 2 ** (2 / 12);
    const on = 200; // blocks: about 0.53 s
    const off = 600;
    const out = play(core, 440, 2.4, (b) => {
      if (b === on) expect(core.set(up, true)).toBe(true);
      if (b === off) core.set(1, false);
    });
    expect(cents(frequency(out, (on + 50) * BLOCK, (off - 10) * BLOCK), 440 * up)).toBeCloseTo(0, 0);
    expect(Math.abs(cents(frequency(out, (off + 50) * BLOCK, out.length), 440))).toBeLessThan(0.5);
    expect(core.underruns).toBe(0);
    // No sample jumps further than the tone itself can move in one sample, with some room for
    // the crossfade of two phases of the same level.
    const step = 0.5 * 2 * Math.PI * (440 * up) / RATE;
    let worst = 0;
    for (let i = 1; i < out.length; i++) worst = Math.max(worst, Math.abs(out[i] - out[i - 1]));
    expect(worst).toBeLessThan(3 * step);
    // The level never drops out: every 10 ms holds the tone.
    for (let i = 0; i + 480 <= out.length; i += 480) {
      let peak = 0;
      for (let j = i; j < i + 480; j++) peak = Math.max(peak, Math.abs(out[j]));
      expect(peak, `10 ms window at ${i}`).toBeGreaterThan(0.3);
    }
  });

  it('says how late it plays, and nothing while it passes the sound through', () => {
    const core = createShiftCore(bytes, RATE);
    expect(core.latency).toBe(0);
    play(core, 220, 0.2);
    core.set(2 ** (-3 / 12) / 0.75, true);
    expect(core.latency / RATE).toBeGreaterThan(0.02);
    expect(core.latency / RATE).toBeLessThan(0.1);
    core.set(1, false);
    expect(core.latency).toBe(0);
    expect(core.set(9, true)).toBe(false);
  });
});
