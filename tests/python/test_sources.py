"""qzrad.open_source: frames of a GStreamer pipeline as numpy arrays, the same
as the file they come from, measured the same; the refusals as SourceError
with their kind; arguments of the wrong type or value."""

import os
import pathlib
import signal
import subprocess
import sys
import time

import numpy as np
import pytest

import qzrad


def _parse(path, width, height):
    return (f"gst:filesrc location={path} ! rawvideoparse format=gray16-le "
            f"width={width} height={height + 2} framerate=9/1")


def test_pipeline_frames_are_the_files_and_measure_alike(sim, sim_files):
    calib, frames_path = sim_files
    w, h = sim.width, sim.height
    on_disk = qzrad.read_frames(frames_path, w, h)
    with qzrad.open_source(_parse(frames_path, w, h), w, h) as src:
        assert src.frame_rate == 9.0
        assert src.name.startswith("gst:filesrc")
        got = list(src)
        assert src.closed
    assert len(got) == len(on_disk)
    cam_a = qzrad.Camera(sim.calibration, w, h)
    cam_b = qzrad.Camera(sim.calibration, w, h)
    for a, b in zip(on_disk, got):
        assert b.dtype == np.uint16 and b.shape == (h + 2, w)
        np.testing.assert_array_equal(a, b)
        cam_a.push(a)
        cam_b.push(b)
        np.testing.assert_array_equal(cam_a.temperature_map(), cam_b.temperature_map())
    # A path (str or os.PathLike) is a frames file.
    assert len(list(qzrad.open_source(pathlib.Path(frames_path), w, h))) == len(on_disk)
    assert len(list(qzrad.open_source(str(frames_path), w, h))) == len(on_disk)


@pytest.mark.parametrize(
    "pipeline, kind, says",
    [
        ("nosuchsrc0 ! videoconvert", "missing_element", 'no element "nosuchsrc0"'),
        ("videotestsrc ! !", "syntax", "does not parse"),
        ("videotestsrc num-buffers=2 ! video/x-raw,format=RGB", "caps", "format=GRAY16_LE,width=64,height=50"),
        ("appsrc ! video/x-raw,format=GRAY16_LE,width=64,height=50", "timeout", "no frame"),
    ],
)
def test_refusals_name_their_kind(pipeline, kind, says):
    t0 = time.monotonic()
    with pytest.raises(qzrad.SourceError) as err:
        qzrad.open_source("gst:" + pipeline, 64, 48, timeout=0.3)
    assert err.value.kind == kind
    assert says in str(err.value)
    assert isinstance(err.value, RuntimeError)
    assert time.monotonic() - t0 < 10


def test_pipeline_failing_after_frames(sim_files, sim):
    _, frames_path = sim_files
    src = qzrad.open_source(_parse(frames_path, sim.width, sim.height) + " ! identity error-after=3", sim.width, sim.height)
    assert next(src).shape == (sim.height + 2, sim.width)
    next(src)
    with pytest.raises(qzrad.SourceError) as err:
        next(src)
    assert err.value.kind == "stream"


def test_arguments_checked():
    with pytest.raises(TypeError):
        qzrad.open_source(42, 64, 48)
    with pytest.raises(TypeError):
        qzrad.open_source("gst:videotestsrc", "64", 48)
    with pytest.raises(TypeError):
        qzrad.open_source("gst:videotestsrc", 64, 48, timeout="1")
    with pytest.raises(ValueError):
        qzrad.open_source("gst:videotestsrc", 8, 48)
    with pytest.raises(ValueError):
        qzrad.open_source("gst:videotestsrc", 64, 48, timeout=0)
    with pytest.raises(OSError):
        qzrad.open_source("/nonexistent/frames.raw", 64, 48)


def test_ctrl_c_ends_the_wait_for_a_frame(tmp_path):
    """A source that waits for frames hears SIGINT: KeyboardInterrupt, not a hang until the timeout."""
    script = tmp_path / "wait.py"
    script.write_text(
        "import sys, qzrad\n"
        "try:\n"
        "    print('waiting', flush=True)\n"
        "    qzrad.open_source('gst:appsrc ! video/x-raw,format=GRAY16_LE,width=64,height=50', 64, 48, timeout=120)\n"
        "except KeyboardInterrupt:\n"
        "    print('interrupted'); sys.exit(0)\n"
        "sys.exit(3)\n")
    proc = subprocess.Popen([sys.executable, str(script)], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            env=dict(os.environ))
    assert proc.stdout.readline().strip() == "waiting"
    time.sleep(0.5)
    t0 = time.monotonic()
    proc.send_signal(signal.SIGINT)
    out, err = proc.communicate(timeout=60)
    assert proc.returncode == 0, err
    assert out.strip() == "interrupted"
    assert time.monotonic() - t0 < 30
