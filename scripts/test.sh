#!/usr/bin/env bash
# Sets up the machine, builds the tool normally and with sanitizers, and runs every test;
# then the fuzz targets for a short fixed time, and the threaded tests under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=$(( $(nproc) * 3 ))
scripts/build.sh build
scripts/build.sh build-asan -DORVEL_SANITIZE=ON
ctest --test-dir build -j"$jobs" --output-on-failure
ctest --test-dir build-asan -j"$jobs" --output-on-failure

# Fuzzing (clang, libFuzzer with AddressSanitizer and UndefinedBehaviorSanitizer):
# each target's regression inputs, then a short run from its seed corpus.
cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DORVEL_FUZZ=ON >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target fuzz_all
ctest --test-dir build-fuzz -L fuzz -j"$(nproc)" --output-on-failure --no-tests=error

# ThreadSanitizer: the serial reader and its ring, the semaphore and tasks they use,
# the link's serial exchanges, and the announcement listener against "list".
tsan_targets=(test_uart test_ringbuf test_oslite test_control_remote test_app_a_listener
              e2e_test_link e2e_test_tsan_list)
tsan_tests='^(UartPty|Uart|Ring|RingTable|OsSemaphore|OsTask|SerialLink|AppListener|TsanList)\.|^SimLinkBase\.Serial|^Link/SimLink\.Exchange/serial_'
cmake -S . -B build-tsan -DORVEL_TSAN=ON >/dev/null
cmake --build build-tsan -j"$(nproc)" --target "${tsan_targets[@]}"
ctest --test-dir build-tsan -R "$tsan_tests" -j"$(nproc)" --output-on-failure --no-tests=error
