"""Whatever a Python caller passes to the measurement tools (regions,
isotherms, alarm rules, sessions, uncertainty), the interpreter does not
crash: random geometry, texts, arrays and arguments end in a result or a
Python exception of the documented kinds."""

import numpy as np
import pytest

import qzrad
from conftest import make_camera

ALLOWED = (TypeError, ValueError, OverflowError, IndexError, RuntimeError, qzrad.Error)
KINDS = ["spot", "spot3", "box", "ellipse", "line", "polygon", "blob", ""]
JUNK = [None, 3, 2.5, "x", b"box", [], [1, 2], (None,), {"a": 1}, np.zeros(3), np.float32(1), object()]


def random_text(rng):
    kind = KINDS[rng.integers(len(KINDS))]
    name = ["b1", "", "1x", "a-b", "Zz_9", "é"][rng.integers(6)]
    nums = ",".join(str(int(v)) for v in rng.integers(-20, 300, rng.integers(0, 9)))
    tail = ["", "@e=0.9", "@e=2", "@refl=nan", "@dist=-1", "@e=0.5,refl=30,dist=2", "@", "@x=1"][rng.integers(8)]
    return f"{kind}:{name}:{nums}{tail}"


def random_region(rng):
    pick = rng.integers(7)
    v = [int(x) for x in (rng.integers(-10, 300, 4) if rng.integers(4) == 0 else rng.integers(1, 30, 4))]
    if pick == 0:
        return qzrad.Region.box("b", *v)
    if pick == 1:
        return qzrad.Region.ellipse("e", *v)
    if pick == 2:
        return qzrad.Region.line("l", *v)
    if pick == 3:
        return qzrad.Region.spot("s", v[0], v[1], bool(rng.integers(2)))
    if pick == 4:
        return qzrad.Region.polygon("p", [tuple(int(x) for x in rng.integers(-5, 260, 2)) for _ in range(rng.integers(0, 7))])
    if pick == 5:
        return qzrad.parse_region(random_text(rng))
    return JUNK[rng.integers(len(JUNK))]


def sometimes(rng, good, bad):
    """Mostly the good value, now and then one of the bad ones."""
    return good if rng.integers(5) else bad[rng.integers(len(bad))]


def random_map(rng):
    pick = rng.integers(6) if rng.integers(2) else 0
    if pick == 0:
        return np.zeros((192, 256), np.float32)
    if pick == 1:
        return rng.normal(30, 20, (int(rng.integers(0, 40)), int(rng.integers(0, 40)))).astype(np.float32)
    if pick == 2:
        return np.full((192, 256), np.nan, np.float32)
    if pick == 3:
        return np.zeros((192, 256), [np.float64, np.int32, np.uint16][rng.integers(3)])
    if pick == 4:
        return np.zeros((192, 256, 1), np.float32)
    return np.zeros((192, 512), np.float32)[:, ::2]


def test_random_regions_and_stats():
    rng = np.random.default_rng(4321)
    ok = 0
    for _ in range(1500):
        try:
            r = random_region(rng)
            t = random_map(rng)
            grays = None if rng.integers(2) else sometimes(rng, np.zeros(t.shape[:2], np.uint16), [np.zeros(t.shape[:2], np.float32), 3])
            gr = None if grays is None and rng.integers(2) else sometimes(rng, (0, 16383), [None, (5,), "0:1", (10**12, 0)])
            pct = sometimes(rng, (50, 95), [(-1,), (101,), ("a",), 5, (np.nan,)])
            iso = sometimes(rng, ("10:20", qzrad.Isotherm(0, 1)), [("bad",), 3, (qzrad.Isotherm(0, 1), None)])
            s = qzrad.region_stats(r, t, grays=grays, gray_range=gr, percentiles=pct, isotherms=iso)
            s.to_dict()
            if isinstance(r, qzrad.Region):
                r.mask(int(rng.integers(-2, 300)), int(rng.integers(-2, 300)), indices=bool(rng.integers(2)))
            ok += 1
        except ALLOWED:
            pass
    assert ok > 50   # some calls succeed, so the loop exercised the statistics


def test_random_rules_and_engine():
    rng = np.random.default_rng(99)
    regions = [qzrad.Region.box("b1", 0, 0, 2, 2), qzrad.Region.spot("s1", 3, 3)]
    parts = ["b1", "s1", "zz", ".max", ".p95", ".p101", ".rise", ".fall", " - ", " > ", " >= ", " < ", "60", "2/s", " over 0s",
             " over 5s", " for 0", " for 3", " clear 2", "nan", "1e308", " ", ""]
    built = 0
    for k in range(1500):
        text = sometimes(rng, ["b1.max > 60", "b1 - s1 >= 5 for 2", "s1.rise > 2/s over 3s", "b1.p95 < 10 clear 2"][k % 4],
                         ["".join(parts[i] for i in rng.integers(0, len(parts), rng.integers(1, 8)))])
        try:
            eng = qzrad.AlarmEngine([sometimes(rng, text, JUNK)], regions)
            built += 1
            t = rng.normal(40, 30, (4, 4)).astype(np.float32)
            eng.feed(qzrad.FrameStats(k, float(sometimes(rng, k, [np.nan, -1, np.inf])), [qzrad.region_stats(r, t) for r in regions]))
        except ALLOWED:
            pass
    assert built > 10


def test_random_session_and_uncertainty_calls(sim):
    rng = np.random.default_rng(7)
    cam = make_camera(sim)
    cam.push(sim.frames[0])
    est = qzrad.UncertaintyEstimator(cam)
    pushed = 0
    for _ in range(200):
        try:
            kw = {}
            if rng.integers(2):
                kw["regions"] = [random_region(rng) for _ in range(rng.integers(0, 3))]
            if rng.integers(2):
                kw["rules"] = [["b.max > 1", "s.rise > 1/s", 3, "x"][rng.integers(4)]]
            if rng.integers(3) == 0:
                kw["frame_rate"] = float(rng.choice([0.0, 9.0, -1.0, np.inf, np.nan]))
            if rng.integers(4) == 0:
                kw["on_event"] = JUNK[rng.integers(len(JUNK))]
            s = qzrad.Session(cam, **kw)
            frame = sim.frames[rng.integers(len(sim.frames))] if rng.integers(2) else JUNK[rng.integers(len(JUNK))]
            s.push(frame)
            pushed += 1
            s.set_regions([random_region(rng)])
        except ALLOWED:
            pass
        try:
            est.map(cam, k=float(rng.choice([1.0, 0.0, -2.0, np.nan, 1e300])))
            est.budget_at(int(rng.integers(-5, 300)), int(rng.integers(-5, 200)))
            est.region([random_region(rng), np.array(rng.integers(-5, 60000, 4)), np.zeros(3, np.float32)][rng.integers(3)])
        except ALLOWED:
            pass
        try:
            qzrad.UncertaintyInputs(**{["emissivity", "reflected_k", "noise_gray", "calibration_k"][rng.integers(4)]:
                                       JUNK[rng.integers(len(JUNK))] if rng.integers(2) else float(rng.normal(0, 5))})
        except ALLOWED:
            pass
    assert pushed > 10
