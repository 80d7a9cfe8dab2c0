#!/usr/bin/env bash
# Sets in Chromium: a page turn in stage mode (PageDown to the next song drawn and playable, its
# recording fetched while the song before it was open) beside opening the same song's page, and
# the print of a 6-song set beside the print of one song's sheet.
set -euo pipefail
cd "$(dirname "$0")/.."
node bench/sets/run.mjs
