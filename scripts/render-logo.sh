#!/usr/bin/env bash
# Renders the closing window's logo, resources/pictures/logo.svg, into
# resources/pictures/logo.png (1408 x 768, transparent background).
# Run it after changing the SVG and commit both files.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${SALVENDA_BUILD_DIR:-$here/build}
[ -f "$build/build.ninja" ] || cmake -S "$here" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target render_picture >/dev/null
"$build/tools/render_picture" "$here/resources/pictures/logo.svg" "$here/resources/pictures/logo.png" 1408 768
echo "render-logo: $here/resources/pictures/logo.png"
