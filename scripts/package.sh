#!/usr/bin/env bash
# Makes the Debian package dist/salvenda_<version>_<arch>.deb: installs what
# is missing, builds the programs in release form into build-package/, and
# packs them with their menu entry, icons and description. Install it with
#   sudo apt-get install ./dist/salvenda_*.deb
# Arguments go to cmake, e.g. -DSALVENDA_SCREENSHOTS_URL=https://…/docs/screenshots
# for the software centre's screenshots.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${SALVENDA_PACKAGE_BUILD_DIR:-$here/build-package}
bash "$here/scripts/install-deps.sh"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSALVENDA_BUILD_TESTS=OFF "$@" >/dev/null
cmake --build "$build" --parallel "${SALVENDA_JOBS:-$(nproc)}"
mkdir -p "$here/dist"
(cd "$build" && cpack -G DEB -B "$here/dist" >/dev/null)
rm -rf "$here/dist/_CPack_Packages"
for package in "$here"/dist/salvenda_*.deb; do
  bash "$here/scripts/check-package.sh" "$package"
done
ls "$here"/dist/salvenda_*.deb
