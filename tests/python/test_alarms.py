"""Alarm rules from Python: a table of sequences through AlarmEngine (exact
threshold, hysteresis, rate over a window, differences), events as dicts,
and refused rules."""

import numpy as np
import pytest

import qzrad

REGIONS = [qzrad.Region.box("b1", 0, 0, 2, 2), qzrad.Region.spot("s1", 3, 3)]


def stats_of(frame, time_s, b1, s1):
    """FrameStats of a 4 x 4 map whose box b1 holds b1 and whose spot s1 holds s1."""
    t = np.full((4, 4), 20.0, np.float32)
    t[0:2, 0:2] = b1
    t[3, 3] = s1
    return qzrad.FrameStats(frame, time_s, [qzrad.region_stats(r, t) for r in REGIONS])


def run(rule, values, dt=1.0):
    eng = qzrad.AlarmEngine([rule], REGIONS)
    out = []
    for k, (b1, s1) in enumerate(values):
        out += [(e.kind, e.frame) for e in eng.feed(stats_of(k, k * dt, b1, s1))]
    return out


@pytest.mark.parametrize(
    "rule, values, events",
    [
        ("b1.max > 60", [(59, 0), (60, 0), (61, 0), (60, 0)], [("start", 2), ("end", 3)]),
        ("b1.max >= 60", [(59, 0), (60, 0), (59.5, 0)], [("start", 1), ("end", 2)]),
        # for 3 also needs three failing frames to end the alarm.
        ("b1.max > 60 for 3", [(61, 0), (61, 0), (59, 0), (61, 0), (61, 0), (61, 0), (59, 0), (59, 0), (61, 0), (59, 0), (59, 0), (59, 0)],
         [("start", 5), ("end", 11)]),
        ("b1.max > 60 for 2 clear 3", [(61, 0), (61, 0), (59, 0), (59, 0), (61, 0), (59, 0), (59, 0), (59, 0)], [("start", 1), ("end", 7)]),
        ("b1 - s1 >= 5", [(30, 26), (30, 25), (30, 24)], [("start", 1)]),
        ("b1.rise > 2/s over 2s", [(20, 0), (21, 0), (23, 0), (26, 0), (27, 0), (27, 0)], [("start", 3), ("end", 4)]),
        ("s1 < 10", [(0, 11), (0, 10), (0, 9.99)], [("start", 2)]),
    ],
)
def test_rule_sequences(rule, values, events):
    assert run(rule, values) == events


def test_event_fields_and_dict():
    eng = qzrad.AlarmEngine([qzrad.AlarmRule.parse("b1.max > 140", name="hot", unit="F")], REGIONS)
    (e,) = eng.feed(stats_of(0, 0.5, 65.0, 0))
    assert (e.kind, e.rule, e.text, e.region, e.statistic, e.frame, e.time_s) == ("start", "hot", "b1.max > 140", "b1", "max", 0, 0.5)
    assert e.value == 65.0 and e.threshold == pytest.approx(60.0)
    d = e.to_dict(unit="F")
    assert d["event"] == "start" and d["value"] == pytest.approx(149.0) and d["threshold"] == pytest.approx(140.0)
    assert eng.active == ["hot"]


def test_rule_properties():
    r = qzrad.AlarmRule.parse("b1.max.fall >= 0.5/s over 10s for 2 clear 4")
    assert (r.rate, r.window_s, r.op, r.threshold, r.start_frames, r.end_frames) == ("fall", 10.0, ">=", 0.5, 2, 4)
    assert r.regions == ["b1"] and r.quantity == "b1.max"
    assert qzrad.AlarmEngine(["b1.p95 > 3", "s1.p5 < 1"], REGIONS).percentiles_needed == [95.0, 5.0]


@pytest.mark.parametrize(
    "call, exc, text",
    [
        (lambda: qzrad.AlarmRule.parse("b1.max >> 60"), ValueError, "b1.max >> 60"),
        (lambda: qzrad.AlarmEngine(["nope.max > 1"], REGIONS), ValueError, "nope"),
        (lambda: qzrad.AlarmEngine("b1.max > 1", REGIONS), TypeError, "list"),
        (lambda: qzrad.AlarmEngine([3], REGIONS), TypeError, "AlarmRule"),
        (lambda: qzrad.AlarmEngine(["b1.max > 1"], REGIONS).feed({"b1": 3}), TypeError, "FrameStats"),
        (lambda: qzrad.FrameStats(0, 0.0, [1]), TypeError, "RegionStats"),
    ],
)
def test_misuse_is_refused(call, exc, text):
    with pytest.raises(exc, match=text):
        call()


def test_frame_times_must_increase():
    eng = qzrad.AlarmEngine(["b1.max > 60"], REGIONS)
    eng.feed(stats_of(0, 1.0, 20, 0))
    with pytest.raises(ValueError, match="does not follow"):
        eng.feed(stats_of(1, 1.0, 20, 0))
