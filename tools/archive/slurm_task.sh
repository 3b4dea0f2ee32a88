#!/usr/bin/env bash
# One task of an array slurm_submit.sh submits: thins image number
# FIRST + the task's index (from 0) of LIST.
#   slurm_task.sh LIST FIRST MAXFREQ [SIEVEDISC OPTION...]
set -euo pipefail
list=$1 first=$2 freq=$3
shift 3
image=$(sed -n "$((first + SLURM_ARRAY_TASK_ID + 1))p" "$list")
exec "${SIEVEDISC:-sievedisc}" -j "$SLURM_CPUS_PER_TASK" "$@" \
  --report "$image.report.json" "$image" "$freq" </dev/null \
  >"$image.console.txt"
