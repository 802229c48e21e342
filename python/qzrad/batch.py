"""Batch conversion of recordings into temperature files.

A recording is a calibration block, a raw frame file and the frame size; it
becomes one file of temperature maps, float32 degC, one map per frame:

- ``.tif``: a 32-bit float TIFF page per frame with the provenance (library
  version, calibration SHA-256, parameters) in every page's description;
- ``.npy``: one numpy array of shape (frames, height, width), float32.

Each recording is one task, run through any ``concurrent.futures``-style
executor: a process pool by default, or Dask's distributed client
(``distributed.Client``, ``client.get_executor()`` is used) when an archive
outgrows one machine. Outputs are written to a temporary file and renamed
into place, so an output file is either complete or absent.

    from qzrad.batch import Recording, convert
    recs = [Recording("calib.bin", f, 256, 192) for f in glob.glob("rec/*.raw")]
    results = convert(recs, "out/", format="npy")

From the shell: ``python3 -m qzrad.batch --help``.
"""

from __future__ import annotations

import argparse
import concurrent.futures as cf
import json
import multiprocessing
import os
import sys
import time
from dataclasses import asdict, dataclass, fields
from typing import Any, Callable, Dict, Iterable, List, Mapping, Optional, Sequence, Union

import numpy as np

from . import _qzrad
from .frames import read_frames

PathLike = Union[str, "os.PathLike[str]"]
FORMATS = {"tiff": ".tif", "npy": ".npy"}


@dataclass(frozen=True)
class Recording:
    """One recording to convert.

    calibration: path of the calibration block file (or a Calibration);
    frames: path of the raw frame file (width x (height + 2) uint16 words per
    frame); width, height: the image size (without the two information rows);
    output: the output file (default: the frame file's name with the format's
    suffix, in the output folder);
    emissivity (0.01..1), reflected (degC), distance (m): object parameters
    of the maps (None: the camera's defaults); air_temperature_c: the air
    temperature supplied by the host (None: from the information rows).
    """

    calibration: Union[str, "os.PathLike[str]", _qzrad.Calibration]
    frames: PathLike
    width: int
    height: int
    output: Optional[PathLike] = None
    emissivity: Optional[float] = None
    reflected: Optional[float] = None
    distance: Optional[float] = None
    air_temperature_c: Optional[float] = None

    @classmethod
    def of(cls, item: Union["Recording", Mapping[str, Any]]) -> "Recording":
        """A Recording from itself or a dict with the same keys."""
        if isinstance(item, Recording):
            return item
        if isinstance(item, Mapping):
            known = {f.name for f in fields(cls)}
            unknown = sorted(set(item) - known)
            if unknown:
                raise ValueError(f"unknown recording keys {unknown}; known: {sorted(known)}")
            try:
                return cls(**item)
            except TypeError as e:
                raise ValueError(f"recording {dict(item)!r}: {e}") from None
        raise TypeError(f"a recording must be a Recording or a dict, not {type(item).__name__}")


@dataclass(frozen=True)
class Result:
    """What became of one recording: its output file, frames converted and
    the seconds it took in the worker, or the error that stopped it (then
    output is the file that was not written)."""

    recording: Recording
    output: str
    frames: int = 0
    seconds: float = 0.0
    error: Optional[str] = None

    @property
    def ok(self) -> bool:
        return self.error is None


def _camera(rec: Recording) -> "tuple[_qzrad.Camera, _qzrad.Calibration]":
    cal = rec.calibration if isinstance(rec.calibration, _qzrad.Calibration) else _qzrad.Calibration.from_file(rec.calibration)
    cam = _qzrad.Camera(cal, rec.width, rec.height)
    if rec.emissivity is not None:
        cam.emissivity = rec.emissivity
    if rec.reflected is not None:
        cam.reflected_temperature_c = rec.reflected
    if rec.distance is not None:
        cam.distance_m = rec.distance
    if rec.air_temperature_c is not None:
        cam.air_temperature_c = rec.air_temperature_c
    return cam, cal


def provenance(rec: Recording, cam: _qzrad.Camera, cal: _qzrad.Calibration) -> Dict[str, Any]:
    """Where the numbers of an output come from (written into TIFF pages): the
    host library's provenance of the camera, as every qzrad output has it
    (numbers as numbers), with the frame file converted."""
    p = _qzrad.provenance_of(cam, "C", "qzrad batch")
    p["frames_file"] = os.path.basename(os.fspath(rec.frames))
    return p


def convert_recording(rec: Recording, output: PathLike, format: str = "tiff") -> Result:
    """Converts one recording in this process (the task every worker runs).

    Writes output (a .tif or .npy, see the module) in full or not at all and
    returns a Result. Raises what the conversion raises (OSError, ValueError,
    qzrad.Error).
    """
    if format not in FORMATS:
        raise ValueError(f"format must be one of {sorted(FORMATS)}, not {format!r}")
    start = time.perf_counter()
    output = os.fspath(output)
    frames = read_frames(rec.frames, rec.width, rec.height)
    cam, cal = _camera(rec)
    n = frames.shape[0]
    # One map buffer for the whole file: each frame's map goes into it and
    # out with a plain write; the writer syncs once, at its commit.
    buf = np.empty((rec.height, rec.width), np.float32)
    writer: Any
    if format == "tiff":
        writer = _qzrad.TiffWriter(output, rec.width, rec.height, provenance=provenance(rec, cam, cal))
    else:
        writer = _qzrad.NpyWriter(output, n, rec.width, rec.height)
    with writer:
        for f in frames:
            cam.push(f, out=buf)
            writer.write(buf)
    return Result(rec, output, n, time.perf_counter() - start)


def _task(rec: Recording, output: str, format: str) -> Result:
    return convert_recording(rec, output, format)


def outputs(recordings: Sequence[Recording], out_dir: Optional[PathLike], format: str) -> List[str]:
    """The output file of each recording; ValueError when two would write the same file."""
    names: List[str] = []
    for rec in recordings:
        if rec.output is not None:
            names.append(os.path.abspath(os.fspath(rec.output)))
            continue
        stem = os.path.splitext(os.path.basename(os.fspath(rec.frames)))[0]
        folder = os.fspath(out_dir) if out_dir is not None else os.path.dirname(os.path.abspath(os.fspath(rec.frames)))
        names.append(os.path.abspath(os.path.join(folder, stem + FORMATS[format])))
    seen: Dict[str, int] = {}
    for i, name in enumerate(names):
        if name in seen:
            raise ValueError(f"recordings {seen[name]} and {i} would both write {name}: give them an output each")
        seen[name] = i
    return names


def _executor_of(executor: Any) -> Any:
    # A Dask distributed Client offers a concurrent.futures executor of its own.
    if hasattr(executor, "get_executor"):
        return executor.get_executor(pure=False)
    if not hasattr(executor, "submit"):
        raise TypeError(f"executor must be a concurrent.futures.Executor or a distributed.Client, not {type(executor).__name__}")
    return executor


def convert(
    recordings: Iterable[Union[Recording, Mapping[str, Any]]],
    out_dir: Optional[PathLike] = None,
    format: str = "tiff",
    executor: Any = None,
    max_workers: Optional[int] = None,
    errors: str = "raise",
    progress: Optional[Callable[[Result], None]] = None,
) -> List[Result]:
    """Converts many recordings, one task per recording.

    recordings: Recording objects or dicts with their keys.
    out_dir: folder of the outputs (made if missing; default: beside each
    frame file). format: "tiff" (.tif) or "npy" (.npy).
    executor: a concurrent.futures.Executor, or a Dask distributed Client;
    None starts a process pool of max_workers processes (default: the CPU
    count) with the "spawn" start method, shut down at the end.
    errors: "raise" re-raises the first failure once the running tasks have
    ended (pending ones are cancelled); "collect" returns a Result with its
    error for each failed recording.
    progress: called with each Result as it completes (in the caller's
    thread).

    Returns the Results in the order of the recordings. The worker processes
    must be able to import qzrad (an installed package, or PYTHONPATH).
    """
    if format not in FORMATS:
        raise ValueError(f"format must be one of {sorted(FORMATS)}, not {format!r}")
    if errors not in ("raise", "collect"):
        raise ValueError(f"errors must be 'raise' or 'collect', not {errors!r}")
    recs = [Recording.of(r) for r in recordings]
    names = outputs(recs, out_dir, format)
    if out_dir is not None:
        os.makedirs(os.fspath(out_dir), exist_ok=True)
    if not recs:
        return []
    own = executor is None
    ex = (
        cf.ProcessPoolExecutor(max_workers=max_workers, mp_context=multiprocessing.get_context("spawn"))
        if own
        else _executor_of(executor)
    )
    results: List[Optional[Result]] = [None] * len(recs)
    first_error: Optional[BaseException] = None
    try:
        futures = {ex.submit(_task, rec, name, format): i for i, (rec, name) in enumerate(zip(recs, names))}
        for fut in cf.as_completed(futures):
            i = futures[fut]
            if fut.cancelled():
                continue
            try:
                res = fut.result()
            except Exception as e:  # noqa: BLE001 - reported per recording
                if errors == "raise":
                    if first_error is None:
                        first_error = e
                        for other in futures:
                            other.cancel()
                    continue
                res = Result(recs[i], names[i], error=f"{type(e).__name__}: {e}")
            results[i] = res
            if progress is not None:
                progress(res)
    finally:
        if own:
            ex.shutdown(wait=True, cancel_futures=True)
    if first_error is not None:
        raise first_error
    return [r for r in results if r is not None]


# ---- command line ------------------------------------------------------------


def _manifest(path: str) -> List[Dict[str, Any]]:
    try:
        with open(path, encoding="utf-8") as f:
            data = json.load(f)
    except json.JSONDecodeError as e:
        raise ValueError(f"{path}: not JSON ({e})") from None
    if not isinstance(data, list) or not all(isinstance(d, dict) for d in data):
        raise ValueError(f"{path}: a manifest is a JSON list of recording objects")
    base = os.path.dirname(os.path.abspath(path))
    for d in data:
        for key in ("calibration", "frames", "output"):
            if isinstance(d.get(key), str) and not os.path.isabs(d[key]):
                d[key] = os.path.join(base, d[key])
    return data


def _parser() -> argparse.ArgumentParser:
    p = argparse.ArgumentParser(
        prog="python3 -m qzrad.batch",
        description="Convert raw recordings into float temperature files (TIFF or .npy), one task per recording, "
        "on a process pool or a Dask cluster.",
        epilog="A manifest is a JSON list of objects with the keys calibration, frames, width, height and optionally "
        "output, emissivity, reflected, distance, air_temperature_c (relative paths from the manifest's folder). "
        "Exit status: 0 all converted, 1 some recordings failed, 2 bad arguments.",
    )
    p.add_argument("frames", nargs="*", help="raw frame files (with --calib, --width, --height)")
    p.add_argument("--manifest", help="JSON list of recordings (instead of or besides frame files)")
    p.add_argument("--calib", help="calibration block file of the frame files")
    p.add_argument("--width", type=int, help="frame width of the frame files")
    p.add_argument("--height", type=int, help="frame height of the frame files (without the two information rows)")
    p.add_argument("--emissivity", type=float, help="emissivity (default: the camera's, 0.97)")
    p.add_argument("--reflected", type=float, help="reflected temperature, degC (default: the camera's, 20)")
    p.add_argument("--distance", type=float, help="target distance, m (default: the camera's, 10)")
    p.add_argument("--atm-temp", type=float, dest="air", help="air temperature, degC (default: from the information rows)")
    p.add_argument("--format", choices=sorted(FORMATS), default="tiff", help="output format (default: tiff)")
    p.add_argument("--out", help="output folder (default: beside each frame file)")
    p.add_argument("--workers", type=int, help="worker processes of the local pool (default: the CPU count)")
    p.add_argument(
        "--dask",
        metavar="ADDRESS",
        help="run on a Dask cluster: a scheduler address (tcp://host:8786), or 'local' for a LocalCluster on this "
        "machine (with --workers workers)",
    )
    p.add_argument("--no-progress", action="store_true", help="no progress bar on standard error")
    return p


def main(argv: Optional[Sequence[str]] = None) -> int:
    parser = _parser()
    a = parser.parse_args(argv)
    recs: List[Any] = []
    try:
        if a.manifest:
            recs.extend(_manifest(a.manifest))
        if a.frames:
            missing = [n for n, v in (("--calib", a.calib), ("--width", a.width), ("--height", a.height)) if v is None]
            if missing:
                parser.error(f"frame files need {', '.join(missing)}")
            for f in a.frames:
                recs.append(
                    Recording(a.calib, f, a.width, a.height, emissivity=a.emissivity, reflected=a.reflected,
                              distance=a.distance, air_temperature_c=a.air)
                )
        if not recs:
            parser.error("no recordings: give frame files or --manifest")
        if a.workers is not None and a.workers < 1:
            parser.error("--workers must be at least 1")
        recs = [Recording.of(r) for r in recs]
        outputs(recs, a.out, a.format)
    except (ValueError, TypeError, OSError) as e:
        print(f"qzrad.batch: {e}", file=sys.stderr)
        return 2

    from tqdm import tqdm

    client = cluster = None
    executor = None
    if a.dask:
        from distributed import Client, LocalCluster

        if a.dask == "local":
            cluster = LocalCluster(n_workers=a.workers or os.cpu_count() or 1, threads_per_worker=1, dashboard_address=None)
            client = Client(cluster)
        else:
            client = Client(a.dask)
        executor = client
    bar = tqdm(total=len(recs), unit="rec", disable=a.no_progress, file=sys.stderr)
    failed: List[Result] = []

    def done(res: Result) -> None:
        bar.update(1)
        if not res.ok:
            failed.append(res)
            bar.write(f"qzrad.batch: {os.fspath(res.recording.frames)}: {res.error}", file=sys.stderr)

    try:
        results = convert(recs, a.out, a.format, executor=executor, max_workers=a.workers, errors="collect", progress=done)
    finally:
        bar.close()
        if client is not None:
            client.close()
        if cluster is not None:
            cluster.close()
    frames = sum(r.frames for r in results if r.ok)
    print(f"converted {len(results) - len(failed)} of {len(results)} recordings ({frames} frames)")
    for r in results:
        if r.ok:
            print(f"  {r.output}: {r.frames} frames, {r.seconds:.2f} s")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
