#!/usr/bin/env bash
# Shell benchmark: start-up to first paint, executable size and memory of build/selvaro next to
# a minimal WebKitGTK window showing the same start page from plain files.
# Usage: bench/shell.sh [build-dir] (runs under its own Xvfb + openbox).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
BIN="$PWD/$BUILD/selvaro"
PEER="$PWD/$BUILD/bench-shell/minimal_window"
RUNS=${SELVARO_BENCH_RUNS:-5}
[ -x "$BIN" ] || { echo "bench/shell.sh: $BIN is missing; run 'make build' first" >&2; exit 1; }
[ -f client/dist/index.html ] || { echo "bench/shell.sh: client/dist is missing" >&2; exit 1; }

mkdir -p "$(dirname "$PEER")"
if [ ! -x "$PEER" ] || [ bench/shell/minimal_window.cpp -nt "$PEER" ]; then
  # shellcheck disable=SC2046
  g++ -std=c++20 -O2 bench/shell/minimal_window.cpp -o "$PEER" $(pkg-config --cflags --libs webkit2gtk-4.1 gtk+-3.0)
fi

# shellcheck source=tests/desktop/display.sh
source tests/desktop/display.sh
work=$(mktemp -d)
pids=()
trap 'stop_all "$work"' EXIT
start_display "$work"

# "Service already up": a stand-in answers on port 3000 unless something already does.
if ! node -e "require('net').connect(3000,'127.0.0.1').on('connect',()=>process.exit(0)).on('error',()=>process.exit(1))"; then
  node -e "require('http').createServer((q,r)=>{r.writeHead(200,{'content-type':'text/html'});r.end('<!doctype html>')}).listen(3000,'127.0.0.1')" &
  pids+=($!)
  for _ in $(seq 1 200); do
    node -e "require('net').connect(3000,'127.0.0.1').on('connect',()=>process.exit(0)).on('error',()=>process.exit(1))" && break
    sleep 0.05
  done
fi

node bench/shell/run.mjs "$BIN" "$PEER" client/dist "$RUNS"
