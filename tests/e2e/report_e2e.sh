# Sourced by sievedisc_e2e.sh: what a script running many images needs.
# The report (--report), the CPUs and memory the job was given, the reasons
# of many runs on one stream, a log that cannot be written, and a rerun
# after an erase that comes to rest.

# check_report REPORT DIR STATE STATUS: the report is whole JSON of format
# 1 in STATE, ended with STATUS, and says what the run in DIR printed: one
# message per console line and reason, in order, and one file entry per
# .GZ file with an outcome its message names.
check_report() {
  local out
  out=$(python3 - "$1" "$2" "$3" "$4" <<'PY' 2>&1
import json, re, sys
path, d, state, status = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
r = json.load(open(path))
problems = []
def want(ok, what):
    if not ok:
        problems.append(what)
want(r.get("format") == 1, "format is not 1")
want(r.get("state") == state, "state %r" % r.get("state"))
want(r.get("exit_status") == status, "exit_status %r" % r.get("exit_status"))
for key in ("version", "image", "max_frequency", "options", "workers",
            "memory_budget", "memory_limit", "pid", "started", "ended",
            "image_failed", "counts", "files", "messages"):
    want(key in r, "no " + key)
iso = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
want(iso.match(r.get("started", "")) and iso.match(r.get("ended", "")),
     "times not ISO 8601 UTC")
console = open(d + "/stdout", encoding="latin-1").read().split("\n")[1:]
kinds = {"entry", "notice", "file_failed", "image_failed"}
shown = [m["text"] for m in r["messages"] if m["kind"] in kinds]
if state == "preview":
    # A preview prints more than the run's lines: they come in order.
    rest = iter(console)
    want(all(any(line == text for line in rest) for text in shown),
         "messages %r not in the console in order" % shown)
else:
    want(shown == console, "messages %r, console %r" % (shown, console))
prefix = re.compile(r"^sievedisc: [^:]+: ")
stderr = [prefix.sub("", l) for l in
          open(d + "/stderr", encoding="latin-1").read().splitlines()
          if not l.endswith("the run goes on without a log")]
reasons = [m["text"] for m in r["messages"] if m["kind"] == "reason"]
want(reasons == stderr, "reasons %r, stderr %r" % (reasons, stderr))
endings = {" has nothing to drop, left unchanged": "nothing_to_drop",
           " does not fit after recompression, left unchanged": "does_not_fit",
           " uncompress error": "erased",
           " recompress error": "erased",
           " uncompress error, left unchanged": "kept_damaged",
           " is too large for the memory available, left unchanged": "too_large",
           " spans several extents, left unchanged": "several_extents",
           " is empty, left unchanged": "empty"}
told = {}
for line in console:
    for ending, word in endings.items():
        if line.startswith("File ") and line.endswith(ending):
            told[line[5:-len(ending)]] = word
counts = {}
for f in r["files"]:
    name = f["name"].upper()
    expected = told.get(name, "thinned")
    if state == "preview" and expected == "thinned" and f["outcome"] == "nothing_to_drop":
        expected = "nothing_to_drop"
    want(f["outcome"] == expected, "%s: %s, its message says %s" % (name, f["outcome"], expected))
    want("%s %d" % (f["name"], f["old_length"]) in console, name + ": not listed so")
    if f["new_length"] is not None:
        want(f["new_length"] <= f["old_length"], name + ": longer")
    counts[f["outcome"]] = counts.get(f["outcome"], 0) + 1
c = r["counts"]
want(c["files"] == len(r["files"]), "counts.files")
want(c["thinned"] == counts.get("thinned", 0), "counts.thinned")
want(c["erased"] == counts.get("erased", 0), "counts.erased")
want(c["left"] == len(r["files"]) - c["thinned"] - c["erased"], "counts.left")
want(sum(c["left_why"].values()) == c["left"], "counts.left_why")
want(c["bytes_before"] == sum(f["old_length"] for f in r["files"]), "bytes_before")
print("; ".join(problems))
PY
)
  if [[ -z $out ]]; then pass; else fail "report $1: $out"; fi
}

# json_field REPORT EXPRESSION: a field of the report, as Python prints it.
json_field() {
  python3 -c "import json, sys; r = json.load(open(sys.argv[1])); print($2)" "$1" 2>&1
}

# An image with a file of every everyday outcome: thinned, nothing to
# drop, erased; and a run again on it, which finds the erased one empty.
case_report() {
  CASE="report"
  local d=$WORK/report src=$WORK/report/src
  mkdir -p "$src"
  make_data "$src/THIN.GZ" --records 60 --rates 200,20 --seed 81 --expect 20 "$d/thin.keep"
  make_data "$src/WHOLE.GZ" --records 20 --rates 20,1 --seed 82
  printf 'not a gzip file\n' >"$src/JUNK.GZ"
  make_iso "$src" "$d/disc.iso"
  cp "$d/disc.iso" "$d/before.iso"

  run_tool "$d" -n --report preview.json disc.iso 20
  check_eq "preview status" 1 "$RUN_STATUS"
  check_report "$d/preview.json" "$d" preview 1
  check "the preview writes nothing" cmp -s "$d/before.iso" "$d/disc.iso"
  check_eq "the preview's report names it so" "True False" \
    "$(json_field "$d/preview.json" 'r["options"]["dry_run"], r["counts"]["bytes_after"] is not None')"

  run_tool "$d" --report run.json disc.iso 20
  check_eq "run status" 1 "$RUN_STATUS"
  check_report "$d/run.json" "$d" finished 1
  check_eq "outcomes in the walk's order" "JUNK.GZ;1:erased THIN.GZ;1:thinned WHOLE.GZ;1:nothing_to_drop" \
    "$(json_field "$d/run.json" '" ".join(f["name"] + ":" + f["outcome"] for f in r["files"])')"
  check_eq "the thinned file's lengths and records" \
    "$(size_of "$src/THIN.GZ") True 60 True $(size_of "$d/thin.keep")" \
    "$(json_field "$d/run.json" 'r["files"][1]["old_length"], r["files"][1]["new_length"] < r["files"][1]["old_length"], r["files"][1]["records_kept"] + r["files"][1]["records_dropped"], r["files"][1]["records_dropped"] > 0, r["files"][1]["records_kept"] * 1024')"
  check_eq "the Joliet names followed" "renewed" \
    "$(json_field "$d/run.json" '[v["state"] for v in r["views"] if v["view"] == "the Joliet tree"][0]')"
  check "THIN.GZ thinned" cmp -s "$d/thin.keep" <(isoinfo -i "$d/disc.iso" -x "/THIN.GZ;1" | gzip -dc)

  # What the erase left is empty: the rerun ends with 0 and writes nothing.
  CASE="report: rerun after an erase"
  cp "$d/disc.iso" "$d/once.iso"
  run_tool "$d" --report again.json disc.iso 20
  check_eq "rerun status" 0 "$RUN_STATUS"
  check "the rerun says the erased file is empty" grep -qx 'File JUNK.GZ;1 is empty, left unchanged' "$d/stdout"
  check "the rerun changes no byte" cmp -s "$d/once.iso" "$d/disc.iso"
  check_report "$d/again.json" "$d" finished 0
  check_eq "the empty file in the report" "empty 0 0" \
    "$(json_field "$d/again.json" 'r["files"][0]["outcome"], r["files"][0]["old_length"], r["counts"]["left_why"]["empty"] - 1')"
  check "no file of the report's left beside it" \
    test -z "$(find "$d" -maxdepth 1 -name '*.json.*')"

  # A report that cannot be written: the run does not start.
  CASE="report: cannot be written"
  cp "$d/before.iso" "$d/disc.iso"
  run_tool "$d" --report no/such/dir/r.json disc.iso 20
  check_eq "status" 2 "$RUN_STATUS"
  check_reason "$d" 'sievedisc: disc[.]iso: the report no/such/dir/r[.]json cannot be written [(].+[)]; the run does not start'
  check_file_is "nothing on the console" "$d/stdout" ""
  check "the image untouched" cmp -s "$d/before.iso" "$d/disc.iso"
  # An image with no full path still ends the report an earlier run left.
  run_tool "$d" --report run.json "" 20
  check_eq "bad file name: the report says so" "finished 2 Bad file name: no full path for the image '': the name is empty" \
    "$(json_field "$d/run.json" 'r["state"], r["exit_status"], r["image_error"]')"
  # Nor over the image itself or its log, however they are named.
  local named
  for named in disc.iso ./sub/../disc.iso disc.iso.log; do
    mkdir -p "$d/sub"
    run_tool "$d" --report "$named" disc.iso 20
    check_eq "--report $named: status" 2 "$RUN_STATUS"
    check_reason "$d" "sievedisc: disc[.]iso: the report .*disc[.]iso(|[.]log) is the image or its log: it is not written over it; the run does not start"
    check "--report $named: the image untouched" cmp -s "$d/before.iso" "$d/disc.iso"
  done

  # A link at the report's path is replaced, never written through.
  CASE="report: a link at its path"
  printf 'theirs\n' >"$d/other.txt"
  ln -sf other.txt "$d/linked.json"
  run_tool "$d" --report linked.json disc.iso 20
  check_eq "the linked file untouched" "theirs" "$(cat "$d/other.txt")"
  check "the report replaced the link" test -f "$d/linked.json" -a ! -L "$d/linked.json"
  check_report "$d/linked.json" "$d" finished 1
}

# wait_for_file FILE: until FILE holds something, for at most 10 s.
wait_for_file() {
  local rounds
  for ((rounds = 0; rounds < 1000; rounds++)); do
    [[ -s $1 ]] && return
    sleep 0.01
  done
}

# A run stopped half-way and killed leaves "running" with its process id.
case_report_running() {
  CASE="report: while it runs"
  if [[ ${#LAUNCH[@]} -gt 0 ]]; then return; fi
  local d=$WORK/running src=$WORK/running/src
  mkdir -p "$src"
  make_data "$src/BIG.GZ" --records 30000 --rates 200,100,20,1 --seed 83
  make_iso "$src" "$d/disc.iso"
  (cd "$d" && exec "$SIEVEDISC" -j 1 --report r.json disc.iso 20 </dev/null >stdout 2>stderr) &
  local pid=$!
  wait_for_file "$d/r.json"
  kill -STOP "$pid" 2>/dev/null
  check_eq "stopped: running, with its process id" "running $pid" \
    "$(json_field "$d/r.json" 'r["state"], r["pid"]')"
  check_eq "stopped: nothing of an end yet" "False False" \
    "$(json_field "$d/r.json" '"ended" in r, "files" in r')"
  local inode
  inode=$(stat -c %i "$d/r.json")
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  check_eq "killed: still running" "running $pid" \
    "$(json_field "$d/r.json" 'r["state"], r["pid"]')"
  # Let one run finish: the end replaces the file, it does not rewrite it.
  (cd "$d" && exec "$SIEVEDISC" -j 1 --report r2.json disc.iso 20 </dev/null >stdout 2>stderr) &
  pid=$!
  wait_for_file "$d/r2.json"
  inode=$(stat -c %i "$d/r2.json")
  wait "$pid"
  check_eq "finished" "finished" "$(json_field "$d/r2.json" 'r["state"]')"
  check "the finished report is a new file, renamed over the first" \
    test "$(stat -c %i "$d/r2.json")" != "$inode"
}

# memory_group LIMIT_FILE BASE...: makes a memory cgroup of 100 MiB in
# the first BASE that takes one (the test's own group first, so that the
# run stays within whatever the test runs in) and prints its folder.
memory_group() {
  local limit=$1 base group
  shift
  for base in "$@"; do
    group=$base/sievedisc_e2e_$$
    mkdir "$group" 2>/dev/null || continue
    if echo $((100 << 20)) >"$group/$limit" 2>/dev/null; then
      echo "$group"
      return
    fi
    rmdir "$group"
  done
}

# The CPUs and memory a job was given: taskset, an address-space limit and
# a memory cgroup where the machine lets one be made.
case_job_resources() {
  CASE="job resources"
  if [[ ${#LAUNCH[@]} -gt 0 ]]; then return; fi
  local d=$WORK/resources src=$WORK/resources/src
  mkdir -p "$src"
  make_data "$src/A.GZ" --records 40 --rates 200,20 --seed 84 --expect 20 "$d/a.keep"
  # 8.4 MiB that expand to 23 MiB: some 40 MiB in all, more than 100 MiB
  # leaves the program and its workers.
  make_data "$src/BIG.GZ" --records 24000 --rates 200,20 --seed 85
  make_data "$src/C.GZ" --records 40 --rates 200,20 --seed 86 --expect 20 "$d/c.keep"
  make_iso "$src" "$d/before.iso"

  if command -v taskset >/dev/null; then
    cp "$d/before.iso" "$d/disc.iso"
    (cd "$d" && taskset -c 0,1 "$SIEVEDISC" -n --report cpus.json disc.iso 20 \
      </dev/null >stdout 2>stderr)
    check_eq "taskset -c 0,1: two workers" "2 None" \
      "$(json_field "$d/cpus.json" 'r["workers"], r["options"]["jobs"]')"
    (cd "$d" && taskset -c 0,1 "$SIEVEDISC" -n -j 5 --report cpus.json disc.iso 20 \
      </dev/null >stdout 2>stderr)
    check_eq "-j still holds over it" "5 5" \
      "$(json_field "$d/cpus.json" 'r["workers"], r["options"]["jobs"]')"
  fi

  # too_large_beside_thinned CASE DIR REPORT: BIG.GZ left as too large,
  # A.GZ and C.GZ thinned.
  too_large_beside_thinned() {
    check_eq "status" 1 "$RUN_STATUS"
    check "BIG.GZ too large" grep -qx 'File BIG.GZ;1 is too large for the memory available, left unchanged' "$2/stdout"
    check "A.GZ thinned" cmp -s "$d/a.keep" <(isoinfo -i "$2/disc.iso" -x "/A.GZ;1" | gzip -dc)
    check "C.GZ thinned" cmp -s "$d/c.keep" <(isoinfo -i "$2/disc.iso" -x "/C.GZ;1" | gzip -dc)
    check "BIG.GZ as it was" cmp -s "$src/BIG.GZ" <(isoinfo -i "$2/disc.iso" -x "/BIG.GZ;1")
    check_report "$3" "$2" finished 1
  }

  # A sanitizer reserves terabytes of address space and keeps what is
  # freed for a while: no limit on memory fits it.
  local sanitized=""
  ldd "$SIEVEDISC" 2>/dev/null | grep -q 'libasan\|libtsan' && sanitized=yes
  if command -v prlimit >/dev/null && [[ -z $sanitized ]]; then
    CASE="job resources: prlimit --as"
    cp "$d/before.iso" "$d/disc.iso"
    (cd "$d" && prlimit --as=$((100 << 20)) "$SIEVEDISC" -j 2 --report as.json disc.iso 20 \
      </dev/null >stdout 2>stderr)
    RUN_STATUS=$?
    too_large_beside_thinned "$CASE" "$d" "$d/as.json"
    check_eq "the limit in the report, the budget within it" "$((100 << 20)) True" \
      "$(json_field "$d/as.json" 'r["memory_limit"], r["memory_budget"] < r["memory_limit"]')"
  else
    echo "SKIP [job resources: prlimit --as] no prlimit, or a sanitizer's address space"
  fi

  CASE="job resources: --memory"
  cp "$d/before.iso" "$d/disc.iso"
  run_tool "$d" -j 1 --memory 12M --report mem.json disc.iso 20
  too_large_beside_thinned "$CASE" "$d" "$d/mem.json"
  check_eq "the budget given" "12582912 12582912" \
    "$(json_field "$d/mem.json" 'r["memory_budget"], r["options"]["memory"]')"

  CASE="job resources: memory cgroup"
  local group="" own
  if [[ $(id -u) -eq 0 && -z $sanitized ]]; then
    if [[ -f /sys/fs/cgroup/cgroup.controllers ]] &&
      grep -qw memory /sys/fs/cgroup/cgroup.controllers; then
      own=$(sed -n 's/^0:://p' /proc/self/cgroup)
      group=$(memory_group memory.max "/sys/fs/cgroup$own" /sys/fs/cgroup)
    elif [[ -d /sys/fs/cgroup/memory ]]; then
      own=$(awk -F: '$2 ~ /(^|,)memory(,|$)/ { print $3 }' /proc/self/cgroup)
      group=$(memory_group memory.limit_in_bytes \
        "/sys/fs/cgroup/memory$own" /sys/fs/cgroup/memory)
    fi
  fi
  if [[ -n $group ]]; then
    cp "$d/before.iso" "$d/disc.iso"
    (cd "$d" && sh -c 'echo $$ >"$1/cgroup.procs" && exec "$2" -j 2 --report cg.json disc.iso 20' \
      sh "$group" "$SIEVEDISC" </dev/null >stdout 2>stderr)
    RUN_STATUS=$?
    too_large_beside_thinned "$CASE" "$d" "$d/cg.json"
    check_eq "the cgroup's limit in the report" "$((100 << 20))" \
      "$(json_field "$d/cg.json" 'r["memory_limit"]')"
    rmdir "$group" 2>/dev/null
  else
    echo "SKIP [$CASE] needs root, a build without sanitizers and a memory cgroup that can be made here"
  fi
}

# Many runs on one stream: every line of standard error names its image.
case_one_stream() {
  CASE="reasons of two images on one stream"
  local d=$WORK/stream src=$WORK/stream/src
  mkdir -p "$src"
  make_data "$src/A.GZ" --records 40 --rates 200,20 --seed 88
  printf 'read me\n' >"$src/README.TXT"
  make_iso "$src" "$d/a.iso"
  # An implanted sum that no longer verifies: a reason of its own.
  implantisomd5 "$d/a.iso" >/dev/null 2>&1 || die "implantisomd5 failed"
  local at
  at=$(grep -abo "read me" "$d/a.iso" | head -1 | cut -d: -f1)
  printf 'R' | dd of="$d/a.iso" bs=1 seek="$at" conv=notrunc status=none
  cp "$d/a.iso" "$d/b.iso"
  head -c 4096 /dev/zero >"$d/short.iso"
  (cd "$d" && for image in a.iso b.iso short.iso; do
    "${LAUNCH[@]}" "$SIEVEDISC" "$image" 20 </dev/null >/dev/null 2>>both &
  done; wait)
  check "every line names one of the images" \
    not grep -vE '^sievedisc: (a|b|short)[.]iso: ' "$d/both"
  check_eq "each image's own reasons" "1 1 1" \
    "$(grep -c '^sievedisc: a[.]iso: implanted MD5: does not verify' "$d/both") $(grep -c '^sievedisc: b[.]iso: implanted MD5: does not verify' "$d/both") $(grep -c '^sievedisc: short[.]iso: the volume descriptor' "$d/both")"
}

# A log that cannot be written is said once; a link where it goes is
# never followed.  The run and its status are as with a log.
case_log_refused() {
  CASE="log that cannot be written"
  if [[ ${#LAUNCH[@]} -gt 0 ]]; then return; fi
  local d=$WORK/nolog src=$WORK/nolog/src
  mkdir -p "$src"
  make_data "$src/A.GZ" --records 40 --rates 200,20 --seed 87 --expect 20 "$d/a.keep"
  make_iso "$src" "$d/before.iso"
  cp "$d/before.iso" "$d/ref.iso"
  run_tool "$d" ref.iso 20
  local ref_status=$RUN_STATUS
  cp "$d/stdout" "$d/ref.stdout"

  cp "$d/before.iso" "$d/dir.iso"
  mkdir "$d/dir.iso.log"
  run_tool "$d" dir.iso 20
  check_eq "a folder in its place: status as with a log" "$ref_status" "$RUN_STATUS"
  check_reason "$d" 'sievedisc: dir[.]iso[.]log: cannot be written [(]Is a directory[)]; the run goes on without a log'
  check "the console as with a log" cmp -s "$d/ref.stdout" "$d/stdout"
  check "the image as with a log" cmp -s "$d/ref.iso" "$d/dir.iso"

  local target
  for target in other.txt missing.txt; do
    CASE="log that cannot be written: a link to $target"
    printf 'theirs\n' >"$d/other.txt"
    rm -f "$d/missing.txt"
    cp "$d/before.iso" "$d/link.iso"
    ln -sfn "$target" "$d/link.iso.log"
    run_tool "$d" link.iso 20
    check_eq "status as with a log" "$ref_status" "$RUN_STATUS"
    check_reason "$d" 'sievedisc: link[.]iso[.]log: cannot be written [(]it is a symbolic link[)]; the run goes on without a log'
    check_eq "the linked file untouched" "theirs" "$(cat "$d/other.txt")"
    check "no file made where the link points" test ! -e "$d/missing.txt"
    check "the image as with a log" cmp -s "$d/ref.iso" "$d/link.iso"
    rm -f "$d/link.iso.log"
  done
}
