#!/usr/bin/env bash
# Chords from a four-minute video on the song page in Chromium: the time from "Finish" to the
# stored analysis and the longest task the page ran meanwhile, for a live capture (four minutes
# in real time; CAPTURE_BENCH_LIVE=0 skips it) and for prepared recordings replayed into the
# page's recorder. Target: under 3 s, no task over 100 ms.
#   bench/capture.sh [BUILD_DIR] (RUNS=3 replays of each prepared recording by default)
set -euo pipefail
cd "$(dirname "$0")/.."
node bench/capture/run.mjs "${RUNS:-3}"
