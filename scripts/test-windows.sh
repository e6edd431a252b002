#!/usr/bin/env bash
# Cross-builds the Windows programs and tests with MinGW-w64 and runs the
# tests under Wine (CTest runs each one through wine, the build's emulator):
# first without a display, then those labelled window with an Xvfb display;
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
xvfb_pid=
cleanup() {
  wine_stop
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
}
trap cleanup EXIT

if [ "$*" != --msi ]; then
  # QTest ends a test function that runs five minutes; under Wine on a busy
  # machine the slow ones (the 4 GiB archive) may come near it.
  export QTEST_FUNCTION_TIMEOUT=900000
  # Without a display, as a service would run them; then the tests that show
  # the program's windows (label window), with an Xvfb display. The display
  # first: Wine's desktop process, started with the server, draws on the
  # display it finds then.
  wine_start "$build/wineprefix" dlls
  (cd "$build" && ctest --output-on-failure --timeout 600 -LE window "$@" </dev/null)
  wine_stop
  display=:$((90 + RANDOM % 400))
  Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  export DISPLAY=$display
  for _ in $(seq 50); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done
  wine_start "$build/wineprefix" dlls
  # Windows that no window manager manages (the display has none): else Wine
  # waits two seconds at every window hidden for a manager that never comes.
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f </dev/null >/dev/null 2>&1
  (cd "$build" && ctest --output-on-failure --timeout 600 -L window "$@" </dev/null)
  wine_stop
fi
if [ $# -eq 0 ] || [ "$*" = --msi ]; then
  qt_prefix=$qt_prefix gcc_dlls=$gcc_dlls bash "$here/tests/windows/msi-test.sh" "$build"
fi
