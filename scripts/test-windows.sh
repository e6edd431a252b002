#!/usr/bin/env bash
# Cross-builds the Windows programs and tests with MinGW-w64 and runs the
# tests under Wine (CTest runs each one through wine, the build's emulator),
# then the installer's test (tests/windows/msi-test.sh, in a Wine prefix of
# its own).
#
#   SALVENDA_WINDOWS_BUILD_DIR  the build folder (default build-windows)
#   SALVENDA_JOBS               parallel build jobs (default 2)
# Arguments go to ctest (for example -R tst_dirlisting); with arguments the
# installer's test runs only when they are just --msi (and then no ctest).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${SALVENDA_WINDOWS_BUILD_DIR:-$here/build-windows}
. "$here/scripts/windows-env.sh"

windows_build "$build"
trap wine_stop EXIT
wine_start "$build/wineprefix" dlls

if [ "$*" != --msi ]; then
  # QTest ends a test function that runs five minutes; under Wine on a busy
  # machine the slow ones (the 4 GiB archive) may come near it.
  (cd "$build" && QTEST_FUNCTION_TIMEOUT=900000 ctest --output-on-failure --timeout 600 "$@" </dev/null)
fi
wine_stop
if [ $# -eq 0 ] || [ "$*" = --msi ]; then
  qt_prefix=$qt_prefix gcc_dlls=$gcc_dlls bash "$here/tests/windows/msi-test.sh" "$build"
fi
