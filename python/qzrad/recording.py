"""Radiometric recordings (NetCDF-4 files of ``qzrad record`` and ``qzrad
simulate``) in Python: frames, times and runtime parameters, a camera set up
as the recording says, and temperatures as a lazy ``xarray.DataArray`` on
Dask, computed on threads, processes or a ``distributed`` cluster::

    import qzrad
    rec = qzrad.open_recording("recording.nc")
    t = rec.temperature(emissivity=0.95)      # xarray.DataArray, nothing read yet
    t.max(("y", "x")).compute()               # hottest pixel of every frame

Every chunk of frames is converted by a task that opens the file itself, so
the graph runs on any Dask scheduler; the result equals the serial
conversion (``rec.camera()`` fed every frame in turn) bit for bit.
"""

from __future__ import annotations

import os
from dataclasses import dataclass
from typing import Optional, Union

import numpy as np

from . import _qzrad

__all__ = ["HostParam", "RadiometricRecording", "open_recording"]

# Output bytes one temperature chunk aims at when chunks="auto".
_AUTO_CHUNK_BYTES = 64 << 20


@dataclass(frozen=True)
class HostParam:
    """A runtime parameter the host set for every frame.

    id: the library's parameter number (1..62); name and unit as the host
    library knows the parameter ("curOptTemp", "degC"; "runtime parameter N"
    and "1" for one it does not know); scale: value in ``unit`` = stored
    integer x scale;
    values: the stored integers, one per frame (int32 array).
    """

    id: int
    name: str
    unit: str
    scale: float
    values: np.ndarray

    @property
    def scaled(self) -> np.ndarray:
        """The values in ``unit`` (float64 array)."""
        return self.values.astype(np.float64) * self.scale


def _stamp(path):
    st = os.stat(path)
    return (st.st_size, st.st_mtime_ns)


def _checked(path, stamp):
    """Whether the file is the one open_recording checked (then a task skips the check in a child process)."""
    try:
        return _stamp(path) == stamp
    except OSError:
        return False


def _plan(path, stamp, emissivity, reflected, distance):
    return _qzrad._recording_build_frames(path, emissivity, reflected, distance, _checked(path, stamp))


def _convert(path, stamp, start, stop, builds, emissivity, reflected, distance, replay_all):
    return _qzrad._recording_convert(path, start, stop, builds, emissivity, reflected, distance, replay_all,
                                     _checked(path, stamp))


def _read_raw(path, stamp, start, stop):
    return _qzrad.RecordingFile(path, checked=_checked(path, stamp)).frames(start, stop)


def _object_arg(name, value, low, high):
    if value is None:
        return None
    if isinstance(value, bool) or not isinstance(value, (int, float, np.integer, np.floating)):
        raise TypeError(f"{name} must be a number, not {type(value).__name__}")
    v = float(value)
    if not (low <= v <= high):
        raise ValueError(f"{name} must be {low:g}..{high:g}, not {v:g}")
    return v


class RadiometricRecording:
    """A recording opened for reading (``qzrad.open_recording(path)``).

    Not to be confused with ``qzrad.batch.Recording`` (a raw frames file and
    its calibration): this is the NetCDF-4 recording that carries a
    measurement whole.

    ``len(rec)`` frames of ``width`` x ``height`` pixels; ``times`` (seconds
    since ``start_time``), ``host_params`` (the runtime parameters set per
    frame), ``calibration``, ``object`` (the object parameters it was made
    with), ``raw`` (every raw frame, a lazy Dask array), ``frame(i)``,
    ``camera()`` and ``temperature(...)``.
    """

    def __init__(self, path: Union[str, os.PathLike]):
        # The stamp before the check: a file replaced while it is checked
        # differs from it, so the tasks check that one again.
        p = os.path.abspath(os.fsdecode(path))
        try:
            stamp = _stamp(p)
        except OSError:
            stamp = None
        self._file = _qzrad.RecordingFile(p)
        self._path = p
        self._stamp = stamp

    def __reduce__(self):
        # Pickled by its path (for Dask workers): opened again where it arrives.
        return (open_recording, (self._path,))

    def __repr__(self) -> str:
        return f"RadiometricRecording({self._path!r}: {len(self)} frames of {self.width}x{self.height})"

    def __len__(self) -> int:
        return len(self._file)

    @property
    def path(self) -> str:
        """The file, as an absolute path (str)."""
        return self._path

    @property
    def width(self) -> int:
        """Image width, pixels (int)."""
        return self._file.width

    @property
    def height(self) -> int:
        """Image height, pixels, without the two information rows (int)."""
        return self._file.height

    @property
    def calibration(self) -> "_qzrad.Calibration":
        """The calibration block it was made with (qzrad.Calibration), checked against its SHA-256."""
        return self._file.calibration

    @property
    def correction(self) -> "Optional[_qzrad.Correction]":
        """The unit's correction the frames were measured with (qzrad.Correction), or None; the camera of
        this recording applies it to the raw frames again."""
        return self._file.correction

    @property
    def uniform_scene_frames(self) -> int:
        """Frames of a uniform scene at the start that refreshed the correction's offsets (0: none)."""
        return self._file.uniform_scene_frames

    @property
    def times(self) -> np.ndarray:
        """Time of every frame, seconds since ``start_time`` (float64 array)."""
        return self._file.times

    @property
    def start_time(self) -> str:
        """ISO 8601 UTC time of the first frame (str)."""
        return self._file.start_time

    @property
    def frame_rate(self) -> float:
        """Frames per second the source stated, 0 when it stated none."""
        return self._file.frame_rate

    @property
    def object(self) -> "_qzrad.ObjectParams":
        """The object parameters it was made with (qzrad.ObjectParams)."""
        return self._file.object

    @property
    def source(self) -> str:
        """Where its frames came from (str)."""
        return self._file.source

    @property
    def provenance(self) -> dict:
        """Its provenance: software, versions, calibration, parameters (dict of str)."""
        return self._file.provenance

    @property
    def measurement_setup(self) -> str:
        """Regions, isotherms and alarm rules it was made with (JSON text, as a --rois file list)."""
        return self._file.measurement_setup

    @property
    def closed(self) -> bool:
        """False when its writer did not close it (killed, or still writing)."""
        return self._file.closed

    @property
    def host_params(self) -> "tuple[HostParam, ...]":
        """The runtime parameters the host set per frame (tuple of HostParam, in the file's order)."""
        values = self._file.host_param_values
        return tuple(
            HostParam(int(i["id"]), str(i["name"]), str(i["unit"]), float(i["scale"]), values[:, k].copy())
            for k, i in enumerate(self._file.host_param_info)
        )

    def frame(self, index: int) -> np.ndarray:
        """Raw frame ``index`` as the camera takes it: uint16 (height + 2, width)."""
        if isinstance(index, bool) or not isinstance(index, (int, np.integer)):
            raise TypeError(f"index must be an int, not {type(index).__name__}")
        return self._file.frame(int(index))

    @property
    def raw(self):
        """Every raw frame, lazily: a Dask array (frames, height + 2, width) of uint16.

        Each chunk of frames is read when computed (``rec.raw[10].compute()``
        reads frame 10 alone).
        """
        import dask
        import dask.array as da
        from dask.highlevelgraph import HighLevelGraph

        n, h, w = len(self), self.height, self.width
        step = max(1, min(n, 16))
        starts = list(range(0, n, step)) or [0]
        name = "qzrad-raw-" + dask.base.tokenize(self._path, self._stamp)
        dsk = {(name, k, 0, 0): (_read_raw, self._path, self._stamp, s, min(s + step, n)) for k, s in enumerate(starts)}
        chunks = (tuple(min(step, n - s) for s in starts) if n else (0,), (h + 2,), (w,))
        if n == 0:
            dsk = {(name, 0, 0, 0): (np.zeros, (0, h + 2, w), np.uint16)}
        return da.Array(HighLevelGraph.from_collections(name, dsk, dependencies=()), name, chunks, dtype=np.uint16)

    def apply_host_params(self, camera: "_qzrad.Camera", index: int) -> None:
        """Sets on ``camera`` the runtime parameters frame ``index`` was recorded with.

        Call it before ``camera.push(rec.frame(index))``: the frame is then
        measured as it was live. Only parameters that differ are set (each
        marks the tables for a rebuild).
        """
        if isinstance(index, bool) or not isinstance(index, (int, np.integer)):
            raise TypeError(f"index must be an int, not {type(index).__name__}")
        self._file.apply_host_params(camera, int(index))

    def camera(
        self, *, emissivity: Optional[float] = None, reflected: Optional[float] = None, distance: Optional[float] = None
    ) -> "_qzrad.Camera":
        """A new qzrad.Camera set up as the recording says.

        Calibration, frame size, object parameters (those given here replace
        the recorded ones), the air temperature and humidity the host set and
        the reference blackbody. The per-frame runtime parameters are set by
        ``apply_host_params`` before each frame. The serial conversion::

            cam = rec.camera()
            for i in range(len(rec)):
                rec.apply_host_params(cam, i)
                t = cam.push(rec.frame(i), map=True)
        """
        e = _object_arg("emissivity", emissivity, 0.01, 1.0)
        r = _object_arg("reflected", reflected, -273.15, 2000.0)
        d = _object_arg("distance", distance, 0.0, 100000.0)
        return self._file.camera(emissivity=e, reflected=r, distance=d)

    def temperature(
        self,
        *,
        emissivity: Optional[float] = None,
        reflected: Optional[float] = None,
        distance: Optional[float] = None,
        chunks: Union[int, str] = "auto",
    ):
        """The temperature of every pixel of every frame, lazily.

        Returns an ``xarray.DataArray`` of float32 in degC with dims
        ("time", "y", "x"): coordinates ``time`` (datetime64), ``seconds``
        (since ``start_time``), ``y`` and ``x`` (pixel row and column), and
        attributes ``units`` = "degC" and the object parameters used. It is
        backed by a Dask array: nothing is read until it is computed, and
        each chunk of ``chunks`` frames ("auto": about 64 MB of output) is
        converted by a task that opens the file itself, on whatever
        scheduler computes it (threads, processes, a distributed cluster).

        emissivity (0.01..1), reflected (degC) and distance (m) replace the
        recorded object parameters. Held frames are NaN. The result equals
        the serial conversion (see ``camera``) bit for bit: each task
        starts from the state the serial run had at its first frame (it
        replays frame 0 and the frame the serial run built its table at;
        every frame before it when the recording's runtime parameters carry
        state of their own from frame to frame).

        Raises ValueError for a recording that turns on the library's
        warm-up estimate of the air temperature (runtime parameters 14 and
        29): the library keeps it once per process.
        """
        import dask
        import dask.array as da
        import xarray as xr
        from dask.highlevelgraph import HighLevelGraph

        e = _object_arg("emissivity", emissivity, 0.01, 1.0)
        r = _object_arg("reflected", reflected, -273.15, 2000.0)
        d = _object_arg("distance", distance, 0.0, 100000.0)
        n, h, w = len(self), self.height, self.width
        if n == 0:
            raise ValueError(f"{self._path}: no frames in the recording")
        if isinstance(chunks, str):
            if chunks != "auto":
                raise ValueError(f'chunks must be a number of frames or "auto", not {chunks!r}')
            step = max(1, min(n, _AUTO_CHUNK_BYTES // (4 * h * w)))
        elif isinstance(chunks, bool) or not isinstance(chunks, (int, np.integer)):
            raise TypeError(f'chunks must be a number of frames (int) or "auto", not {type(chunks).__name__}')
        else:
            step = int(chunks)
            if step < 1:
                raise ValueError(f"chunks must be at least 1 frame, not {step}")
            step = min(step, n)
        obj = self.object
        e_, r_, d_ = (e if e is not None else obj.emissivity, r if r is not None else obj.reflected_c,
                      d if d is not None else obj.distance_m)
        if self._file.uses_warmup_estimate:
            raise ValueError(
                f"{self._path}: its frames turn on the automatic air temperature with a warm-up period (runtime "
                "parameters 14 and 29); the library keeps that estimate once per process, so it cannot be "
                "converted in tasks: convert it serially with camera() in a process of its own")
        # The object parameters are checked here, not first in a worker.
        self._file.camera(emissivity=e_, reflected=r_, distance=d_)

        token = dask.base.tokenize(self._path, self._stamp, e_, r_, d_, step)
        name = "qzrad-temperature-" + token
        replay_all = self._file.full_replay
        dsk = {}
        deps_key = None
        if not replay_all:
            deps_key = ("qzrad-table-builds-" + token,)
            dsk[deps_key] = (_plan, self._path, self._stamp, e_, r_, d_)
        starts = list(range(0, n, step))
        for k, s in enumerate(starts):
            dsk[(name, k, 0, 0)] = (_convert, self._path, self._stamp, s, min(s + step, n), deps_key, e_, r_, d_, replay_all)
        chunk_sizes = (tuple(min(step, n - s) for s in starts), (h,), (w,))
        arr = da.Array(HighLevelGraph.from_collections(name, dsk, dependencies=()), name, chunk_sizes, dtype=np.float32)

        seconds = self.times
        coords = {
            "time": ("time", _datetimes(self.start_time, seconds)),
            "seconds": ("time", seconds, {"units": "s", "long_name": "time since the first frame"}),
            "y": ("y", np.arange(h, dtype=np.int32), {"units": "1", "long_name": "pixel row"}),
            "x": ("x", np.arange(w, dtype=np.int32), {"units": "1", "long_name": "pixel column"}),
        }
        attrs = {
            "units": "degC",
            "long_name": "object temperature",
            "emissivity": e_,
            "reflected_temperature": r_,
            "distance": d_,
            "recording": self._path,
            "calibration_sha256": self.calibration.sha256,
        }
        return xr.DataArray(arr, dims=("time", "y", "x"), coords=coords, name="temperature", attrs=attrs)


def _datetimes(start: str, seconds: np.ndarray) -> np.ndarray:
    """start (ISO 8601, UTC) + seconds as datetime64[ns]; NaT when start does not parse."""
    text = start[:-1] if start.endswith("Z") else start
    try:
        t0 = np.datetime64(text, "ns")
    except ValueError:
        return np.full(seconds.shape, np.datetime64("NaT"), dtype="datetime64[ns]")
    ns = np.round(seconds * 1e9)
    if not np.all(np.isfinite(ns)) or (len(ns) and np.max(np.abs(ns)) > 9e18):
        return np.full(seconds.shape, np.datetime64("NaT"), dtype="datetime64[ns]")
    return t0 + ns.astype("int64").astype("timedelta64[ns]")


def open_recording(path: Union[str, os.PathLike]) -> RadiometricRecording:
    """Opens a recording (``qzrad record``, ``qzrad simulate``) for reading.

    The file is checked whole: a damaged or foreign file (truncated, another
    NetCDF file, a variable of the wrong type or shape, a calibration that
    does not match its SHA-256) raises qzrad.RecordingError (a ValueError)
    naming what is wrong; a file that cannot be read raises OSError.
    """
    if isinstance(path, (bytes, bytearray)):
        path = os.fsdecode(path)
    if not isinstance(path, (str, os.PathLike)):
        raise TypeError(f"path must be a str or os.PathLike, not {type(path).__name__}")
    return RadiometricRecording(path)
