"""A recording read without qzrad: xarray (netCDF4 engine), h5py, ncdump and
gdalinfo, Debian's packages, on a recording of `qzrad simulate` and one of
`qzrad record`. What they see must be what docs/recording.md states."""

import shutil
import subprocess

import numpy as np
import pytest

xr = pytest.importorskip("xarray")

W, H = 256, 192


@pytest.fixture(scope="module", params=["simulate", "record"])
def recording(request, tool, tmp_path_factory):
    """(recording.nc, the raw frames it must hold as (n, H + 2, W) uint16)."""
    d = tmp_path_factory.mktemp(request.param)
    if request.param == "simulate":
        subprocess.run([tool, "simulate", "--scenario", "warm-up", "--frames", "12", "--out", str(d)], check=True,
                       stdout=subprocess.DEVNULL)
        return d / "recording.nc", np.fromfile(d / "frames.raw", dtype="<u2").reshape(-1, H + 2, W)
    subprocess.run([tool, "simulate", "--frames", "5", "--out", str(d / "sim")], check=True, stdout=subprocess.DEVNULL)
    subprocess.run([tool, "record", "--frames", str(d / "sim" / "frames.raw"), "--calib", str(d / "sim" / "calib.bin"),
                    "--width", str(W), "--height", str(H), "--out", str(d / "rec.nc"), "--no-progress"], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return d / "rec.nc", np.fromfile(d / "sim" / "frames.raw", dtype="<u2").reshape(-1, H + 2, W)


def test_xarray_reads_frames_times_and_parameters(recording):
    path, raw = recording
    pytest.importorskip("netCDF4")
    with xr.open_dataset(path, engine="netcdf4") as ds:
        assert ds.attrs["Conventions"] == "CF-1.10" and ds.attrs["qzrad_format"] == "qzrad recording"
        assert ds.raw.dims == ("time", "y", "x") and ds.raw.dtype == np.uint16
        np.testing.assert_array_equal(ds.raw.values, raw[:, :H])
        np.testing.assert_array_equal(ds.info_rows.values, raw[:, H:])
        # CF time: decoded to dates from "seconds since <start>".
        assert np.issubdtype(ds.time.dtype, np.datetime64)
        for name, var in ds.variables.items():
            assert "long_name" in var.attrs, name
            assert "units" in var.attrs or "units" in var.encoding, name
        assert ds.calibration.attrs["sha256"] and ds.calibration.size > 0


def test_h5py_sees_one_compressed_chunk_per_frame(recording):
    path, raw = recording
    h5py = pytest.importorskip("h5py")
    with h5py.File(path, "r") as f:
        d = f["raw"]
        assert d.shape == raw[:, :H].shape and d.chunks == (1, H, W)
        assert d.compression == "gzip" and d.shuffle
        np.testing.assert_array_equal(d[len(d) - 1], raw[-1, :H])


def test_ncdump_and_gdalinfo(recording):
    path, raw = recording
    if not shutil.which("ncdump") or not shutil.which("gdalinfo"):
        pytest.skip("ncdump or gdalinfo not installed (Debian: netcdf-bin, gdal-bin)")
    head = subprocess.run(["ncdump", "-h", str(path)], check=True, capture_output=True, text=True).stdout
    assert "ushort raw(time, y, x)" in head and ':Conventions = "CF-1.10"' in head
    assert f"time = UNLIMITED ; // ({len(raw)} currently)" in head
    info = subprocess.run(["gdalinfo", f"NETCDF:{path}:raw"], check=True, capture_output=True, text=True).stdout
    assert f"Size is {W}, {H}" in info
    assert info.count("\nBand ") == len(raw)
