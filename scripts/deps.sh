#!/usr/bin/env bash
# Installs the Debian packages the build, the tools and the tests use, when
# one of them is missing. Safe to run again.
#   scripts/deps.sh          what the library, the tool and the test suite need
#   scripts/deps.sh --fuzz   also clang and its sanitizer runtimes (fuzz targets)
set -euo pipefail
pkgs=(cmake g++ make libgtest-dev libgmock-dev libbenchmark-dev libpng-dev libtiff-dev libcli11-dev)
if [[ ${1:-} == --fuzz ]]; then
  pkgs+=(clang-14 libclang-rt-14-dev)
fi
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
