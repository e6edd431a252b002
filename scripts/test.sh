#!/usr/bin/env bash
# Installs what is missing, builds salvenda and runs every test twice: as the
# machine is set up, and again in Spanish, so that no test leans on the
# system's English texts (the program shows them in the user's language).
# The exit status is a failure when either run fails.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/install-deps.sh"
bash "$here/scripts/build.sh"
build=${SALVENDA_BUILD_DIR:-$here/build}
cd "$build"

status=0
ctest --output-on-failure --parallel "$(nproc)" "$@" || status=$?

if ! locale -a 2>/dev/null | grep -qix 'es_ES.utf-\{0,1\}8'; then
  echo "test: no es_ES.UTF-8 locale (scripts/install-deps.sh makes it); the Spanish run cannot be done" >&2
  exit 1
fi
echo "test: the whole suite again with LANG=es_ES.UTF-8"
LANG=es_ES.UTF-8 LC_ALL=es_ES.UTF-8 ctest --output-on-failure --parallel "$(nproc)" "$@" || status=$?
exit "$status"
