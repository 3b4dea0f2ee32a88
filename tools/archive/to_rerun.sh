#!/usr/bin/env bash
# usage: to_rerun.sh LIST
# Prints the images of LIST (one path a line) that are to be run again:
# those whose report (IMAGE.report.json) is missing or unreadable, still
# says "running" (the run was killed or its host went away), is a preview,
# or ended with status 2 (the image could not be opened, read or written).
# An image whose run ended with 0 or 1 is done: running it again would
# find nothing left to do.
set -euo pipefail
while IFS= read -r image; do
  [ -n "$image" ] || continue
  done=$(jq -r '.state == "finished" and (.exit_status == 0 or
                .exit_status == 1)' "$image.report.json" 2>/dev/null) ||
    done=false
  [ "$done" = true ] || printf '%s\n' "$image"
done <"$1"
