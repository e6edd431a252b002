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
s3_pids=()
cleanup() {
  wine_stop
  for pid in "${s3_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
}
trap cleanup EXIT

# The S3 tests' servers: a Linux program, which a test under Wine cannot
# start, so started here on 127.0.0.1 (one as it comes, one that checks the
# keys) and given to the tests as "ENDPOINT|LOG" (tests/support/s3server.h).
start_s3_servers() {
  command -v moto_server >/dev/null || return 0
  local which log port
  for which in SALVENDA_S3_SERVER SALVENDA_S3_CHECKING_SERVER; do
    log=$build/$which.log
    : >"$log"
    if [ $which = SALVENDA_S3_CHECKING_SERVER ]; then
      INITIAL_NO_AUTH_ACTION_COUNT=0 S3_UPLOAD_PART_MIN_SIZE=1024 env -u AWS_CA_BUNDLE \
        moto_server -H 127.0.0.1 -p 0 >"$log" 2>&1 </dev/null &
    else
      S3_UPLOAD_PART_MIN_SIZE=1024 env -u AWS_CA_BUNDLE moto_server -H 127.0.0.1 -p 0 >"$log" 2>&1 </dev/null &
    fi
    s3_pids+=($!)
    port=
    for _ in $(seq 300); do
      port=$(sed -n 's|.*Running on http://127\.0\.0\.1:\([0-9]*\).*|\1|p' "$log" | head -1)
      [ -n "$port" ] && break
      sleep 0.1
    done
    [ -n "$port" ] || { echo "test-windows: moto_server gave no port" >&2; return 0; }
    export "$which=http://127.0.0.1:$port|$(winpath "$log")"
  done
}

if [ "$*" != --msi ]; then
  # QTest ends a test function that runs five minutes; under Wine on a busy
  # machine the slow ones (the 4 GiB archive) may come near it.
  export QTEST_FUNCTION_TIMEOUT=900000
  # Without a display, as a service would run them; then the tests that show
  # the program's windows (label window), with an Xvfb display. The display
  # first: Wine's desktop process, started with the server, draws on the
  # display it finds then.
  start_s3_servers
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
