#!/usr/bin/env bash
# Voicing cost: every one of the 156 chords voiced cold (empty cache, search included) for guitar
# and ukulele, in Node and in Chromium, then the cost of a cached call. The literal, unpruned
# search runs beside the real one as the yardstick. Targets: worst chord under 20 ms cold,
# cached calls under 1 µs.
set -euo pipefail
cd "$(dirname "$0")/.."
node_json=$(node bench/theory/node.mjs)
chromium_json=$(node bench/theory/chromium.mjs)
node - "$node_json" "$chromium_json" <<'JS'
const [node, chrome] = process.argv.slice(2).map((s) => JSON.parse(s));
const ms = (v) => v.toFixed(2).padStart(8);
const ns = (v) => v.toFixed(0).padStart(8);
console.log(`voicings of all 156 chords, median of ${node.runs} cold runs (first run in brackets); worst = slowest chord by its median`);
console.log('engine    instrument  total ms           worst ms           worst chord  cached ns/call');
for (const [engine, r] of [['node', node], ['chromium', chrome]]) {
  for (const inst of ['guitar', 'ukulele']) {
    const x = r[inst];
    console.log(`${engine.padEnd(9)} ${inst.padEnd(10)} ${ms(x.total)} [${ms(x.firstTotal)}] ${ms(x.worst)} [${ms(x.firstWorst)}] ${x.worstChord.padEnd(12)} ${ns(r.cachedNs[inst])}`);
  }
}
console.log('');
console.log('search alone, 156 chords x 2 instruments (ms): pruned walk vs literal enumeration');
for (const [engine, r] of [['node', node], ['chromium', chrome]]) {
  const s = r.search;
  console.log(`${engine.padEnd(9)} pruned ${ms(s.fast)}  literal ${ms(s.naive)}  speed-up ${(s.naive / s.fast).toFixed(1)}x  same fingerings: ${s.agree ? 'yes' : 'NO'}`);
}
const worst = Math.max(node.guitar.worst, node.ukulele.worst, chrome.guitar.worst, chrome.ukulele.worst);
const first = Math.max(node.guitar.firstWorst, node.ukulele.firstWorst, chrome.guitar.firstWorst, chrome.ukulele.firstWorst);
const cached = Math.max(...Object.values(node.cachedNs), ...Object.values(chrome.cachedNs));
console.log(`\ntargets: worst cold chord ${worst.toFixed(2)} ms by median, ${first.toFixed(2)} ms in a first run (< 20); cached call ${cached.toFixed(0)} ns (< 1000)`);
if (!node.search.agree || !chrome.search.agree) process.exit(1);
JS
