#!/usr/bin/env bash
# One command for the benchmarks: builds orvel-test and orvel-sim (Release, in
# build-bench) and the yardstick programs, then measures everything side by
# side in a private network namespace (the fixed ports 3100, 30003 and 21 are
# bound on loopback only) and writes the table to bench/RESULTS.md.
#   bench/run.sh              full run (about five minutes)
#   BENCH_QUICK=1 bench/run.sh   fewer repetitions, to try it out
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-bench

if [ "${ORVEL_BENCH_INSIDE:-}" != 1 ]; then
  "$root/scripts/setup.sh"
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" -j"$(nproc)" --target orvel-test orvel-sim
  mkdir -p "$build/bench"
  for prog in rawclient prompt announcer; do
    c++ -std=c++17 -O2 -Wall -Wextra -Wshadow -o "$build/bench/$prog" "$root/bench/$prog.cpp"
  done
  command -v curl >/dev/null || echo "bench: curl is not installed; the upload has no comparison" >&2
  # A private network namespace: root can make one directly, others through a user namespace.
  if [ "$(id -u)" -eq 0 ]; then ns=(unshare -n); else ns=(unshare -rn); fi
  exec "${ns[@]}" env ORVEL_BENCH_INSIDE=1 "$0" "$@"
fi

ip link set lo up
exec /usr/bin/python3 "$root/bench/bench.py" "$build" "$root/bench/RESULTS.md"
