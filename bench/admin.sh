#!/usr/bin/env bash
# The administrators' overview on a large instance (5,000 songs, 10,000 members, 1,000,000
# plays, 2,000 requests): the analytics figures in process and over HTTP, and the overview
# page's draw in Chromium. Targets: analytics under 50 ms, the page under 100 ms.
set -euo pipefail
cd "$(dirname "$0")/.."
node bench/admin/run.mjs
