#!/usr/bin/env bash
# Cross-builds the Windows programs and tests with MinGW-w64 and runs the
# tests under Wine (CTest runs each one through wine, the build's emulator).
#
#   SALVENDA_WINDOWS_BUILD_DIR  the build folder (default build-windows)
#   SALVENDA_JOBS               parallel build jobs (default 2)
# Arguments go to ctest (for example -R tst_dirlisting).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${SALVENDA_WINDOWS_BUILD_DIR:-$here/build-windows}
. "$here/scripts/windows-env.sh"

windows_build "$build"
trap wine_stop EXIT
wine_start "$build/wineprefix" dlls

cd "$build"
# QTest ends a test function that runs five minutes; under Wine on a busy
# machine the slow ones (the 4 GiB archive) may come near it.
export QTEST_FUNCTION_TIMEOUT=900000
ctest --output-on-failure --timeout 600 "$@" </dev/null
