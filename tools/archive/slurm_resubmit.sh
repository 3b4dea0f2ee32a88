#!/usr/bin/env bash
# usage: slurm_resubmit.sh LIST MAXFREQ [SIEVEDISC OPTION...]
# Once none of your "sievedisc" tasks is queued or running, submits
# again, as slurm_submit.sh does, the images of LIST that to_rerun.sh
# names (no report, "running", or status 2); they are listed in
# LIST.rerun.
set -euo pipefail
list=$1 freq=$2
shift 2
here=$(dirname "$(realpath "${BASH_SOURCE[0]}")")
if [ -n "$(squeue --noheader --me --name=sievedisc --format=%i)" ]; then
  echo "sievedisc tasks are still queued or running" \
    "(squeue --me --name=sievedisc): try again when they have ended" >&2
  exit 1
fi
bash "$here/to_rerun.sh" "$list" >"$list.rerun"
if [ ! -s "$list.rerun" ]; then
  echo "every image of $list is done" >&2
  exit 0
fi
echo "$(grep -c '' "$list.rerun") image(s) of $list to run again" >&2
exec bash "$here/slurm_submit.sh" "$list.rerun" "$freq" "$@"
