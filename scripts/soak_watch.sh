#!/usr/bin/env bash
# Soak of `qzrad watch` for a release: sixteen alarm rules flapping on
# detector noise (about 800 events a second) while a real Mosquitto broker is
# up four seconds and away two, for an hour (or the seconds given). The
# tool's resident memory is sampled throughout and must not grow by more than
# 64 MB after its warm-up; at the end its counters, last line, summary and
# exit code must agree with what a subscriber received. CI runs the same test
# for 40 seconds.
#   scripts/soak_watch.sh [seconds] [build folder]     (defaults 3600, build)
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-3600}
build=${2:-build}
if [[ ! -x $build/tests/qz_test_tool ]]; then
  echo "soak_watch: $build/tests/qz_test_tool is not built (cmake --build $build --target qz_test_tool)" >&2
  exit 1
fi
QZRAD_SOAK_SECONDS=$secs exec "$build/tests/qz_test_tool" --gtest_filter='WatchSoak.*'
