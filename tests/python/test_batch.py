"""Batch conversion on a process pool and on a Dask cluster, compared byte for
byte with the single-threaded C++ tool."""

import os
import subprocess
import sys

import numpy as np
import pytest

import qzrad
from qzrad.batch import Recording, convert
from conftest import SCENE, tool_measure


@pytest.fixture(scope="module")
def archive(tmp_path_factory, tool):
    """Three recordings of different noise and length, with the tool's maps."""
    root = tmp_path_factory.mktemp("archive")
    recs, expected = [], {}
    for k, (frames, noise) in enumerate([(2, 0.0), (3, 1.5), (1, 4.0)]):
        s = qzrad.simulate(frames=frames, noise=noise, seed=10 + k, **SCENE)
        d = root / f"rec{k}"
        calib, raw = s.save(d)
        os.rename(raw, d / f"rec{k}.raw")
        raw = str(d / f"rec{k}.raw")
        recs.append(Recording(calib, raw, s.width, s.height, **{"emissivity": 1.0, "reflected": 23.0, "distance": 2.0}))
        expected[f"rec{k}"] = tool_measure(tool, calib, raw, s.width, s.height, d / "tool.tif")
    return root, recs, expected


def check_outputs(results, expected, fmt):
    assert len(results) == len(expected) and all(r.ok for r in results)
    for r in results:
        stem = os.path.splitext(os.path.basename(r.output))[0]
        got = np.load(r.output) if fmt == "npy" else np.stack([p["values"] for p in qzrad.read_float_tiff(r.output)])
        assert got.dtype == np.float32
        assert got.tobytes() == expected[stem].tobytes(), r.output
        assert r.frames == expected[stem].shape[0]


@pytest.mark.parametrize("fmt", ["npy", "tiff"])
def test_process_pool(archive, tmp_path, fmt):
    _, recs, expected = archive
    seen = []
    results = convert(recs, tmp_path, format=fmt, max_workers=2, progress=seen.append)
    check_outputs(results, expected, fmt)
    assert sorted(r.output for r in seen) == sorted(r.output for r in results)
    assert [r.recording for r in results] == recs


def test_dask_local_cluster(archive, tmp_path):
    distributed = pytest.importorskip("distributed")
    _, recs, expected = archive
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None) as cluster:
        with distributed.Client(cluster) as client:
            results = convert([r.__dict__ for r in recs], tmp_path, format="npy", executor=client)
    check_outputs(results, expected, "npy")


def test_thread_pool_executor_and_failures(archive, tmp_path):
    from concurrent.futures import ThreadPoolExecutor

    _, recs, expected = archive
    bad = Recording(recs[0].calibration, str(tmp_path / "missing.raw"), 256, 192)
    cut = tmp_path / "cut.raw"
    cut.write_bytes(b"\x00" * 1000)
    with ThreadPoolExecutor(3) as ex:
        results = convert(recs + [bad, Recording(recs[0].calibration, str(cut), 256, 192)], tmp_path / "o",
                          format="tiff", executor=ex, errors="collect")
    ok = [r for r in results if r.ok]
    check_outputs(ok, expected, "tiff")
    failed = [r for r in results if not r.ok]
    assert len(failed) == 2 and "missing.raw" in failed[0].error and "whole number" in failed[1].error
    assert not os.path.exists(failed[0].output) and not os.path.exists(failed[1].output)
    with ThreadPoolExecutor(2) as ex, pytest.raises(FileNotFoundError):
        convert([bad], tmp_path / "p", executor=ex)


def test_refusals_before_any_work(archive, tmp_path):
    _, recs, _ = archive
    with pytest.raises(ValueError, match="both write"):
        convert([recs[0], recs[0]], tmp_path)
    with pytest.raises(ValueError, match="format"):
        convert(recs, tmp_path, format="png")
    with pytest.raises(ValueError, match="unknown recording keys"):
        convert([{"frames": "x", "calib": "y", "width": 1, "height": 1}], tmp_path)
    with pytest.raises(TypeError, match="executor"):
        convert(recs, tmp_path, executor=object())
    assert os.listdir(tmp_path) == []


def test_command_line(archive, tmp_path):
    root, recs, expected = archive
    env = dict(os.environ)
    cmd = [sys.executable, "-m", "qzrad.batch", "--calib", str(recs[1].calibration), "--width", "256", "--height", "192",
           "--emissivity", "1", "--reflected", "23", "--distance", "2", "--format", "npy", "--out", str(tmp_path),
           "--workers", "2", str(recs[1].frames)]
    p = subprocess.run(cmd, capture_output=True, text=True, env=env)
    assert p.returncode == 0, p.stderr
    assert "converted 1 of 1 recordings (3 frames)" in p.stdout
    assert "100%" in p.stderr  # the tqdm bar
    assert np.load(tmp_path / "rec1.npy").tobytes() == expected["rec1"].tobytes()
    # A manifest with a recording that fails: exit 1, the others converted.
    import json
    man = tmp_path / "m.json"
    man.write_text(json.dumps([
        {"calibration": str(recs[0].calibration), "frames": str(recs[0].frames), "width": 256, "height": 192,
         "emissivity": 1.0, "reflected": 23.0, "distance": 2.0, "output": "a.tif"},
        {"calibration": str(recs[0].calibration), "frames": "nothing.raw", "width": 256, "height": 192},
    ]))
    p = subprocess.run([sys.executable, "-m", "qzrad.batch", "--manifest", str(man), "--no-progress"],
                       capture_output=True, text=True, env=env)
    assert p.returncode == 1 and "nothing.raw" in p.stderr and "converted 1 of 2" in p.stdout
    pages = qzrad.read_float_tiff(tmp_path / "a.tif")
    assert np.stack([pg["values"] for pg in pages]).tobytes() == expected["rec0"].tobytes()
    p = subprocess.run([sys.executable, "-m", "qzrad.batch", "x.raw"], capture_output=True, text=True, env=env)
    assert p.returncode == 2 and "--calib" in p.stderr


def test_npy_writer_round_trip_and_refusals(tmp_path):
    """numpy reads what the writer wrote; a short or failed file never reaches
    its target."""
    maps = np.arange(3 * 5 * 7, dtype=np.float32).reshape(3, 5, 7) * 0.25 - 3
    path = tmp_path / "m.npy"
    with qzrad.NpyWriter(path, 3, 7, 5) as w:
        for m in maps:
            w.write(m)
        with pytest.raises(ValueError, match="no more fit"):
            w.write(maps[0])
        assert w.frames == 3
    got = np.load(path)
    assert got.dtype == np.dtype("<f4") and got.shape == (3, 5, 7) and got.tobytes() == maps.tobytes()
    assert np.load(path, mmap_mode="r")[2, 4, 6] == maps[2, 4, 6]
    # Fewer frames than stated: refused at the commit, the old file stays.
    w = qzrad.NpyWriter(path, 4, 7, 5)
    w.write(maps[0])
    with pytest.raises(ValueError, match="declared with 4 frames, 1 written"):
        w.commit()
    w.discard()
    with pytest.raises(RuntimeError):
        with qzrad.NpyWriter(path, 1, 7, 5) as w2:
            w2.write(maps[1])
            raise RuntimeError("stop")
    assert np.load(path).tobytes() == maps.tobytes()
    assert not [p for p in os.listdir(tmp_path) if p != "m.npy"], "no temporary file left"
    with pytest.raises(TypeError):
        qzrad.NpyWriter(tmp_path / "x.npy", 1, 7, 5).write(maps[0].astype(np.float64))
    with pytest.raises(ValueError):
        qzrad.NpyWriter(tmp_path / "y.npy", 1, 7, 5).write(maps[0].T)
    empty = tmp_path / "empty.npy"
    with qzrad.NpyWriter(empty, 0, 7, 5):
        pass
    assert np.load(empty).shape == (0, 5, 7)


def test_batch_tiff_carries_the_provenance_the_tool_writes(archive, tmp_path, tool):
    """One provenance for every output: batch's TIFF pages and the tool's have
    the same camera fields with the same (typed) values."""
    import json

    root, recs, _ = archive
    (result,) = convert(recs[:1], tmp_path, format="tiff", max_workers=1)
    assert result.ok, result.error
    ours = json.loads(qzrad.read_float_tiff(result.output)[0]["description"])["provenance"]
    theirs = json.loads(qzrad.read_float_tiff(str(root / "rec0" / "tool.tif"))[0]["description"])["provenance"]
    assert ours["software"].startswith("qzrad batch ")
    assert ours["frames_file"] == "rec0.raw"
    for key in ("library_version", "host_version", "calibration_sha256", "calibration_model", "width", "height",
                "emissivity", "reflected_temperature_degC", "distance_m", "air_temperature_source", "unit"):
        assert ours[key] == theirs[key], key
    assert isinstance(ours["width"], int) and isinstance(ours["emissivity"], float)
    assert ours["emissivity"] == 1.0 and ours["distance_m"] == 2.0
