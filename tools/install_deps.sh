#!/usr/bin/env bash
# Installs what building, testing and the demo need on a Debian machine.
set -euo pipefail
bash "$(dirname "${BASH_SOURCE[0]}")/install_packages.sh" \
  cmake ninja-build g++ zlib1g-dev libdeflate-dev libgtest-dev python3-pycdlib \
  xorriso genisoimage isomd5sum gzip util-linux e2fsprogs p7zip-full libarchive-tools strace \
  clang libclang-rt-14-dev nlohmann-json3-dev \
  parallel jq openssh-server openssh-client slurm-wlm munge iproute2 procps
