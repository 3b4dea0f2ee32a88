# End-to-end: a file is its data.  Every record of every tree that names
# the extent a root .GZ file starts at, with the length that file had, is
# another name of it (a hard link, a Joliet or UDF name in a directory of
# its own, the same file in an earlier session) and must read back as the
# file does after a run; a record of length 0 there is an empty file and
# stays empty; a record there of any other length is not the file's, is
# left as it is and is named on standard error.  Sourced by
# sievedisc_e2e.sh, whose helpers it uses (and udf_e2e.sh's, and
# checksums_e2e.sh's); needs pycdlib for Debian's python3, 7z and xorriso.
#
# SIEVEDISC_E2E_LISTINGS=DIR keeps the isoinfo and pycdlib listings of the
# hard-linked and the multi-session images, before and after their runs,
# in DIR (default: under the work directory, which goes at the end).

# --- reading every name ----------------------------------------------------

# pycdlib_tree_view IMAGE VIEW: "path length md5 block" of every file in
# every directory of VIEW (iso9660, joliet or udf) as pycdlib reads it: the
# length the name's own record holds, and the md5 of that many bytes at the
# block it names (for UDF, the partition start plus the entry's first
# allocation).  A UDF entry whose allocation lengths or recorded block
# count do not go with its information length says so after its row, so
# that a name given a length but not the blocks to hold it shows.
pycdlib_tree_view() {
  /usr/bin/python3 - "$1" "$2" <<'PY' 2>"$WORK/pycdlib.err" || echo "unreadable: $(tail -1 "$WORK/pycdlib.err")"
import hashlib, sys
import pycdlib
image, view = sys.argv[1], sys.argv[2]
key = {"iso9660": "iso_path", "joliet": "joliet_path", "udf": "udf_path"}[view]
iso = pycdlib.PyCdlib()
iso.open(image)
raw = open(image, "rb").read()
partition_start = iso.udf_main_descs.partitions[0].part_start_location if view == "udf" else 0
rows = []
for top, dirs, files in iso.walk(**{key: "/"}):
    for name in files:
        path = top.rstrip("/") + "/" + name
        rec = iso.get_record(**{key: path})
        note = ""
        if view == "udf":
            length = rec.info_len
            block = partition_start + rec.alloc_descs[0].log_block_num if rec.alloc_descs else 0
            allocated = sum(a.extent_length for a in rec.alloc_descs)
            if allocated != length or rec.log_block_recorded != (length + 2047) // 2048:
                note = " (AD length %d, blocks recorded %d)" % (allocated, rec.log_block_recorded)
        else:
            length = rec.data_length
            block = rec.extent_location()
        data = raw[block * 2048:block * 2048 + length]
        rows.append("%s %d %s %d%s" % (path.split(";")[0], length,
                                       hashlib.md5(data).hexdigest(), block, note))
print("\n".join(sorted(rows)))
PY
}

# raw_tree_view IMAGE DESCRIPTOR_BYTE [offsets]: the same rows for the tree
# of any volume descriptor, an earlier session's or an ISO 9660:1999 one
# (which pycdlib does not read), walked record by record; with a third
# argument each row ends with the byte offset of its record.
raw_tree_view() {
  /usr/bin/python3 - "$@" <<'PY' 2>"$WORK/raw.err" || echo "unreadable: $(tail -1 "$WORK/raw.err")"
import hashlib, sys
image, vd = sys.argv[1], int(sys.argv[2])
offsets = len(sys.argv) > 3
img = open(image, "rb").read()
bs = int.from_bytes(img[vd + 128:vd + 130], "little")
wide = img[vd] == 2 and img[vd + 88:vd + 91] in (b"%/@", b"%/C", b"%/E")
rows = []
def walk(extent, size, path, seen):
    for block in range(extent, extent + (size + bs - 1) // bs):
        base, o = block * bs, 0
        while o + 34 <= bs and img[base + o]:
            r = img[base + o:base + o + img[base + o]]
            at, o = base + o, o + r[0]
            ident = r[33:33 + r[32]]
            if ident in (b"\0", b"\1"):
                continue
            name = ident.decode("utf-16-be" if wide else "latin-1").split(";")[0]
            start = int.from_bytes(r[2:6], "little")
            length = int.from_bytes(r[10:14], "little")
            if r[25] & 2:
                if start not in seen:
                    walk(start, length, path + "/" + name, seen | {start})
                continue
            data = img[start * bs:start * bs + length]
            rows.append("%s/%s %d %s %d%s" % (path, name, length, hashlib.md5(data).hexdigest(),
                                              start, " %d" % at if offsets else ""))
root = img[vd + 156:vd + 190]
walk(int.from_bytes(root[2:6], "little"), int.from_bytes(root[10:14], "little"), "", set())
print("\n".join(sorted(rows)))
PY
}

# descriptor_block IMAGE SESSION_START TYPE VERSION: the block of the first
# volume descriptor of that type and version in the session's set.
descriptor_block() {
  local b type
  for ((b = $2 + 16; b < $2 + 48; b++)); do
    type=$(bytes "$1" $((b * 2048)) 1)
    ((type == 255)) && return 1
    ((type == $3)) && (($(bytes "$1" $((b * 2048 + 6)) 1) == $4)) && { echo "$b"; return; }
  done
  return 1
}

# names_view IMAGE VIEW: pycdlib's view (iso9660, joliet, udf), or raw:BLOCK
# for the tree of the descriptor at BLOCK.
names_view() {
  case $2 in
    raw:*) raw_tree_view "$1" $((${2#raw:} * 2048)) ;;
    *) pycdlib_tree_view "$1" "$2" ;;
  esac
}

# "path length" of every file in every directory, as isoinfo lists the tree
# its options name.
isoinfo_tree_sizes() {
  isoinfo -i "$1" "${@:2}" -l |
    awk '/^Directory listing of / { dir = $4; sub(/\/$/, "", dir) }
         /^-/ { name = $NF; sub(/;1$/, "", name); print dir "/" name, $5 }' | LC_ALL=C sort
}
# The same as 7-Zip reads the UDF file system.
udf_tree_sizes() {
  7z l -tUdf -slt "$1" 2>/dev/null |
    awk '/^----------/ { files = 1 } files && /^Path = / { path = substr($0, 8) }
         files && /^Folder = -/ { file = 1 } files && /^Folder = \+/ { file = 0 }
         files && /^Size = / && file { print "/" path, $3 }' | LC_ALL=C sort
}

# --- what every name must read after a run ---------------------------------

# names_finals BEFORE AFTER: "block old_length new_length new_md5" of each
# .GZ file of the primary root, as the primary tree records it before and
# after the run.
names_finals() {
  LC_ALL=C join <(pycdlib_tree_view "$1" iso9660 | awk '$1 ~ /^\/[^\/]*\.[gG][zZ]/ { print $1, $4, $2 }' | LC_ALL=C sort) \
    <(pycdlib_tree_view "$2" iso9660 | awk '$1 ~ /^\/[^\/]*\.[gG][zZ]/ { print $1, $2, $3 }' | LC_ALL=C sort) |
    awk '{ print $2, $3, $4, $5 }'
}

# names_expected FINALS VIEW_BEFORE: the view a correct run leaves.  A name
# on a rewritten file's block with its old length reads as the file now
# does; one there of another non-zero length keeps its length (its bytes
# are the file's new ones: "-"); every other name is as it was.
names_expected() {
  awk 'FNR == NR { final[$1 " " $2] = $3 " " $4; rewritten[$1] = 1; next }
       ($4 " " $2) in final { split(final[$4 " " $2], f, " "); print $1, f[1], f[2], $4; next }
       $2 > 0 && ($4 in rewritten) { $3 = "-" }
       { print }' "$1" "$2"
}
# names_masked EXPECTED VIEW_AFTER: the view with "-" where EXPECTED has it.
names_masked() {
  awk 'FNR == NR { if ($3 == "-") masked[$1] = 1; next } ($1 in masked) { $3 = "-" } { print }' "$1" "$2"
}

# check_rows WHAT EXPECTED ACTUAL: the two files hold the same lines; on a
# difference the lines of each that the other lacks.
check_rows() {
  if cmp -s "$2" "$3"; then pass; else
    fail "$1: expected, got: $(diff "$2" "$3" | grep '^[<>]' | tr '\n' ';' | head -c 1500)"
  fi
}

# check_every_name BEFORE AFTER MIN_OTHER_NAMES VIEW...: each view of AFTER
# is what names_expected makes of the same view of BEFORE, and the readers
# of our own (isoinfo, 7-Zip) list the lengths pycdlib does.  At least
# MIN_OTHER_NAMES names besides the primary root's .GZ files must be on the
# block of one of them with its length, or the fixture tests nothing.
check_every_name() {
  local before=$1 after=$2 min=$3 view others=0 tmp=$WORK/names.view
  shift 3
  names_finals "$before" "$after" >"$tmp.finals"
  [[ -s $tmp.finals ]] || die "no .GZ file in the primary root of ${before##*/}"
  for view in "$@"; do
    names_view "$before" "$view" >"$tmp.before"
    [[ -s $tmp.before ]] && not grep -q '^unreadable' "$tmp.before" ||
      die "${before##*/}: no $view view: $(head -c 200 "$tmp.before")"
    names_view "$after" "$view" >"$tmp.after"
    names_expected "$tmp.finals" "$tmp.before" >"$tmp.expected"
    others=$((others + $(awk -v primary="$([[ $view == iso9660 ]] && echo 1)" '
      FNR == NR { k[$1 " " $2] = 1; next }
      ($4 " " $2) in k && !(primary && $1 ~ /^\/[^\/]*\.[gG][zZ]/) { n++ }
      END { print n + 0 }' "$tmp.finals" "$tmp.before")))
    names_masked "$tmp.expected" "$tmp.after" >"$tmp.masked"
    check_rows "$view: each name of a rewritten file as the file, the rest as they were" \
      "$tmp.expected" "$tmp.masked"
    local reader=()
    case $view in
      iso9660) reader=(isoinfo_tree_sizes "$after") ;;
      joliet) reader=(isoinfo_tree_sizes "$after" -J) ;;
      udf) reader=(udf_tree_sizes "$after") ;;
    esac
    [[ ${#reader[@]} -eq 0 ]] || check_eq "$view: ${reader[0]} lists the lengths pycdlib does" \
      "$(awk '{ print $1, $2 }' "$tmp.after" | LC_ALL=C sort)" "$("${reader[@]}")"
  done
  ((others >= min)) || die "${before##*/}: $others other names of root .GZ files, not $min"
}

# check_root_file IMAGE NAME OUTCOME REFERENCE: the primary root's NAME
# after a run, by isoinfo: fit (gunzips to REFERENCE, the kept records),
# same (is REFERENCE byte for byte) or erased (length 0).  Session options
# for isoinfo may follow.
check_root_file() {
  local img=$1 name=$2 outcome=$3 ref=$4 got=$WORK/names.root what
  what="$name${5+ (isoinfo ${*:5})}"
  isoinfo -i "$img" "${@:5}" -x "/$name;1" >"$got" 2>/dev/null || : >"$got"
  case $outcome in
    fit)
      # gzip passes over zeros after a member without a word: a name longer
      # than the new member shows only in what its last bytes are.
      check "$what: gunzips to the kept records" cmp -s "$ref" <(gzip -dc <"$got" 2>/dev/null)
      check_eq "$what: ends with the member's trailer" "$(size_of "$ref")" \
        "$( (($(size_of "$got") >= 4)) && u32le "$got" $(($(size_of "$got") - 4)))"
      ;;
    same) check "$what: as it was" cmp -s "$ref" "$got" ;;
    erased) check_eq "$what: erased" 0 "$(size_of "$got")" ;;
  esac
}

# names_listing TAG IMAGE [SESSION_START]: isoinfo's and pycdlib's listings
# of IMAGE (and of the session starting there) appended to TAG.txt, which
# names_listing_start TAG empties.
NAMES_LISTINGS=${SIEVEDISC_E2E_LISTINGS:-$WORK/listings}
names_listing_start() { mkdir -p "$NAMES_LISTINGS" && : >"$NAMES_LISTINGS/$1.txt"; }
names_listing() {
  local view
  {
    echo "===== ${2##*/} ($(md5sum <"$2" | cut -c1-8))"
    echo "--- isoinfo -l"; isoinfo -i "$2" -l
    echo "--- isoinfo -J -l"; isoinfo -i "$2" -J -l 2>&1
    for view in iso9660 joliet udf; do
      [[ $view != udf || -n $(udf_tree_sizes "$2") ]] || continue
      echo "--- pycdlib $view: path length md5 block"; pycdlib_tree_view "$2" "$view"
    done
    if [[ -n ${3-} ]]; then
      echo "--- isoinfo -T $3 -l"; isoinfo -i "$2" -T "$3" -l
      echo "--- isoinfo -T $3 -J -l"; isoinfo -i "$2" -T "$3" -J -l 2>&1
    fi
  } >>"$NAMES_LISTINGS/$1.txt"
}

# --- cases -----------------------------------------------------------------

# Hard links: genisoimage -cache-inodes gives a root .GZ file, its link in a
# directory and a root link of another name one extent; pycdlib's
# add_hard_link gives the root file Joliet and UDF names (and a primary
# one) in directories it has no other name in.
case_hard_links() {
  CASE="hard links"
  local d=$WORK/links src=$WORK/links/src
  mkdir -p "$src/DIR1"
  make_data "$src/LOG05.GZ" --records 60 --rates 200,20 --seed 71 --expect 20 "$d/keep"
  ln "$src/LOG05.GZ" "$src/DIR1/FOO.GZ"
  ln "$src/LOG05.GZ" "$src/NOTES.TXT"
  genisoimage -quiet -cache-inodes -J -R -udf -V E2E -o "$d/genisoimage.iso" "$src" \
    >"$d/producer" 2>&1 || die "genisoimage: $(cat "$d/producer")"
  /usr/bin/python3 - "$src/LOG05.GZ" "$d/pycdlib.iso" <<'PY' >"$d/producer" 2>&1 || die "pycdlib: $(cat "$d/producer")"
import sys
import pycdlib
iso = pycdlib.PyCdlib()
iso.new(interchange_level=3, joliet=3, udf="2.60", vol_ident="E2E")
iso.add_file(sys.argv[1], iso_path="/LOG05.GZ;1", joliet_path="/LOG05.GZ", udf_path="/LOG05.GZ")
for p in ("/SUB", "/SUB/DEEP"):
    iso.add_directory(iso_path=p, joliet_path=p, udf_path=p)
iso.add_hard_link(iso_old_path="/LOG05.GZ;1", joliet_new_path="/SUB/LINK.GZ")
iso.add_hard_link(iso_old_path="/LOG05.GZ;1", udf_new_path="/SUB/DEEP/LINK.GZ")
iso.add_hard_link(iso_old_path="/LOG05.GZ;1", iso_new_path="/SUB/DEEP/COPY.GZ;1")
iso.write(sys.argv[2])
PY
  # image | names besides the primary root's on its extent
  local img others view path
  names_listing_start hard_links
  while IFS='|' read -r img others; do
    CASE="hard links: $img"
    cp "$d/$img.iso" "$d/$img.before.iso"
    names_listing hard_links "$d/$img.before.iso"
    run_tool "$d" "$img.iso" 20
    check_eq "status" 0 "$RUN_STATUS"
    check_quiet_stderr "$d"
    names_listing hard_links "$d/$img.iso"
    check_root_file "$d/$img.iso" LOG05.GZ fit "$d/keep"
    check_every_name "$d/$img.before.iso" "$d/$img.iso" "$others" iso9660 joliet udf
    # Every name is this one file: each reads back, by a reader of its own
    # tree, as the primary root's name does.
    isoinfo -i "$d/$img.iso" -x "/LOG05.GZ;1" >"$d/primary"
    rm -rf "$d/x" && mkdir "$d/x"
    udf_quiet 7z x -tUdf -o"$d/x" "$d/$img.iso"
    for view in iso9660 joliet udf; do
      local differ=() count=0
      while read -r path _; do
        count=$((count + 1))
        case $view in
          iso9660) isoinfo -i "$d/$img.iso" -x "$path;1" ;;
          joliet) isoinfo -i "$d/$img.iso" -J -x "$path" ;;
          udf) cat "$d/x$path" ;;
        esac 2>/dev/null | cmp -s "$d/primary" - || differ+=("$path")
      done < <(pycdlib_tree_view "$d/$img.before.iso" "$view")
      check_eq "$view: each of its $count names reads back as the primary root's file" "" "${differ[*]}"
    done
  done <<'EOF'
genisoimage|8
pycdlib|5
EOF
}

# An ordinary layout from each producer, whose directories hold links to
# root files that a run thins, leaves as they are (nothing to drop) and
# erases or, with --keep-damaged, keeps; and a copy that is no link.
# xorriso's -iso-level 4 adds an ISO 9660:1999 tree.
case_names_in_directories() {
  CASE="names in directories"
  local d=$WORK/dirnames src=$WORK/dirnames/src
  mkdir -p "$src/SUB/DEEP"
  make_data "$src/LOG05.GZ" --records 60 --rates 200,20 --seed 72 --expect 20 "$d/keep"
  make_data "$src/SLOW.GZ" --records 12 --rates 20,1,0.1 --seed 73
  printf 'not a gzip file\n' >"$src/JUNK.GZ"
  printf 'Demo disc\r\n' >"$src/README.TXT"
  ln "$src/LOG05.GZ" "$src/SUB/LINK.GZ"
  ln "$src/LOG05.GZ" "$src/SUB/DEEP/LOG05.DAT"
  ln "$src/SLOW.GZ" "$src/SUB/SLOW.GZ"
  ln "$src/JUNK.GZ" "$src/SUB/JUNK.BIN"
  cp "$src/LOG05.GZ" "$src/SUB/COPY.GZ"
  # producer | its options | other names on rewritten files' extents |
  # trees beside the primary one
  local producer opts others trees options junk
  while IFS='|' read -r producer opts others trees; do
    local -a cmd
    read -ra cmd <<<"$producer $opts"
    "${cmd[@]}" -o "$d/$producer.iso" "$src" >"$d/producer" 2>&1 ||
      die "$producer: $(cat "$d/producer")"
    local -a views=(iso9660)
    [[ $trees == *joliet* ]] && views+=(joliet)
    [[ $trees == *udf* ]] && views+=(udf)
    if [[ $trees == *1999* ]]; then
      local block
      block=$(descriptor_block "$d/$producer.iso" 0 2 2) || die "$producer: no ISO 9660:1999 descriptor"
      views+=("raw:$block")
    fi
    for options in "" --keep-damaged; do
      CASE="names in directories: $producer${options:+ $options}"
      cp "$d/$producer.iso" "$d/disc.iso"
      run_tool "$d" $options disc.iso 20
      check_eq "status" 1 "$RUN_STATUS"
      check_root_file "$d/disc.iso" LOG05.GZ fit "$d/keep"
      check_root_file "$d/disc.iso" SLOW.GZ same "$src/SLOW.GZ"
      junk=erased
      [[ -z $options ]] || junk=same
      check_root_file "$d/disc.iso" JUNK.GZ "$junk" "$src/JUNK.GZ"
      check_every_name "$d/$producer.iso" "$d/disc.iso" "$others" "${views[@]}"
      rm -f "$d/disc.iso.log"
    done
  done <<'EOF'
genisoimage|-quiet -cache-inodes -J -R -udf -V E2E|18|joliet udf
xorriso|-as mkisofs -quiet --hardlinks -iso-level 4 -J -R -V E2E|18|joliet 1999
EOF
}

# put_length IMAGE RECORD_OFFSET LENGTH: a directory record's data length,
# in both byte orders.
put_length() {
  local v=$3
  printf "$(printf '\\x%02x' $((v & 255)) $((v >> 8 & 255)) $((v >> 16 & 255)) $((v >> 24 & 255)) \
    $((v >> 24 & 255)) $((v >> 16 & 255)) $((v >> 8 & 255)) $((v & 255)))" |
    dd of="$1" bs=1 seek=$(($2 + 10)) conv=notrunc status=none
}

# Records on a thinned file's extent that are not the file: lengths put
# into hard links' records, in the primary tree and in Joliet's.  The
# record of another non-zero length is left and named; the one of length 0
# is an empty file; the file's other names follow it all the same.
# An El Torito entry that loads a .GZ file whole is one of its names: its
# count of 512-byte sectors follows the file.
case_boot_entry() {
  CASE="boot entry"
  STATUS["boot entry"]=0
  local d=$WORK/boot src=$WORK/boot/src
  mkdir -p "$src"
  make_data "$src/LOG05.GZ" --records 60 --rates 200,20 --seed 76 --expect 20 "$d/keep"
  local sectors=$((($(size_of "$src/LOG05.GZ") + 511) / 512))
  xorriso -as mkisofs -quiet -J -b LOG05.GZ -no-emul-boot -boot-load-size "$sectors" \
    -o "$d/disc.iso" "$src" >"$d/producer" 2>&1 || die "xorriso: $(cat "$d/producer")"
  boot_load_size() {
    xorriso -indev "$1" -report_el_torito plain 2>/dev/null |
      awk '/^El Torito boot img :/ { print $(NF - 1) }'
  }
  [[ $(boot_load_size "$d/disc.iso") == "$sectors" ]] ||
    die "xorriso did not load all of LOG05.GZ: $(boot_load_size "$d/disc.iso")"
  run_tool "$d" disc.iso 20
  check_status
  check_root_file "$d/disc.iso" LOG05.GZ fit "$d/keep"
  local now
  now=$(root_entries "$d/disc.iso" | awk '$5 == "LOG05.GZ;1" { print $3 }')
  check_eq "the boot entry loads the thinned file whole" \
    "$(((now + 511) / 512))" "$(boot_load_size "$d/disc.iso")"
}

case_other_lengths() {
  CASE="other lengths on a file's extent"
  local d=$WORK/otherlen src=$WORK/otherlen/src
  mkdir -p "$src/SUB"
  make_data "$src/LOG05.GZ" --records 60 --rates 200,20 --seed 74 --expect 20 "$d/keep"
  local old name
  old=$(size_of "$src/LOG05.GZ")
  for name in NOTES.TXT SUB/HEAD.BIN SUB/PIECE.BIN SUB/EMPTY.DAT; do
    ln "$src/LOG05.GZ" "$src/$name"
  done
  genisoimage -quiet -cache-inodes -J -R -udf -V E2E -o "$d/disc.iso" "$src" \
    >"$d/producer" 2>&1 || die "genisoimage: $(cat "$d/producer")"
  # tree | name | length put into its record | named on standard error
  local tree path length named svd at
  local -a edits
  mapfile -t edits <<EOF
primary|/SUB/HEAD.BIN|100|yes
joliet|/SUB/PIECE.BIN|$((old + 2048))|yes
primary|/SUB/EMPTY.DAT|0|
joliet|/SUB/EMPTY.DAT|0|
EOF
  svd=$(descriptor_block "$d/disc.iso" 0 2 1) || die "no Joliet descriptor"
  for tree in "${edits[@]}"; do
    IFS='|' read -r tree path length named <<<"$tree"
    local vd=$PVD
    [[ $tree == joliet ]] && vd=$((svd * 2048))
    at=$(raw_tree_view "$d/disc.iso" "$vd" offsets | awk -v p="$path" '$1 == p { print $5 }')
    [[ -n $at ]] || die "no record of $path in the $tree tree"
    put_length "$d/disc.iso" "$at" "$length"
  done
  cp "$d/disc.iso" "$d/before.iso"
  # The preview lists, per tree, the names a run updates, and each it
  # leaves: those the run then names.
  run_tool "$d" -n disc.iso 20
  check "the preview counts the Joliet names that follow" grep -qxE \
    '  the Joliet tree: a run updates [0-9]+ other names? of changed \.GZ files' "$d/stdout"
  check "the preview counts the UDF names that follow" grep -qxE \
    '  the UDF file system: a run updates [0-9]+ other names? of changed \.GZ files' "$d/stdout"
  grep '^  /.*: left as it is$' "$d/stdout" | sed 's/^  //' | sort >"$d/preview.left"
  check "the preview writes nothing" cmp -s "$d/before.iso" "$d/disc.iso"
  run_tool "$d" disc.iso 20
  check_eq "the preview lists the names the run leaves" \
    "$(sed 's/^sievedisc: disc[.]iso: //' "$d/stderr" | sort)" "$(cat "$d/preview.left")"
  check_root_file "$d/disc.iso" LOG05.GZ fit "$d/keep"
  check_every_name "$d/before.iso" "$d/disc.iso" 10 iso9660 joliet udf
  for tree in "${edits[@]}"; do
    IFS='|' read -r tree path length named <<<"$tree"
    local vd=$PVD
    [[ $tree == joliet ]] && vd=$((svd * 2048))
    at=$(raw_tree_view "$d/before.iso" "$vd" offsets | awk -v p="$path" '$1 == p { print $5 }')
    check_eq "$tree $path: its length in both byte orders as it was" "$length $length" \
      "$(u32le "$d/disc.iso" $((at + 10))) $(u32be "$d/disc.iso" $((at + 14)))"
    [[ -n $named ]] || continue
    check "$tree $path: named on standard error" \
      grep -qF "${path#/}" <(grep '^sievedisc: disc[.]iso: ' "$d/stderr")
  done
}

# tag_ranges_match IMAGE: every session's MD5 tag range matches.
tag_ranges_match() {
  xorriso -md5 on -indev "$1" -check_media -- >"$1.tags" 2>&1 &&
    [[ $(grep -c "MD5 tag range:" "$1.tags") -ge 2 ]] &&
    ! grep "MD5 tag range:" "$1.tags" | grep -vq "+ md5_match"
}
# session_files_match IMAGE SESSION_START: the files of the session starting
# there match the MD5 sums that session recorded.
session_files_match() {
  xorriso -md5 on -load sbsector "$2" -indev "$1" -check_md5_r sorry / -- >"$1.files$2" 2>&1 &&
    grep -q "File contents and their MD5 checksums match" "$1.files$2"
}

# Two sessions appended by xorriso with MD5 sums: the first holds the .GZ
# files (one linked from a directory), the second adds a file and replaces
# one .GZ file by another.  The first session's names of a file the newest
# one still has follow it; its name of the replaced file (which no root of
# the newest session names) is left alone; both sessions' sums hold.
case_sessions() {
  CASE="earlier sessions"
  local d=$WORK/sessions src=$WORK/sessions/src
  mkdir -p "$src/SUB" "$d/more"
  make_data "$src/LOG05.GZ" --records 60 --rates 200,20 --seed 75 --expect 20 "$d/log05.keep"
  make_data "$src/LOG06.GZ" --records 30 --rates 200,100,20 --seed 76
  make_data "$d/more/LOG06.GZ" --records 20 --rates 200,20 --seed 77 --expect 20 "$d/log06.keep"
  printf 'read me\n' >"$src/README.TXT"
  printf 'second session\n' >"$d/more/MORE.TXT"
  ln "$src/LOG05.GZ" "$src/SUB/LINK.GZ"
  xorriso -md5 on -hardlinks on -joliet on -outdev "$d/disc.iso" -map "$src" / -commit \
    >"$d/producer" 2>&1 || die "xorriso session 1: $(cat "$d/producer")"
  xorriso -md5 on -hardlinks on -joliet on -dev "$d/disc.iso" -map "$d/more/MORE.TXT" /MORE.TXT \
    -map "$d/more/LOG06.GZ" /LOG06.GZ -commit >"$d/producer" 2>&1 ||
    die "xorriso session 2: $(cat "$d/producer")"
  local -a starts
  mapfile -t starts < <(xorriso -indev "$d/disc.iso" -toc 2>/dev/null |
    awk -F, '/^ISO session/ { gsub(/ /, "", $2); print $2 }')
  [[ ${#starts[@]} -eq 2 ]] || die "not two sessions: ${starts[*]}"
  local first=${starts[0]} pvd1 svd1
  pvd1=$(descriptor_block "$d/disc.iso" "$first" 1 1) || die "no descriptor of session 1"
  svd1=$(descriptor_block "$d/disc.iso" "$first" 2 1) || die "no Joliet descriptor of session 1"
  local start
  for start in "${starts[@]}"; do
    session_files_match "$d/disc.iso" "$start" ||
      die "the files of the session at $start do not match before the run"
  done
  cp "$d/disc.iso" "$d/before.iso"
  names_listing_start sessions
  names_listing sessions "$d/before.iso" "$first"

  run_tool "$d" disc.iso 20
  check_eq "status" 0 "$RUN_STATUS"
  check_quiet_stderr "$d"
  names_listing sessions "$d/disc.iso" "$first"
  check_root_file "$d/disc.iso" LOG05.GZ fit "$d/log05.keep"
  check_root_file "$d/disc.iso" LOG06.GZ fit "$d/log06.keep"
  check_root_file "$d/disc.iso" LOG05.GZ fit "$d/log05.keep" -T "$first"
  check_root_file "$d/disc.iso" LOG06.GZ same "$src/LOG06.GZ" -T "$first"
  check_every_name "$d/before.iso" "$d/disc.iso" 8 iso9660 joliet "raw:$pvd1" "raw:$svd1"
  check_eq "isoinfo -T $first lists session 1 as walked" \
    "$(raw_tree_view "$d/disc.iso" $((pvd1 * 2048)) | awk '{ print $1, $2 }')" \
    "$(isoinfo_tree_sizes "$d/disc.iso" -T "$first")"
  check "the newest session's files match their sums" md5_files_match "$d/disc.iso"
  for start in "${starts[@]:0:${#starts[@]}-1}"; do
    check "the files of the session at block $start match its sums" session_files_match "$d/disc.iso" "$start"
  done
  check "every session's tag range matches" tag_ranges_match "$d/disc.iso"
  # Stopped at each of its writes (killed as it makes it) and run again, a
  # run ends where an uninterrupted one does.  strace stops the tool's own
  # process; under an emulator its calls are the emulator's.
  if [[ ${#LAUNCH[@]} -eq 0 ]]; then
    command -v strace >/dev/null || die "missing: strace"
    cp "$d/before.iso" "$d/count.iso"
    (cd "$d" && strace -f -qq -e trace=pwrite64 -o count.trace "$SIEVEDISC" count.iso 20 \
      </dev/null >/dev/null 2>&1)
    local writes n
    writes=$(grep -c pwrite64 "$d/count.trace")
    [[ $writes -ge 5 ]] || die "only $writes writes counted"
    for ((n = 1; n <= writes; n++)); do
      cp "$d/before.iso" "$d/stop.iso"
      local stopped=0
      (cd "$d" && strace -f -qq -o /dev/null -e trace=pwrite64 \
        -e inject=pwrite64:signal=KILL:when=$n "$SIEVEDISC" stop.iso 20 </dev/null >/dev/null 2>&1) \
        2>/dev/null || stopped=$?  # the shell's word on the kill, silenced
      [[ $stopped -eq 137 ]] || die "strace did not stop the run at write $n (status $stopped)"
      (cd "$d" && "$SIEVEDISC" stop.iso 20 </dev/null >/dev/null 2>&1)
      check "stopped at write $n of $writes, then run again: as one run" \
        cmp -s "$d/stop.iso" "$d/disc.iso"
    done
  fi
}
