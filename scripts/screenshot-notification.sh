#!/usr/bin/env bash
# A screenshot of the notification a failed backup shows on a Linux desktop:
# a private Xvfb display, a private session bus and the dunst notification
# daemon on them, and salvenda-cli backing up a list with a folder that is
# not there, from throw-away settings.
#   scripts/screenshot-notification.sh [output.png]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${SALVENDA_BUILD_DIR:-$here/build}
out=${1:-$here/docs/screenshots/aviso.png}
[ -x "$build/cli/salvenda-cli" ] || bash "$here/scripts/build.sh"

dir=$(mktemp -d /tmp/salvenda-aviso-XXXXXX)
trap 'kill "${dunst_pid:-}" "${bus_pid:-}" "${xvfb_pid:-}" 2>/dev/null || true; rm -rf "$dir"' EXIT
mkdir -p "$dir/ajustes" "$dir/respaldo" "$dir/Documentos"
echo "carta" >"$dir/Documentos/carta.txt"
printf '%s\n%s\n' "$dir/Documentos" "$dir/Fotos de 2026" >"$dir/ajustes/salvenda.txt"
printf '%s\n' "$dir/respaldo" >"$dir/ajustes/dirrespaldo.txt"

display=:$((90 + RANDOM % 400))
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do DISPLAY=$display xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done

export XDG_RUNTIME_DIR="$dir/runtime"; mkdir -m 700 "$XDG_RUNTIME_DIR"
dbus-daemon --session --address="unix:path=$dir/bus" --nofork --nopidfile >/dev/null 2>&1 &
bus_pid=$!
export DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/bus"
for _ in $(seq 50); do [ -S "$dir/bus" ] && break; sleep 0.1; done
cat >"$dir/dunstrc" <<'CONF'
[global]
    font = DejaVu Sans 11
    width = 460
    origin = top-right
    offset = 16x16
    frame_width = 2
    padding = 10
    horizontal_padding = 12
[urgency_critical]
    background = "#fdf1f0"
    foreground = "#2b2b2b"
    frame_color = "#c0392b"
    timeout = 0
[urgency_normal]
    background = "#f4f6f8"
    foreground = "#2b2b2b"
    frame_color = "#5a7fa6"
CONF
DISPLAY=$display dunst -config "$dir/dunstrc" >/dev/null 2>&1 &
dunst_pid=$!
sleep 1

LANG=es_ES.UTF-8 LC_ALL=es_ES.UTF-8 "$build/cli/salvenda-cli" --ajustes "$dir/ajustes" respaldar >/dev/null 2>&1 || true
sleep 2
DISPLAY=$display import -window root -crop 520x160+760+0 +repage "$out"
echo "screenshot: $out"
