"""qzrad: radiometric temperature measurement for thermal camera cores.

    import qzrad
    cal = qzrad.Calibration.from_file("calib.bin")
    cam = qzrad.Camera(cal, 256, 192)
    for frame in qzrad.read_frames("frames.raw", 256, 192):  # (194, 256) uint16 each
        cam.push(frame)
        t = cam.temperature_map()                             # (192, 256) float32, degC
        face = cam.spot(61, 81, emissivity=0.98, reflected=23.0, distance=2.0)

Without a camera: ``sim = qzrad.simulate()`` gives a simulated core's
calibration, frames and ground truth. Measurement tools: regions (qzrad.Region, region_stats), isotherms, alarm
rules (AlarmRule, AlarmEngine) and the streaming qzrad.Session with events by
callback or iterator; per-pixel uncertainty (UncertaintyEstimator). Batch
conversion of raw frames files into
temperature files: qzrad.batch (``python3 -m qzrad.batch --help``). Frames from
a camera through GStreamer, a file or standard input:
``for frame in qzrad.open_source("gst:...", width, height)``.
Radiometric recordings (NetCDF-4, ``qzrad record``): ``qzrad.open_recording``
with lazy temperature arrays on Dask (xarray.DataArray).
"""

from ._qzrad import (  # noqa: F401
    AlarmEngine,
    AlarmEvent,
    AlarmRule,
    Budget,
    CalibForm,
    Calibration,
    CalibrationInfo,
    Camera,
    Correction,
    Error,
    FrameResult,
    FrameStats,
    FrameSummary,
    Isotherm,
    ObjectParams,
    Reading,
    RecordingError,
    ReferenceBlackbody,
    Region,
    RegionStats,
    RegionUncertainty,
    Session,
    TemperatureRange,
    NpyWriter,
    TiffWriter,
    UncertaintyEstimator,
    UncertaintyInputs,
    Unit,
    describe_status,
    host_version,
    library_version,
    palette,
    palette_names,
    parse_isotherm,
    parse_region,
    provenance_of,
    read_float_tiff,
    region_stats,
    render,
    write_png,
)
from ._enums import RangeStatus  # noqa: F401

#: The package's version: the host library's (``host_version()``), which the
#: build takes from the project's one version number.
__version__ = host_version()
from .frames import frame_bytes, read_frames, write_frames  # noqa: F401
from .recording import HostParam, RadiometricRecording, open_recording  # noqa: F401
from .simulation import SimObject, Simulation, SimUnit, simulate  # noqa: F401
from .sources import FrameSource, SourceError, open_source  # noqa: F401

__all__ = [
    "AlarmEngine",
    "AlarmEvent",
    "AlarmRule",
    "Budget",
    "CalibForm",
    "Calibration",
    "CalibrationInfo",
    "Camera",
    "Correction",
    "Error",
    "FrameResult",
    "FrameStats",
    "FrameSummary",
    "HostParam",
    "Isotherm",
    "ObjectParams",
    "RangeStatus",
    "RadiometricRecording",
    "Reading",
    "RecordingError",
    "ReferenceBlackbody",
    "Region",
    "RegionStats",
    "RegionUncertainty",
    "Session",
    "SimObject",
    "Simulation",
    "SimUnit",
    "TemperatureRange",
    "NpyWriter",
    "TiffWriter",
    "UncertaintyEstimator",
    "UncertaintyInputs",
    "Unit",
    "host_version",
    "library_version",
    "open_recording",
    "palette",
    "palette_names",
    "parse_isotherm",
    "parse_region",
    "provenance_of",
    "read_float_tiff",
    "region_stats",
    "render",
    "write_png",
    "describe_status",
    "frame_bytes",
    "read_frames",
    "simulate",
    "write_frames",
]
