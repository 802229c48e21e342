"""A unit's per-pixel correction from Python: qzrad.Correction read from the
file `qzrad calibrate` writes, Camera.correction applied to the raw frames
as the tool applies it, the offset update from a uniform scene, and the
correction a recording carries."""

import subprocess

import numpy as np
import pytest

import qzrad


@pytest.fixture(scope="module")
def unit(tool, tmp_path_factory):
    """A rig of unit 7 (64 x 48) calibrated, a scene of the unit through the
    rig's lens, measured and recorded by the tool with the correction."""
    d = tmp_path_factory.mktemp("unit")

    def run(*args):
        subprocess.run([tool, *map(str, args)], check=True, capture_output=True)

    run("simulate", "--scenario", "calibration-rig", "--camera-seed", 7, "--width", 64, "--height", 48,
        "--rig-frames", 4, "--out", d / "rig")
    run("calibrate", d / "rig", "--out", d / "fit")
    run("simulate", "--camera-seed", 7, "--width", 64, "--height", 48, "--optics-transmit", 0.92, "--noise", 0,
        "--frames", 3, "--out", d / "scene")
    fit = ["--calib", d / "fit" / "calib.bin", "--correction", d / "fit" / "correction.nc"]
    run("measure", "--recording", d / "scene" / "recording.nc", *fit, "--tiff", d / "live.tif", "--no-progress")
    run("record", "--recording", d / "scene" / "recording.nc", *fit, "--out", d / "rec.nc", "--no-progress")
    return d


def test_correction_file_as_read_only_arrays(unit):
    c = qzrad.Correction.from_file(unit / "fit" / "correction.nc")
    assert (c.width, c.height, c.shape) == (64, 48, (48, 64))
    assert c.gain.shape == c.offset.shape == (c.ranges, 48, 64) and c.ranges >= 1
    assert c.gain.dtype == np.float32 and c.faults.dtype == np.uint8 and c.faults.shape == (48, 64)
    # The unit's pixels differ by a few percent in gain and tens of grays in offset.
    assert 0.9 < float(np.median(c.gain)) < 1.1 and np.std(c.gain) > 1e-3 and np.std(c.offset) > 1.0
    assert c.bad_pixels == int(np.count_nonzero(c.faults)) > 0
    assert len(c.sha256) == 64 and int(c.sha256, 16) >= 0
    for table in (c.gain, c.offset, c.faults):
        with pytest.raises(ValueError):
            table[0] = 0
    with pytest.raises(OSError, match="nothing.nc"):
        qzrad.Correction.from_file(unit / "nothing.nc")
    with pytest.raises(ValueError, match="calib.bin"):
        qzrad.Correction.from_file(unit / "fit" / "calib.bin")


def test_camera_applies_the_correction_as_the_tool_does(unit):
    rec = qzrad.open_recording(unit / "scene" / "recording.nc")
    assert rec.correction is None
    live = np.stack([p["values"] for p in qzrad.read_float_tiff(str(unit / "live.tif"))])
    c = qzrad.Correction.from_file(unit / "fit" / "correction.nc")
    cam = rec.camera()
    cam.calibration = qzrad.Calibration.from_file(str(unit / "fit" / "calib.bin"))
    assert cam.correction is None
    cam.correction = c
    assert cam.correction.sha256 == c.sha256
    maps = []
    for i in range(len(rec)):
        rec.apply_host_params(cam, i)
        maps.append(cam.push(rec.frame(i), map=True))
    np.testing.assert_array_equal(np.stack(maps), live)
    # The raw frame the caller gave is left as it was.
    frame = rec.frame(0)
    before = frame.copy()
    cam.push(frame)
    np.testing.assert_array_equal(frame, before)
    cam.correction = None
    assert cam.correction is None
    rec.apply_host_params(cam, 0)
    assert not np.array_equal(cam.push(rec.frame(0), map=True), maps[0])
    small = qzrad.Camera(rec.calibration, 32, 32)
    with pytest.raises(ValueError, match="64x48 correction does not fit"):
        small.correction = c
    with pytest.raises(TypeError):
        cam.correction = "correction.nc"


def test_offset_update_from_a_uniform_scene(unit):
    step = qzrad.open_recording(unit / "rig" / "steps" / "validation-r0-bb030-ch23.nc")
    cam = step.camera()
    with pytest.raises(ValueError, match="needs a correction"):
        cam.update_offsets_from_uniform_scene(2)
    c = qzrad.Correction.from_file(unit / "fit" / "correction.nc")
    cam.correction = c
    with pytest.raises(ValueError):
        cam.update_offsets_from_uniform_scene(0)
    cam.update_offsets_from_uniform_scene(2)
    for i in range(2):
        assert cam.offset_updates == 0
        step.apply_host_params(cam, i)
        cam.push(step.frame(i))
    assert cam.offset_updates == 1
    refreshed = cam.correction
    assert refreshed.sha256 != c.sha256
    np.testing.assert_array_equal(refreshed.gain, c.gain)
    assert not np.array_equal(refreshed.offset, c.offset)


def test_recording_carries_its_correction(unit):
    rec = qzrad.open_recording(unit / "rec.nc")
    c = qzrad.Correction.from_file(unit / "fit" / "correction.nc")
    assert rec.correction is not None and rec.correction.sha256 == c.sha256
    np.testing.assert_array_equal(rec.correction.offset, c.offset)
    assert rec.uniform_scene_frames == 0
    assert rec.provenance["correction_sha256"] == c.sha256
    # Its camera measures with it: the live numbers, serially and in parts.
    live = np.stack([p["values"] for p in qzrad.read_float_tiff(str(unit / "live.tif"))])
    assert rec.camera().correction.sha256 == c.sha256
    np.testing.assert_array_equal(np.asarray(rec.temperature().values), live)
