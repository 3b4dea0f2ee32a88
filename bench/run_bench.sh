#!/usr/bin/env bash
# Benchmark: what sievedisc costs beyond the compression it must do.
#
# usage: bash bench/run_bench.sh [--no-profile]
#
# Makes four disc images with xorriso (small: 2,000 files of about 5 KB
# compressed; large: 4 files of 16 MiB of records; uneven: 24 files of 128
# KiB to 10 MiB of records, about 34 MiB in all, the largest, 30% of the
# work, fifth from the end of the walk; one: a single file of 24 MiB of
# records), then runs, interleaved and on a fresh copy of the image each
# time, sievedisc with its default workers (every hardware thread),
# sievedisc -j 1 and codec_floor (the bare inflate, sieve and level-9
# deflate of the same files on one core, timed around the codec work only).
# With --chunked the tool and the floor both make the members in chunks
# (uneven and one), so the floor writes the same bytes.  Prints medians and
# spread of the tool's wall and processor time, the floor's, their ratios
# against the goals (default workers: wall <= 0.55 of the floor on two
# cores, 0.53 for uneven with --chunked, processor <= 1.05; -j 1: wall and
# processor <= 1.05) and the tool's peak memory against its bound; what
# --chunked costs in bytes on every image.  Then the wall ratio for each
# worker count from 1 to the machine's cores.  Then --fast and --best
# (libdeflate at levels 6 and 12) on every image: processor and wall time
# against the zlib floor and against a libdeflate floor at the same level,
# with one worker and the default workers, the new members' bytes against
# zlib's, and where a one-worker run's time goes.  Then counts
# instructions with callgrind on smaller images of the same kind (one
# worker and the default workers), where wall-clock noise does not reach,
# and the system calls with strace.
#
# The cores of a virtual machine need not be equally fast (one seen here
# ran the same work 11% slower on one core than on the other, every time).
# So the floor runs once on each core (on four spread over them, on a
# larger machine), pinned: the default workers spread over every core and
# are set against the floor's mean over those cores; each -j 1 run is
# pinned to one of them in turn and set against the floor on that same
# core.  The floor on each core is printed, so the spread shows.
#
# Environment:
#   BUILD       build directory holding sievedisc, make_data_file and
#               codec_floor (default: build)
#   BENCH_DIR   work directory; the generated images are kept there and
#               reused by later runs (default: /tmp/sievedisc-bench)
#   SMALL_RUNS, LARGE_RUNS  runs per image (default 5 and 3, rounded up to a
#               multiple of the cores the floor runs on)
#   FREQ        maximum frequency given to the tool (default 20)
#   BUDGET_MB   the tool's memory budget, as its README states (1024)
#   IMAGES_ONLY 1: make the images (when they are not there yet) and stop,
#               for bench/walk_bench.sh

set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(realpath -m "${BUILD:-$root/build}")
work=$(realpath -m "${BENCH_DIR:-/tmp/sievedisc-bench}")
small_runs=${SMALL_RUNS:-5}
large_runs=${LARGE_RUNS:-3}
freq=${FREQ:-20}
budget_kb=$((${BUDGET_MB:-1024} * 1024))
profile=yes
[[ ${1:-} == --no-profile ]] && profile=no

sievedisc=$build/sievedisc
make_data=$build/make_data_file
floor=$build/codec_floor

# Records at 200, 100, 20 and 1 Hz in equal shares: 20 Hz drops about half.
rates=200,100,20,1
small_files=2000
small_records=14      # about 5 KB compressed
large_files=4
large_records=16384   # 16 MiB of records
profile_small_files=200
profile_large_records=4096
# uneven: 23 files whose records grow by 16% from 128 to about 3,400 (24,000
# in all), in a scrambled order, and one of 10,240 in 20th place of 24.
uneven_largest=10240
uneven_place=20
one_records=24576

for tool in "$sievedisc" "$make_data" "$floor"; do
  [[ -x $tool ]] || { echo "missing $tool: build first (cmake --build $build)" >&2; exit 1; }
done
for tool in xorriso setsid taskset /usr/bin/time cmp; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
jobs=$(nproc 2>/dev/null || echo 1)
# The cores this process may run on, one number each.
mapfile -t allowed < <(LC_ALL=C taskset -cp $$ | sed 's/.*: //' | tr ',' '\n' |
  awk -F- '{ for (c = $1; c <= ($2 == "" ? $1 : $2); c++) print c }')
((${#allowed[@]} > 0)) || { echo "cannot tell the cores from taskset" >&2; exit 1; }
all_cores=$(IFS=,; echo "${allowed[*]}")
# The cores the floor runs on: all of them, or four spread over them on a
# larger machine, so that the rounds stay few.
cores=()
sampled=$((${#allowed[@]} < 4 ? ${#allowed[@]} : 4))
for ((i = 0; i < sampled; i++)); do
  cores+=("${allowed[i * ${#allowed[@]} / sampled]}")
done

# --- images ---------------------------------------------------------------

# make_files DIR PREFIX COUNT RECORDS FIRST_SEED: COUNT data files, made by
# `jobs` parallel loops.
make_files() {
  local dir=$1 prefix=$2 count=$3 records=$4 seed=$5 j
  mkdir -p "$dir"
  for ((j = 0; j < jobs; j++)); do
    (
      for ((i = j + 1; i <= count; i += jobs)); do
        "$make_data" "$(printf '%s/%s%04d.GZ' "$dir" "$prefix" "$i")" \
          --records "$records" --rates "$rates" --seed $((seed + i))
      done
    ) &
  done
  wait
}

make_iso() {
  xorriso -as mkisofs -quiet --norock -V "$2" -o "$3" "$1" 2>/dev/null
}

# The images depend on the generator and the parameters only, so they are
# made once and reused while both stay the same.
stamp="$(sha1sum <"$make_data" | cut -c1-12) $rates $small_files $small_records $large_files $large_records $profile_small_files $profile_large_records $uneven_largest $uneven_place $one_records"
data=$work/data
if [[ ! -f $data/stamp || $(cat "$data/stamp") != "$stamp" ]]; then
  echo "making the images in $data (once) ..."
  rm -rf "$data"
  make_files "$data/small" DATA "$small_files" "$small_records" 0
  make_files "$data/large" BIG "$large_files" "$large_records" 100000
  mkdir -p "$data/small_profile" "$data/large_profile"
  for ((i = 1; i <= profile_small_files; i++)); do
    ln "$(printf '%s/small/DATA%04d.GZ' "$data" "$i")" "$data/small_profile/"
  done
  "$make_data" "$data/large_profile/MID0001.GZ" --records "$profile_large_records" \
    --rates "$rates" --seed 200001
  mkdir -p "$data/uneven" "$data/one"
  # Names sort as the walk goes: U01 first, U24 last.
  awk -v largest="$uneven_largest" -v place="$uneven_place" 'BEGIN {
    for (i = 0; i < 23; i++) size[i] = int(128 * 1.161 ^ i + 0.5)
    n = 0
    for (p = 1; p <= 24; p++)
      if (p == place) print p, largest
      else print p, size[(n++ * 7) % 23]
  }' | {
    while read -r place records; do
      "$make_data" "$(printf '%s/uneven/U%02d.GZ' "$data" "$place")" \
        --records "$records" --rates "$rates" --seed $((300000 + place)) &
    done
    wait
  }
  "$make_data" "$data/one/ONE.GZ" --records "$one_records" --rates "$rates" \
    --seed 400001
  wait
  for name in small large small_profile large_profile uneven one; do
    make_iso "$data/$name" "${name^^}" "$data/$name.iso"
  done
  echo "$stamp" >"$data/stamp"
fi

[[ ${IMAGES_ONLY:-} != 1 ]] || exit 0

run=$work/run
rm -rf "$run"
mkdir -p "$run"

# --- measuring --------------------------------------------------------------

# fresh_copy IMAGE: the image the next tool run changes, and no old log.
fresh_copy() {
  cp "$1" "$run/run.iso"
  sync "$run/run.iso"
  rm -f "$run/run.iso.log"
}

# run_tool IMAGE [OPTION...]: one timed run on a fresh copy; prints
# "wall cpu user sys peak_kb minor_faults" (bash's timer counts to the
# millisecond, /usr/bin/time gives the memory).  Without a terminal on its
# input the exit prompt returns at once.  With PIN set, the run is kept to
# that core.
run_tool() {
  local image=$1 TIMEFORMAT='%3R %3U %3S'
  shift
  fresh_copy "$image"
  { time /usr/bin/time -f '%M %R' -o "$run/time.txt" \
      taskset -c "${PIN:-$all_cores}" \
      setsid -w "$sievedisc" "$@" "$run/run.iso" "$freq" </dev/null \
      >"$run/console.txt" 2>/dev/null; } 2>"$run/clock.txt"
  awk '{ printf "%s %.3f %s %s ", $1, $2 + $3, $2, $3 }' "$run/clock.txt"
  cat "$run/time.txt"
}

# run_floor DIR CORE: prints the floor's codec seconds, wall and
# processor, run on that core.
run_floor() {
  local line
  line=$(taskset -c "$2" "$floor" "$freq" "$1" "${FLOOR_OPTS[@]}")
  echo "$(floor_figure "$line" codec_seconds) $(floor_figure "$line" cpu_seconds)"
}

# run_floors DIR OUT: the floor once on each core, one line each appended to
# OUT.cCORE, and their mean appended to OUT.
run_floors() {
  local dir=$1 out=$2 core
  : >"$out.round"
  for core in "${cores[@]}"; do
    run_floor "$dir" "$core" | tee -a "$out.c$core" >>"$out.round"
  done
  awk '{ w += $1; c += $2 } END { printf "%.6f %.6f\n", w / NR, c / NR }' \
    "$out.round" >>"$out"
}

# floor_figure LINE KEY
floor_figure() { sed -n "s/.*\b$2=\([0-9.]*\).*/\1/p" <<<"$1"; }

# stats: numbers on stdin -> "median min max"
stats() {
  sort -g | awk '{ v[NR] = $1 } END {
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%.4f %.4f %.4f\n", m, v[1], v[NR] }'
}

# field N FILE: column N of the lines in FILE
field() { awk -v n="$1" '{ print $n }' "$2"; }

# check_bytes IMAGE DIR: the tool's new members must be the floor's, byte
# for byte, and the image and console with one worker those with the
# default workers.
check_bytes() {
  local image=$1 dir=$2 name bad=0 count=0
  fresh_copy "$image"
  setsid -w "$sievedisc" -j 1 "${TOOL_OPTS[@]}" "$run/run.iso" "$freq" </dev/null >"$run/console_j1.txt"
  mv "$run/run.iso" "$run/run_j1.iso"
  fresh_copy "$image"
  setsid -w "$sievedisc" "${TOOL_OPTS[@]}" "$run/run.iso" "$freq" </dev/null >"$run/console.txt"
  if cmp -s "$run/run.iso" "$run/run_j1.iso" && cmp -s "$run/console.txt" "$run/console_j1.txt"; then
    echo "  default workers and -j 1: the same image and console, byte for byte"
  else
    echo "  default workers and -j 1: image or console DIFFER"
  fi
  rm -f "$run/run_j1.iso"
  rm -rf "$run/extracted" "$run/expected"
  mkdir -p "$run/expected"
  xorriso -osirrox on -indev "$run/run.iso" -extract / "$run/extracted" >/dev/null 2>&1
  "$floor" "$freq" "$dir" --write-dir "$run/expected" "${FLOOR_OPTS[@]}" >/dev/null
  for name in "$run"/expected/*; do
    count=$((count + 1))
    cmp -s "$name" "$run/extracted/${name##*/}" || bad=$((bad + 1))
  done
  chmod -R u+w "$run/extracted"
  rm -rf "$run/extracted" "$run/expected"
  if ((bad == 0)); then
    echo "  bytes: all $count new members equal the floor's, byte for byte"
  else
    echo "  bytes: $bad of $count new members DIFFER from the floor's"
  fi
}

# bench_image LABEL IMAGE DIR RUNS WALL_GOAL [--chunked]: the timed
# comparison; with --chunked, the tool and the floor make chunked members.
bench_image() {
  local label=$1 image=$2 dir=$3 runs=$4 wall_goal=$5 i
  local info expanded kept bound largest
  TOOL_OPTS=("${@:6}")
  FLOOR_OPTS=("${@:6}")
  [[ ${#TOOL_OPTS[@]} -eq 0 ]] || label+=" ${TOOL_OPTS[*]}"
  info=$("$floor" "$freq" "$dir" "${FLOOR_OPTS[@]}")
  expanded=$(floor_figure "$info" expanded_bytes)
  kept=$(floor_figure "$info" kept_bytes)
  bound=$(floor_figure "$info" memory_bound)
  largest=$(floor_figure "$info" largest_in)
  echo
  echo "== $label: $(floor_figure "$info" files) files, $(floor_figure "$info" in_bytes) bytes compressed (largest $largest), $expanded expanded; $(awk -v e="$expanded" -v k="$kept" 'BEGIN { printf "%.1f", 100 * (e - k) / e }')% of the records dropped at $freq Hz"
  check_bytes "$image" "$dir"

  rm -f "$run"/tool*.txt "$run"/floor*.txt*
  : >"$run/tool.txt"
  : >"$run/tool_j1.txt"
  : >"$run/floor.txt"
  : >"$run/floor_j1.txt"
  # -j 1 takes each core in turn; its floor is the one on the same core.
  # The rounds cover every core equally often.
  runs=$(((runs + ${#cores[@]} - 1) / ${#cores[@]} * ${#cores[@]}))
  for ((i = 0; i < runs; i++)); do
    local core=${cores[i % ${#cores[@]}]}
    run_tool "$image" "${TOOL_OPTS[@]}" >>"$run/tool.txt"
    PIN=$core run_tool "$image" -j 1 "${TOOL_OPTS[@]}" >>"$run/tool_j1.txt"
    run_floors "$dir" "$run/floor.txt"
    tail -n 1 "$run/floor.txt.c$core" >>"$run/floor_j1.txt"
  done
  report_cores "$run/floor.txt"
  echo "  -- default workers ($jobs), against the floor's mean over the cores:"
  report_runs "$run/tool.txt" "$run/floor.txt" "$runs" "$wall_goal" 1.05
  report_peak "$run/tool.txt" "memory budget" "$budget_kb"
  echo "  -- one worker (-j 1), each run and its floor pinned to the same core:"
  report_runs "$run/tool_j1.txt" "$run/floor_j1.txt" "$runs" 1.05 1.05
  awk -v b="$bound" -v l="$largest" 'BEGIN {
    printf "  (bound with one worker %.0f KB = largest file %.0f B + 3 x room %.0f B)\n",
      b / 1024, l, (b - l) / 3 }'
  report_peak "$run/tool_j1.txt" "one-worker bound" "$(awk -v b="$bound" 'BEGIN { printf "%.0f", b / 1024 }')"
}

# report_cores FLOOR_FILE: the floor's processor time on each core.
report_cores() {
  local line="  floor cpu (s) by core, medians:" core
  for core in "${cores[@]}"; do
    line+=$(printf '  cpu%s %.3f' "$core" "$(median "$1.c$core" 2)")
  done
  echo "$line"
}

# report_peak TOOL_FILE LABEL BOUND_KB: the largest peak of the runs.
report_peak() {
  local peak
  peak=$(field 5 "$1" | stats | cut -d' ' -f3)
  awk -v p="$peak" -v l="$2" -v b="$3" 'BEGIN {
    printf "  tool peak memory      %.0f KB (max of runs); %s %.0f KB: %s\n",
      p, l, b, (p <= b ? "within" : "OVER") }'
}

# by_workers LABEL IMAGE DIR RUNS [--chunked]: the wall ratio for 1 .. cores
# workers.
by_workers() {
  local label=$1 image=$2 dir=$3 runs=$4 j i
  TOOL_OPTS=("${@:5}")
  FLOOR_OPTS=("${@:5}")
  [[ ${#TOOL_OPTS[@]} -eq 0 ]] || label+=" ${TOOL_OPTS[*]}"
  local line="  $label:"
  rm -f "$run"/floor_w.txt*
  : >"$run/floor_w.txt"
  for ((i = 0; i < runs; i++)); do run_floors "$dir" "$run/floor_w.txt"; done
  for ((j = 1; j <= jobs; j++)); do
    : >"$run/tool_w.txt"
    for ((i = 0; i < runs; i++)); do
      run_tool "$image" -j "$j" "${TOOL_OPTS[@]}" >>"$run/tool_w.txt"
    done
    line+=$(awk -v j="$j" -v t="$(median "$run/tool_w.txt" 1)" -v f="$(median "$run/floor_w.txt" 1)" \
      'BEGIN { printf "  -j %d: %.3f", j, t / f }')
  done
  echo "$line"
}

# stat_row LABEL DECIMALS: median, min and max of the numbers on stdin.
stat_row() {
  local median min max
  read -r median min max < <(stats)
  printf "  %-24s %8.${2}f %8.${2}f %8.${2}f\n" "$1" "$median" "$min" "$max"
}

# median FILE COLUMN
median() { field "$2" "$1" | stats | cut -d' ' -f1; }

# ratio_line LABEL TOOL_MEDIAN FLOOR_MEDIAN GOAL: the ratio against the goal.
ratio_line() {
  awk -v l="$1" -v t="$2" -v f="$3" -v g="$4" 'BEGIN {
    r = t / f
    printf "  %-28s %.3f   goal <= %.2f: %s\n", l, r, g, (r <= g ? "met" : "NOT met") }'
}

# report_runs TOOL_FILE FLOOR_FILE RUNS WALL_GOAL CPU_GOAL
report_runs() {
  local tool=$1 floor_times=$2 runs=$3 wall_goal=$4 cpu_goal=$5
  paste -d' ' "$tool" "$floor_times" |
    awk '{ print $1 / $7, $2 / $8 }' >"$run/ratio.txt"
  printf '  %-24s %8s %8s %8s   (%s runs, interleaved)\n' "" median min max "$runs"
  field 1 "$tool" | stat_row "tool wall (s)" 3
  field 1 "$floor_times" | stat_row "floor wall (s)" 3
  field 1 "$run/ratio.txt" | stat_row "tool/floor wall, per pair" 3
  field 2 "$tool" | stat_row "tool cpu (s)" 3
  field 2 "$floor_times" | stat_row "floor cpu (s)" 3
  field 2 "$run/ratio.txt" | stat_row "tool/floor cpu, per pair" 3
  field 3 "$tool" | stat_row "tool user (s)" 3
  field 4 "$tool" | stat_row "tool sys (s)" 3
  field 6 "$tool" | stat_row "tool minor faults" 0
  ratio_line "tool/floor wall (medians)" "$(median "$tool" 1)" "$(median "$floor_times" 1)" "$wall_goal"
  ratio_line "tool/floor cpu (medians)" "$(median "$tool" 2)" "$(median "$floor_times" 2)" "$cpu_goal"
}

echo "sievedisc benchmark: $build, $jobs cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "floor: codec_floor's own clocks (wall and processor) around inflate + sieve +"
echo "deflate, files preloaded, freed memory kept; tool: the whole process (start,"
echo "image I/O, log, exit)"
TOOL_OPTS=()
FLOOR_OPTS=()
bench_image small "$data/small.iso" "$data/small" "$small_runs" 0.55
bench_image large "$data/large.iso" "$data/large" "$large_runs" 0.55
bench_image uneven "$data/uneven.iso" "$data/uneven" "$large_runs" 0.55
bench_image uneven "$data/uneven.iso" "$data/uneven" "$large_runs" 0.53 --chunked
bench_image one "$data/one.iso" "$data/one" "$large_runs" 0.55 --chunked

echo
echo "== what --chunked costs: the new members' bytes, one stream and chunked"
for name in small large uneven one; do
  plain=$(floor_figure "$("$floor" "$freq" "$data/$name")" out_bytes)
  chunked=$(floor_figure "$("$floor" "$freq" "$data/$name" --chunked)" out_bytes)
  awk -v n="$name" -v p="$plain" -v c="$chunked" 'BEGIN {
    printf "  %-8s %12.0f -> %12.0f bytes: %+.0f (%+.3f%%)\n", n, p, c, c - p, 100 * (c - p) / p }'
done

echo
echo "== wall ratio to the floor's mean over the cores by worker count (medians of 3 runs)"
by_workers small "$data/small.iso" "$data/small" 3
by_workers large "$data/large.iso" "$data/large" 3
by_workers uneven "$data/uneven.iso" "$data/uneven" 3
by_workers uneven "$data/uneven.iso" "$data/uneven" 3 --chunked
by_workers one "$data/one.iso" "$data/one" 3
by_workers one "$data/one.iso" "$data/one" 3 --chunked
TOOL_OPTS=()
FLOOR_OPTS=()

# --- libdeflate: --fast and --best -----------------------------------------

# level_goal IMAGE KIND: the goal for --fast's cpu ("fast_cpu"), --best's
# cpu ("best_cpu") or size ("fast_size", "best_size") against zlib's.
level_goal() {
  case $2 in
    fast_cpu) [[ $1 == small ]] && echo 0.40 || echo 0.15 ;;
    fast_size) echo 1.00 ;;
    best_cpu) [[ $1 == small ]] && echo - || echo 0.50 ;;
    best_size) [[ $1 == small ]] && echo - || echo 0.93 ;;
  esac
}

# goal_line LABEL VALUE GOAL: the value, and whether it meets the goal
# ("-": none set).
goal_line() {
  awk -v l="$1" -v v="$2" -v g="$3" 'BEGIN {
    if (g == "-") { printf "  %-46s %.3f\n", l, v; exit }
    printf "  %-46s %.3f   goal <= %.2f: %s\n", l, v, g, (v <= g ? "met" : "NOT met") }'
}

# bench_level LABEL IMAGE DIR RUNS OPTION LEVEL: the tool with OPTION (one
# worker and the default workers) against the zlib floor and the libdeflate
# floor at LEVEL, each run pinned beside its floors on one core; the new
# members' bytes against zlib's; where a one-worker run's time goes.
bench_level() {
  local label=$1 image=$2 dir=$3 runs=$4 option=$5 level=$6 i core
  local zinfo linfo zbytes lbytes kind=${5#--}
  TOOL_OPTS=("$option")
  FLOOR_OPTS=(--level "$level")
  zinfo=$("$floor" "$freq" "$dir")
  linfo=$("$floor" "$freq" "$dir" --level "$level")
  zbytes=$(floor_figure "$zinfo" out_bytes)
  lbytes=$(floor_figure "$linfo" out_bytes)
  echo
  echo "== $label $option (libdeflate level $level), $jobs cores"
  check_bytes "$image" "$dir"
  : >"$run/lt.txt"
  : >"$run/lt_j1.txt"
  : >"$run/lz.txt"
  : >"$run/ll.txt"
  runs=$(((runs + ${#cores[@]} - 1) / ${#cores[@]} * ${#cores[@]}))
  for ((i = 0; i < runs; i++)); do
    core=${cores[i % ${#cores[@]}]}
    run_tool "$image" "$option" >>"$run/lt.txt"
    PIN=$core run_tool "$image" -j 1 "$option" >>"$run/lt_j1.txt"
    FLOOR_OPTS=()
    run_floor "$dir" "$core" >>"$run/lz.txt"
    FLOOR_OPTS=(--level "$level")
    run_floor "$dir" "$core" >>"$run/ll.txt"
  done
  local tw tc t1w t1c zw zc lw lc
  tw=$(median "$run/lt.txt" 1)
  tc=$(median "$run/lt.txt" 2)
  t1w=$(median "$run/lt_j1.txt" 1)
  t1c=$(median "$run/lt_j1.txt" 2)
  zw=$(median "$run/lz.txt" 1)
  zc=$(median "$run/lz.txt" 2)
  lw=$(median "$run/ll.txt" 1)
  lc=$(median "$run/ll.txt" 2)
  printf '  medians of %s runs (s):  tool -j %s wall %.3f cpu %.3f;  -j 1 wall %.3f cpu %.3f\n' \
    "$runs" "$jobs" "$tw" "$tc" "$t1w" "$t1c"
  printf '  floors on one core (s):  zlib level 9 cpu %.3f;  libdeflate level %s cpu %.3f\n' \
    "$zc" "$level" "$lc"
  goal_line "tool -j 1 cpu / zlib floor cpu" "$(awk -v a="$t1c" -v b="$zc" 'BEGIN { print a / b }')" \
    "$(level_goal "$label" "${kind}_cpu")"
  goal_line "tool -j $jobs cpu / zlib floor cpu" "$(awk -v a="$tc" -v b="$zc" 'BEGIN { print a / b }')" \
    "$(level_goal "$label" "${kind}_cpu")"
  goal_line "tool -j 1 cpu / libdeflate floor cpu" "$(awk -v a="$t1c" -v b="$lc" 'BEGIN { print a / b }')" -
  goal_line "tool -j $jobs cpu / libdeflate floor cpu" "$(awk -v a="$tc" -v b="$lc" 'BEGIN { print a / b }')" -
  goal_line "tool -j $jobs wall / zlib floor wall" "$(awk -v a="$tw" -v b="$zw" 'BEGIN { print a / b }')" -
  goal_line "tool -j $jobs wall / libdeflate floor wall" "$(awk -v a="$tw" -v b="$lw" 'BEGIN { print a / b }')" -
  goal_line "new members $lbytes B / zlib's $zbytes B" "$(awk -v a="$lbytes" -v b="$zbytes" 'BEGIN { print a / b }')" \
    "$(level_goal "$label" "${kind}_size")"
  # Where a one-worker run's processor time goes: the floor's parts at this
  # level (its one run's shares, over the pinned runs' median), and what the
  # tool spends beyond the floor (start, reading the directory, the files'
  # reads and writes, messages, log, the walking thread's commits).
  awk -v t="$t1c" -v f="$lc" -v i="$(floor_figure "$linfo" inflate_seconds)" \
      -v s="$(floor_figure "$linfo" sieve_seconds)" \
      -v d="$(floor_figure "$linfo" deflate_seconds)" 'BEGIN {
    k = f / (i + s + d); i *= k; s *= k; d *= k; w = t - f
    printf "  -j 1 cpu %.3f s: expansion %.3f (%.0f%%), sieve %.3f (%.0f%%), compression %.3f (%.0f%%), beyond the floor %.3f (%.1f%%)\n",
      t, i, 100 * i / t, s, 100 * s / t, d, 100 * d / t, w, 100 * w / t }'
  TOOL_OPTS=()
  FLOOR_OPTS=()
}

for name in small large uneven one; do
  for option in --fast --best; do
    level=6
    [[ $option == --best ]] && level=12
    [[ $name == small ]] && n=$small_runs || n=$large_runs
    bench_level "$name" "$data/$name.iso" "$data/$name" "$n" "$option" "$level"
  done
done

# --- where the time goes ----------------------------------------------------

[[ $profile == yes ]] || exit 0

# ir_figures OUT: "name=instructions" for the whole program and for the
# functions the breakdown below needs, each with what it calls (a function
# partly inlined elsewhere is listed more than once; the largest entry is it).
ir_figures() {
  callgrind_annotate --inclusive=yes --threshold=100 "$1" 2>/dev/null | awk '
    /^ *[0-9,]+ / {
      n = $1; gsub(",", "", n)
      if ($0 ~ /PROGRAM TOTALS/ && !("total" in v)) v["total"] = n
      k = split("scanImageFile walkImageFile prepareRewrite commitRewrite " \
                "gunzipAllMembers gzipBufferOrNoMemory " \
                "sieveRecords processFile inflateInit2_ inflate inflateEnd " \
                "deflateInit2_ deflate deflateEnd", f, " ")
      for (i = 1; i <= k; i++)
        if (index($0, ":" f[i] "(") || index($0, ":" f[i] " [")) {
          if (n + 0 > v[f[i]] + 0) v[f[i]] = n
        }
    }
    END { for (x in v) print x "=" v[x] }'
}

# ir NAME FIGURES
ir() { awk -F= -v k="$1" '$1 == k { print $2; f = 1 } END { if (!f) print 0 }' <<<"$2"; }

profile_image() {
  local label=$1 image=$2 dir=$3 t f
  fresh_copy "$image"
  setsid -w valgrind --tool=callgrind --callgrind-out-file="$run/cg_tool.out" \
    "$sievedisc" -j 1 "$run/run.iso" "$freq" </dev/null >/dev/null 2>&1
  # Only the codec work of the floor is counted, not its reading of files.
  valgrind --tool=callgrind --toggle-collect='*processFile*' \
    --callgrind-out-file="$run/cg_floor.out" "$floor" "$freq" "$dir" >/dev/null 2>&1
  # Every thread's instructions together: what the workers' machinery adds.
  fresh_copy "$image"
  setsid -w valgrind --tool=callgrind --callgrind-out-file="$run/cg_tool_all.out" \
    "$sievedisc" -j "$jobs" "$run/run.iso" "$freq" </dev/null >/dev/null 2>&1
  t=$(ir_figures "$run/cg_tool.out")
  f=$(ir_figures "$run/cg_floor.out")
  local total_all
  total_all=$(ir total "$(ir_figures "$run/cg_tool_all.out")")
  local total scan rewrite gunzip gzip sieve inflate deflate floor_total floor_zlib
  total=$(ir total "$t")
  # The walk is scanImageFile (walkImageFile in builds that named it so);
  # each file's work is its prepare and its commit.
  scan=$(($(ir scanImageFile "$t") + $(ir walkImageFile "$t")))
  rewrite=$(($(ir prepareRewrite "$t") + $(ir commitRewrite "$t")))
  gunzip=$(ir gunzipAllMembers "$t")
  gzip=$(ir gzipBufferOrNoMemory "$t")
  sieve=$(ir sieveRecords "$t")
  inflate=$(($(ir inflateInit2_ "$t") + $(ir inflate "$t") + $(ir inflateEnd "$t")))
  deflate=$(($(ir deflateInit2_ "$t") + $(ir deflate "$t") + $(ir deflateEnd "$t")))
  floor_total=$(ir total "$f")
  floor_zlib=$(($(ir inflateInit2_ "$f") + $(ir inflate "$f") + $(ir inflateEnd "$f") +
    $(ir deflateInit2_ "$f") + $(ir deflate "$f") + $(ir deflateEnd "$f")))
  echo "  $label:"
  awk -v t="$total" -v ta="$total_all" -v j="$jobs" -v ft="$floor_total" -v fz="$floor_zlib" -v s="$scan" -v r="$rewrite" \
    -v gu="$gunzip" -v gz="$gzip" -v sv="$sieve" -v inf="$inflate" -v def="$deflate" 'BEGIN {
    z = inf + def
    printf "    tool %.0f, floor %.0f (zlib %.0f): tool/floor %.4f\n", t, ft, fz, t / ft
    printf "    tool with -j %d, all threads %.0f: tool/floor %.4f\n", j, ta, ta / ft
    printf "    tool in zlib calls %.0f (%.2f%%), outside %.0f (%.2f%%):\n", z, 100 * z / t, t - z, 100 * (t - z) / t
    row("start-up and exit (outside scanImageFile)", t - s)
    row("walk, messages, log (scanImageFile less rewrites)", s - r)
    row("rewrite less codec calls (sieve, copies, I/O calls)", r - gu - gz)
    row("  of which sieveRecords, when not inlined", sv)
    row("gunzipAllMembers less zlib", gu - inf)
    row("gzipBufferOrNoMemory less zlib", gz - def)
  }
  function row(label, n) { printf "      %-52s %12.0f  %6.3f%%\n", label, n, 100 * n / t }'
}

if command -v valgrind >/dev/null && command -v callgrind_annotate >/dev/null; then
  echo
  echo "== instructions (callgrind): $profile_small_files small files; one file of $profile_large_records records"
  profile_image "$profile_small_files small files" "$data/small_profile.iso" "$data/small_profile"
  profile_image "one ${profile_large_records}-record file" "$data/large_profile.iso" "$data/large_profile"
fi

if command -v strace >/dev/null; then
  echo
  echo "== system calls, small image (strace -c; the floor's include reading its files)"
  fresh_copy "$data/small.iso"
  setsid -w strace -c -f -o "$run/strace_tool.txt" "$sievedisc" "$run/run.iso" "$freq" \
    </dev/null >/dev/null
  strace -c -o "$run/strace_floor.txt" "$floor" "$freq" "$data/small" >/dev/null
  for who in tool floor; do
    printf '  %-6s' "$who"
    awk 'NR > 2 && $1 ~ /^[0-9.]+$/ && $NF != "total" { print $NF, $4 }' \
      "$run/strace_$who.txt" | sort -k2 -n -r |
      awk 'NR <= 8 { printf " %s=%s", $1, $2 } END { print "" }'
  done
fi
