#!/usr/bin/env bash
# Installs what is missing, builds salvenda and starts it.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/install-deps.sh"
bash "$here/scripts/build.sh"
build=${SALVENDA_BUILD_DIR:-$here/build}
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "salvenda: no hay pantalla (DISPLAY y WAYLAND_DISPLAY están vacías); el programa necesita un escritorio." >&2
  echo "salvenda: no display found (DISPLAY and WAYLAND_DISPLAY are empty). Run it from a desktop session," >&2
  echo "          or see a screenshot with: bash scripts/screenshot.sh" >&2
  exit 1
fi
exec "$build/app/salvenda"
