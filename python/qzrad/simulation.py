"""The simulated camera core: a calibration block, raw frames and the ground
truth of the scene, so that a notebook can start without a camera.

The simulator has its own forward model (object temperature -> radiance ->
detector gray) and never calls the measurement library, so whatever the
library measures on it is a real check.
"""

from __future__ import annotations

import os
from dataclasses import dataclass, field
from typing import Dict, List, Optional, Tuple

import numpy as np

from . import _qzrad
from .frames import write_frames


@dataclass(frozen=True)
class SimObject:
    """One object of the simulated scene.

    name: e.g. "face"; shape: "ellipse" or "rectangle";
    box: (x0, y0, x1, y1) pixels, inclusive..exclusive;
    spot: (x, y), the pixel to measure it at;
    temps: numpy.ndarray float64 of shape (frames,), its true temperature in
    degC in each frame.
    """

    name: str
    shape: str
    box: Tuple[int, int, int, int]
    spot: Tuple[int, int]
    temps: np.ndarray = field(repr=False)


@dataclass(frozen=True)
class SimUnit:
    """One unit of the simulated model (simulate(camera_seed=N)): its true
    response and drift differ from the model's nominal ones, which are all its
    calibration block states.

    camera_seed: the seed it was drawn from; serial: e.g. "QZSIM-256 unit 7";
    true, nominal: the unit's and the model's coefficients, dicts with
    "planck" (per range a dict of R, B, O, F), "lens_gain", "lens_offset",
    "self_emission" (k0), "self_emission_per_k" (k4), "hep_linear" (a),
    "hep_quadratic" (b), "zero_set" (z), "resp_rate" (c0, c1) and
    "optics_transmit";
    gain, offset: numpy.ndarray float32 of shape (height, width), each
    pixel's gray is reference_gray[range] + gain (G - reference_gray[range])
    + offset for the uniform gray G;
    bad_pixels: (x, y, kind) with kind "dead", "hot" or "flickering";
    netd: its NETD at 30 degC in K; noise_gray: its temporal noise, gray.
    """

    camera_seed: int
    serial: str
    true: Dict[str, object] = field(repr=False)
    nominal: Dict[str, object] = field(repr=False)
    gain: np.ndarray = field(repr=False)
    offset: np.ndarray = field(repr=False)
    reference_gray: Tuple[float, float] = field(repr=False)
    bad_pixels: List[Tuple[int, int, str]] = field(repr=False)
    netd: float
    noise_gray: float


@dataclass(frozen=True)
class Simulation:
    """A simulated recording.

    calibration: the core's Calibration;
    frames: numpy.ndarray uint16 of shape (n, height + 2, width), raw frames;
    truth: numpy.ndarray float32 of shape (n, height, width), true degC;
    owner: numpy.ndarray int8 of shape (height, width), the index into
    objects of the object owning each pixel, -1 for the background;
    background: numpy.ndarray float64 of shape (n,), background degC;
    objects: the scene objects, drawn in order (later ones on top);
    scenario: the named history of the camera ("steady", "warm-up", ...);
    frame_rate: frames per second; times: numpy.ndarray float64 of shape
    (n,), seconds since power-on of each frame;
    internal_temps: the camera's internal temperatures per frame in degC,
    numpy.ndarray float64 of shape (n,) under "cavity", "sensor", "hep_ref",
    "optics", "zero_set" and "air" (exact; the information rows carry them
    in telemetry code steps);
    optics_transmit: the lens transmittance; host_params: the runtime
    parameters a host sets before pushing each frame, id -> numpy.ndarray
    int32 of shape (n,) (20 and 21: the lens transmittance and optics
    temperature, x1000, when the lens is not lossless; 45: the zero-set
    switch), e.g. camera.set_param(21, int(sim.host_params[21][i])).
    The remaining fields are the scene parameters the frames were made with.
    """

    calibration: _qzrad.Calibration
    frames: np.ndarray = field(repr=False)
    truth: np.ndarray = field(repr=False)
    owner: np.ndarray = field(repr=False)
    background: np.ndarray = field(repr=False)
    objects: List[SimObject]
    width: int
    height: int
    emissivity: float
    reflected: float
    distance: float
    noise: float
    seed: int
    range: int
    air_temperature_c: float
    scenario: str
    frame_rate: float
    times: np.ndarray = field(repr=False)
    internal_temps: Dict[str, np.ndarray] = field(repr=False)
    optics_transmit: float
    host_params: Dict[int, np.ndarray] = field(repr=False)
    camera_seed: Optional[int] = None
    unit: Optional[SimUnit] = field(default=None, repr=False)

    def object(self, name: str) -> SimObject:
        """The scene object of that name (KeyError when there is none)."""
        for o in self.objects:
            if o.name == name:
                return o
        raise KeyError(f"no object {name!r} in the scene (objects: {', '.join(o.name for o in self.objects)})")

    def save(self, folder: "str | os.PathLike[str]") -> Tuple[str, str]:
        """Writes calib.bin, frames.raw and truth.f32 into the folder (made if
        missing) and returns the paths of the calibration and the frames."""
        folder = os.fspath(folder)
        os.makedirs(folder, exist_ok=True)
        calib = os.path.join(folder, "calib.bin")
        raw = os.path.join(folder, "frames.raw")
        with open(calib, "wb") as f:
            f.write(self.calibration.data)
        write_frames(raw, self.frames)
        self.truth.astype("<f4", copy=False).tofile(os.path.join(folder, "truth.f32"))
        return calib, raw


def simulate(
    frames: Optional[int] = None,
    width: int = 256,
    height: int = 192,
    emissivity: float = 1.0,
    reflected: float = 23.0,
    distance: float = 2.0,
    noise: Optional[float] = None,
    seed: int = 1,
    range: int = 0,
    scenario: str = "steady",
    frame_rate: Optional[float] = None,
    optics_transmit: Optional[float] = None,
    camera_seed: Optional[int] = None,
) -> Simulation:
    """Simulates a camera core looking at the standard scene.

    frames: 1..10000 (default: the scenario's); width, height: 32..4096 pixels; emissivity (0.01..1),
    reflected (degC) and distance (m) of the scene objects; noise: detector
    noise, standard deviation in gray (0 = off), from seed (default: the
    camera's own, none for the calibrated camera); range: the
    camera's temperature range, 0 (-20..150 degC) or 1 (0..600 degC).

    The scene: a background at the room temperature, a face, a hot mug
    (cooling towards the air), a cold pack and a reference blackbody patch.

    scenario: the camera's history, as in qzrad simulate --scenario:
    "steady" (default; the calibration conditions, 4 frames at 1 frame/s),
    "warm-up" (power-on at t = 0 with the camera at the air temperature;
    181 frames at 0.1 frame/s, 30 minutes), "ambient-step" (warm camera, the
    air ramps from 23 to 28 degC at t = 120..180 s; 181 frames at 0.1
    frame/s), "ref-bb" (the warm-up, to be measured against the reference
    blackbody patch) and "live" (a person walks in and out, the mug is
    reheated; 540 frames at 9 frames/s). frame_rate: frames per second
    (default: the scenario's). optics_transmit: the lens transmittance,
    0.5..1 (default: 1 for steady, 0.92 for the others, whose lens emits:
    a host then sets host_params[20] and [21] before each frame, else its
    readings carry the optics' drift).

    camera_seed: simulate a unit of the model drawn from this seed (0 or
    more): its own response and drift coefficients, pixel gain and offset
    non-uniformity, dead, hot and flickering pixels, and its own noise (NETD
    40..60 mK at 30 degC) unless noise is given. Its calibration is the
    model's nominal block, which reads it at least 1 degC wrong somewhere in
    its ranges; Simulation.unit holds its truth.

    Returns a Simulation: its frames are numpy.ndarray uint16 of shape
    (frames, height + 2, width), its truth numpy.ndarray float32 of shape
    (frames, height, width) in degC, its times and internal_temps per frame.
    Raises ValueError for an unknown scenario (naming the valid ones) and
    for parameters outside those ranges.
    """
    if noise is not None and not noise >= 0:
        raise ValueError(f"noise must be 0..1000 gray, not {noise}")
    if camera_seed is not None:
        if isinstance(camera_seed, bool) or not isinstance(camera_seed, (int, np.integer)):
            raise TypeError(f"camera_seed must be an integer, not {type(camera_seed).__name__}")
        if not 0 <= camera_seed < 2**64:
            raise ValueError(f"camera_seed must be 0..2**64-1, not {camera_seed}")
    if frames is not None and frames < 1:
        raise ValueError(f"frames must be 1..10000, not {frames}")
    if frame_rate is not None and not frame_rate > 0:
        raise ValueError(f"frame_rate must be a positive number of frames per second, not {frame_rate}")
    raw = _qzrad._simulate(
        scenario,
        0 if frames is None else frames,
        0.0 if frame_rate is None else float(frame_rate),
        -1.0 if optics_transmit is None else float(optics_transmit),
        width,
        height,
        emissivity,
        reflected,
        distance,
        -1.0 if noise is None else float(noise),
        seed,
        range,
        None if camera_seed is None else int(camera_seed),
    )
    objs = [SimObject(o["name"], o["shape"], tuple(o["box"]), tuple(o["spot"]), o["temps"]) for o in raw["objects"]]
    for o in objs:
        o.temps.flags.writeable = False
    for k in ("frames", "truth", "owner", "background", "times"):
        raw[k].flags.writeable = False
    for a in list(raw["internal_temps"].values()) + list(raw["host_params"].values()):
        a.flags.writeable = False
    unit = None
    if raw["unit"] is not None:
        u = raw["unit"]
        for k in ("gain", "offset"):
            u[k].flags.writeable = False
        unit = SimUnit(
            camera_seed=int(u["camera_seed"]),
            serial=str(u["serial"]),
            true=dict(u["true"]),
            nominal=dict(u["nominal"]),
            gain=u["gain"],
            offset=u["offset"],
            reference_gray=tuple(u["reference_gray"]),
            bad_pixels=[(int(x), int(y), str(k)) for x, y, k in u["bad_pixels"]],
            netd=float(u["netd"]),
            noise_gray=float(u["noise_gray"]),
        )
    return Simulation(
        calibration=_qzrad.Calibration.from_bytes(raw["calibration"]),
        frames=raw["frames"],
        truth=raw["truth"],
        owner=raw["owner"],
        background=raw["background"],
        objects=objs,
        width=width,
        height=height,
        emissivity=float(emissivity),
        reflected=float(reflected),
        distance=float(distance),
        noise=float(raw["noise"]),
        seed=int(seed),
        range=int(range),
        air_temperature_c=float(raw["air_temperature_c"]),
        scenario=str(raw["scenario"]),
        frame_rate=float(raw["frame_rate"]),
        times=raw["times"],
        internal_temps=dict(raw["internal_temps"]),
        optics_transmit=float(raw["optics_transmit"]),
        host_params={int(k): v for k, v in raw["host_params"].items()},
        camera_seed=None if camera_seed is None else int(camera_seed),
        unit=unit,
    )
