// Turns the measurements of bench/analysis.sh into one Markdown table (medians, real-time
// factors, memory), the ratios against the peers of the same run, and the speed targets.
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { cpus } from 'node:os';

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
    sysMs: median(rows.map((r) => r[3] * 1000)),
    peakKb: Math.max(...rows.map((r) => r[1])),
  };
};
const mb = (bytes) => `${(bytes / 1048576).toFixed(1)} MB`;

// The engine's own benchmark analyses its four-minute synthesised song in memory.
const ENGINE_BENCH_SECONDS = 240;
const inputBytes = seconds * 44100 * 4; // the recording as 32-bit float mono samples
const rows = [];
const add = (row) => { rows.push(row); return row; };
const bench = json('native-bench.json');
if (bench) {
  const m = bench.benchmarks.find((b) => b.aggregate_name === 'median');
  if (m) add({ name: `selvaro engine, native (in memory, its own ${ENGINE_BENCH_SECONDS} s song)`, ms: m.real_time, cpuMs: m.cpu_time, seconds: ENGINE_BENCH_SECONDS, mem: '' });
}
const cliRuns = runs('native-cli.txt');
const cli = cliRuns && add({ name: 'selvaro-analyze CLI, native (file to JSON), standard', ...cliRuns, mem: `${mb(cliRuns.peakKb * 1024)} peak RSS; ${cliRuns.sysMs.toFixed(0)} ms system` });
const cliExtRuns = runs('native-cli-extended.txt');
const cliExt = cliExtRuns && add({ name: 'selvaro-analyze CLI, native (file to JSON), extended', ...cliExtRuns, mem: `${mb(cliExtRuns.peakKb * 1024)} peak RSS; ${cliExtRuns.sysMs.toFixed(0)} ms system` });
const node = json('node.json');
if (node) add({ name: 'Analyzer, Node 20 (wasm), standard', ms: node.medianMs, cpuMs: node.medianCpuMs, mem: `${mb(node.wasmMemoryBytes)} wasm heap; ${mb(node.peakRssBytes)} process RSS` });
const browser = json('browser.json');
const inChromium = (r, vocabulary) => r && add({ name: `Analyzer, headless Chromium (wasm), ${vocabulary}`, ms: r.medianMs, cpuMs: r.medianBusyMs, mem: `${mb(r.wasmMemoryBytes)} wasm heap; ${mb(r.peakJsHeapBytes)} JS heap` });
const chromium = inChromium(browser?.ours, 'standard');
const chromiumExt = inChromium(browser?.oursExtended, 'extended');
const essentia = browser?.essentia && !browser.essentia.error
  ? add({ name: 'essentia.js, Chromium: rhythm (degara) + key + HPCP chords', ms: browser.essentia.medianMs, cpuMs: browser.essentia.medianBusyMs, mem: '' })
  : null;
const tempoRuns = runs('aubio-tempo.txt');
const tempo = tempoRuns && add({ name: 'aubio tempo (native)', ...tempoRuns, mem: `${mb(tempoRuns.peakKb * 1024)} peak RSS` });
const beatRuns = runs('aubio-beat.txt');
const beat = beatRuns && add({ name: 'aubio beat (native)', ...beatRuns, mem: `${mb(beatRuns.peakKb * 1024)} peak RSS` });

const load = (name) => read(name)?.trim() ?? '?';
console.log(`Recording: ${seconds} s of 16-bit stereo at 44.1 kHz (${mb(inputBytes)} as float mono samples); medians of the runs; load average ${load('load-before')} before, ${load('load-after')} after, on ${cpus().length} cores shared.\n`);
// CPU: process CPU time (native, Node) or the renderers' CPU time (Chromium).
console.log('| pipeline | median wall | real-time × (wall) | median CPU | real-time × (CPU) | memory |');
console.log('|---|---:|---:|---:|---:|---|');
const factor = (ms, s = seconds) => (ms ? (s * 1000) / ms : 0);
const times = (x) => `${x.toFixed(0)}×`;
for (const r of rows) {
  const cpu = r.cpuMs ? `${r.cpuMs.toFixed(0)} ms` : '';
  console.log(`| ${r.name} | ${r.ms.toFixed(0)} ms | ${times(factor(r.ms, r.seconds))} | ${cpu} | ${r.cpuMs ? times(factor(r.cpuMs, r.seconds)) : ''} | ${r.mem} |`);
}

const ratio = (a, b) => (a && b ? `${(b / a).toFixed(1)}×` : 'n/a');
console.log('');
if (cli && beat) console.log(`CLI against aubio beat on the same file: ${ratio(cli.cpuMs, beat.cpuMs)} less CPU time, ${ratio(cli.ms, beat.ms)} less wall time (standard); ${ratio(cliExt?.cpuMs, beat.cpuMs)} less CPU time with the extended vocabulary.`);
if (cli && essentia) console.log(`CLI against essentia.js (Chromium) on the same samples: ${ratio(cli.cpuMs, essentia.cpuMs)} less CPU time, ${ratio(cli.ms, essentia.ms)} less wall time.`);
if (chromium && essentia) {
  console.log(`Chromium: Analyzer is ${ratio(chromium.ms, essentia.ms)} faster than essentia.js by wall time, ${ratio(chromium.cpuMs, essentia.cpuMs)} by CPU time (bpm ${browser.ours.bpm} vs ${browser.essentia.bpm.toFixed(1)}, key ${browser.ours.key} vs ${browser.essentia.key}).`);
} else if (browser?.essentia?.error) {
  console.log(`essentia.js failed: ${browser.essentia.error}`);
}
const share = (a, b) => (a && b ? `${(a / b).toFixed(2)}×` : 'n/a');
if (cliExt || chromiumExt) console.log(`The extended vocabulary takes ${share(cliExt?.cpuMs, cli?.cpuMs)} the standard's CPU time natively, ${share(chromiumExt?.cpuMs, chromium?.cpuMs)} in Chromium.`);
if (node) console.log(`Memory: wasm heap ${(node.wasmMemoryBytes / inputBytes).toFixed(2)}× the input samples; input plus heap ${((node.wasmMemoryBytes + inputBytes) / inputBytes).toFixed(2)}×.`);
if (cli) console.log(`Memory: native CLI peak RSS ${((cli.peakKb * 1024) / inputBytes).toFixed(2)}× the input samples (it streams the file a block at a time).`);

// The targets: the whole CLI at 2,000× real time, the wasm engine in Chromium at 600×. On a
// loaded machine the wall time waits for the processor; the CPU time says what the work costs.
console.log('');
console.log('| target | wall | CPU | met |');
console.log('|---|---:|---:|---|');
const target = (name, r, goal) => {
  if (!r) return;
  const wall = factor(r.ms), cpu = factor(r.cpuMs);
  const met = wall >= goal ? 'yes' : cpu >= goal ? `by CPU time; the wall time waits on a machine loaded ${load('load-after')}` : 'no';
  console.log(`| ${name} ≥ ${goal.toLocaleString('en')}× real time | ${times(wall)} | ${times(cpu)} | ${met} |`);
};
target('CLI, standard', cli, 2000);
target('CLI, extended', cliExt, 2000);
target('wasm in Chromium, standard', chromium, 600);
target('wasm in Chromium, extended', chromiumExt, 600);
