#!/usr/bin/env bash
# Checks what the Debian package depends on. The libraries' own dependencies
# (dpkg-shlibdeps) do not bring what the programs load without linking it:
# Qt's platform plugins, and Qt's translations, without which Qt's own
# dialogs and buttons are in English.
#   scripts/check-package.sh PACKAGE.deb
#   scripts/check-package.sh --build BUILD_DIR   packs that build's programs
#                                                first, in a temporary folder
set -euo pipefail
required=(qt6-qpa-plugins qt6-translations-l10n)

if [ "${1:-}" = --build ]; then
  build=$(cd "$2" && pwd)
  work=$(mktemp -d /tmp/salvenda-package-XXXXXX)
  trap 'rm -rf "$work"' EXIT
  (cd "$work" && "${CPACK:-cpack}" -G DEB --config "$build/CPackConfig.cmake" -B "$work" >/dev/null)
  package=$(ls "$work"/salvenda_*.deb)
else
  package=$1
fi

depends=$(dpkg-deb -f "$package" Depends)
# The names alone: "a (>= 1), b | c" gives a, b and c.
names=$(tr ',|' '\n\n' <<<"$depends" | sed 's/(.*//; s/^[[:space:]]*//; s/[[:space:]]*$//')
status=0
for name in "${required[@]}"; do
  if ! grep -qx "$name" <<<"$names"; then
    echo "check-package: $(basename "$package") does not depend on $name (Depends: $depends)" >&2
    status=1
  fi
done
[ "$status" -ne 0 ] || echo "check-package: $(basename "$package") depends on ${required[*]}"
exit "$status"
