# Sourced by the Windows scripts (test-windows.sh, build-windows.sh,
# screenshot-windows.sh). Gives:
#   windows_build BUILD_DIR [TARGET…]
#                               installs what is missing, builds (or reuses)
#                               the MinGW Qt, libdeflate and libcurl, the native
#                               picture renderer, and cross-builds the project
#                               (only the TARGETs when given, else everything);
#                               sets qt_prefix, deflate_prefix, curl_prefix,
#                               gcc_dlls.
#   windows_stage BUILD_DIR STAGE VERSION
#                               the portable copy's files in the folder
#                               STAGE: the two programs, the DLLs and
#                               plugins they need (stripped), LEEME.txt;
#                               needs qt_prefix and gcc_dlls.
#   wine_start PREFIX [DLLS]    a private Wine prefix in Spanish (code page
#                               1252), its server started; with DLLS=dlls the
#                               build's DLL folders are on WINEPATH. Stopped
#                               by wine_stop (set as an EXIT trap).
# Needs `here` (the source folder) set by the caller.

windows_packages=(wine wine64 xvfb xauth xdotool imagemagick zip unzip locales)

windows_build() {
  local build=$1 jobs=${SALVENDA_JOBS:-2}
  local targets=("${@:2}")
  bash "$here/scripts/install-deps.sh"
  local missing=() p
  for p in "${windows_packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    local sudo=; [ "$(id -u)" -eq 0 ] || sudo=sudo
    echo "windows: installing ${missing[*]}"
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 update -qq
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq \
      --no-install-recommends "${missing[@]}"
  fi

  # SALVENDA_WINDOWS_QT, SALVENDA_WINDOWS_LIBDEFLATE and SALVENDA_WINDOWS_CURL,
  # when all are set, name prefixes built before (by windows-deps.sh) to use
  # as they are.
  qt_prefix=${SALVENDA_WINDOWS_QT:-}
  deflate_prefix=${SALVENDA_WINDOWS_LIBDEFLATE:-}
  curl_prefix=${SALVENDA_WINDOWS_CURL:-}
  if [ -z "$qt_prefix" ] || [ -z "$deflate_prefix" ] || [ -z "$curl_prefix" ]; then
    # Only the prefixes come on its standard output; its progress (the Qt
    # build's, the long one) goes to the standard error, and so is seen.
    local deps
    deps=$(SALVENDA_JOBS=$jobs bash "$here/scripts/windows-deps.sh")
    qt_prefix=$(sed -n 's/^SALVENDA_WINDOWS_QT=//p' <<<"$deps" | tail -1)
    deflate_prefix=$(sed -n 's/^SALVENDA_WINDOWS_LIBDEFLATE=//p' <<<"$deps" | tail -1)
    curl_prefix=$(sed -n 's/^SALVENDA_WINDOWS_CURL=//p' <<<"$deps" | tail -1)
  fi
  [ -n "$qt_prefix" ] && [ -n "$deflate_prefix" ] && [ -n "$curl_prefix" ] ||
    { echo "windows: no Qt, libdeflate or libcurl prefix" >&2; return 1; }
  gcc_dlls=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libstdc++-6.dll)")

  # The pictures are rendered to PNG by a native build's render_picture.
  local native=${SALVENDA_BUILD_DIR:-$here/build}
  [ -f "$native/build.ninja" ] || cmake -S "$here" -B "$native" -G Ninja >/dev/null
  cmake --build "$native" --target render_picture >/dev/null

  cmake --preset windows -S "$here" -B "$build" \
    -DSALVENDA_WINDOWS_PREFIXES="$qt_prefix;$deflate_prefix;$curl_prefix" \
    -DCMAKE_PREFIX_PATH="$qt_prefix;$deflate_prefix;$curl_prefix" \
    -DSALVENDA_HOST_RENDER_PICTURE="$native/tools/render_picture" >/dev/null
  if [ ${#targets[@]} -gt 0 ]; then
    cmake --build "$build" --parallel "$jobs" --target "${targets[@]}"
  else
    cmake --build "$build" --parallel "$jobs"
  fi
}

windows_stage() {
  local build=$1 stage=$2 version=$3 program found file dll folder
  mkdir -p "$stage/platforms" "$stage/styles" "$stage/translations"
  for program in salvenda.exe salvenda-cli.exe; do
    found=$(find "$build" -maxdepth 2 -name "$program" -not -path '*/dist/*' | head -1)
    [ -n "$found" ] || { echo "windows: $program was not built" >&2; return 1; }
    cp "$found" "$stage/"
  done
  # Qt finds its plugins in these folders beside the program.
  cp "$qt_prefix/plugins/platforms/qwindows.dll" "$stage/platforms/"
  cp "$qt_prefix/plugins/styles/qwindowsvistastyle.dll" "$stage/styles/"
  # Qt's own dialogs in Spanish: the translation of the same Qt version, from
  # Debian's package (text, the same for every system).
  cp /usr/share/qt6/translations/qtbase_es.qm "$stage/translations/"

  # Every DLL the programs and plugins import, followed through the DLLs
  # themselves. What none of these folders has is the system's own (KERNEL32,
  # USER32 …); build-windows.sh's trial run shows if anything else is missing.
  local search=("$qt_prefix/bin" "$gcc_dlls" /usr/x86_64-w64-mingw32/lib)
  local queue=("$stage"/*.exe "$stage"/platforms/*.dll "$stage"/styles/*.dll)
  while [ ${#queue[@]} -gt 0 ]; do
    file=${queue[0]}
    queue=("${queue[@]:1}")
    # objdump's words in English whatever the locale (wine_start sets a
    # Spanish one, where it says "Nombre DLL:").
    for dll in $(LC_ALL=C x86_64-w64-mingw32-objdump -p "$file" | sed -n 's/^\s*DLL Name: //p'); do
      [ -e "$stage/$dll" ] && continue
      for folder in "${search[@]}"; do
        found=$(find "$folder" -maxdepth 1 -iname "$dll" | head -1)
        if [ -n "$found" ]; then
          cp "$found" "$stage/$dll"
          queue+=("$stage/$dll")
          break
        fi
      done
    done
  done
  find "$stage" \( -name '*.exe' -o -name '*.dll' \) -exec x86_64-w64-mingw32-strip --strip-unneeded {} +

  cat > "$stage/LEEME.txt" <<TEXT
salvenda $version para Windows 10 y 11 (64 bits)

salvenda.exe      el programa con ventana
salvenda-cli.exe  el programa de consola (salvenda-cli.exe --ayuda)

Instalado con el instalador (salvenda-$version-windows-x64.msi), el
programa está en %LOCALAPPDATA%\\Programs\\salvenda y guarda sus ajustes (la
lista de carpetas y las carpetas de respaldo y de copia) en
%APPDATA%\\salvenda. Al desinstalarlo (Configuración > Aplicaciones) los
ajustes y los respaldos se quedan donde están.

La copia portátil (el .zip) no hace falta instalarla: se puede usar desde
cualquier carpeta, también desde una memoria USB. Guarda los ajustes en la
carpeta del programa; si esa carpeta no se puede escribir (por ejemplo,
dentro de Archivos de programa), los guarda en %APPDATA%\\salvenda.
TEXT
  sed -i 's/$/\r/' "$stage/LEEME.txt"
}

winpath() { printf 'Z:%s' "$(readlink -f "$1" | tr / '\\')"; }

wine_start() {
  local prefix=$1 dlls=${2:-}
  if [ "$dlls" = dlls ]; then
    export WINEPATH="$(winpath "$qt_prefix/bin");$(winpath "$gcc_dlls");$(winpath /usr/x86_64-w64-mingw32/lib)"
    export QT_PLUGIN_PATH="$(winpath "$qt_prefix/plugins")"
  else
    unset WINEPATH QT_PLUGIN_PATH
  fi
  export WINEPREFIX=$prefix
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="
  # Names with ñ need a UTF-8 locale; Spanish gives Windows' code page 1252.
  if ! locale -a 2>/dev/null | grep -qi '^es_ES\.utf-\?8$'; then
    echo "windows: the es_ES.UTF-8 locale is missing (scripts/install-deps.sh makes it)" >&2
    return 1
  fi
  export LANG=es_ES.UTF-8 LC_ALL=es_ES.UTF-8
  mkdir -p "$WINEPREFIX"
  # A server left running from before keeps the display it was started with.
  wineserver -k </dev/null >/dev/null 2>&1 || true
  # With every stream away from the terminal: a server holding a pipe open
  # would keep its reader waiting for ever.
  wineserver -p </dev/null >/dev/null 2>&1
  wineboot -i </dev/null >/dev/null 2>&1
}

wine_stop() { wineserver -k </dev/null >/dev/null 2>&1 || true; }
