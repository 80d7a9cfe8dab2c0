#!/bin/sh
# Installs this Selvaro release for the current user (no administrator rights needed):
#   ~/.local/share/selvaro/versions/<version>/   this folder's contents
#   ~/.local/share/selvaro/current               the version that starts (switched in one step)
#   ~/.local/share/selvaro/data                  songs and accounts, kept across versions
# plus a menu entry and its icon. Run it from the unpacked release folder.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
version=$(cat "$here/VERSION")
root=${XDG_DATA_HOME:-$HOME/.local/share}/selvaro
apps=${XDG_DATA_HOME:-$HOME/.local/share}/applications
icons=${XDG_DATA_HOME:-$HOME/.local/share}/icons/hicolor/128x128/apps

mkdir -p "$root/versions" "$root/data" "$apps" "$icons"
target="$root/versions/$version"
if [ "$here" != "$target" ]; then
  partial="$root/versions/.$version.partial-$$"
  rm -rf "$partial"
  cp -a "$here" "$partial"
  rm -rf "$target"
  mv "$partial" "$target"
fi
[ -e "$target/data" ] || ln -s ../../data "$target/data"
ln -sfn "versions/$version" "$root/.current-$$"
mv -T "$root/.current-$$" "$root/current"

cp "$target/icons/128x128.png" "$icons/com.selvaro.app.png"
sed "s|^Exec=.*|Exec=$root/current/bin/selvaro|" "$target/share/applications/com.selvaro.app.desktop" \
  > "$apps/com.selvaro.app.desktop"
echo "Selvaro $version installed in $root (start it from your applications menu, or run $root/current/bin/selvaro)."
