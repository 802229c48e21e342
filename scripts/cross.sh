#!/usr/bin/env bash
# Builds the library for another processor and runs its tests there:
#   scripts/cross.sh aarch64     64-bit ARM Linux: the library, its C and C++
#                                tests and the examples into build-aarch64/,
#                                the tests run under qemu-aarch64; and a
#                                big-endian aarch64 target is refused
#   scripts/cross.sh armhf       32-bit ARM Linux, hard float: build-armhf/,
#                                the tests run under qemu-arm
#   scripts/cross.sh cortex-m7   the firmware archive for a Cortex-M7 with its
#                                double-precision FPU into build-cortex-m7/,
#                                its code and data size, and the self-test on
#                                the MPS2 AN500 board of qemu-system-arm
# Installs what it needs first (scripts/deps.sh --cross <target>). The golden
# values and the digests made on x86-64 (tests/golden) are checked on every
# target. Exit status 0 when everything built and passed.
set -euo pipefail
cd "$(dirname "$0")/.."
usage() { sed -n '2,/^[^#]/p' "$0" | sed -n 's/^# \{0,1\}//p'; }
target=${1:-}
case $target in
  aarch64) toolchain=aarch64-linux-gnu; kind=(-DQZRAD_LIBRARY_ONLY=ON) ;;
  armhf) toolchain=arm-linux-gnueabihf; kind=(-DQZRAD_LIBRARY_ONLY=ON) ;;
  cortex-m7) toolchain=cortex-m7; kind=(-DQZRAD_FIRMWARE=ON) ;;
  -h|--help) usage; exit 0 ;;
  *) echo "cross.sh: unknown target '${target}' (aarch64, armhf or cortex-m7)" >&2; usage >&2; exit 2 ;;
esac
./scripts/deps.sh --cross "$target"
jobs=${QZRAD_CROSS_JOBS:-$(nproc)}
((jobs > 6)) && jobs=6
dir=build-$target
echo "== $target: configure and build ($dir)"
cmake --no-warn-unused-cli -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE="cmake/toolchains/$toolchain.cmake" "${kind[@]}" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DQZRAD_WERROR=ON >/dev/null
cmake --build "$dir" -j "$jobs" >/dev/null
if [[ $target == cortex-m7 ]]; then
  cmake -DNM=arm-none-eabi-nm -DSIZE=arm-none-eabi-size -DARCHIVE="$dir/firmware/libqzrad.a" \
    -P firmware/check_archive.cmake
  echo "== $target: self-test program (library, self-test, golden data built in)"
  arm-none-eabi-size "$dir/firmware/qzrad_selftest.elf"
  echo "== $target: self-test on qemu-system-arm -M mps2-an500"
  ctest --test-dir "$dir" --output-on-failure -V | sed -n 's/^[0-9]*: //p'
  echo "== $target: code and data of the archive, the two memory blocks at 160x120, 256x192, 640x512: docs/ports.md"
else
  echo "== $target: tests under $(grep -o 'qemu-[a-z0-9_]*' "$dir/CMakeCache.txt" | head -1)"
  # The log of every test in $dir/ctest.log; a failure shows its output here.
  if ! ctest --test-dir "$dir" --output-on-failure -j "$jobs" >"$dir/ctest.log" 2>&1; then
    grep -v -E "^ *Start |Passed +[0-9.]+ sec" "$dir/ctest.log"
    echo "== $target: FAILED (log: $dir/ctest.log)" >&2
    exit 1
  fi
  grep -E "tests passed|Skipped|did not run" "$dir/ctest.log" || true
fi
if [[ $target == aarch64 ]]; then
  # The same compiler generating big-endian code: refused when configured
  # and when qzrad.h is included.
  echo "== big-endian aarch64: refused"
  cmake -DSRC="$PWD" -DWORK="$dir/big-endian" -P tests/ports/big_endian.cmake
fi
echo "== $target: passed"
