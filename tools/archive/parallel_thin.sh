#!/usr/bin/env bash
# usage: parallel_thin.sh LIST MAXFREQ [SIEVEDISC OPTION...]
# Thins every image of LIST (one path a line) on this machine with GNU
# parallel, AT_ONCE images at a time (default 4), each on its share of
# the cores, and writes beside each image its report
# (IMAGE.report.json) and console text (IMAGE.console.txt); errors go to
# standard error, each line naming its image. Run again with the same
# LIST, MAXFREQ and options, it goes on where it was stopped: the job
# log, LIST.joblog, skips the images done.
set -euo pipefail
list=$1 freq=$2
shift 2
at_once=${AT_ONCE:-4}
threads=$(($(nproc) / at_once))
[ "$threads" -ge 1 ] || threads=1
run=$(printf '%q ' "${SIEVEDISC:-sievedisc}" -j "$threads" "$@")
# Status 1 (a file erased) ends the job as done: a retry would find the
# erased file empty, and its report would replace the one that names it.
parallel --will-cite --jobs "$at_once" --arg-file "$list" \
  --joblog "$list.joblog" --resume-failed --retries 2 \
  "$run--report {}.report.json {} $(printf %q "$freq") </dev/null \
    >{}.console.txt; s=\$?; exit \$((s == 1 ? 0 : s))"
