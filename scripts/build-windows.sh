#!/usr/bin/env bash
# Makes dist/salvenda-<version>-windows-x64.zip: the window program and the
# console program for 64-bit Windows 10 and 11, with every DLL and plugin
# they need (stripped), runnable from any folder; and beside it
# dist/salvenda-<version>-windows-x64.msi, the installer of the same files
# for one user (scripts/windows-msi.sh; tests/windows/msi-test.sh tries it).
# Installs what is missing, builds (or reuses) the cached MinGW Qt and
# libdeflate, cross-builds, packs, and then tries the zip under Wine from a
# folder of its own: the console program backs up a folder, and the window
# program shows its window.
#
#   SALVENDA_WINDOWS_BUILD_DIR  the build folder (default build-windows)
#   SALVENDA_JOBS               parallel build jobs (default 2)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${SALVENDA_WINDOWS_BUILD_DIR:-$here/build-windows}
. "$here/scripts/windows-env.sh"

# Only the two programs: the tests are scripts/test-windows.sh's.
windows_build "$build" salvenda salvenda-cli

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
name=salvenda-$version-windows-x64
stage=$build/dist/$name
rm -rf "$build/dist"
mkdir -p "$here/dist"
windows_stage "$build" "$stage" "$version"

zip_file=$here/dist/$name.zip
rm -f "$zip_file"
(cd "$build/dist" && zip -qr -9 "$zip_file" "$name")
echo "build-windows: $zip_file ($(du -h "$zip_file" | cut -f1))"
msi_started=$SECONDS
msi_file=$here/dist/$name.msi
bash "$here/scripts/windows-msi.sh" "$stage" "$build/salvenda.ico" "$version" "$msi_file"
echo "build-windows: $msi_file ($(du -h "$msi_file" | cut -f1), $((SECONDS - msi_started)) s)"

# The trial: the package unpacked in a folder of its own, with no build
# folder on Wine's path.
trial=$(mktemp -d /tmp/salvenda-windows-XXXXXX)
xvfb_pid=
cleanup() {
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
  wine_stop
  rm -rf "$trial"
}
trap cleanup EXIT
unzip -q "$zip_file" -d "$trial"
# The display first: Wine's desktop process, started with the server, draws
# on the display it finds then.
display=:$((90 + RANDOM % 400))
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
export DISPLAY=$display
for _ in $(seq 50); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done
wine_start "$build/wineprefix-package"
program=$trial/$name

mkdir -p "$trial/datos/sub carpeta" "$trial/respaldos" "$trial/ajustes"
printf 'uno\n' > "$trial/datos/uno.txt"
printf 'año\n' > "$trial/datos/sub carpeta/año.txt"
head -c 200000 /dev/urandom > "$trial/datos/sub carpeta/azar.bin"
printf '%s\r\n' "$(winpath "$trial/datos")" > "$trial/ajustes/salvenda.txt"
printf '%s' "$(winpath "$trial/respaldos")" > "$trial/ajustes/dirrespaldo.txt"
wine "$program/salvenda-cli.exe" --version </dev/null
wine "$program/salvenda-cli.exe" --ajustes "$(winpath "$trial/ajustes")" respaldar </dev/null
archive=$trial/respaldos/Z/$(printf '%s' "${trial#/}/datos" | tr / -).zip
unzip -tq "$archive"
expected=$(cd "$trial" && find datos -type f | LC_ALL=C sort)
packed=$(unzip -Z1 "$archive" | grep -v '/$' | LC_ALL=C sort)
if [ "$expected" != "$packed" ]; then
  echo "build-windows: the archive does not hold exactly the folder's files" >&2
  diff <(printf '%s\n' "$expected") <(printf '%s\n' "$packed") >&2 || true
  exit 1
fi
echo "build-windows: salvenda-cli.exe packed $(printf '%s\n' "$packed" | wc -l) files into ${archive#"$trial"/}"

cp "$trial/ajustes/"*.txt "$program/"
(cd "$program" && wine "$program/salvenda.exe" </dev/null >/dev/null 2>&1 &)
shown=
for _ in $(seq 120); do
  if xdotool search --name 'software de respaldo' >/dev/null 2>&1; then shown=1; break; fi
  sleep 0.5
done
if [ -z "$shown" ]; then
  echo "build-windows: salvenda.exe showed no main window; the windows on the screen:" >&2
  xdotool search --name '.' getwindowname %@ >&2 || true
  exit 1
fi
echo "build-windows: salvenda.exe shows its window"
