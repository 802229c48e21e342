"""scripts/long_recording.sh, the release's long-recording run, on a small
recording: measure --recording and the Dask path agree on every frame and
stay in bounded memory (the script fails otherwise)."""

import os
import re
import subprocess
from pathlib import Path


def test_long_recording_script_on_a_small_recording(tool, tmp_path):
    script = Path(os.environ["QZRAD_SOURCE_DIR"]) / "scripts" / "long_recording.sh"
    build = Path(tool).resolve().parents[1]
    env = dict(os.environ, TMPDIR=str(tmp_path))
    res = subprocess.run([str(script), "--gigabytes", "0.04", "--build", str(build), "--workers", "2"], env=env,
                         capture_output=True, text=True, timeout=240)
    assert res.returncode == 0, res.stdout + res.stderr
    assert re.search(r"recorded\s+\d+ frames of 640x512: 0\.0[45] GB on disk", res.stdout), res.stdout
    assert re.search(r"measure\s+--recording: [\d.]+ s, peak resident memory \d+ MB", res.stdout), res.stdout
    assert "hottest pixel of every frame as measure's" in res.stdout
    # The temporary folder is gone.
    assert not list(tmp_path.glob("qzrad-long.*"))
