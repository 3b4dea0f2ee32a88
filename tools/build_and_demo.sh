#!/usr/bin/env bash
# Installs what is needed, builds build/sievedisc and runs it on a small demo
# image made here.  Only the two programs the demo runs are built (sievedisc
# and make_data_file); `cmake --build build` builds the rest (tests, fuzz
# replayers, benchmark), and tools/run_tests.sh does its own full build.
#
# Environment: BUILD_DIR, the build directory (default build).
# DEMO_BUILD_DRY_RUN=1: install nothing, configure, then have ninja list
# the steps of the build below without running them (`-- -n`), and stop
# there: no demo.  tools/check_demo_targets.sh reads that list.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
build=$(realpath -m "${BUILD_DIR:-build}")
dry_run=${DEMO_BUILD_DRY_RUN:-0}
build_tool_args=()
if [[ $dry_run == 1 ]]; then
  build_tool_args=(-- -n)
else
  bash tools/install_deps.sh
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target sievedisc make_data_file "${build_tool_args[@]}"
if [[ $dry_run == 1 ]]; then
  exit 0
fi
SIEVEDISC=$build/sievedisc MAKE_DATA_FILE=$build/make_data_file \
  bash tools/make_demo.sh "$build/demo"

echo
echo "== the program: $build/sievedisc"
echo "To install it into /usr/local/bin (as root), or into DIR/bin with --prefix DIR:"
echo "    cmake --install $build"
echo "or copy $build/sievedisc into a folder on your PATH."
