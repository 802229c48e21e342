"""qzrad.open_recording: a recording's frames, times and runtime parameters,
its camera, and temperatures as a lazy xarray.DataArray on Dask, equal to
the serial conversion bit for bit on every scheduler and on a distributed
cluster. Recordings come from `qzrad simulate`."""

import os
import subprocess
import sys

import numpy as np
import pytest

import qzrad
import qzrad.recording

xr = pytest.importorskip("xarray")
dask = pytest.importorskip("dask")

SCENARIOS = ("warm-up", "ref-bb", "ambient-step")
FRAMES = 181   # the scenarios whole: the warm-up settles, so tables then serve several frames


@pytest.fixture(scope="module")
def recordings(tool, tmp_path_factory):
    """{scenario: folder} of `qzrad simulate --scenario S --frames 60`."""
    out = {}
    for s in SCENARIOS:
        d = tmp_path_factory.mktemp(s)
        subprocess.run([tool, "simulate", "--scenario", s, "--frames", str(FRAMES), "--out", str(d)], check=True,
                       stdout=subprocess.DEVNULL)
        out[s] = d
    return out


def serial(rec, **obj):
    """The serial conversion: one camera, every frame in turn. Also returns
    the frames at which it built its table."""
    cam = rec.camera(**obj)
    maps, builds = [], []
    for i in range(len(rec)):
        before = cam.table_builds
        rec.apply_host_params(cam, i)
        maps.append(cam.push(rec.frame(i), map=True))
        if cam.table_builds != before:
            builds.append(i)
    return np.stack(maps), builds


def test_recording_holds_the_simulated_frames_times_and_parameters(recordings):
    d = recordings["warm-up"]
    rec = qzrad.open_recording(d / "recording.nc")
    assert isinstance(rec, qzrad.RadiometricRecording)
    assert (len(rec), rec.width, rec.height) == (FRAMES, 256, 192)
    raw = np.fromfile(d / "frames.raw", dtype="<u2").reshape(FRAMES, 194, 256)
    # Word for word, through the lazy array and frame by frame.
    lazy = rec.raw
    assert lazy.shape == raw.shape and lazy.dtype == np.uint16
    np.testing.assert_array_equal(lazy.compute(), raw)
    np.testing.assert_array_equal(rec.frame(-1), raw[-1])
    assert rec.calibration.sha256 == qzrad.Calibration.from_file(d / "calib.bin").sha256
    assert rec.times[0] == 0 and np.all(np.diff(rec.times) > 0)
    params = {p.id: p for p in rec.host_params}
    assert params[21].name == "curOptTemp" and params[21].unit == "degC"
    assert params[21].values.shape == (FRAMES,)
    # The optics warm up with the camera: the recorded optics temperature moves.
    assert np.ptp(params[21].scaled) > 0.5
    assert params[20].scaled[0] == pytest.approx(0.92)
    assert rec.object.emissivity == 1.0 and rec.closed


@pytest.mark.parametrize("scenario", SCENARIOS)
def test_chunks_give_the_serial_bits(recordings, scenario):
    rec = qzrad.open_recording(recordings[scenario] / "recording.nc")
    want, builds = serial(rec)
    # The recording exercises the state a chunk cannot see: frames that map
    # with a table built at an earlier frame.
    assert 1 <= len(builds) < FRAMES
    np.testing.assert_array_equal(qzrad._qzrad._recording_build_frames(rec.path), builds)
    for chunks in (1, 7, FRAMES):
        t = rec.temperature(chunks=chunks)
        assert t.chunks[0][0] == chunks
        got = t.compute(scheduler="threads").values
        np.testing.assert_array_equal(got, want)
    # A bad start shows: a fresh camera at each chunk's first frame differs
    # from the serial run on this scenario.
    if scenario == "ambient-step":
        naive = []
        for s in range(0, FRAMES, 7):
            cam = rec.camera()
            for i in range(s, min(s + 7, FRAMES)):
                rec.apply_host_params(cam, i)
                naive.append(cam.push(rec.frame(i), map=True))
        assert not np.array_equal(np.stack(naive), want, equal_nan=True)


def test_temperature_is_a_lazy_dataarray_with_the_object_parameters(recordings, monkeypatch):
    rec = qzrad.open_recording(recordings["ambient-step"] / "recording.nc")
    calls = []
    real = qzrad.recording._convert

    def counting(path, stamp, start, stop, *rest):
        calls.append((start, stop))
        return real(path, stamp, start, stop, *rest)

    monkeypatch.setattr(qzrad.recording, "_convert", counting)
    t = rec.temperature(emissivity=0.9, reflected=10.0, distance=5.0, chunks=8)
    assert calls == []
    assert isinstance(t, xr.DataArray) and t.dims == ("time", "y", "x") and t.dtype == np.float32
    assert t.attrs["units"] == "degC" and t.attrs["emissivity"] == 0.9
    assert t.shape == (FRAMES, 192, 256)
    np.testing.assert_array_equal(t.seconds.values, rec.times)
    assert t.time.values[0] == np.datetime64("2027-01-01T00:00:00")
    np.testing.assert_array_equal(t.x.values, np.arange(256))
    # One chunk asked for, one chunk converted.
    part = t.isel(time=slice(8, 12)).compute(scheduler="synchronous")
    assert calls == [(8, 16)]
    want, _ = serial(rec, emissivity=0.9, reflected=10.0, distance=5.0)
    np.testing.assert_array_equal(part.values, want[8:12])
    # Other object parameters give other temperatures.
    assert not np.allclose(want, serial(rec)[0], equal_nan=True)


def test_processes_and_distributed_cluster_give_the_serial_bits(recordings):
    distributed = pytest.importorskip("distributed")
    rec = qzrad.open_recording(recordings["warm-up"] / "recording.nc")
    want, _ = serial(rec, emissivity=0.95)
    t = rec.temperature(emissivity=0.95, chunks=9)
    np.testing.assert_array_equal(t.compute(scheduler="processes", num_workers=2).values, want)
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        client.wait_for_workers(2, timeout=120)
        got = t.compute().values
        hottest = t.max(("y", "x")).compute().values
    np.testing.assert_array_equal(got, want)
    np.testing.assert_array_equal(hottest, np.nanmax(want, axis=(1, 2)))


def test_example_computes_on_a_cluster(recordings):
    example = os.path.join(os.environ["QZRAD_SOURCE_DIR"], "examples", "recording_dask.py")
    res = subprocess.run([sys.executable, example, str(recordings["ref-bb"] / "recording.nc"), "--workers", "2"],
                         capture_output=True, text=True, timeout=300)
    assert res.returncode == 0, res.stderr
    rec = qzrad.open_recording(recordings["ref-bb"] / "recording.nc")
    want, _ = serial(rec)
    # The example prints the hottest pixel of the last frame, degC.
    assert f"{np.nanmax(want[-1]):.3f}" in res.stdout


@pytest.mark.parametrize(
    "call, error, words",
    [
        (lambda rec: rec.temperature(chunks=0), ValueError, "at least 1"),
        (lambda rec: rec.temperature(chunks="big"), ValueError, "auto"),
        (lambda rec: rec.temperature(chunks=2.5), TypeError, "int"),
        (lambda rec: rec.temperature(emissivity=1.5), ValueError, "emissivity"),
        (lambda rec: rec.temperature(reflected="warm"), TypeError, "reflected"),
        (lambda rec: rec.camera(distance=-1), ValueError, "distance"),
        (lambda rec: rec.frame(FRAMES), IndexError, "frame"),
        (lambda rec: rec.frame(1.0), TypeError, "int"),
        (lambda rec: rec.apply_host_params("camera", 0), TypeError, "camera"),
    ],
)
def test_misuse(recordings, call, error, words):
    rec = qzrad.open_recording(recordings["warm-up"] / "recording.nc")
    with pytest.raises(error, match=words):
        call(rec)


def test_refused_files(recordings, tmp_path):
    with pytest.raises(TypeError, match="path"):
        qzrad.open_recording(42)
    with pytest.raises(OSError, match="missing.nc"):
        qzrad.open_recording(tmp_path / "missing.nc")
    # Not a recording: the calibration block; a truncated recording; another
    # NetCDF-4 file. Each is refused naming the file and the fault.
    data = (recordings["warm-up"] / "recording.nc").read_bytes()
    (tmp_path / "cut.nc").write_bytes(data[: len(data) // 2])
    netcdf4 = pytest.importorskip("netCDF4")
    with netcdf4.Dataset(tmp_path / "other.nc", "w", format="NETCDF4") as ds:
        ds.createDimension("t", 3)
        ds.createVariable("v", "f4", ("t",))[:] = [1, 2, 3]
    for name, words in [(recordings["warm-up"] / "calib.bin", "not a NetCDF-4 file"), (tmp_path / "cut.nc", "cut.nc"),
                        (tmp_path / "other.nc", "another NetCDF file")]:
        with pytest.raises(qzrad.RecordingError, match=words) as e:
            qzrad.open_recording(name)
        assert isinstance(e.value, ValueError)


def with_host_params(src, dst, params):
    """A copy of recording src with the runtime parameters {id: (name, value)}
    set for every frame (written with netCDF4, as another program would)."""
    netcdf4 = pytest.importorskip("netCDF4")
    with netcdf4.Dataset(src) as a, netcdf4.Dataset(dst, "w", format="NETCDF4") as b:
        b.setncatts({k: a.getncattr(k) for k in a.ncattrs()})
        for name, dim in a.dimensions.items():
            n = len(dim) + (len(params) if name == "host_param" else 0)
            b.createDimension(name, None if dim.isunlimited() else n)
        for name, v in a.variables.items():
            f = v.filters() or {}
            kw = dict(zlib=bool(f.get("zlib")), shuffle=bool(f.get("shuffle")))
            chunking = v.chunking()
            if chunking not in (None, "contiguous"):
                kw["chunksizes"] = chunking
            fill = v.getncattr("_FillValue") if "_FillValue" in v.ncattrs() else None
            w = b.createVariable(name, v.datatype, v.dimensions, fill_value=fill, **kw)
            w.setncatts({k: v.getncattr(k) for k in v.ncattrs() if k != "_FillValue"})
            data = v[:]
            if name == "host_param":
                data = np.append(data, list(params))
            elif name == "host_param_name":
                data = np.append(data, [n for n, _ in params.values()]).astype(object)
            elif name == "host_param_unit":
                data = np.append(data, ["1"] * len(params)).astype(object)
            elif name == "host_param_scale":
                data = np.append(data, [1.0] * len(params))
            elif name == "host_param_value":
                extra = np.tile(np.array([v for _, v in params.values()], dtype=np.int32), (len(data), 1))
                data = np.concatenate([data, extra], axis=1)
            w[:] = data


def test_state_across_all_frames_replays_every_frame(recordings, tmp_path):
    # The reference blackbody's gray smoothed over 4 frames (runtime parameter
    # 30): the base gray of a frame depends on every frame before it, not
    # only on the frame its table was built at.
    path = tmp_path / "smoothed.nc"
    with_host_params(recordings["ref-bb"] / "recording.nc", path, {30: ("refBBAvgLen", 4)})
    rec = qzrad.open_recording(path)
    assert {p.id for p in rec.host_params} == {20, 21, 45, 30}
    want, _ = serial(rec)
    np.testing.assert_array_equal(rec.temperature(chunks=20).compute(scheduler="threads").values, want)
    # Starting each chunk at its table's frame alone would not do here.
    builds = qzrad._qzrad._recording_build_frames(rec.path)
    anchored = np.concatenate([qzrad._qzrad._recording_convert(rec.path, s, min(s + 20, FRAMES), builds)
                               for s in range(0, FRAMES, 20)])
    assert not np.array_equal(anchored, want, equal_nan=True)


def test_warmup_estimate_is_refused(recordings, tmp_path):
    # The library's warm-up estimate is one per process: no task can start
    # from the serial run's.
    path = tmp_path / "warmup.nc"
    with_host_params(recordings["warm-up"] / "recording.nc", path, {14: ("autoAtmTempFlag", 1), 29: ("riseEstPeriod", 2)})
    rec = qzrad.open_recording(path)
    with pytest.raises(ValueError, match="warm-up period"):
        rec.temperature()


def test_a_file_changed_after_opening_is_checked_again(recordings, tmp_path):
    # Tasks skip the reader's check in a child process only for the file
    # open_recording checked; one replaced since (here by half of itself) is
    # checked again and refused, never read unchecked.
    path = tmp_path / "rec.nc"
    data = (recordings["warm-up"] / "recording.nc").read_bytes()
    path.write_bytes(data)
    rec = qzrad.open_recording(path)
    t = rec.temperature(chunks=50)
    path.write_bytes(data[: len(data) // 2])
    with pytest.raises(qzrad.RecordingError, match="rec.nc"):
        t.compute(scheduler="synchronous")
