#!/usr/bin/env bash
# Sets up the machine, checks the formatting, builds the tool normally and with sanitizers,
# and runs every test; then the fuzz targets for a short fixed time, and the threaded tests
# under ThreadSanitizer. The tests need root: see the README's test notes.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

# Every tracked C++ file as the project's .clang-format lays it out (clang-format -i FILE
# mends one).
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror

jobs=$(( $(nproc) * 3 ))
scripts/build.sh build
scripts/build.sh build-asan -DORVEL_SANITIZE=ON
ctest --test-dir build -j"$jobs" --output-on-failure
ctest --test-dir build-asan -j"$jobs" --output-on-failure

# Fuzzing (clang, libFuzzer with AddressSanitizer and UndefinedBehaviorSanitizer):
# each target's regression inputs, then a short run from its seed corpus.
scripts/build.sh fuzz
ctest --test-dir build-fuzz -L fuzz -j"$(nproc)" --output-on-failure --no-tests=error

# ThreadSanitizer: the tests labelled tsan (TSAN_SELECTION in CMakeLists.txt): the serial
# reader and its ring, the semaphore and tasks they use, the link's serial exchanges, and
# the announcement listener against "list".
# tests/tsan.supp leaves out what happens inside Qt's own locks, which it cannot see.
scripts/build.sh build-tsan -DORVEL_TSAN=ON --target tsan_tests
TSAN_OPTIONS="suppressions=$PWD/tests/tsan.supp" \
  ctest --test-dir build-tsan -L tsan -j"$(nproc)" --output-on-failure --no-tests=error
