#!/usr/bin/env bash
# Runs every benchmark suite that exists and prints its table.
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
status=0
for b in bench/*.sh; do
  [ -f "$b" ] || continue
  echo "== $b"
  bash "$b" "$BUILD" || status=1
done
exit $status
