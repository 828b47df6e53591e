#!/usr/bin/env bash
# Configures and builds one build tree: scripts/build.sh DIR [cmake options...] [--target T...]
# Without --target it builds everything. "scripts/build.sh fuzz" is the libFuzzer tree:
# build-fuzz, compiled by clang, with its fuzz targets.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$1; shift
options=() targets=()
if [ "$dir" = fuzz ]; then
  dir=build-fuzz
  options=(-DCMAKE_CXX_COMPILER=clang++ -DORVEL_FUZZ=ON)
  targets=(--target fuzz_all)
fi
while [ $# -gt 0 ]; do
  case $1 in
    --target) targets+=(--target "$2"); shift 2 ;;
    *) options+=("$1"); shift ;;
  esac
done
cmake -S . -B "$dir" ${options[@]+"${options[@]}"} >/dev/null
cmake --build "$dir" -j"$(nproc)" ${targets[@]+"${targets[@]}"}
