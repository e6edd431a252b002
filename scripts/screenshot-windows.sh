#!/usr/bin/env bash
# Screenshots of the Windows build under Wine: the main window, and the
# closing window after Esc. Wine draws the windows' frames itself (a Wine
# desktop of 1280 x 800 on a private Xvfb display).
#   scripts/screenshot-windows.sh [output folder]   (default docs/screenshots)
# Uses the package folder that scripts/build-windows.sh leaves in the build
# folder, in a throw-away copy with its own settings.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${SALVENDA_WINDOWS_BUILD_DIR:-$here/build-windows}
out=${1:-$here/docs/screenshots}
. "$here/scripts/windows-env.sh"
package=$(find "$build/dist" -maxdepth 1 -type d -name 'salvenda-*-windows-x64' 2>/dev/null | head -1)
[ -n "$package" ] || { echo "screenshot-windows: run scripts/build-windows.sh first" >&2; exit 1; }

dir=$(mktemp -d /tmp/salvenda-shot-windows-XXXXXX)
xvfb_pid=
cleanup() {
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
  wine_stop
  rm -rf "$dir"
}
trap cleanup EXIT
cp -r "$package" "$dir/salvenda"
mkdir -p "$dir/Documentos/Fotos" "$dir/Documentos/Cuentas" "$dir/respaldos" "$dir/copia USB" "$dir/copia red"
printf '%s\r\n' "$(winpath "$dir/Documentos/Fotos")" "$(winpath "$dir/Documentos/Cuentas")" > "$dir/salvenda/salvenda.txt"
printf '%s' "$(winpath "$dir/respaldos")" > "$dir/salvenda/dirrespaldo.txt"
printf '%s' "$(winpath "$dir/copia USB")" > "$dir/salvenda/dircopia1.txt"
printf '%s' "$(winpath "$dir/copia red")" > "$dir/salvenda/dircopia2.txt"

display=:$((90 + RANDOM % 400))
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
export DISPLAY=$display
for _ in $(seq 50); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done
wine_start "$build/wineprefix-package"

(cd "$dir/Documentos" && wine explorer /desktop=salvenda,1280x800 "$dir/salvenda/salvenda.exe" </dev/null >/dev/null 2>&1 &)
main=
for _ in $(seq 120); do
  main=$(xdotool search --name 'software de respaldo' 2>/dev/null | head -1) && [ -n "$main" ] && break
  sleep 0.5
done
[ -n "$main" ] || { echo "screenshot-windows: the main window did not show" >&2; exit 1; }
sleep 3
mkdir -p "$out"
import -window root "$out/windows-ventana-principal.png"
xdotool windowfocus --sync "$main" key Escape
sleep 3
import -window root "$out/windows-ventana-de-cierre.png"
echo "screenshot-windows: $out/windows-ventana-principal.png $out/windows-ventana-de-cierre.png"
