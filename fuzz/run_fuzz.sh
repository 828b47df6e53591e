#!/usr/bin/env bash
# Runs one fuzz target: every saved regression input first, then fuzzing for
# a fixed time from its seed corpus (with its dictionary, when it has one).
#   run_fuzz.sh BINARY NAME SECONDS ARTIFACTS [WORK_CORPUS]
# NAME picks corpus/NAME, regressions/NAME and dict/NAME.dict beside this
# script. Without WORK_CORPUS the seeds are copied to a temporary directory,
# so the corpus in the repository is never changed; with it, new inputs are
# kept there between runs. A crashing input is written to ARTIFACTS.
set -euo pipefail
bin=$1 name=$2 seconds=$3 artifacts=$4 work=${5:-}
here=$(cd "$(dirname "$0")" && pwd)

# The tool's own diagnostics would flood the log: libFuzzer closes the
# target's stdout and stderr and keeps its own reports (and the sanitizers').
opts=(-close_fd_mask=3 -timeout=10 -rss_limit_mb=2048)
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}

shopt -s nullglob
saved=("$here/regressions/$name"/*)
if [ ${#saved[@]} -gt 0 ]; then
  echo "== fuzz_$name: ${#saved[@]} regression input(s)"
  "$bin" "${opts[@]}" "${saved[@]}"
fi

if [ -z "$work" ]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work" "$artifacts"
cp -n "$here/corpus/$name"/* "$work"/ 2>/dev/null || true
[ -f "$here/dict/$name.dict" ] && opts+=(-dict="$here/dict/$name.dict")
echo "== fuzz_$name: fuzzing for ${seconds}s"
"$bin" "${opts[@]}" -max_total_time="$seconds" -print_final_stats=1 \
  -artifact_prefix="$artifacts/" "$work"
