#!/usr/bin/env bash
# Installs the Debian packages the build, the tools and the tests use, when
# one of them is missing. Safe to run again.
#   scripts/deps.sh          what the library, the host library and the tool need
#   scripts/deps.sh --test   also what the tests need: the Python package and
#                            its tests, an MQTT broker, a headless browser,
#                            GStreamer's plugins and gst-launch-1.0, ffmpeg
#   scripts/deps.sh --fuzz   all of --test, and clang with its sanitizer runtimes
#   scripts/deps.sh --cross aarch64|armhf|cortex-m7
#                            only what scripts/cross.sh needs for that target:
#                            the cross compiler, GoogleTest's sources and
#                            qemu-user (Linux targets), newlib and qemu-system-arm
#                            (the firmware)
set -euo pipefail
pkgs=(cmake g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev libpng-dev libtiff-dev libcli11-dev
      libssl-dev nlohmann-json3-dev libmosquitto-dev libcpp-httplib-dev libnetcdf-dev libhdf5-dev libdeflate-dev
      libboost-dev libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev libgstrtspserver-1.0-dev
      libcairo2-dev libpango1.0-dev fonts-dejavu-core libceres-dev libeigen3-dev)
case ${1:-} in
  --cross)
    pkgs=(cmake make googletest nlohmann-json3-dev)
    case ${2:-} in
      aarch64) pkgs+=(g++-aarch64-linux-gnu qemu-user) ;;
      armhf) pkgs+=(g++-arm-linux-gnueabihf qemu-user) ;;
      cortex-m7) pkgs=(cmake make gcc-arm-none-eabi binutils-arm-none-eabi libnewlib-arm-none-eabi
                       libstdc++-arm-none-eabi-dev libstdc++-arm-none-eabi-newlib qemu-system-arm) ;;
      *) echo "deps.sh: --cross needs aarch64, armhf or cortex-m7" >&2; exit 2 ;;
    esac ;;
  --test|--fuzz)
    pkgs+=(python3 python3-dev pybind11-dev python3-numpy python3-pytest python3-tqdm python3-distributed
           mosquitto mosquitto-clients openssl chromium nodejs npm
           gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-plugins-ugly
           gstreamer1.0-libav gstreamer1.0-tools ffmpeg
           netcdf-bin python3-xarray python3-netcdf4 python3-h5py gdal-bin python3-dask poppler-utils
           python3-pandas python3-venv python3-pip python3-setuptools doxygen python3-sphinx) ;;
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
  install() { DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "$@"; }
  # apt's resolver can give up on a long list in one go ("held broken
  # packages") that it installs one package at a time; fall back to that.
  if ! install "${missing[@]}"; then
    echo "deps.sh: installing one package at a time" >&2
    for p in "${missing[@]}"; do install "$p"; done
  fi
fi
