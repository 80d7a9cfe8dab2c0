#!/usr/bin/env bash
# The desktop window tests: the real build/selvaro under a virtual X display with a light window
# manager (maximising needs one). Usage: scripts/test-desktop.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
# The window tests steer the view from standard input: only the test shell has that.
BIN="$PWD/$BUILD/selvaro-test-shell"
if [ ! -x "$BIN" ]; then
  echo "test-desktop: $BIN is missing; run 'make build' first" >&2
  exit 1
fi
for tool in Xvfb openbox xdotool xprop xwininfo import dbus-daemon minisign; do
  command -v "$tool" >/dev/null || { echo "test-desktop: $tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done

# shellcheck source=tests/desktop/display.sh
source tests/desktop/display.sh
work=$(mktemp -d)
pids=()
trap 'stop_all "$work"' EXIT
start_display "$work"

export SELVARO_BIN="$BIN"
export SELVARO_SHOTS="${SELVARO_SHOTS:-$PWD/$BUILD/desktop-shots}"
mkdir -p "$SELVARO_SHOTS"
node --test --test-concurrency=1 tests/desktop/*.test.js
