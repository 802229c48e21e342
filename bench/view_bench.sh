#!/usr/bin/env bash
# The viewer's targets, measured: 1,000 idle or slow connections (500 of
# each) and 200 watching pages on the push channel at once, the source at
# 640 x 512 and 30 frames per second on loopback; a normal client timed on a
# new connection every 50 ms; the server's resident memory every second.
#   bench/view_bench.sh [BUILD_DIR] [SECONDS] [SERVER_THREADS]   (defaults: build, 30, 0 = per processor)
# Prints one JSON line (figures in docs/performance.md). The crowd runs in
# one process of about 1,300 descriptors, the server in another of as many:
# the hard limit (ulimit -Hn) must allow 1,500.
set -euo pipefail
build=${1:-build}
seconds=${2:-30}
threads=${3:-0}
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
if [ "$(ulimit -n)" != unlimited ] && [ "$(ulimit -n)" -lt 1500 ]; then
  echo "view_bench.sh: needs 1500 descriptors per process, ulimit -Hn allows $(ulimit -n)" >&2
  exit 2
fi
exec "$build/tests/qz_view_crowd" --fixture "$build/tests/qz_view_fixture" --seconds "$seconds" \
  --pages 200 --slow 500 --idle 500 --width 640 --height 512 --fps 30 --threads "$threads" \
  --latency-ms 100 --rss-mb 200 --json
