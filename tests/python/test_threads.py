"""Cameras on several threads: the GIL is released while the library works,
and one camera shared by threads is used in turn, never at once."""

import threading
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np

from conftest import make_camera


def run_camera(sim, rounds):
    cam = make_camera(sim)
    maps = []
    for _ in range(rounds):
        for f in sim.frames:
            cam.push(f)
            maps.append(cam.temperature_map())
    return maps


def test_cameras_on_threads_match_one_thread(noisy_sim):
    ref = run_camera(noisy_sim, 3)
    with ThreadPoolExecutor(8) as ex:
        results = list(ex.map(lambda _: run_camera(noisy_sim, 3), range(8)))
    for maps in results:
        assert all(a.tobytes() == b.tobytes() for a, b in zip(maps, ref))


def test_gil_is_released_while_measuring(sim):
    # Python in another thread runs while one long library call is under way:
    # a tick stamped strictly inside the call. Without the release no Python
    # code can run then (switching needs the GIL). The machine may not give
    # the ticker a core during one call, so a few calls are tried.
    cam = make_camera(sim)
    cam.push(sim.frames[0])
    xs = np.tile(np.arange(sim.width, dtype=np.int64), 4000)
    ys = np.zeros_like(xs)
    stop = threading.Event()
    stamps = []

    def ticker():
        while not stop.is_set():
            stamps.append(time.perf_counter())

    t = threading.Thread(target=ticker)
    t.start()
    inside = False
    try:
        for _ in range(10):
            start = time.perf_counter()
            cam.points(xs, ys)          # about a million point conversions
            end = time.perf_counter()
            inside = any(start < s < end for s in list(stamps))
            if inside:
                break
    finally:
        stop.set()
        t.join()
    assert inside


def test_one_camera_shared_by_threads_stays_consistent(sim):
    cam = make_camera(sim)
    cam.push(sim.frames[0])
    expect = {}
    for i, f in enumerate(sim.frames):
        c = make_camera(sim)
        c.push(f)
        expect[c.temperature_map()[50, 50].tobytes()] = i
    errors = []

    def worker(k):
        rng = np.random.default_rng(k)
        for _ in range(200):
            i = int(rng.integers(len(sim.frames)))
            try:
                cam.push(sim.frames[i])
                m = cam.temperature_map()
                cam.points([1, 2, 3], [4, 5, 6])
                cam.emissivity = 1.0 if rng.integers(2) else 1.0
                if m.shape != (sim.height, sim.width):
                    errors.append("shape")
            except Exception as e:  # noqa: BLE001
                errors.append(repr(e))

    threads = [threading.Thread(target=worker, args=(k,)) for k in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
    assert cam.frame_count == 1 + 4 * 200
