"""qzrad.batch to .npy on N worker processes against one worker, and the
earlier form of its writer (a memory-mapped .npy, flushed and synced) on the
same pool, on 640 x 512 simulated recordings.

    PYTHONPATH=<build>/python python3 bench/batch_bench.py [--dir DIR] [--frames 40] [--recordings 16] [--workers 1,2,4,8] [--repeat 3]

Prints frames per second for each worker count and form, the scaling against
one worker, the output's bandwidth, and the disk's own bandwidth for a
sequential write with one sync (what the conversion is bound by at most).
The pool is started and warmed before the clock runs. Not a test: figures
depend on the machine and on what else runs on it.
"""

import argparse
import concurrent.futures as cf
import multiprocessing
import os
import shutil
import tempfile
import time

import numpy as np

import qzrad
from qzrad import batch


def earlier_npy(rec: batch.Recording, output: str) -> int:
    """The writer batch used before: a memory-mapped .npy filled map by map."""
    frames = qzrad.read_frames(rec.frames, rec.width, rec.height)
    cam, _ = batch._camera(rec)
    n = frames.shape[0]
    tmp = output + ".part"
    out = np.lib.format.open_memmap(tmp, mode="w+", dtype="<f4", shape=(n, rec.height, rec.width))
    for i, f in enumerate(frames):
        cam.push(f)
        cam.temperature_map(out=out[i])
    out.flush()
    del out
    with open(tmp, "rb+") as fh:
        os.fsync(fh.fileno())
    os.replace(tmp, output)
    return n


def disk_bandwidth(folder: str, mb: int = 512) -> float:
    path = os.path.join(folder, "bandwidth.bin")
    block = np.random.default_rng(1).integers(0, 255, 8 << 20, dtype=np.uint8).tobytes()
    t0 = time.perf_counter()
    with open(path, "wb") as f:
        for _ in range(mb // 8):
            f.write(block)
        f.flush()
        os.fsync(f.fileno())
    dt = time.perf_counter() - t0
    os.unlink(path)
    return mb / dt


def raw_write(path: str, mb: int) -> int:
    """What the output path takes without any conversion: plain writes of
    one map's size, one sync, a rename."""
    block = np.zeros(640 * 512, np.float32).tobytes()
    with open(path + ".part", "wb") as f:
        for _ in range(int(mb * 1e6 // len(block))):
            f.write(block)
        f.flush()
        os.fsync(f.fileno())
    os.replace(path + ".part", path)
    return mb


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--dir", help="folder for the recordings and outputs (default: a temporary one)")
    ap.add_argument("--frames", type=int, default=40)
    ap.add_argument("--recordings", type=int, default=16)
    ap.add_argument("--workers", default="1,2,4,8")
    ap.add_argument("--repeat", type=int, default=3, help="runs per case; the best counts")
    a = ap.parse_args()
    root = tempfile.mkdtemp(prefix="qz_batch_bench_", dir=a.dir)
    try:
        sim = qzrad.simulate(frames=a.frames, width=640, height=512, noise=4.0, seed=3)
        calib, raw = sim.save(os.path.join(root, "src"))
        recs = []
        for k in range(a.recordings):
            d = os.path.join(root, f"rec{k}")
            os.makedirs(d)
            p = os.path.join(d, f"rec{k}.raw")
            os.link(raw, p)
            recs.append(batch.Recording(calib, p, sim.width, sim.height, emissivity=1.0, reflected=23.0, distance=2.0))
        total = a.frames * a.recordings
        mb = total * sim.width * sim.height * 4 / 1e6
        print(f"{a.recordings} recordings of {a.frames} frames, 640x512, {mb:.0f} MB of maps per run; cores: {os.cpu_count()}")
        base = {}
        for w in [int(x) for x in a.workers.split(",")]:
            with cf.ProcessPoolExecutor(max_workers=w, mp_context=multiprocessing.get_context("spawn")) as ex:
                list(ex.map(batch.convert_recording, recs[:w], [os.path.join(root, f"warm{k}.npy") for k in range(w)], ["npy"] * w))
                for form in ("writer", "earlier"):
                    out = os.path.join(root, f"out_{form}_{w}")
                    os.makedirs(out)
                    dt = float("inf")
                    # The best of a few runs: the least disturbed by other work on the machine.
                    for _ in range(a.repeat):
                        t0 = time.perf_counter()
                        if form == "writer":
                            batch.convert(recs, out, "npy", executor=ex)
                        else:
                            names = [os.path.join(out, f"rec{k}.npy") for k in range(len(recs))]
                            list(ex.map(earlier_npy, recs, names))
                        dt = min(dt, time.perf_counter() - t0)
                    fps = total / dt
                    base.setdefault(form, fps)
                    print(f"{form:8s} {w:2d} workers: {fps:8.0f} frames/s  {fps / base[form]:5.2f}x one worker "
                          f"({fps / base[form] / w:4.2f} per worker), {mb / dt:6.0f} MB/s")
                    shutil.rmtree(out)
                # The same bytes written without conversion on the same pool.
                out = os.path.join(root, f"out_raw_{w}")
                os.makedirs(out)
                per = mb / len(recs)
                t0 = time.perf_counter()
                list(ex.map(raw_write, [os.path.join(out, f"r{k}.bin") for k in range(len(recs))], [per] * len(recs)))
                dt = time.perf_counter() - t0
                print(f"raw      {w:2d} workers: {mb / dt:6.0f} MB/s plain writes of the same bytes (the output path's ceiling)")
                shutil.rmtree(out)
        print(f"disk: {disk_bandwidth(root):.0f} MB/s sequential write with one sync")
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
