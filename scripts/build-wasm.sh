#!/usr/bin/env bash
# Compiles the analysis engine to WebAssembly with Debian's clang-14 and wasi-libc (no
# Emscripten) into engine/js/engine.wasm; does nothing when that file is up to date.
set -euo pipefail
cd "$(dirname "$0")/.."
src=engine/cpp
out=engine/js/engine.wasm
sources=("$src/front_end.cpp" "$src/tempo.cpp" "$src/chords.cpp" "$src/analysis.cpp" "$src/wasm_api.cpp")

if [ -f "$out" ]; then
  stale=0
  for f in "${sources[@]}" "$src"/*.hpp "$0"; do
    if [ "$f" -nt "$out" ]; then stale=1; break; fi
  done
  [ "$stale" = 0 ] && exit 0
fi

CXX=${WASM_CXX:-clang++-14}
tmp="$out.tmp.$$"
trap 'rm -f "$tmp"' EXIT
"$CXX" --target=wasm32-wasi --sysroot=/usr -std=c++20 -O3 -fno-exceptions -fno-rtti \
  -Wall -Wextra -nostartfiles -Wl,--no-entry -Wl,--gc-sections -Wl,--strip-all \
  -Wl,-z,stack-size=1048576 -Wl,--initial-memory=16777216 -Wl,--max-memory=4294967296 \
  -mbulk-memory -mnontrapping-fptoint -msimd128 -ffp-contract=off -fno-math-errno \
  "${sources[@]}" -o "$tmp"
mv "$tmp" "$out"
trap - EXIT
