#!/usr/bin/env bash
# scripts/windows-deps.sh prints its three prefixes, and only them, on its
# standard output (the callers capture it), while what it does, the Qt
# build's progress above all, reaches the standard error, where it is seen.
# Tried on a cache that holds the sources, libdeflate and libcurl already, with
# stand-ins for dpkg-query, Qt's configure and cmake: the Qt build is the
# stand-in's two progress lines.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d /tmp/salvenda-windows-deps-XXXXXX)
trap 'rm -rf "$work"' EXIT

cache=$work/cache
mkdir -p "$cache/src/libdeflate-1.14" "$cache/src/qt6-base-6.4.2+dfsg" "$cache/libdeflate-1.14-mingw64" "$work/bin" \
  "$cache/src/libssh2-1.10.0" "$cache/src/curl-7.88.1" "$cache/curl-7.88.1-libssh2-1.10.0-mingw64"
touch "$cache/libdeflate-1.14-mingw64/.done" "$cache/curl-7.88.1-libssh2-1.10.0-mingw64/.done"
# Qt's configure makes the prefix folder it is given; the build's install fills it.
cat > "$cache/src/qt6-base-6.4.2+dfsg/configure" <<'STUB'
#!/bin/sh
while [ $# -gt 0 ]; do
  [ "$1" != -prefix ] || mkdir -p "$2"
  shift
done
STUB
cat > "$work/bin/dpkg-query" <<'STUB'
#!/bin/sh
printf 'install ok installed'
STUB
cat > "$work/bin/cmake" <<'STUB'
#!/bin/sh
if [ "$1" = --build ]; then
  echo "[1/2] Building CXX object src/corelib/qstring.cpp.obj"
  echo "[2/2] Linking CXX shared library bin/Qt6Core.dll"
fi
exit 0
STUB
chmod +x "$cache/src/qt6-base-6.4.2+dfsg/configure" "$work/bin/dpkg-query" "$work/bin/cmake"

status=0
PATH=$work/bin:$PATH SALVENDA_CACHE=$cache SALVENDA_JOBS=1 \
  bash "$here/scripts/windows-deps.sh" >"$work/out" 2>"$work/err" || status=$?
fail() {
  echo "windows_deps_output: $*" >&2
  echo "--- standard output:" >&2; cat "$work/out" >&2
  echo "--- standard error:" >&2; cat "$work/err" >&2
  exit 1
}
[ "$status" -eq 0 ] || fail "windows-deps.sh ended with $status"
[ "$(wc -l <"$work/out")" -eq 3 ] || fail "its standard output holds more than the three prefixes"
grep -qx "SALVENDA_WINDOWS_QT=$cache/qt-6.4.2+dfsg-mingw64-[0-9a-f]*" "$work/out" || fail "no Qt prefix"
grep -qx "SALVENDA_WINDOWS_LIBDEFLATE=$cache/libdeflate-1.14-mingw64" "$work/out" || fail "no libdeflate prefix"
grep -qx "SALVENDA_WINDOWS_CURL=$cache/curl-7.88.1-libssh2-1.10.0-mingw64" "$work/out" || fail "no libcurl prefix"
grep -q '^\[2/2\] Linking' "$work/err" || fail "the Qt build's progress is not on its standard error"
ls "$cache"/qt-6.4.2+dfsg-mingw64-*/.done >/dev/null 2>&1 || fail "the Qt prefix is not marked as built"
echo "windows_deps_output: the prefixes on the standard output, the build's progress on the standard error"
