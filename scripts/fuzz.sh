#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer and runs each for a bounded time.
#   scripts/fuzz.sh [seconds per target]      (default 20)
# QZ_FUZZ_RUNS=n also ends each target after n executions (whichever comes
# first); QZ_FUZZ_TARGETS="calib services ..." runs only those targets.
# Each run starts from the kept corpus fuzz/corpus/<target>/ (plus the seeds
# the test builders write) and afterwards merges what it found back into it
# (libFuzzer's merge, see keep_corpus): only inputs that add coverage, and
# only while the target's corpus stays within QZ_FUZZ_CORPUS_FILES files and
# QZ_FUZZ_CORPUS_KB kilobytes (defaults 16 and 64). QZ_FUZZ_KEEP=0 leaves the kept corpus as
# it is. At the end a table gives each target's executions and coverage.
# Crashes are written to build-fuzz/findings/<target>/; keep a reproducer in
# fuzz/regressions/<target>/ when one is fixed (ctest replays them).
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-20}
max_files=${QZ_FUZZ_CORPUS_FILES:-16}
max_kb=${QZ_FUZZ_CORPUS_KB:-64}
keep=${QZ_FUZZ_KEEP:-1}
jobs=${QZ_FUZZ_JOBS:-$(nproc)}
runs=${QZ_FUZZ_RUNS:--1}
./scripts/deps.sh --fuzz
cc=$(command -v clang-14 || command -v clang)
cxx=$(command -v clang++-14 || command -v clang++)
cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
  -DQZRAD_FUZZ=ON -DQZRAD_BUILD_TESTS=OFF -DQZRAD_BUILD_BENCH=OFF -DQZRAD_WERROR=OFF >/dev/null
# The library's targets, then those on what the host library and the tool
# read from outside (calibration and frame files, region and rule texts and
# files, the viewer's requests, the MQTT options).
targets=(calib frame_rows params services process host_calib host_frames region_text view_request recording)
if [[ -n ${QZ_FUZZ_TARGETS:-} ]]; then read -ra targets <<<"$QZ_FUZZ_TARGETS"; fi
cmake --build build-fuzz -j "$jobs" --target "${targets[@]/#/fuzz_}" fuzz_seed_corpus >/dev/null
seeds=build-fuzz/seeds
mkdir -p "$seeds"
build-fuzz/fuzz/fuzz_seed_corpus "$seeds"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# keep_corpus target kept-dir new-dir: the greedy smallest set of kept and new
# inputs that covers every edge seen (-set_cover_merge=1, edges without hit
# counts) replaces the kept corpus when it fits the bounds; otherwise the
# kept corpus gains that set's other inputs, widest coverage first, while
# they fit.
keep_corpus() {
  local t=$1 kept=$2 corpus=$3 merged=build-fuzz/merged/$1
  rm -rf "$merged"; mkdir -p "$merged"
  build-fuzz/fuzz/fuzz_$t -set_cover_merge=1 -use_counters=0 -timeout=10 -rss_limit_mb=2048 -close_fd_mask=1 \
    "$merged" "$kept" "$corpus" >"build-fuzz/merge_$t.log" 2>&1 || true
  local files bytes
  files=$(find "$merged" -type f | wc -l)
  bytes=$(find "$merged" -type f -printf '%s\n' | awk '{s += $1} END {print s + 0}')
  if ((files > 0 && files <= max_files && bytes <= max_kb * 1024)); then
    rm -f "$kept"/*
    cp "$merged"/* "$kept/"
  else
    files=$(find "$kept" -type f | wc -l)
    bytes=$(find "$kept" -type f -printf '%s\n' | awk '{s += $1} END {print s + 0}')
    # Candidates by the coverage each reaches on its own, widest first.
    local f size one=build-fuzz/one/$t
    while read -r _ size f; do
      [[ -e $kept/$(basename "$f") ]] && continue
      ((files + 1 <= max_files && bytes + size <= max_kb * 1024)) || continue
      cp "$f" "$kept/"
      files=$((files + 1)) bytes=$((bytes + size))
    done < <(find "$merged" -type f -printf '%s %p\n' | while read -r size f; do
               rm -rf "$one"; mkdir -p "$one"; cp "$f" "$one/"
               cov=$(build-fuzz/fuzz/fuzz_$t -runs=0 -close_fd_mask=1 "$one" 2>&1 | grep -Eo 'INITED cov: [0-9]+' | grep -Eo '[0-9]+$' || echo 0)
               echo "$cov $size $f"
             done | sort -k1,1nr -k2,2n)
  fi
  kept_note="kept corpus $(find "$kept" -type f | wc -l) files, $(($(find "$kept" -type f -printf '%s\n' | awk '{s += $1} END {print s + 0}') / 1024)) KB"
}

# One target: its run from the kept corpus, then the merge back. Targets run
# side by side, as many at a time as there are cores (each is one process).
run_target() {
  local t=$1 kept=fuzz/corpus/$1 corpus=build-fuzz/corpus/$1 findings=build-fuzz/findings/$1 log=build-fuzz/fuzz_$1.log
  mkdir -p "$kept" "$corpus" "$findings"
  cp -n "$kept"/* "$corpus/" 2>/dev/null || true
  case $t in
    calib) cp "$seeds/calib_current" "$corpus/" ;;
    process) cp "$seeds/process_current" "$corpus/" ;;
  esac
  echo "fuzz_$t: ${secs}s from $(ls "$corpus" | wc -l) inputs"
  local failed=0 started=$SECONDS
  if ! build-fuzz/fuzz/fuzz_$t -max_total_time="$secs" -runs="$runs" -timeout=10 -rss_limit_mb=2048 -close_fd_mask=1 \
      -print_final_stats=1 -artifact_prefix="$findings/" "$corpus" >"$log" 2>&1; then
    echo "fuzz_$t found a failure:"; tail -40 "$log"; failed=1
  fi
  local execs cov
  execs=$(awk '/stat::number_of_executed_units/ {print $2}' "$log")
  cov=$(grep -Eo 'cov: [0-9]+ ft: [0-9]+' "$log" | tail -1)
  # One line for scripts (scripts/fuzz_release.sh): target, executions,
  # seconds, cov, ft, corpus inputs at the end, failed.
  echo "$t ${execs:-0} $((SECONDS - started)) $(grep -Eo 'cov: [0-9]+' "$log" | tail -1 | grep -Eo '[0-9]+' || echo 0)" \
    "$(grep -Eo 'ft: [0-9]+' "$log" | tail -1 | grep -Eo '[0-9]+' || echo 0)" \
    "$(grep -Eo 'corp: [0-9]+' "$log" | tail -1 | grep -Eo '[0-9]+' || echo 0) $failed" >"build-fuzz/result_$t"
  kept_note=""
  if [[ $keep == 1 && $failed == 0 ]]; then
    keep_corpus "$t" "$kept" "$corpus"
  fi
  printf '%-12s %10s execs   %-20s %s\n' "$t" "${execs:-?}" "${cov:-no coverage line}" "$kept_note" >"build-fuzz/summary_$t"
  return $failed
}

status=0
running=0
for t in "${targets[@]}"; do
  if ((running >= jobs)); then
    wait -n || status=1
    running=$((running - 1))
  fi
  run_target "$t" &
  running=$((running + 1))
done
while ((running > 0)); do
  wait -n || status=1
  running=$((running - 1))
done
echo
echo "target       executions   coverage (libFuzzer cov/ft)"
for t in "${targets[@]}"; do cat "build-fuzz/summary_$t"; done
exit $status
