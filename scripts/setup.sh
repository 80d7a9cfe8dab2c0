#!/usr/bin/env bash
# Installs everything the project needs on a Debian 12 machine: native toolchain and
# libraries, the WebAssembly toolchain, browser and display for the end-to-end suites,
# benchmark peers, and the npm dependencies. Idempotent and quick when all is present.
set -euo pipefail
cd "$(dirname "$0")/.."

DEB_PACKAGES=(
  build-essential cmake pkg-config ninja-build git ca-certificates
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libbrotli-dev libsodium-dev libsoup-3.0-dev libjson-glib-dev libnotify-dev
  clang-14 lld-14 wasi-libc libc++-14-dev-wasm32 libc++abi-14-dev-wasm32 libclang-rt-14-dev-wasm32
  clang-format
  nodejs npm
  chromium xvfb xauth openbox xdotool x11-utils imagemagick fonts-dejavu-core dbus-daemon python3-gi
  dpkg-dev lintian appstream
  minisign brotli sox libsox-fmt-mp3 ffmpeg gstreamer1.0-libav
  libpulse-dev pulseaudio pulseaudio-utils gstreamer1.0-pulseaudio
  aubio-tools python3-mir-eval wrk fluidsynth fluid-soundfont-gm rubberband-cli
  postgresql
)

missing=()
for p in "${DEB_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$p")
done
# The machine's own Node.js may come from elsewhere than Debian; keep it when it is new enough.
if command -v node >/dev/null 2>&1 && node -e 'process.exit(+process.versions.node.split(".")[0] >= 20 ? 0 : 1)'; then
  missing=("${missing[@]/nodejs}"); missing=("${missing[@]/npm}")
fi
filtered=()
for p in "${missing[@]}"; do [ -n "$p" ] && filtered+=("$p"); done
if [ ${#filtered[@]} -gt 0 ]; then
  echo "setup: installing ${filtered[*]}" >&2
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${filtered[@]}" >/dev/null
fi

# npm dependencies: installed when node_modules is missing, brought to the lock file when a
# package it names is absent or at another version. Checking the installed packages rather
# than a copy of the last lock lets several checkouts share one node_modules: a lock that
# only adds packages is satisfied once they are there, whichever checkout added them.
lock_satisfied() {
  node -e '
    const fs = require("fs");
    const lock = JSON.parse(fs.readFileSync("package-lock.json", "utf8"));
    for (const [where, pkg] of Object.entries(lock.packages || {})) {
      // Optional packages are often for other platforms and rightly absent.
      if (!where.startsWith("node_modules/") || pkg.optional || pkg.link) continue;
      let version = null;
      try { version = JSON.parse(fs.readFileSync(where + "/package.json", "utf8")).version; } catch {}
      if (version !== pkg.version) process.exit(1);
    }'
}
if [ -f package-lock.json ]; then
  if [ ! -d node_modules ]; then
    npm ci --no-audit --no-fund --loglevel=error
  elif ! lock_satisfied; then
    # Brings an installed tree to the lock file, touching only what changed: a clean install
    # would rebuild the database module from source, many minutes on a busy machine.
    npm install --no-audit --no-fund --loglevel=error
  fi
fi
