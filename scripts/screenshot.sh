#!/usr/bin/env bash
# Starts salvenda under a private Xvfb display in a throw-away program folder
# and saves a screenshot of the screen.
#   scripts/screenshot.sh [output.png] [seconds to wait before the shot]
# The program folder is a fresh temporary copy, so settings files written
# there never touch a real installation. Set SALVENDA_SHOT_SETUP to a shell
# script that is run in that folder first (to lay down settings files).
# Set SALVENDA_SHOT_CLOSE=1 to press Esc in the main window first, so the
# shot shows the closing window. Set SALVENDA_SHOT_CLICK="x,y" to click at
# that point of the main window (e.g. "719,94" is the backup button) and
# SALVENDA_SHOT_AFTER to the seconds to wait after the click (default 2).
# SALVENDA_SHOT_ARGS are given to the program (e.g. "--restaurar"), and
# SALVENDA_SHOT_WINDOW names the window to photograph instead of the screen;
# SALVENDA_SHOT_KEYS are keys (xdotool's names, e.g. "alt+v") pressed in that
# window first, SALVENDA_SHOT_AFTER seconds before the shot.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${SALVENDA_BUILD_DIR:-$here/build}
out=${1:-$here/build/screenshot.png}
wait_s=${2:-3}
[ -x "$build/app/salvenda" ] || bash "$here/scripts/build.sh"

dir=$(mktemp -d /tmp/salvenda-shot-XXXXXX)
trap 'kill "${app_pid:-}" "${xvfb_pid:-}" 2>/dev/null || true; rm -rf "$dir"' EXIT
cp "$build/app/salvenda" "$dir/"
if [ -n "${SALVENDA_SHOT_SETUP:-}" ]; then (cd "$dir" && bash "$SALVENDA_SHOT_SETUP"); fi

display=:$((90 + RANDOM % 400))
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do DISPLAY=$display xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done

export XDG_RUNTIME_DIR="$dir/runtime"; mkdir -m 700 "$XDG_RUNTIME_DIR"
(cd "$dir" && DISPLAY=$display QT_QPA_PLATFORM=xcb "$dir/salvenda" ${SALVENDA_SHOT_ARGS:-} >"$dir/log" 2>&1) &
app_pid=$!
sleep "$wait_s"
if [ -n "${SALVENDA_SHOT_CLICK:-}" ]; then
  main=$(DISPLAY=$display xdotool search --name 'software de respaldo' | head -1)
  DISPLAY=$display xdotool mousemove --window "$main" "${SALVENDA_SHOT_CLICK%,*}" "${SALVENDA_SHOT_CLICK#*,}" click 1
  sleep "${SALVENDA_SHOT_AFTER:-2}"
fi
if [ -n "${SALVENDA_SHOT_CLOSE:-}" ]; then
  main=$(DISPLAY=$display xdotool search --name 'software de respaldo' | head -1)
  DISPLAY=$display xdotool windowfocus --sync "$main" key Escape
  sleep 1
fi
if [ -n "${SALVENDA_SHOT_WINDOW:-}" ]; then
  shot=$(DISPLAY=$display xdotool search --name "$SALVENDA_SHOT_WINDOW" | head -1)
  if [ -n "${SALVENDA_SHOT_KEYS:-}" ]; then
    DISPLAY=$display xdotool windowfocus --sync "$shot" key $SALVENDA_SHOT_KEYS
    sleep "${SALVENDA_SHOT_AFTER:-2}"
  fi
  DISPLAY=$display import -window "$shot" "$out"
else
  DISPLAY=$display import -window root "$out"
fi
echo "screenshot: $out"
