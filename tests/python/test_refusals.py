"""What qzrad refuses before it measures, as Python sees it: frames read with
the wrong width and height (the same byte count), and data that is not a
calibration block. Both are ValueError with a message that says why."""

import numpy as np
import pytest

import qzrad


@pytest.fixture(scope="module")
def sim():
    return qzrad.simulate(frames=2, emissivity=1.0, reflected=23.0, distance=2.0)


@pytest.mark.parametrize(
    "width,height,finding",
    [
        (128, 386, "every internal temperature code is 0"),
        (512, 95, "sub-range index"),
        (194, 254, "every internal temperature code is 0"),
    ],
)
def test_a_wrong_split_of_the_frame_is_refused_before_measuring(sim, width, height, finding):
    words = np.ascontiguousarray(sim.frames[0]).reshape(-1)
    assert words.size == width * (height + 2)
    cam = qzrad.Camera(sim.calibration, width, height)
    session = qzrad.Session(cam)
    with pytest.raises(ValueError) as e:
        session.push(words.reshape(height + 2, width))
    text = str(e.value)
    assert finding in text
    assert f"with the frame read as {width} x {height}: are the frame's width and height right?" in text
    # The right split measures.
    good = qzrad.Session(qzrad.Camera(sim.calibration, sim.width, sim.height))
    assert np.isfinite(good.push(sim.frames[0]).whole.mean)


@pytest.mark.parametrize(
    "data,reason",
    [
        (bytes(14336), "every one of its 14336 bytes is zero"),
        (b"\x89PNG\r\n\x1a\n" + bytes(100), "its version word reads 1196314761"),
        (b"model QZ-256, ranges -20..150\n", "its version word reads"),
    ],
)
def test_data_that_is_not_a_calibration_block(sim, data, reason):
    with pytest.raises(ValueError, match="is not a calibration block: " + reason):
        qzrad.Calibration.from_bytes(data)


def test_a_file_that_is_not_a_calibration_block_names_itself(tmp_path, sim):
    path = tmp_path / "calib.bin"
    path.write_bytes(sim.calibration.data[:5000])
    with pytest.raises(ValueError, match=f"^{path} is not a calibration block: it is truncated: 5000 bytes, its size word says 14336$"):
        qzrad.Calibration.from_file(path)
