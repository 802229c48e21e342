"""The Dask path of a recording on a LocalCluster of N workers against the
serial conversion.

    PYTHONPATH=<build>/python python3 bench/recording_dask_bench.py --tool <build>/tools/qzrad [--frames 1536] [--workers 1,2,4,8]

1. A recording of 640 x 512 noisy frames of the simulated live scene
   (`qzrad simulate`, then `qzrad record` from standard input), or the one
   given with --recording.
2. Serial: one camera fed every frame in turn (rec.camera(),
   apply_host_params, push(map=True)), frames per second.
3. For each N: rec.temperature() computed on a LocalCluster of N worker
   processes with one thread each (every frame converted whole, one pixel of
   each sent back, so that the maps stay on the workers), frames per second and the ratio to N x serial
   (target at least 0.7). Where the time goes: the serial pass that finds
   the table builds, the per-chunk start (opening the file, replaying the
   anchor frames) and the chunk conversion itself, from the workers' task
   times. Workers get MALLOC_MMAP_THRESHOLD_=16 MB (--default-malloc: not).
Not a test: figures depend on the machine (and on what else runs on it).
"""

import argparse
import os
import subprocess
import tempfile
import time


import qzrad
import qzrad.recording


def make_recording(tool, folder, frames):
    base = os.path.join(folder, "base")
    subprocess.run([tool, "simulate", "--scenario", "live", "--width", "640", "--height", "512", "--frames", "32",
                    "--noise", "2", "--out", base], check=True, stdout=subprocess.DEVNULL)
    raw = open(os.path.join(base, "frames.raw"), "rb").read()
    out = os.path.join(folder, "bench.nc")
    rec = subprocess.Popen([tool, "record", "--frames", "-", "--calib", os.path.join(base, "calib.bin"), "--width", "640",
                            "--height", "512", "--fps", "30", "--out", out, "--no-progress"], stdin=subprocess.PIPE,
                           stderr=subprocess.DEVNULL)
    for _ in range(frames // 32):
        rec.stdin.write(raw)
    rec.stdin.close()
    if rec.wait():
        raise SystemExit("qzrad record failed")
    return out


def serial_fps(rec):
    cam = rec.camera()
    t0 = time.perf_counter()
    for i in range(len(rec)):
        rec.apply_host_params(cam, i)
        cam.push(rec.frame(i), map=True)
    return len(rec) / (time.perf_counter() - t0)


def cluster_fps(rec, n, chunks, malloc, heap=False):
    import dask
    from distributed import Client, LocalCluster, get_task_stream

    # distributed starts its workers with MALLOC_TRIM_THRESHOLD_ set, which
    # turns off glibc's moving mmap threshold: HDF5's inflate buffer of every
    # frame (655 KB at 640 x 512) is then mapped and faulted in afresh. An
    # mmap threshold above it keeps those buffers on the heap.
    environ = {"MALLOC_MMAP_THRESHOLD_": 16 << 20} if malloc else {}
    if heap:
        # Chunks below the largest mmap threshold glibc takes (32 MB), and
        # freed memory kept: each chunk's result reuses the pages of the one
        # before instead of faulting fresh ones in.
        environ = {"MALLOC_MMAP_THRESHOLD_": 32 << 20, "MALLOC_TRIM_THRESHOLD_": 1 << 30}
    with dask.config.set({f"distributed.nanny.pre-spawn-environ.{k}": v for k, v in environ.items()}), \
            LocalCluster(n_workers=n, threads_per_worker=1, processes=True, dashboard_address=None) as cluster, \
            Client(cluster) as client:
        client.run(qzrad.open_recording, rec.path)   # imports, not timed
        t = rec.temperature(chunks=chunks)
        with get_task_stream(client) as stream:
            t0 = time.perf_counter()
            t[:, :1, :1].compute()
            wall = time.perf_counter() - t0
        # Task times on the workers: the table-build pass and the chunks.
        plan = conv = 0.0
        for ev in stream.data:
            d = sum(s["stop"] - s["start"] for s in ev["startstops"] if s["action"] == "compute")
            if "table-builds" in str(ev["key"]):
                plan += d
            elif "temperature" in str(ev["key"]):
                conv += d
    return len(rec) / wall, wall, plan, conv


def chunk_start_cost(rec, chunks):
    """Seconds a chunk spends before its first frame: opening the file (and
    converting one frame), and replaying its anchor frames (median of 7)."""
    import statistics

    builds = qzrad._qzrad._recording_build_frames(rec.path)
    s = (len(rec) // 2 // chunks) * chunks

    def timed(a):
        t = []
        for _ in range(7):
            t0 = time.perf_counter()
            qzrad._qzrad._recording_convert(rec.path, a, a + 1, builds, checked=True)
            t.append(time.perf_counter() - t0)
        return statistics.median(t)

    first, middle = timed(0), timed(s)
    return first, middle - first, len(builds)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--tool", default="build/tools/qzrad", help="the qzrad tool (to make the recording)")
    ap.add_argument("--recording", help="a recording to use instead of a simulated one")
    ap.add_argument("--frames", type=int, default=1536, help="frames of the simulated recording (multiple of 32)")
    ap.add_argument("--workers", default=None, help="comma-separated worker counts (default 1, 2, 4, ... up to the cores)")
    ap.add_argument("--chunks", type=int, default=64, help="frames per chunk")
    ap.add_argument("--heap", action="store_true",
                    help="workers that keep freed memory (MALLOC_TRIM_THRESHOLD_ 1 GB, mmap threshold 32 MB); use --chunks 24")
    ap.add_argument("--default-malloc", action="store_true",
                    help="workers with distributed's malloc settings alone (no MALLOC_MMAP_THRESHOLD_)")
    args = ap.parse_args()
    cores = os.cpu_count() or 1
    counts = [int(x) for x in args.workers.split(",")] if args.workers else sorted({min(cores, 2 ** k) for k in range(8)})

    with tempfile.TemporaryDirectory() as tmp:
        path = args.recording or make_recording(args.tool, tmp, args.frames)
        rec = qzrad.open_recording(path)
        size = os.path.getsize(path)
        print(f"recording: {len(rec)} frames of {rec.width}x{rec.height}, {size / 1e6:.0f} MB on disk; {cores} cores; "
              f"chunks of {args.chunks} frames")
        serial_fps(rec)   # the page cache
        fps1 = serial_fps(rec)
        first, replay, builds = chunk_start_cost(rec, args.chunks)
        print(f"serial: {fps1:.1f} frames/s ({1000 / fps1:.2f} ms per frame); {builds} table builds; a task of one frame "
              f"(open a checked file, one frame): {first * 1000:.1f} ms, and the replay of the anchor frames: {replay * 1000:.1f} ms")
        print(f"{'workers':>7} {'frames/s':>9} {'x serial':>9} {'/ N':>6}  time: wall, table-build pass, chunks (sum over workers)")
        for n in counts:
            fps, wall, plan, conv = cluster_fps(rec, n, args.chunks, not args.default_malloc, args.heap)
            print(f"{n:>7} {fps:>9.1f} {fps / fps1:>9.2f} {fps / fps1 / n:>6.2f}  {wall:.2f} s, {plan:.2f} s, {conv:.2f} s")


if __name__ == "__main__":
    main()
