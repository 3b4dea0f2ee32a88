#!/usr/bin/env bash
# Builds the tests that run files on several workers with ThreadSanitizer
# (clang) in build-tsan/ and runs them; any data race or lock-order problem
# fails the run.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
jobs=$(nproc)

CC=clang CXX=clang++ cmake -S . -B build-tsan -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSIEVEDISC_TSAN=ON >/dev/null
cmake --build build-tsan -j "$jobs" --target image_test walk_test iso9660_test udf_test checksums_test gzcodec_test fault_injection_test \
  bad_input_test image_replay platform_test app_test
(cd build-tsan &&
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --output-on-failure -j "$jobs" \
    -R 'ChunkedCompression|OrderedWalk|FilePlanner|WorkerPool|MemoryBudget|WorkerMemory|FaultInjection|CrashConsistency|BadInput|FileTest|Preview|ProgressDisplay|RenewChecksums|UdfBridge|fuzz_replay_image')
