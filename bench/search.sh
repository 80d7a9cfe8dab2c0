#!/usr/bin/env bash
# Search in Chromium with 5,000 songs by 1,000 artists cached: a keystroke in the sidebar field
# to its suggestion rows drawn, the search page drawn in both layouts, and its scroll frames
# when every song matches.
# Targets: a keystroke and a scroll frame under 16 ms, a page under 100 ms and within 2x the
# quiz page.
set -euo pipefail
cd "$(dirname "$0")/.."
node bench/search/run.mjs
