#!/usr/bin/env bash
# Sets up, builds, and starts the console with a simulated board on loopback.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
# The build's own progress lines show (the first build takes a few minutes);
# an up-to-date tree prints nothing.
[ -x build/orvel-test ] || echo "run.sh: building orvel-test and orvel-sim for the first time..."
scripts/build.sh build | { grep --line-buffered -v '^\[ *[0-9]*%\] Built target' || true; }
build/orvel-sim >/dev/null 2>&1 &
sim=$!
trap 'kill $sim 2>/dev/null || true' EXIT
build/orvel-test
