#!/usr/bin/env bash
# Sets up, builds the two programs (nothing of the tests), and starts the console with a
# simulated board on loopback.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
# The build's own progress lines show (the first build takes a minute or two);
# an up-to-date tree prints nothing.
[ -x build/orvel-test ] || echo "run.sh: building orvel-test and orvel-sim for the first time..."
scripts/build.sh build --target orvel-test --target orvel-sim |
  { grep --line-buffered -v '^\[ *[0-9]*%\] Built target' || true; }
log=$(mktemp)
build/orvel-sim >"$log" 2>/dev/null &
sim=$!
trap 'kill $sim 2>/dev/null || true; rm -f "$log"' EXIT
# The simulator's first line, once it is bound, is "udp ADDR:3100".
for _ in $(seq 50); do
  [ -s "$log" ] && break
  sleep 0.1
done
where=$(head -n1 "$log")
address=${where#udp }
address=${address%:*}
echo "run.sh: a simulated board answers on ${where#udp } and announces itself to this computer."
echo "run.sh: at the prompt, \"list\" shows it and select \"$address\" selects it."
build/orvel-test
