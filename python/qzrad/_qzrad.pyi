"""Type stubs of qzrad._qzrad, the compiled part of the package."""

import enum
import os
from typing import Any, Callable, Dict, Iterable, Iterator, List, Literal, Optional, Sequence, Tuple, Union, overload

import numpy as np
import numpy.typing as npt

from ._enums import RangeStatus

_Path = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
_UnitArg = Union[str, "Unit"]
_Ints = npt.ArrayLike

class Error(RuntimeError):
    """The measurement library refused a call."""

    status: int  # the library's status code (negative)
    name: str  # e.g. "QZ_ERR_VALUE"
    text: str  # what the status means
    call: str  # the refused call, e.g. "QZ_SetConfig(7, frame)"
    def __init__(self, message: str, status: Optional[int] = ..., call: Optional[str] = ...) -> None: ...

def describe_status(status: int) -> str: ...

class CalibForm(enum.Enum):
    CURRENT = 0
    LEGACY = 1
    ALTERNATIVE = 2
    @property
    def text(self) -> str: ...

class TemperatureRange:
    @property
    def index(self) -> int: ...
    @property
    def min_c(self) -> float: ...
    @property
    def max_c(self) -> float: ...

class CalibrationInfo:
    @property
    def form(self) -> CalibForm: ...
    @property
    def form_text(self) -> str: ...
    @property
    def size(self) -> int: ...
    @property
    def version(self) -> int: ...
    @property
    def version_text(self) -> str: ...
    @property
    def model(self) -> str: ...
    @property
    def detector_type(self) -> int: ...
    @property
    def ranges(self) -> List[TemperatureRange]: ...
    @property
    def high_temp_range(self) -> bool: ...
    @property
    def lens_records(self) -> bool: ...
    @property
    def lenses(self) -> List[int]: ...
    @property
    def warnings(self) -> List[str]: ...

class Calibration:
    @staticmethod
    def from_file(path: _Path) -> Calibration: ...
    @staticmethod
    def from_bytes(data: Union[bytes, bytearray, memoryview, npt.NDArray[np.uint8]]) -> Calibration: ...
    @property
    def info(self) -> CalibrationInfo: ...
    @property
    def sha256(self) -> str: ...
    @property
    def data(self) -> bytes: ...
    def __len__(self) -> int: ...

class Unit(enum.Enum):
    CELSIUS = 0
    KELVIN = 1
    FAHRENHEIT = 2
    @property
    def symbol(self) -> str: ...

class ObjectParams:
    emissivity: float  # 0.01..1
    reflected_c: float  # degC
    distance_m: float  # m
    def __init__(self, emissivity: float = 0.97, reflected_c: float = 20.0, distance_m: float = 10.0) -> None: ...

class Reading:
    @property
    def x(self) -> int: ...
    @property
    def y(self) -> int: ...
    @property
    def gray(self) -> int: ...
    @property
    def temperature_c(self) -> float: ...
    @property
    def status(self) -> RangeStatus: ...
    @property
    def in_range(self) -> bool: ...
    def temperature(self, unit: _UnitArg = "C") -> float: ...

class ReferenceBlackbody:
    mode: int  # 0 off, 1 base gray from the patch, 2 offset correction
    x: int
    y: int
    temperature_c: float
    emissivity: float
    distance_m: float
    def __init__(
        self, mode: int = 0, x: int = 0, y: int = 0, temperature_c: float = 0.0, emissivity: float = 1.0, distance_m: float = 0.0
    ) -> None: ...

class Camera:
    def __init__(
        self, calibration: Calibration, width: int, height: int, *, air_from_rows: bool = True, factor_map: bool = False
    ) -> None: ...
    @property
    def width(self) -> int: ...
    @property
    def height(self) -> int: ...
    @property
    def shape(self) -> Tuple[int, int]: ...  # (height, width) of the map
    @property
    def frame_shape(self) -> Tuple[int, int]: ...  # (height + 2, width) of a raw frame
    @property
    def frame_words(self) -> int: ...
    @property
    def frame_count(self) -> int: ...
    @property
    def table_builds(self) -> int: ...
    calibration: Calibration
    @overload
    def push(self, frame: npt.NDArray[np.uint16]) -> None:
        """frame: uint16, shape (height + 2, width) or (width * (height + 2),)."""
    @overload
    def push(
        self, frame: npt.NDArray[np.uint16], *, map: bool = ..., out: Optional[npt.NDArray[np.float32]] = ...
    ) -> Optional[npt.NDArray[np.float32]]:
        """With map=True or out=: also the frame's (height, width) float32 map, degC, in the same call."""
    def temperature_map(
        self,
        unit: _UnitArg = "C",
        *,
        emissivity: Optional[float] = None,
        reflected: Optional[float] = None,
        distance: Optional[float] = None,
        out: Optional[npt.NDArray[np.float32]] = None,
    ) -> npt.NDArray[np.float32]:
        """A copy of the map of the last frame: float32, shape (height, width)."""
    def table(self) -> npt.NDArray[np.float32]:
        """float32, shape (16384,), degC by raw gray."""
    def in_range_grays(
        self, *, emissivity: Optional[float] = None, reflected: Optional[float] = None, distance: Optional[float] = None
    ) -> Tuple[int, int]: ...
    def spot(
        self, x: int, y: int, *, emissivity: Optional[float] = None, reflected: Optional[float] = None, distance: Optional[float] = None
    ) -> Reading: ...
    def points(
        self,
        xs: _Ints,
        ys: _Ints,
        *,
        emissivity: Optional[float] = None,
        reflected: Optional[float] = None,
        distance: Optional[float] = None,
    ) -> Tuple[npt.NDArray[np.float64], npt.NDArray[np.int8]]:
        """(temperatures degC float64, RangeStatus codes int8), both of the shape of xs."""
    def gray_to_temperature(
        self, gray: int, *, emissivity: Optional[float] = None, reflected: Optional[float] = None, distance: Optional[float] = None
    ) -> Reading: ...
    def temperature_to_gray(
        self,
        temperature_c: float,
        *,
        emissivity: Optional[float] = None,
        reflected: Optional[float] = None,
        distance: Optional[float] = None,
    ) -> int: ...
    @property
    def last_frame(self) -> Optional[npt.NDArray[np.uint16]]: ...  # (height + 2, width) copy
    @property
    def held(self) -> bool: ...
    object: ObjectParams
    emissivity: float  # 0.01..1
    reflected_temperature_c: float  # degC
    distance_m: float  # m
    air_temperature_c: float  # degC; set None to take it from the rows again
    @property
    def air_temperature_override_c(self) -> Optional[float]: ...
    humidity: float  # relative, 0..1
    reference_blackbody: ReferenceBlackbody
    @property
    def range_index(self) -> int: ...
    @property
    def gain_level(self) -> int: ...
    @property
    def high_temp_range(self) -> bool: ...
    def set_param(self, id: int, value: int) -> None: ...
    def param(self, id: int) -> int: ...

class TiffWriter:
    """32-bit float TIFF pages, one per write(). Safe to share between threads:
    writes take turns; commit() or discard() while another thread writes
    raises RuntimeError. width and height 1..1048576 (ValueError); a map
    whose contiguous copy cannot be allocated raises MemoryError."""
    def __init__(
        self,
        path: _Path,
        width: int,
        height: int,
        *,
        unit: _UnitArg = "C",
        provenance: Optional[Dict[str, object]] = None,
        software: Optional[str] = None,
        bigtiff: bool = False,
    ) -> None: ...
    def write(self, map: npt.NDArray[np.float32]) -> None:
        """map: float32, shape (height, width), degC."""
    def commit(self) -> None:
        """OSError on failure; RuntimeError while another thread writes."""
    def discard(self) -> None:
        """RuntimeError while another thread writes."""
    @property
    def frames(self) -> int: ...
    @property
    def committed(self) -> bool: ...
    def __enter__(self) -> TiffWriter: ...
    def __exit__(self, *exc: object) -> bool: ...

def read_float_tiff(path: _Path) -> List[Dict[str, object]]:
    """Pages as dicts: name, description, software (str), values (float32, shape (height, width))."""

def render(
    map: npt.NDArray[np.float32],
    *,
    palette: str = "iron",
    span: Optional[Tuple[float, float]] = None,
    unit: _UnitArg = "C",
    caption: str = "",
    scale: int = 0,
    colour_bar: bool = True,
) -> npt.NDArray[np.uint8]:
    """RGB uint8, shape (rows, columns, 3). map: 1..65535 rows and columns and at
    most 2**26 pixels, at most 2**28 pixels times scale**2 (ValueError);
    MemoryError when its contiguous copy cannot be allocated."""

def write_png(path: _Path, image: npt.NDArray[np.uint8], text: Optional[Dict[str, object]] = None) -> None:
    """image: at most 1048576 rows and columns (ValueError); MemoryError when
    its contiguous copy cannot be allocated."""
def palette_names() -> List[str]: ...
def palette(name: str) -> npt.NDArray[np.uint8]:
    """uint8, shape (256, 3)."""

def library_version() -> int: ...
def host_version() -> str: ...
def _simulate(
    scenario: str,
    frames: int,
    frame_rate: float,
    optics_transmit: float,
    width: int,
    height: int,
    emissivity: float,
    reflected: float,
    distance: float,
    noise: float,
    seed: int,
    range: int,
) -> Dict[str, object]: ...

# Measurement tools: regions, isotherms, alarm rules, sessions, uncertainty.

_RegionArg = Union["Region", str]
_RuleArg = Union["AlarmRule", str]
_IsothermArg = Union["Isotherm", str]

class Region:
    """A named spot, box, ellipse, line or polygon; pixels, x right and y down from (0, 0)."""

    @staticmethod
    def spot(
        name: str, x: int, y: int, mean3x3: bool = False, *, emissivity: Optional[float] = None, reflected: Optional[float] = None,
        distance: Optional[float] = None, defaults: Optional[ObjectParams] = None,
    ) -> Region: ...
    @staticmethod
    def box(
        name: str, x: int, y: int, w: int, h: int, *, emissivity: Optional[float] = None, reflected: Optional[float] = None,
        distance: Optional[float] = None, defaults: Optional[ObjectParams] = None,
    ) -> Region: ...
    @staticmethod
    def ellipse(
        name: str, x: int, y: int, w: int, h: int, *, emissivity: Optional[float] = None, reflected: Optional[float] = None,
        distance: Optional[float] = None, defaults: Optional[ObjectParams] = None,
    ) -> Region: ...
    @staticmethod
    def line(
        name: str, x0: int, y0: int, x1: int, y1: int, *, emissivity: Optional[float] = None, reflected: Optional[float] = None,
        distance: Optional[float] = None, defaults: Optional[ObjectParams] = None,
    ) -> Region: ...
    @staticmethod
    def polygon(
        name: str, vertices: Sequence[Tuple[int, int]], *, emissivity: Optional[float] = None, reflected: Optional[float] = None,
        distance: Optional[float] = None, defaults: Optional[ObjectParams] = None,
    ) -> Region: ...
    @property
    def name(self) -> str: ...
    @property
    def kind(self) -> str: ...  # "spot", "box", "ellipse", "line", "polygon"
    @property
    def geometry(self) -> Tuple[Any, ...]: ...  # (x, y) | (x, y, w, h) | ((x, y), ...)
    @property
    def mean3x3(self) -> bool: ...
    @property
    def object(self) -> Optional[ObjectParams]: ...
    def describe(self) -> str: ...
    @overload
    def mask(self, width: int, height: int, *, indices: Literal[False] = ...) -> npt.NDArray[np.bool_]:
        """bool, shape (height, width)."""
    @overload
    def mask(self, width: int, height: int, *, indices: Literal[True]) -> npt.NDArray[np.uint32]:
        """uint32 pixel indices y * width + x, shape (count,)."""

def parse_region(text: str, *, defaults: Optional[ObjectParams] = None, unit: _UnitArg = "C") -> Region: ...

class Isotherm:
    def __init__(self, lo: float, hi: float, colour: str = "green") -> None: ...  # degC, lo <= t < hi
    @property
    def lo(self) -> float: ...
    @property
    def hi(self) -> float: ...
    @property
    def colour(self) -> str: ...
    @property
    def rgb(self) -> Tuple[int, int, int]: ...
    def contains(self, temperature_c: float) -> bool: ...

def parse_isotherm(text: str, *, unit: _UnitArg = "C") -> Isotherm: ...

class RegionStats:
    """Statistics of one region on one frame; temperatures degC, std K."""

    @property
    def name(self) -> str: ...
    @property
    def kind(self) -> str: ...
    @property
    def count(self) -> int: ...
    @property
    def value(self) -> float: ...
    @property
    def min(self) -> float: ...
    @property
    def max(self) -> float: ...
    @property
    def mean(self) -> float: ...
    @property
    def std(self) -> float: ...
    @property
    def median(self) -> float: ...
    @property
    def percentiles(self) -> Dict[float, float]: ...
    def percentile(self, p: float) -> float: ...
    @property
    def min_at(self) -> Tuple[int, int]: ...
    @property
    def max_at(self) -> Tuple[int, int]: ...
    @property
    def below_range(self) -> float: ...  # fraction 0..1, NaN without grays
    @property
    def above_range(self) -> float: ...
    @property
    def isotherm_fractions(self) -> List[float]: ...
    @property
    def profile(self) -> Optional[npt.NDArray[np.float32]]:
        """Lines: float32, shape (count,), degC along the line; None otherwise."""
    def to_dict(self, unit: _UnitArg = "C") -> Dict[str, Any]: ...

def region_stats(
    region: _RegionArg,
    temperature_map: npt.NDArray[np.float32],
    *,
    grays: Optional[npt.NDArray[np.uint16]] = None,
    gray_range: Optional[Tuple[int, int]] = None,
    percentiles: Sequence[float] = (),
    isotherms: Sequence[_IsothermArg] = (),
) -> RegionStats:
    """temperature_map: float32 (height, width) degC; grays: uint16 (height, width) or (height + 2, width)."""

class FrameStats:
    def __init__(self, frame: int, time_s: float, regions: Sequence[RegionStats]) -> None: ...
    @property
    def frame(self) -> int: ...
    @property
    def time_s(self) -> float: ...
    @property
    def regions(self) -> Dict[str, RegionStats]: ...
    def __len__(self) -> int: ...
    def __getitem__(self, name: str) -> RegionStats: ...

class AlarmRule:
    @staticmethod
    def parse(text: str, *, name: str = "", unit: _UnitArg = "C") -> AlarmRule: ...
    @property
    def name(self) -> str: ...
    @property
    def text(self) -> str: ...
    @property
    def quantity(self) -> str: ...
    @property
    def regions(self) -> List[str]: ...
    @property
    def rate(self) -> Optional[str]: ...  # "rise", "fall" or None
    @property
    def window_s(self) -> float: ...
    @property
    def op(self) -> str: ...
    @property
    def threshold(self) -> float: ...
    @property
    def start_frames(self) -> int: ...
    @property
    def end_frames(self) -> int: ...
    @property
    def unit(self) -> Unit: ...

class AlarmEvent:
    @property
    def kind(self) -> str: ...  # "start" or "end"
    @property
    def rule(self) -> str: ...
    @property
    def text(self) -> str: ...
    @property
    def region(self) -> str: ...
    @property
    def statistic(self) -> str: ...
    @property
    def value(self) -> float: ...  # degC (difference, per second)
    @property
    def threshold(self) -> float: ...
    @property
    def difference(self) -> bool: ...
    @property
    def rate(self) -> bool: ...
    @property
    def frame(self) -> int: ...
    @property
    def time_s(self) -> float: ...
    def to_dict(self, unit: _UnitArg = "C") -> Dict[str, Any]: ...

class AlarmEngine:
    def __init__(self, rules: Sequence[_RuleArg], regions: Sequence[_RegionArg]) -> None: ...
    def feed(self, frame_stats: FrameStats) -> List[AlarmEvent]: ...
    @property
    def rules(self) -> List[AlarmRule]: ...
    @property
    def percentiles_needed(self) -> List[float]: ...
    @property
    def active(self) -> List[str]: ...

class FrameSummary:
    @property
    def min(self) -> float: ...
    @property
    def max(self) -> float: ...
    @property
    def mean(self) -> float: ...
    @property
    def min_at(self) -> Tuple[int, int]: ...
    @property
    def max_at(self) -> Tuple[int, int]: ...
    @property
    def pixels(self) -> int: ...
    @property
    def below_range(self) -> int: ...
    @property
    def above_range(self) -> int: ...
    def to_dict(self, unit: _UnitArg = "C") -> Dict[str, Any]: ...

class FrameResult:
    @property
    def frame(self) -> int: ...
    @property
    def time_s(self) -> float: ...
    @property
    def held(self) -> bool: ...
    @property
    def whole(self) -> FrameSummary: ...
    @property
    def regions(self) -> Dict[str, RegionStats]: ...
    @property
    def stats(self) -> FrameStats: ...
    @property
    def events(self) -> List[AlarmEvent]: ...
    def to_dict(self, unit: _UnitArg = "C") -> Dict[str, Any]: ...

class Session:
    def __init__(
        self,
        camera: Camera,
        regions: Sequence[_RegionArg] = ...,
        isotherms: Sequence[_IsothermArg] = ...,
        rules: Sequence[_RuleArg] = ...,
        percentiles: Sequence[float] = (),
        frame_rate: float = 0.0,
        on_event: Optional[Callable[[AlarmEvent], object]] = None,
    ) -> None: ...
    def push(self, frame: npt.NDArray[np.uint16]) -> FrameResult:
        """frame: uint16, shape (height + 2, width) or (width * (height + 2),)."""
    def iter_events(self, frames: Iterable[npt.NDArray[np.uint16]]) -> Iterator[AlarmEvent]: ...
    def events(self) -> List[AlarmEvent]: ...
    @property
    def active_alarms(self) -> List[str]: ...
    def set_regions(self, regions: Sequence[_RegionArg]) -> None: ...
    def set_isotherms(self, isotherms: Sequence[_IsothermArg]) -> None: ...
    @property
    def regions(self) -> List[Region]: ...
    @property
    def rules(self) -> List[AlarmRule]: ...
    @property
    def camera(self) -> Camera: ...
    @property
    def frame_rate(self) -> float: ...
    on_event: Optional[Callable[[AlarmEvent], object]]

class UncertaintyInputs:
    def __init__(
        self,
        emissivity: float = 0.02,
        reflected_k: float = 2.0,
        distance_m: float = 0.2,
        air_k: float = 1.0,
        humidity: float = 0.05,
        quantisation: bool = True,
        noise_gray: float = 0.0,
        calibration_k: Union[None, float, Callable[[float], float]] = None,
    ) -> None: ...
    @property
    def emissivity(self) -> float: ...
    @property
    def reflected_k(self) -> float: ...
    @property
    def distance_m(self) -> float: ...
    @property
    def air_k(self) -> float: ...
    @property
    def humidity(self) -> float: ...
    @property
    def quantisation(self) -> bool: ...
    @property
    def noise_gray(self) -> float: ...
    @property
    def calibration_k(self) -> Union[None, float, Callable[[float], float]]: ...
    def to_dict(self) -> Dict[str, Any]: ...

class Budget:
    @property
    def temperature_c(self) -> float: ...
    @property
    def status(self) -> RangeStatus: ...
    @property
    def standard_k(self) -> float: ...  # u_c, k = 1
    @property
    def contributions(self) -> Dict[str, float]: ...  # c_i u_i, K, k = 1
    @property
    def shares(self) -> Dict[str, float]: ...  # of the variance, sum 1
    @property
    def leading(self) -> str: ...
    @property
    def leading_text(self) -> str: ...  # "emissivity: 78 %"
    def expanded(self, k: float = 2.0) -> float: ...
    def to_dict(self, k: float = 1.0, unit: _UnitArg = "C") -> Dict[str, Any]: ...

class RegionUncertainty:
    @property
    def pixels(self) -> int: ...
    @property
    def in_range(self) -> int: ...
    @property
    def mean(self) -> Budget: ...
    @property
    def max(self) -> Budget: ...
    @property
    def min(self) -> Budget: ...
    @property
    def max_at(self) -> Tuple[int, int]: ...
    @property
    def min_at(self) -> Tuple[int, int]: ...
    def to_dict(self, k: float = 1.0, unit: _UnitArg = "C") -> Dict[str, Any]: ...

class UncertaintyEstimator:
    def __init__(self, camera: Camera, inputs: Optional[UncertaintyInputs] = None) -> None: ...
    inputs: UncertaintyInputs
    @property
    def width(self) -> int: ...
    @property
    def height(self) -> int: ...
    @property
    def frame(self) -> int: ...
    def map(
        self, camera: Camera, k: float = 1.0, *, emissivity: Optional[float] = None, reflected: Optional[float] = None,
        distance: Optional[float] = None,
    ) -> npt.NDArray[np.float32]:
        """k x u_c in K: float32, shape (height, width); NaN outside the range."""
    def budget_at(
        self, x: int, y: int, *, emissivity: Optional[float] = None, reflected: Optional[float] = None, distance: Optional[float] = None
    ) -> Budget: ...
    def region(self, region: Union[_RegionArg, npt.NDArray[np.integer]]) -> RegionUncertainty: ...

# ---- Frame sources (qzrad.sources) --------------------------------------------

class SourceError(RuntimeError):
    """A frame source cannot deliver frames."""

    kind: Literal["missing_element", "syntax", "caps", "timeout", "stream"]

class FrameSource(Iterator[npt.NDArray[np.uint16]]):
    """Frames of a source text, each a (height + 2, width) uint16 array."""

    def __iter__(self) -> "FrameSource": ...
    def __next__(self) -> npt.NDArray[np.uint16]: ...
    def close(self) -> None: ...
    def __enter__(self) -> "FrameSource": ...
    def __exit__(self, *args: Any) -> None: ...
    @property
    def name(self) -> str: ...
    @property
    def frame_rate(self) -> float: ...
    @property
    def closed(self) -> bool: ...
    @property
    def width(self) -> int: ...
    @property
    def height(self) -> int: ...

def _open_source(
    source: str, width: int, height: int, fps: float = ..., loop: bool = ..., timeout: float = ..., reconnect: bool = ...
) -> FrameSource: ...
