#!/usr/bin/env bash
# Analysis speed and memory on one deterministic 263-second 44.1 kHz 16-bit stereo recording:
# the CLI from file to JSON (standard and extended vocabularies), the engine in memory, the
# Analyzer in Node and in headless Chromium (wasm, both vocabularies), beside aubio (tempo, beat)
# and essentia.js (rhythm, key and chords) on the same file in the same run. Prints a Markdown
# table with the real-time factors against their targets.
#   bench/analysis.sh [BUILD_DIR] (RUNS=5 by default)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
RUNS=${RUNS:-5}
SECONDS_OF_MUSIC=263
work=$(mktemp -d /tmp/selvaro-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
song="$work/song.wav"
node bench/analysis/recording.mjs "$song" --stereo --seconds "$SECONDS_OF_MUSIC"
# The load on the machine, before and after: on a shared machine the wall times follow it, the
# CPU times much less.
cut -d' ' -f1-3 /proc/loadavg >"$work/load-before"

# Wall-clock seconds, peak resident kilobytes and CPU seconds (user, system) of each command,
# RUNS rounds with the commands taking turns, so that a change in the machine's load touches
# them all alike. The shell's own timing reads the CPU times to the millisecond (GNU time
# rounds them to 10 ms, a seventh of the CLI's run); GNU time gives the peak memory.
# measure OUT1 'CMD1' OUT2 'CMD2' ...
measure() {
  local -a outs=() cmds=()
  while [ $# -gt 0 ]; do
    outs+=("$1"); cmds+=("$2"); : >"$1"; shift 2
  done
  local TIMEFORMAT='%3R %3U %3S'
  for _ in $(seq "$RUNS"); do
    for i in "${!cmds[@]}"; do
      # shellcheck disable=SC2086 # each command is a list of words
      { time /usr/bin/time -f "%M" -o "$work/peak" ${cmds[$i]} >/dev/null 2>&1; } 2>"$work/time" ||
        { echo "failed: ${cmds[$i]}" >&2; return 1; }
      read -r wall user sys <"$work/time"
      echo "$wall $(cat "$work/peak") $user $sys" >>"${outs[$i]}"
    done
  done
}

if [ -x "$BUILD/bench/engine_bench" ]; then
  "$BUILD/bench/engine_bench" --benchmark_filter=AnalyzeFourMinutes --benchmark_repetitions="$RUNS" \
    --benchmark_format=json >"$work/native-bench.json" 2>/dev/null
fi
peers=()
if command -v aubio >/dev/null; then
  peers+=("$work/aubio-tempo.txt" "aubio tempo -i $song" "$work/aubio-beat.txt" "aubio beat -i $song")
fi
measure "$work/native-cli.txt" "$BUILD/selvaro-analyze $song" \
  "$work/native-cli-extended.txt" "$BUILD/selvaro-analyze $song --vocabulary extended" "${peers[@]}"
node bench/analysis/node.mjs "$song" "$RUNS" >"$work/node.json"
node bench/analysis/browser.mjs "$song" "$RUNS" >"$work/browser.json"
cut -d' ' -f1-3 /proc/loadavg >"$work/load-after"
node bench/analysis/table.mjs "$work" "$SECONDS_OF_MUSIC"
