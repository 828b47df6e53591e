#!/usr/bin/env bash
# One exchange from the Python module against the same from orvel-test (see
# bench/python_bench.py), in a private network namespace; appends its section
# to bench/RESULTS.md. Uses the normal build tree: bench/python_run.sh [BUILD]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
if [ "${ORVEL_BENCH_INSIDE:-}" != 1 ]; then
  cmake --build "$build" --target orvel-test orvel-sim orvel-python
  mkdir -p "$build/bench"
  c++ -std=c++17 -O2 -Wall -Wextra -Wshadow -o "$build/bench/rawclient" "$root/bench/rawclient.cpp"
  if [ "$(id -u)" -eq 0 ]; then ns=(unshare -n); else ns=(unshare -rn); fi
  exec "${ns[@]}" env ORVEL_BENCH_INSIDE=1 "$0" "$build"
fi
ip link set lo up
exec /usr/bin/python3 "$root/bench/python_bench.py" "$build" "$root/bench/RESULTS.md"
