"""Type stubs of qzrad._qzrad, the compiled part of the package."""

import enum
import os
from typing import Dict, List, Optional, Tuple, Union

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
    def push(self, frame: npt.NDArray[np.uint16]) -> None:
        """frame: uint16, shape (height + 2, width) or (width * (height + 2),)."""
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
    def commit(self) -> None: ...
    def discard(self) -> None: ...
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
    """RGB uint8, shape (rows, columns, 3)."""

def write_png(path: _Path, image: npt.NDArray[np.uint8], text: Optional[Dict[str, object]] = None) -> None: ...
def palette_names() -> List[str]: ...
def palette(name: str) -> npt.NDArray[np.uint8]:
    """uint8, shape (256, 3)."""

def library_version() -> int: ...
def host_version() -> str: ...
def _simulate(
    frames: int, width: int, height: int, emissivity: float, reflected: float, distance: float, noise: float, seed: int, range: int
) -> Dict[str, object]: ...
