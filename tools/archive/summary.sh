#!/usr/bin/env bash
# usage: summary.sh LIST
# Counts the outcome of every image of LIST (one path a line) from its
# report (IMAGE.report.json): the images by state and exit status, and
# their files thinned, erased and left, with the files' bytes before and
# after.
set -euo pipefail
while IFS= read -r image; do
  [ -n "$image" ] || continue
  line=$(jq -r '[.state, (.exit_status // "-"), (.counts.files // 0),
                 (.counts.thinned // 0), (.counts.erased // 0),
                 (.counts.left // 0), (.counts.bytes_before // 0),
                 (.counts.bytes_after // 0)] | @tsv' \
           "$image.report.json" 2>/dev/null) && [ -n "$line" ] ||
    line=$(printf 'no report\t-\t0\t0\t0\t0\t0\t0')
  printf '%s\n' "$line"
done <"$1" | awk -F'\t' '
  { key = $1 == "finished" ? "finished, exit status " $2 : $1
    images[key]++; total++
    files += $3; thinned += $4; erased += $5; left += $6
    before += $7; after += $8 }
  END {
    printf "images: %d\n", total
    for (key in images) printf "  %s: %d\n", key, images[key] | "sort"
    close("sort")
    printf "files: %.0f thinned, %.0f erased, %.0f left (of %.0f)\n",
           thinned, erased, left, files
    printf "bytes of the files: %.0f before, %.0f after\n", before, after
  }'
