#!/usr/bin/env bash
# The interface's first page and router redraw in Chromium, and what it ships; then the song
# page's frames with the backdrop on software rendering (a short run of the player benchmark).
set -euo pipefail
cd "$(dirname "$0")/.."
node bench/frame/run.mjs
PLAYER_BENCH_SECONDS=${PLAYER_BENCH_SECONDS:-20} PLAYER_BENCH_MINUTES=${PLAYER_BENCH_MINUTES:-0} node bench/player/run.mjs
