"""Per-pixel uncertainty from Python: the map's shape, dtype and coverage
factor, budgets whose shares make up the whole, regions, the calibration
term as a float or a callable, and misuse."""

import math

import numpy as np
import pytest

import qzrad
from conftest import make_camera


@pytest.fixture(scope="module")
def pushed(sim):
    cam = make_camera(sim)
    cam.push(sim.frames[0])
    return cam


def test_map_shape_dtype_and_coverage(pushed):
    est = qzrad.UncertaintyEstimator(pushed)
    u1 = est.map(pushed)
    u2 = est.map(pushed, k=2.0)
    assert u1.dtype == np.float32 and u1.shape == pushed.shape
    assert np.isfinite(u1).mean() > 0.99 and np.nanmin(u1) > 0
    np.testing.assert_array_equal(u2[np.isfinite(u1)], (2 * u1)[np.isfinite(u1)])
    # Each pixel's budget is the map's value.
    b = est.budget_at(61, 81)
    assert b.standard_k == pytest.approx(u1[81, 61], rel=1e-6)
    assert b.temperature_c == pytest.approx(pushed.spot(61, 81).temperature_c, abs=0.05)


def test_budget_shares_make_up_the_whole(pushed):
    est = qzrad.UncertaintyEstimator(pushed, qzrad.UncertaintyInputs(emissivity=0.05, calibration_k=0.3, noise_gray=2.0))
    est.map(pushed)
    b = est.budget_at(145, 114)   # the hot mug
    assert sum(b.shares.values()) == pytest.approx(1.0)
    assert math.sqrt(sum(c * c for c in b.contributions.values())) == pytest.approx(b.standard_k, rel=1e-9)
    assert b.contributions["calibration"] == pytest.approx(0.3)
    assert b.contributions["emissivity"] < 0   # a higher emissivity reads colder
    assert b.leading == max(b.shares, key=b.shares.get) and b.leading_text.startswith(b.leading.replace("_", " "))
    assert b.expanded(2) == pytest.approx(2 * b.standard_k)
    assert b.status == qzrad.RangeStatus.IN_RANGE
    assert b.to_dict(k=2)["expanded_uncertainty"] == pytest.approx(2 * b.standard_k)


def test_calibration_as_a_callable(pushed):
    seen = []

    def cal(t):
        seen.append(t)
        return 0.01 * abs(t) + 0.1

    est = qzrad.UncertaintyEstimator(pushed, qzrad.UncertaintyInputs(calibration_k=cal))
    est.map(pushed)
    b = est.budget_at(145, 114)
    assert seen and b.contributions["calibration"] == pytest.approx(0.01 * abs(b.temperature_c) + 0.1, rel=1e-3)
    assert est.inputs.calibration_k is cal

    def broken(t):
        raise ZeroDivisionError("no calibration here")

    with pytest.raises(ZeroDivisionError, match="no calibration"):
        qzrad.UncertaintyEstimator(pushed, qzrad.UncertaintyInputs(calibration_k=broken)).map(pushed)


def test_region_uncertainty(pushed):
    est = qzrad.UncertaintyEstimator(pushed, qzrad.UncertaintyInputs(calibration_k=0.0, noise_gray=3.0))
    u = est.map(pushed)
    box = qzrad.Region.box("mug", 130, 85, 30, 60)
    r = est.region(box)
    assert r.pixels == r.in_range == 1800
    x, y = r.max_at
    assert r.max.standard_k == pytest.approx(u[y, x], rel=1e-6)
    # Noise averages down over the region; the emissivity term does not.
    assert r.mean.contributions["noise"] < r.max.contributions["noise"] / 10
    assert r.mean.contributions["emissivity"] == pytest.approx(est.budget_at(145, 114).contributions["emissivity"], rel=0.05)
    same = est.region(box.mask(pushed.width, pushed.height, indices=True))
    assert same.mean.standard_k == r.mean.standard_k
    assert r.to_dict()["pixels"] == 1800


@pytest.mark.parametrize(
    "call, exc, text",
    [
        (lambda c, e: qzrad.UncertaintyInputs(emissivity=-0.1), ValueError, ""),
        (lambda c, e: qzrad.UncertaintyInputs(calibration_k="1 K"), TypeError, "calibration_k"),
        (lambda c, e: qzrad.UncertaintyInputs(calibration_k=float("nan")), ValueError, "calibration_k"),
        (lambda c, e: qzrad.UncertaintyEstimator("camera"), TypeError, "Camera"),
        (lambda c, e: e.map(c, k=0), ValueError, "k"),
        (lambda c, e: e.budget_at(256, 0), ValueError, "outside"),
        (lambda c, e: e.region(np.array([0.5])), TypeError, "integer"),
        (lambda c, e: e.region(np.array([10**9])), ValueError, "outside"),
        (lambda c, e: e.region(qzrad.Region.box("big", 250, 0, 20, 20)), ValueError, "big"),
    ],
)
def test_misuse_is_refused(pushed, call, exc, text):
    est = qzrad.UncertaintyEstimator(pushed)
    est.map(pushed)
    with pytest.raises(exc, match=text):
        call(pushed, est)


def test_before_the_first_frame(sim):
    cam = make_camera(sim)
    est = qzrad.UncertaintyEstimator(cam)
    with pytest.raises(RuntimeError):
        est.map(cam)
    other = qzrad.Camera(sim.calibration, 64, 48)
    other.push(qzrad.simulate(frames=1, width=64, height=48).frames[0])
    with pytest.raises(ValueError, match="64x48"):
        est.map(other)
