#!/usr/bin/env bash
# Adding a four-minute MP3 on the add-song page in Chromium: decoding and analysis times from
# the pick to the review, and the longest task the page ran meanwhile. Peers in the same run:
# ffmpeg decoding the same file natively, and the native engine's CLI on the decoded WAV.
#   bench/intake.sh [BUILD_DIR] (RUNS=5 by default)
set -euo pipefail
cd "$(dirname "$0")/.."
node bench/intake/run.mjs "${1:-build}" "${RUNS:-5}"
