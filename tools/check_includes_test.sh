#!/usr/bin/env bash
# Proves that tools/check_includes.sh catches an include that runs the
# wrong way: each case plants one in a copy of the tree's sources and
# expects the check to fail and name it; the copy as it is must pass, and
# so must one where only a test includes upward.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0

# fresh_copy: the folders the check reads, as they are, in $tmp/tree.
fresh_copy() {
  rm -rf "$tmp/tree"
  mkdir -p "$tmp/tree"
  (cd "$root" && cp -r --parents app image gzcodec record platform util "$tmp/tree")
}

# expect STATUS FILE INCLUDE [LINE]: plants INCLUDE at the top of FILE
# (nothing when FILE is empty; LINE, when given, is the include line as
# written, in full) and expects the check's status; a failure must name
# FILE.  A FILE that does not exist yet is made.
expect() {
  local want=$1 file=$2 include=$3 line=${4:-} got=0
  fresh_copy
  if [[ -n $file ]]; then
    mkdir -p "$(dirname "$tmp/tree/$file")"
    [[ -f $tmp/tree/$file ]] || echo "// planted" >"$tmp/tree/$file"
    sed -i "1i ${line:-#include \"$include\"}" "$tmp/tree/$file"
  fi
  bash "$here/check_includes.sh" "$tmp/tree" >"$tmp/out" 2>&1 || got=$?
  if [[ $got != "$want" ]]; then
    echo "FAIL: ${file:-the tree as it is} with $include: status $got, not $want"
    cat "$tmp/out"
    failures=$((failures + 1))
  elif [[ $want == 1 ]] && ! grep -q "^$file:1: " "$tmp/out"; then
    echo "FAIL: the check did not name $file:"
    cat "$tmp/out"
    failures=$((failures + 1))
  fi
}

expect 0 "" ""
expect 1 image/walk/file_task.h image/rewrite_file.h
expect 1 image/walk/ordered_walk.cc image/preview.h
expect 1 image/iso9660/root_directory.h image/walk/file_result.h
expect 1 image/udf/udf_bridge.cc image/checksums/checksums.h
expect 1 image/checksums/checksums.h image/scan_image.h
expect 1 util/text.h platform/file.h
expect 1 app/main.cc image/walk/ordered_walk.h
expect 1 image/sieve.h tests/collecting_sink.h
expect 0 image/walk/ordered_walk_test.cc image/scan_image.h
# Written another way, or in a folder of a room.
expect 1 image/walk/worker_pool.h image/preview.h '  #  include "image/preview.h"'
expect 1 image/walk/detail/inner.h image/scan_image.h

if ((failures > 0)); then
  echo "$failures case(s) failed"
  exit 1
fi
echo "the include check catches every planted include"
