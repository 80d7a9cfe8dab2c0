#!/usr/bin/env bash
# The catalogue pages in Chromium with 5,000 songs by 1,000 artists cached: time to draw home,
# explore, library, artists, an artist, browse by key, history and the administrators'
# catalogue, the library search's keystroke-to-redraw time, and each long list's scroll frames.
# Targets: every page under 100 ms and within 2x the quiz page, a keystroke and a scroll frame
# under 16 ms.
set -euo pipefail
cd "$(dirname "$0")/.."
node bench/catalog/run.mjs
