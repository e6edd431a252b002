#!/usr/bin/env bash
# Makes the Windows installer from the portable copy's folder:
#
#   windows-msi.sh STAGE ICON VERSION OUTPUT.msi
#
# STAGE is the folder that build-windows.sh zips (every file of it is
# installed), ICON the program's salvenda.ico, VERSION the package's version
# (Windows Installer compares its first three numbers). Built with wixl
# (msitools) from packaging/windows/salvenda.wxs and the list of files that
# packaging/windows/msi-files.py writes.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
stage=$(readlink -f "$1") icon=$(readlink -f "$2") version=$3 output=$4
command -v wixl >/dev/null && command -v msibuild >/dev/null \
  || { echo "windows-msi: wixl and msibuild are missing (scripts/install-deps.sh installs them)" >&2; exit 1; }
work=$(mktemp -d /tmp/salvenda-msi-XXXXXX)
trap 'rm -rf "$work"' EXIT

# wixl reads its sources by paths relative to the folder it runs in.
ln -s "$stage" "$work/programa"
cp "$icon" "$work/salvenda.ico"
# The mark that makes the installed copy keep its settings in
# %APPDATA%\salvenda (frontend/settingsfiles.h).
printf '%s\r\n' \
  "Esta copia de salvenda se instaló con su instalador: guarda sus ajustes" \
  "en %APPDATA%\\salvenda. Si se borra este archivo, los guarda aquí." > "$work/instalado.txt"
(cd "$work" && python3 "$here/packaging/windows/msi-files.py" programa > files.wxs)
(cd "$work" && wixl --arch x64 -D Version="$version" -D Icon=salvenda.ico -D Mark=instalado.txt \
  -o salvenda.msi "$here/packaging/windows/salvenda.wxs" files.wxs)

# What wixl does not write as the source says: the upgrade row takes the
# same version too (another build of it: IncludeMaximum), and the two
# properties set as the installation starts (the repair of an installed
# copy, the program's folder for the list of installed programs) are set
# at once, not in the deferred script.
upgrade_code=$(msiinfo export "$work/salvenda.msi" Property | sed -n 's/^UpgradeCode\t//p' | tr -d '\r')
msibuild "$work/salvenda.msi" \
  -q "DELETE FROM \`Upgrade\` WHERE \`ActionProperty\` = 'OLDERFOUND'" \
  -q "INSERT INTO \`Upgrade\` (\`UpgradeCode\`, \`VersionMin\`, \`VersionMax\`, \`Attributes\`, \`ActionProperty\`) VALUES ('$upgrade_code', '0.0.0', '$version', 768, 'OLDERFOUND')" \
  -q "UPDATE \`CustomAction\` SET \`Type\` = 51"
upgrade_rows=$(msiinfo export "$work/salvenda.msi" Upgrade)
grep -q "	768		OLDERFOUND" <<<"$upgrade_rows" \
  || { echo "windows-msi: the upgrade row was not rewritten" >&2; exit 1; }
mkdir -p "$(dirname "$output")"
mv "$work/salvenda.msi" "$output"
