"""`pip install .` into a virtual environment, offline, as a user installs
the package: the installed package imports outside the source tree, measures
a simulated frame, and loads nothing of qzrad from the build or the source.

The build of the test's own CMake tree is reused (QZRAD_BUILD_DIR), so the
install only copies what is built."""

import json
import os
import subprocess
import sys
import textwrap

import pytest

SOURCE = os.path.abspath(os.environ.get("QZRAD_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..")))
BUILD = os.environ.get("QZRAD_BUILD_DIR")

# Run in the installed package: it measures the simulated face and reports
# where every qzrad file it loaded lives.
PROBE = textwrap.dedent("""
    import json, sys
    import numpy as np
    import qzrad
    sim = qzrad.simulate(frames=1, emissivity=1.0, reflected=23.0, distance=2.0)
    cam = qzrad.Camera(sim.calibration, sim.width, sim.height)
    cam.emissivity, cam.reflected_temperature_c, cam.distance_m = 1.0, 23.0, 2.0
    cam.push(sim.frames[0])
    face = cam.spot(61, 81)
    error = float(np.nanmax(np.abs(cam.temperature_map() - sim.truth[0])))
    with open("/proc/self/maps") as f:
        loaded = sorted({line.split()[-1] for line in f if "qzrad" in line.split()[-1]})
    print(json.dumps(dict(file=qzrad.__file__, version=qzrad.__version__, host=qzrad.host_version(),
                          face=face.temperature_c, truth=float(sim.truth[0][81, 61]), status=str(face.status),
                          map_error=error, loaded=loaded)))
""")


def run(cmd, **kw):
    p = subprocess.run(cmd, capture_output=True, text=True, timeout=600, **kw)
    assert p.returncode == 0, "%s\n%s\n%s" % (" ".join(map(str, cmd)), p.stdout[-4000:], p.stderr[-4000:])
    return p


def runpaths(path):
    out = run(["readelf", "-d", path]).stdout
    return [entry for line in out.splitlines() if "RUNPATH" in line or "RPATH" in line
            for entry in line.split("[", 1)[1].rstrip("]").split(":")]


@pytest.fixture(scope="module")
def venv(tmp_path_factory):
    if not os.path.exists(os.path.join(SOURCE, "setup.py")):
        pytest.skip("no setup.py in %s" % SOURCE)
    if not BUILD:
        pytest.skip("QZRAD_BUILD_DIR unset: the test reuses a configured build (ctest sets it)")
    root = tmp_path_factory.mktemp("pip")
    env_dir = root / "venv"
    run([sys.executable, "-m", "venv", "--system-site-packages", str(env_dir)])
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "PIP_FIND_LINKS", "PIP_INDEX_URL")}
    env.update(QZRAD_BUILD_DIR=BUILD, PIP_NO_INPUT="1", PIP_DISABLE_PIP_VERSION_CHECK="1")
    run([str(env_dir / "bin" / "python"), "-m", "pip", "install", "--no-build-isolation", "--no-index", "--no-cache-dir",
         SOURCE], env=env, cwd=str(root))
    return env_dir


def test_installed_package_measures_outside_the_source_tree(venv, tmp_path):
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "LD_LIBRARY_PATH", "QZRAD_BUILD_DIR")}
    p = run([str(venv / "bin" / "python"), "-c", PROBE], cwd=str(tmp_path), env=env)
    r = json.loads(p.stdout)
    site = os.path.realpath(str(venv))
    assert os.path.realpath(r["file"]).startswith(site + os.sep)
    assert r["version"] == r["host"] and r["version"].count(".") == 2
    assert abs(r["face"] - r["truth"]) < 0.2 and r["status"] == "RangeStatus.IN_RANGE"
    assert r["map_error"] < 0.2
    # The module and both libraries, each loaded from the installed package.
    names = sorted(os.path.basename(f) for f in r["loaded"])
    assert any(n.startswith("_qzrad.") for n in names) and "libqzrad.so.1" in names and "libqzrad_host.so.1" in names
    for f in r["loaded"]:
        assert os.path.realpath(f).startswith(site + os.sep), f


def test_installed_files_do_not_refer_to_the_source_tree(venv):
    package = [os.path.join(d, f) for d, _, fs in os.walk(str(venv)) for f in fs if "qzrad" in os.path.join(d, f)]
    shared = [f for f in package if ".so" in os.path.basename(f)]
    assert len(shared) == 3, shared
    for f in shared:
        paths = runpaths(f)
        # libqzrad.so.1 needs only the C runtime: no run path at all.
        assert all(entry.startswith("$ORIGIN") for entry in paths), (f, paths)
        assert paths or os.path.basename(f) == "libqzrad.so.1", f
    # Nothing of the package names the clone (its pure-Python files, stubs).
    for f in package:
        if ".so" not in os.path.basename(f) and "-info" not in f and "__pycache__" not in f:
            with open(f, "rb") as fh:
                assert SOURCE.encode() not in fh.read(), f
    # No link back into the source (an editable install's .pth or egg-link).
    site = [d for d, _, _ in os.walk(str(venv)) if d.endswith("-packages")]
    for d in site:
        for f in os.listdir(d):
            if f.endswith((".pth", ".egg-link")):
                with open(os.path.join(d, f), errors="replace") as fh:
                    assert SOURCE not in fh.read(), f
    # Every installed file of the package lies inside the environment.
    records = [f for f in package if f.endswith("RECORD")]
    assert records
    for rec in records:
        base = os.path.dirname(os.path.dirname(rec))
        with open(rec) as fh:
            for line in fh:
                target = os.path.realpath(os.path.join(base, line.split(",")[0]))
                assert target.startswith(os.path.realpath(str(venv)) + os.sep), line
