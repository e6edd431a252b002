#!/usr/bin/env bash
# The copy into an S3 mirror against `rclone copy`, into the same local S3
# server (moto_server on 127.0.0.1), in one run: the backup folder of a
# seeded corpus copied the first time, then again with nothing changed.
#
#   bash bench/remote_bench.sh [--size 1g|100m]
#
# salvenda: `salvenda-cli copiar` with the second mirror s3://…/salvenda
# (the first one left empty, so refused at once); rclone: `rclone copy` of
# the same backup folder into s3://…/rclone. Times are wall-clock seconds.
# Last, both again with nothing changed after twenty days of runs have left
# versions beside the archives.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${SALVENDA_BUILD_DIR:-$here/build}
size=1g
if [ "${1:-}" = --size ]; then size=$2; fi
for tool in moto_server rclone; do
  command -v "$tool" >/dev/null || { echo "remote_bench: $tool is not installed" >&2; exit 2; }
done

work=$(mktemp -d /tmp/salvenda-remote-bench-XXXXXX)
moto=
cleanup() {
  if [ -n "$moto" ]; then kill "$moto" 2>/dev/null || true; wait "$moto" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

cmake --build "$build" --target salvenda_zipcorpus salvenda-cli >/dev/null
"$build/bench/salvenda_zipcorpus" --size "$size" "$work/datos" >/dev/null
mkdir -p "$work/ajustes" "$work/respaldos"
# Each folder of the corpus in the list, as a person keeps theirs: one
# archive each, 18 objects to compare when nothing changed.
find "$work/datos" -mindepth 2 -maxdepth 2 -type d | sort > "$work/ajustes/salvenda.txt"
echo "$work/respaldos" > "$work/ajustes/dirrespaldo.txt"
: > "$work/ajustes/dircopia1.txt"
echo "s3://salvenda-bench/salvenda" > "$work/ajustes/dircopia2.txt"
"$build/cli/salvenda-cli" --ajustes "$work/ajustes" respaldar >/dev/null
echo "remote_bench: $(find "$work/respaldos" -type f | wc -l) files, $(du -sm "$work/respaldos" | cut -f1) MB to copy"

# The server, on a free port of 127.0.0.1 only.
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
env -u AWS_CA_BUNDLE moto_server -H 127.0.0.1 -p "$port" >"$work/moto.log" 2>&1 &
moto=$!
endpoint=http://127.0.0.1:$port
for _ in $(seq 100); do curl -s -o /dev/null "$endpoint" && break; sleep 0.1; done
echo "s3.endpoint=$endpoint" > "$work/ajustes/opciones.txt"

export AWS_ACCESS_KEY_ID=bench AWS_SECRET_ACCESS_KEY=bench NO_PROXY=127.0.0.1
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY AWS_CA_BUNDLE
export RCLONE_CONFIG_BENCH_TYPE=s3 RCLONE_CONFIG_BENCH_PROVIDER=Other RCLONE_CONFIG_BENCH_ENDPOINT=$endpoint \
  RCLONE_CONFIG_BENCH_ACCESS_KEY_ID=bench RCLONE_CONFIG_BENCH_SECRET_ACCESS_KEY=bench
rclone mkdir bench:salvenda-bench

seconds() {
  local started ended
  started=$(date +%s.%N)
  "$@" >/dev/null 2>&1 || true
  ended=$(date +%s.%N)
  echo "$ended - $started" | bc
}
salvenda() { "$build/cli/salvenda-cli" --ajustes "$work/ajustes" copiar; }
rclone_copy() { rclone copy "$work/respaldos" bench:salvenda-bench/rclone; }

sync
first_salvenda=$(seconds salvenda)
first_rclone=$(seconds rclone_copy)
again_salvenda=$(seconds salvenda)
again_rclone=$(seconds rclone_copy)
# Weeks of use: a run a day (the clock set by libfaketime) after a change
# in four of the smaller folders, whose archives are packed again and whose
# old contents become versions; both mirrors are brought up to date, then
# copied again with nothing changed. Skipped without libfaketime.
faketime_lib=/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1
versions_salvenda= versions_rclone= objects=
if [ -e "$faketime_lib" ]; then
  mapfile -t small < <(du -s --block-size=1M "$work"/datos/*/* | sort -n | head -12 | cut -f2-)
  for round in $(seq 20); do
    for k in 0 1 2 3; do
      folder=${small[$(( (round * 4 + k) % ${#small[@]} ))]}
      file=$(find "$folder" -type f | sort | sed -n "$(( round % 5 + 1 ))p")
      echo "cambio $round" >> "$file"
    done
    LD_PRELOAD=$faketime_lib NO_FAKE_STAT=1 DONT_FAKE_MONOTONIC=1 \
      FAKETIME="@$(date -d "2027-01-04 09:00 + $round days" '+%Y-%m-%d %H:%M:%S')" \
      "$build/cli/salvenda-cli" --ajustes "$work/ajustes" respaldar >/dev/null
  done
  salvenda >/dev/null 2>&1 || true
  rclone_copy >/dev/null 2>&1 || true
  objects=$(find "$work/respaldos" -type f -name '*.zip' | wc -l)
  versions_salvenda=$(seconds salvenda)
  versions_rclone=$(seconds rclone_copy)
fi

sent=$(rclone size bench:salvenda-bench/salvenda | sed -n 's/^Total size: .*(\([0-9]*\) Byte.*/\1/p')
echo "remote_bench: salvenda's mirror holds $sent bytes"
printf '%-22s %10s %10s %8s\n' "" salvenda rclone ratio
printf '%-22s %10.2f %10.2f %8.2f\n' "first copy (s)" "$first_salvenda" "$first_rclone" \
  "$(echo "$first_salvenda / $first_rclone" | bc -l)"
printf '%-22s %10.2f %10.2f %8.2f\n' "nothing changed (s)" "$again_salvenda" "$again_rclone" \
  "$(echo "$again_salvenda / $again_rclone" | bc -l)"
if [ -n "$versions_salvenda" ]; then
  printf '%-22s %10.2f %10.2f %8.2f\n' "same, $objects archives" "$versions_salvenda" "$versions_rclone" \
    "$(echo "$versions_salvenda / $versions_rclone" | bc -l)"
fi
