#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer, UBSan)
# and runs each for a while on a copy of the kept corpus.
#
# usage: tools/run_fuzz.sh [SECONDS_PER_TARGET] [TARGET...]
# New crashes land in build-fuzz/crashes/TARGET; copy a reproducer into
# fuzz/reproducers/TARGET once it is fixed.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(gunzip record_header image)

CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSIEVEDISC_FUZZ=ON -DSIEVEDISC_SANITIZE=ON \
  -DBUILD_TESTING=OFF >/dev/null
cmake --build build-fuzz

status=0
for target in "${targets[@]}"; do
  work=build-fuzz/corpus/$target
  crashes=build-fuzz/crashes/$target
  mkdir -p "$work" "$crashes"
  cp -n fuzz/corpus/"$target"/* "$work"/ 2>/dev/null || true
  echo "== $target: $seconds s"
  if ! build-fuzz/fuzz/"${target}"_fuzzer "$work" -dict=fuzz/image.dict \
      -max_len=131072 -max_total_time="$seconds" -timeout=60 \
      -rss_limit_mb=4096 -artifact_prefix="$crashes/" -print_final_stats=1 \
      2>build-fuzz/"$target".log; then
    status=1
    tail -40 build-fuzz/"$target".log
  fi
  grep -E '^stat::(number_of_executed_units|new_units_added|peak_rss_mb)|cov:' \
    build-fuzz/"$target".log | tail -4
done
exit $status
