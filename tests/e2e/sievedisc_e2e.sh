#!/usr/bin/env bash
# End-to-end checks of sievedisc as a process: images laid out by a real
# ISO 9660 producer (xorriso), runs without a controlling terminal and with
# stdin from /dev/null, results read back by an independent reader
# (isoinfo) and compared with the records make_data_file says must stay.
#
# usage: sievedisc_e2e.sh SIEVEDISC MAKE_DATA_FILE
# Prints one line per failed check and ends with "N passed, M failed".
# SIEVEDISC_LAUNCHER, when set, is the command both programs run under,
# e.g. "wine" for the Windows build; the expectations stay the same.

set -u -o pipefail

if [[ $# -lt 2 ]]; then
  echo "usage: $0 SIEVEDISC MAKE_DATA_FILE" >&2
  exit 2
fi
SIEVEDISC=$(realpath "$1")
MAKE_DATA=$(realpath "$2")
LAUNCH=()
read -ra LAUNCH <<<"${SIEVEDISC_LAUNCHER-}"
for tool in "${LAUNCH[@]}" "$SIEVEDISC" "$MAKE_DATA" xorriso isoinfo gzip od cmp dd setsid timeout; do
  command -v "$tool" >/dev/null || { echo "missing: $tool"; exit 1; }
done

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

# A zone far from UTC, so a log stamped in local time shows up.
ODD_TZ=XST-5:45
USAGE=$'\nUsage: sievedisc <iso file> <max. freq>'
PVD=32768

passed=0
failed=0
CASE=setup

pass() { passed=$((passed + 1)); }
fail() {
  failed=$((failed + 1))
  echo "FAIL [$CASE] $*"
}
die() {
  echo "FIXTURE ERROR [$CASE] $*"
  echo "$passed passed, $((failed + 1)) failed"
  exit 1
}
check() {  # check WHAT COMMAND...: passes when the command succeeds
  local what=$1
  shift
  if "$@"; then pass; else fail "$what"; fi
}
check_eq() {  # check_eq WHAT EXPECTED ACTUAL
  if [[ "$2" == "$3" ]]; then pass; else fail "$1: expected $(printf %q "$2"), got $(printf %q "$3")"; fi
}
check_file_is() {  # check_file_is WHAT FILE EXPECTED_TEXT: exact bytes
  if [[ -f "$2" ]] && cmp -s "$2" <(printf '%s' "$3"); then
    pass
  else
    fail "$1: expected $(printf %q "$3"), got $(printf %q "$(cat -v "$2" 2>&1)")"
  fi
}

# --- byte access ---------------------------------------------------------

bytes() { od -An -v -tu1 -j "$2" -N "$3" "$1"; }
u16le() { local -a b=($(bytes "$1" "$2" 2)); echo $((b[0] | b[1] << 8)); }
u32le() { local -a b=($(bytes "$1" "$2" 4)); echo $((b[0] | b[1] << 8 | b[2] << 16 | b[3] << 24)); }
u32be() { local -a b=($(bytes "$1" "$2" 4)); echo $((b[3] | b[2] << 8 | b[1] << 16 | b[0] << 24)); }
size_of() { stat -c %s "$1"; }
region() {  # region FILE OFFSET LENGTH: the bytes on stdout
  dd if="$1" iflag=skip_bytes,count_bytes skip="$2" count="$3" bs=65536 status=none
}
splice() {  # splice FROM TO OFFSET LENGTH: copy a byte range in place
  dd if="$1" of="$2" iflag=skip_bytes,count_bytes oflag=seek_bytes conv=notrunc \
    skip="$3" seek="$3" count="$4" bs=65536 status=none
}
all_zero() { [[ $(region "$1" "$2" "$3" | tr -d '\0' | wc -c) -eq 0 ]]; }
upper() { LC_ALL=C tr a-z A-Z <<<"$1"; }

# Lists the named root entries in directory order as
# "record_offset extent size flags identifier", walking the root directory
# the way an ISO 9660 reader does.
root_entries() {
  local img=$1
  local bs ext len k o n base
  bs=$(u16le "$img" $((PVD + 128)))
  ext=$(u32le "$img" $((PVD + 158)))
  len=$(u32le "$img" $((PVD + 166)))
  for ((k = 0; k < len / bs; k++)); do
    base=$(((ext + k) * bs))
    local -a b=($(bytes "$img" "$base" "$bs"))
    ((b[0] == 0)) && break
    for ((o = 0; o + 34 < bs && b[o] != 0; o += b[o])); do
      n=${b[o + 32]}
      ((b[o] > 34 && n > 0)) || continue
      local name
      name=$(printf "$(printf '\\x%02x' "${b[@]:o+33:n}")")
      echo "$((base + o))" \
        "$((b[o + 2] | b[o + 3] << 8 | b[o + 4] << 16 | b[o + 5] << 24))" \
        "$((b[o + 10] | b[o + 11] << 8 | b[o + 12] << 16 | b[o + 13] << 24))" \
        "${b[o + 25]}" "$name"
    done
  done
}
is_rewritten() {  # is_rewritten FLAGS NAME: a file whose name has .GZ
  (( ($1 & 2) == 0 )) && [[ $(upper "$2") == *.GZ* ]]
}

# --- running the tool ----------------------------------------------------

# run_tool DIR ARGS...: runs sievedisc in DIR, detached from any terminal.
# Leaves DIR/stdout, DIR/stderr, RUN_STATUS, RUN_BEFORE and RUN_AFTER.
run_tool() {
  local dir=$1
  shift
  RUN_BEFORE=$(date -u +%s)
  (cd "$dir" && TZ=$ODD_TZ timeout -k 5 60 setsid -w "${LAUNCH[@]}" "$SIEVEDISC" "$@" \
    </dev/null >stdout 2>stderr)
  RUN_STATUS=$?
  RUN_AFTER=$(date -u +%s)
  [[ $RUN_STATUS -ne 124 ]] || fail "sievedisc $* did not end within 60 s"
}
check_quiet_stderr() {
  if [[ ! -s "$1/stderr" ]]; then pass; else fail "standard error not empty: $(head -c 200 "$1/stderr")"; fi
}

# check_log LOG SKIP MESSAGE...: lines after the first SKIP are one per
# message, in order, each "HH:MM:SS DD.MM.YYYY  #message#" CR LF, stamped
# in UTC during the last run.
check_log() {
  local log=$1 skip=$2
  shift 2
  if [[ ! -f "$log" ]]; then
    fail "log $log missing"
    return
  fi
  local -a lines
  mapfile -t lines <"$log"
  check_eq "log line count" $((skip + $#)) "${#lines[@]}"
  check_eq "log ends with a line end" "0a" "$(tail -c 1 "$log" | od -An -tx1 | tr -d ' ')"
  local re=$'^([0-9]{2}):([0-9]{2}):([0-9]{2}) ([0-9]{2})\\.([0-9]{2})\\.([0-9]{4})  #(.*)#\r$'
  local i=$skip msg
  for msg in "$@"; do
    local line=${lines[i]-}
    i=$((i + 1))
    if [[ ! $line =~ $re ]]; then
      fail "log line $i malformed: $(printf %q "$line")"
      continue
    fi
    local r=("${BASH_REMATCH[@]}") t
    check_eq "log line $i message" "$msg" "${r[7]}"
    t=$(date -u -d "${r[6]}-${r[5]}-${r[4]} ${r[1]}:${r[2]}:${r[3]}" +%s 2>/dev/null) || t=0
    if ((t >= RUN_BEFORE && t <= RUN_AFTER)); then pass; else
      fail "log line $i stamp ${r[1]}:${r[2]}:${r[3]} ${r[4]}.${r[5]}.${r[6]} is not the UTC time of the run"
    fi
  done
}

# --- fixtures ------------------------------------------------------------

make_data() { "${LAUNCH[@]}" "$MAKE_DATA" "$@" || die "make_data_file $*"; }
make_iso() {  # make_iso SRC_DIR IMAGE
  xorriso -as mkisofs -quiet --norock -allow-lowercase -V E2E -o "$2" "$1" \
    >"$2.producer" 2>&1 || die "xorriso: $(cat "$2.producer")"
}

# Per-file outcome of a run at the test frequency, by upper-cased name:
# fit (sieved and rewritten), nofit (left unchanged), bad (zero-filled).
declare -A OUTCOME EXPECTED SOURCE

expected_console() {  # expected_console ENTRIES_FILE
  local pos ext size flags name out=""
  while read -r pos ext size flags name; do
    out+=$'\n'"$name $size"
    is_rewritten "$flags" "$name" || continue
    local up
    up=$(upper "$name")
    case ${OUTCOME[$up]-} in
      fit) ;;
      nofit) out+=$'\n'"File $up does not fit after recompression, left unchanged" ;;
      bad) out+=$'\n'"File $up uncompress error" ;;
      *) die "no outcome set for $name" ;;
    esac
  done <"$1"
  printf '%s' "$out"
}

# Every byte outside the rewritten files' extents and size fields must be
# as before: rebuild the image from the old one plus only those ranges of
# the new one, and the result must be the new image.
check_untouched_elsewhere() {  # ORIG NEW ENTRIES_FILE
  local orig=$1 new=$2 rebuilt=$2.rebuilt pos ext size flags name
  cp "$orig" "$rebuilt"
  while read -r pos ext size flags name; do
    is_rewritten "$flags" "$name" || continue
    splice "$new" "$rebuilt" $((ext * 2048)) "$size"
    splice "$new" "$rebuilt" $((pos + 10)) 8
  done <"$3"
  check_eq "image size unchanged" "$(size_of "$orig")" "$(size_of "$new")"
  check "bytes outside rewritten extents and size fields unchanged" cmp -s "$rebuilt" "$new"
  rm -f "$rebuilt"
}

check_rewritten_file() {  # ORIG NEW POS EXT OLDSIZE NAME
  local orig=$1 new=$2 pos=$3 ext=$4 old=$5 name=$6 up le be
  up=$(upper "$name")
  le=$(u32le "$new" $((pos + 10)))
  be=$(u32be "$new" $((pos + 14)))
  check_eq "$name: size halves agree" "$le" "$be"
  local start=$((ext * 2048)) got=$WORK/extracted
  isoinfo -i "$new" -x "/$name" >"$got" 2>/dev/null || fail "$name: isoinfo could not extract"
  case ${OUTCOME[$up]} in
    fit)
      check "$name: new length 1..$old (got $le)" test "$le" -gt 0 -a "$le" -le "$old"
      check_eq "$name: extracted length is the recorded length" "$le" "$(size_of "$got")"
      if gzip -dc <"$got" >"$got.raw" 2>"$got.err" && [[ ! -s "$got.err" ]]; then pass; else
        fail "$name: extracted file does not gunzip cleanly: $(cat "$got.err")"
      fi
      check "$name: gunzips to exactly the kept records" cmp -s "${EXPECTED[$up]}" "$got.raw"
      # zlib's own header at level 9 (no name, no time), marked as made on Unix
      # on every platform, so that the images are the same bytes everywhere.
      check_eq "$name: gzip header" "31 139 8 0 0 0 0 0 2 3" "$(echo $(bytes "$got" 0 10))"
      check_eq "$name: one member (trailer length)" \
        $(($(size_of "${EXPECTED[$up]}") % 4294967296)) "$(u32le "$got" $((le - 4)))"
      check "$name: zeros after the new member up to the old length" \
        all_zero "$new" $((start + le)) $((old - le))
      ;;
    nofit)
      check_eq "$name: recorded length kept" "$old" "$le"
      check "$name: extent unchanged" cmp -s <(region "$orig" "$start" "$old") <(region "$new" "$start" "$old")
      check "$name: still reads back as the source file" cmp -s "${SOURCE[$up]}" "$got"
      ;;
    bad)
      check_eq "$name: recorded length" 0 "$le"
      check "$name: extent zero-filled" all_zero "$new" "$start" "$old"
      ;;
  esac
  rm -f "$got" "$got.raw" "$got.err"
}

# verify_run ORIG NEW: console, image bytes and every rewritten file.
verify_run() {
  local orig=$1 new=$2 entries=$WORK/entries pos ext size flags name
  root_entries "$orig" >"$entries"
  check_file_is "console text" "$(dirname "$new")/stdout" "$(expected_console "$entries")"
  check_untouched_elsewhere "$orig" "$new" "$entries"
  while read -r pos ext size flags name; do
    is_rewritten "$flags" "$name" || continue
    check_rewritten_file "$orig" "$new" "$pos" "$ext" "$size" "$name"
  done <"$entries"
}

console_messages() {  # the messages of DIR/stdout, one per line
  local out
  out=$(cat "$1/stdout"; echo .)
  out=${out%.}
  [[ -z $out ]] || printf '%s\n' "${out#$'\n'}"
}

# --- cases ---------------------------------------------------------------

case_command_line() {
  CASE="command line"
  local d=$WORK/cmdline
  mkdir -p "$d"
  make_data "$d/A.GZ" --records 4 --rates 200,1
  mkdir "$d/src" && cp "$d/A.GZ" "$d/src/"
  make_iso "$d/src" "$d/disc.iso"
  cp "$d/disc.iso" "$d/pristine.iso"
  local args
  for args in "" "disc.iso"; do
    run_tool "$d" $args
    check_eq "exit status with args '$args'" 255 "$RUN_STATUS"
    check_file_is "usage text with args '$args'" "$d/stdout" "$USAGE"
    check_quiet_stderr "$d"
    check "no log file with args '$args'" test -z "$(find "$d" -name '*.log')"
  done
  check "image untouched by a usage error" cmp -s "$d/pristine.iso" "$d/disc.iso"

  CASE="missing image"
  mkdir "$d/x"
  run_tool "$d" ./x/../nope.iso 20
  check_eq "exit status" 0 "$RUN_STATUS"
  check_file_is "console" "$d/stdout" $'\nCan not open ISO image'
  check_quiet_stderr "$d"
  check "image not created" test ! -e "$d/nope.iso"
  check_log "$d/nope.iso.log" 0 "Can not open ISO image"

  CASE="bad file name: empty"
  run_tool "$d" "" 20
  check_eq "exit status" 0 "$RUN_STATUS"
  check_file_is "console" "$d/stdout" $'\nBad file name'
  check_quiet_stderr "$d"
  check "no log anywhere" test -z "$(find "$d" -name '*.log' ! -name nope.iso.log)"

  # With its current directory gone, a relative name has no full path.
  # Windows cannot remove a folder in use, and Wine starts a program whose
  # folder is gone in its own Windows folder: nothing to test there.
  CASE="bad file name: current directory gone"
  if [[ ${#LAUNCH[@]} -gt 0 ]]; then
    echo "SKIP [$CASE] not possible under ${LAUNCH[*]}"
    return
  fi
  mkdir "$d/gone"
  (cd "$d/gone" && rmdir "$d/gone" &&
    TZ=$ODD_TZ timeout -k 5 60 setsid -w "$SIEVEDISC" a.iso 20 \
      </dev/null >"$d/stdout" 2>"$d/stderr")
  check_eq "exit status" 0 "$?"
  check_file_is "console" "$d/stdout" $'\nBad file name'
  check_quiet_stderr "$d"
  check "no log anywhere" test -z "$(find "$d" -name '*.log' ! -name nope.iso.log)"
}

# The reference that the other cases trust, at the edges where single
# precision puts a rate just above 100 Hz or just below 20 Hz.
case_reference_edges() {
  CASE="reference edges"
  local d=$WORK/edges rates freq kept
  mkdir -p "$d"
  while read -r rates freq kept; do
    make_data "$d/edge.gz" --records 3 --rates "$rates" --expect "$freq" "$d/keep"
    check_eq "records kept of 3 at $rates, max $freq Hz" "$kept" $(($(size_of "$d/keep") / 1024))
  done <<'EOF'
100 100 0
100 101 3
3/22/20 100 0
20 20 3
20 19 0
3/22/11 20 3
1 0 0
2/16/1 0 3
EOF
}

# A probe file holds records of rates that tell the conversions apart:
# 200, 100, 40, 20, 1, 0.1 Hz, -1 Hz and -200 Hz, and rejected headers.
case_frequency_argument() {
  CASE="frequency argument"
  local d=$WORK/freq
  mkdir -p "$d/src"
  local probe=(--records 64 --rates 200,100,40,20,1,0.1,2/16/1,2/3/1 --seed 11 --bad-headers 5)
  make_data "$d/src/PROBE.GZ" "${probe[@]}"
  make_iso "$d/src" "$d/pristine.iso"
  local f
  for f in -20 0 12 20 100 101; do
    make_data "$d/scratch.gz" "${probe[@]}" --expect "$f" "$d/keep$f"
  done
  check "probe tells the frequencies apart" \
    test "$(md5sum "$d"/keep* | cut -d' ' -f1 | sort -u | wc -l)" -eq 6

  local size
  size=$(size_of "$d/src/PROBE.GZ")
  # argument | integer it must act as | further arguments
  local arg want extra
  while IFS='|' read -r arg want extra; do
    CASE="frequency argument $(printf %q "$arg") $extra"
    cp "$d/pristine.iso" "$d/disc.iso"
    run_tool "$d" disc.iso "$arg" $extra
    check_eq "exit status" 0 "$RUN_STATUS"
    check_quiet_stderr "$d"
    check_file_is "console" "$d/stdout" $'\n'"PROBE.GZ;1 $size"
    isoinfo -i "$d/disc.iso" -x '/PROBE.GZ;1' | gzip -dc >"$d/got" 2>/dev/null
    check "kept records are those at or below $want Hz" cmp -s "$d/keep$want" "$d/got"
    rm -f "$d/disc.iso.log"
  done <<'EOF'
abc|0|
100Hz|100|
12.9|12|
 +20|20|
-20|-20|
101|101|
20|20|extra more args
EOF
}

case_whole_run() {
  CASE="whole run"
  local d=$WORK/run src=$WORK/run/src
  mkdir -p "$src/SUB" "$src/ARCHIVE.GZ" "$d/dir"
  # name | outcome | make_data_file arguments
  local name outcome opts key
  while IFS='|' read -r name outcome opts; do
    make_data "$src/$name" $opts --expect 20 "$d/$name.keep"
    key="$(upper "$name");1"
    OUTCOME[$key]=$outcome
    EXPECTED[$key]=$d/$name.keep
    SOURCE[$key]=$src/$name
  done <<'EOF'
DATA01.GZ|fit|--records 40 --rates 200,100,20,1 --seed 1 --bad-headers 5 --tail-bytes 100
DATA02.GZ|fit|--records 30 --rates 200,40,20,0.1,2/16/1,3/22/11,3/3/10 --seed 2 --members 4
DATA03.GZ|nofit|--records 12 --rates 20,1,0.1 --seed 3
ALLHIGH.GZ|fit|--records 6 --rates 200,100 --seed 4
EOF
  printf 'not a gzip file\n' >"$src/junk.gz"
  key='JUNK.GZ;1'
  OUTCOME[$key]=bad
  printf 'Demo disc\r\n' >"$src/README.TXT"
  make_data "$src/NOTES.TGZ" --records 4 --rates 200 --seed 5
  make_data "$src/SUB/INNER.GZ" --records 4 --rates 200 --seed 6
  make_data "$src/ARCHIVE.GZ/IN.GZ" --records 4 --rates 200 --seed 7
  make_iso "$src" "$d/disc.iso"
  cp "$d/disc.iso" "$d/before.iso"

  root_entries "$d/before.iso" | cut -d' ' -f5- >"$d/names"
  check_eq "producer laid out the root as intended" \
    "ALLHIGH.GZ;1 ARCHIVE.GZ DATA01.GZ;1 DATA02.GZ;1 DATA03.GZ;1 NOTES.TGZ;1 README.TXT;1 SUB JUNK.GZ;1" \
    "$(upper "$(tr '\n' ' ' <"$d/names")" | sed 's/ $//')"
  grep -qx 'junk.gz;1' "$d/names" || echo "SKIP [$CASE] producer did not keep a lower-case name"

  # The image is named through a detour that the full path folds away.
  run_tool "$d" ./dir/../disc.iso 20
  check_eq "exit status" 0 "$RUN_STATUS"
  check_quiet_stderr "$d"
  verify_run "$d/before.iso" "$d/disc.iso"
  local -a msgs
  mapfile -t msgs < <(console_messages "$d")
  check_log "$d/disc.iso.log" 0 "${msgs[@]}"
  for f in SUB/INNER.GZ ARCHIVE.GZ/IN.GZ; do
    check "subdirectory file $f untouched" \
      cmp -s "$src/$f" <(isoinfo -i "$d/disc.iso" -x "/$f;1")
  done

  CASE="second run"
  cp "$d/disc.iso" "$d/after1.iso"
  cp "$d/stdout" "$d/first_stdout"
  cp "$d/disc.iso.log" "$d/log1" 2>/dev/null || : >"$d/log1"
  run_tool "$d" disc.iso 20
  check_eq "exit status" 0 "$RUN_STATUS"
  check "image byte for byte unchanged" cmp -s "$d/after1.iso" "$d/disc.iso"
  root_entries "$d/after1.iso" >"$d/entries2"
  check_file_is "console text" "$d/stdout" "$(expected_console "$d/entries2")"
  check "earlier log lines kept" cmp -s "$d/log1" <(head -c "$(size_of "$d/log1")" "$d/disc.iso.log")
  mapfile -t msgs < <(console_messages "$d")
  check_log "$d/disc.iso.log" "$(wc -l <"$d/log1")" "${msgs[@]}"
}

# The worker count changes nothing anyone can see: image, console and log
# come out as with the default count; a count that is no whole number
# from 1 is a usage error.
case_worker_count() {
  CASE="worker count"
  local d=$WORK/jobs args
  mkdir -p "$d"
  cp "$WORK/run/before.iso" "$d/-disc.iso"
  for args in "-j 1 --" "--jobs 4 --" "-j 3 -j 2 --"; do
    cp "$WORK/run/before.iso" "$d/-disc.iso"
    rm -f "$d/-disc.iso.log"
    run_tool "$d" $args -disc.iso 20
    check_eq "exit status with $args" 0 "$RUN_STATUS"
    check "image with $args as with the default" cmp -s "$WORK/run/after1.iso" "$d/-disc.iso"
    check "console with $args as with the default" cmp -s "$WORK/run/first_stdout" "$d/stdout"
    check_quiet_stderr "$d"
  done
  for args in "-j 0" "-j x" "-j -1" "--jobs"; do
    run_tool "$d" $args -disc.iso 20
    check_eq "exit status with $args" 255 "$RUN_STATUS"
    check_file_is "usage text with $args" "$d/stdout" "$USAGE"
  done
}

case_command_line
case_reference_edges
case_frequency_argument
case_whole_run
case_worker_count

echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
