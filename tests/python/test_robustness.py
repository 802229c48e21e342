"""Whatever a Python caller passes, the interpreter does not crash: random
shapes, dtypes and values into every entry point end in a result or a
Python exception of the documented kinds."""

import numpy as np
import pytest

import qzrad
from conftest import make_camera

ALLOWED = (TypeError, ValueError, OverflowError, IndexError, RuntimeError, qzrad.Error)
DTYPES = [np.uint16, np.int16, np.uint8, np.int32, np.uint32, np.float32, np.float64, np.bool_, ">u2", np.complex64, object]


def random_array(rng, target_words):
    dtype = np.uint16 if rng.integers(2) else DTYPES[rng.integers(len(DTYPES))]
    kind = rng.integers(6)
    if kind == 0:
        shape = (target_words,)
    elif kind == 1:
        shape = (194, 256)
    elif kind == 2:
        shape = tuple(int(v) for v in rng.integers(0, 300, rng.integers(0, 4)))
    elif kind == 3:
        shape = (int(rng.integers(0, 2 * target_words)),)
    elif kind == 4:
        shape = (1, 194, 256)
    else:
        shape = (256, 194)
    size = int(np.prod(shape)) if shape else 1
    if size > 4 * target_words:
        shape = (target_words + 1,)
        size = target_words + 1
    if dtype is object:
        a = np.empty(shape, dtype=object)
    else:
        a = (rng.integers(0, 65536, size) if rng.integers(2) else rng.integers(0, 16384, size)).astype(dtype).reshape(shape)
    if rng.integers(3) == 0 and a.ndim >= 1 and a.shape[-1] > 1:
        a = a[..., ::2]
    return a


def test_random_frames(sim):
    rng = np.random.default_rng(1234)
    cam = make_camera(sim)
    outcomes = {"pushed": 0, "refused": 0}
    for _ in range(600):
        a = random_array(rng, cam.frame_words)
        if rng.integers(2) and a.dtype == np.uint16 and a.size == cam.frame_words:
            a.reshape(-1)[192 * 256:] = sim.frames[0].ravel()[192 * 256:]  # good rows sometimes
        try:
            cam.push(a)
        except ALLOWED:
            outcomes["refused"] += 1
            continue
        outcomes["pushed"] += 1
        try:
            cam.temperature_map()
            cam.points(rng.integers(-5, 300, 3), rng.integers(-5, 200, 3))
        except ALLOWED:
            pass
    # Both paths were exercised: frames of random words went through.
    assert outcomes["pushed"] > 20 and outcomes["refused"] > 100


def test_random_frame_words_measure(sim):
    # Every word value, including telemetry rows of garbage: results or
    # qzrad.Error, never a crash.
    rng = np.random.default_rng(99)
    cam = make_camera(sim)
    for i in range(200):
        f = rng.integers(0, 65536, cam.frame_words).astype(np.uint16)
        if i % 2:
            f[: 192 * 256] = sim.frames[0].ravel()[: 192 * 256]
        try:
            cam.push(f)
            t = cam.temperature_map()
            assert t.shape == (192, 256)
            cam.spot(int(rng.integers(256)), int(rng.integers(192)))
        except (qzrad.Error, ValueError, RuntimeError):
            pass


VALUES = [None, 0, -1, 1, 2**31, -(2**31) - 1, 2**64, 0.5, float("nan"), float("inf"), -1e300, "3", b"x", [1], (1, 2),
          np.float32(1), np.int64(7), object()]


def test_random_arguments_everywhere(sim):
    rng = np.random.default_rng(7)
    cam = make_camera(sim)
    cam.push(sim.frames[0])
    calls = [
        lambda a, b: cam.spot(a, b),
        lambda a, b: cam.spot(1, 1, emissivity=a, reflected=b),
        lambda a, b: cam.spot(1, 1, distance=a),
        lambda a, b: cam.points(a, b),
        lambda a, b: cam.set_param(a, b),
        lambda a, b: cam.param(a),
        lambda a, b: cam.gray_to_temperature(a, emissivity=b),
        lambda a, b: cam.temperature_to_gray(a),
        lambda a, b: cam.temperature_map(a),
        lambda a, b: cam.temperature_map(emissivity=a, distance=b),
        lambda a, b: setattr(cam, "emissivity", a),
        lambda a, b: setattr(cam, "humidity", a),
        lambda a, b: setattr(cam, "air_temperature_c", a),
        lambda a, b: setattr(cam, "reflected_temperature_c", a),
        lambda a, b: cam.in_range_grays(emissivity=a),
        lambda a, b: qzrad.Camera(sim.calibration, a, b),
        lambda a, b: qzrad.Calibration.from_bytes(a),
        lambda a, b: qzrad.read_frames(a, b, b),
        lambda a, b: qzrad.simulate(frames=1, width=a, height=64),
        lambda a, b: qzrad.render(a),
        lambda a, b: qzrad.TiffWriter("/nonexistent/x.tif", a, b),
    ]
    ran = 0
    for _ in range(1500):
        call = calls[rng.integers(len(calls))]
        a = VALUES[rng.integers(len(VALUES))]
        b = VALUES[rng.integers(len(VALUES))]
        try:
            call(a, b)
        except ALLOWED + (OSError,):
            pass
        ran += 1
    # The camera still works afterwards.
    cam.emissivity = 1.0
    cam.air_temperature_c = None
    cam.push(sim.frames[1])
    assert cam.temperature_map().shape == (192, 256)
    assert ran == 1500


def test_set_param_over_every_id(sim):
    # Every id with extreme values: refusals are qzrad.Error.
    cam = make_camera(sim)
    cam.push(sim.frames[0])
    for pid in list(range(0, 80)) + [255, 1000, 2**32 - 1]:
        for v in (-(2**31), -1, 0, 1, 2**31 - 1):
            try:
                cam.set_param(pid, v)
                cam.push(sim.frames[0])
                cam.temperature_map()
                cam.spot(3, 3)
            except (qzrad.Error, ValueError, RuntimeError):
                pass
