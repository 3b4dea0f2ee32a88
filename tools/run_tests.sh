#!/usr/bin/env bash
# Installs what is needed, then builds and runs every test twice: in the
# normal build and under AddressSanitizer and UBSan (the fuzz corpus and
# crash reproducers are replayed in both); then runs each fuzz target for a
# minute.  Last, the Windows build's tests run under Wine.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
bash tools/install_deps.sh
jobs=$(nproc)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
(cd build && ctest --output-on-failure -j "$jobs")

cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DSIEVEDISC_SANITIZE=ON >/dev/null
cmake --build build-sanitize -j "$jobs"
(cd build-sanitize &&
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --output-on-failure -j "$jobs")

bash tools/run_fuzz.sh "${SIEVEDISC_FUZZ_SECONDS:-60}"

bash tools/run_windows_tests.sh
