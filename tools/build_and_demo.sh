#!/usr/bin/env bash
# Installs what is needed, builds build/sievedisc and runs it on a small demo
# image made here.  Only the two programs the demo runs are built (sievedisc
# and make_data_file); `cmake --build build` builds the rest (tests, fuzz
# replayers, benchmark), and tools/run_tests.sh does its own full build.
#
# Environment: BUILD_DIR, the build directory (default build).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
build=$(realpath -m "${BUILD_DIR:-build}")
bash tools/install_deps.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target sievedisc make_data_file
SIEVEDISC=$build/sievedisc MAKE_DATA_FILE=$build/make_data_file \
  bash tools/make_demo.sh "$build/demo"

echo
echo "== the program: $build/sievedisc"
echo "To install it into /usr/local/bin (as root), or into DIR/bin with --prefix DIR:"
echo "    cmake --install $build"
echo "or copy $build/sievedisc into a folder on your PATH."
