#!/usr/bin/env bash
# Builds what the Windows build needs and Debian does not ship for MinGW:
# Qt 6 (Core, Gui, Widgets, Test, the windows platform plugin and the
# windowsvista style), libdeflate, and libcurl with libssh2, from Debian's own source packages,
# into a cache outside the repository, keyed by version and options. A cache
# that holds them already is reused. Prints the cache folder's prefixes on
# its standard output, and nothing else there: what it is doing, the Qt
# build's progress included, goes to the standard error (callers capture the
# prefixes; the user still sees the build move).
#
#   SALVENDA_CACHE   the cache folder (default /var/cache/salvenda-windows)
set -euo pipefail
# Everything to the standard error; the prefixes go to fd 3, the standard output.
exec 3>&1 1>&2
here=$(cd "$(dirname "$0")/.." && pwd)
cache=${SALVENDA_CACHE:-/var/cache/salvenda-windows}
jobs=${SALVENDA_JOBS:-$(nproc)}
SUDO=
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; fi
export DEBIAN_FRONTEND=noninteractive

packages=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools libz-mingw-w64-dev
          dpkg-dev cmake ninja-build qt6-base-dev qt6-base-dev-tools perl python3)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "windows-deps: installing ${missing[*]}"
  $SUDO apt-get -o DPkg::Lock::Timeout=600 update -qq
  $SUDO apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
fi
mkdir -p "$cache"

# Debian's source packages through a private source list: the machine's own
# package sources, as deb-src, without touching the machine's configuration.
apt_dir=$cache/apt
apt_opts=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o Dir::Etc::SourceParts=/dev/null
          -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache" -o DPkg::Lock::Timeout=600)
fetch_source() {  # fetch_source PACKAGE -> prints the unpacked folder
  local package=$1 dir=$cache/src
  mkdir -p "$dir"
  if ! ls -d "$dir/$package"-*/ >/dev/null 2>&1; then
    if [ ! -f "$apt_dir/lists/.updated" ]; then
      mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
      {
        for f in /etc/apt/sources.list.d/*.sources; do
          [ -f "$f" ] || continue
          awk 'BEGIN{RS=""; ORS="\n\n"} /Types:[^\n]*deb/ {
                 sub(/Types:[^\n]*/, "Types: deb-src"); print }' "$f"
        done
      } > "$apt_dir/sources.deb822"
      # One-line form for apt's SourceList option.
      awk 'BEGIN{RS=""} {
             uris=""; suites=""; comps=""; signed="";
             n=split($0, lines, "\n");
             for (i=1;i<=n;i++) { l=lines[i];
               if (l ~ /^URIs:/) { sub(/^URIs: */, "", l); uris=l }
               else if (l ~ /^Suites:/) { sub(/^Suites: */, "", l); suites=l }
               else if (l ~ /^Components:/) { sub(/^Components: */, "", l); comps=l }
               else if (l ~ /^Signed-By:/) { sub(/^Signed-By: */, "", l); signed=l } }
             ns=split(suites, s, " ");
             for (j=1;j<=ns;j++) printf "deb-src [signed-by=%s] %s %s %s\n", signed, uris, s[j], comps }' \
        "$apt_dir/sources.deb822" > "$apt_dir/sources.list"
      apt-get "${apt_opts[@]}" update -qq >&2
      touch "$apt_dir/lists/.updated"
    fi
    echo "windows-deps: fetching the source of $package" >&2
    if ! (cd "$dir" && apt-get "${apt_opts[@]}" source -qq "$package" >/dev/null); then
      # A mirror that lacks a security update's .dsc while it serves its
      # tarballs: unpack them as dpkg-source would, Debian's patches applied.
      local orig debian
      orig=$(ls "$dir/${package}"_*.orig.tar.* 2>/dev/null | grep -v '\.asc$' | head -1)
      debian=$(ls -t "$dir/${package}"_*.debian.tar.* 2>/dev/null | head -1)
      [ -n "$orig" ] && [ -n "$debian" ] || { echo "windows-deps: no source of $package" >&2; exit 1; }
      local version
      version=$(basename "$orig" | sed "s/^${package}_//; s/\.orig\.tar\..*//")
      echo "windows-deps: unpacking $(basename "$orig") and $(basename "$debian") by hand" >&2
      mkdir -p "$dir/$package-$version"
      tar -xf "$orig" -C "$dir/$package-$version" --strip-components=1
      tar -xf "$debian" -C "$dir/$package-$version"
      if [ -f "$dir/$package-$version/debian/patches/series" ]; then
        (cd "$dir/$package-$version" && grep -v '^\s*\(#\|$\)' debian/patches/series |
          while read -r patch _; do patch -p1 -s <"debian/patches/$patch"; done)
      fi
    fi
  fi
  ls -d "$dir/$package"-*/ | head -1
}

toolchain=$here/cmake/mingw-w64-x86_64.cmake

# libdeflate
deflate_src=$(fetch_source libdeflate)
deflate_version=$(basename "$deflate_src" | sed 's/^libdeflate-//')
deflate_prefix=$cache/libdeflate-$deflate_version-mingw64
if [ ! -f "$deflate_prefix/.done" ]; then
  # Debian's 1.14 builds with its own Makefile: the static library and the
  # header are all the programs need.
  echo "windows-deps: building libdeflate $deflate_version"
  rm -rf "$cache/build-libdeflate"
  cp -r "$deflate_src" "$cache/build-libdeflate"
  make -C "$cache/build-libdeflate" -j"$jobs" CC=x86_64-w64-mingw32-gcc-posix AR=x86_64-w64-mingw32-gcc-ar-posix \
    libdeflatestatic.lib >/dev/null
  mkdir -p "$deflate_prefix/include" "$deflate_prefix/lib"
  cp "$cache/build-libdeflate/libdeflate.h" "$deflate_prefix/include/"
  cp "$cache/build-libdeflate/libdeflatestatic.lib" "$deflate_prefix/lib/libdeflate.a"
  touch "$deflate_prefix/.done"
fi

# Qt: only what the programs and their tests need. Left out besides the
# modules: the Direct2D platform plugin (a second build of the windows one),
# FreeType (Windows draws text through its own font engine) and the GIF and
# ICO readers (the pictures are PNG).
qt_src=$(fetch_source qt6-base)
qt_version=$(basename "$qt_src" | sed 's/^qt6-base-//')
qt_options=(-release -shared -nomake examples -nomake tests
            -no-opengl -no-dbus -no-feature-network -no-feature-sql -no-feature-printsupport -no-feature-xml
            -no-feature-concurrent -no-feature-vulkan -no-feature-jpeg -no-zstd
            -no-feature-tabletevent -no-feature-directwrite3
            -no-feature-direct2d -no-freetype -no-feature-gif -no-feature-ico)
options_key=$(printf '%s ' "${qt_options[@]}" | sha1sum | cut -c1-8)
qt_prefix=$cache/qt-$qt_version-mingw64-$options_key
if [ ! -f "$qt_prefix/.done" ]; then
  # About 65 minutes with 2 cores; Ninja's [done/total] lines show how far.
  echo "windows-deps: building Qt $qt_version into $qt_prefix (about 65 minutes with 2 cores)"
  started=$SECONDS
  # A build stopped half-way (a session or a CI run ended) goes on where it
  # was when it was configured for this same prefix; any other is started anew.
  if [ "$(cat "$cache/build-qt/.prefix" 2>/dev/null)" != "$qt_prefix" ]; then
    rm -rf "$cache/build-qt"
    mkdir -p "$cache/build-qt"
    (cd "$cache/build-qt" &&
      "$qt_src/configure" -prefix "$qt_prefix" -xplatform win32-g++ -qt-host-path /usr "${qt_options[@]}" \
        -- -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
        > "$cache/qt-configure.log" 2>&1) || { tail -40 "$cache/qt-configure.log"; exit 1; }
    echo "$qt_prefix" > "$cache/build-qt/.prefix"
  fi
  cmake --build "$cache/build-qt" --parallel "$jobs"
  cmake --install "$cache/build-qt" >/dev/null
  touch "$qt_prefix/.done"
  echo "windows-deps: Qt built in $(((SECONDS - started) / 60)) minutes"
fi

# libcurl for the remote mirrors, with SFTP through libssh2: libssh2 on
# Windows' own cryptography (WinCNG), curl's TLS on Schannel, nothing else
# optional (no OpenSSL, zlib, HTTP/2, IDN, LDAP). Both static, so no DLL
# travels with the programs.
ssh2_src=$(fetch_source libssh2)
ssh2_version=$(basename "$ssh2_src" | sed 's/^libssh2-//')
curl_src=$(fetch_source curl)
curl_version=$(basename "$curl_src" | sed 's/^curl-//')
curl_prefix=$cache/curl-$curl_version-libssh2-$ssh2_version-mingw64
if [ ! -f "$curl_prefix/.done" ]; then
  echo "windows-deps: building libssh2 $ssh2_version and curl $curl_version into $curl_prefix"
  started=$SECONDS
  rm -rf "$cache/build-libssh2" "$cache/build-curl" "$curl_prefix"
  common=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release
          -DCMAKE_INSTALL_PREFIX="$curl_prefix" -DSALVENDA_WINDOWS_PREFIXES="$curl_prefix"
          -DCMAKE_PREFIX_PATH="$curl_prefix" -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF)
  cmake -S "$ssh2_src" -B "$cache/build-libssh2" "${common[@]}" -DCRYPTO_BACKEND=WinCNG \
    -DENABLE_ZLIB_COMPRESSION=OFF -DBUILD_EXAMPLES=OFF >/dev/null
  cmake --build "$cache/build-libssh2" --parallel "$jobs" >/dev/null
  cmake --install "$cache/build-libssh2" >/dev/null
  cmake -S "$curl_src" -B "$cache/build-curl" "${common[@]}" -DBUILD_CURL_EXE=OFF -DENABLE_MANUAL=OFF \
    -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_USE_LIBSSH2=ON -DCURL_USE_LIBSSH=OFF \
    -DLIBSSH2_INCLUDE_DIR="$curl_prefix/include" -DLIBSSH2_LIBRARY="$curl_prefix/lib/libssh2.a" \
    -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF \
    -DCURL_DISABLE_LDAP=ON -DCURL_USE_GSSAPI=OFF -DENABLE_WEBSOCKETS=OFF >/dev/null
  cmake --build "$cache/build-curl" --parallel "$jobs" >/dev/null
  cmake --install "$cache/build-curl" >/dev/null
  rm -rf "$cache/build-libssh2" "$cache/build-curl"
  touch "$curl_prefix/.done"
  echo "windows-deps: libssh2 and curl built in $(((SECONDS - started) / 60)) minutes"
fi

echo "SALVENDA_WINDOWS_QT=$qt_prefix" >&3
echo "SALVENDA_WINDOWS_LIBDEFLATE=$deflate_prefix" >&3
echo "SALVENDA_WINDOWS_CURL=$curl_prefix" >&3
