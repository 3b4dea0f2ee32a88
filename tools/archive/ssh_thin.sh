#!/usr/bin/env bash
# usage: ssh_thin.sh HOSTS LIST MAXFREQ [SIEVEDISC OPTION...]
# Thins every image of LIST (one path a line) on the hosts of HOSTS with
# GNU parallel over ssh: one host a line as N/HOST, N images at once on
# HOST. Every host must see the images at the paths LIST gives, and have
# the tool at SIEVEDISC (default /usr/local/bin/sievedisc: ssh's PATH
# may lack it). Reports and console text go beside each image, as with
# parallel_thin.sh. A job whose host goes away (ssh's status 255) is run
# again on another host. PARALLEL_SSH, when set, is the ssh command.
set -euo pipefail
hosts=$1 list=$2 freq=$3
shift 3
run=$(printf '%q ' "${SIEVEDISC:-/usr/local/bin/sievedisc}" "$@")
# A host that is switched off sends nothing more: ssh gives up on it
# after a minute without an answer, and on a new login to it after 30
# seconds, rather than wait for ever.
ssh="${PARALLEL_SSH:-ssh} -o BatchMode=yes -o ConnectTimeout=30"
ssh+=" -o ServerAliveInterval=15 -o ServerAliveCountMax=4"
# Status 1 (a file erased) ends the job as done: a retry would find the
# erased file empty, and its report would replace the one that names it.
parallel --will-cite --ssh "$ssh" --sshloginfile "$hosts" \
  --arg-file "$list" --joblog "$list.joblog" --resume-failed \
  --retries 3 \
  "$run--report {}.report.json {} $(printf %q "$freq") </dev/null \
    >{}.console.txt; s=\$?; exit \$((s == 1 ? 0 : s))"
