#!/usr/bin/env bash
# Makes dist/salvenda-<version>-windows-x64.zip: the window program and the
# console program for 64-bit Windows 10 and 11, with every DLL and plugin
# they need (stripped), runnable from any folder. Installs what is missing,
# builds (or reuses) the cached MinGW Qt and libdeflate, cross-builds, packs,
# and then tries the package under Wine from a folder of its own: the console
# program backs up a folder, and the window program shows its window.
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
mkdir -p "$stage/platforms" "$stage/styles" "$here/dist"
program_of() {  # the built program's file
  local found
  found=$(find "$build" -maxdepth 2 -name "$1" -not -path '*/dist/*' | head -1)
  [ -n "$found" ] || { echo "build-windows: $1 was not built" >&2; exit 1; }
  printf '%s' "$found"
}
cp "$(program_of salvenda.exe)" "$(program_of salvenda-cli.exe)" "$stage/"
# Qt finds its plugins in these folders beside the program.
cp "$qt_prefix/plugins/platforms/qwindows.dll" "$stage/platforms/"
cp "$qt_prefix/plugins/styles/qwindowsvistastyle.dll" "$stage/styles/"
# Qt's own dialogs in Spanish: the translation of the same Qt version, from
# Debian's package (text, the same for every system).
mkdir -p "$stage/translations"
cp /usr/share/qt6/translations/qtbase_es.qm "$stage/translations/"

# Every DLL the programs and plugins import, followed through the DLLs
# themselves. What none of these folders has is the system's own (KERNEL32,
# USER32 …); the trial run below shows if anything else is missing.
search=("$qt_prefix/bin" "$gcc_dlls" /usr/x86_64-w64-mingw32/lib)
queue=("$stage"/*.exe "$stage"/platforms/*.dll "$stage"/styles/*.dll)
while [ ${#queue[@]} -gt 0 ]; do
  file=${queue[0]}
  queue=("${queue[@]:1}")
  for dll in $(x86_64-w64-mingw32-objdump -p "$file" | sed -n 's/^\s*DLL Name: //p'); do
    [ -e "$stage/$dll" ] && continue
    for folder in "${search[@]}"; do
      found=$(find "$folder" -maxdepth 1 -iname "$dll" | head -1)
      if [ -n "$found" ]; then
        cp "$found" "$stage/$dll"
        queue+=("$stage/$dll")
        break
      fi
    done
  done
done
find "$stage" \( -name '*.exe' -o -name '*.dll' \) -exec x86_64-w64-mingw32-strip --strip-unneeded {} +

cat > "$stage/LEEME.txt" <<TEXT
salvenda $version para Windows 10 y 11 (64 bits)

salvenda.exe      el programa con ventana
salvenda-cli.exe  el programa de consola (salvenda-cli.exe --ayuda)

No hace falta instalarlo: se puede usar desde cualquier carpeta, también
desde una memoria USB. Los ajustes (la lista de carpetas y las carpetas de
respaldo y de copia) se guardan en la carpeta del programa; si esa carpeta
no se puede escribir (por ejemplo, dentro de Archivos de programa), se
guardan en %APPDATA%\\salvenda.
TEXT
sed -i 's/$/\r/' "$stage/LEEME.txt"

zip_file=$here/dist/$name.zip
rm -f "$zip_file"
(cd "$build/dist" && zip -qr -9 "$zip_file" "$name")
echo "build-windows: $zip_file ($(du -h "$zip_file" | cut -f1))"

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
