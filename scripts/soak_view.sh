#!/usr/bin/env bash
# The viewer's release soak: an hour (or SECONDS_ as given) of a crowd
# against the viewer fed by the simulated core: pages on the push channel,
# slow, idle and malformed clients and a timed normal client together, with
# the server's memory recorded every second. Exits non-zero when a bound does
# not hold (see tests/view/view_crowd.cpp for the bounds).
#   scripts/soak_view.sh [BUILD_DIR] [SECONDS]        (defaults: build, 3600)
# Prints one JSON line of figures at the end; progress every minute on stderr.
set -euo pipefail
build=${1:-build}
seconds=${2:-3600}
crowd=$build/tests/qz_view_crowd
fixture=$build/tests/qz_view_fixture
for f in "$crowd" "$fixture"; do
  [ -x "$f" ] || { echo "soak_view.sh: $f is missing: build the tests first (cmake --build $build)" >&2; exit 2; }
done
# 100 pages, 200 slow and 500 idle connections (about 820 descriptors for
# the server and as many for the crowd).
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
exec "$crowd" --fixture "$fixture" --seconds "$seconds" --pages 100 --slow 200 --idle 500 \
  --width 640 --height 512 --fps 30 --rss-mb 200 --growth-mb 32 --json
