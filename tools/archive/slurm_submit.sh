#!/usr/bin/env bash
# usage: slurm_submit.sh LIST MAXFREQ [SIEVEDISC OPTION...]
# Submits Slurm job arrays named "sievedisc" over LIST (one path a line,
# on storage every node sees): one task per image, AT_ONCE tasks at a
# time (default 16), each with CPUS cores (default 4) and MEM of memory
# (default 4G). A list longer than CHUNK (default 1000, within Slurm's
# default MaxArraySize) goes in several arrays, one after the other.
# Prints each array's job id. Each task writes beside its image the
# report (IMAGE.report.json) and console text (IMAGE.console.txt), and
# its errors to LIST.slurm/JOBID_TASK.txt.
set -euo pipefail
list=$(realpath "$1") freq=$2
shift 2
here=$(dirname "$(realpath "${BASH_SOURCE[0]}")")
at_once=${AT_ONCE:-16} cpus=${CPUS:-4} mem=${MEM:-4G} chunk=${CHUNK:-1000}
# grep -c says 0 with status 1 for an empty list, and fails for none.
count=$(grep -c '' "$list") || [ "$count" = 0 ]
mkdir -p "$list.slurm"
for ((first = 0; first < count; first += chunk)); do
  tasks=$((count - first < chunk ? count - first : chunk))
  sbatch --parsable --job-name=sievedisc --dependency=singleton \
    --array="0-$((tasks - 1))%$at_once" --cpus-per-task="$cpus" \
    --mem="$mem" --output="$list.slurm/%A_%a.txt" \
    "$here/slurm_task.sh" "$list" "$first" "$freq" "$@"
done
