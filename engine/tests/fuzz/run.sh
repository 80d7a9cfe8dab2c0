#!/usr/bin/env bash
# Fuzzes the WAV reader with libFuzzer (clang-14, AddressSanitizer and UBSan) for a while.
#   engine/tests/fuzz/run.sh [SECONDS]   (default 120)
# New inputs go to a scratch corpus; crashes are written to the scratch folder and reported.
set -euo pipefail
cd "$(dirname "$0")/../../.."
seconds=${1:-120}
work=${FUZZ_WORK:-$(mktemp -d /tmp/selvaro-fuzz.XXXXXX)}
mkdir -p "$work/corpus"
cp -n engine/tests/fuzz/corpus/* "$work/corpus/" 2>/dev/null || true
engine=engine/cpp
clang++-14 -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$engine" engine/tests/fuzz/wav_fuzz.cpp "$engine"/wav.cpp "$engine"/front_end.cpp "$engine"/tempo.cpp \
  "$engine"/chords.cpp "$engine"/analysis.cpp -o "$work/wav_fuzz"
echo "fuzzing for ${seconds}s in $work"
"$work/wav_fuzz" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$work/" -print_final_stats=1 "$work/corpus"
