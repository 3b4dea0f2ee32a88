#!/usr/bin/env bash
# Makes starting inputs for the fuzz targets in DIR (default
# build-fuzz/seeds): byte-built images and streams from make_fuzz_seeds,
# and images laid out by real ISO 9660 producers, plain and with Rock Ridge
# and Joliet.
#
# usage: fuzz/make_seeds.sh [DIR]   (after a normal build in build/)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=$(realpath -m "${1:-$root/build-fuzz/seeds}")
make_data=$root/build/make_data_file
rm -rf "$out"
mkdir -p "$out"
"$root"/build/fuzz/make_fuzz_seeds "$out"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# An image input is the frequency (4 bytes, little-endian) followed by the
# image from byte 32768 on.
to_input() {
  local iso=$1 freq=$2 dest=$3
  printf "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $((freq & 255)) \
    $(((freq >> 8) & 255)) $(((freq >> 16) & 255)) $(((freq >> 24) & 255)))" >"$dest"
  # At most 62 sectors, without a pipe whose reader may stop first.
  dd if="$iso" bs=2048 skip=16 count=62 status=none >>"$dest"
}
for variant in 1 2 3 4 5; do
  disc=$work/disc$variant
  mkdir -p "$disc/SUB"
  "$make_data" "$disc/DATA01.GZ" --records 3 --rates 200,20 --seed "$variant"
  "$make_data" "$disc/DATA02.GZ" --records 4 --rates 100,1 --seed "$variant" \
    --members 2 --bad-headers 1 --tail-bytes 100
  "$make_data" "$disc/SUB/IN.GZ" --records 1 --rates 1 --seed 9
  echo "notes $variant" >"$disc/README.TXT"
  flags=(--norock -no-pad -quiet)
  [ "$variant" != 3 ] || flags+=(-allow-lowercase)
  [ "$variant" != 3 ] || mv "$disc/DATA01.GZ" "$disc/data01.gz"
  [ "$variant" != 4 ] || flags=(-J -no-pad -quiet)
  if [ "$variant" = 5 ]; then
    # An empty file, which genisoimage places on its neighbour's extent.
    : >"$disc/EMPTY.GZ"
    genisoimage -quiet -J -R -no-pad -o "$work/$variant.iso" "$disc" 2>/dev/null
    to_input "$work/$variant.iso" 20 "$out/image/genisoimage_$variant"
    continue
  fi
  xorriso -as mkisofs "${flags[@]}" -o "$work/$variant.iso" "$disc" 2>/dev/null
  to_input "$work/$variant.iso" 20 "$out/image/xorriso_$variant"
done
# The other views and checksums, from their own producers, in the sparse
# form (only the blocks that are not zeros, so that the UDF anchor at block
# 256 and the checksums are in reach).
sparse() { "$root"/build/fuzz/make_fuzz_seeds --sparse 20 "$1" "$out/image/sparse_$2"; }
views=$work/views
mkdir -p "$views/src/SUB" "$views/more"
"$make_data" "$views/src/DATA01.GZ" --records 6 --rates 200,20 --seed 31
"$make_data" "$views/src/LOG05.GZ" --records 5 --rates 100,1 --seed 32
"$make_data" "$views/src/SUB/IN.GZ" --records 2 --rates 200 --seed 33
: >"$views/src/EMPTY.GZ"
echo "notes" >"$views/src/README.TXT"
ln "$views/src/DATA01.GZ" "$views/src/LINK.GZ"
ln "$views/src/DATA01.GZ" "$views/src/SUB/DEEP.GZ"  # a link across directories
echo "more" >"$views/more/MORE.TXT"
genisoimage -quiet -J -R -udf -no-pad -o "$work/udf.iso" "$views/src" 2>/dev/null
sparse "$work/udf.iso" udf
genisoimage -quiet -J -R -udf -no-pad -cache-inodes -o "$work/links.iso" "$views/src" 2>/dev/null
sparse "$work/links.iso" hard_links
xorriso -as mkisofs -quiet --md5 -J -R -o "$work/md5.iso" "$views/src" 2>/dev/null
sparse "$work/md5.iso" md5
xorriso -for_backup -outdev "$work/backup.iso" -map "$views/src" / -commit >/dev/null 2>&1
sparse "$work/backup.iso" for_backup
xorriso -for_backup -dev "$work/backup.iso" -map "$views/more/MORE.TXT" /MORE.TXT \
  -commit >/dev/null 2>&1
sparse "$work/backup.iso" two_sessions
xorriso -as mkisofs -quiet -J -R -o "$work/implanted.iso" "$views/src" 2>/dev/null
implantisomd5 "$work/implanted.iso" >/dev/null 2>&1
sparse "$work/implanted.iso" implanted
# A boot catalog whose entry loads a .GZ file, all its sectors.
sectors=$((($(stat -c %s "$views/src/LOG05.GZ") + 511) / 512))
xorriso -as mkisofs -quiet -J -b LOG05.GZ -no-emul-boot -boot-load-size "$sectors" \
  -o "$work/boot.iso" "$views/src" 2>/dev/null
sparse "$work/boot.iso" el_torito
echo "seeds in $out"
