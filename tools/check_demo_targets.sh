#!/usr/bin/env bash
# Checks that tools/build_and_demo.sh builds only what its demo runs:
# sievedisc, make_data_file and the static libraries they link; no test,
# fuzz replayer or benchmark.  Runs the script's own dry run
# (DEMO_BUILD_DRY_RUN=1) with a fresh build directory in a temporary
# folder: it configures as always, then ninja lists the steps of the
# script's build command without running them.  This reads that list:
#
# - every program linked is sievedisc or make_data_file, and both are;
# - every other thing linked is a static library (lib*.a);
# - every object compiled belongs to one of those;
# - no other kind of step is listed, and nothing was really built.
#
# usage: tools/check_demo_targets.sh
# Exit status: 0 passed, 1 failed, 77 skipped (cmake or ninja missing, or
# a package the configure step looks for).  Touches no other build
# directory; takes about a second.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

for tool in cmake ninja; do
  if ! command -v "$tool" >/dev/null; then
    echo "skipped: no $tool on the PATH"
    exit 77
  fi
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
build=$tmp/build

# ninja's status prefix, as this reads it, whatever the caller set.
export NINJA_STATUS='[%f/%t] '
if ! DEMO_BUILD_DRY_RUN=1 BUILD_DIR=$build \
     bash "$here/build_and_demo.sh" >"$tmp/steps" 2>"$tmp/errors"; then
  if grep -q 'Could NOT find' "$tmp/errors"; then
    echo "skipped: the configure step misses a package:"
    grep 'Could NOT find' "$tmp/errors"
    exit 77
  fi
  echo "FAIL: the dry run of tools/build_and_demo.sh failed:"
  cat "$tmp/steps" "$tmp/errors"
  exit 1
fi

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

steps=0
last_total=
programs=()
libraries=()       # targets of the static libraries linked
compiled=()        # targets whose objects are compiled
while IFS= read -r line; do
  [[ $line =~ ^\[([0-9]+)/([0-9]+)\]\ (.*)$ ]] || continue
  steps=$((steps + 1))
  last_total=${BASH_REMATCH[2]}
  step=${BASH_REMATCH[3]}
  if [[ ${BASH_REMATCH[1]} != "$steps" ]]; then
    fail "step $steps is numbered ${BASH_REMATCH[1]}: $line"
  fi
  if [[ $step =~ ^Linking\ [A-Za-z+]+\ executable\ (.+)$ ]]; then
    output=${BASH_REMATCH[1]}
    case $output in
      sievedisc | make_data_file) programs+=("$output") ;;
      *) fail "links a program the demo does not run: $output" ;;
    esac
  elif [[ $step =~ ^Linking\ [A-Za-z+]+\ static\ library\ (.+)$ ]]; then
    output=${BASH_REMATCH[1]}
    name=${output##*/}
    if [[ $name == lib*.a ]]; then
      name=${name#lib}
      libraries+=("${name%.a}")
    else
      fail "links a static library not named lib*.a: $output"
    fi
  elif [[ $step =~ ^Linking\  ]]; then
    fail "links something other than the two programs and static libraries: $step"
  elif [[ $step =~ ^Building\ [A-Za-z+]+\ object\ (.*/)?CMakeFiles/([^/]+)\.dir/ ]]; then
    compiled+=("${BASH_REMATCH[2]}")
  else
    fail "a step that is neither a compile nor a link: $step"
  fi
done <"$tmp/steps"

if ((steps == 0)); then
  fail "ninja listed no step; what the dry run printed:"
  cat "$tmp/steps"
elif [[ $last_total != "$steps" ]]; then
  fail "read $steps steps of the $last_total ninja listed"
fi

for program in sievedisc make_data_file; do
  found=0
  for name in "${programs[@]}"; do
    [[ $name == "$program" ]] && found=1
  done
  ((found)) || fail "$program is not linked"
done

# Each target once, in the order first compiled.
declare -A seen=()
for target in "${compiled[@]}"; do
  [[ -n ${seen[$target]:-} ]] && continue
  seen[$target]=1
  known=0
  for name in sievedisc make_data_file "${libraries[@]}"; do
    [[ $name == "$target" ]] && known=1
  done
  ((known)) ||
    fail "compiles objects of $target, neither of the two programs nor a" \
         "static library linked"
done

# A dry run makes nothing: a program or an object here means the build
# step really ran.
if [[ -e $build/sievedisc || -e $build/make_data_file ]] ||
   [[ -n $(find "$build" -name '*.o' -print -quit) ]]; then
  fail "the build step of the dry run built things"
fi

if ((failures > 0)); then
  echo "$failures failure(s); ninja's steps were:"
  cat "$tmp/steps"
  exit 1
fi
echo "ok: $steps steps; links ${programs[*]} and ${#libraries[@]} static" \
     "libraries (${libraries[*]})"
