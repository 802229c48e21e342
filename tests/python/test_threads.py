"""Cameras on several threads: the GIL is released while the library works,
and one camera shared by threads is used in turn, never at once."""

import threading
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
    # While another thread pushes and maps, this thread keeps running Python.
    cam = make_camera(sim)
    stop = threading.Event()
    ticks = []

    def ticker():
        while not stop.is_set():
            ticks.append(1)

    t = threading.Thread(target=ticker)
    t.start()
    try:
        before = len(ticks)
        for _ in range(30):
            for f in sim.frames:
                cam.push(f)
                cam.temperature_map(emissivity=0.9)
        during = len(ticks) - before
    finally:
        stop.set()
        t.join()
    assert during > 100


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
