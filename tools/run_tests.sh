#!/usr/bin/env bash
# Installs what is needed, then runs every phase in turn: the normal build
# and its tests; the same under AddressSanitizer and UBSan (the fuzz corpus
# and crash reproducers are replayed in both); the tests that run files on
# several workers under ThreadSanitizer; each fuzz target for a minute; the
# Windows build's tests under Wine.  Every phase runs even when
# one before it failed.  The run ends with a line per phase and then
#   all: N passed, M failed
# over the tests of every phase, and exits non-zero if anything failed.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
jobs=$(nproc)
logs=$root/build-logs
mkdir -p "$logs"

# Phases, in order; each is a function phase_<name> below.
phases=(normal sanitize tsan fuzz windows)

summary=()
passed_total=0
failed_total=0
status=0

# note NAME TEXT: one line of the closing summary.
note() { summary+=("$1: $2"); }

# count_tests NAME LOG: adds the counts of ctest's closing line in LOG to
# the totals and the summary; a log without that line is a failed phase.
count_tests() {
  local counts failed total
  counts=$(sed -n 's/.*tests passed, \([0-9]*\) tests\{0,1\} failed out of \([0-9]*\).*/\1 \2/p' \
    "$2" | tail -1)
  if [ -z "$counts" ]; then
    note "$1" "build ok, tests did not run to the end"
    return 1
  fi
  read -r failed total <<<"$counts"
  passed_total=$((passed_total + total - failed))
  failed_total=$((failed_total + failed))
  note "$1" "build ok, tests $((total - failed)) passed, $failed failed"
  [ "$failed" -eq 0 ]
}

# ctest_phase NAME DIR CMAKE_OPTION...: configures and builds in DIR, then
# runs its tests.
ctest_phase() {
  local name=$1 dir=$2
  shift 2
  if ! cmake -S . -B "$dir" -G Ninja "$@" >/dev/null ||
     ! cmake --build "$dir" -j "$jobs"; then
    note "$name" "build failed"
    return 1
  fi
  (cd "$dir" && ctest --output-on-failure -j "$jobs") 2>&1 | tee "$logs/$name.log"
  count_tests "$name" "$logs/$name.log"
}

phase_normal() {
  ctest_phase normal build -DCMAKE_BUILD_TYPE=RelWithDebInfo
}

phase_sanitize() {
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest_phase sanitize build-sanitize -DCMAKE_BUILD_TYPE=Debug \
      -DSIEVEDISC_SANITIZE=ON
}

phase_tsan() {
  bash tools/run_tsan_tests.sh 2>&1 | tee "$logs/tsan.log"
  local script=${PIPESTATUS[0]}
  count_tests tsan "$logs/tsan.log" && [ "$script" -eq 0 ]
}

phase_fuzz() {
  if bash tools/run_fuzz.sh "${SIEVEDISC_FUZZ_SECONDS:-60}"; then
    note fuzz ok
  else
    note fuzz failed
    return 1
  fi
}

phase_windows() {
  bash tools/run_windows_tests.sh 2>&1 | tee "$logs/windows.log"
  local script=${PIPESTATUS[0]}
  if ! grep -q "tests passed, " "$logs/windows.log"; then
    note windows "build or Wine setup failed"
    return 1
  fi
  count_tests windows "$logs/windows.log" && [ "$script" -eq 0 ]
}

if ! bash tools/install_deps.sh; then
  note packages "install failed"
  status=1
fi
for phase in "${phases[@]}"; do
  echo "== $phase"
  "phase_$phase" || status=1
done

echo "== summary"
printf '%s\n' "${summary[@]}"
echo "all: $passed_total passed, $failed_total failed"
exit $status
