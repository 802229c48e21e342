"""Regions from Python: statistics equal a plain numpy computation on the
same map for every kind, masks, isotherms, range fractions and misuse."""

import numpy as np
import pytest

import qzrad
from conftest import make_camera


@pytest.fixture(scope="module")
def measured(sim):
    cam = make_camera(sim)
    cam.push(sim.frames[0])
    return cam, cam.temperature_map(), sim.frames[0]


def numpy_stats(values, percentiles=()):
    v = values.astype(np.float64)
    return dict(
        count=v.size,
        min=v.min(),
        max=v.max(),
        mean=v.mean(),
        std=v.std(),
        median=np.median(v),
        percentiles={p: np.percentile(v, p) for p in percentiles},
    )


def centre_ellipse(w, h, x, y, bw, bh):
    jj, ii = np.mgrid[0:h, 0:w]
    cx, cy = x + bw / 2, y + bh / 2
    return ((ii + 0.5 - cx) / (bw / 2)) ** 2 + ((jj + 0.5 - cy) / (bh / 2)) ** 2 < 1.0


def polygon_mask(w, h, verts):
    # Even-odd rule on pixel centres (no centre lies on an edge for these vertices).
    jj, ii = np.mgrid[0:h, 0:w]
    px, py = ii + 0.5, jj + 0.5
    inside = np.zeros((h, w), bool)
    n = len(verts)
    for k in range(n):
        (x0, y0), (x1, y1) = verts[k], verts[(k + 1) % n]
        crosses = (y0 > py) != (y1 > py)
        with np.errstate(divide="ignore", invalid="ignore"):
            xc = x0 + (py - y0) * (x1 - x0) / (y1 - y0)
        inside ^= crosses & (px < xc)
    return inside


@pytest.mark.parametrize(
    "region, mask_of",
    [
        (qzrad.Region.box("b1", 100, 60, 60, 40), lambda w, h: np.pad(np.ones((40, 60), bool), ((60, h - 100), (100, w - 160)))),
        (qzrad.Region.box("edge", 0, 0, 256, 1), lambda w, h: np.pad(np.ones((1, w), bool), ((0, h - 1), (0, 0)))),
        (qzrad.Region.box("corner", 255, 191, 1, 1), lambda w, h: np.pad(np.ones((1, 1), bool), ((191, 0), (255, 0)))),
        (qzrad.Region.ellipse("e1", 20, 25, 81, 111), lambda w, h: centre_ellipse(w, h, 20, 25, 81, 111)),
        (
            qzrad.Region.polygon("p1", [(110, 70), (200, 90), (170, 160), (115, 140)]),
            lambda w, h: polygon_mask(w, h, [(110, 70), (200, 90), (170, 160), (115, 140)]),
        ),
    ],
    ids=["box", "edge-row", "one-pixel", "ellipse", "polygon"],
)
def test_area_stats_equal_numpy(measured, region, mask_of):
    cam, t, _ = measured
    mask = mask_of(cam.width, cam.height)
    np.testing.assert_array_equal(region.mask(cam.width, cam.height), mask)
    s = qzrad.region_stats(region, t, percentiles=(5, 50, 99.5))
    want = numpy_stats(t[mask], (5, 50, 99.5))
    assert s.count == want["count"] == mask.sum()
    assert s.min == want["min"] and s.max == want["max"]
    assert s.mean == pytest.approx(want["mean"], rel=1e-12)
    assert s.std == pytest.approx(want["std"], rel=1e-9, abs=1e-12)
    assert s.median == pytest.approx(want["median"], rel=1e-12)
    for p, v in want["percentiles"].items():
        assert s.percentiles[p] == pytest.approx(v, rel=1e-12)
    # Positions: first pixel in raster order on ties.
    flat = np.where(mask.ravel())[0]
    vals = t.ravel()[flat]
    assert s.min_at == (flat[np.argmin(vals)] % cam.width, flat[np.argmin(vals)] // cam.width)
    assert s.max_at == (flat[np.argmax(vals)] % cam.width, flat[np.argmax(vals)] // cam.width)
    assert s.profile is None
    d = s.to_dict()
    assert d["name"] == region.name and d["count"] == s.count and d["max"] == pytest.approx(s.max)


def test_line_profile_follows_the_line(measured):
    cam, t, _ = measured
    line = qzrad.Region.line("l1", 10, 150, 240, 20)
    idx = line.mask(cam.width, cam.height, indices=True)
    assert idx.dtype == np.uint32 and idx.size == max(230, 130) + 1
    xs, ys = idx % cam.width, idx // cam.width
    assert (xs[0], ys[0]) == (10, 150) and (xs[-1], ys[-1]) == (240, 20)
    assert np.all(np.abs(np.diff(xs.astype(int))) <= 1) and np.all(np.abs(np.diff(ys.astype(int))) <= 1)
    s = qzrad.region_stats(line, t)
    assert s.profile.dtype == np.float32
    np.testing.assert_array_equal(s.profile, t.ravel()[idx])
    assert s.mean == pytest.approx(t.ravel()[idx].astype(np.float64).mean(), rel=1e-12)


def test_spot_and_mean3x3_in_a_corner(measured):
    cam, t, _ = measured
    s = qzrad.region_stats(qzrad.Region.spot("s", 61, 81), t)
    assert s.value == t[81, 61] and s.count == 1
    c = qzrad.region_stats(qzrad.parse_region("spot3:c:0,0"), t)
    assert c.count == 4 and c.value == pytest.approx(t[0:2, 0:2].astype(np.float64).mean(), rel=1e-12)


def test_range_fractions_and_isotherms(sim, measured):
    cam, t, frame = measured
    # A narrow in-range span makes parts of the box count as out of range.
    region = qzrad.Region.box("mug_and_room", 100, 60, 100, 60)
    grays = frame[: cam.height]
    g = grays[60:120, 100:200]
    lo, hi = int(np.percentile(g, 25)), int(np.percentile(g, 80))
    iso = [qzrad.Isotherm(30.0, 60.0, "red"), "60:90:#FFA000"]
    s = qzrad.region_stats(region, t, grays=frame, gray_range=(lo, hi), isotherms=iso)
    assert s.below_range == pytest.approx((g < lo).mean()) and s.above_range == pytest.approx((g > hi).mean())
    box = t[60:120, 100:200]
    assert s.isotherm_fractions == pytest.approx([((box >= 30) & (box < 60)).mean(), ((box >= 60) & (box < 90)).mean()])
    assert np.isnan(qzrad.region_stats(region, t).below_range)   # no grays, no fractions


def test_region_parameters_and_parsing():
    r = qzrad.parse_region("box:b1:10,10,20,20@e=0.9,refl=68,dist=3", unit="F")
    assert (r.kind, r.name, r.geometry) == ("box", "b1", (10, 10, 20, 20))
    assert r.object.emissivity == 0.9 and r.object.reflected_c == pytest.approx(20.0) and r.object.distance_m == 3.0
    own = qzrad.Region.box("b1", 10, 10, 20, 20, emissivity=0.9, defaults=qzrad.ObjectParams(0.97, 25.0, 4.0))
    assert (own.object.emissivity, own.object.reflected_c, own.object.distance_m) == (0.9, 25.0, 4.0)
    assert qzrad.Region.box("b2", 1, 1, 2, 2).object is None
    iso = qzrad.parse_isotherm("86:104:blue", unit="F")
    assert (iso.lo, iso.hi, iso.rgb) == (pytest.approx(30.0), pytest.approx(40.0), (0, 0, 255))


@pytest.mark.parametrize(
    "call, exc, text",
    [
        (lambda t: qzrad.region_stats(qzrad.Region.box("big", 250, 10, 20, 20), t), ValueError, "big"),
        (lambda t: qzrad.region_stats(qzrad.Region.line("dot", 5, 5, 5, 5), t), ValueError, "dot"),
        (lambda t: qzrad.region_stats(qzrad.Region.polygon("flat", [(0, 0), (4, 0), (8, 0)]), t), ValueError, "flat"),
        (lambda t: qzrad.region_stats("box:b:1,1,2,2", t.astype(np.float64)), TypeError, "float32"),
        (lambda t: qzrad.region_stats("box:b:1,1,2,2", t[0]), ValueError, "shape"),
        (lambda t: qzrad.region_stats(42, t), TypeError, "Region"),
        (lambda t: qzrad.region_stats("box:b:1,1,2,2", t, percentiles=(101,)), ValueError, "101"),
        (lambda t: qzrad.region_stats("box:b:1,1,2,2", t, grays=np.zeros(t.shape, np.uint16)), ValueError, "gray_range"),
        (lambda t: qzrad.region_stats("box:b:1,1,2,2", t, grays=np.zeros(t.shape, np.int32), gray_range=(0, 1)), TypeError, "uint16"),
        (lambda t: qzrad.parse_region("box:b1:1x,1,2,2"), ValueError, "b1"),
        (lambda t: qzrad.Region.box("b", 1, 1, 2, 2, emissivity=1.5), ValueError, "emissivity"),
        (lambda t: qzrad.Region.polygon("p", [(0, 0), (1,)]), TypeError, "pair"),
        (lambda t: qzrad.Isotherm(50, 40), ValueError, "lo < hi"),
        (lambda t: qzrad.Isotherm(40, 50, "mauve"), ValueError, "mauve"),
    ],
)
def test_misuse_is_refused(measured, call, exc, text):
    _, t, _ = measured
    with pytest.raises(exc, match=text):
        call(t)
