#!/usr/bin/env bash
# How long a preview (sievedisc -n) takes against a run, on the benchmark's
# image of 4 files of 16 MiB of records.
#
# usage: bash bench/preview_bench.sh
#
# Uses the image bench/run_bench.sh leaves in BENCH_DIR, or makes the same
# one.  Times RUNS previews and RUNS runs, interleaved, each run on a fresh
# copy of the image, and prints the medians and their ratio.
#
# Environment: BUILD (default build), BENCH_DIR (default
# /tmp/sievedisc-bench), RUNS (default 3), FREQ (default 20).

set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(realpath -m "${BUILD:-$root/build}")
work=$(realpath -m "${BENCH_DIR:-/tmp/sievedisc-bench}")
runs=${RUNS:-3}
freq=${FREQ:-20}
sievedisc=$build/sievedisc
make_data=$build/make_data_file

for tool in "$sievedisc" "$make_data"; do
  [[ -x $tool ]] || { echo "missing $tool: build first" >&2; exit 1; }
done
for tool in xorriso setsid; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

image=$work/data/large.iso
if [[ ! -f $image ]]; then
  image=$work/preview/large.iso
  if [[ ! -f $image ]]; then
    echo "making the image in $work/preview (once) ..."
    mkdir -p "$work/preview/large"
    # As run_bench.sh makes it: 4 files of 16,384 records at 200, 100, 20
    # and 1 Hz.
    for i in 1 2 3 4; do
      "$make_data" "$(printf '%s/preview/large/BIG%04d.GZ' "$work" "$i")" \
        --records 16384 --rates 200,100,20,1 --seed $((100000 + i))
    done
    xorriso -as mkisofs -quiet --norock -V LARGE -o "$image" \
      "$work/preview/large" 2>/dev/null
  fi
fi
scratch=$work/preview/run
mkdir -p "$scratch"

# seconds ARGS...: the wall time of one sievedisc call, to the millisecond.
seconds() {
  local start end
  start=$(date +%s.%N)
  setsid -w "$sievedisc" "$@" </dev/null >"$scratch/console.txt" 2>&1 || true
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f\n", e - s }'
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

: >"$scratch/preview.txt"
: >"$scratch/run.txt"
for ((i = 0; i < runs; i++)); do
  seconds -n "$image" "$freq" >>"$scratch/preview.txt"
  cp "$image" "$scratch/run.iso"
  sync "$scratch/run.iso"
  rm -f "$scratch/run.iso.log"
  seconds "$scratch/run.iso" "$freq" >>"$scratch/run.txt"
done
preview=$(median <"$scratch/preview.txt")
run=$(median <"$scratch/run.txt")
echo "image: $image ($(stat -c %s "$image") bytes), max. freq $freq Hz, $(nproc) cores"
echo "preview (sievedisc -n): median $preview s of $runs: $(tr '\n' ' ' <"$scratch/preview.txt")"
echo "run:                    median $run s of $runs: $(tr '\n' ' ' <"$scratch/run.txt")"
awk -v p="$preview" -v r="$run" 'BEGIN { printf "preview / run: %.1f%%\n", 100 * p / r }'
