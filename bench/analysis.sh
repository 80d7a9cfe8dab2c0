#!/usr/bin/env bash
# Analysis speed and memory on one deterministic four-minute 44.1 kHz recording: the engine
# natively, in Node (wasm) and in headless Chromium (wasm), beside aubio (tempo, beat) and
# essentia.js (rhythm, key and chords) measured in the same run. Prints a Markdown table.
#   bench/analysis.sh [BUILD_DIR] (RUNS=5 by default)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
RUNS=${RUNS:-5}
work=$(mktemp -d /tmp/selvaro-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
song="$work/song.wav"
node bench/analysis/recording.mjs "$song"

# Wall-clock seconds, peak resident kilobytes and CPU seconds (user, system) of a command,
# RUNS times, one line per run.
measure() {
  local out=$1
  shift
  : >"$out"
  for _ in $(seq "$RUNS"); do
    /usr/bin/time -f "%e %M %U %S" -o "$work/time" "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; return 1; }
    cat "$work/time" >>"$out"
  done
}

if [ -x "$BUILD/bench/engine_bench" ]; then
  "$BUILD/bench/engine_bench" --benchmark_filter=AnalyzeFourMinutes --benchmark_repetitions="$RUNS" \
    --benchmark_format=json >"$work/native-bench.json" 2>/dev/null
fi
measure "$work/native-cli.txt" "$BUILD/selvaro-analyze" "$song"
node bench/analysis/node.mjs "$song" "$RUNS" >"$work/node.json"
node bench/analysis/browser.mjs "$song" "$RUNS" >"$work/browser.json"
if command -v aubio >/dev/null; then
  measure "$work/aubio-tempo.txt" aubio tempo -i "$song"
  measure "$work/aubio-beat.txt" aubio beat -i "$song"
fi
node bench/analysis/table.mjs "$work" 240
