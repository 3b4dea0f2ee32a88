#!/usr/bin/env bash
# Checks that every include of the program's own headers runs downward:
# each folder includes only itself and what the table below lets it use,
# the same directions its CMake library links.  Tests (*_test.cc) may use
# anything their binary links and are not read.
#
# usage: tools/check_includes.sh [ROOT]   (ROOT: the source tree; default:
# the one this script is in).  Prints each include that runs the wrong
# way and exits 1 when there is one, 0 otherwise.
set -euo pipefail
root=${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}

# folder: the folders it may include from, besides itself.  A file belongs
# to the longest folder that holds it; image/ alone is the two jobs on top.
declare -A may_use=(
  [util]=""
  [platform]=""
  [record]="util"
  [gzcodec]="util"
  [image/iso9660]="platform util"
  [image/udf]="image/iso9660 platform util"
  [image/checksums]="image/iso9660 platform util"
  [image/walk]="image/iso9660 platform util"
  [image]="image/walk image/iso9660 image/udf image/checksums gzcodec record platform util"
  [app]="image gzcodec record platform util"
)

# room_of PATH: the folder of the table that holds PATH, longest first.
room_of() {
  local dir=${1%/*} best=
  for room in "${!may_use[@]}"; do
    if [[ $dir == "$room" || $dir == "$room"/* ]] && ((${#room} > ${#best})); then
      best=$room
    fi
  done
  echo "$best"
}

failures=0
cd "$root"
for room in "${!may_use[@]}"; do
  [[ -d $room ]] || continue
  while IFS= read -r file; do
    [[ $file == *_test.cc ]] && continue
    [[ $(room_of "$file") == "$room" ]] || continue
    while IFS=: read -r line target; do
      target_room=$(room_of "$target")
      if [[ -z $target_room ]]; then
        echo "$file:$line: includes $target, which is in no folder of the table"
        failures=$((failures + 1))
        continue
      fi
      [[ $target_room == "$room" ]] && continue
      if [[ " ${may_use[$room]} " != *" $target_room "* ]]; then
        echo "$file:$line: $room/ may not include $target ($target_room/)"
        failures=$((failures + 1))
      fi
    done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" |
               sed -E 's/^([0-9]+):[^"]*"([^"]*)".*/\1:\2/' || true)
  done < <(find "$room" -type f \( -name '*.h' -o -name '*.cc' \) | sort)
done
if ((failures > 0)); then
  echo "FAIL: $failures include(s) run against the layout"
  exit 1
fi
echo "every include runs the way the layout allows"
