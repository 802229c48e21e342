"""Frame sources by their text, as the command-line tool's --source takes them.

    import qzrad
    cal = qzrad.Calibration.from_file("calib.bin")
    cam = qzrad.Camera(cal, 256, 192)
    pipeline = "v4l2src device=/dev/video0 ! video/x-raw,format=GRAY16_LE,width=256,height=194"
    with qzrad.open_source("gst:" + pipeline, 256, 192) as frames:
        for frame in frames:            # (194, 256) uint16, as Camera.push takes it
            cam.push(frame)
"""

from __future__ import annotations

import operator
import os
from typing import Union

from ._qzrad import FrameSource, SourceError, _open_source

__all__ = ["FrameSource", "SourceError", "open_source"]


def _whole(value: object, name: str) -> int:
    try:
        return operator.index(value)  # type: ignore[arg-type]
    except TypeError:
        raise TypeError(f"{name} must be an int, not {type(value).__name__}") from None


def _number(value: object, name: str) -> float:
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise TypeError(f"{name} must be a number, not {type(value).__name__}")
    return float(value)


def open_source(
    source: Union[str, "os.PathLike[str]"],
    width: int,
    height: int,
    *,
    fps: float = 0.0,
    loop: bool = False,
    timeout: float = 10.0,
    reconnect: bool = False,
) -> FrameSource:
    """Opens a source of raw frames and returns an iterator of its frames.

    source: "gst:PIPELINE" (a GStreamer pipeline; qzrad appends its own sink
    that accepts video/x-raw,format=GRAY16_LE,width=WIDTH,height=HEIGHT+2),
    a raw frames file ("file:PATH", a path or an os.PathLike), or "-" for
    standard input. width, height: the image's size without the two
    information rows.

    fps: the frame rate to state (0: the source's own). loop: replay a file.
    timeout: seconds a live source may go without a frame before SourceError
    (kind "timeout"). reconnect: rebuild a failed or stalled pipeline, waiting
    0.5 s and doubling up to 30 s.

    Each frame is a numpy array of dtype uint16 and shape (height + 2, width).
    Raises SourceError (.kind "missing_element", "syntax", "caps", "timeout",
    "stream"), ValueError for a bad size or timeout, OSError for a file that
    cannot be read, TypeError for arguments of the wrong type.
    """
    if isinstance(source, os.PathLike):
        text = os.fspath(source)
        if not isinstance(text, str):
            raise TypeError("source must be a str or an os.PathLike of str")
        text = "file:" + text
    elif isinstance(source, str):
        text = source
    else:
        raise TypeError(f"source must be a str or os.PathLike, not {type(source).__name__}")
    w, h = _whole(width, "width"), _whole(height, "height")
    t = _number(timeout, "timeout")
    if not t > 0:
        raise ValueError(f"timeout must be above 0 seconds, not {t}")
    return _open_source(text, w, h, _number(fps, "fps"), bool(loop), t, bool(reconnect))
