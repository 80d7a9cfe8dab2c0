#!/usr/bin/env bash
# The interface's first page and router redraw in Chromium, and what it ships; the first page in
# the desktop window (WebKitGTK, under its own Xvfb + openbox); then the song page's frames with
# the backdrop on software rendering (a short run of the player benchmark).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
node bench/frame/run.mjs
if [ -x "$BUILD/selvaro-test-shell" ]; then
  (
    # shellcheck source=tests/desktop/display.sh
    source tests/desktop/display.sh
    work=$(mktemp -d)
    pids=()
    trap 'stop_all "$work"' EXIT
    start_display "$work"
    SELVARO_BIN="$PWD/$BUILD/selvaro-test-shell" node bench/frame/desktop.mjs
  )
else
  echo "| first page drawn in the desktop window | not measured: $BUILD/selvaro-test-shell is missing | < 300 ms |"
fi
PLAYER_BENCH_SECONDS=${PLAYER_BENCH_SECONDS:-20} PLAYER_BENCH_MINUTES=${PLAYER_BENCH_MINUTES:-0} node bench/player/run.mjs
