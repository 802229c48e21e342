import hashlib
import pickle

import numpy as np
import pytest

import qzrad


def test_from_file_and_bytes_describe_the_simulated_block(sim, sim_files):
    calib_path, _ = sim_files
    a = qzrad.Calibration.from_file(calib_path)
    b = qzrad.Calibration.from_bytes(open(calib_path, "rb").read())
    for cal in (a, b, sim.calibration):
        info = cal.info
        assert info.form == qzrad.CalibForm.CURRENT and info.form_text == "current"
        assert info.model == "QZSIM-256 simulated core"
        assert info.detector_type == 32 and info.size == 14336 == len(cal)
        assert [(r.index, r.min_c, r.max_c) for r in info.ranges] == [(0, -20.0, 150.0), (1, 0.0, 600.0)]
        assert info.lenses == [0] and info.warnings == []
        assert isinstance(info.version, int) and isinstance(info.version_text, str)
    assert a.sha256 == b.sha256 == hashlib.sha256(a.data).hexdigest()
    assert a == b
    # A path object, a bytearray, a memoryview and a uint8 array are accepted.
    import pathlib
    raw = a.data
    for data in (bytearray(raw), memoryview(raw), np.frombuffer(raw, np.uint8)):
        assert qzrad.Calibration.from_bytes(data).sha256 == a.sha256
    assert qzrad.Calibration.from_file(pathlib.Path(calib_path)).sha256 == a.sha256


def test_pickle_keeps_the_block(sim):
    c = pickle.loads(pickle.dumps(sim.calibration))
    assert c.sha256 == sim.calibration.sha256 and c.info.model == sim.calibration.info.model


@pytest.mark.parametrize(
    "data, exc, words",
    [
        (b"", ValueError, "truncated"),
        (b"\x00" * 15, ValueError, "truncated"),
        (b"\x00" * 14337, ValueError, "14336"),
        ("a string", TypeError, "bytes-like"),
        (12, TypeError, "bytes-like"),
        (np.zeros(8, np.uint16), TypeError, "item size 1"),
        (np.zeros(64, np.uint8)[::2], ValueError, "contiguous"),
    ],
)
def test_from_bytes_refuses(data, exc, words):
    with pytest.raises(exc, match=words):
        qzrad.Calibration.from_bytes(data)


def test_from_bytes_refuses_a_damaged_block(sim):
    raw = bytearray(sim.calibration.data)
    raw[:4] = b"\xff\xff\xff\xff"  # the size word / form
    with pytest.raises((ValueError, qzrad.Error)):
        qzrad.Calibration.from_bytes(raw)


def test_from_file_errors(tmp_path):
    with pytest.raises(OSError, match="missing.bin"):
        qzrad.Calibration.from_file(tmp_path / "missing.bin")
    with pytest.raises(OSError, match="folder"):
        qzrad.Calibration.from_file(tmp_path)
    big = tmp_path / "big.bin"
    big.write_bytes(b"\x00" * 20000)
    with pytest.raises(ValueError, match="14336 bytes"):
        qzrad.Calibration.from_file(big)
    with pytest.raises(TypeError, match="PathLike"):
        qzrad.Calibration.from_file(3.5)
    with pytest.raises(ValueError, match="NUL"):
        qzrad.Calibration.from_file("a\0b")
