#!/usr/bin/env bash
# Builds the native Windows console program (build-win/sievedisc.exe) with
# MinGW-w64 and runs the unit tests and the end-to-end tests under Wine,
# against the same expectations as the Linux build.
#
# The messages of Wine's debug channels never reach the tests: each wine
# started during the tests files them, with its command, exit status and
# time, under build-win/wine-logs/.  When tests fail, the records of the
# failed run are printed, the failed tests are run once more with Wine
# tracing on, for diagnosis only, and the script ends by repeating ctest's
# closing lines of the first run, which alone are the result; but tests
# whose program Wine could not even start are run again, and count as that
# run goes.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

# wine64 must be named: with no recommends, wine alone brings no Wine.
bash tools/install_packages.sh \
  cmake ninja-build g++-mingw-w64-x86-64-posix libz-mingw-w64-dev \
  nlohmann-json3-dev \
  googletest wine wine64 \
  xorriso genisoimage isomd5sum gzip util-linux p7zip-full libarchive-tools \
  python3-pycdlib

# The Linux build's optimisation without its debug information, which
# costs a third of the compile time and serves no one here.
build=$root/build-win
# libdeflate (--level, --fast, --best) is built from Debian's source
# package with the same compiler, and linked in.
libdeflate=$(bash tools/fetch_libdeflate_source.sh "$build/libdeflate")
cmake -S . -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DSIEVEDISC_LIBDEFLATE_SOURCE="$libdeflate" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" >/dev/null
cmake --build "$build" -j "$(nproc)"

# A prefix of the build's own, no debug chatter, no Mono or Gecko setup
# dialogs, and no display: everything here is console work.  Debian's wine
# script warns about the missing 32-bit Wine on every start unless
# WINEDEBUG begins with -all, so every setting below does.
export WINEPREFIX=$build/wineprefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$WINEPREFIX"
setup_log=$build/wine-setup.log
: >"$setup_log"
# note WHAT: a step in the setup log, stamped, so that a slow step shows.
note() { echo "== $(date -u +%T) $1" >>"$setup_log"; }

# setup_failed WHY: ends the run before any test, with what Wine said;
# tools/run_tests.sh then finds no ctest result and says the setup failed.
setup_failed() {
  echo "Wine setup failed: $1"
  echo "--- last lines of $setup_log:"
  tail -n 60 "$setup_log"
  exit 1
}

# A server left on this prefix by an earlier run would keep that run's
# state, and a new persistent one cannot start beside it: it goes, and the
# next step waits until it has really gone.
wineserver -k 2>/dev/null || true
timeout 60 wineserver -w || setup_failed "an old wineserver would not end"

# The prefix is made or brought up to date before any test, so that no test
# races Wine's own first start.  wineboot returns while the services it
# started are still settling, and what it wrote to the registry stays in
# the server's memory until the server saves it on exit: waiting for the
# server to end leaves a finished prefix on disk.
note "wineboot --init"
timeout 300 wine wineboot --init </dev/null >>"$setup_log" 2>&1 ||
  setup_failed "wineboot --init failed or took over 300 s"
note "waiting for the server to end"
if ! timeout 120 wineserver -w; then
  note "the server outlived wineboot by 120 s; killed"
  wineserver -k 2>/dev/null || true
  timeout 60 wineserver -w || setup_failed "the wineserver would not end"
fi

# One Wine server for the whole run: started per process, it costs each
# test seconds, and tests would race its start and its exit.
wineserver -p || setup_failed "the persistent wineserver did not start"
trap 'wineserver -k 2>/dev/null || true' EXIT

# The first program on a new server starts Wine's services and waits for
# them: a trivial one is started until it ends well, so that the tests find
# the services up and a Wine that runs programs.  Wine's errors go to the
# setup log, to say why should it never end well.
ready=no
for attempt in 1 2 3 4 5; do
  note "cmd /c exit 0, attempt $attempt"
  if WINEDEBUG=-all,err+all timeout 120 wine cmd /c exit 0 \
       </dev/null >>"$setup_log" 2>&1; then
    ready=yes
    break
  fi
  note "attempt $attempt failed"
  sleep 5
done
[ "$ready" = yes ] || setup_failed "Wine could not run cmd /c exit 0 in 5 attempts"
note "ready"

# Every wine started by ctest or by the end-to-end script is found through
# PATH: this one in front keeps the messages of Wine's own debug channels
# out of the program's standard error, where the tests would take them for
# the program's, and files them with the command, the folder, the exit
# status and the time taken.  Anything else on standard error, Wine's
# fatal "wine: ..." lines among it, still reaches the tests as before.
shim=$build/wine-shim
mkdir -p "$shim"
cat >"$shim/wine" <<'SHIM'
#!/usr/bin/env bash
log=$SIEVEDISC_WINE_LOGS/${EPOCHREALTIME//[.,]/}-$$
start=$EPOCHREALTIME
{
  printf 'wine'
  printf ' %q' "$@"
  printf '\n  in %s\n' "$PWD"
} >"$log"
# Now and then Wine cannot set up a new process at all ("failed to map the
# shared user data"): the program never ran, read nothing and wrote
# nothing, so it is started again, up to three times, and the line is kept
# from the program's standard error but for the last time.
not_started=$log.not-started
for attempt in 1 2 3 4; do
  rm -f "$not_started"
  # The filter is waited for, so that all of the program's standard error
  # is in place when the caller reads it.
  exec {filter}> >(
    exec awk -v record="$log" -v marker="$not_started" \
      -v again="$((attempt < 4))" '
      again && /wine: failed to map the shared user data/ {
        print "  | " $0 >>record; fflush(record)
        printf "" >marker; close(marker); next
      }
      /^([0-9]+[.][0-9]+:)?([0-9a-f]+:)+(err|fixme|warn|trace):/ {
        print "  | " $0 >>record; fflush(record); next
      }
      { print; fflush(); print "  > " $0 >>record; fflush(record) }' >&2)
  filter_pid=$!
  # This shell's standard error goes nowhere while wine runs, so that
  # bash's own report of a child killed by a signal cannot land in the
  # tests' files.
  {
    "$SIEVEDISC_REAL_WINE" "$@" 2>&"$filter" {filter}>&-
    status=$?
  } 2>/dev/null
  exec {filter}>&-
  wait "$filter_pid"
  if [ "$status" -eq 0 ] || [ ! -e "$not_started" ] || [ "$attempt" -eq 4 ]; then
    break
  fi
  printf '  Wine could not start the program (exit status %d): started again\n' \
    "$status" >>"$log"
done
rm -f "$not_started"
end=$EPOCHREALTIME
us=$((10#${end//[.,]/} - 10#${start//[.,]/}))
printf '  exit status %d after %d.%02d s\n' "$status" \
  $((us / 1000000)) $((us / 10000 % 100)) >>"$log"
exit "$status"
SHIM
chmod +x "$shim/wine"
SIEVEDISC_REAL_WINE=$(command -v wine)
export SIEVEDISC_REAL_WINE
export PATH=$shim:$PATH

logs=$build/wine-logs
rm -rf "$logs"
mkdir -p "$logs/first"

# show_wine_runs DIR: the record of every wine in DIR that ended other
# than with 0, that wrote to standard error, or that Wine reported an
# error, a fixme or a warning for; a run that passes has few of those, and
# a wine that ended silently with a failure shows here with its command
# and status.  Traces alone do not make a record worth showing: with
# tracing on, every wine has them.  Capped, so that a broad failure stays
# readable.
show_wine_runs() {
  local dir=$1 file shown=0 lines
  for file in "$dir"/*; do
    [ -e "$file" ] || continue
    if grep -q '^  exit status 0 ' "$file" &&
       ! grep -qE '^  (> |\| ([0-9a-f.]+:)+(err|fixme|warn):)' "$file"; then
      continue
    fi
    if [ "$shown" -ge 60 ]; then
      echo "(more in $dir)"
      break
    fi
    shown=$((shown + 1))
    lines=$(wc -l <"$file")
    if [ "$lines" -le 60 ]; then
      cat "$file"
    else
      head -n 30 "$file"
      echo "  ... $((lines - 60)) lines, all in $file ..."
      tail -n 30 "$file"
    fi
    grep -q '^  exit status ' "$file" || echo "  (no exit recorded: killed, or still running)"
  done
  [ "$shown" -gt 0 ] || echo "(none)"
}

# Standard input from /dev/null: no test may find a console to wait on.
# Wine's errors and fixmes are on, for the record only: the shim keeps them
# from the tests.  An older run's list of failed tests must not be taken
# for this one's, should ctest end before writing its own.
first=$build/ctest-first.log
failed_list=$build/Testing/Temporary/LastTestsFailed.log
rm -f "$failed_list"
set +e
(cd "$build" &&
  SIEVEDISC_WINE_LOGS=$logs/first WINEDEBUG=-all,err+all,fixme+all \
    ctest --output-on-failure -j "$(nproc)" </dev/null) 2>&1 | tee "$first"
status=${PIPESTATUS[0]}
set -e
[ "$status" -ne 0 ] || exit 0

echo
echo "== Wine's own messages in the failed run (full records in $logs/first)"
show_wine_runs "$logs/first"

# Now and then Wine cannot set up a new process at all ("failed to map the
# shared user data"): the program never ran, so the test that started it
# has no result yet.  When that is so for every failed test, and for no
# other reason, those tests run once more, and that run is their result.
# The number before the colon in the list is ctest's, the rest the name
# that each test's command names in its --gtest_filter.
never_started() {
  local name runs
  while IFS=: read -r _ name; do
    runs=$(grep -l -F -e "--gtest_filter=$name " "$logs/first"/* 2>/dev/null || true)
    [ -n "$runs" ] || return 1
    # shellcheck disable=SC2086
    grep -q -F 'failed to map the shared user data' $runs || return 1
  done <"$failed_list"
}
if [ -s "$failed_list" ] && never_started; then
  total=$(sed -n 's/.*tests passed, [0-9]* tests\{0,1\} failed out of \([0-9]*\).*/\1/p' "$first" | tail -1)
  again=$(grep -c . "$failed_list")
  echo
  echo "== Wine could not start the program of the $again failed test(s); they run again, and that run is their result"
  mkdir -p "$logs/again"
  set +e
  (cd "$build" &&
    SIEVEDISC_WINE_LOGS=$logs/again WINEDEBUG=-all,err+all,fixme+all \
      ctest --rerun-failed --output-on-failure -j "$(nproc)" </dev/null) 2>&1 |
    tee "$build/ctest-again.log" |
    sed 's/tests passed, /tests passed in the run again, /'
  again_status=${PIPESTATUS[0]}
  set -e
  if [ "$again_status" -eq 0 ] && [ -n "$total" ]; then
    echo
    echo "== result of the Windows tests: the first run, with the $again test(s) Wine could not start passing when run again"
    echo "100% tests passed, 0 tests failed out of $total"
    exit 0
  fi
  echo "== they failed again: the first run's result stands"
fi

# A second look at the failed tests, with exceptions and loaded DLLs
# traced.  A pass here only says the failure did not come back: ctest's
# closing line is reworded so that tools/run_tests.sh cannot count it, and
# the first run's lines close the script.  Past a handful of failures, the
# failure is broad enough to show itself, and a second run would only
# double a long wait.
failed_count=$(grep -c . "$failed_list" 2>/dev/null || true)
if [ "${failed_count:-0}" -ge 1 ] && [ "$failed_count" -le 10 ]; then
  echo
  echo "== diagnostic rerun of the $failed_count failed test(s), Wine tracing on; its result does not count"
  mkdir -p "$logs/rerun"
  set +e
  (cd "$build" &&
    SIEVEDISC_WINE_LOGS=$logs/rerun \
    WINEDEBUG=-all,err+all,fixme+all,+seh,+loaddll \
      ctest --rerun-failed --output-on-failure -j "$(nproc)" </dev/null) 2>&1 |
    sed 's/tests passed, /tests passed in the diagnostic rerun, /'
  set -e
  echo
  echo "== Wine's own messages in the diagnostic rerun (full records in $logs/rerun)"
  show_wine_runs "$logs/rerun"
else
  echo
  echo "== no diagnostic rerun: ${failed_count:-0} failed tests listed, and it is for 1 to 10"
fi

echo
echo "== result of the Windows tests (the first run's)"
sed -n '/tests passed, .* failed out of /,$p' "$first"
exit "$status"
