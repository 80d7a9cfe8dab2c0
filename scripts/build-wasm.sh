#!/usr/bin/env bash
# Compiles the analysis engine to WebAssembly with Debian's clang-14 and wasi-libc (no
# Emscripten) into engine/js/engine.wasm, and the pitch and tempo processor into
# engine/js/shift.wasm for the player's audio worklet; does nothing when both are up to date.
set -euo pipefail
cd "$(dirname "$0")/.."
src=engine/cpp

# build OUT HEADERS_DIR SOURCES...: compiles when a source, a header or this script is newer.
build() {
  local out=$1 dir=$2
  shift 2
  local sources=("$@")
  if [ -f "$out" ]; then
    local stale=0
    for f in "${sources[@]}" "$dir"/*.hpp "$0"; do
      if [ "$f" -nt "$out" ]; then stale=1; break; fi
    done
    [ "$stale" = 0 ] && return 0
  fi
  local CXX=${WASM_CXX:-clang++-14}
  local tmp="$out.tmp.$$"
  trap 'rm -f "$tmp"' EXIT
  "$CXX" --target=wasm32-wasi --sysroot=/usr -std=c++20 -O3 -fno-exceptions -fno-rtti \
    -Wall -Wextra -nostartfiles -Wl,--no-entry -Wl,--gc-sections -Wl,--strip-all \
    -Wl,-z,stack-size=1048576 -Wl,--initial-memory=16777216 -Wl,--max-memory=4294967296 \
    -mbulk-memory -mnontrapping-fptoint -msimd128 -ffp-contract=off -fno-math-errno \
    "${sources[@]}" -o "$tmp"
  mv "$tmp" "$out"
  trap - EXIT
}

build engine/js/engine.wasm "$src" "$src/front_end.cpp" "$src/tempo.cpp" "$src/chords.cpp" \
  "$src/analysis.cpp" "$src/wasm_api.cpp"
build engine/js/shift.wasm "$src/shift" "$src/shift/shifter.cpp" "$src/shift/wasm_shift.cpp"
