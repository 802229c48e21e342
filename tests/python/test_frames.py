import numpy as np
import pytest

import qzrad


def test_read_frames_maps_the_file(sim, sim_files):
    _, raw = sim_files
    frames = qzrad.read_frames(raw, sim.width, sim.height)
    assert isinstance(frames, np.memmap)
    assert frames.shape == (4, sim.height + 2, sim.width) and frames.dtype == np.uint16
    assert np.array_equal(frames, sim.frames)
    with pytest.raises(ValueError):
        frames[0, 0, 0] = 1  # read-only


@pytest.mark.parametrize("extra", [1, 99327])
def test_partial_frames_are_refused(tmp_path, sim, extra):
    p = tmp_path / "cut.raw"
    p.write_bytes(sim.frames.tobytes() + b"\x00" * extra)
    with pytest.raises(ValueError, match=rf"{4 * 99328 + extra} bytes.*99328"):
        qzrad.read_frames(p, sim.width, sim.height)


def test_bad_arguments(tmp_path, sim_files):
    _, raw = sim_files
    empty = tmp_path / "empty.raw"
    empty.write_bytes(b"")
    with pytest.raises(ValueError, match="empty"):
        qzrad.read_frames(empty, 256, 192)
    with pytest.raises(FileNotFoundError):
        qzrad.read_frames(tmp_path / "none.raw", 256, 192)
    with pytest.raises(IsADirectoryError):
        qzrad.read_frames(tmp_path, 256, 192)
    with pytest.raises(TypeError, match="width"):
        qzrad.read_frames(raw, 256.0, 192)
    with pytest.raises(ValueError, match="height"):
        qzrad.read_frames(raw, 256, 0)


def test_write_frames_round_trip(tmp_path, sim):
    p = tmp_path / "x.raw"
    qzrad.write_frames(p, sim.frames[:2])
    assert np.array_equal(qzrad.read_frames(p, sim.width, sim.height), sim.frames[:2])
    with pytest.raises(TypeError):
        qzrad.write_frames(p, sim.frames.astype(np.int32))


def test_simulate_outputs_and_checks():
    s = qzrad.simulate(frames=2, width=64, height=48, noise=1.0, seed=5)
    assert s.frames.shape == (2, 50, 64) and s.frames.dtype == np.uint16
    assert s.truth.shape == (2, 48, 64) and s.truth.dtype == np.float32
    assert s.owner.shape == (48, 64) and s.owner.dtype == np.int8
    names = [o.name for o in s.objects]
    assert "face" in names and "hot mug" in names
    for i, o in enumerate(s.objects):
        x, y = o.spot
        x0, y0, x1, y1 = o.box
        assert x0 <= x < x1 and y0 <= y < y1 and o.temps.shape == (2,)
        assert s.truth[0, y, x] == pytest.approx(o.temps[0], abs=1e-4)
    # The same seed gives the same noise; another seed other noise.
    assert np.array_equal(s.frames, qzrad.simulate(frames=2, width=64, height=48, noise=1.0, seed=5).frames)
    assert not np.array_equal(s.frames, qzrad.simulate(frames=2, width=64, height=48, noise=1.0, seed=6).frames)
    for kw in (dict(width=16), dict(frames=0), dict(emissivity=0.0), dict(range=2), dict(noise=-1.0),
               dict(frames=10000, width=4096, height=4096)):
        with pytest.raises(ValueError):
            qzrad.simulate(**kw)
