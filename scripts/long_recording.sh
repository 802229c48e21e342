#!/usr/bin/env bash
# A long recording, measured end to end in bounded memory (run by a release;
# CI runs it on a small one through tests/python/test_recording_long.py):
#   1. `qzrad simulate` renders a few noisy 640 x 512 frames of the live
#      scene, and `qzrad record` records them over and over from standard
#      input until the recording has the size asked for;
#   2. `qzrad measure --recording` measures every frame;
#   3. the Dask path (qzrad.open_recording(...).temperature()) computes every
#      frame's hottest pixel and the mean map on a thread pool;
#   4. the hottest pixel of every frame must agree between the two, and each
#      one's peak resident memory must stay below --max-rss-mb.
# It prints one line per step with the time and the peak resident memory
# (docs/performance.md states them for the 2 GB run).
#
#   scripts/long_recording.sh [--gigabytes G] [--build DIR] [--workers N] [--max-rss-mb M] [--keep]
#
# G (default 2) is the size of the recording file on disk. The recording goes
# into a temporary folder (under $TMPDIR), removed at the end unless --keep.
set -euo pipefail
cd "$(dirname "$0")/.."
gigabytes=2
build=build
workers=4
max_rss_mb=1536
keep=0
while (($#)); do
  case $1 in
    --gigabytes) gigabytes=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --workers) workers=$2; shift 2 ;;
    --max-rss-mb) max_rss_mb=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    -h|--help) sed -n '2,19p' "$0"; exit 0 ;;
    *) echo "long_recording.sh: unknown option $1 (see --help)" >&2; exit 2 ;;
  esac
done
[[ -d $build ]] || { echo "long_recording.sh: no build folder $build" >&2; exit 2; }
build=$(cd "$build" && pwd)
tool=$build/tools/qzrad
python=${QZRAD_PYTHON:-/usr/bin/python3}
[[ -x $tool ]] || { echo "long_recording.sh: $tool is not built (cmake --build $build)" >&2; exit 2; }
[[ -f $build/python/qzrad/__init__.py ]] || { echo "long_recording.sh: the Python package is not built in $build/python" >&2; exit 2; }
export PYTHONPATH=$build/python${PYTHONPATH:+:$PYTHONPATH}
work=$(mktemp -d "${TMPDIR:-/tmp}/qzrad-long.XXXXXX")
if ((keep)); then echo "recording kept in $work"; else trap 'rm -rf "$work"' EXIT; fi

W=640 H=512 BASE=32
frame_bytes=$((W * (H + 2) * 2))
"$tool" simulate --scenario live --width $W --height $H --frames $BASE --noise 2 --out "$work/base" >/dev/null
rm -f "$work/base/truth.f32" "$work/base/recording.nc"
# Compressed bytes per frame, from a short recording of the same frames.
cat "$work/base/frames.raw" | "$tool" record --frames - --calib "$work/base/calib.bin" --width $W --height $H \
  --out "$work/probe.nc" --no-progress 2>/dev/null
per_frame=$(( $(stat -c %s "$work/probe.nc") / BASE ))
rm -f "$work/probe.nc"
frames=$("$python" -c "import math; print(max($BASE, math.ceil($gigabytes * 1e9 / $per_frame * 1.02)))")

# Runs a command and prints "<seconds> <peak resident MB>" of it to fd 3.
peak() {
  "$python" - "$@" 3>&1 1>/dev/null <<'EOF'
import resource, subprocess, sys, time
t = time.monotonic()
r = subprocess.run(sys.argv[1:])
if r.returncode:
    sys.exit(r.returncode)
print(f"{time.monotonic() - t:.1f} {resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024:.0f}", file=open(3, "w", closefd=False))
EOF
}

# 1. The recording: the base frames over and over on standard input.
t0=$(date +%s.%N)
{
  for ((i = 0; i < frames / BASE; i++)); do cat "$work/base/frames.raw"; done
  head -c $(( (frames % BASE) * frame_bytes )) "$work/base/frames.raw"
} | "$tool" record --frames - --calib "$work/base/calib.bin" --width $W --height $H --fps 30 --out "$work/long.nc" --no-progress 2>/dev/null
size=$(stat -c %s "$work/long.nc")
printf 'recorded  %d frames of %dx%d: %.2f GB on disk (%.0f %% of the raw frames) in %.1f s\n' "$frames" $W $H \
  "$("$python" -c "print($size / 1e9)")" "$("$python" -c "print(100 * $size / ($frames * $frame_bytes))")" \
  "$("$python" -c "import time; print(time.time() - $t0)")"

# 2. qzrad measure --recording: per-frame statistics.
read -r secs rss < <(peak "$tool" measure --recording "$work/long.nc" --no-progress --csv "$work/measure.csv")
echo "measure   --recording: $secs s, peak resident memory $rss MB"
measure_rss=$rss

# 3. The Dask path, and 4. the comparison of the two.
cat >"$work/dask_path.py" <<'EOF'
import csv, sys
import dask, numpy as np
import qzrad
rec = qzrad.open_recording(sys.argv[1])
t = rec.temperature()
hottest, mean_map = dask.compute(t.max(("y", "x")), t.mean("time"), scheduler="threads", num_workers=int(sys.argv[3]))
with open(sys.argv[2]) as f:
    rows = list(csv.DictReader(line for line in f if not line.startswith("#")))
measured = np.array([float(r["max_degC"]) for r in rows])   # printed to 4 decimals
if len(measured) != len(rec) or not np.allclose(measured, hottest.values, atol=6e-5, rtol=0):
    sys.exit(f"the Dask path and measure --recording disagree on the hottest pixel ({len(measured)} rows)")
EOF
read -r secs rss < <(peak "$python" "$work/dask_path.py" "$work/long.nc" "$work/measure.csv" "$workers")
echo "dask      temperature(): $secs s on $workers threads, peak resident memory $rss MB; hottest pixel of every frame as measure's"
for r in "$measure_rss" "$rss"; do
  if ((r > max_rss_mb)); then echo "long_recording.sh: peak resident memory $r MB above --max-rss-mb $max_rss_mb" >&2; exit 1; fi
done
