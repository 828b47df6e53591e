#!/usr/bin/env bash
# Runs one fuzz target: every saved regression input first, then fuzzing for
# a fixed time from its seed corpus.
#   run_fuzz.sh BINARY SEEDS REGRESSIONS SECONDS ARTIFACTS [WORK_CORPUS]
# Without WORK_CORPUS the seeds are copied to a temporary directory, so the
# corpus in the repository is never changed; with it, new inputs are kept
# there between runs. A crashing input is written to ARTIFACTS.
set -euo pipefail
bin=$1 seeds=$2 regressions=$3 seconds=$4 artifacts=$5 work=${6:-}

# The tool's own diagnostics would flood the log: libFuzzer closes the
# target's stdout and stderr and keeps its own reports (and the sanitizers').
opts=(-close_fd_mask=3 -timeout=10 -rss_limit_mb=2048)
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}

shopt -s nullglob
saved=("$regressions"/*)
if [ ${#saved[@]} -gt 0 ]; then
  echo "== $(basename "$bin"): ${#saved[@]} regression input(s)"
  "$bin" "${opts[@]}" "${saved[@]}"
fi

if [ -z "$work" ]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work" "$artifacts"
[ -d "$seeds" ] && cp -n "$seeds"/* "$work"/ 2>/dev/null || true
echo "== $(basename "$bin"): fuzzing for ${seconds}s"
"$bin" "${opts[@]}" -max_total_time="$seconds" -print_final_stats=1 \
  -artifact_prefix="$artifacts/" "$work"
