#!/usr/bin/env bash
# A piped script of 100,000 statements against tclsh running the same
# statements: x = x+1 for orvel-test, set x [expr {$x + 1}] for tclsh, each
# ending by printing x (which must read 100000); and a loop of 1,000,000
# passes written in each language (WHILE i<N with i = i+1 in its body, and
# Tcl's while with the same body), with the peak memory of a 100,000 and a
# 1,000,000 pass run to show that it stays flat. Builds orvel-test (Release,
# in build-bench), installs tcl when tclsh is missing, runs each side five
# times and writes the medians into the "Piped script" section of
# bench/RESULTS.md. Fails when orvel-test is the slower.
#   bench/script_speed.sh
# (In this language blanks end an expression: "x = x + 1" is not an
# assignment but an unrecognised statement, so the script writes x+1.)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-bench
results=$root/bench/RESULTS.md
count=100000 runs=5

if ! command -v tclsh >/dev/null; then
  apt-get update -qq && apt-get install -y -qq tcl >/dev/null
fi
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)" --target orvel-test >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
{
  echo "x = 0"
  for ((i = 0; i < count; i++)); do echo "x = x+1"; done
  echo "x"
} >"$work/script.txt"
{
  echo "set x 0"
  for ((i = 0; i < count; i++)); do echo 'set x [expr {$x + 1}]'; done
  echo 'puts "x = $x"'
} >"$work/script.tcl"
loop_script() { printf 'i = 0\nWHILE i<+%d\n  i = i+1\nEND\nprint i\n' "$1"; }
loop_tcl() { printf 'set i 0\nwhile {$i < %d} {\n  set i [expr {$i + 1}]\n}\nputs $i\n' "$1"; }
loop_script 1000000 >"$work/loop.orvel"
loop_script 100000 >"$work/loop_small.orvel"
loop_tcl 1000000 >"$work/loop.tcl"
loop_tcl 100000 >"$work/loop_small.tcl"

# Median wall time in ms of a command, run $runs times; its output checked once.
median_ms() {
  local expect=$1
  shift
  local out
  out=$("$@" | tail -c 200)
  case $out in *"$expect"*) ;; *) echo "script_speed: unexpected result of $*: $out" >&2; exit 1 ;; esac
  local times=()
  for ((r = 0; r < runs; r++)); do
    local t0 t1
    t0=$(date +%s%N)
    "$@" >/dev/null
    t1=$(date +%s%N)
    times+=($(((t1 - t0) / 1000)))
  done
  printf '%s\n' "${times[@]}" | sort -n | awk -v n="$runs" 'NR == int((n + 1) / 2) { printf "%.0f", $1 / 1000 }'
}

# Peak resident memory in KiB of one run.
peak_kb() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }

tool_ms=$(median_ms "x = 0x186a0 (100000)" sh -c "'$build/orvel-test' < '$work/script.txt'")
loop_ms=$(median_ms "1000000" "$build/orvel-test" "$work/loop.orvel")
tcl_loop_ms=$(median_ms "1000000" tclsh "$work/loop.tcl")
loop_kb=$(peak_kb "$build/orvel-test" "$work/loop.orvel")
loop_small_kb=$(peak_kb "$build/orvel-test" "$work/loop_small.orvel")
tcl_loop_kb=$(peak_kb tclsh "$work/loop.tcl")
tcl_loop_small_kb=$(peak_kb tclsh "$work/loop_small.tcl")
tcl_file_ms=$(median_ms "x = 100000" tclsh "$work/script.tcl")
tcl_pipe_ms=$(median_ms "x = 100000" sh -c "tclsh < '$work/script.tcl'")

section=$(
  cat <<END
<!-- script: begin -->
## Piped script against tclsh

Written by \`bench/script_speed.sh\` on $(date '+%Y-%m-%d %H:%M:%S'): $count statements, median wall time of $runs runs, output to /dev/null.

| Program | Statements | ms |
|---|---|---|
| orvel-test, script piped in (no prompt, no echo) | \`x = x+1\` | $tool_ms |
| tclsh, script as a file | \`set x [expr {\$x + 1}]\` | $tcl_file_ms |
| tclsh, script piped in | \`set x [expr {\$x + 1}]\` | $tcl_pipe_ms |

A loop of 1,000,000 passes, median wall time of $runs runs, and the peak memory of one run of
100,000 and one of 1,000,000 passes:

| Program | Loop | ms | KiB at 100,000 | KiB at 1,000,000 |
|---|---|---|---|---|
| orvel-test, script file | \`WHILE i<+1000000\` / \`i = i+1\` / \`END\` | $loop_ms | $loop_small_kb | $loop_kb |
| tclsh, script file | \`while {\$i < 1000000} { set i [expr {\$i + 1}] }\` | $tcl_loop_ms | $tcl_loop_small_kb | $tcl_loop_kb |

A loop body is stored once and run from memory; a pass makes no allocation that outlives it,
and repeated names are answered from a small lookup cache kept until the symbol table changes.

A piped script is read in blocks of 4 KiB and its output written in collected pieces of up to
64 KiB (flushed before any command writes on its own), so 100,000 statements cost a few
hundred system calls; it used to be one read per byte and a write per echoed key, about
1.2 s for the same script, almost all of it in the kernel.
<!-- script: end -->
END
)
# The section replaces its previous version between its markers.
python3 - "$results" "$section" <<'PY'
import re, sys
path, section = sys.argv[1], sys.argv[2]
text = open(path).read()
pattern = re.compile(r"<!-- script: begin -->.*?<!-- script: end -->", re.S)
if pattern.search(text):
    text = pattern.sub(lambda m: section, text)
else:
    text = text.rstrip("\n") + "\n\n" + section + "\n"
open(path, "w").write(text)
PY
echo "orvel-test ${tool_ms} ms, tclsh ${tcl_file_ms} ms (file), ${tcl_pipe_ms} ms (piped)"
echo "loop: orvel-test ${loop_ms} ms (${loop_small_kb}/${loop_kb} KiB), tclsh ${tcl_loop_ms} ms (${tcl_loop_small_kb}/${tcl_loop_kb} KiB)"
if [ "$tool_ms" -gt "$tcl_file_ms" ] || [ "$loop_ms" -gt "$tcl_loop_ms" ]; then
  echo "script_speed: orvel-test is slower than tclsh" >&2
  exit 1
fi
# Flat: ten times the passes may not take noticeably more memory.
if [ "$loop_kb" -gt $((loop_small_kb + 1024)) ]; then
  echo "script_speed: the loop's memory grows with its passes" >&2
  exit 1
fi
