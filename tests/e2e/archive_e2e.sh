#!/usr/bin/env bash
# The archive recipes of tools/archive/ run end to end, as the README shows
# them: GNU parallel on this machine, GNU parallel over ssh to three
# loopback "hosts" served by sshd, a Slurm job array on a one-host cluster
# (munge, slurmctld and slurmd started here), and xargs. Each run but
# xargs' is interrupted as an archive's runs are (a killed machine, a host
# gone, a cancelled task, a transient failure) and taken up again as the
# README says; the images must then be byte for byte those of one
# sievedisc run on a copy, with every report finished.
#
# usage: archive_e2e.sh SIEVEDISC MAKE_DATA_FILE RECIPE
# RECIPE: readme, parallel, ssh, slurm or xargs. Prints one line per failed
# check and ends with "N passed, M failed"; exits 77 (skipped), saying
# why, where this machine cannot start sshd or the Slurm cluster.

set -u -o pipefail

if [[ $# -ne 3 ]]; then
  echo "usage: $0 SIEVEDISC MAKE_DATA_FILE RECIPE" >&2
  exit 2
fi
SIEVEDISC=$(realpath "$1")
MAKE_DATA=$(realpath "$2")
RECIPE=$3
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
ARCHIVE=$ROOT/tools/archive
FREQ=20

for tool in "$SIEVEDISC" "$MAKE_DATA" xorriso jq parallel xargs ps ss setsid; do
  command -v "$tool" >/dev/null || { echo "missing: $tool"; exit 1; }
done

WORK=$(mktemp -d)
chmod 755 "$WORK"
# GNU parallel keeps its files under HOME; the test's own, not root's.
export HOME=$WORK/home
mkdir -p "$HOME"
# Commands run at the end, even after a failure: the last added first.
CLEANUPS=()
at_exit() {
  local i
  for ((i = ${#CLEANUPS[@]} - 1; i >= 0; i--)); do eval "${CLEANUPS[i]}"; done
  rm -rf "$WORK"
}
trap at_exit EXIT
trap 'exit 1' INT TERM HUP

passed=0
failed=0
pass() { passed=$((passed + 1)); }
fail() {
  failed=$((failed + 1))
  echo "FAIL [$RECIPE] $*"
}
die() {
  echo "FIXTURE ERROR [$RECIPE] $*"
  echo "$passed passed, $((failed + 1)) failed"
  exit 1
}
skip() {
  echo "SKIP [$RECIPE] $*"
  exit 77
}
check() {  # check WHAT COMMAND...: passes when the command succeeds
  local what=$1
  shift
  if "$@"; then pass; else fail "$what"; fi
}
check_eq() {  # check_eq WHAT EXPECTED ACTUAL
  if [[ "$2" == "$3" ]]; then pass; else
    fail "$1: expected $(printf %q "$2"), got $(printf %q "$3")"
  fi
}
# wait_until SECONDS COMMAND...: polls until the command succeeds.
wait_until() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.05
  done
}

# --- processes -----------------------------------------------------------

# Every process under the given ones, one pid a line, sorted.
descendants() {
  ps -e -o pid=,ppid= | awk -v roots="$*" '
    BEGIN { n = split(roots, r, " "); for (i = 1; i <= n; i++) want[r[i]] = 1 }
    { parent[$1] = $2 }
    END {
      do {
        grew = 0
        for (p in parent)
          if (!(p in want) && (parent[p] in want)) { want[p] = 1; grew = 1 }
      } while (grew)
      for (i = 1; i <= n; i++) delete want[r[i]]
      for (p in want) print p
    }' | sort -n
}
alive() {  # alive PID: running, not a zombie
  local state
  state=$(ps -o stat= -p "$1" 2>/dev/null) && [[ $state != Z* ]]
}
# freeze_tree PID: stops PID and all under it, until no new process shows
# up; prints their pids.
freeze_tree() {
  local pids="$1" before=""
  while [[ $pids != "$before" ]]; do
    before=$pids
    # shellcheck disable=SC2086
    kill -STOP $pids 2>/dev/null
    pids="$1 $(descendants "$1" | tr '\n' ' ')"
    pids=${pids% }
  done
  echo "$pids"
}
# kill_tree PID: as a machine that stops at once, with nothing let run on:
# PID and all under it are frozen, then killed together.
kill_tree() {
  local pids pid
  pids=$(freeze_tree "$1")
  # shellcheck disable=SC2086
  kill -KILL $pids 2>/dev/null
  for pid in $pids; do wait_until 10 not alive "$pid"; done
}
# The runner in the background, stopped at the end if it is still there.
RUNNER=
# The script itself is let go on, to end on its own: a shell that died of
# a signal would have this one say so.
stop_runner() {
  [[ -n $RUNNER ]] || return 0
  local pids pid
  pids=$(freeze_tree "$RUNNER")
  # shellcheck disable=SC2086
  kill -KILL ${pids#"$RUNNER"} 2>/dev/null
  for pid in ${pids#"$RUNNER"}; do wait_until 10 not alive "$pid"; done
  kill -CONT "$RUNNER"
  wait "$RUNNER"
  RUNNER=
}
CLEANUPS+=(stop_runner)
not() { ! "$@"; }
# free_ports N: N TCP ports no one listens on, one a line, from a range
# other tests' fixed ports stay out of.
free_ports() {
  local port taken
  taken=$(ss -Htln | awk '{ n = split($4, a, ":"); print a[n] }')
  while (($1 > 0)); do
    port=$((20000 + RANDOM % 30000))
    grep -qx "$port" <<<"$taken" && continue
    taken+=$'\n'$port
    echo "$port"
    set -- $(($1 - 1))
  done
}

# --- images --------------------------------------------------------------

POOL=$WORK/pool
# Six data files of 2,000 records at 200, 100, 20 and 1 Hz; one in three
# members with records whose headers do not decode.
make_pool() {
  mkdir -p "$POOL"
  local i options pids=()
  for i in 1 2 3 4 5 6; do
    options=()
    ((i != 2)) || options=(--members 3 --bad-headers 5)
    "$MAKE_DATA" "$POOL/D$i.GZ" --records 2000 --rates 200,100,20,1 \
      --seed "$i" "${options[@]}" &
    pids+=($!)
  done
  for i in "${pids[@]}"; do wait "$i" || die "make_data_file failed"; done
}

# Options of xorriso's mkisofs for make_image beside -J.
MKISOFS_EXTRA=()
# make_image IMAGE FILES FIRST [junk|empty]: FILES data files from the
# pool, from number FIRST on; "junk" adds a .GZ file that does not
# uncompress (erased: status 1), "empty" one of length 0.
make_image() {
  local image=$1 files=$2 first=$3 extra=${4-} src k
  src=$WORK/src/$(basename "$image")
  mkdir -p "$src"
  for ((k = 0; k < files; k++)); do
    cp "$POOL/D$(((first + k) % 6 + 1)).GZ" "$src/DATA$(printf %02d "$k").GZ"
  done
  case $extra in
    junk) printf 'no gzip data here\n' >"$src/JUNK.GZ" ;;
    empty) : >"$src/EMPTY.GZ" ;;
  esac
  xorriso -as mkisofs -quiet -J "${MKISOFS_EXTRA[@]}" -V ARCHIVE \
    -o "$image" "$src" \
    >"$WORK/xorriso.txt" 2>&1 || die "xorriso: $(cat "$WORK/xorriso.txt")"
}

# make_archive LIST SMALL BIG: BIG images of BIG_FILES files first (the
# ones a check stops mid-run), then SMALL of 3; one name has a blank in
# it. LIST gets their full paths, one a line.
BIG_FILES=8
make_archive() {
  local list=$1 small=$2 big=$3 i name extra
  mkdir -p "$WORK/archive"
  : >"$list"
  for ((i = 1; i <= big + small; i++)); do
    name=$(printf 'disc%02d.iso' "$i")
    ((i != big + 2)) || name="disc $i.iso"
    extra=
    ((i % 4 != 3)) || extra=junk
    ((i % 5 != 4)) || extra=empty
    if ((i <= big)); then
      make_image "$WORK/archive/$name" "$BIG_FILES" "$i" ""
    else
      make_image "$WORK/archive/$name" 3 "$i" "$extra"
    fi
    printf '%s\n' "$WORK/archive/$name" >>"$list"
  done
  mkdir -p "$WORK/original"
  cp "$WORK/archive/"*.iso "$WORK/original/"
}

REF=$WORK/reference
# make_reference LIST OPTION...: each image of LIST as one sievedisc run
# on a copy leaves it, with its report, in $REF.
make_reference() {
  local list=$1 image ref
  shift
  mkdir -p "$REF"
  while IFS= read -r image; do
    ref=$REF/$(basename "$image")
    cp "$image" "$ref"
    "$SIEVEDISC" "$@" --report "$ref.report.json" "$ref" "$FREQ" \
      </dev/null >/dev/null 2>&1
    [[ -s $ref.report.json ]] || die "no reference report for $image"
  done <"$list"
}

original_of() { echo "$WORK/original/$(basename "$1")"; }
reference_of() { echo "$REF/$(basename "$1")"; }
report_field() { jq -r "$2" "$1.report.json" 2>/dev/null; }
# What a report says, less where and when: exit status, counts, files.
report_outcome() {
  jq -S '{exit_status, image_failed, counts, files}' "$1.report.json" \
    2>/dev/null
}
same_bytes() { cmp -s "$1" "$2"; }
finished() { [[ $(report_field "$1" .state) == finished ]]; }

# check_like_reference IMAGE: its bytes are the reference run's, and its
# report says finished, with the reference's outcome.
check_like_reference() {
  local image=$1 ref
  ref=$(reference_of "$image")
  check "$image: bytes of a one-process run" same_bytes "$image" "$ref"
  check_eq "$image: report state" finished \
    "$(report_field "$image" .state)"
  check_eq "$image: report outcome" "$(report_outcome "$ref")" \
    "$(report_outcome "$image")"
}
# check_finished_like_reference IMAGE: the bytes and exit status of the
# reference run, for an image run twice (files the first run thinned are
# found so by the second).
check_finished_like_reference() {
  local image=$1 ref
  ref=$(reference_of "$image")
  check "$image: bytes of a one-process run" same_bytes "$image" "$ref"
  check_eq "$image: report state" finished \
    "$(report_field "$image" .state)"
  check_eq "$image: exit status" "$(report_field "$ref" .exit_status)" \
    "$(report_field "$image" .exit_status)"
}
# check_stopped_mid_run IMAGE: a run was stopped after it wrote some of
# the image and before it wrote the rest.
check_stopped_mid_run() {
  local image=$1
  check_eq "$image: report of the stopped run" running \
    "$(report_field "$image" .state)"
  check "$image: the stopped run wrote part of it" \
    not same_bytes "$image" "$(original_of "$image")"
  check "$image: the stopped run left part of it" \
    not same_bytes "$image" "$(reference_of "$image")"
}
console_lines() {
  [[ -f "$1.console.txt" ]] && wc -l <"$1.console.txt" || echo 0
}
# The walk prints a file's line when it reaches it, after the file
# before it is written: a second line means the run is part way.
part_way() { (($(console_lines "$1") >= 2)); }

rerun_list() { bash "$ARCHIVE/to_rerun.sh" "$1"; }

# --- readme: each recipe as the README shows it --------------------------

# The README's blocks, each after a line `tools/archive/NAME`: and a blank
# line, indented by four spaces; written into DIR as NAME.
readme_blocks() {
  awk -v dir="$1" '
    function flush() {
      while (n > 0 && lines[n] == "") n--
      for (i = 1; i <= n; i++) print lines[i] > (dir "/" name)
      close(dir "/" name)
      name = ""; n = 0
    }
    name != "" && started && $0 != "" && substr($0, 1, 4) != "    " { flush() }
    name != "" && !started && $0 != "" {
      if (substr($0, 1, 4) != "    ") { name = ""; next }
      started = 1
    }
    name != "" && started { lines[++n] = substr($0, 5) }
    /^`tools\/archive\/[a-z_]+\.sh`:$/ {
      if (name != "") flush()
      name = substr($0, 16, length($0) - 17); started = 0; n = 0
    }
    END { if (name != "") flush() }' "$ROOT/README.md"
}

recipe_readme() {
  local shown=$WORK/shown script name
  mkdir -p "$shown"
  readme_blocks "$shown"
  for script in "$ARCHIVE"/*.sh; do
    name=$(basename "$script")
    if [[ ! -f $shown/$name ]]; then
      fail "README shows no block for tools/archive/$name"
    elif cmp -s "$script" "$shown/$name"; then
      pass
    else
      fail "README's tools/archive/$name differs:" \
        "$(diff "$script" "$shown/$name" | head -5)"
    fi
  done
  for script in "$shown"/*; do
    name=$(basename "$script")
    [[ -f $ARCHIVE/$name ]] ||
      fail "README shows tools/archive/$name, which is not there"
  done

  # Every field a report has is named in the README's section on it.
  make_pool
  # With MD5 checksums, so that the report has a "checksums" entry.
  MKISOFS_EXTRA=(--md5)
  make_image "$WORK/one.iso" 2 1 junk
  MKISOFS_EXTRA=()
  "$SIEVEDISC" --report "$WORK/one.json" "$WORK/one.iso" "$FREQ" \
    </dev/null >/dev/null 2>&1
  local section key
  section=$(awk '/^## / { inside = ($0 == "## The report") } inside' \
    "$ROOT/README.md")
  [[ -n $section ]] || fail "README has no section \"The report\""
  while IFS= read -r key; do
    if grep -qF "\`$key\`" <<<"$section"; then pass; else
      fail "README's \"The report\" does not name the field $key"
    fi
  done < <(jq -r '[paths | map(strings) | last] | unique | .[]' \
    "$WORK/one.json")
}

# --- GNU parallel on this machine ----------------------------------------

recipe_parallel() {
  local list=$WORK/images.txt
  make_pool
  make_archive "$list" 10 1
  # An image cut short: status 2, run again every time.
  local broken=$WORK/archive/cut_short.iso
  head -c 40000 "$WORK/archive/disc04.iso" >"$broken"
  printf '%s\n' "$broken" >>"$list"
  make_reference "$list"
  local big flaky
  big=$(sed -n 1p "$list")
  flaky=$(sed -n 2p "$list")

  # A run on the second image fails once, before it writes anything, as
  # one on an archive's network storage may.
  cat >"$WORK/flaky_sievedisc" <<EOF
#!/usr/bin/env bash
if [[ \${@: -2:1} == "$flaky" && ! -e "$WORK/flaky.failed" ]]; then
  : >"$WORK/flaky.failed"
  exit 2
fi
exec "$SIEVEDISC" "\$@"
EOF
  chmod +x "$WORK/flaky_sievedisc"

  # One file at a time (the options given come last, and win), so that
  # the first image, the large one, takes a while.
  SIEVEDISC=$WORK/flaky_sievedisc AT_ONCE=3 setsid \
    bash "$ARCHIVE/parallel_thin.sh" "$list" "$FREQ" -j 1 \
    >"$WORK/run1.out" 2>"$WORK/run1.err" </dev/null &
  RUNNER=$!
  # The job that failed is tried again at once.
  wait_until 30 finished "$flaky" ||
    fail "the job that failed once was not tried again"
  # The machine stops while the first image is part way.
  wait_until 60 part_way "$big" || die "the first image never got part way"
  stop_runner
  check_stopped_mid_run "$big"

  # What to run again, from the reports: never an image that is done.
  local again image
  local -A was
  again=$(rerun_list "$list")
  while IFS= read -r image; do
    was[$image]=$(report_field "$image" '.state + "@" + (.pid | tostring)')
    [[ -n ${was[$image]} ]] || was[$image]=none
    if grep -qxF "$image" <<<"$again"; then
      [[ ${was[$image]} != finished@* || $image == "$broken" ]] ||
        fail "$image: done, yet to run again"
    else
      check_like_reference "$image"
    fi
  done <"$list"
  check "the stopped image is to run again" grep -qxF "$big" <<<"$again"

  # The same command again goes on from the job log.
  SIEVEDISC=$WORK/flaky_sievedisc AT_ONCE=3 \
    bash "$ARCHIVE/parallel_thin.sh" "$list" "$FREQ" -j 1 \
    >"$WORK/run2.out" 2>"$WORK/run2.err" </dev/null
  check_eq "parallel's status: one job failed (the image cut short)" 1 $?
  check "the image cut short is named on standard error" \
    grep -qF "sievedisc: $broken: " "$WORK/run1.err" "$WORK/run2.err"
  check "the flaky image failed once" test -e "$WORK/flaky.failed"
  while IFS= read -r image; do
    case ${was[$image]} in
      finished@*)
        # Done before the stop: not run again.
        check_eq "$image: report of the run before the stop" \
          "${was[$image]}" \
          "$(report_field "$image" '.state + "@" + (.pid | tostring)')"
        ;;
      running@*) check_finished_like_reference "$image" ;;
      *) check_like_reference "$image" ;;
    esac
  done < <(grep -vxF "$broken" "$list")
  check_eq "the image cut short ended with status 2" 2 \
    "$(report_field "$broken" .exit_status)"
  check_eq "to run again: the image cut short only" "$broken" \
    "$(rerun_list "$list")"
}

# --- GNU parallel over ssh -----------------------------------------------

# last_lines PATH: the last lines of PATH.err and PATH.log, what a daemon
# said before it gave up.
last_lines() {
  local file
  for file in "$1.err" "$1.log"; do
    [[ -s $file ]] && tail -3 "$file"
  done
  return 0
}

SSH=$WORK/ssh
start_sshd() {  # start_sshd N PORT: sshd N on 127.0.0.N
  cat >"$SSH/sshd_$1.conf" <<EOF
ListenAddress 127.0.0.$1:$2
HostKey $SSH/host_key
PidFile $SSH/sshd_$1.pid
AuthorizedKeysFile $SSH/authorized_keys
PermitRootLogin prohibit-password
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
EOF
  "$(command -v sshd)" -f "$SSH/sshd_$1.conf" -E "$SSH/sshd_$1.log" \
    2>"$SSH/sshd_$1.err"
}

# image_of PID: sets IMAGE to the image a sievedisc process works on,
# from its --report argument, or to nothing for any other process.
image_of() {
  IMAGE=
  local comm args i
  read -r comm <"/proc/$1/comm" 2>/dev/null || return 0
  [[ $comm == sievedisc ]] || return 0
  mapfile -d '' args <"/proc/$1/cmdline" 2>/dev/null || return 0
  for ((i = 0; i + 1 < ${#args[@]}; i++)); do
    [[ ${args[i]} == --report ]] && IMAGE=${args[i + 1]%.report.json}
  done
  return 0
}
# stop_host_part_way PID: when a sievedisc under PID (a host's sshd) is
# part way, kills PID and everything under it at once, and sets VICTIMS
# to "pid image" of each sievedisc it killed. The host is frozen while
# it is looked at, so what is seen is what is killed.
stop_host_part_way() {
  local pids pid found=
  pids=$(freeze_tree "$1")
  VICTIMS=()
  for pid in $pids; do
    image_of "$pid"
    [[ -n $IMAGE ]] || continue
    VICTIMS+=("$pid $IMAGE")
    part_way "$IMAGE" && found=1
  done
  if [[ -z $found ]]; then
    # shellcheck disable=SC2086
    kill -CONT $pids 2>/dev/null
    return 1
  fi
  kill_tree "$1"
}

recipe_ssh() {
  [[ $(id -u) -eq 0 ]] || skip "the hosts log in as root: run as root"
  command -v sshd >/dev/null || PATH=$PATH:/usr/sbin
  command -v sshd >/dev/null || skip "no sshd (Debian's openssh-server)"
  command -v ssh >/dev/null || skip "no ssh (Debian's openssh-client)"
  mkdir -p "$SSH"
  ssh-keygen -q -t ed25519 -N '' -f "$SSH/host_key" || die "ssh-keygen"
  ssh-keygen -q -t ed25519 -N '' -f "$SSH/client_key" || die "ssh-keygen"
  cp "$SSH/client_key.pub" "$SSH/authorized_keys"
  # sshd takes this empty folder for its unprivileged children.
  mkdir -p /run/sshd
  local port n key
  port=$(free_ports 1)
  key=$(cut -d' ' -f1,2 "$SSH/host_key.pub")
  for n in 1 2 3; do
    start_sshd "$n" "$port" ||
      skip "sshd does not start: $(last_lines "$SSH/sshd_$n")"
    CLEANUPS+=("kill \$(cat '$SSH/sshd_$n.pid' 2>/dev/null) 2>/dev/null")
    printf '[127.0.0.%s]:%s %s\n' "$n" "$port" "$key" >>"$SSH/known_hosts"
    printf '2/127.0.0.%s\n' "$n" >>"$WORK/hosts.txt"
  done
  cat >"$SSH/config" <<EOF
Host *
  Port $port
  User root
  IdentityFile $SSH/client_key
  IdentitiesOnly yes
  UserKnownHostsFile $SSH/known_hosts
  GlobalKnownHostsFile /dev/null
  StrictHostKeyChecking yes
EOF
  export PARALLEL_SSH="ssh -F $SSH/config"
  for n in 1 2 3; do
    wait_until 10 $PARALLEL_SSH -o BatchMode=yes "127.0.0.$n" true \
      </dev/null 2>"$SSH/login.err" ||
      skip "no login through sshd on 127.0.0.$n: $(cat "$SSH/login.err")"
  done
  local third
  third=$(cat "$SSH/sshd_3.pid")

  local list=$WORK/images.txt
  make_pool
  BIG_FILES=12
  make_archive "$list" 8 6
  make_reference "$list" -j 1
  # The hosts' PATH lacks the tool: the recipe names it in full.
  SIEVEDISC=$SIEVEDISC bash "$ARCHIVE/ssh_thin.sh" "$WORK/hosts.txt" \
    "$list" "$FREQ" -j 1 >"$WORK/run.out" 2>"$WORK/run.err" </dev/null &
  RUNNER=$!

  # The first six images (large) start two on each host; the third host
  # goes away, its sshd and everything it started, while one of its
  # images is part way.
  local pid image VICTIMS IMAGE
  wait_until 60 stop_host_part_way "$third" ||
    die "no image got part way on the third host"
  rm -f "$SSH/sshd_3.pid"

  wait_until 150 not alive "$RUNNER" || die "the ssh recipe did not end"
  wait "$RUNNER"
  check_eq "parallel's status: every job done in the end" 0 $?
  RUNNER=
  local victim stopped=
  for victim in "${VICTIMS[@]}"; do
    pid=${victim%% *}
    image=${victim#* }
    stopped+=$image$'\n'
    # Without --retries its report would still say "running".
    check "$image: run again after its host went away" \
      test "$(report_field "$image" .pid)" != "$pid"
    check_finished_like_reference "$image"
  done
  while IFS= read -r image; do
    grep -qxF "$image" <<<"$stopped" || check_like_reference "$image"
  done <"$list"
  check_eq "to run again: none" "" "$(rerun_list "$list")"
}

# --- a Slurm job array ---------------------------------------------------

CLUSTER=$WORK/cluster
squeue_empty() { [[ -z $(squeue --noheader --me --name=sievedisc -o %i) ]]; }
node_idle() { [[ $(sinfo --noheader -o %T 2>/dev/null) == idle ]]; }
start_cluster() {
  local tool
  for tool in munged slurmctld slurmd sbatch squeue scancel sinfo; do
    command -v "$tool" >/dev/null || PATH=$PATH:/usr/sbin
    command -v "$tool" >/dev/null ||
      skip "no $tool: the cluster needs Debian's slurm-wlm and munge"
  done
  [[ $(id -u) -eq 0 ]] ||
    skip "slurmd runs its tasks as their users: run as root"
  mkdir -p "$CLUSTER/munge" "$CLUSTER/state" "$CLUSTER/spool" \
    "$CLUSTER/log"
  chmod 755 "$CLUSTER" "$CLUSTER/munge"
  local key=$CLUSTER/munge.key
  dd if=/dev/urandom of="$key" bs=1024 count=1 status=none
  chmod 400 "$key"
  munged --force --key-file="$key" --socket="$CLUSTER/munge/socket" \
    --pid-file="$CLUSTER/munged.pid" --log-file="$CLUSTER/log/munged.log" \
    --seed-file="$CLUSTER/munged.seed" 2>"$CLUSTER/log/munged.err" ||
    skip "munged does not start: $(last_lines "$CLUSTER/log/munged")"
  CLEANUPS+=("kill \$(cat '$CLUSTER/munged.pid' 2>/dev/null) 2>/dev/null")

  local node host ports
  host=$(hostname -s)
  mapfile -t ports < <(free_ports 2)
  node=$(slurmd -C 2>/dev/null | sed -n '/^NodeName=/p')
  [[ -n $node ]] || skip "slurmd -C does not describe this machine"
  export SLURM_CONF=$CLUSTER/slurm.conf
  cat >"$SLURM_CONF" <<EOF
ClusterName=archive
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=${ports[0]}
SlurmdPort=${ports[1]}
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$CLUSTER/munge/socket
StateSaveLocation=$CLUSTER/state
SlurmdSpoolDir=$CLUSTER/spool
SlurmctldPidFile=$CLUSTER/slurmctld.pid
SlurmdPidFile=$CLUSTER/slurmd.pid
SlurmctldLogFile=$CLUSTER/log/slurmctld.log
SlurmdLogFile=$CLUSTER/log/slurmd.log
SelectType=select/cons_tres
SelectTypeParameters=CR_Core_Memory
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
MpiDefault=none
ReturnToService=2
KillWait=5
SchedulerParameters=sched_interval=1
$node NodeAddr=127.0.0.1 State=UNKNOWN
PartitionName=archive Nodes=ALL Default=YES MaxTime=INFINITE State=UP
EOF
  slurmctld -i 2>"$CLUSTER/log/slurmctld.err" ||
    skip "slurmctld does not start: $(last_lines "$CLUSTER/log/slurmctld")"
  CLEANUPS+=("kill \$(cat '$CLUSTER/slurmctld.pid' 2>/dev/null) 2>/dev/null")
  slurmd 2>"$CLUSTER/log/slurmd.err" ||
    skip "slurmd does not start: $(last_lines "$CLUSTER/log/slurmd")"
  CLEANUPS+=("kill \$(cat '$CLUSTER/slurmd.pid' 2>/dev/null) 2>/dev/null")
  wait_until 30 node_idle ||
    skip "the node does not come up: $(last_lines "$CLUSTER/log/slurmd")"
  # Before the daemons stop: no task of the test is left to run on.
  CLEANUPS+=("scancel --me --name=sievedisc 2>/dev/null;
              wait_until 20 squeue_empty")
}

# Job ids, one a line, of what slurm_submit.sh printed.
job_ids() { grep -E '^[0-9]+$' "$1"; }

recipe_slurm() {
  start_cluster
  local list=$WORK/images.txt
  make_pool
  # Long enough to be part way still when the cancel reaches it.
  BIG_FILES=16
  make_archive "$list" 11 1
  # The large image seventh: task 1 of the second array.
  local big
  big=$(sed -n 1p "$list")
  { sed -n 2,7p "$list"; echo "$big"; sed -n '8,$p' "$list"; } \
    >"$list.new"
  mv "$list.new" "$list"
  make_reference "$list" -j 1

  AT_ONCE=4 CPUS=1 MEM=500M CHUNK=5 SIEVEDISC=$SIEVEDISC \
    bash "$ARCHIVE/slurm_submit.sh" "$list" "$FREQ" \
    >"$WORK/submit.out" 2>&1 </dev/null ||
    die "slurm_submit.sh: $(cat "$WORK/submit.out")"
  local -a jobs
  mapfile -t jobs < <(job_ids "$WORK/submit.out")
  check_eq "arrays of at most 5 tasks for 12 images" 3 "${#jobs[@]}"

  bash "$ARCHIVE/slurm_resubmit.sh" "$list" "$FREQ" \
    >"$WORK/early.out" 2>&1 </dev/null
  check_eq "no resubmission while tasks are queued" 1 $?
  check "no list of images to run again yet" not test -e "$list.rerun"

  wait_until 60 part_way "$big" || die "the large image never got part way"
  scancel "${jobs[1]}_1"
  wait_until 60 squeue_empty || die "the arrays did not end"
  check_stopped_mid_run "$big"
  bash "$ARCHIVE/summary.sh" "$list" >"$WORK/summary1.txt"
  echo "== summary.sh after the cancel:"
  cat "$WORK/summary1.txt"

  # What the references say the images end with.
  local image ref zero=0 one=0 files=0 erased=0
  while IFS= read -r image; do
    ref=$(reference_of "$image")
    case $(report_field "$ref" .exit_status) in
      0) zero=$((zero + 1)) ;;
      1) one=$((one + 1)) ;;
    esac
    files=$((files + $(report_field "$ref" .counts.files)))
    erased=$((erased + $(report_field "$ref" .counts.erased)))
  done <"$list"
  local big_files
  big_files=$(report_field "$(reference_of "$big")" .counts.files)
  check_eq "summary after the cancel" \
    "images: 12
  finished, exit status 0: $((zero - 1))
  finished, exit status 1: $one
  running: 1" "$(sed -n 1,4p "$WORK/summary1.txt")"
  check_eq "summary after the cancel: erased files" \
    "$erased erased" \
    "$(sed -n 5p "$WORK/summary1.txt" | grep -o '[0-9]* erased')"
  check_eq "summary after the cancel: files" "(of $((files - big_files)))" \
    "$(sed -n 5p "$WORK/summary1.txt" | grep -o '(of [0-9]*)')"

  SIEVEDISC=$SIEVEDISC AT_ONCE=4 CPUS=1 MEM=500M \
    bash "$ARCHIVE/slurm_resubmit.sh" "$list" "$FREQ" \
    >"$WORK/resubmit.out" 2>&1 </dev/null
  check_eq "resubmitted" 0 $?
  check_eq "resubmitted: the cancelled image only" "$big" \
    "$(cat "$list.rerun")"
  wait_until 60 squeue_empty || die "the resubmitted array did not end"
  bash "$ARCHIVE/summary.sh" "$list" >"$WORK/summary2.txt"
  echo "== summary.sh after the resubmission:"
  cat "$WORK/summary2.txt"
  check_eq "summary after the resubmission" \
    "images: 12
  finished, exit status 0: $zero
  finished, exit status 1: $one" "$(sed -n 1,3p "$WORK/summary2.txt")"
  check_eq "summary after the resubmission: files" "(of $files)" \
    "$(sed -n 4p "$WORK/summary2.txt" | grep -o '(of [0-9]*)')"

  check_finished_like_reference "$big"
  while IFS= read -r image; do
    [[ $image == "$big" ]] || check_like_reference "$image"
  done <"$list"
  bash "$ARCHIVE/slurm_resubmit.sh" "$list" "$FREQ" \
    >"$WORK/resubmit2.out" 2>&1 </dev/null
  check_eq "nothing more to resubmit" \
    "every image of $list is done" "$(cat "$WORK/resubmit2.out")"
}

# --- xargs ---------------------------------------------------------------

recipe_xargs() {
  local list=$WORK/images.txt image
  make_pool
  make_archive "$list" 8 0
  # Damaged files stay as they are, for a second look.
  make_reference "$list" --keep-damaged -j 2
  AT_ONCE=3 SIEVEDISC=$SIEVEDISC bash "$ARCHIVE/xargs_thin.sh" "$list" \
    "$FREQ" --keep-damaged >"$WORK/run.out" 2>"$WORK/run.err" </dev/null
  check_eq "xargs' status: some image ended with 1" 123 $?
  while IFS= read -r image; do check_like_reference "$image"; done <"$list"
  check "a damaged file was kept" grep -q '"kept_damaged": 1' \
    "$WORK/archive/"*.report.json
  check_eq "to run again: none" "" "$(rerun_list "$list")"
}

declare -F "recipe_$RECIPE" >/dev/null || die "no recipe $RECIPE"
"recipe_$RECIPE"

echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
