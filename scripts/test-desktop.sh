#!/usr/bin/env bash
# The desktop window tests: the real build/selvaro under a virtual X display with a light window
# manager (maximising needs one). Usage: scripts/test-desktop.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
BIN="$PWD/$BUILD/selvaro"
if [ ! -x "$BIN" ]; then
  echo "test-desktop: $BIN is missing; run 'make build' first" >&2
  exit 1
fi
for tool in Xvfb openbox xdotool xprop xwininfo import; do
  command -v "$tool" >/dev/null || { echo "test-desktop: $tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display number itself and tells us on a pipe.
exec {dfd}<> <(:)
Xvfb -displayfd "$dfd" -screen 0 1600x1000x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
pids+=($!)
read -r -t 20 -u "$dfd" display || { echo "test-desktop: Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=":$display"
openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)
# openbox announces itself on the root window once it manages windows.
for _ in $(seq 1 200); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.05
done

export SELVARO_BIN="$BIN"
export SELVARO_SHOTS="${SELVARO_SHOTS:-$PWD/$BUILD/desktop-shots}"
mkdir -p "$SELVARO_SHOTS"
node --test --test-concurrency=1 tests/desktop/*.test.js
