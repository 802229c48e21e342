import os
import subprocess
import sys

import pytest

EXAMPLE = os.path.join(os.environ.get("QZRAD_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..")),
                       "examples", "quick_start.py")


def test_quick_start_runs_within_the_demo_accuracy():
    if not os.path.exists(EXAMPLE):
        pytest.skip("examples/quick_start.py not found")
    p = subprocess.run([sys.executable, EXAMPLE], capture_output=True, text=True, timeout=120)
    assert p.returncode == 0, p.stdout + p.stderr
    lines = p.stdout.splitlines()
    assert lines[0].startswith("calibration: QZSIM-256")
    worst = float(lines[-1].split()[3])
    assert worst < 0.2
    assert any(line.startswith("face") for line in lines)
