// Turns the measurements of bench/analysis.sh into one Markdown table (medians, real-time
// factors, memory, and ratios against the peers of the same run).
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

const [dir, secondsArg] = process.argv.slice(2);
const seconds = Number(secondsArg);
const read = (name) => (existsSync(join(dir, name)) ? readFileSync(join(dir, name), 'utf8') : null);
const json = (name) => { const t = read(name); return t ? JSON.parse(t) : null; };
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const runs = (name) => {
  const t = read(name);
  if (!t) return null;
  const rows = t.trim().split('\n').map((l) => l.split(' ').map(Number));
  return {
    ms: median(rows.map((r) => r[0] * 1000)),
    cpuMs: median(rows.map((r) => (r[2] + r[3]) * 1000)),
    peakKb: Math.max(...rows.map((r) => r[1])),
  };
};
const mb = (bytes) => `${(bytes / 1048576).toFixed(1)} MB`;

const inputBytes = seconds * 44100 * 4; // the recording as 32-bit float samples
const rows = [];
const bench = json('native-bench.json');
if (bench) {
  const median = bench.benchmarks.find((b) => b.aggregate_name === 'median');
  if (median) rows.push({ name: 'selvaro engine, native (in memory)', ms: median.real_time, cpuMs: median.cpu_time, mem: '' });
}
const cli = runs('native-cli.txt');
if (cli) rows.push({ name: 'selvaro-analyze CLI, native (file to JSON)', ms: cli.ms, cpuMs: cli.cpuMs, mem: `${mb(cli.peakKb * 1024)} peak RSS` });
const node = json('node.json');
if (node) rows.push({ name: 'Analyzer, Node 20 (wasm)', ms: node.medianMs, cpuMs: node.medianCpuMs, mem: `${mb(node.wasmMemoryBytes)} wasm heap; ${mb(node.peakRssBytes)} process RSS` });
const browser = json('browser.json');
if (browser?.ours) rows.push({ name: 'Analyzer, headless Chromium (wasm)', ms: browser.ours.medianMs, cpuMs: browser.ours.medianBusyMs, mem: `${mb(browser.ours.wasmMemoryBytes)} wasm heap; ${mb(browser.ours.peakJsHeapBytes)} JS heap` });
if (browser?.essentia && !browser.essentia.error) rows.push({ name: 'essentia.js, Chromium: rhythm (degara) + key + HPCP chords', ms: browser.essentia.medianMs, cpuMs: browser.essentia.medianBusyMs, mem: '' });
const tempo = runs('aubio-tempo.txt');
if (tempo) rows.push({ name: 'aubio tempo (native)', ms: tempo.ms, cpuMs: tempo.cpuMs, mem: `${mb(tempo.peakKb * 1024)} peak RSS` });
const beat = runs('aubio-beat.txt');
if (beat) rows.push({ name: 'aubio beat (native)', ms: beat.ms, cpuMs: beat.cpuMs, mem: `${mb(beat.peakKb * 1024)} peak RSS` });

console.log(`Recording: ${seconds} s at 44.1 kHz (${mb(inputBytes)} as float samples); medians of the runs.\n`);
// CPU: process CPU time (native, Node) or the renderers' CPU time (Chromium).
console.log('| pipeline | median wall | real-time × (wall) | median CPU | real-time × (CPU) | memory |');
console.log('|---|---:|---:|---:|---:|---|');
const factor = (ms) => (ms ? `${((seconds * 1000) / ms).toFixed(0)}×` : '');
for (const r of rows) {
  const cpu = r.cpuMs ? `${r.cpuMs.toFixed(0)} ms` : '';
  console.log(`| ${r.name} | ${r.ms.toFixed(0)} ms | ${factor(r.ms)} | ${cpu} | ${factor(r.cpuMs)} | ${r.mem} |`);
}
const ratio = (a, b) => (a && b ? `${(b / a).toFixed(1)}×` : 'n/a');
console.log('');
if (browser?.ours && browser?.essentia && !browser.essentia.error) {
  console.log(`Chromium: Analyzer is ${ratio(browser.ours.medianMs, browser.essentia.medianMs)} faster than essentia.js by wall time, ${ratio(browser.ours.medianBusyMs, browser.essentia.medianBusyMs)} by CPU time (bpm ${browser.ours.bpm} vs ${browser.essentia.bpm.toFixed(1)}, key ${browser.ours.key} vs ${browser.essentia.key}).`);
} else if (browser?.essentia?.error) {
  console.log(`essentia.js failed: ${browser.essentia.error}`);
}
if (bench && tempo) console.log(`Native: the whole analysis is ${ratio(rows[0].cpuMs, tempo.cpuMs)} faster than aubio tempo alone by CPU time (${ratio(rows[0].ms, tempo.ms)} by wall time).`);
if (node) console.log(`Memory: wasm heap ${(node.wasmMemoryBytes / inputBytes).toFixed(2)}× the input samples; input plus heap ${((node.wasmMemoryBytes + inputBytes) / inputBytes).toFixed(2)}×.`);
if (cli) console.log(`Memory: native CLI peak RSS ${((cli.peakKb * 1024) / inputBytes).toFixed(2)}× the input samples (it reads the 16-bit file whole).`);
