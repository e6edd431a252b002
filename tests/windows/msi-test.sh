#!/usr/bin/env bash
# The Windows installer under Wine, in a Wine prefix of its own: the
# package of this build installs for one user (the program's files, the
# Start menu's shortcuts, the entry in the list of installed programs); the
# installed console program runs, and keeps its settings and its report in
# %APPDATA%\salvenda; a newer version's package replaces it in place, and
# so does another build of the same version; the installed package run
# again repairs it; the uninstall removes the program and its shortcuts and
# leaves the settings and the backups.
#
#   msi-test.sh BUILD_DIR
#
# BUILD_DIR is a Windows build with salvenda.exe and salvenda-cli.exe built;
# qt_prefix and gcc_dlls as windows-env.sh's windows_build sets them (in the
# environment). Run by scripts/test-windows.sh.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=$(readlink -f "$1")
. "$here/scripts/windows-env.sh"
: "${qt_prefix:?}" "${gcc_dlls:?}"

started=$SECONDS
failures=0
fail() { echo "msi-test: FAIL: $*" >&2; failures=$((failures + 1)); }
pass() { echo "msi-test: ok: $*"; }
check() {  # check WHAT COMMAND…
  local what=$1
  shift
  if "$@"; then pass "$what"; else fail "$what"; fi
}

work=$(mktemp -d /tmp/salvenda-msi-test-XXXXXX)
cleanup() {
  wine_stop
  rm -rf "$work"
}
trap cleanup EXIT

# Two packages of the same programs: this build's version and a newer one.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
IFS=. read -r major minor patch _ <<<"$version"
newer=$major.$minor.$((patch + 1)).0
windows_stage "$build" "$work/stage" "$version"
bash "$here/scripts/windows-msi.sh" "$work/stage" "$build/salvenda.ico" "$version" "$work/old.msi"
bash "$here/scripts/windows-msi.sh" "$work/stage" "$build/salvenda.ico" "$newer" "$work/new.msi"
# Another build of the newer version: a package of its own (its own product
# code) with the same version.
bash "$here/scripts/windows-msi.sh" "$work/stage" "$build/salvenda.ico" "$newer" "$work/rebuilt.msi"
product_of() { msiinfo export "$1" Property | sed -n 's/^ProductCode\t//p' | tr -d '\r'; }
old_product=$(product_of "$work/old.msi")
new_product=$(product_of "$work/new.msi")
rebuilt_product=$(product_of "$work/rebuilt.msi")
echo "msi-test: packages built in $((SECONDS - started)) s"

wine_start "$work/prefix"
folder_of() {  # a folder of the user's, as the system names it, here
  winepath -u "$(wine cmd /c echo "%$1%" </dev/null 2>/dev/null | tr -d '\r')" 2>/dev/null | sed 's:/$::'
}
local_data=$(folder_of LOCALAPPDATA)
roaming=$(folder_of APPDATA)
[ -d "$local_data" ] && [ -d "$roaming" ] || { echo "msi-test: no user folders in the prefix" >&2; exit 1; }
program=$local_data/Programs/salvenda
menu="$roaming/Microsoft/Windows/Start Menu/Programs/salvenda"
settings=$roaming/salvenda
shortcuts=("salvenda.lnk" "Restaurar archivos.lnk" "Verificar las copias.lnk" "Léame.lnk")
msiexec() { wine msiexec "$@" </dev/null >/dev/null 2>&1; }

# The entry in the list of installed programs: per user on Windows; Wine
# writes it among the machine's.
entry_value() {  # entry_value PRODUCT NAME: its value, nothing without the entry
  local root
  for root in HKCU HKLM; do
    wine reg query "$root\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$1" /v "$2" </dev/null 2>/dev/null \
      | tr -d '\r' | sed -n "s/^ *$2 *REG_[A-Z_]* *//p" | grep . && return 0
  done
  return 0
}
same_files() {  # every staged file, as it is, in the program folder
  local file
  while IFS= read -r file; do
    cmp -s "$work/stage/$file" "$program/$file" || { echo "msi-test: $file differs or is missing" >&2; return 1; }
  done < <(cd "$work/stage" && find . -type f)
}
shortcuts_there() {
  local name
  for name in "${shortcuts[@]}"; do [ -f "$menu/$name" ] || return 1; done
  # The program's shortcut starts the installed program.
  local words
  words=$(strings -el "$menu/salvenda.lnk"; strings "$menu/salvenda.lnk")
  grep -qi 'Programs\\salvenda\\salvenda.exe' <<<"$words"
}

# The installation.
check "msiexec /i installs for the user" msiexec /i "$(winpath "$work/old.msi")" /qn
check "the program's files as in the zip" same_files
check "the installed mark beside the program" test -f "$program/instalado.txt"
check "the Start menu's shortcuts" shortcuts_there
check "the uninstall entry: version" test "$(entry_value "$old_product" DisplayVersion)" = "$version"
check "the uninstall entry: publisher" test "$(entry_value "$old_product" Publisher)" = salvenda
check "the uninstall entry: the program's folder" \
  test "$(winepath -u "$(entry_value "$old_product" InstallLocation)" 2>/dev/null | sed 's:/$::')" = "$program"
check "the uninstall entry: uninstall command" \
  grep -qi "msiexec.exe /x$old_product" <<<"$(entry_value "$old_product" UninstallString)"

# The installed console program, from another folder, with no --ajustes:
# its settings are the user's, in %APPDATA%\salvenda.
cli_version() { wine "$program/salvenda-cli.exe" --version </dev/null 2>/dev/null | tr -d '\r'; }
check "the installed salvenda-cli.exe answers --version" grep -q "^salvenda-cli $version " <<<"$(cli_version)"
mkdir -p "$work/datos/sub" "$work/respaldos" "$settings"
printf 'uno\n' > "$work/datos/uno.txt"
printf 'año\n' > "$work/datos/sub/año.txt"
printf '%s\r\n' "$(winpath "$work/datos")" > "$settings/salvenda.txt"
printf '%s' "$(winpath "$work/respaldos")" > "$settings/dirrespaldo.txt"
archive=$work/respaldos/Z/$(printf '%s' "${work#/}/datos" | tr / -).zip
backup() { (cd "$work" && wine "$program/salvenda-cli.exe" respaldar </dev/null >/dev/null 2>&1); }
check "the installed program backs up with the user's settings" backup
check "the backup's archive" unzip -tq "$archive"
check "its report in %APPDATA%\\salvenda" test -f "$settings/informe-respaldo.txt"
check "nothing written beside the installed program" test ! -e "$program/informe-respaldo.txt"

# A newer version replaces it in place.
check "msiexec /i of a newer version upgrades" msiexec /i "$(winpath "$work/new.msi")" /qn
check "the newer version's uninstall entry" test "$(entry_value "$new_product" DisplayVersion)" = "$newer"
check "the older version's entry is gone" test -z "$(entry_value "$old_product" DisplayVersion)"
check "the program's files in the same folder" same_files
check "the shortcuts after the upgrade" shortcuts_there
check "the upgraded salvenda-cli.exe answers --version" grep -q "^salvenda-cli $version " <<<"$(cli_version)"
check "the settings after the upgrade" test -f "$settings/salvenda.txt" -a -f "$settings/informe-respaldo.txt"

# Another build of the same version replaces it too; that package run
# again repairs what is missing.
check "msiexec /i of another build of the installed version" msiexec /i "$(winpath "$work/rebuilt.msi")" /qn
check "the other build's uninstall entry" test "$(entry_value "$rebuilt_product" DisplayVersion)" = "$newer"
check "the replaced build's entry is gone" test -z "$(entry_value "$new_product" DisplayVersion)"
rm "$program/LEEME.txt" "$program/platforms/qwindows.dll"
check "msiexec /i of the installed package again" msiexec /i "$(winpath "$work/rebuilt.msi")" /qn
check "the installed package again repairs the files" same_files

# The uninstall.
check "msiexec /x removes" msiexec /x "$(winpath "$work/rebuilt.msi")" /qn
check "the program folder is gone" test ! -e "$program"
check "the Start menu's shortcuts are gone" test ! -e "$menu"
check "the uninstall entry is gone" test -z "$(entry_value "$rebuilt_product" DisplayVersion)"
check "the settings stay" test -f "$settings/salvenda.txt" -a -f "$settings/dirrespaldo.txt" \
  -a -f "$settings/informe-respaldo.txt"
check "the backups stay" unzip -tq "$archive"

echo "msi-test: $failures failed, in $((SECONDS - started)) s"
[ "$failures" -eq 0 ]
