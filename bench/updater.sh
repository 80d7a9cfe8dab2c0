#!/usr/bin/env bash
# Update benchmark: a signed release of 3 MB and of 30 MB (incompressible) served from a
# loopback host; download + streaming verification, then unpack + switch of `current`.
# Peak memory should not grow with the archive. Peer: `minisign -V` on the same file.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
BIN="$PWD/$BUILD/bench/update_bench"
[ -x "$BIN" ] || { echo "bench/updater.sh: $BIN is missing; run 'make build' first" >&2; exit 1; }
work=$(mktemp -d)
server=""
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$work"' EXIT
minisign -G -W -p "$work/k.pub" -s "$work/k.key" >/dev/null
for mb in 3 30; do
  stage="$work/stage-$mb"
  mkdir -p "$stage/bin" "$stage/data-files"
  printf '#!/bin/sh\n' > "$stage/bin/selvaro"
  head -c $((mb * 1024 * 1024)) /dev/urandom > "$stage/data-files/blob"
  tar --format=ustar -czf "$work/r$mb.tar.gz" -C "$stage" .
  minisign -S -s "$work/k.key" -m "$work/r$mb.tar.gz" -x "$work/r$mb.sig" -t "version:9.0.$mb platform:bench" >/dev/null
done
node -e '
  const http = require("http"), fs = require("fs");
  const s = http.createServer((q, r) => { const f = process.argv[1] + q.url; const st = fs.statSync(f);
    r.writeHead(200, { "content-length": st.size }); fs.createReadStream(f).pipe(r); });
  s.listen(0, "127.0.0.1", () => console.log(s.address().port));
' "$work" > "$work/port" &
server=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
port=$(cat "$work/port")
printf '%-8s %-10s %s\n' archive tool result
for mb in 3 30; do
  for run in 1 2 3; do
    out=$("$BIN" "http://127.0.0.1:$port/r$mb.tar.gz" "$work/k.pub" "$work/r$mb.sig" "9.0.$mb" "$work/root-$mb-$run")
    printf '%-8s %-10s %s\n' "${mb}MB" selvaro "$out"
  done
  peer=$( { /usr/bin/time -f '%e s, peak %M KiB' minisign -V -q -p "$work/k.pub" -m "$work/r$mb.tar.gz" -x "$work/r$mb.sig"; } 2>&1 )
  printf '%-8s %-10s %s\n' "${mb}MB" "minisign -V" "$peer"
done
