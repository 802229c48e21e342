#!/usr/bin/env bash
# Installs the Debian packages the build, the tools and the tests use, when
# one of them is missing. Safe to run again.
#   scripts/deps.sh          what the library, the host library and the tool need
#   scripts/deps.sh --test   also what the tests need: the Python package and
#                            its tests, an MQTT broker, a headless browser
#   scripts/deps.sh --fuzz   all of --test, and clang with its sanitizer runtimes
set -euo pipefail
pkgs=(cmake g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev libpng-dev libtiff-dev libcli11-dev
      libssl-dev nlohmann-json3-dev libmosquitto-dev libcpp-httplib-dev libnetcdf-dev
      libhdf5-dev)
case ${1:-} in
  --test|--fuzz)
    pkgs+=(python3 python3-dev pybind11-dev python3-numpy python3-pytest python3-tqdm python3-distributed
           mosquitto mosquitto-clients openssl chromium nodejs npm
           netcdf-bin python3-xarray python3-netcdf4 python3-h5py gdal-bin python3-dask) ;;
esac
if [[ ${1:-} == --fuzz ]]; then
  pkgs+=(clang-14 libclang-rt-14-dev)
fi
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Node.js may come from elsewhere than Debian's packages; a working node and
# npm on the PATH will do.
if command -v node >/dev/null && command -v npm >/dev/null; then
  missing=("${missing[@]/nodejs}"); missing=("${missing[@]/npm}")
  read -ra missing <<<"${missing[*]}"
fi
if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
