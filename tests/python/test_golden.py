"""The golden values of the point conversion (tests/golden/golden.json)
through Python: the same float32 bit patterns and statuses as the C
interface and the C++ host library."""

import hashlib
import json
import os

import numpy as np
import pytest

import qzrad

GOLDEN = os.path.join(os.environ.get("QZRAD_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..")), "tests", "golden")


@pytest.fixture(scope="module")
def golden():
    with open(os.path.join(GOLDEN, "golden.json")) as f:
        doc = json.load(f)
    with open(os.path.join(GOLDEN, doc["calibration"]["file"]), "rb") as f:
        calib = f.read()
    with open(os.path.join(GOLDEN, doc["frame"]["file"]), "rb") as f:
        frame = f.read()
    return doc, calib, frame


def test_fixture_is_the_simulated_cores_block(golden):
    doc, calib, frame = golden
    assert hashlib.sha256(calib).hexdigest() == doc["calibration"]["sha256"]
    assert hashlib.sha256(frame).hexdigest() == doc["frame"]["sha256"]
    assert qzrad.Calibration.from_bytes(calib).sha256 == doc["calibration"]["sha256"]
    # The simulator's block today (qzsim::buildCalibration(CameraModel{})):
    # when this fails the simulated core changed; regenerate the file.
    assert qzrad.simulate(frames=1, width=32, height=32).calibration.sha256 == doc["calibration"]["sha256"]
    assert doc["library_version"] == qzrad.library_version()


def test_gray_to_temperature_is_bit_exact(golden):
    doc, calib, frame = golden
    w, h = doc["frame"]["width"], doc["frame"]["height"]
    cam = qzrad.Camera(qzrad.Calibration.from_bytes(calib), w, h)
    cam.push(np.frombuffer(frame, dtype="<u2").astype(np.uint16).reshape(h + 2, w))
    statuses = set()
    for c in doc["cases"]:
        kw = dict(emissivity=c["emissivity"], reflected=c["reflected_c"], distance=c["distance_m"])
        statuses.add(c["status"])
        if c["status"] == "error":
            with pytest.raises(qzrad.Error) as e:
                cam.gray_to_temperature(c["gray"], **kw)
            assert e.value.status == c["library_status"], c
            continue
        r = cam.gray_to_temperature(c["gray"], **kw)
        assert r.status.text == c["status"], c
        bits = "0x%08x" % np.array(r.temperature_c, dtype=np.float32).view(np.uint32)
        assert bits == c["temperature_bits"], (c, r.temperature_c)
    # The table spans the range and both sides of it.
    assert {"in range", "above range", "below range"} <= statuses
    assert len(doc["cases"]) >= 30
