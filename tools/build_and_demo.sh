#!/usr/bin/env bash
# Installs what is needed, builds build/sievedisc and runs it on a small demo
# image made here.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
bash tools/install_deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build
bash tools/make_demo.sh
