#!/usr/bin/env bash
# Search in Chromium with 5,000 songs cached: a keystroke in the sidebar field to its
# suggestion rows drawn, and the search page drawn in both layouts.
# Targets: a keystroke under 16 ms, a page under 100 ms.
set -euo pipefail
cd "$(dirname "$0")/.."
node bench/search/run.mjs
