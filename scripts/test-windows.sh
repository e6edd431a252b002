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
jobs=${SALVENDA_JOBS:-2}

# Qt and libdeflate for MinGW, from the cache (built there once).
deps=$(SALVENDA_JOBS=$jobs "$here/scripts/windows-deps.sh")
qt_prefix=$(sed -n 's/^SALVENDA_WINDOWS_QT=//p' <<<"$deps" | tail -1)
deflate_prefix=$(sed -n 's/^SALVENDA_WINDOWS_LIBDEFLATE=//p' <<<"$deps" | tail -1)
[ -n "$qt_prefix" ] && [ -n "$deflate_prefix" ] || { echo "test-windows: no Qt or libdeflate prefix" >&2; exit 1; }

cmake --preset windows -S "$here" -B "$build" \
  -DSALVENDA_WINDOWS_PREFIXES="$qt_prefix;$deflate_prefix" -DCMAKE_PREFIX_PATH="$qt_prefix;$deflate_prefix"
cmake --build "$build" --parallel "$jobs"

# The DLLs the programs need, found by Wine along WINEPATH.
gcc_dlls=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libstdc++-6.dll)")
winpath() { printf 'Z:%s' "$(readlink -f "$1" | tr / '\\')"; }
export WINEPATH="$(winpath "$qt_prefix/bin");$(winpath "$gcc_dlls");$(winpath /usr/x86_64-w64-mingw32/lib)"
export QT_PLUGIN_PATH="$(winpath "$qt_prefix/plugins")"

# A private Wine prefix in the build folder, in Spanish (code page 1252).
export WINEPREFIX=$build/wineprefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export LANG=es_ES.UTF-8 LC_ALL=es_ES.UTF-8
if ! locale -a 2>/dev/null | grep -qi '^es_ES\.utf-\?8$'; then
  echo "test-windows: the es_ES.UTF-8 locale is missing (scripts/install-deps.sh makes it)" >&2
  exit 1
fi
mkdir -p "$WINEPREFIX"
wineserver -p </dev/null >/dev/null 2>&1
trap 'wineserver -k </dev/null >/dev/null 2>&1 || true' EXIT
wineboot -i </dev/null >/dev/null 2>&1

cd "$build"
ctest --output-on-failure --timeout 600 "$@" </dev/null
