#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer and runs each for a bounded time.
#   scripts/fuzz.sh [seconds per target]      (default 20)
# Crashes are written to build-fuzz/findings/<target>/; keep a reproducer as a
# regression test under tests/robustness when one is fixed.
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-20}
./scripts/deps.sh --fuzz
cc=$(command -v clang-14 || command -v clang)
cxx=$(command -v clang++-14 || command -v clang++)
cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
  -DQZRAD_FUZZ=ON -DQZRAD_BUILD_TESTS=OFF -DQZRAD_BUILD_BENCH=OFF -DQZRAD_WERROR=OFF >/dev/null
cmake --build build-fuzz -j "$(nproc)" --target fuzz_calib fuzz_frame_rows fuzz_params fuzz_services fuzz_process fuzz_seed_corpus >/dev/null
seeds=build-fuzz/seeds
mkdir -p "$seeds"
build-fuzz/fuzz/fuzz_seed_corpus "$seeds"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
for t in calib frame_rows params services process; do
  corpus=build-fuzz/corpus/$t findings=build-fuzz/findings/$t
  mkdir -p "$corpus" "$findings"
  case $t in
    calib) cp "$seeds/calib_current" "$corpus/" ;;
    process) cp "$seeds/process_current" "$corpus/" ;;
  esac
  echo "fuzz_$t: ${secs}s"
  if ! build-fuzz/fuzz/fuzz_$t -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -close_fd_mask=1 \
      -artifact_prefix="$findings/" "$corpus" >"build-fuzz/fuzz_$t.log" 2>&1; then
    echo "fuzz_$t found a failure:"; tail -40 "build-fuzz/fuzz_$t.log"; status=1
  fi
done
exit $status
