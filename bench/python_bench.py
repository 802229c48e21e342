"""The Python package's cost over the C++ host library, and cameras on threads.

    PYTHONPATH=<build>/python python3 bench/python_bench.py [--host-bench <build>/bench/qzrad_host_bench]

1. push + temperature_map() on 640 x 512 simulated frames: median time per
   frame, with a new array per map and with out= into one buffer; the C++
   host library's figure comes from qzrad_host_bench (same frames, same
   calls) when it is given or found beside the package's build tree.
2. Frames per second of eight cameras on eight Python threads against one
   camera on one thread (each camera its own frames, push with out=: the
   frame and its map in one call).
Not a test: figures depend on the machine.
"""

import argparse
import os
import re
import statistics
import subprocess
import threading
import time

import numpy as np

import qzrad


def per_frame(cam, frames, rounds, out=None):
    times = []
    for _ in range(rounds):
        t0 = time.perf_counter()
        for f in frames:
            cam.push(f)
            cam.temperature_map(out=out)
        times.append((time.perf_counter() - t0) / len(frames))
    return statistics.median(times)


def threads_fps(sim, n, seconds):
    cams = [qzrad.Camera(sim.calibration, sim.width, sim.height) for _ in range(n)]
    for c in cams:
        c.push(sim.frames[0])
        c.temperature_map()
    counts = [0] * n
    start = threading.Barrier(n + 1)
    stop = threading.Event()

    def run(k):
        cam, frames = cams[k], sim.frames
        buf = np.empty((sim.height, sim.width), np.float32)
        start.wait()
        i = 0
        while not stop.is_set():
            # The frame and its map in one call: one release of the GIL.
            cam.push(frames[i % len(frames)], out=buf)
            i += 1
        counts[k] = i

    ts = [threading.Thread(target=run, args=(k,)) for k in range(n)]
    for t in ts:
        t.start()
    start.wait()
    t0 = time.perf_counter()
    time.sleep(seconds)
    stop.set()
    for t in ts:
        t.join()
    return sum(counts) / (time.perf_counter() - t0)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--host-bench", help="path of qzrad_host_bench (C++ figure)")
    ap.add_argument("--rounds", type=int, default=15)
    ap.add_argument("--seconds", type=float, default=3.0)
    a = ap.parse_args()

    sim = qzrad.simulate(frames=8, width=640, height=512, noise=1.0, seed=3, emissivity=1.0)
    cam = qzrad.Camera(sim.calibration, 640, 512)
    per_frame(cam, sim.frames, 2)
    new = per_frame(cam, sim.frames, a.rounds)
    buf = np.empty((512, 640), np.float32)
    into = per_frame(cam, sim.frames, a.rounds, out=buf)
    print(f"python push + temperature_map() 640x512: {new * 1e3:.3f} ms/frame (new array), {into * 1e3:.3f} ms/frame (out=)")

    host = a.host_bench
    if host is None:
        guess = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(qzrad.__file__))), "..", "bench", "qzrad_host_bench")
        host = guess if os.path.exists(guess) else None
    if host:
        out = subprocess.run([host], capture_output=True, text=True, check=True).stdout
        print("C++ host bench:\n  " + out.strip().replace("\n", "\n  "))
        # The row of Camera::push (copy) + temperatureMap, in microseconds:
        # the calls temperature_map() stands on.
        m = re.search(r"^Camera::push \(copy\) \+ temperatureMap\s+([0-9.]+)", out, re.M)
        if m:
            cpp = float(m.group(1)) / 1e6
            print(f"python over C++ host: {100 * (new / cpp - 1):+.1f} % (new array), {100 * (into / cpp - 1):+.1f} % (out=)")

    one = threads_fps(sim, 1, a.seconds)
    eight = threads_fps(sim, 8, a.seconds)
    print(f"cameras on threads: 1 -> {one:.0f} frames/s, 8 -> {eight:.0f} frames/s ({eight / one:.2f}x, {os.cpu_count()} CPUs)")


if __name__ == "__main__":
    main()
