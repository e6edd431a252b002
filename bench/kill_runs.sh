#!/usr/bin/env bash
# The long form of the runs killed at random (tests/scripts/kill_runs.py):
# 500 rounds on a larger corpus, with the programs of the build folder.
#   bash bench/kill_runs.sh [BUILD_FOLDER [ROUNDS [more options of kill_runs.py]]]
# Builds what it needs; prints where each kill landed and every fault.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
rounds=${2:-500}
shift $(($# > 2 ? 2 : $#))

cmake --build "$build" --target salvenda-cli salvenda-versiones-check
exec python3 "$here/tests/scripts/kill_runs.py" "$rounds" --large --keep-going \
  --cli "$build/cli/salvenda-cli" --check "$build/tests/salvenda-versiones-check" "$@"
