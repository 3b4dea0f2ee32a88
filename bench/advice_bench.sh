#!/usr/bin/env bash
# What the preview's --chunked advice is worth: an image whose largest file
# is a fifth of the work (one file of 6 MiB of records among 24 of 1 MiB),
# so that on more than five cores that one file bounds the run.  Prints the
# preview's advice, then the median wall time of a run by default and with
# --chunked on the machine's cores, each run on a fresh copy of the image.
#
# usage: bash bench/advice_bench.sh
#
# Environment: BUILD (default build), BENCH_DIR (default
# /tmp/sievedisc-bench), RUNS (default 3), FREQ (default 20).

set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(realpath -m "${BUILD:-$root/build}")
work=$(realpath -m "${BENCH_DIR:-/tmp/sievedisc-bench}")/advice
runs=${RUNS:-3}
freq=${FREQ:-20}
sievedisc=$build/sievedisc
make_data=$build/make_data_file

for tool in "$sievedisc" "$make_data"; do
  [[ -x $tool ]] || { echo "missing $tool: build first" >&2; exit 1; }
done
command -v xorriso >/dev/null || { echo "missing: xorriso" >&2; exit 1; }

image=$work/fifth.iso
if [[ ! -f $image ]]; then
  echo "making the image in $work (once) ..."
  mkdir -p "$work/fifth"
  for i in $(seq 1 24); do
    "$make_data" "$(printf '%s/fifth/S%02d.GZ' "$work" "$i")" --records 1024 \
      --rates 200,100,20,1 --seed $((500000 + i)) &
  done
  # In the walk's middle, as a large file may lie anywhere.
  "$make_data" "$work/fifth/S12B.GZ" --records 6144 --rates 200,100,20,1 \
    --seed 500100 &
  wait
  xorriso -as mkisofs -quiet --norock -V FIFTH -o "$image" "$work/fifth" \
    2>/dev/null
fi

cores=$(nproc)
echo "cores: $cores"
echo "== the preview's advice"
"$sievedisc" -n "$image" "$freq" </dev/null | sed -n '/^One file,/,/at once\./p'

# wall_of OPTIONS...: seconds of one run on a fresh copy.
wall_of() {
  cp "$image" "$work/copy.iso"
  rm -f "$work/copy.iso.log"
  local start end
  start=$(date +%s.%N)
  "$sievedisc" "$@" "$work/copy.iso" "$freq" </dev/null >/dev/null
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", b - a }'
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

plain=()
chunked=()
for ((r = 0; r < runs; r++)); do
  plain+=("$(wall_of)")
  chunked+=("$(wall_of --chunked)")
done
p=$(printf '%s\n' "${plain[@]}" | median)
c=$(printf '%s\n' "${chunked[@]}" | median)
echo "== wall time, median of $runs, $cores cores"
printf '  default:    %s s\n  --chunked:  %s s\n' "$p" "$c"
awk -v p="$p" -v c="$c" 'BEGIN { printf "  --chunked takes %.2f x the default\n", c / p }'
rm -f "$work/copy.iso" "$work/copy.iso.log"
