#!/usr/bin/env bash
# Builds a signed release of the built shell: dist/selvaro-<version>-<platform>.tar.gz (the
# shell, the song service with its production dependencies, the built interface, icons, the
# desktop entry and install.sh), its minisign signature, and the release feed latest.json.
#
#   SELVARO_SIGNING_KEY   minisign secret key file to sign with. Without it a key pair is made
#                         once under build/package-key/ (for trying the updater locally); the
#                         shell must be built with the matching SELVARO_UPDATE_PUBKEY.
#   SELVARO_RELEASE_NOTES release notes for the feed (text)
#   SELVARO_RELEASE_HOST  the release host the feed's download address points to, for a shell
#                         built without one (such a shell takes the same setting at run time).
#                         A shell built with a release host always uses its own.
# Without any release host the archive and its signature are made, but no feed: a feed needs
# the absolute address the archive will have on the release host.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
OUT=${SELVARO_DIST:-dist}

[ -x "$BUILD/selvaro" ] || { echo "package: build the shell first (make build)" >&2; exit 1; }
# The version the built shell reports: the one it compares with the feed's after installing.
version=$("$BUILD/selvaro" --version)
[[ "$version" =~ ^[0-9]+(\.[0-9]+)*$ ]] || { echo "package: $BUILD/selvaro reports no version" >&2; exit 1; }
case "$(uname -m)" in x86_64) platform=linux-x86_64 ;; aarch64) platform=linux-aarch64 ;; *) platform=linux-$(uname -m) ;; esac
cache() { sed -n "s/^$1:[A-Z]*=//p" "$BUILD/CMakeCache.txt"; }
release_host=$(cache SELVARO_RELEASE_HOST)
if [ -n "$release_host" ] && [ -n "${SELVARO_RELEASE_HOST:-}" ] &&
  [ "${SELVARO_RELEASE_HOST%/}" != "${release_host%/}" ]; then
  echo "package: the shell in $BUILD was built for the release host $release_host, not $SELVARO_RELEASE_HOST" >&2
  exit 1
fi
release_host=${release_host:-${SELVARO_RELEASE_HOST:-}}
case "$release_host" in
  "" | http://* | https://*) ;;
  *) echo "package: the release host must be an http:// or https:// address (got '$release_host')" >&2; exit 1 ;;
esac
built_key=$(cache SELVARO_UPDATE_PUBKEY)
name="selvaro-$version-$platform"

stage=$(cd "$(mktemp -d)" && pwd -P)
trap 'rm -rf "$stage"' EXIT
chmod 755 "$stage"  # the release's own folder, as installed
mkdir -p "$stage/bin" "$stage/share/applications" "$stage/client" "$OUT"
cp "$BUILD/selvaro" "$stage/bin/selvaro"
strip --strip-debug "$stage/bin/selvaro" 2>/dev/null || true
# The service: its sources without the tests, and exactly its production dependencies (copied
# from the installed node_modules, so nothing is downloaded here).
git ls-files server | grep -v '^server/test/' | while read -r f; do
  mkdir -p "$stage/$(dirname "$f")"; cp "$f" "$stage/$f"
done
cp package.json "$stage/"
# The engine's script side, which the service reads its chord vocabulary (and the demo songs'
# analysis) from.
mkdir -p "$stage/engine/js"
cp engine/js/*.js engine/js/*.wasm "$stage/engine/js/"
# npm ls also exits non-zero for harmless notes (extraneous dev packages): its status is not ours.
{ npm ls --omit=dev --all --parseable 2>/dev/null || true; } | tail -n +2 | while read -r dir; do
  rel=${dir#"$PWD/"}
  mkdir -p "$stage/$(dirname "$rel")"
  [ -e "$stage/$rel" ] || cp -a "$dir" "$stage/$rel"
done
# Native modules keep what they load (build/Release/*.node): node-gyp's objects, archives and
# makefiles are left behind, and with them the hard links a release never carries.
find "$stage/node_modules" -type d -path '*/node_modules/*/build' -prune | while read -r b; do
  [ -f "$b/Makefile" ] && [ -d "$b/Release" ] || continue
  find "$b" -mindepth 1 -maxdepth 1 ! -name Release -exec rm -rf {} +
  find "$b/Release" -mindepth 1 -maxdepth 1 ! -name '*.node' -exec rm -rf {} +
done
cp -a client/dist "$stage/client/dist"
cp -a icons "$stage/icons"
cp icons/com.selvaro.app.desktop "$stage/share/applications/"
cp scripts/package/install.sh "$stage/install.sh"
chmod 755 "$stage/install.sh" "$stage/bin/selvaro"
echo "$version" > "$stage/VERSION"
# The updater refuses links that lead out of a release: find them here, not on players' machines.
while read -r link; do
  case "$(realpath -m "$link")" in
    "$stage"/*) ;;
    *) echo "package: ${link#"$stage"/} links outside the release" >&2; exit 1 ;;
  esac
done < <(find "$stage" -type l)

archive="$OUT/$name.tar.gz"
# ustar with files, folders and inside links only: the updater unpacks nothing else.
tar --format=ustar --hard-dereference --owner=0 --group=0 --numeric-owner --sort=name -czf "$archive" -C "$stage" .
if tar -tvzf "$archive" | grep -v '^[-dl]' >&2; then
  echo "package: the archive holds entries of kinds the updater refuses (above)" >&2
  exit 1
fi

key=${SELVARO_SIGNING_KEY:-}
if [ -z "$key" ]; then
  key="$BUILD/package-key/selvaro.key"
  if [ ! -f "$key" ]; then
    mkdir -p "$BUILD/package-key"
    minisign -G -W -p "$BUILD/package-key/selvaro.pub" -s "$key" >/dev/null
  fi
  pub="$BUILD/package-key/selvaro.pub"
  if [ "$(base64 -w0 "$pub")" != "$built_key" ]; then
    echo "package: note: the shell was not built with this key; for updates to verify, build with" >&2
    echo "  cmake -S . -B $BUILD -DSELVARO_UPDATE_PUBKEY=$(base64 -w0 "$pub")" >&2
    echo "  (a shell built without a release host also takes SELVARO_UPDATE_PUBKEY from its environment)" >&2
  fi
fi
minisign -S -s "$key" -m "$archive" -x "$archive.minisig" -t "version:$version platform:$platform file:$name.tar.gz" >/dev/null
# The shell verifies updates with the key it was built with: a release it would refuse is no
# release. (A shell built without a release host may take its key at run time: then only a note.)
if [ -n "$built_key" ]; then
  base64 -d <<<"$built_key" > "$stage.pub" 2>/dev/null || true
  if ! minisign -V -q -p "$stage.pub" -m "$archive" -x "$archive.minisig" >/dev/null 2>&1; then
    rm -f "$stage.pub"
    if [ -n "$(cache SELVARO_RELEASE_HOST)" ]; then
      echo "package: $key is not the key the shell in $BUILD verifies updates with; it would refuse this release" >&2
      rm -f "$archive" "$archive.minisig" "$OUT/latest.json"
      exit 1
    fi
    echo "package: note: the shell in $BUILD verifies updates with another key than $key" >&2
  fi
  rm -f "$stage.pub"
fi

if [ -z "$release_host" ]; then
  rm -f "$OUT/latest.json"
  echo "package: $archive ($(du -h "$archive" | cut -f1)) and $archive.minisig" >&2
  echo "package: warning: no release host, so no release feed (latest.json) was written: its download" >&2
  echo "  address must be absolute. For a release that updates itself, build with" >&2
  echo "  cmake -S . -B $BUILD -DSELVARO_RELEASE_HOST=https://your.release.host and package again" >&2
  echo "  (or, to try updates with this build, package with SELVARO_RELEASE_HOST set)." >&2
  exit 0
fi
url="${release_host%/}/releases/download/v$version/$name.tar.gz"
node -e '
  const [version, notes, platform, url, sig] = process.argv.slice(1);
  const feed = { version, notes, pub_date: new Date().toISOString().replace(/\.\d+Z$/, "Z"),
    platforms: { [platform]: { url, signature: Buffer.from(require("fs").readFileSync(sig)).toString("base64") } } };
  process.stdout.write(JSON.stringify(feed, null, 2) + "\n");
' "$version" "${SELVARO_RELEASE_NOTES:-}" "$platform" "$url" "$archive.minisig" > "$OUT/latest.json"
echo "package: $archive ($(du -h "$archive" | cut -f1)), $archive.minisig, $OUT/latest.json"
