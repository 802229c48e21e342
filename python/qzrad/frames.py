"""Raw frame files: width x (height + 2) little-endian uint16 words per frame,
frames one after the other, no header."""

from __future__ import annotations

import operator
import os
from typing import Union

import numpy as np

PathLike = Union[str, "os.PathLike[str]"]


def _size(value: object, name: str) -> int:
    try:
        n = operator.index(value)  # type: ignore[arg-type]
    except TypeError:
        raise TypeError(f"{name} must be an int, not {type(value).__name__}") from None
    if n < 1:
        raise ValueError(f"{name} must be at least 1, not {n}")
    return n


def frame_bytes(width: int, height: int) -> int:
    """Bytes of one raw frame of a width x height camera: 2 * width * (height + 2)."""
    return 2 * _size(width, "width") * (_size(height, "height") + 2)


def read_frames(path: PathLike, width: int, height: int, *, copy: bool = False) -> np.ndarray:
    """The frames of a raw file, memory-mapped (read-only), without reading it whole.

    path: the raw file (str or os.PathLike): frames of width x (height + 2)
    little-endian uint16 words each (the image rows, then the two information
    rows), one after the other.

    Returns a numpy.memmap of dtype uint16 and shape (n, height + 2, width);
    ``frames[i]`` is one frame as Camera.push takes it. Pages are read from
    the file as they are touched. The map is read-only: writing raises
    ValueError.

    The map reads the file itself for as long as it (or any frame taken from
    it) is in use: a file that another program truncates or shortens in the
    meantime ends the interpreter with SIGBUS (a bus error) at the next
    access beyond the new end, and one rewritten in place changes the frames
    under the caller. For a file that may change, or one on a network file
    system, pass ``copy=True``: the frames are then read into memory at once
    (a numpy.ndarray of the same shape and dtype, writeable, independent of
    the file; MemoryError when they do not fit).

    Raises ValueError when the file is empty or not a whole number of frames
    (the message names both sizes; with copy=True also when the file changed
    size while it was read), OSError when it cannot be opened.
    """
    w = _size(width, "width")
    h = _size(height, "height")
    if not isinstance(copy, bool):
        raise TypeError(f"copy must be a bool, not {type(copy).__name__}")
    one = frame_bytes(w, h)
    path = os.fspath(path)
    size = os.stat(path).st_size
    if os.path.isdir(path):
        raise IsADirectoryError(f"{path} is a folder, not a raw frame file")
    if size == 0:
        raise ValueError(f"{path} is empty: no {w}x{h} frames of {one} bytes in it")
    if size % one:
        raise ValueError(
            f"{path} has {size} bytes, not a whole number of {w}x({h}+2) frames of {one} bytes "
            f"({size // one} frames and {size % one} bytes over)"
        )
    n = size // one
    if not copy:
        return np.memmap(path, dtype="<u2", mode="r", shape=(n, h + 2, w))
    with open(path, "rb") as f:
        data = np.fromfile(f, dtype="<u2", count=n * (h + 2) * w)
        more = f.read(1)
    if data.size != n * (h + 2) * w or more:
        raise ValueError(f"{path} changed size while it was read: it had {size} bytes ({n} frames) when opened")
    return data.astype(np.uint16, copy=False).reshape(n, h + 2, w)


def write_frames(path: PathLike, frames: np.ndarray) -> None:
    """Writes frames of shape (n, height + 2, width) or (height + 2, width),
    dtype uint16, as a raw file (little-endian words), replacing the file
    only once it is written in full."""
    a = np.asarray(frames)
    if a.dtype != np.uint16:
        raise TypeError(f"frames must have dtype uint16, not {a.dtype}")
    if a.ndim not in (2, 3):
        raise ValueError(f"frames must have shape (n, height + 2, width) or (height + 2, width), not {a.shape}")
    path = os.fspath(path)
    tmp = f"{path}.part-{os.getpid()}"
    try:
        with open(tmp, "wb") as f:
            a.astype("<u2", copy=False).tofile(f)
            f.flush()
            os.fsync(f.fileno())
        os.replace(tmp, path)
    except BaseException:
        if os.path.exists(tmp):
            os.unlink(tmp)
        raise
