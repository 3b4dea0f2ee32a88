#!/usr/bin/env bash
# Builds the native Windows console program (build-win/sievedisc.exe) with
# MinGW-w64 and runs the unit tests and the end-to-end tests under Wine,
# against the same expectations as the Linux build.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

# wine64 must be named: with no recommends, wine alone brings no Wine.
bash tools/install_packages.sh \
  cmake ninja-build g++-mingw-w64-x86-64-posix libz-mingw-w64-dev \
  googletest wine wine64 \
  xorriso genisoimage gzip util-linux

# The Linux build's optimisation without its debug information, which
# costs a third of the compile time and serves no one here.
build=$root/build-win
cmake -S . -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" >/dev/null
cmake --build "$build" -j "$(nproc)"

# A prefix of the build's own, no debug chatter, no Mono or Gecko setup
# dialogs, and no display: everything here is console work.
export WINEPREFIX=$build/wineprefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$WINEPREFIX"
# One Wine server for the whole run: started per process, it costs each
# test seconds.  The prefix is made or brought up to date before the tests,
# so that no test's output waits on Wine's own services.
wineserver -k 2>/dev/null || true
wineserver -p
trap 'wineserver -k 2>/dev/null || true' EXIT
wine wineboot --init </dev/null >"$build/wineboot.log" 2>&1

# Standard input from /dev/null: no test may find a console to wait on.
(cd "$build" && ctest --output-on-failure -j "$(nproc)" </dev/null)
