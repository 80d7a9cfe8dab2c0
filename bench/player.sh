#!/usr/bin/env bash
# The song page in Chromium on a 6-minute song of 700 beats: per-frame cost of the frame update,
# dropped frames, heap over long playback, and the time to the first chord drawn.
# PLAYER_BENCH_MINUTES sets the length of the heap run (10 by default).
set -euo pipefail
cd "$(dirname "$0")/.."
node bench/player/run.mjs
