#!/usr/bin/env bash
# Fuzzes longer than the test command does: scripts/fuzz.sh [SECONDS] [TARGET...]
# SECONDS per target (default 600); TARGET one of reply, serial, line, keys, piped
# (default all, one after the other). Builds build-fuzz with clang when needed.
# New inputs are kept in build-fuzz/fuzz-corpus/<target> from one run to the
# next; a crashing input lands in build-fuzz/fuzz-artifacts/<target>/. To keep
# one as a regression test, reduce it (the binary's -minimize_crash=1) and copy
# it to fuzz/regressions/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
[ $# -gt 0 ] && shift
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(reply serial line keys piped)

build=build-fuzz
scripts/build.sh fuzz

failed=()
for t in "${targets[@]}"; do
  if ! fuzz/run_fuzz.sh "$build/fuzz/fuzz_$t" "$t" "$seconds" "$build/fuzz-artifacts/$t" \
       "$build/fuzz-corpus/$t"; then
    failed+=("$t")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "Crashes in: ${failed[*]} (inputs in $build/fuzz-artifacts/)"
  exit 1
fi
echo "No crash in: ${targets[*]}"
