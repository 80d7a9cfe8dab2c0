#!/usr/bin/env bash
# The song page's frames with the backdrop where WebGL is drawn in software, in headless Chromium
# and in the desktop window under its own Xvfb, each beside a blank page's frame loop.
#   bench/frames.sh [BUILD_DIR]   (FRAMES_BENCH_SECONDS per column, 20 by default)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
# shellcheck source=tests/desktop/display.sh
source tests/desktop/display.sh
work=$(mktemp -d)
pids=()
trap 'stop_all "$work"' EXIT
start_display "$work"
# The window harness reads the shell to run from here.
export SELVARO_BIN="$PWD/$BUILD/selvaro-test-shell"
node bench/frames/run.mjs "$BUILD"
