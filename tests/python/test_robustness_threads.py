"""Writers and image functions used from several threads at once: a shared
TiffWriter's writes take turns and every page arrives whole; commit() or
discard() while another thread writes is RuntimeError, never an abort; random
misuse from many threads ends in Python exceptions of the documented kinds.
The shared-writer cases run in an interpreter of their own, so an abort fails
the case instead of the test run."""

import subprocess
import sys
import textwrap
import threading

import numpy as np

import qzrad

ALLOWED = (TypeError, ValueError, OverflowError, IndexError, RuntimeError, MemoryError, OSError, qzrad.Error)


def run_child(code, tmp_path):
    r = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], cwd=tmp_path, capture_output=True, text=True,
                       timeout=300)
    assert r.returncode == 0, f"the interpreter died (status {r.returncode})\n{r.stdout}\n{r.stderr}"
    return r.stdout


def test_threads_share_one_writer_and_every_page_arrives_whole(tmp_path):
    out = run_child(
        """
        import threading, numpy as np, qzrad
        w = qzrad.TiffWriter("t.tif", 320, 240)
        maps = [np.full((240, 320), k, np.float32) for k in range(6)]
        def write(k):
            for _ in range(40):
                w.write(maps[k])
        threads = [threading.Thread(target=write, args=(k,)) for k in range(6)]
        for t in threads: t.start()
        for t in threads: t.join()
        print(w.frames)
        w.commit()
        pages = qzrad.read_float_tiff("t.tif")
        uniform = all(np.all(p["values"] == p["values"][0, 0]) for p in pages)
        per = sorted(int(p["values"][0, 0]) for p in pages)
        print(len(pages), uniform, per == sorted(list(range(6)) * 40))
        """,
        tmp_path,
    )
    assert out.split() == ["240", "240", "True", "True"]


def test_discard_and_commit_while_another_thread_writes_are_errors(tmp_path):
    # A thread writes pages without pause while the main thread calls
    # discard() or commit() until one succeeds: the calls that meet a write
    # are RuntimeError, the one that succeeds closes the writer, and the
    # writing thread then gets ValueError. Whether a call meets a write is up
    # to the scheduler: over ten rounds some must.
    out = run_child(
        """
        import threading, numpy as np, qzrad
        page = np.linspace(0, 50, 512 * 512, dtype=np.float32).reshape(512, 512)
        for call in ("discard", "commit"):
            busy = 0
            consistent = True
            for round in range(10):
                path = f"{call}{round}.tif"
                w = qzrad.TiffWriter(path, 512, 512)
                writing = threading.Event()
                closed = []
                def write():
                    try:
                        for i in range(300):
                            w.write(page)
                            writing.set()
                    except ValueError as e:
                        closed.append("closed" in str(e))
                    finally:
                        writing.set()
                t = threading.Thread(target=write)
                t.start()
                writing.wait()
                while True:
                    try:
                        getattr(w, call)()
                        break
                    except RuntimeError as e:
                        assert "another thread writes" in str(e), e
                        busy += 1
                t.join()
                kept = len(qzrad.read_float_tiff(path)) if call == "commit" else 0
                # Closed under the writing thread, or after it wrote all.
                consistent = consistent and closed in ([True], []) and w.frames == kept
            print(call, busy > 0, consistent)
        """,
        tmp_path,
    )
    assert out.splitlines() == ["discard True True", "commit True True"]


def test_random_misuse_from_threads(sim, tmp_path):
    # Several threads call the image functions and one shared writer with
    # random arrays and at random moments; afterwards the functions still work.
    writer = qzrad.TiffWriter(tmp_path / "shared.tif", 16, 12)
    good = np.full((12, 16), 20.0, np.float32)
    failures = []

    def arrays(rng):
        shape = [(12, 16), (12, 32), (16, 12), (0, 4), (3,), (12, 16, 3), (40, 40)][rng.integers(7)]
        dtype = [np.float32, np.float64, np.uint8, np.uint16, object][rng.integers(5)]
        a = np.zeros(shape, dtype) if dtype is object else rng.uniform(-50, 500, shape).astype(dtype)
        if a.ndim >= 2 and rng.integers(2):
            a = a[:, ::2] if rng.integers(2) else a.T
        return a

    def misuse(seed):
        rng = np.random.default_rng(seed)
        calls = [
            lambda a: writer.write(a),
            lambda a: writer.write(good),
            lambda a: writer.discard() if rng.integers(8) == 0 else writer.frames,
            lambda a: writer.commit() if rng.integers(16) == 0 else writer.committed,
            lambda a: qzrad.render(a, scale=int(rng.integers(-1, 18))),
            lambda a: qzrad.write_png(tmp_path / f"p{seed}.png", a),
            lambda a: qzrad.region_stats(qzrad.Region.spot("s", 1, 1), a),
        ]
        for _ in range(150):
            try:
                calls[rng.integers(len(calls))](arrays(rng))
            except ALLOWED:
                pass
            except BaseException as e:  # noqa: BLE001 - the kind is what this test checks
                failures.append(repr(e))

    threads = [threading.Thread(target=misuse, args=(s,)) for s in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []
    assert qzrad.render(good).dtype == np.uint8
    with qzrad.TiffWriter(tmp_path / "after.tif", 16, 12) as w:
        w.write(good)
    assert len(qzrad.read_float_tiff(tmp_path / "after.tif")) == 1
