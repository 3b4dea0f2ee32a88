#!/usr/bin/env bash
# Installs what building, testing and the demo need on a Debian machine.
set -euo pipefail
if [ "$(id -u)" -ne 0 ]; then sudo=sudo; else sudo=; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends \
  cmake ninja-build g++ zlib1g-dev libgtest-dev \
  xorriso genisoimage gzip util-linux e2fsprogs \
  clang libclang-rt-14-dev >/dev/null
