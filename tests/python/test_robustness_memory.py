"""Arrays the image functions cannot take: huge strided views (a few bytes of
memory that stand for terabytes) whose contiguous copy cannot be allocated
raise MemoryError, sizes beyond the limits raise ValueError, and a mapped
frame file that shrinks under the caller is what read_frames documents.
Each case runs in an interpreter of its own with a bounded address space, so
a crash fails the case instead of the test run."""

import os
import signal
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import qzrad

# The child's prelude: huge(shape, dtype) is a zero-stride view of one
# element; the address space is held to what the interpreter uses now plus
# 128 MB, so no copy of a huge view can succeed (nor take the machine's memory).
PRELUDE = """
import resource, sys, numpy as np, qzrad
from numpy.lib.stride_tricks import as_strided
def huge(shape, dtype):
    return as_strided(np.zeros(1, dtype), shape=shape, strides=(0,) * len(shape))
vm = int(open("/proc/self/status").read().split("VmSize:")[1].split()[0]) * 1024
resource.setrlimit(resource.RLIMIT_AS, (vm + (128 << 20), resource.RLIM_INFINITY))
try:
{body}
except MemoryError:
    print("MemoryError")
except ValueError as e:
    print("ValueError:", e)
else:
    print("returned")
"""


def run_child(body, tmp_path):
    code = PRELUDE.format(body=textwrap.indent(textwrap.dedent(body), "    "))
    r = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, capture_output=True, text=True, timeout=120,
                       env=dict(os.environ))
    return r


HUGE_CASES = [
    ("render", "qzrad.render(huge((8192, 8192), np.float32))"),
    ("write_png", "qzrad.write_png('x.png', huge((1 << 14, 1 << 14, 3), np.uint8))"),
    ("TiffWriter.write", "w = qzrad.TiffWriter('x.tif', 16384, 16384)\nw.write(huge((16384, 16384), np.float32))"),
    ("region_stats", "qzrad.region_stats(qzrad.Region.spot('s', 1, 1), huge((16384, 16384), np.float32))"),
]


@pytest.mark.parametrize("name,body", HUGE_CASES, ids=[c[0] for c in HUGE_CASES])
def test_huge_strided_array_is_memory_error(name, body, tmp_path):
    r = run_child(body, tmp_path)
    assert r.returncode == 0, f"{name}: the interpreter died (status {r.returncode})\n{r.stderr}"
    assert r.stdout.strip() == "MemoryError", f"{name}: {r.stdout}\n{r.stderr}"
    assert not os.path.exists(tmp_path / "x.png") and not os.path.exists(tmp_path / "x.tif")


@pytest.mark.parametrize(
    "shape,kwargs,needle",
    [
        ((70000, 1), {}, "65535 rows and columns"),
        ((1 << 14, 1 << 14), {}, "pixels"),
        ((8192, 8192), {"scale": 16}, "smaller scale"),
        ((0, 5), {}, "rows and columns"),
    ],
)
def test_render_sizes_have_limits(shape, kwargs, needle):
    # Zero-stride views: refused on the size alone, before any copy.
    a = np.lib.stride_tricks.as_strided(np.zeros(1, np.float32), shape=shape, strides=(0, 0))
    with pytest.raises(ValueError, match=needle):
        qzrad.render(a, **kwargs)


def test_image_sides_have_limits(tmp_path):
    with pytest.raises(ValueError, match="at most 1048576"):
        qzrad.TiffWriter(tmp_path / "x.tif", 1 << 21, 4)
    img = np.lib.stride_tricks.as_strided(np.zeros(1, np.uint8), shape=(1 << 21, 1, 3), strides=(0, 0, 0))
    with pytest.raises(ValueError, match="at most 1048576"):
        qzrad.write_png(tmp_path / "x.png", img)
    assert not os.listdir(tmp_path)


def test_strided_arrays_that_fit_are_copied(tmp_path):
    # The same paths with a copy that can be made give the contiguous result.
    m = np.linspace(10, 40, 48 * 64 * 2, dtype=np.float32).reshape(48, 128)[:, ::2]
    assert not m.flags.c_contiguous
    assert np.array_equal(qzrad.render(m, span=(10, 40)), qzrad.render(np.ascontiguousarray(m), span=(10, 40)))
    with qzrad.TiffWriter(tmp_path / "m.tif", 64, 48) as w:
        w.write(m)
    assert np.array_equal(qzrad.read_float_tiff(tmp_path / "m.tif")[0]["values"], m)


# A raw file that shrinks while read_frames maps it: the mapped frames end the
# interpreter with SIGBUS at the next access beyond the new end (as the
# function documents); the copying mode reads the file at once and keeps its
# frames whatever happens to the file afterwards.
SHRINK = """
frames = qzrad.read_frames("f.raw", 64, 48, copy={copy})
first = frames[-1].copy()
os.truncate("f.raw", 0)
assert np.array_equal(frames[-1], first)
print("kept")
"""


@pytest.mark.parametrize("copy", [False, True])
def test_read_frames_of_a_file_truncated_meanwhile(copy, tmp_path):
    frames = np.arange(3 * 50 * 64, dtype=np.uint16).reshape(3, 50, 64)
    qzrad.write_frames(tmp_path / "f.raw", frames)
    code = "import os, numpy as np, qzrad\n" + SHRINK.format(copy=copy)
    r = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, capture_output=True, text=True, timeout=60)
    if copy:
        assert r.returncode == 0 and r.stdout.strip() == "kept", r.stderr
    else:
        assert r.returncode == -signal.SIGBUS, (r.returncode, r.stderr)


def test_read_frames_copy_mode(sim_files, sim):
    _, raw = sim_files
    mapped = qzrad.read_frames(raw, sim.width, sim.height)
    copied = qzrad.read_frames(raw, sim.width, sim.height, copy=True)
    assert isinstance(mapped, np.memmap) and not isinstance(copied, np.memmap)
    assert copied.dtype == np.uint16 and copied.shape == mapped.shape and copied.flags.writeable
    assert np.array_equal(copied, mapped)
    with pytest.raises(TypeError, match="copy must be a bool"):
        qzrad.read_frames(raw, sim.width, sim.height, copy="yes")
