#!/usr/bin/env bash
# Makes a small disc image (Rock Ridge and Joliet) of synthetic data files,
# runs sievedisc on it at 20 Hz and shows what happened: the console text,
# the activity log and each root file's size before and after, as the
# primary tree and the Joliet tree list it.
#
# usage: tools/make_demo.sh [DIR]     (DIR defaults to build/demo)
# Expects a build in build/ (build/sievedisc and build/make_data_file);
# SIEVEDISC and MAKE_DATA_FILE in the environment point elsewhere.

set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
sievedisc=${SIEVEDISC:-$root/build/sievedisc}
make_data=${MAKE_DATA_FILE:-$root/build/make_data_file}
dir=$(realpath -m "${1:-$root/build/demo}")
freq=20

for tool in "$sievedisc" "$make_data" xorriso isoinfo setsid; do
  command -v "$tool" >/dev/null || { echo "missing: $tool (build first, or install it)" >&2; exit 1; }
done

rm -rf "$dir"
mkdir -p "$dir/disc/SUB"
disc=$dir/disc

# Records at 200, 100, 20 and 1 Hz mixed; a file in four members with a few
# records whose headers do not decode; a slow file from which nothing is
# dropped; and one in a subdirectory, which is never touched.
"$make_data" "$disc/DATA01.GZ" --records 300 --rates 200,100,20,1 --seed 1
"$make_data" "$disc/DATA02.GZ" --records 200 --rates 200,1 --seed 2 --members 4 --bad-headers 6
"$make_data" "$disc/DATA03.GZ" --records 100 --rates 20,1,0.1 --seed 3
"$make_data" "$disc/SUB/INNER.GZ" --records 50 --rates 200 --seed 4
printf 'Synthetic recordings for the sievedisc demo.\r\n' >"$disc/README.TXT"

xorriso -as mkisofs -quiet -J -V SIEVEDEMO -o "$dir/demo.iso" "$disc" 2>/dev/null
isoinfo -l -i "$dir/demo.iso" >"$dir/before.txt"

# Without a controlling terminal the exit prompt does not wait for a key.
(cd "$dir" && setsid -w "$sievedisc" demo.iso "$freq" </dev/null >console.txt)
isoinfo -l -i "$dir/demo.iso" >"$dir/after.txt"
isoinfo -J -l -i "$dir/demo.iso" >"$dir/after_joliet.txt"

# "name size" per file of an isoinfo listing, directories left out; Joliet
# names lack the version suffix.
sizes() {
  awk '/^Directory listing of/ { d = $4 } /^-/ { n = $NF; sub(/;1$/, "", n); print d n, $5 }' "$1"
}

echo "== sievedisc demo.iso $freq (in $dir)"
echo "== console:"
cat "$dir/console.txt"
echo
echo "== log (demo.iso.log):"
tr -d '\r' <"$dir/demo.iso.log"
echo "== file sizes, before -> after (primary tree, Joliet tree):"
join <(sizes "$dir/before.txt" | sort) <(sizes "$dir/after.txt" | sort) |
  join - <(sizes "$dir/after_joliet.txt" | sort) |
  awk '{ printf "%-20s %10d -> %10d %10d\n", $1, $2, $3, $4 }'
