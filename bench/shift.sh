#!/usr/bin/env bash
# Pitch and tempo processing on one deterministic four-minute 44.1 kHz stereo recording: our
# processor natively (selvaro-shift) and as WebAssembly in headless Chromium (the worklet's core),
# beside Rubber Band (rubberband-cli) and sox (pitch, tempo) measured in the same run; then
# quality figures on known signals beside the same peers. Prints Markdown tables.
#   bench/shift.sh [BUILD_DIR] (RUNS=5 by default)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
RUNS=${RUNS:-5}
work=$(mktemp -d /tmp/selvaro-shift-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
node bench/analysis/recording.mjs "$work/mono.wav"
# A stereo image: the right channel a little later and softer than the left.
sox -V1 "$work/mono.wav" "$work/song.wav" remix 1 1 delay 0 0.007 gain -n -3
song="$work/song.wav"

# Median wall-clock seconds, CPU seconds (user + system) and peak resident megabytes of RUNS runs.
measure() {
  local name=$1
  shift
  : >"$work/times"
  for _ in $(seq "$RUNS"); do
    /usr/bin/time -f "%e %U %S %M" -o "$work/time" "$@" >/dev/null 2>&1 || { echo "| $name | failed | | |"; return 0; }
    cat "$work/time" >>"$work/times"
  done
  node -e '
    const rows = require("fs").readFileSync(process.argv[1], "utf8").trim().split("\n").map((l) => l.split(" ").map(Number));
    const med = (v) => [...v].sort((a, b) => a - b)[(v.length - 1) >> 1];
    const wall = med(rows.map((r) => r[0])), cpu = med(rows.map((r) => r[1] + r[2])), mb = med(rows.map((r) => r[3] / 1024));
    console.log(`| ${process.argv[2]} | ${wall.toFixed(2)} | ${cpu.toFixed(2)} | ${mb.toFixed(0)} |`);
  ' "$work/times" "$name"
}

echo "### Four minutes of stereo 44.1 kHz, median of $RUNS runs"
echo
echo "| command | wall s | CPU s | peak MB |"
echo "|---|---|---|---|"
out="$work/out.wav"
measure "selvaro-shift +2 st" "$BUILD/selvaro-shift" "$song" "$out" --semitones 2
command -v rubberband >/dev/null && measure "rubberband -p 2" rubberband -q -p 2 "$song" "$out"
command -v rubberband >/dev/null && measure "rubberband --fine -p 2" rubberband -q --fine -p 2 "$song" "$out"
measure "sox pitch 200" sox -V1 "$song" "$out" pitch 200
measure "selvaro-shift ×0.8" "$BUILD/selvaro-shift" "$song" "$out" --semitones 0 --speed 0.8
command -v rubberband >/dev/null && measure "rubberband -T 0.8" rubberband -q -T 0.8 "$song" "$out"
measure "sox tempo 0.8" sox -V1 "$song" "$out" tempo 0.8
measure "selvaro-shift +2 st ×0.8" "$BUILD/selvaro-shift" "$song" "$out" --semitones 2 --speed 0.8
command -v rubberband >/dev/null && measure "rubberband -p 2 -T 0.8" rubberband -q -p 2 -T 0.8 "$song" "$out"
measure "sox pitch 200 tempo 0.8" sox -V1 "$song" "$out" pitch 200 tempo 0.8

echo
node bench/shift/browser.mjs "$song" "$RUNS" >"$work/browser.json"
node -e '
const { seconds, length } = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
const s = [...seconds].sort((a, b) => a - b)[seconds.length >> 1];
console.log(`WebAssembly in Chromium (the worklet core, +2 st with the element at 0.8×, 128-frame blocks): median ${s.toFixed(2)} s of wall time on the page for ${length.toFixed(0)} s of audio (${(100 * s / length).toFixed(1)} %; wall time, so a busy machine inflates it).`);
' "$work/browser.json"
node bench/shift/node.mjs "$song" "$RUNS" >"$work/node.json"
node -e '
const { cpu, length } = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
const s = [...cpu].sort((a, b) => a - b)[cpu.length >> 1];
console.log(`The same core in Node (Chromium'"'"'s engine), CPU time: median ${s.toFixed(2)} s for ${length.toFixed(0)} s of audio, ${(100 * s / length).toFixed(1)} % of one core while playing.`);
' "$work/node.json"

echo
echo "### Quality on known signals"
echo
mkdir -p "$work/q"
node bench/shift/quality.mjs "$BUILD" "$work/q" >"$work/quality.json"
node -e '
const q = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
const tools = Object.keys(q.tools);
console.log("| figure | " + tools.join(" | ") + " |");
console.log("|---|" + tools.map(() => "---").join("|") + "|");
const row = (name, get) => console.log(`| ${name} | ` + tools.map((t) => { try { const v = get(q.tools[t]); return v ?? "—"; } catch { return "—"; } }).join(" | ") + " |");
row("tone pitch error, mean / max cents (110–1760 Hz, −5/+2/+7 st)", (t) => `${t.tones.meanCents} / ${t.tones.maxCents}`);
row("click onset error, median / max ms (×0.75, ×1.25)", (t) => `${t.clicks.medianMs} / ${t.clicks.maxMs}`);
row("click peak change, median / worst dB", (t) => `${t.clicks.medianPeakDb} / ${t.clicks.worstPeakDb}`);
for (const k of Object.keys(Object.values(q.tools)[0].padFlux)) row(`held chord spectral flux, ${k} (input ${q.inputPadFlux})`, (t) => t.padFlux[k]);
' "$work/quality.json"
