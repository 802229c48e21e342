"""Shared fixtures of the Python tests: a simulated recording in memory and on
disk, and the qzrad command-line tool built beside the package."""

import os
import shutil
import subprocess

import numpy as np
import pytest

import qzrad

# The scene parameters the tool's `measure` uses by default, so that maps made
# here and by the tool are comparable.
SCENE = dict(emissivity=1.0, reflected=23.0, distance=2.0)


@pytest.fixture(scope="session")
def sim():
    return qzrad.simulate(frames=4, **SCENE)


@pytest.fixture(scope="session")
def noisy_sim():
    return qzrad.simulate(frames=3, noise=2.0, seed=7, **SCENE)


@pytest.fixture(scope="session")
def sim_files(tmp_path_factory, sim):
    """(calib.bin, frames.raw) of the simulated recording."""
    return sim.save(tmp_path_factory.mktemp("sim"))


def make_camera(sim, **object_params):
    cam = qzrad.Camera(sim.calibration, sim.width, sim.height)
    cam.emissivity = object_params.get("emissivity", sim.emissivity)
    cam.reflected_temperature_c = object_params.get("reflected", sim.reflected)
    cam.distance_m = object_params.get("distance", sim.distance)
    return cam


def python_maps(sim):
    cam = make_camera(sim)
    out = []
    for f in sim.frames:
        cam.push(f)
        out.append(cam.temperature_map())
    return np.stack(out)


@pytest.fixture(scope="session")
def tool():
    path = os.environ.get("QZRAD_TOOL") or shutil.which("qzrad")
    if not path or not os.path.exists(path):
        pytest.skip("the qzrad tool is not built (QZRAD_TOOL unset)")
    return path


def tool_measure(tool, calib, frames, width, height, tiff, *extra):
    """Runs `qzrad measure` and returns its float TIFF pages as one float32 array."""
    cmd = [tool, "measure", "--calib", str(calib), "--frames", str(frames), "--width", str(width), "--height", str(height),
           "--emissivity", "1", "--reflected", "23", "--distance", "2", "--tiff", str(tiff), "--no-progress", *extra]
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
    return np.stack([p["values"] for p in qzrad.read_float_tiff(tiff)])
