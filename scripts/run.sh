#!/usr/bin/env bash
# Sets up, builds, and starts the console with a simulated board on loopback.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build >/dev/null
build/orvel-sim >/dev/null 2>&1 &
sim=$!
trap 'kill $sim 2>/dev/null || true' EXIT
build/orvel-test
