#!/usr/bin/env bash
# Builds the Debian package dist/selvaro_<version>_<arch>.deb: the shell (built for the system's
# package: no self-updater, data in the player's data folder), the interface, the song service
# with exactly its production dependencies, and the analysis engine, under /usr/lib/selvaro; the
# launcher /usr/bin/selvaro; the desktop entry, hicolor icons and AppStream metadata. The package
# is checked before it is kept: `appstreamcli validate` and `lintian` (no errors).
#
#   SELVARO_DEB_MAINTAINER  the package's maintainer ("Name <address>")
# Usage: scripts/deb.sh [build-dir]   (a separate build folder for the package's shell)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build-deb}
OUT=${SELVARO_DIST:-dist}
MAINTAINER=${SELVARO_DEB_MAINTAINER:-The Selvaro developers <packages@selvaro.app>}

[ -f client/dist/index.html ] || { echo "deb: build the interface first (make client)" >&2; exit 1; }
[ -f engine/js/engine.wasm ] || { echo "deb: build the engine first (make wasm)" >&2; exit 1; }

# The package's own shell: updates come from the package manager, so it carries no release host.
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSELVARO_PACKAGE_MANAGED=ON \
  -DSELVARO_RELEASE_HOST= -DSELVARO_UPDATE_PUBKEY= ${CMAKE_FLAGS:-} >/dev/null
cmake --build "$BUILD" --target selvaro -j "${JOBS:-$(nproc)}"

version=$("$BUILD/selvaro" --version)
[[ "$version" =~ ^[0-9]+(\.[0-9]+)*$ ]] || { echo "deb: $BUILD/selvaro reports no version" >&2; exit 1; }
arch=$(dpkg --print-architecture)
# The Node.js the service needs, from package.json's engines field (">=20" → "nodejs (>= 20)").
node_min=$(node -p 'require("./package.json").engines.node.replace(/^>=\s*/, "")')

stage=$(cd "$(mktemp -d)" && pwd -P)
trap 'rm -rf "$stage"' EXIT
lib="$stage/usr/lib/selvaro"
mkdir -p "$lib/bin" "$lib/client" "$lib/engine/js" "$stage/usr/bin" "$stage/DEBIAN" \
  "$stage/usr/share/applications" "$stage/usr/share/metainfo" "$stage/usr/share/doc/selvaro"
install -m 755 "$BUILD/selvaro" "$lib/bin/selvaro"
strip --strip-unneeded --remove-section=.comment --remove-section=.note "$lib/bin/selvaro"
# The shell finds the service above its own real path: the launcher is a link to it.
ln -s ../lib/selvaro/bin/selvaro "$stage/usr/bin/selvaro"

# The service: its sources without the tests, and exactly its production dependencies (copied
# from the installed node_modules, so nothing is downloaded here).
git ls-files server | grep -v -e '^server/test/' -e '\.test\.js$' | while read -r f; do
  mkdir -p "$lib/$(dirname "$f")"; cp "$f" "$lib/$f"
done
cp package.json "$lib/"
# The closure of package.json's dependencies, each resolved the way Node resolves it (npm's own
# listing also names packages it finds extraneous, such as build tools).
node -e '
  const fs = require("fs"), path = require("path");
  const seen = new Set();
  const find = (name, from) => {
    for (let dir = from; ; dir = path.dirname(dir)) {
      const c = path.join(dir, "node_modules", name);
      if (fs.existsSync(path.join(c, "package.json"))) return c;
      if (path.dirname(dir) === dir) return null;
    }
  };
  const walk = (dir) => {
    const pkg = JSON.parse(fs.readFileSync(path.join(dir, "package.json"), "utf8"));
    const optional = pkg.optionalDependencies || {};
    for (const name of Object.keys({ ...pkg.dependencies, ...optional })) {
      const found = find(name, dir);
      if (!found) {
        if (name in optional) continue;
        throw new Error(`${name} (needed by ${dir}) is not installed`);
      }
      if (seen.has(found)) continue;
      seen.add(found);
      walk(found);
    }
  };
  walk(process.cwd());
  for (const dir of [...seen].sort()) console.log(path.relative(process.cwd(), dir));
' | while read -r rel; do
  mkdir -p "$lib/$(dirname "$rel")"
  [ -e "$lib/$rel" ] || cp -a "$rel" "$lib/$rel"
done
# Native modules keep only what they load (build/Release/*.node), stripped; node-gyp's objects
# and the modules' own sources, tests and dotfiles are left behind.
find "$lib/node_modules" -type d -path '*/node_modules/*/build' -prune | while read -r b; do
  [ -d "$b/Release" ] || continue
  find "$b" -mindepth 1 -maxdepth 1 ! -name Release -exec rm -rf {} +
  find "$b/Release" -mindepth 1 -maxdepth 1 ! -name '*.node' -exec rm -rf {} +
done
find "$lib/node_modules" -name 'test_*.node' -delete
find "$lib/node_modules" -name '*.node' -exec strip --strip-unneeded --remove-section=.comment --remove-section=.note {} +
# Modules' development scripts are no part of what runs.
find "$lib/node_modules" -name '*.sh' -delete
find "$lib/node_modules" \( -name '.*' -a ! -name '.' -a ! -name '..' \) -prune -exec rm -rf {} +
find "$lib/node_modules" -type d \( -name deps -o -name src -o -name test -o -name tests \) \
  -path '*/better-sqlite3/*' -prune -exec rm -rf {} +
# The interface (the service serves it to browsers) and the analysis engine (the service
# analyses its demo songs with it).
cp -a client/dist "$lib/client/dist"
cp engine/js/*.js engine/js/*.wasm "$lib/engine/js/"

# Desktop integration.
cp icons/com.selvaro.app.desktop "$stage/usr/share/applications/"
for size in 32 128 256 512; do
  case $size in 32) src=icons/32x32.png ;; 128) src=icons/128x128.png ;; 256) src=icons/128x128@2x.png ;; 512) src=icons/icon.png ;; esac
  mkdir -p "$stage/usr/share/icons/hicolor/${size}x${size}/apps"
  cp "$src" "$stage/usr/share/icons/hicolor/${size}x${size}/apps/com.selvaro.app.png"
done
sed -e "s/@VERSION@/$version/" -e "s/@DATE@/$(date -u +%Y-%m-%d)/" scripts/deb/com.selvaro.app.metainfo.xml \
  > "$stage/usr/share/metainfo/com.selvaro.app.metainfo.xml"
appstreamcli validate --no-net --pedantic "$stage/usr/share/metainfo/com.selvaro.app.metainfo.xml"

cp scripts/deb/copyright "$stage/usr/share/doc/selvaro/copyright"
printf 'selvaro (%s) unstable; urgency=medium\n\n  * Release %s.\n\n -- %s  %s\n' \
  "$version" "$version" "$MAINTAINER" "$(date -u -R)" | gzip -9n > "$stage/usr/share/doc/selvaro/changelog.gz"

# Everything root's, readable by all, executable only where it was.
chmod -R u+rwX,go+rX,go-w "$stage"
find "$stage" -type f ! -perm -u+x -exec chmod 644 {} +
find "$stage" -type f -perm -u+x -exec chmod 755 {} +
# Loaded by Node, never run: shared objects are not executables.
find "$lib/node_modules" -name '*.node' -exec chmod 644 {} +

# The libraries the shell and the native modules link, as the system's packages that hold them.
mkdir -p "$stage.shlibs/debian"
printf 'Source: selvaro\n\nPackage: selvaro\nArchitecture: any\n' > "$stage.shlibs/debian/control"
shlibs=$(cd "$stage.shlibs" && dpkg-shlibdeps -O --ignore-missing-info \
  -e "$lib/bin/selvaro" $(find "$lib/node_modules" -name '*.node') 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
rm -rf "$stage.shlibs"
[ -n "$shlibs" ] || { echo "deb: dpkg-shlibdeps found no libraries" >&2; exit 1; }

cat > "$stage/DEBIAN/control" <<CONTROL
Package: selvaro
Version: $version
Architecture: $arch
Maintainer: $MAINTAINER
Installed-Size: $(du -sk --exclude=DEBIAN "$stage" | cut -f1)
Depends: $shlibs, nodejs (>= $node_min)
Section: sound
Priority: optional
Description: chord companion for worship and gospel keyboard players
 Selvaro plays a song and shows, in time with it, the chord that sounds now,
 the chords that come next and the whole beat grid, in any key, with diagrams
 for piano, guitar or ukulele. Songs are analysed on the computer itself.
 .
 This package updates with the system's other software: the application's own
 updater is off. Each user's songs and accounts are kept in their own data
 folder (~/.local/share/selvaro).
CONTROL

mkdir -p "$OUT"
deb="$OUT/selvaro_${version}_${arch}.deb"
dpkg-deb --root-owner-group -Zxz --build "$stage" "$deb" >/dev/null
# Errors fail the build; warnings are shown.
lintian --tag-display-limit 0 --fail-on error "$deb"
echo "deb: $deb ($(du -h "$deb" | cut -f1))"
