// The Analyzer (wasm engine) in Node on the benchmark recording: median time of several runs,
// peak resident memory, and the engine's linear memory. Prints one JSON line.
import { readFileSync } from 'node:fs';
import { Analyzer, loadEngine } from '../../engine/js/analyzer.js';
import { pcm16ToFloat } from './recording.mjs';

const runs = Number(process.argv[3] ?? 5);
const samples = pcm16ToFloat(readFileSync(process.argv[2]));
const engine = await loadEngine();
const times = [];
const cpuTimes = [];
let record;
for (let i = 0; i < runs; i++) {
  const c0 = process.cpuUsage();
  const t0 = performance.now();
  record = await Analyzer.analyze(samples, 44100);
  times.push(performance.now() - t0);
  const c = process.cpuUsage(c0);
  cpuTimes.push((c.user + c.system) / 1000);
}
cpuTimes.sort((a, b) => a - b);
times.sort((a, b) => a - b);
console.log(JSON.stringify({
  medianMs: times[Math.floor(times.length / 2)],
  medianCpuMs: cpuTimes[Math.floor(cpuTimes.length / 2)],
  times,
  inputBytes: samples.byteLength,
  wasmMemoryBytes: engine.memory.buffer.byteLength,
  peakRssBytes: process.resourceUsage().maxRSS * 1024,
  bpm: record.bpm,
  key: record.key,
  beats: record.beats.length,
}));
