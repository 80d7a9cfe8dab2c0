// The worklet's core (shift.wasm) in Node, whose engine is Chromium's: CPU seconds, counted by the
// process itself, to put the whole benchmark recording through in 128-frame blocks, +2 st with the
// element at 0.8×. CPU time, unlike the page's wall time, holds on a busy machine.
//   node bench/shift/node.mjs SONG.wav RUNS  -> {cpu: [...], length}
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { createShiftCore } from '../../client/player/shift-worklet.js';

const [song, runs = '5'] = process.argv.slice(2);
const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../..');
const bytes = readFileSync(path.join(root, 'engine/js/shift.wasm'));
const wav = readFileSync(song);
const view = new DataView(wav.buffer, wav.byteOffset, wav.byteLength);
const channels = view.getUint16(22, true);
const rate = view.getUint32(24, true);
const frames = (wav.byteLength - 44) / (2 * channels);
const l = new Float32Array(frames);
const r = new Float32Array(frames);
for (let i = 0; i < frames; i++) {
  l[i] = view.getInt16(44 + 2 * i * channels, true) / 32768;
  r[i] = view.getInt16(44 + 2 * (i * channels + channels - 1), true) / 32768;
}
const cpu = [];
const oL = new Float32Array(128);
const oR = new Float32Array(128);
for (let run = 0; run < Number(runs); run++) {
  const core = createShiftCore(bytes, rate);
  core.set(2 ** (2 / 12) / 0.8, true);
  const t0 = process.cpuUsage();
  for (let at = 0; at + 128 <= frames; at += 128) core.process(l.subarray(at, at + 128), r.subarray(at, at + 128), oL, oR);
  const used = process.cpuUsage(t0);
  cpu.push((used.user + used.system) / 1e6);
}
console.log(JSON.stringify({ cpu, length: frames / rate }));
