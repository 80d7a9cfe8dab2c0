#!/usr/bin/env bash
# The interface's first page and router redraw in Chromium, and what it ships.
set -euo pipefail
cd "$(dirname "$0")/.."
node bench/frame/run.mjs
