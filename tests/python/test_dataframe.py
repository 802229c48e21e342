"""Session.to_dataframe(): one row per measured frame with each region's
statistics as the session measured them, units in the column names and in
the values, a bounded history, regions that come and go, and a clear
ImportError without pandas."""

import math
import subprocess
import sys

import numpy as np
import pytest

import qzrad
from conftest import SCENE, make_camera

pd = pytest.importorskip("pandas")

REGIONS = ["box:face:52,60,40,44", "spot:corner:3,3"]


def measured(sim, *, regions=REGIONS, history=None, frames=None):
    session = qzrad.Session(make_camera(sim), regions=regions, isotherms=["30:40"], percentiles=[95], frame_rate=2.0,
                            history=history)
    results = [session.push(f) for f in (sim.frames if frames is None else frames)]
    return session, results


def test_rows_hold_what_each_frame_measured(sim):
    session, results = measured(sim)
    df = session.to_dataframe()
    assert list(df.index) == [r.frame for r in results] and df.index.name == "frame"
    assert df["time [s]"].tolist() == pytest.approx([r.frame / 2.0 for r in results])
    assert not df["held"].any()
    for k, r in enumerate(results):
        got = df.iloc[k]
        assert got["min [degC]"] == r.whole.min and got["max [degC]"] == r.whole.max and got["mean [degC]"] == r.whole.mean
        assert got["above_range [px]"] == r.whole.above_range
        for name, s in r.regions.items():
            assert got[f"{name}.count [px]"] == s.count
            assert got[f"{name}.std [K]"] == s.std
            for stat in ("value", "min", "max", "mean", "median"):
                assert got[f"{name}.{stat} [degC]"] == getattr(s, stat), (name, stat)
            assert got[f"{name}.p95 [degC]"] == s.percentile(95)
            assert got[f"{name}.isotherm0 [fraction]"] == s.isotherm_fractions[0]
            assert got[f"{name}.below_range [fraction]"] == s.below_range
    # The face is warm skin: its mean lies in the 30..40 band and near 35 degC.
    assert df["face.mean [degC]"].between(33, 37).all() and (df["face.isotherm0 [fraction]"] > 0.5).all()


@pytest.mark.parametrize("unit, temp, diff, symbol", [
    ("K", lambda c: c + 273.15, lambda d: d, "K"),
    ("F", lambda c: c * 1.8 + 32, lambda d: d * 1.8, "degF"),
    (qzrad.Unit.CELSIUS, lambda c: c, lambda d: d, "degC"),
])
def test_units_convert_values_and_name_columns(sim, unit, temp, diff, symbol):
    session, _ = measured(sim)
    c, u = session.to_dataframe(), session.to_dataframe(unit)
    for stat in ("min", "mean", "p95", "median"):
        np.testing.assert_allclose(u[f"face.{stat} [{symbol}]"], temp(c[f"face.{stat} [degC]"]), rtol=0, atol=1e-9)
    np.testing.assert_allclose(u[f"face.std [{'degF' if symbol == 'degF' else 'K'}]"], diff(c["face.std [K]"]), atol=1e-12)
    np.testing.assert_array_equal(u["face.count [px]"], c["face.count [px]"])
    with pytest.raises(ValueError):
        session.to_dataframe("R")


def test_history_keeps_the_newest_frames(sim):
    everything, _ = measured(sim)
    session, results = measured(sim, history=2)
    assert session.history == 2 and everything.history is None
    df = session.to_dataframe()
    assert list(df.index) == [r.frame for r in results[-2:]]
    pd.testing.assert_frame_equal(df, everything.to_dataframe().iloc[-2:])
    none, _ = measured(sim, history=0)
    empty = none.to_dataframe()
    assert len(empty) == 0 and "mean [degC]" in empty.columns
    for bad, error in ((-1, ValueError), (2.5, TypeError), ("all", TypeError), (True, TypeError)):
        with pytest.raises(error):
            qzrad.Session(make_camera(sim), history=bad)


def test_regions_that_come_and_go_leave_gaps(sim):
    session = qzrad.Session(make_camera(sim), regions=["box:face:52,60,40,44"])
    session.push(sim.frames[0])
    session.set_regions(["spot:mug:160,80"])
    session.push(sim.frames[1])
    df = session.to_dataframe()
    assert math.isnan(df["mug.mean [degC]"].iloc[0]) and not math.isnan(df["mug.mean [degC]"].iloc[1])
    assert not math.isnan(df["face.mean [degC]"].iloc[0]) and math.isnan(df["face.mean [degC]"].iloc[1])
    # Whole-frame columns come first, then the regions in the order they appeared.
    assert list(df.columns[:7]) == ["time [s]", "held", "min [degC]", "max [degC]", "mean [degC]", "below_range [px]",
                                    "above_range [px]"]
    assert list(df.columns).index("face.count [px]") < list(df.columns).index("mug.count [px]")


def test_without_pandas_the_error_says_what_to_install():
    code = ("import sys; sys.modules['pandas'] = None\n"
            "import qzrad\n"
            "sim = qzrad.simulate(frames=1)\n"
            "s = qzrad.Session(qzrad.Camera(sim.calibration, sim.width, sim.height))\n"
            "s.push(sim.frames[0])\n"
            "try:\n    s.to_dataframe()\nexcept ImportError as e:\n    print('ImportError:', e)\n")
    p = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert p.returncode == 0, p.stderr
    assert p.stdout.startswith("ImportError:") and "pandas" in p.stdout and "python3-pandas" in p.stdout


def test_frames_pushed_from_several_threads_are_rows_in_frame_order(sim):
    import threading

    session = qzrad.Session(make_camera(sim), regions=REGIONS, history=50)
    frames = [f.copy() for f in sim.frames]

    def worker():
        for _ in range(25):
            for f in frames:
                session.push(f)

    threads = [threading.Thread(target=worker) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    df = session.to_dataframe()
    total = 4 * 25 * len(frames)
    assert list(df.index) == list(range(total - 50, total))
