#!/usr/bin/env bash
# The catalogue pages in Chromium with 5,000 songs cached: time to draw home, explore,
# library, artists and browse by key, and the library search's keystroke-to-redraw time.
# Targets: every page under 100 ms, a keystroke under 16 ms.
set -euo pipefail
cd "$(dirname "$0")/.."
node bench/catalog/run.mjs
