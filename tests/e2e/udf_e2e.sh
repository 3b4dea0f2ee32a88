# End-to-end: the UDF volume genisoimage -udf writes beside the ISO 9660
# one.  Readers of UDF (7-Zip, Windows) and of ISO 9660 (isoinfo, libarchive)
# must see the same files after a run.  Sourced by sievedisc_e2e.sh, whose
# helpers it uses; needs 7z (p7zip-full) and bsdtar (libarchive-tools).

# "name size" of every file in the root, sorted, as each reader sees it.
# 7-Zip falls back to the ISO 9660 tree when the UDF one does not parse:
# -tUdf holds it to UDF, and fails on a descriptor whose tag does not hold.
udf_sizes() {
  7z l -tUdf -slt "$1" 2>/dev/null |
    awk '/^----------/ { files = 1 } files && /^Path = / { path = substr($0, 8) }
         files && /^Size = / { print path, $3 }' | sort
}
iso_sizes() {  # iso_sizes IMAGE [-J]
  isoinfo -i "$1" "${@:2}" -l |
    awk '/^Directory listing of / { root = ($4 == "/") }
         root && /^-/ { name = $NF; sub(/;1$/, "", name); print name, $5 }' | sort
}
udf_quiet() { "$@" >/dev/null 2>&1; }
libarchive_sizes() {
  bsdtar -tvf "$1" | awk '/^-/ { print $NF, $5 }' | sort
}

# pycdlib_view IMAGE VIEW: "name length md5" of each file of the root, as
# pycdlib (an ISO library of its own) reads VIEW (iso9660, joliet or udf):
# the length each record itself holds, and the md5 of that many bytes at
# the record's own extent; "unreadable" when it does not open the image.
# Debian's python3, where pycdlib is installed.
pycdlib_view() {
  /usr/bin/python3 - "$1" "$2" <<'PY' 2>/dev/null || echo unreadable
import hashlib, sys
import pycdlib
image, view = sys.argv[1], sys.argv[2]
key = {"iso9660": "iso_path", "joliet": "joliet_path", "udf": "udf_path"}[view]
iso = pycdlib.PyCdlib()
iso.open(image)
raw_image = open(image, "rb").read()
rows = []
for child in iso.list_children(**{key: "/"}):
    if child is None or child.is_dir():
        continue
    raw = child.file_identifier()
    name = raw.decode("utf-16-be" if view == "joliet" else "utf-8").split(";")[0]
    if view == "udf":
        length = child.info_len
        start = 0
        if child.alloc_descs:
            part = iso.udf_main_descs.partitions[0].part_start_location
            start = (part + child.alloc_descs[0].log_block_num) * 2048
    else:
        length = child.data_length
        start = child.extent_location() * 2048
    data = raw_image[start:start + length]
    rows.append("%s %d %s" % (name, length, hashlib.md5(data).hexdigest()))
print("\n".join(sorted(rows)))
PY
}

case_udf_bridge() {
  CASE="UDF bridge"
  STATUS["UDF bridge"]=1  # ZJUNK.GZ cannot be expanded
  local tool
  for tool in 7z bsdtar; do
    command -v "$tool" >/dev/null || { fail "missing: $tool"; return; }
  done
  local d=$WORK/udf src=$WORK/udf/src name
  mkdir -p "$src"
  make_data "$src/A1.GZ" --records 40 --rates 200,100,20,1 --seed 61 --expect 20 "$d/A1.GZ.keep"
  make_data "$src/A2.GZ" --records 400 --rates 200,100,20,1 --seed 62 --expect 20 "$d/A2.GZ.keep"
  make_data "$src/A3.GZ" --records 3000 --rates 200,100,20,1 --seed 63 --expect 20 "$d/A3.GZ.keep"
  make_data "$src/WHOLE.GZ" --records 12 --rates 20,1 --seed 64  # nothing to drop
  printf 'not a gzip file\n' >"$src/ZJUNK.GZ"
  : >"$src/EMPTY.GZ"
  printf 'Demo disc\r\n' >"$src/README.TXT"
  genisoimage -quiet -udf -J -R -V E2E -o "$d/disc.iso" "$src" >"$d/producer" 2>&1 ||
    die "genisoimage: $(cat "$d/producer")"
  cp "$d/disc.iso" "$d/before.iso"

  # The producer's layout the case relies on: a UDF tree 7-Zip reads with
  # the source's sizes, and the empty file on README.TXT's extent (an
  # extent two primary records share is nobody's to follow).
  local source_sizes
  source_sizes=$(cd "$src" && for name in *; do echo "$name $(size_of "$name")"; done | sort)
  [[ $(udf_sizes "$d/before.iso") == "$source_sizes" ]] ||
    die "7z -tUdf does not list the source files: $(udf_sizes "$d/before.iso")"
  local readme_extent empty_extent
  readme_extent=$(root_entries "$d/before.iso" | awk '$5 == "README.TXT;1" { print $2 }')
  empty_extent=$(root_entries "$d/before.iso" | awk '$5 == "EMPTY.GZ;1" { print $2 }')
  [[ -n $readme_extent && $readme_extent == "$empty_extent" ]] ||
    die "producer did not give EMPTY.GZ the extent of README.TXT"

  run_tool "$d" -n disc.iso 20
  # A1, A2, A3 and ZJUNK change; WHOLE has nothing to drop.
  check "the preview counts the UDF names that follow" grep -qx \
    '  the UDF file system: a run updates 4 other names of changed .GZ files' "$d/stdout"
  check "the preview counts the Joliet names that follow" grep -qx \
    '  the Joliet tree: a run updates 4 other names of changed .GZ files' "$d/stdout"
  check "the preview wrote nothing" cmp -s "$d/before.iso" "$d/disc.iso"

  run_tool "$d" disc.iso 20
  check_status
  check_quiet_stderr "$d"

  local primary
  primary=$(iso_sizes "$d/disc.iso")
  check_eq "isoinfo -J -l sizes are the primary tree's" "$primary" "$(iso_sizes "$d/disc.iso" -J)"
  check_eq "7z l -tUdf sizes are the primary tree's" "$primary" "$(udf_sizes "$d/disc.iso")"
  check_eq "bsdtar -tvf sizes are the primary tree's" "$primary" "$(libarchive_sizes "$d/disc.iso")"
  local -A size=()
  local n
  while read -r name n; do size[$name]=$n; done <<<"$primary"
  for name in A1.GZ A2.GZ A3.GZ; do
    check "$name thinned (${size[$name]-?} of $(size_of "$src/$name") bytes)" \
      test "${size[$name]-0}" -gt 0 -a "${size[$name]-0}" -lt "$(size_of "$src/$name")"
  done
  check_eq "ZJUNK.GZ erased" 0 "${size[ZJUNK.GZ]-}"
  for name in WHOLE.GZ README.TXT EMPTY.GZ; do
    check_eq "$name keeps its size" "$(size_of "$src/$name")" "${size[$name]-}"
  done

  local x7=$d/7z xb=$d/bsdtar
  mkdir -p "$x7" "$xb"
  check "7z extracts the UDF tree" udf_quiet 7z x -tUdf -o"$x7" "$d/disc.iso"
  check "bsdtar extracts the ISO 9660 tree" bsdtar -xf "$d/disc.iso" -C "$xb"
  check_eq "the same files from both" "$(ls "$xb")" "$(ls "$x7")"
  for name in "$src"/*; do
    name=${name##*/}
    check "$name: the same bytes from 7z and bsdtar" cmp -s "$x7/$name" "$xb/$name"
  done
  for name in A1.GZ A2.GZ A3.GZ; do
    check "$name from 7z gunzips to the kept records" cmp -s "$d/$name.keep" <(gzip -dc <"$x7/$name")
  done
  check "WHOLE.GZ from 7z is the source file" cmp -s "$src/WHOLE.GZ" "$x7/WHOLE.GZ"

  cp "$d/disc.iso" "$d/once.iso"
  STATUS["UDF bridge"]=0  # what the first run erased is empty now
  run_tool "$d" disc.iso 20
  check_status
  check "a second run changes no byte" cmp -s "$d/once.iso" "$d/disc.iso"
}

# genisoimage gives an empty file the extent of the file after it: that
# file's Joliet and UDF names follow it all the same, and the empty file's
# stay at 0.  So do the other names of a file that has two in the root (a
# hard link).
case_names_that_follow() {
  CASE="names that follow a thinned file"
  local d=$WORK/names src=$WORK/names/src primary
  mkdir -p "$src"
  : >"$src/EMPTY.GZ"
  make_data "$src/LOG05.GZ" --records 60 --rates 200,20 --seed 61
  make_sharing "$src" "$d/empty.iso" EMPTY.GZ
  run_tool "$d" empty.iso 20
  check_names_follow "$d/empty.iso" "$src/LOG05.GZ" "an empty neighbour"
  check "EMPTY.GZ stays empty" grep -qx "EMPTY.GZ 0" <<<"$(iso_sizes "$d/empty.iso")"

  # A hard link, kept as one extent with -cache-inodes.
  rm -f "$src/EMPTY.GZ"
  ln "$src/LOG05.GZ" "$src/LINK.GZ"
  make_sharing "$src" "$d/link.iso" LINK.GZ -cache-inodes
  run_tool "$d" link.iso 20
  check_names_follow "$d/link.iso" "$src/LOG05.GZ" "a hard link"
  check "both names thinned alike" test \
    "$(iso_sizes "$d/link.iso" | awk '{ print $2 }' | sort -u | wc -l)" -eq 1
}

# make_sharing SRC IMAGE NAME [OPTION...]: genisoimage -udf's image of SRC,
# in which NAME shares the extent of LOG05.GZ (else a fixture error).
make_sharing() {
  local src=$1 image=$2 name=$3
  genisoimage -quiet "${@:4}" -J -R -udf -V E2E -o "$image" "$src" \
    >"$image.producer" 2>&1 || die "genisoimage: $(cat "$image.producer")"
  [[ $(root_entries "$image" | awk -v n="$name;1" '$5 == n { print $2 }') == \
     $(root_entries "$image" | awk '$5 == "LOG05.GZ;1" { print $2 }') ]] ||
    die "genisoimage did not give $name the extent of LOG05.GZ"
}

# check_names_follow IMAGE SOURCE WHAT: the file thinned, and every reader
# of the Joliet and UDF trees (isoinfo, 7-Zip, pycdlib at each record's own
# extent) sees the primary tree's files.
check_names_follow() {
  local primary what=$3
  primary=$(iso_sizes "$1")
  check "$what: LOG05.GZ thinned" not grep -qx "LOG05.GZ $(size_of "$2")" <<<"$primary"
  check_eq "$what: the Joliet sizes are the primary tree's" "$primary" "$(iso_sizes "$1" -J)"
  check_eq "$what: the UDF sizes are the primary tree's" "$primary" "$(udf_sizes "$1")"
  check_pycdlib_views "$1"
}

# check_pycdlib_views IMAGE: pycdlib reads the same files, lengths and
# bytes through the Joliet and the UDF tree as through the primary one.
check_pycdlib_views() {
  local primary
  primary=$(pycdlib_view "$1" iso9660)
  check "pycdlib reads ${1##*/}" test "$primary" != unreadable
  check_eq "pycdlib: ${1##*/}'s Joliet tree as its primary one" "$primary" "$(pycdlib_view "$1" joliet)"
  check_eq "pycdlib: ${1##*/}'s UDF tree as its primary one" "$primary" "$(pycdlib_view "$1" udf)"
}
