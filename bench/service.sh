#!/usr/bin/env bash
# The song service on a 5,000-song catalogue (about 480 beats each): the catalogue list
# in full and as a 304, sign-ins per second, bytes on the wire, start-up time.
# Targets: the 304 path >= 5,000 req/s with p99 under 20 ms; the compressed list under 2 MB.
set -euo pipefail
cd "$(dirname "$0")/.."
node bench/service/run.js
