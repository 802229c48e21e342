"""Builds the Python package qzrad for the interpreter that runs pip.

The compiled module (qzrad._qzrad) and the libraries it needs
(libqzrad_host.so.1, libqzrad.so.1) come from the repository's CMake build:
setup.py configures a build of its own for this interpreter
(build-pip/<interpreter>/ beside this file), builds the module target and
installs the module and the libraries into the package folder. Their run
path is $ORIGIN, so the installed package holds everything of qzrad it loads
and nothing in it refers back to the source tree.

QZRAD_BUILD_DIR=<dir> uses an existing, configured CMake build instead (the
quick start's build/, for example): only what is out of date is rebuilt. Its
module must be for this interpreter (the build's Python3_EXECUTABLE);
otherwise the build stops and says so. QZRAD_BUILD_JOBS sets the build's
parallel jobs (default: the processors, at most 4).
"""

import glob
import os
import re
import shutil
import subprocess
import sys
import sysconfig
import tempfile

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = os.path.dirname(os.path.abspath(__file__))
LIBRARIES = ("libqzrad_host.so.1", "libqzrad.so.1")


def project_version():
    """The version of the CMake project: the host library's version."""
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
        m = re.search(r"project\(\s*qzrad\s+VERSION\s+([0-9.]+)", f.read())
    if not m:
        sys.exit("setup.py: no project(qzrad VERSION ...) in CMakeLists.txt")
    return m.group(1)


def build_dir():
    given = os.environ.get("QZRAD_BUILD_DIR")
    if given:
        return os.path.abspath(given), True
    tag = "%s-%s" % (sys.implementation.cache_tag, sysconfig.get_platform())
    return os.path.join(ROOT, "build-pip", tag), False


def jobs():
    given = os.environ.get("QZRAD_BUILD_JOBS")
    return given if given else str(min(4, os.cpu_count() or 1))


def run(cmd):
    print("+ " + " ".join(cmd), flush=True)
    subprocess.run(cmd, check=True)


class CMakeBuild(build_ext):
    """Builds qzrad._qzrad with CMake and copies it with its libraries."""

    def build_extension(self, ext):
        cmake = shutil.which("cmake")
        if not cmake:
            raise RuntimeError("building qzrad needs CMake 3.25 or newer (Debian: cmake)")
        build, existing = build_dir()
        if existing:
            if not os.path.exists(os.path.join(build, "CMakeCache.txt")):
                raise RuntimeError("QZRAD_BUILD_DIR=%s is not a configured CMake build of qzrad" % build)
        else:
            run([cmake, "-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=Release", "-DPython3_EXECUTABLE=" + sys.executable,
                 "-DQZRAD_BUILD_PYTHON=ON", "-DQZRAD_BUILD_TESTS=OFF", "-DQZRAD_BUILD_BENCH=OFF", "-DQZRAD_WERROR=OFF"])
        run([cmake, "--build", build, "--target", "qzrad_python", "-j", jobs()])

        with tempfile.TemporaryDirectory(prefix="qzrad-stage-") as stage:
            for component in ("runtime", "python"):
                run([cmake, "--install", build, "--prefix", stage, "--component", component])
            suffix = sysconfig.get_config_var("EXT_SUFFIX")
            modules = glob.glob(os.path.join(stage, "**", "qzrad", "_qzrad*.so"), recursive=True)
            if not modules:
                raise RuntimeError("the build in %s has no Python module qzrad._qzrad (pybind11-dev and python3-dev "
                                   "installed? see its CMake output)" % build)
            module = modules[0]
            if not os.path.basename(module).endswith(suffix):
                raise RuntimeError("the build in %s made %s, not a module for this interpreter (%s, %s): configure it "
                                   "with -DPython3_EXECUTABLE=%s or unset QZRAD_BUILD_DIR"
                                   % (build, os.path.basename(module), sys.executable, suffix, sys.executable))
            target = self.get_ext_fullpath(ext.name)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            shutil.copyfile(module, target)
            for name in LIBRARIES:
                found = glob.glob(os.path.join(stage, "**", name), recursive=True)
                if not found:
                    raise RuntimeError("the install of %s has no %s" % (build, name))
                # The soname's link resolved: one real file under the name the
                # loader asks for.
                shutil.copyfile(os.path.realpath(found[0]), os.path.join(os.path.dirname(target), name))


def setuptools_dirs():
    """setuptools' own build and metadata folders, inside the CMake build's
    folder rather than in the source tree."""
    base = os.path.join(build_dir()[0], "setuptools")
    os.makedirs(base, exist_ok=True)
    return {"build": {"build_base": base}, "egg_info": {"egg_base": base}}


setup(
    name="qzrad",
    version=project_version(),
    description="Radiometric temperature measurement for thermal camera cores",
    long_description=__doc__,
    long_description_content_type="text/plain",
    license="Proprietary",
    python_requires=">=3.9",
    install_requires=["numpy"],
    extras_require={"dataframe": ["pandas"], "batch": ["tqdm"], "recording": ["xarray", "dask"]},
    packages=["qzrad"],
    package_dir={"": "python"},
    package_data={"qzrad": ["_qzrad.pyi", "py.typed"]},
    ext_modules=[Extension("qzrad._qzrad", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    options=setuptools_dirs(),
    zip_safe=False,
)
