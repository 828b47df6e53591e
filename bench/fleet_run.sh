#!/usr/bin/env bash
# Fleet speed: a firmware update of ten boards with --jobs 10 against the same
# update of one board, the version of 100 boards with --jobs 16 and of 1,000 boards
# with the default --jobs against one board, and the update of 1,000 boards against
# that of 100 with one FTP server for all; all against orvel-sim --boards in a private
# network namespace. Writes
# its section of bench/RESULTS.md (between the fleet markers).
#   bench/fleet_run.sh              full run
#   BENCH_QUICK=1 bench/fleet_run.sh   one repetition, results not written
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ORVEL_BENCH_BUILD:-$root/build-bench}

if [ "${ORVEL_BENCH_INSIDE:-}" != 1 ]; then
  "$root/scripts/setup.sh"
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" -j"$(nproc)" --target orvel-test orvel-sim
  if [ "$(id -u)" -eq 0 ]; then ns=(unshare -n); else ns=(unshare -rn); fi
  exec "${ns[@]}" env ORVEL_BENCH_INSIDE=1 ORVEL_BENCH_BUILD="$build" "$0" "$@"
fi

ip link set lo up
exec /usr/bin/python3 "$root/bench/fleet_bench.py" "$build" "$root/bench/RESULTS.md"
