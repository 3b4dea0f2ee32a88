#!/usr/bin/env bash
# The walking thread's share of a run, and the tool against the limit the
# machine's cores set, on the benchmark's four images (bench/run_bench.sh
# makes them, or has made them, in BENCH_DIR).
#
# usage: bash bench/walk_bench.sh
#
# For each image, by default, with --chunked and with --fast: the median
# wall and processor time of RUNS runs of the tool with its default workers,
# each on a fresh copy of the image; the processor time of the walking
# thread (the process's first thread, which lists, logs and writes every
# file), in all
# and per .GZ file, from a `perf record` run of its own; and the limit the
# cores set, from the one-core codec floor (codec_floor, the same bytes):
# the floor divided by the cores, or the floor's time in the costliest file
# where that is larger (with --chunked, its expansion alone, the part that
# cannot be spread; with --fast, the floor at libdeflate's level 6).
# Prints the core count with every table.
#
# Environment: BUILD (default build), BENCH_DIR (default
# /tmp/sievedisc-bench), RUNS (default 5), FLOOR_RUNS (default 3), FREQ
# (default 20).

set -euo pipefail
# `time` gives the run's wall and processor seconds, with a point.
export LC_ALL=C
TIMEFORMAT='%3R %3U %3S'

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(realpath -m "${BUILD:-$root/build}")
work=$(realpath -m "${BENCH_DIR:-/tmp/sievedisc-bench}")
runs=${RUNS:-5}
floor_runs=${FLOOR_RUNS:-3}
freq=${FREQ:-20}
sievedisc=$build/sievedisc
floor=$build/codec_floor

for tool in "$sievedisc" "$floor"; do
  [[ -x $tool ]] || { echo "missing $tool: build first" >&2; exit 1; }
done
command -v perf >/dev/null || { echo "missing: perf" >&2; exit 1; }
IMAGES_ONLY=1 BUILD=$build BENCH_DIR=$work bash "$root/bench/run_bench.sh"
data=$work/data
run=$work/walk
mkdir -p "$run"
cores=$(nproc)

fresh_copy() {
  cp "$1" "$run/run.iso"
  rm -f "$run/run.iso.log"
}

# timed IMAGE [OPTION...]: "wall cpu" of one run.  The clock is the
# shell's own `time`: a `date` on each side, or a /usr/bin/time between,
# would add its own start, a millisecond or more, to a run of the small
# image that is meant to take 75.
timed() {
  local image=$1
  shift
  fresh_copy "$image"
  {
    time "$sievedisc" "$@" "$run/run.iso" "$freq" </dev/null >/dev/null 2>&1
  } 2>"$run/time.txt"
  awk '{ printf "%.4f %.2f\n", $1, $2 + $3 }' "$run/time.txt"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# floor_of DIR KEY [OPTION...]: one figure of the floor over DIR's files,
# the median of FLOOR_RUNS runs: one run of it swings as much as the
# tool's own runs do.
floor_of() {
  local dir=$1 key=$2
  shift 2
  for ((f = 0; f < floor_runs; f++)); do
    "$floor" "$freq" "$dir" "$@" | sed -n "s/.*\b$key=\([0-9.]*\).*/\1/p"
  done | median
}

# costliest DIR: a folder holding only DIR's largest file, for the floor.
costliest() {
  local largest
  largest=$(ls -S "$1" | head -n 1)
  rm -rf "$run/costliest"
  mkdir -p "$run/costliest"
  ln -f "$1/$largest" "$run/costliest/$largest" 2>/dev/null ||
    cp "$1/$largest" "$run/costliest/$largest"
  echo "$run/costliest"
}

# walking_ms IMAGE [OPTION...]: the first thread's processor milliseconds.
walking_ms() {
  local image=$1
  shift
  fresh_copy "$image"
  perf record -q -e task-clock -c 20000 -o "$run/perf.data" \
    "$sievedisc" "$@" "$run/run.iso" "$freq" </dev/null >/dev/null 2>&1
  # The process's own id is its first thread's; perf names threads
  # "TID:COMM", sampling every 20 microseconds of each thread's time.
  perf report -i "$run/perf.data" --sort pid -F period,pid --stdio 2>/dev/null |
    awk '!/^#/ && NF == 2 { split($2, t, ":"); if (first == "" || t[1] < first) { first = t[1]; p = $1 } }
         END { printf "%.1f\n", p / 1e6 }'
}

echo "cores: $cores, runs: $runs (medians; the floor's of $floor_runs)"
printf '%-8s %-10s %8s %8s %8s %8s %8s %10s %12s\n' image mode wall cpu \
  limit 'x limit' 'x floor' 'walk ms' 'walk us/file'
for name in small large uneven one; do
  files=$(find "$data/$name" -iname '*.gz*' | wc -l)
  for mode in default chunked fast; do
    # The tool's options, and the floor's for the same bytes.
    case $mode in
      default) opts=() floor_opts=() ;;
      chunked) opts=(--chunked) floor_opts=(--chunked) ;;
      fast) opts=(--fast) floor_opts=(--level 6) ;;
    esac
    floor_seconds=$(floor_of "$data/$name" codec_seconds "${floor_opts[@]}")
    # What one worker must do alone: the costliest file whole, or with
    # chunks only its expansion.
    one_key=codec_seconds
    [[ $mode != chunked ]] || one_key=inflate_seconds
    alone=$(floor_of "$(costliest "$data/$name")" "$one_key" "${floor_opts[@]}")
    walls=()
    cpus=()
    for ((r = 0; r < runs; r++)); do
      read -r w c < <(timed "$data/$name.iso" "${opts[@]}")
      walls+=("$w")
      cpus+=("$c")
    done
    wall=$(printf '%s\n' "${walls[@]}" | median)
    cpu=$(printf '%s\n' "${cpus[@]}" | median)
    walk=$(for ((r = 0; r < 3; r++)); do walking_ms "$data/$name.iso" "${opts[@]}"; done |
      median)
    awk -v n="$name" -v m="$mode" -v w="$wall" -v c="$cpu" -v f="$floor_seconds" \
      -v a="$alone" -v k="$cores" -v t="$walk" -v files="$files" 'BEGIN {
      limit = f / k > a ? f / k : a
      printf "%-8s %-10s %8.3f %8.2f %8.3f %8.2f %8.2f %10.1f %12.1f\n",
        n, m, w, c, limit, w / limit, c / f, t, 1000 * t / files }'
  done
done
echo "(cpu: the whole process's, x floor: against the floor's one-core time;"
echo " limit: the floor over $cores cores, or its costliest file alone)"

# One worker against the floor it runs beside; more workers must never
# make a run slower than half as many.
half=$(((cores + 1) / 2))
echo "== -j 1, $half and $cores: median wall of $runs runs, and against the one-core floor"
for case in "small default" "one chunked"; do
  read -r name mode <<<"$case"
  opts=()
  [[ $mode == default ]] || opts=(--chunked)
  floor_seconds=$(floor_of "$data/$name" codec_seconds "${opts[@]}")
  for j in 1 "$half" "$cores"; do
    walls=()
    for ((r = 0; r < runs; r++)); do
      read -r w _ < <(timed "$data/$name.iso" -j "$j" "${opts[@]}")
      walls+=("$w")
    done
    awk -v n="$name" -v m="$mode" -v j="$j" -v f="$floor_seconds" \
      -v w="$(printf '%s\n' "${walls[@]}" | median)" 'BEGIN {
      printf "%-8s %-10s -j %-3s %8.3f s %8.2f x floor\n", n, m, j, w, w / f }'
  done
done
rm -f "$run/run.iso" "$run/run.iso.log" "$run/perf.data"
