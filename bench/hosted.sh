#!/usr/bin/env bash
# The song service on SQLite (one instance) and PostgreSQL (one and two instances on one
# database), with wrk: the cached list (304) and a write path (plays). Targets: two
# instances >= 1.6x one on the write path; the 304 path >= 5,000 req/s with p99 under 20 ms
# on both engines; no acknowledged write lost in any run.
set -euo pipefail
cd "$(dirname "$0")/.."
nice node bench/hosted/run.js
