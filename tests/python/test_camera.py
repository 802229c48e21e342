import numpy as np
import pytest

import qzrad
from conftest import make_camera


@pytest.fixture
def cam(sim):
    c = make_camera(sim)
    for f in sim.frames:
        c.push(f)
    return c


def test_map_shape_dtype_and_accuracy(sim, cam):
    t = cam.temperature_map()
    assert t.dtype == np.float32 and t.shape == (sim.height, sim.width) == cam.shape
    # Inside the objects (away from the edges) the map follows the truth.
    for o in sim.objects:
        x, y = o.spot
        assert abs(t[y, x] - o.temps[-1]) < 0.2, o.name
    assert cam.frame_count == len(sim.frames)


def test_map_is_a_copy_that_stays_valid(sim):
    cam = make_camera(sim)
    cam.push(sim.frames[0])
    first = cam.temperature_map()
    keep = first.copy()
    first[:] = -1  # writing into the copy changes nothing in the camera
    cam.push(sim.frames[3])
    later = cam.temperature_map()
    assert np.array_equal(cam.temperature_map(), later)
    # The mug cooled between frames 0 and 3; the first map stayed as it was.
    mx, my = sim.object("hot mug").spot
    assert keep[my, mx] > later[my, mx] + 0.05
    cam2 = make_camera(sim)
    cam2.push(sim.frames[0])
    assert cam2.temperature_map().tobytes() == keep.tobytes()


def test_flat_strided_and_memmapped_frames_give_the_same_map(sim, sim_files, cam):
    ref = cam.temperature_map()
    f = sim.frames[-1]
    wide = np.zeros((f.shape[0], f.shape[1] * 2), np.uint16)
    wide[:, ::2] = f
    _, raw = sim_files
    frames = qzrad.read_frames(raw, sim.width, sim.height)
    for variant in (f.ravel(), wide[:, ::2], np.asfortranarray(f), frames[-1], np.array(f, order="C")):
        c = make_camera(sim)
        for g in sim.frames[:-1]:
            c.push(g)
        c.push(variant)
        assert c.temperature_map().tobytes() == ref.tobytes()


def test_units(cam):
    c = cam.temperature_map("C")
    np.testing.assert_array_equal(cam.temperature_map("K"), (c.astype(np.float64) + 273.15).astype(np.float32))
    np.testing.assert_array_equal(cam.temperature_map(qzrad.Unit.FAHRENHEIT), (c.astype(np.float64) * 1.8 + 32).astype(np.float32))
    r = cam.spot(10, 10)
    assert r.temperature("K") == pytest.approx(r.temperature_c + 273.15)
    with pytest.raises(ValueError):
        cam.temperature_map("furlongs")
    with pytest.raises(TypeError):
        cam.temperature_map(3)


def test_out_argument(sim, cam):
    buf = np.empty((sim.height, sim.width), np.float32)
    assert cam.temperature_map(out=buf) is buf
    assert buf.tobytes() == cam.temperature_map().tobytes()
    for bad, exc in [(np.empty((sim.height, sim.width), np.float64), TypeError),
                     (np.empty((sim.width, sim.height), np.float32), ValueError),
                     (np.empty((sim.height, sim.width * 2), np.float32)[:, ::2], ValueError),
                     ([0.0], TypeError)]:
        with pytest.raises(exc):
            cam.temperature_map(out=bad)
    ro = np.empty((sim.height, sim.width), np.float32)
    ro.flags.writeable = False
    with pytest.raises(ValueError, match="writeable"):
        cam.temperature_map(out=ro)


def test_spot_points_and_map_agree(sim, cam):
    rng = np.random.default_rng(3)
    xs = rng.integers(0, sim.width, 200)
    ys = rng.integers(0, sim.height, 200)
    temps, status = cam.points(xs, ys)
    assert temps.dtype == np.float64 and status.dtype == np.int8 and temps.shape == (200,)
    t = cam.temperature_map()
    for i in range(0, 200, 7):
        r = cam.spot(int(xs[i]), int(ys[i]))
        assert (r.x, r.y) == (xs[i], ys[i])
        assert r.temperature_c == temps[i] and r.status == status[i]
        assert r.gray == sim.frames[-1][ys[i], xs[i]]
    # The map comes from the table: within its interpolation error of the
    # exact conversion.
    assert np.max(np.abs(t[ys, xs] - temps)) < 0.02
    # 2-D coordinate arrays keep their shape; lists work too.
    t2, s2 = cam.points(xs.reshape(20, 10), ys.reshape(20, 10))
    assert t2.shape == (20, 10) and np.array_equal(t2.ravel(), temps)
    t3, _ = cam.points([int(xs[0])], [int(ys[0])])
    assert t3[0] == temps[0]
    assert cam.points([], [])[0].shape == (0,)


def test_object_parameters_of_spots_and_maps(sim, cam):
    fx, fy = sim.object("face").spot
    base = cam.spot(fx, fy)
    low = cam.spot(fx, fy, emissivity=0.5)
    assert low.temperature_c > base.temperature_c + 5  # a grey body at the same radiance is hotter
    assert cam.emissivity == 1.0  # the camera's own parameters are untouched
    t, _ = cam.points([fx], [fy], emissivity=0.5)
    assert t[0] == low.temperature_c
    m = cam.temperature_map(emissivity=0.5)
    assert abs(m[fy, fx] - low.temperature_c) < 0.05
    builds = cam.table_builds
    cam.temperature_map()
    assert cam.table_builds == builds
    with pytest.raises(ValueError, match="emissivity"):
        cam.spot(fx, fy, emissivity=0.0)
    with pytest.raises(ValueError, match="emissivity"):
        cam.spot(fx, fy, emissivity=float("nan"))


def test_range_status_above_and_below(sim):
    # Grays beyond the ends of the calibrated range: results, not errors.
    f = sim.frames[0].copy()
    f[5, 5] = 16383
    f[5, 6] = 0
    cam = make_camera(sim)
    cam.push(f)
    hi, lo, ok = cam.spot(5, 5), cam.spot(6, 5), cam.spot(7, 5)
    assert hi.status == qzrad.RangeStatus.ABOVE_RANGE and not hi.in_range
    assert lo.status == qzrad.RangeStatus.BELOW_RANGE
    assert ok.status == qzrad.RangeStatus.IN_RANGE and ok.in_range
    _, status = cam.points([5, 6, 7], [5, 5, 5])
    assert list(status) == [qzrad.RangeStatus.ABOVE_RANGE, qzrad.RangeStatus.BELOW_RANGE, qzrad.RangeStatus.IN_RANGE]


def test_parameters_as_properties(sim, cam):
    cam.emissivity = 0.9
    cam.reflected_temperature_c = 30.0
    cam.distance_m = 5.0
    assert (cam.emissivity, cam.reflected_temperature_c, cam.distance_m) == (0.9, 30.0, 5.0)
    assert cam.object == qzrad.ObjectParams(0.9, 30.0, 5.0)
    # The raw parameters carry the library's scaling (x1000, milli-degC, mm).
    assert (cam.param(19), cam.param(34), cam.param(7)) == (900, 30000, 5000)
    cam.set_param(19, 950)
    assert cam.emissivity == 0.95
    cam.humidity = 0.3
    assert cam.humidity == pytest.approx(0.3)
    cam.air_temperature_c = 18.5
    assert cam.air_temperature_c == pytest.approx(18.5) and cam.air_temperature_override_c == 18.5
    cam.air_temperature_c = None
    assert cam.air_temperature_override_c is None
    assert cam.range_index == 0 and isinstance(cam.gain_level, int) and cam.high_temp_range is False
    for name, value in [("emissivity", 1.5), ("humidity", 2.0), ("distance_m", -1.0), ("air_temperature_c", 500.0)]:
        with pytest.raises(ValueError):
            setattr(cam, name, value)
    bb = qzrad.ReferenceBlackbody(mode=1, x=5, y=5, temperature_c=40.0)
    cam.reference_blackbody = bb
    assert cam.reference_blackbody.mode == 1 and cam.reference_blackbody.temperature_c == 40.0


def test_library_refusal_raises_qzrad_error(cam):
    with pytest.raises(qzrad.Error) as e:
        cam.set_param(9999, 1)
    err = e.value
    assert isinstance(err, RuntimeError)
    assert err.status < 0 and err.name == "QZ_ERR_PARAM_ID" and "9999" in err.call and err.text
    assert err.name in str(err)
    with pytest.raises(qzrad.Error):
        cam.param(9999)
    import pickle
    again = pickle.loads(pickle.dumps(err))
    assert (again.status, again.name, again.call, str(again)) == (err.status, err.name, err.call, str(err))


@pytest.mark.parametrize(
    "frame, exc, words",
    [
        (np.zeros((194, 256), np.int16), TypeError, "uint16"),
        (np.zeros((194, 256), np.float64), TypeError, "uint16"),
        (np.zeros((194, 256), ">u2"), TypeError, "native"),
        (np.zeros((192, 256), np.uint16), ValueError, r"\(194, 256\)"),
        (np.zeros((256, 194), np.uint16), ValueError, "49664"),
        (np.zeros(49663, np.uint16), ValueError, "49664"),
        (np.zeros((2, 194, 256), np.uint16), ValueError, "image and two information rows"),
        (b"\x00" * 99328, TypeError, "numpy.ndarray"),
        ([0] * 49664, TypeError, "numpy.ndarray"),
        (None, TypeError, "numpy.ndarray"),
    ],
)
def test_push_refuses_wrong_frames(sim, frame, exc, words):
    cam = make_camera(sim)
    with pytest.raises(exc, match=words):
        cam.push(frame)
    assert cam.frame_count == 0


def test_before_the_first_frame(sim):
    cam = make_camera(sim)
    assert cam.last_frame is None
    for call in (cam.temperature_map, lambda: cam.spot(1, 1), cam.table):
        with pytest.raises(RuntimeError, match="no frame"):
            call()
    cam.push(sim.frames[0])
    assert np.array_equal(cam.last_frame, sim.frames[0])


@pytest.mark.parametrize(
    "xs, ys, exc, words",
    [
        ([256], [0], ValueError, "outside"),
        ([-1], [0], ValueError, "outside"),
        ([0], [192], ValueError, "outside"),
        ([0.5], [0], TypeError, "integer"),
        ([True], [0], TypeError, "integer"),
        ([0, 1], [0], ValueError, "same shape"),
        ([2**40], [0], ValueError, "outside"),
        (np.array([2**63], np.uint64), [0], ValueError, "outside"),
    ],
)
def test_points_refuses(cam, xs, ys, exc, words):
    with pytest.raises(exc, match=words):
        cam.points(xs, ys)


def test_spot_outside_the_frame(cam):
    with pytest.raises(ValueError, match="outside"):
        cam.spot(256, 0)
    with pytest.raises(TypeError):
        cam.spot(2**40, 0)


def test_table_and_grays(sim, cam):
    table = cam.table()
    assert table.dtype == np.float32 and table.shape == (16384,)
    fx, fy = sim.object("face").spot
    gray = int(sim.frames[-1][fy, fx])
    assert table[gray] == pytest.approx(cam.spot(fx, fy).temperature_c, abs=0.02)
    r = cam.gray_to_temperature(gray)
    assert r.temperature_c == cam.spot(fx, fy).temperature_c
    assert abs(cam.temperature_to_gray(r.temperature_c) - gray) <= 1
    first, last = cam.in_range_grays()
    assert 0 <= first < gray < last <= 16383
    with pytest.raises(ValueError):
        cam.gray_to_temperature(20000)


def test_calibration_swap(sim, cam):
    builds = cam.table_builds
    cam.calibration = sim.calibration
    cam.push(sim.frames[-1])
    cam.temperature_map()
    assert cam.table_builds == builds + 1
    assert cam.calibration.sha256 == sim.calibration.sha256


def test_push_returns_the_map_in_the_same_call(sim):
    # push(frame, map=True) and push(frame, out=buf) give what push then
    # temperature_map() give.
    a, b = make_camera(sim), make_camera(sim)
    buf = np.empty((sim.height, sim.width), np.float32)
    for f in sim.frames:
        b.push(f)
        expect = b.temperature_map()
        got = a.push(f, map=True)
        assert got.dtype == np.float32 and got.shape == (sim.height, sim.width)
        assert got.tobytes() == expect.tobytes()
    assert a.push(sim.frames[0], out=buf) is buf
    b.push(sim.frames[0])
    assert buf.tobytes() == b.temperature_map().tobytes()
    assert a.push(sim.frames[1]) is None
    with pytest.raises(ValueError):
        a.push(sim.frames[0], out=np.empty((3, 3), np.float32))


def test_push_reads_a_contiguous_array_in_place(sim):
    """A contiguous uint16 frame is not copied: the camera holds one reference
    until the next push and reads the array as it is when it measures."""
    import sys

    cam = make_camera(sim)
    frame = sim.frames[0].copy()
    before = sys.getrefcount(frame)
    cam.push(frame)
    assert sys.getrefcount(frame) == before + 1
    x, y = sim.object("hot mug").spot
    assert cam.spot(x, y).gray == frame[y, x]
    frame[y, x] += 7          # changed before the next push: later measurements see it
    assert cam.spot(x, y).gray == frame[y, x]
    cam.push(sim.frames[1])
    assert sys.getrefcount(frame) == before   # released at the next push
    # A strided view is copied first: the camera keeps the copy, not the view.
    wide = np.zeros((sim.frames[0].shape[0], 2 * sim.frames[0].shape[1]), np.uint16)
    wide[:, ::2] = sim.frames[2]
    view = wide[:, ::2]
    cam.push(view)
    wide[y, 2 * x] += 9
    assert cam.spot(x, y).gray == sim.frames[2][y, x]
    # A refused frame leaves the last one and its reference as they were.
    last = sim.frames[3].copy()
    cam.push(last)
    held = sys.getrefcount(last)
    with pytest.raises(ValueError):
        cam.push(np.zeros(5, np.uint16))
    assert sys.getrefcount(last) == held and cam.spot(x, y).gray == last[y, x]
