"""The Python package against the command-line tool: the same maps bit for bit
and the same spots on the simulated core."""

import json
import subprocess

import numpy as np
import pytest

import qzrad
from conftest import make_camera, python_maps, tool_measure


def test_map_equals_the_tool_bit_for_bit(tmp_path, tool, noisy_sim):
    calib, raw = noisy_sim.save(tmp_path)
    tiff = tool_measure(tool, calib, raw, noisy_sim.width, noisy_sim.height, tmp_path / "tool.tif")
    mine = python_maps(noisy_sim)
    assert tiff.shape == mine.shape
    assert tiff.tobytes() == mine.tobytes()


def test_spots_equal_the_tool(tmp_path, tool, sim, sim_files):
    calib, raw = sim_files
    pts = [o.spot for o in sim.objects]
    args = []
    for x, y in pts:
        args += ["--point", f"{x},{y}"]
    js_path = tmp_path / "m.json"
    tool_measure(tool, calib, raw, sim.width, sim.height, tmp_path / "t.tif", "--json", str(js_path), *args)
    frames = json.loads(js_path.read_text())["frame_stats"]
    cam = make_camera(sim)
    for f, stats in zip(sim.frames, frames):
        cam.push(f)
        for (x, y), s in zip(pts, stats["spots"]):
            r = cam.spot(x, y)
            assert (s["x"], s["y"]) == (x, y)
            assert abs(r.temperature_c - s["temp"]) < 1e-4 and r.status.text == s["status"]


def test_tool_info_agrees_with_calibration_info(tool, sim_files):
    calib, _ = sim_files
    out = json.loads(subprocess.run([tool, "info", "--json", str(calib)], check=True, capture_output=True, text=True).stdout)
    info = qzrad.Calibration.from_file(calib).info
    assert out["model"] == info.model and out["version"] == info.version and out["detector_type"] == info.detector_type
    assert [(r["index"], r["min"], r["max"]) for r in out["ranges"]] == [(r.index, r.min_c, r.max_c) for r in info.ranges]


def test_tiff_writer_round_trip(tmp_path, sim):
    maps = python_maps(sim)
    p = tmp_path / "x.tif"
    with qzrad.TiffWriter(p, sim.width, sim.height, provenance={"calibration_sha256": sim.calibration.sha256}) as w:
        for m in maps:
            w.write(m)
    pages = qzrad.read_float_tiff(p)
    assert np.stack([pg["values"] for pg in pages]).tobytes() == maps.tobytes()
    assert sim.calibration.sha256 in pages[0]["description"]
    # A failure inside the block leaves no file behind.
    q = tmp_path / "y.tif"
    try:
        with qzrad.TiffWriter(q, sim.width, sim.height) as w:
            w.write(maps[0])
            raise KeyError("stop")
    except KeyError:
        pass
    assert not q.exists()
    w = qzrad.TiffWriter(tmp_path / "z.tif", sim.width, sim.height)
    with pytest.raises(ValueError, match=r"\(192, 256\)"):
        w.write(maps[0][:, :10])
    with pytest.raises(TypeError, match="float32"):
        w.write(maps[0].astype(np.float64))
    w.discard()
    assert not (tmp_path / "z.tif").exists()
