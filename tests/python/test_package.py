"""What the package says about itself: its version, and statuses that print
as their names."""

import os
import re

import pytest

import qzrad
from conftest import make_camera

SOURCE = os.environ.get("QZRAD_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))


def test_version_is_the_projects():
    with open(os.path.join(SOURCE, "CMakeLists.txt")) as f:
        project = re.search(r"project\(\s*qzrad\s+VERSION\s+([0-9.]+)", f.read()).group(1)
    assert qzrad.__version__ == qzrad.host_version() == project


@pytest.mark.parametrize("status, text", [(s, "RangeStatus." + s.name) for s in qzrad.RangeStatus])
def test_range_statuses_print_as_names(status, text):
    assert str(status) == text and f"{status}" == text and f"{status:>30}" == text.rjust(30)
    assert repr(status) == "<%s: %d>" % (text, status.value)
    assert status == status.value   # still the integer code numpy arrays hold


def test_statuses_of_results_print_as_names(sim):
    cam = make_camera(sim)
    cam.push(sim.frames[0])
    assert str(cam.spot(61, 81).status) == "RangeStatus.IN_RANGE"
    assert str(qzrad.Unit.KELVIN) == "Unit.KELVIN"
    assert str(sim.calibration.info.form) == "CalibForm.CURRENT"
