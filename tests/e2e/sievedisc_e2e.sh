#!/usr/bin/env bash
# End-to-end checks of sievedisc as a process: images laid out by real
# ISO 9660 producers (xorriso, genisoimage) with Rock Ridge and Joliet, runs
# without a controlling terminal and with stdin from /dev/null, results read
# back by an independent reader (isoinfo) through both trees and compared
# with the records make_data_file says must stay.
#
# usage: sievedisc_e2e.sh SIEVEDISC MAKE_DATA_FILE
# Prints one line per failed check and ends with "N passed, M failed".
# SIEVEDISC_LAUNCHER, when set, is the command both programs run under,
# e.g. "wine" for the Windows build; the expectations stay the same.
# SIEVEDISC_E2E_CASES, when set, names the cases to run (see CASES below).

set -u -o pipefail

if [[ $# -lt 2 ]]; then
  echo "usage: $0 SIEVEDISC MAKE_DATA_FILE" >&2
  exit 2
fi
SIEVEDISC=$(realpath "$1")
MAKE_DATA=$(realpath "$2")
LAUNCH=()
read -ra LAUNCH <<<"${SIEVEDISC_LAUNCHER-}"
for tool in "${LAUNCH[@]}" "$SIEVEDISC" "$MAKE_DATA" xorriso genisoimage isoinfo gzip od cmp dd setsid timeout 7z bsdtar checkisomd5 implantisomd5 strace; do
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
not() { ! "$@"; }
all_zero() { [[ $(region "$1" "$2" "$3" | tr -d '\0' | wc -c) -eq 0 ]]; }
upper() { LC_ALL=C tr a-z A-Z <<<"$1"; }

# Lists the named root entries of the tree whose volume descriptor is at
# byte DESCRIPTOR, in directory order, as
# "record_offset extent size flags identifier", walking the root directory
# the way an ISO 9660 reader does: the directory's own and parent entries
# (identifier 0x00 or 0x01) left out.  With a third argument the
# identifier is left out too (Joliet's two-byte names do not fit in text).
tree_entries() {
  local img=$1 pvd=$2 noname=${3-}
  local bs ext len k o n base
  bs=$(u16le "$img" $((pvd + 128)))
  ext=$(u32le "$img" $((pvd + 158)))
  len=$(u32le "$img" $((pvd + 166)))
  for ((k = 0; k < len / bs; k++)); do
    base=$(((ext + k) * bs))
    local -a b=($(bytes "$img" "$base" "$bs"))
    ((b[0] == 0)) && break
    for ((o = 0; o + 34 < bs && b[o] != 0; o += b[o])); do
      n=${b[o + 32]}
      ((b[o] > 34 && n > 0)) || continue
      ((n == 1 && b[o + 33] <= 1)) && continue
      local name=
      [[ -n $noname ]] || name=$(printf "$(printf '\\x%02x' "${b[@]:o+33:n}")")
      echo "$((base + o))" \
        "$((b[o + 2] | b[o + 3] << 8 | b[o + 4] << 16 | b[o + 5] << 24))" \
        "$((b[o + 10] | b[o + 11] << 8 | b[o + 12] << 16 | b[o + 13] << 24))" \
        "${b[o + 25]}" $name
    done
  done
}
root_entries() { tree_entries "$1" $PVD; }
# The byte offsets of the supplementary volume descriptors (Joliet's).
supplementary_descriptors() {
  local k type
  for ((k = 0; k < 32; k++)); do
    type=$(bytes "$1" $((PVD + k * 2048)) 1)
    ((type == 255)) && break
    ((type == 2)) && echo $((PVD + k * 2048))
  done
}
# "extent size" of every file in the root directory of an isoinfo listing,
# sorted; isoinfo reads the tree its options name (-J: Joliet's).
listing_pairs() {
  local img=$1
  shift
  isoinfo -i "$img" "$@" -l |
    awk '/^Directory listing of / { root = ($4 == "/") } root && /^-/' |
    sed -n 's/^-[^ ]* *[0-9]* *[0-9]* *[0-9]* *\([0-9]*\) .*\[ *\([0-9]*\) [0-9]*\].*/\2 \1/p' |
    sort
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
# check_reason DIR REGEX: standard error is one line, the reason, matching
# REGEX (extended).
check_reason() {
  if [[ $(wc -l <"$1/stderr") -eq 1 ]] && grep -qxE -- "$2" "$1/stderr"; then
    pass
  else
    fail "standard error is not one line matching $2: $(head -c 300 "$1/stderr")"
  fi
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

# --- exit status ---------------------------------------------------------

# The status every case must end with; a case named here also covers the
# cases whose names start with it.
declare -A STATUS=(
  ["command line"]=255               # missing argument, option or frequency
  ["help and version"]=0
  ["image named with a leading dash"]=0
  ["missing image"]=2                # "Can not open ISO image"
  ["image the user may not write"]=2  # "Can not open ISO image"
  ["bad file name"]=2                # the image cannot even be named
  ["image too short"]=2              # the volume descriptor cannot be read
  ["frequency argument"]=0           # every file thinned
  ["left as it was"]=0               # the only file would not fit
  ["whole run"]=1                    # JUNK.GZ cannot be expanded: erased
  ["second run"]=0                   # JUNK.GZ, erased, is empty: left
  ["genisoimage Rock Ridge and Joliet"]=1  # ZJUNK.GZ
  ["preview"]=1                      # JUNK.GZ would be erased
  ["preview: image held by a run"]=2  # "Can not open ISO image"
  ["unix process"]=0                 # output lost, hang-up ignored, no log
  ["unix process: image held by another run"]=2  # "Can not open ISO image"
)

# The last run's status against the table.
check_status() {
  local key best=""
  for key in "${!STATUS[@]}"; do
    [[ $CASE == "$key"* && ${#key} -gt ${#best} ]] && best=$key
  done
  [[ -n $best ]] || die "no exit status set for this case"
  check_eq "exit status" "${STATUS[$best]}" "$RUN_STATUS"
}

# --- fixtures ------------------------------------------------------------

make_data() { "${LAUNCH[@]}" "$MAKE_DATA" "$@" || die "make_data_file $*"; }
make_iso() {  # make_iso SRC_DIR IMAGE: Rock Ridge and Joliet
  xorriso -as mkisofs -quiet -J -allow-lowercase -V E2E -o "$2" "$1" \
    >"$2.producer" 2>&1 || die "xorriso: $(cat "$2.producer")"
}
make_genisoimage() {  # make_genisoimage SRC_DIR IMAGE: Rock Ridge and Joliet
  genisoimage -quiet -J -R -V E2E -o "$2" "$1" >"$2.producer" 2>&1 ||
    die "genisoimage: $(cat "$2.producer")"
}

# Per-file outcome of a run at the test frequency, by upper-cased name:
# fit (sieved and rewritten), nofit (nothing to drop: left unchanged), bad
# (zero-filled).
declare -A OUTCOME EXPECTED SOURCE

expected_console() {  # expected_console ENTRIES_FILE
  local pos ext size flags name out=""
  while read -r pos ext size flags name; do
    out+=$'\n'"$name $size"
    is_rewritten "$flags" "$name" || continue
    local up
    up=$(upper "$name")
    if [[ $size -eq 0 ]]; then
      out+=$'\n'"File $up is empty, left unchanged"
      continue
    fi
    case ${OUTCOME[$up]-} in
      fit) ;;
      nofit) out+=$'\n'"File $up has nothing to drop, left unchanged" ;;
      bad) out+=$'\n'"File $up uncompress error" ;;
      *) die "no outcome set for $name" ;;
    esac
  done <"$1"
  printf '%s' "$out"
}

# Every byte outside the rewritten files' extents and size fields (in the
# primary tree, and in the supplementary trees for the same extents) must
# be as before: rebuild the image from the old one plus only those ranges
# of the new one, and the result must be the new image.
check_untouched_elsewhere() {  # ORIG NEW ENTRIES_FILE
  local orig=$1 new=$2 rebuilt=$2.rebuilt pos ext size flags name
  local -A rewritten_extent=()
  cp "$orig" "$rebuilt"
  while read -r pos ext size flags name; do
    is_rewritten "$flags" "$name" || continue
    splice "$new" "$rebuilt" $((ext * 2048)) "$size"
    splice "$new" "$rebuilt" $((pos + 10)) 8
    rewritten_extent[$ext]=1
  done <"$3"
  local svd
  for svd in $(supplementary_descriptors "$orig"); do
    while read -r pos ext size flags; do
      [[ -n ${rewritten_extent[$ext]-} ]] && splice "$new" "$rebuilt" $((pos + 10)) 8
    done < <(tree_entries "$orig" "$svd" noname)
  done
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
  check "image has a Joliet tree" test -n "$(supplementary_descriptors "$new")"
  check_eq "Joliet listing agrees with the primary one (extent size)" \
    "$(listing_pairs "$new")" "$(listing_pairs "$new" -J)"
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
  # Command lines that cannot be used (shell words): the usage text and
  # nothing else, whatever else they hold.
  local args
  local -a argv
  while read -r args; do
    eval "argv=($args)"
    run_tool "$d" "${argv[@]}"
    check_status
    check_file_is "usage text with args '$args'" "$d/stdout" "$USAGE"
    check_reason "$d" "sievedisc: .+; try 'sievedisc --help'"
    check "no log file with args '$args'" test -z "$(find "$d" -name '*.log')"
  done <<'EOF'

disc.iso
disc.iso abc
disc.iso ''
disc.iso ' '
disc.iso 2147483648
disc.iso -2147483649
disc.iso +Hz
disc.iso 20k
disc.iso 1e3
disc.iso 0x14
disc.iso '20 30'
disc.iso .
--bogus disc.iso 20
-x disc.iso 20
-j disc.iso 20
-j 0 disc.iso 20
--jobs=x disc.iso 20
-j 2
- 20
-disc.iso 20
disc.iso 20 disc.iso
disc.iso 20 -- more
disc.iso 20 --bogus
disc.iso -x 20
EOF
  check "image untouched by a usage error" cmp -s "$d/pristine.iso" "$d/disc.iso"

  # Options after or between the arguments are options.
  CASE="options after the arguments"
  run_tool "$d" disc.iso 20 -n
  check_eq "a preview's status" 0 "$RUN_STATUS"
  check_eq "a preview asked for last" "Preview of disc.iso at max. freq 20 Hz: what a run would do." \
    "$(head -n 1 "$d/stdout")"
  check "image untouched by the preview" cmp -s "$d/pristine.iso" "$d/disc.iso"
  check "no log after the preview" test -z "$(find "$d" -name '*.log')"
  run_tool "$d" disc.iso -j 1 -- -5
  check_eq "a negative frequency after --" 0 "$RUN_STATUS"
  check "image thinned at -5 Hz" not cmp -s "$d/pristine.iso" "$d/disc.iso"
  cp "$d/pristine.iso" "$d/disc.iso"
  rm -f "$d/disc.iso.log"

  CASE="help and version"
  run_tool "$d" --help disc.iso 20
  check_status
  check_eq "--help starts with the usage line" \
    'Usage: sievedisc [options] <iso file> <max. freq>' "$(head -n 1 "$d/stdout")"
  check "--help names the options" grep -q -- '--jobs N' "$d/stdout"
  check_quiet_stderr "$d"
  run_tool "$d" --version
  check_status
  check "--version prints the version" grep -qxE 'sievedisc [0-9]+\.[0-9]+\.[0-9]+' "$d/stdout"
  check_quiet_stderr "$d"
  check "no log file after help or version" test -z "$(find "$d" -name '*.log')"
  check "image untouched by help" cmp -s "$d/pristine.iso" "$d/disc.iso"

  CASE="image named with a leading dash"
  cp "$d/pristine.iso" "$d/-disc.iso"
  run_tool "$d" -j 1 -- -disc.iso 20
  check_status
  check_file_is "console" "$d/stdout" $'\n'"A.GZ;1 $(size_of "$d/A.GZ")"
  check_quiet_stderr "$d"
  check "image thinned" not cmp -s "$d/pristine.iso" "$d/-disc.iso"
  check_log "$d/-disc.iso.log" 0 "A.GZ;1 $(size_of "$d/A.GZ")"
  rm -f "$d/-disc.iso" "$d/-disc.iso.log"

  CASE="missing image"
  mkdir "$d/x"
  run_tool "$d" ./x/../nope.iso 20
  check_status
  check_file_is "console" "$d/stdout" $'\nCan not open ISO image'
  check_reason "$d" 'sievedisc: [.]/x/[.][.]/nope[.]iso: cannot open .*nope[.]iso: .+'
  check "the reason names the full path, not the name as typed" not grep -qF 'cannot open ./x/..' "$d/stderr"
  check "image not created" test ! -e "$d/nope.iso"
  check_log "$d/nope.iso.log" 0 "Can not open ISO image"

  # A user the image's mode keeps out: the system's own words.  Only as
  # root on Linux, which can become such a user; the program is copied
  # where that user can run it.
  CASE="image the user may not write"
  if [[ ${#LAUNCH[@]} -eq 0 && $(id -u) -eq 0 ]] && command -v setpriv >/dev/null &&
    id nobody >/dev/null 2>&1; then
    local open_dir
    open_dir=$(mktemp -d)
    chmod 755 "$open_dir"
    cp "$SIEVEDISC" "$open_dir/sievedisc"
    cp "$d/pristine.iso" "$open_dir/ro.iso"
    chmod 644 "$open_dir/ro.iso"
    (cd "$open_dir" && timeout -k 5 60 setpriv --reuid=nobody --regid=nogroup \
      --clear-groups ./sievedisc ro.iso 20 </dev/null >"$d/stdout" 2>"$d/stderr")
    RUN_STATUS=$?
    check_status
    check_file_is "console" "$d/stdout" $'\nCan not open ISO image'
    # The folder is root's: no log either, and the run says so first.
    check_file_is "standard error" "$d/stderr" "sievedisc: ro.iso.log: cannot be written (Permission denied); the run goes on without a log
sievedisc: ro.iso: cannot open $open_dir/ro.iso: Permission denied"$'\n'
    check "image unchanged" cmp -s "$d/pristine.iso" "$open_dir/ro.iso"
    rm -rf "$open_dir"
  else
    echo "SKIP [$CASE] needs root on Linux, setpriv and the user nobody"
  fi

  CASE="image too short"
  head -c 4096 /dev/zero >"$d/short.iso"
  run_tool "$d" short.iso 20
  check_status
  check_file_is "console" "$d/stdout" $'\nISO image read error. ISO file is bad'
  check_reason "$d" 'sievedisc: short[.]iso: the volume descriptor [(]2048 bytes at byte 32768[)] could not be read: the image ends at byte 4096 [(]cut short[?][)]'
  check_log "$d/short.iso.log" 0 "ISO image read error. ISO file is bad"
  rm -f "$d/short.iso.log"

  CASE="bad file name: empty"
  run_tool "$d" "" 20
  check_status
  check_file_is "console" "$d/stdout" $'\nBad file name'
  check_reason "$d" "sievedisc: no full path for the image '': the name is empty"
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
  RUN_STATUS=$?
  check_status
  check_file_is "console" "$d/stdout" $'\nBad file name'
  check_reason "$d" "sievedisc: a[.]iso: no full path for the image 'a.iso': the current directory cannot be found: .+"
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
  # Fractions: 0.5 Hz keeps the 0.1 Hz records and drops the 1 Hz ones; a
  # 20 Hz record's rate as single precision holds it is 19.99999972 Hz,
  # which 19.9999998 keeps and 19.9999997 drops.
  for f in 0.5 1 19.9999997 19.9999998; do
    make_data "$d/scratch.gz" "${probe[@]}" --expect "$f" "$d/keep$f"
  done
  check "0.5 Hz keeps other records than 0 Hz and 1 Hz" \
    test "$(md5sum "$d/keep0" "$d/keep0.5" "$d/keep1" | cut -d' ' -f1 | sort -u | wc -l)" -eq 3
  check "a fraction either side of a record's rate tells it apart" \
    not cmp -s "$d/keep19.9999997" "$d/keep19.9999998"
  check "19.9999998 keeps what 20 keeps" cmp -s "$d/keep19.9999998" "$d/keep20"

  local size
  size=$(size_of "$d/src/PROBE.GZ")
  # options | argument | integer it must act as | options after it
  local opts arg want extra
  while IFS='|' read -r opts arg want extra; do
    CASE="frequency argument $opts $(printf %q "$arg") $extra"
    cp "$d/pristine.iso" "$d/disc.iso"
    run_tool "$d" $opts disc.iso "$arg" $extra
    check_status
    check_quiet_stderr "$d"
    check_file_is "console" "$d/stdout" $'\n'"PROBE.GZ;1 $size"
    isoinfo -i "$d/disc.iso" -x '/PROBE.GZ;1' | gzip -dc >"$d/got" 2>/dev/null
    check "kept records are those at or below $want Hz" cmp -s "$d/keep$want" "$d/got"
    rm -f "$d/disc.iso.log"
  done <<'EOF'
|100Hz|100|
|100 hz|100|
|12.9|12|
|0.5|0.5|
|.5|0.5|
|19.9999997|19.9999997|
|19.9999998|19.9999998|
| +20|20|
|-20|-20|
|101|101|
|20|20|-j 2
-j 1|20|20|
--jobs=2|0|0|
-j 3 --|-0|0|
EOF
}

# Nothing to drop, and level 9 does not beat the file as it stands.
case_left_as_it_was() {
  CASE="left as it was"
  local d=$WORK/nofit
  mkdir -p "$d/src"
  make_data "$d/src/SLOW.GZ" --records 12 --rates 20,1,0.1 --seed 3
  make_iso "$d/src" "$d/disc.iso"
  cp "$d/disc.iso" "$d/before.iso"
  run_tool "$d" disc.iso 20
  check_status
  check_quiet_stderr "$d"
  check_file_is "console" "$d/stdout" $'\n'"SLOW.GZ;1 $(size_of "$d/src/SLOW.GZ")"$'\n'"File SLOW.GZ;1 has nothing to drop, left unchanged"
  check "image unchanged" cmp -s "$d/before.iso" "$d/disc.iso"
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
  check_status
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
  cp "$d/disc.iso.log" "$d/log1" 2>/dev/null || : >"$d/log1"
  run_tool "$d" disc.iso 20
  check_status
  check "image byte for byte unchanged" cmp -s "$d/after1.iso" "$d/disc.iso"
  root_entries "$d/after1.iso" >"$d/entries2"
  check_file_is "console text" "$d/stdout" "$(expected_console "$d/entries2")"
  check "earlier log lines kept" cmp -s "$d/log1" <(head -c "$(size_of "$d/log1")" "$d/disc.iso.log")
  mapfile -t msgs < <(console_messages "$d")
  check_log "$d/disc.iso.log" "$(wc -l <"$d/log1")" "${msgs[@]}"
}

# The worker count changes nothing anyone can see: image and console come
# out as with the default count.
case_worker_count() {
  CASE="worker count"
  local d=$WORK/jobs args status
  mkdir -p "$d"
  cp "$WORK/run/before.iso" "$d/-disc.iso"
  run_tool "$d" -- -disc.iso 20
  status=$RUN_STATUS
  cp "$d/-disc.iso" "$d/default.iso"
  cp "$d/stdout" "$d/default.out"
  # The log's lines without their time stamps.
  cut -d'#' -f2- "$d/-disc.iso.log" >"$d/default.log"
  check "the default run logged its lines" test -s "$d/default.log"
  for args in "-j 1 --" "--jobs 4 --" "-j 3 -j 2 --"; do
    cp "$WORK/run/before.iso" "$d/-disc.iso"
    rm -f "$d/-disc.iso.log"
    run_tool "$d" $args -disc.iso 20
    check_eq "exit status with $args" "$status" "$RUN_STATUS"
    check "image with $args as with the default" cmp -s "$d/default.iso" "$d/-disc.iso"
    check "console with $args as with the default" cmp -s "$d/default.out" "$d/stdout"
    cut -d'#' -f2- "$d/-disc.iso.log" >"$d/jobs.log"
    check "log with $args as with the default" cmp -s "$d/default.log" "$d/jobs.log"
    check_quiet_stderr "$d"
  done
}

# genisoimage gives an empty file the extent of the file after it: the
# empty .GZ file is recorded empty again, and nothing of its neighbour
# changes, in either tree.
case_genisoimage() {
  CASE="genisoimage Rock Ridge and Joliet"
  local d=$WORK/geniso src=$WORK/geniso/src
  mkdir -p "$src"
  local name outcome opts key
  while IFS='|' read -r name outcome opts; do
    make_data "$src/$name" $opts --expect 20 "$d/$name.keep"
    key="$name;1"
    OUTCOME[$key]=$outcome
    EXPECTED[$key]=$d/$name.keep
    SOURCE[$key]=$src/$name
  done <<'EOF'
A1.GZ|fit|--records 40 --rates 200,100,20,1 --seed 21
A2.GZ|fit|--records 30 --rates 200,40,20,0.1 --seed 22 --members 3
EOF
  printf 'not a gzip file\n' >"$src/ZJUNK.GZ"
  OUTCOME['ZJUNK.GZ;1']=bad
  : >"$src/EMPTY.GZ"
  OUTCOME['EMPTY.GZ;1']=bad
  printf 'Demo disc\r\n' >"$src/README.TXT"
  make_genisoimage "$src" "$d/disc.iso"
  cp "$d/disc.iso" "$d/before.iso"

  local readme_extent empty_extent
  readme_extent=$(root_entries "$d/before.iso" | awk '$5 == "README.TXT;1" { print $2 }')
  empty_extent=$(root_entries "$d/before.iso" | awk '$5 == "EMPTY.GZ;1" { print $2 }')
  [[ -n $readme_extent && $readme_extent == "$empty_extent" ]] ||
    die "producer did not give EMPTY.GZ the extent of README.TXT"

  run_tool "$d" disc.iso 20
  check_status
  check_quiet_stderr "$d"
  verify_run "$d/before.iso" "$d/disc.iso"

  local svd pos ext size flags
  for svd in $PVD $(supplementary_descriptors "$d/before.iso"); do
    while read -r pos ext size flags; do
      ((ext == readme_extent)) || continue
      check "records on README.TXT's extent unchanged (descriptor at $svd)" \
        cmp -s <(region "$d/before.iso" "$pos" 34) <(region "$d/disc.iso" "$pos" 34)
    done < <(tree_entries "$d/before.iso" "$svd" noname)
  done
  check "README.TXT reads back through Joliet" \
    cmp -s "$src/README.TXT" <(isoinfo -i "$d/disc.iso" -J -x /README.TXT)
  check "A1.GZ through Joliet gunzips to the kept records" \
    cmp -s "$d/A1.GZ.keep" <(isoinfo -i "$d/disc.iso" -J -x /A1.GZ | gzip -dc)
}

# The lines of a preview's stdout that a run prints too: after the two
# header lines and a blank one, up to the next blank line, without the
# preview's own indented notes.
preview_run_lines() {  # preview_run_lines FILE
  awk 'NR > 3 && /^$/ { exit } NR > 3 && !/^    / { print }' "$1"
}

# A preview reads the image only, writes no log, shows the run's lines and
# ends with the run's status; its table counts the records the run keeps.
case_preview() {
  CASE="preview"
  local d=$WORK/preview src=$WORK/preview/src
  mkdir -p "$src"
  local name outcome opts
  local -A kept_records=()
  while IFS='|' read -r name outcome opts; do
    make_data "$src/$name" $opts --expect 20 "$d/$name.keep"
    kept_records[$name]=$(($(size_of "$d/$name.keep") / 1024))
  done <<'EOF_FILES'
DATA01.GZ|fit|--records 40 --rates 200,100,20,1 --seed 1 --bad-headers 5 --tail-bytes 100
DATA02.GZ|fit|--records 30 --rates 200,40,20,0.1,2/16/1,3/22/11 --seed 2 --members 4
DATA03.GZ|nofit|--records 12 --rates 20,1,0.1 --seed 3
EOF_FILES
  printf 'not a gzip file\n' >"$src/JUNK.GZ"
  printf 'Demo disc\r\n' >"$src/README.TXT"
  make_iso "$src" "$d/pristine.iso"

  cp "$d/pristine.iso" "$d/ro.iso"
  chmod a-w "$d/ro.iso"
  local immutable=no
  if [[ ${#LAUNCH[@]} -eq 0 ]] && chattr +i "$d/ro.iso" 2>/dev/null; then immutable=yes; fi
  run_tool "$d" -n ro.iso 20
  [[ $immutable == no ]] || chattr -i "$d/ro.iso"
  check_status
  local preview_status=$RUN_STATUS
  check_quiet_stderr "$d"
  check "image byte for byte unchanged" cmp -s "$d/pristine.iso" "$d/ro.iso"
  check "no log file" test -z "$(find "$d" -name '*.log')"
  check_eq "header" "Preview of ro.iso at max. freq 20 Hz: what a run would do." \
    "$(head -n 1 "$d/stdout")"
  cp "$d/stdout" "$d/preview.txt"
  local row
  for name in DATA01.GZ DATA02.GZ DATA03.GZ; do
    row=$(awk -v n="$name;1" '$1 == n && NF > 2' "$d/preview.txt")
    check_eq "$name: kept records in the table" "${kept_records[$name]}" "$(awk '{ print $3 }' <<<"$row")"
  done
  check "JUNK.GZ: erased in the table" grep -qx 'JUNK.GZ;1 *erased (does not expand)' "$d/preview.txt"
  check "JUNK.GZ: marked after its message" grep -qx '    a run would erase JUNK.GZ;1: zeros over its 16 B, length 0' "$d/preview.txt"

  cp "$d/pristine.iso" "$d/disc.iso"
  run_tool "$d" disc.iso 20
  check_eq "status of the run" "$preview_status" "$RUN_STATUS"
  check_eq "the run's lines, but for what only compression tells" \
    "$(console_messages "$d" | grep -v 'has nothing to drop, left unchanged')" \
    "$(preview_run_lines "$d/preview.txt")"
  local name_kept
  for name in DATA01.GZ DATA02.GZ; do
    name_kept=$(isoinfo -i "$d/disc.iso" -x "/$name;1" | gzip -dc | wc -c)
    check_eq "$name: the run kept what the preview counted" \
      "$(size_of "$d/$name.keep")" "$name_kept"
  done
  rm -f "$d/disc.iso.log"

  run_tool "$d" -j 2 --dry-run ro.iso 20
  check_status
  check "--dry-run with -j 2 shows the same" cmp -s "$d/preview.txt" "$d/stdout"

  if [[ ${#LAUNCH[@]} -gt 0 ]]; then
    return
  fi
  CASE="preview: image held by a run"
  local held
  exec {held}<"$d/ro.iso"
  flock -n "$held" || die "flock could not take the image"
  run_tool "$d" -n ro.iso 20
  exec {held}<&-
  check_status
  check "Can not open ISO image" grep -qx 'Can not open ISO image' "$d/stdout"
  check "no log file" test -z "$(find "$d" -name '*.log')"
}

# A copy cut short inside its last file: that file cannot be read and keeps
# its record; the files before it are thinned, and the Joliet tree shows
# the same lengths as the primary one.
case_cut_short() {
  CASE="cut-short image"
  local d=$WORK/cut src=$WORK/cut/src
  mkdir -p "$src"
  make_data "$src/DATA01.GZ" --records 60 --rates 200,20 --seed 61
  make_data "$src/DATA02.GZ" --records 50 --rates 200,100,20 --seed 62
  make_data "$src/DATA03.GZ" --records 40 --rates 200,1 --seed 63
  make_iso "$src" "$d/whole.iso"
  # The file whose bytes come last in the image.
  local last_at last_size
  read -r _ last_at last_size _ < <(root_entries "$d/whole.iso" | sort -k2,2n | tail -1)
  head -c $((last_at * 2048 + last_size / 2)) "$d/whole.iso" >"$d/disc.iso"
  run_tool "$d" disc.iso 20
  check_eq "status of a run on a cut-short image" 2 "$RUN_STATUS"
  check "the cut file is reported" grep -qx 'ISO image read error. ISO file is bad' "$d/stdout"
  check_eq "both trees list the same extents and lengths" \
    "$(listing_pairs "$d/disc.iso")" "$(listing_pairs "$d/disc.iso" -J)"
  check "the cut file keeps its length" grep -qx "$last_at $last_size" <(listing_pairs "$d/disc.iso" -J)
  check_eq "the other two are thinned" 2 \
    "$(comm -23 <(listing_pairs "$d/disc.iso") <(listing_pairs "$d/whole.iso") | wc -l)"
}

# --- progress at a terminal ----------------------------------------------

# in_pty OUT COMMAND: runs COMMAND (a shell line) on a pseudo-terminal of its
# own, which it is in front of, and keeps what the terminal showed in OUT.
in_pty() {
  local out=$1
  shift
  TERM=xterm TZ=$ODD_TZ timeout -k 5 120 script -qefc "$1" /dev/null </dev/null >"$out" 2>/dev/null
}
# A status as drawn (after the controls that place it) and redrawn.
STATUS_RE='sievedisc: [^[:cntrl:] ]+: [0-9]+/[0-9]+ \.GZ files, [0-9.]+ [KMG]?i?B of [0-9.]+ [KMG]?i?B \([0-9]+%\), [^[:cntrl:]]*'
# What the terminal showed, without the status lines: the draws below the
# console's line, the redraws in place and the erasures.
without_status() {
  perl -0777 -pe 's/\eD\eM\e7\eD\r[^\e]*\e\[K//g; s/\r(?=sievedisc: \S+: \d)[^\e]*\e\[K//g; s/\r\e\[K\e8//g' "$1"
}
# How many times a status shown is followed by anything but its redraw or
# its erasure: a console text written over it, or the end with it shown.
status_overwritten() {
  perl -0777 -ne 'my $n = () = /sievedisc: \S+: \d+\/\d+ \.GZ files[^\e]*\e\[K(?!\rsievedisc: \S+: \d|\r\e\[K\e8)/g; print $n' "$1"
}
summary_lines() { perl -0777 -ne 'print "$1\n" while /\r\n(sievedisc: \S+: (?!\d+\/)[^\r\n\e]*)/g' "$1"; }

case_progress() {
  CASE="progress"
  if [[ ${#LAUNCH[@]} -gt 0 ]]; then return; fi
  command -v script >/dev/null && command -v perl >/dev/null ||
    { echo "SKIP [$CASE] script or perl missing"; return; }
  local d=$WORK/progress src=$WORK/progress/src
  mkdir -p "$src"
  # Large enough to take a few seconds on one worker, even under sanitizers.
  make_data "$src/BIG.GZ" --records 30000 --rates 200,100,20,1 --seed 51 --expect 20 "$d/big.keep"
  make_data "$src/SMALL.GZ" --records 30 --rates 1 --seed 52
  printf 'not a gzip file\n' >"$src/JUNK.GZ"
  make_iso "$src" "$d/before.iso"
  local tool=$SIEVEDISC

  cp "$d/before.iso" "$d/quiet.iso"
  in_pty "$d/quiet.txt" "cd '$d' && '$tool' -j 1 --no-progress quiet.iso 20 </dev/null"
  check "--no-progress at a terminal: no cursor controls" not grep -q $'\e' "$d/quiet.txt"
  check "--no-progress at a terminal: no summary" not grep -q 'sievedisc: ' "$d/quiet.txt"

  cp "$d/before.iso" "$d/shown.iso"
  in_pty "$d/shown.txt" "cd '$d' && '$tool' -j 1 shown.iso 20 </dev/null"
  local statuses
  statuses=$(grep -aoE "$STATUS_RE" "$d/shown.txt" | sort -u)
  check "at a terminal the status is shown and redrawn" test "$(wc -l <<<"$statuses")" -ge 3
  check "the large file moves it while it is worked on" \
    test "$(grep -c '^sievedisc: shown[.]iso: 0/3 .GZ files' <<<"$statuses")" -ge 2
  check_eq "no console text over a status, none left at the end" 0 "$(status_overwritten "$d/shown.txt")"
  summary_lines "$d/shown.txt" >"$d/summary"
  check_eq "summary: files" "sievedisc: shown.iso: 3 .GZ files: 1 thinned, 1 erased, 1 left unchanged (1 nothing to drop)" \
    "$(sed -n 1p "$d/summary")"
  check "summary: data and time" grep -qxE 'sievedisc: shown[.]iso: \.GZ data [0-9.]+ [KM]iB before, [0-9.]+ [KM]iB after \([0-9.]+%\), in [0-9.]+ s' <(sed -n 2p "$d/summary")
  check_eq "summary: two lines" 2 "$(wc -l <"$d/summary")"
  check_eq "without the status lines and the summary, the terminal shows what it shows without them" \
    "$(od -An -c "$d/quiet.txt")" "$(without_status "$d/shown.txt" | perl -0777 -pe 's/\r\nsievedisc: [^\r\n]*//g' | od -An -c)"
  check "the image as without progress" cmp -s "$d/quiet.iso" "$d/shown.iso"
  check "the log as without progress" cmp -s <(cut -d'#' -f2- "$d/quiet.iso.log") <(cut -d'#' -f2- "$d/shown.iso.log")
  check "nothing of the status in the log" not grep -q 'sievedisc: ' "$d/shown.iso.log"
  check "BIG.GZ thinned to its kept records" cmp -s "$d/big.keep" <(isoinfo -i "$d/shown.iso" -x "/BIG.GZ;1" | gzip -dc)

  CASE="progress: preview"
  in_pty "$d/preview.txt" "cd '$d' && '$tool' -j 1 -n before.iso 20 </dev/null"
  in_pty "$d/preview_quiet.txt" "cd '$d' && '$tool' -j 1 -n --no-progress before.iso 20 </dev/null"
  check_eq "no console text over a status" 0 "$(status_overwritten "$d/preview.txt")"
  check "summary of the preview" grep -qaE $'\r\nsievedisc: before\\.iso: previewed 3 \\.GZ files, [0-9.]+ [KM]iB, in [0-9.]+ s' "$d/preview.txt"
  check_eq "preview without the status lines and the summary" \
    "$(od -An -c "$d/preview_quiet.txt")" "$(without_status "$d/preview.txt" | perl -0777 -pe 's/\r\nsievedisc: [^\r\n]*//g' | od -An -c)"

  CASE="progress: not at a terminal"
  cp "$d/before.iso" "$d/err.iso"
  in_pty "$d/err.txt" "cd '$d' && '$tool' -j 1 err.iso 20 </dev/null 2>err.stderr"
  check "standard error into a file: nothing there" test ! -s "$d/err.stderr"
  check "standard error into a file: no cursor controls" not grep -q $'\e' "$d/err.txt"
  cp "$d/before.iso" "$d/bg.iso"
  in_pty "$d/bg.txt" "set -m; cd '$d' && '$tool' -j 1 bg.iso 20 </dev/null & wait"
  check "in the background: no cursor controls" not grep -q $'\e' "$d/bg.txt"
  check "in the background: no summary" not grep -q 'sievedisc: ' "$d/bg.txt"
  check "in the background: the same image" cmp -s "$d/quiet.iso" "$d/bg.iso"

  CASE="progress: --progress into a pipe"
  cp "$d/before.iso" "$d/disc.iso"
  run_tool "$d" -j 1 --progress disc.iso 20
  check_eq "status" 1 "$RUN_STATUS"
  check "console as without progress" cmp -s <(tr -d '\r' <"$d/quiet.txt") "$d/stdout"
  check "no cursor controls into a pipe" not grep -q $'\e' "$d/stderr"
  check "every line of standard error a status or the summary" not grep -vE \
    "^($STATUS_RE|sievedisc: disc[.]iso: 3 \.GZ files: .*|sievedisc: disc[.]iso: \.GZ data .*)$" "$d/stderr"
  check_eq "the summary's two lines" 2 "$(grep -c -e '^sievedisc: disc[.]iso: 3 .GZ files: 1 thinned' -e '^sievedisc: disc[.]iso: .GZ data' "$d/stderr")"
  check "the image as without progress" cmp -s "$d/quiet.iso" "$d/disc.iso"

  CASE="progress: ended by a signal"
  cp "$d/before.iso" "$d/term.iso"
  in_pty "$d/term.txt" "cd '$d' && { '$tool' -j 1 term.iso 20 </dev/null & pid=\$!; sleep 1.5; kill -TERM \$pid; wait \$pid; }"
  check "the event is shown" grep -q 'CTRL_SHUTDOWN_EVENT detected' "$d/term.txt"
  check "a status was shown before it" grep -qaE "$STATUS_RE" "$d/term.txt"
  check_eq "no console text over a status, none left at the end" 0 "$(status_overwritten "$d/term.txt")"
}

# --- the process on a Unix system ----------------------------------------

# same_as_reference DIR IMAGE LOG: console, image and log messages are those
# of the normal run in $UNIX_REF.
same_as_reference() {
  check "console as in a normal run" cmp -s "$UNIX_REF/stdout" "$1/stdout"
  check "image as after a normal run" cmp -s "$UNIX_REF/disc.iso" "$2"
  check_log "$3" 0 "${UNIX_MSGS[@]}"
}

# Pid of a run started in the background in DIR, with hang-ups ignored as
# nohup does and standard output into the file descriptor OUT.
start_ignoring_hangups() {  # DIR OUT ARGS...
  local dir=$1 out=$2
  shift 2
  (cd "$dir" && trap '' HUP && exec setsid "$SIEVEDISC" "$@" </dev/null >&"$out" 2>stderr) &
  HUP_PID=$!
}

# Whether the process is blocked writing into a full pipe, within 10 s.
blocked_on_pipe() {
  local rounds
  for ((rounds = 0; rounds < 200; rounds++)); do
    [[ $(cat "/proc/$1/wchan" 2>/dev/null) == *pipe_write* ]] && return 0
    sleep 0.05
  done
  return 1
}

case_unix_process() {
  CASE="unix process"
  local d=$WORK/unix
  UNIX_REF=$d/ref
  mkdir -p "$d/src" "$UNIX_REF"
  make_data "$d/src/DATA01.GZ" --records 40 --rates 200,100,20,1 --seed 1
  make_data "$d/src/DATA02.GZ" --records 30 --rates 200,40,20,0.1 --seed 2
  make_iso "$d/src" "$d/pristine.iso"
  cp "$d/pristine.iso" "$UNIX_REF/disc.iso"
  run_tool "$UNIX_REF" disc.iso 20
  check_status
  if cmp -s "$d/pristine.iso" "$UNIX_REF/disc.iso"; then
    die "a normal run left the image as it was"
  fi
  mapfile -t UNIX_MSGS < <(console_messages "$UNIX_REF")

  # The reader (head -c1) has taken its byte and gone before the run writes
  # anything: every write meets a closed pipe.
  CASE="unix process: reader gone"
  cp "$d/pristine.iso" "$d/disc.iso"
  local out head_pid
  exec {out}> >(head -c1 >/dev/null)
  head_pid=$!
  printf x >&"$out"
  wait "$head_pid"
  RUN_BEFORE=$(date -u +%s)
  (cd "$d" && timeout -k 5 60 setsid -w "${LAUNCH[@]}" "$SIEVEDISC" disc.iso 20 </dev/null >&"$out" 2>stderr)
  RUN_STATUS=$?
  RUN_AFTER=$(date -u +%s)
  exec {out}>&-
  check_status
  check "image as after a normal run" cmp -s "$UNIX_REF/disc.iso" "$d/disc.iso"
  check_log "$d/disc.iso.log" 0 "${UNIX_MSGS[@]}"
  rm -f "$d/disc.iso.log"

  if [[ ${#LAUNCH[@]} -gt 0 ]]; then
    CASE="unix process"
    echo "SKIP [$CASE] signals, locks, FIFOs and deep directories are POSIX matters"
    return
  fi

  # Hang-up ignored at start (nohup): the run is held at its first console
  # write by a full pipe, so the hang-up surely comes while it works.
  CASE="unix process: hang-up ignored at start"
  cp "$d/pristine.iso" "$d/disc.iso"
  mkfifo "$d/pipe"
  local pipe reader
  exec {pipe}<>"$d/pipe"
  dd if=/dev/zero of=/dev/fd/$pipe oflag=nonblock bs=4096 count=1024 status=none 2>/dev/null
  RUN_BEFORE=$(date -u +%s)
  start_ignoring_hangups "$d" "$pipe" disc.iso 20
  exec {pipe}>&-
  if blocked_on_pipe "$HUP_PID"; then pass; else fail "run never blocked on its full output pipe"; fi
  kill -HUP "$HUP_PID"
  cat "$d/pipe" >"$d/drained" &
  reader=$!
  wait "$HUP_PID"
  RUN_STATUS=$?
  RUN_AFTER=$(date -u +%s)
  wait "$reader"
  tr -d '\0' <"$d/drained" >"$d/stdout"
  check_status
  same_as_reference "$d" "$d/disc.iso" "$d/disc.iso.log"
  rm -f "$d/disc.iso.log" "$d/pipe" "$d/drained"

  # Another run holds the image (flock(1) here): nothing changes.
  CASE="unix process: image held by another run"
  cp "$d/pristine.iso" "$d/disc.iso"
  local held
  exec {held}<"$d/disc.iso"
  flock -n "$held" || die "flock could not take the image"
  run_tool "$d" disc.iso 20
  exec {held}<&-
  check_status
  check_file_is "console" "$d/stdout" $'\nCan not open ISO image'
  check "image unchanged" cmp -s "$d/pristine.iso" "$d/disc.iso"
  check_log "$d/disc.iso.log" 0 "Can not open ISO image"
  rm -f "$d/disc.iso.log"

  # A FIFO nobody reads at the log path: the job runs, the FIFO stays.
  CASE="unix process: FIFO at the log path"
  cp "$d/pristine.iso" "$d/disc.iso"
  mkfifo "$d/disc.iso.log"
  run_tool "$d" disc.iso 20
  check_status
  check "console as in a normal run" cmp -s "$UNIX_REF/stdout" "$d/stdout"
  check "image as after a normal run" cmp -s "$UNIX_REF/disc.iso" "$d/disc.iso"
  check "log path still a FIFO" test -p "$d/disc.iso.log"
  rm -f "$d/disc.iso.log"

  # A working directory deeper than PATH_MAX: the image named relative to
  # it, absolute, and by a long relative path from above; each log lies
  # beside its image.
  CASE="unix process: deep working directory"
  local part rel="" i here=$PWD
  part=$(printf 'd%.0s' {1..250})
  cd "$d" || die "cd $d"
  for ((i = 0; i < 17; i++)); do
    mkdir "$part" && cd "$part" || die "could not go $i levels deep"
    rel+=$part/
  done
  check "working directory deeper than 4096 bytes" test "${#PWD}" -gt 4096
  local deep=$PWD name
  for name in rel abs up; do
    cp "$d/pristine.iso" "$name.iso"
  done
  run_tool . rel.iso 20
  same_as_reference . rel.iso rel.iso.log
  run_tool . "$deep/abs.iso" 20
  same_as_reference . abs.iso abs.iso.log
  run_tool "$d" "${rel}up.iso" 20
  cp "$d/stdout" stdout
  same_as_reference . up.iso up.iso.log
  cd "$here" || die "cd $here"
}

# --chunked: a file of several chunks comes out the same for any worker
# count, in other bytes than without the option but with the same kept
# records; console and log are those of a run without it.
case_chunked() {
  CASE="chunked members"
  local d=$WORK/chunked src=$WORK/chunked/src args
  mkdir -p "$src"
  make_data "$src/LARGE.GZ" --records 1200 --rates 200,100,20,1 --seed 31 \
    --expect 20 "$d/large.keep"
  make_data "$src/SMALL.GZ" --records 20 --rates 200,20 --seed 32 \
    --expect 20 "$d/small.keep"
  make_iso "$src" "$d/before.iso"
  cp "$d/before.iso" "$d/disc.iso"
  run_tool "$d" -j 1 disc.iso 20
  cp "$d/disc.iso" "$d/plain.iso"
  cp "$d/stdout" "$d/plain.out"
  cut -d'#' -f2- "$d/disc.iso.log" >"$d/plain.log"
  for args in "--chunked -j 1" "-j 3 --chunked" "--chunked -j 2"; do
    cp "$d/before.iso" "$d/disc.iso"
    rm -f "$d/disc.iso.log"
    run_tool "$d" $args disc.iso 20
    check_eq "exit status with $args" 0 "$RUN_STATUS"
    check "console with $args as without the option" cmp -s "$d/plain.out" "$d/stdout"
    cut -d'#' -f2- "$d/disc.iso.log" >"$d/chunked.log"
    check "log with $args as without the option" cmp -s "$d/plain.log" "$d/chunked.log"
    check_quiet_stderr "$d"
    isoinfo -i "$d/disc.iso" -x "/LARGE.GZ;1" >"$d/large.gz"
    check "LARGE.GZ with $args gunzips to the kept records" \
      cmp -s "$d/large.keep" <(gzip -dc <"$d/large.gz")
    isoinfo -i "$d/disc.iso" -x "/SMALL.GZ;1" >"$d/small.gz"
    check "SMALL.GZ with $args gunzips to the kept records" \
      cmp -s "$d/small.keep" <(gzip -dc <"$d/small.gz")
    if [[ $args == "--chunked -j 1" ]]; then
      cp "$d/disc.iso" "$d/first.iso"
      check "a file of several chunks comes out in other bytes" \
        not cmp -s "$d/plain.iso" "$d/disc.iso"
    else
      check "image with $args as with --chunked -j 1" cmp -s "$d/first.iso" "$d/disc.iso"
    fi
  done
}

# --keep-damaged: a file that does not expand stays exactly as it was, and
# says so; the status is that of a file left by an error.
case_keep_damaged() {
  CASE="keep damaged files"
  local d=$WORK/keep src=$WORK/keep/src
  mkdir -p "$src"
  make_data "$src/GOOD.GZ" --records 40 --rates 200,20 --seed 41 --expect 20 "$d/good.keep"
  printf 'not a gzip file\n' >"$src/JUNK.GZ"
  make_iso "$src" "$d/disc.iso"
  cp "$d/disc.iso" "$d/before.iso"
  run_tool "$d" disc.iso 20 --keep-damaged
  check_eq "status with a damaged file kept" 1 "$RUN_STATUS"
  check "the kept file says so" grep -qx 'File JUNK.GZ;1 uncompress error, left unchanged' "$d/stdout"
  check_quiet_stderr "$d"
  check "JUNK.GZ reads back as it was" cmp -s "$src/JUNK.GZ" <(isoinfo -i "$d/disc.iso" -x "/JUNK.GZ;1")
  check "JUNK.GZ the same in the Joliet tree" cmp -s "$src/JUNK.GZ" <(isoinfo -J -i "$d/disc.iso" -x "/JUNK.GZ")
  check "GOOD.GZ thinned beside it" cmp -s "$d/good.keep" <(isoinfo -i "$d/disc.iso" -x "/GOOD.GZ;1" | gzip -dc)
  check "GOOD.GZ thinned in the Joliet tree too" cmp -s "$d/good.keep" <(isoinfo -J -i "$d/disc.iso" -x "/GOOD.GZ" | gzip -dc)
  check_log "$d/disc.iso.log" 0 "GOOD.GZ;1 $(size_of "$src/GOOD.GZ")" "JUNK.GZ;1 16" \
    "File JUNK.GZ;1 uncompress error, left unchanged"
}

# What follows a file's gzip members, if not zeros, stays with the file;
# the bytes of a partial last record stay after the kept records.
case_data_after_members() {
  CASE="data after members"
  local d=$WORK/after src=$WORK/after/src
  mkdir -p "$src"
  make_data "$d/a.gz" --records 30 --rates 200,20 --seed 51 --expect 20 "$d/a.keep"
  make_data "$d/b.gz" --records 10 --rates 200,1 --seed 52
  cp "$d/a.gz" "$src/TEXT.GZ"
  printf 'appended notes, not gzip\n' >>"$src/TEXT.GZ"
  cp "$d/a.gz" "$src/CUT.GZ"
  head -c $(($(size_of "$d/b.gz") - 9)) "$d/b.gz" >>"$src/CUT.GZ"
  cp "$d/a.gz" "$src/PAD.GZ"
  head -c 3000 /dev/zero >>"$src/PAD.GZ"
  make_data "$src/HALF.GZ" --records 300 --rates 200,20 --seed 53 \
    --tail-bytes 512 --expect 20 "$d/half.keep"
  make_iso "$src" "$d/disc.iso"
  cp "$d/disc.iso" "$d/before.iso"
  run_tool "$d" -n disc.iso 20
  check_eq "status of the preview" 1 "$RUN_STATUS"
  cp "$d/stdout" "$d/preview.txt"
  run_tool "$d" disc.iso 20
  check_eq "status with data after members" 1 "$RUN_STATUS"
  check_quiet_stderr "$d"
  local at
  at=$(size_of "$d/a.gz")
  local name
  for name in TEXT CUT; do
    check "$name.GZ says where its members end" grep -qx \
      "File $name.GZ;1 has data after byte $at that does not uncompress, left unchanged" "$d/stdout"
    check "$name.GZ: the preview says the same" grep -qx \
      "File $name.GZ;1 has data after byte $at that does not uncompress, left unchanged" "$d/preview.txt"
    check "$name.GZ reads back byte for byte" cmp -s "$src/$name.GZ" <(isoinfo -i "$d/disc.iso" -x "/$name.GZ;1")
    check "$name.GZ the same in the Joliet tree" cmp -s "$src/$name.GZ" <(isoinfo -J -i "$d/disc.iso" -x "/$name.GZ")
  done
  check "PAD.GZ: zeros after the member are a clean end" cmp -s "$d/a.keep" \
    <(isoinfo -i "$d/disc.iso" -x "/PAD.GZ;1" | gzip -dc)
  check "HALF.GZ: the half record stays after the kept records" cmp -s "$d/half.keep" \
    <(isoinfo -i "$d/disc.iso" -x "/HALF.GZ;1" | gzip -dc)
  check "HALF.GZ: the preview tells of the half record" grep -qx \
    '  and 512 B after the last whole record, kept after the kept records' "$d/preview.txt"
}

# log_messages LOG: the messages of its lines, one per line, after
# checking that each line is whole.
log_messages() {
  local re=$'^[0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{2}\\.[0-9]{2}\\.[0-9]{4}  #(.*)#\r$'
  local line
  [[ ! -s $1 || $(tail -c 1 "$1" | od -An -tx1 | tr -d ' ') == 0a ]] || echo "(cut line)"
  while IFS= read -r line; do
    if [[ $line =~ $re ]]; then printf '%s\n' "${BASH_REMATCH[1]}"; else echo "(bad line)"; fi
  done <"$1"
}

# A run killed at each of its image writes in turn, just before it (the
# process dies in the call): every line the write follows is in the log,
# whole, and on the console; the log holds only lines of a whole run, in
# its order; and a run again ends with the whole run's image.
case_killed_before_a_write() {
  CASE="killed before a write"
  # The kill is the kernel's, through the tracer: a native build only.
  [[ ${#LAUNCH[@]} -eq 0 ]] || return 0
  if ! strace -qq -o /dev/null true 2>/dev/null; then
    echo "note: $CASE not run: this machine does not let strace trace"
    return 0
  fi
  local d=$WORK/killed src=$WORK/killed/src
  mkdir -p "$src"
  make_data "$src/DATA01.GZ" --records 60 --rates 200,20 --seed 71
  make_data "$src/DATA02.GZ" --records 50 --rates 200,100,20 --seed 72 --members 3
  make_data "$src/DATA03.GZ" --records 40 --rates 20,1 --seed 73
  make_data "$src/DATA04.GZ" --records 30 --rates 200,1 --seed 74
  printf 'not a gzip file\n' >"$src/JUNK.GZ"
  make_iso "$src" "$d/pristine.iso"
  cp "$d/pristine.iso" "$d/whole.iso"
  (cd "$d" && strace -f -qq -o trace -e trace=write,pwrite64 -e signal=none \
    "$SIEVEDISC" whole.iso 20 </dev/null >/dev/null 2>&1)
  local -a writes
  # For each image write, the log lines before it.
  mapfile -t writes < <(awk '
    /pwrite64\(/ { print lines }
    /write\([0-9]+, "[0-9][0-9]:[0-9][0-9]:[0-9][0-9] / { lines++ }' "$d/trace")
  check "the traced run wrote to the image" test "${#writes[@]}" -gt 4
  local whole_log
  whole_log=$(log_messages "$d/whole.iso.log")
  local k killed_log
  for ((k = 1; k <= ${#writes[@]}; k++)); do
    cp "$d/pristine.iso" "$d/disc.iso"
    rm -f "$d/disc.iso.log"
    (cd "$d" && timeout -k 5 60 strace -f -qq -o /dev/null -e trace=pwrite64 \
      -e inject=pwrite64:signal=SIGKILL:when=$k \
      "$SIEVEDISC" disc.iso 20 </dev/null >stdout 2>stderr) 2>/dev/null
    check "write $k: the run was killed" test $? -ne 0
    killed_log=$(log_messages "$d/disc.iso.log")
    check_eq "write $k: the log lines before it" "${writes[k - 1]}" \
      "$(grep -c . <<<"$killed_log")"
    check_eq "write $k: the log is the whole run's so far" "$killed_log" \
      "$(head -n "${writes[k - 1]}" <<<"$whole_log")"
    check_eq "write $k: the console has every line the log has" "$killed_log" \
      "$(console_messages "$d" | head -n "${writes[k - 1]}")"
    run_tool "$d" disc.iso 20
    check "write $k: a run again ends with the whole run's image" \
      cmp -s "$d/whole.iso" "$d/disc.iso"
  done
}

# The log moved away while a run writes it: the run's standard output is a
# pipe no one reads for a while, so the run is held half-way, with more
# lines to come than the pipe can hold, when the log is moved.  Every line
# of the run lands in the moved log, and no new one is made.
case_log_moved_during_run() {
  CASE="log moved during a run"
  [[ ${#LAUNCH[@]} -eq 0 ]] || return 0
  local d=$WORK/moved src=$WORK/moved/src
  mkdir -p "$src"
  make_data "$src/DATA01.GZ" --records 30 --rates 200,20 --seed 81
  local i
  for ((i = 0; i < 6000; i++)); do printf 'n' >"$src/$(printf 'N%05d.TXT' "$i")"; done
  make_data "$src/ZLAST.GZ" --records 30 --rates 200,20 --seed 82
  make_iso "$src" "$d/disc.iso"
  mkfifo "$d/out.fifo"
  (cd "$d" && exec timeout -k 5 60 "$SIEVEDISC" disc.iso 20 </dev/null >out.fifo 2>stderr) &
  local run=$!
  exec {fifo}<"$d/out.fifo"
  # A few lines only: the rest of the run's output is more than a pipe
  # holds, so the run cannot be done before the move.
  head -c 100 <&"$fifo" >/dev/null
  mv "$d/disc.iso.log" "$d/moved.log"
  cat <&"$fifo" >"$d/stdout"
  exec {fifo}<&-
  wait "$run"
  RUN_STATUS=$?
  check_eq "status of the run" 0 "$RUN_STATUS"
  check "no new log at the old path" test ! -e "$d/disc.iso.log"
  check_eq "the moved log has every line of the run" 6002 \
    "$(log_messages "$d/moved.log" | grep -c ' [0-9]*$')"
  check_eq "the moved log's last line is the last file's" \
    "ZLAST.GZ;1 $(size_of "$src/ZLAST.GZ")" "$(log_messages "$d/moved.log" | tail -n 1)"
}

source "$(dirname "${BASH_SOURCE[0]}")/udf_e2e.sh"
source "$(dirname "${BASH_SOURCE[0]}")/checksums_e2e.sh"
source "$(dirname "${BASH_SOURCE[0]}")/levels_e2e.sh"
source "$(dirname "${BASH_SOURCE[0]}")/names_e2e.sh"
source "$(dirname "${BASH_SOURCE[0]}")/report_e2e.sh"

# In order: case_worker_count works on case_whole_run's image.
CASES=(
  case_command_line
  case_reference_edges
  case_frequency_argument
  case_left_as_it_was
  case_whole_run
  case_worker_count
  case_chunked
  case_levels
  case_keep_damaged
  case_data_after_members
  case_killed_before_a_write
  case_log_moved_during_run
  case_cut_short
  case_genisoimage
  case_udf_bridge
  case_names_that_follow
  case_hard_links
  case_names_in_directories
  case_other_lengths
  case_sessions
  case_boot_entry
  case_checksums
  case_implanted_texts
  case_damaged_older_session
  case_preview
  case_progress
  case_unix_process
  case_report
  case_report_running
  case_job_resources
  case_one_stream
  case_log_refused
)
# SIEVEDISC_E2E_CASES="case_a case_b" runs only those, in that order.
[[ -z ${SIEVEDISC_E2E_CASES-} ]] || read -ra CASES <<<"$SIEVEDISC_E2E_CASES"
for c in "${CASES[@]}"; do
  declare -F "$c" >/dev/null || die "no case $c"
  "$c"
done

echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
