#!/usr/bin/env bash
# Builds the library, tools and tests and runs every test:
#   1. the normal build and the whole suite;
#      then the reference documentation (docs/api/build.sh, warnings as errors);
#   2. the whole suite again under AddressSanitizer + UndefinedBehaviorSanitizer;
#   3. the instance and thread tests under ThreadSanitizer;
#   4. each libFuzzer target for a bounded time (QZRAD_FUZZ_SECONDS, default 8;
#      scripts/fuzz.sh alone runs them 20 s each, or as long as asked);
#   5. the library on ARM: its tests for aarch64 and armhf under qemu-user, the
#      Cortex-M7 firmware archive and its self-test (scripts/cross.sh).
# QZRAD_TEST_STAGES=1 runs the first stage only (a quick local run).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh --fuzz
jobs=$(nproc)
start=$SECONDS
elapsed() { printf "%dm%02ds" $(((SECONDS - start) / 60)) $(((SECONDS - start) % 60)); }
trap 'echo "== done after $(elapsed)"' EXIT
stages=${QZRAD_TEST_STAGES:-12345}
build() {  # build <dir> <build type> <target> [cmake options...]
  local dir=$1 type=$2 target=$3; shift 3
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE="$type" -DQZRAD_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs" --target "$target" >/dev/null
}
if [[ $stages == *1* ]]; then
  echo "== build and test ($(elapsed))"
  # Without debug information: the same code, compiled faster (failures of
  # this stage are reproduced in a build of ones own).
  build build RelWithDebInfo all -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG"
  ctest --test-dir build --output-on-failure -j "$jobs"
  echo "== reference documentation: Doxygen and Sphinx, warnings as errors ($(elapsed))"
  docs/api/build.sh build
fi
if [[ $stages == *2* ]]; then
  echo "== AddressSanitizer + UndefinedBehaviorSanitizer ($(elapsed))"
  # Unoptimised: quicker to build, and the results must not depend on the
  # optimisation level (no contraction, no excess precision on x86-64).
  # The Python package stays out: the interpreter cannot load a sanitized module.
  build build-asan Debug all -DQZRAD_SANITIZE=ON -DQZRAD_BUILD_BENCH=OFF -DQZRAD_BUILD_PYTHON=OFF
  # The two soaks (forty seconds each of a watch and a viewer under load,
  # bounding memory and latency) run in the first stage only: the
  # sanitizers' allocator and slowdown make their bounds meaningless, and
  # their code paths are the ones the other tests drive.
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-asan --output-on-failure -j "$jobs" -E '^(view_soak|WatchSoak\.)'
fi
if [[ $stages == *3* ]]; then
  echo "== ThreadSanitizer (instances and threads) ($(elapsed))"
  build build-tsan RelWithDebInfo qz_test_robustness -DQZRAD_TSAN=ON -DQZRAD_BUILD_BENCH=OFF -DQZRAD_BUILD_PYTHON=OFF
  TSAN_OPTIONS=halt_on_error=1 build-tsan/tests/qz_test_robustness --gtest_filter='Instances.*'
fi
if [[ $stages == *4* ]]; then
  echo "== fuzzing ($(elapsed))"
  ./scripts/fuzz.sh "${QZRAD_FUZZ_SECONDS:-8}"
fi
if [[ $stages == *5* ]]; then
  echo "== ARM: aarch64, armhf (under qemu-user) and the Cortex-M7 firmware ($(elapsed))"
  for target in aarch64 armhf cortex-m7; do
    QZRAD_CROSS_JOBS=$jobs ./scripts/cross.sh "$target"
  done
fi
