#!/usr/bin/env bash
# Sets up the machine, builds the tool normally and with sanitizers, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=$(( $(nproc) * 3 ))
scripts/build.sh build
scripts/build.sh build-asan -DORVEL_SANITIZE=ON
ctest --test-dir build -j"$jobs" --output-on-failure
ctest --test-dir build-asan -j"$jobs" --output-on-failure
