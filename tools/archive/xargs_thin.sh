#!/usr/bin/env bash
# usage: xargs_thin.sh LIST MAXFREQ [SIEVEDISC OPTION...]
# Thins every image of LIST (one path a line) on this machine with
# xargs, AT_ONCE images at a time (default 4), each on its share of the
# cores; reports and console text go beside each image, as with
# parallel_thin.sh. Run it again on what to_rerun.sh prints.
set -euo pipefail
list=$1 freq=$2
shift 2
at_once=${AT_ONCE:-4}
threads=$(($(nproc) / at_once))
[ "$threads" -ge 1 ] || threads=1
tr '\n' '\0' <"$list" |
  xargs -0 -r -P "$at_once" -I '{}' sh -c '
    image=$1 freq=$2
    shift 2
    "$@" --report "$image.report.json" "$image" "$freq" </dev/null \
      >"$image.console.txt"' \
    sh '{}' "$freq" "${SIEVEDISC:-sievedisc}" -j "$threads" "$@"
