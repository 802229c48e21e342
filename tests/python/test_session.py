"""qzrad.Session on simulated frames: alarm events at the frames the truth
says, the callback and the iterator see the same events, a failing callback
propagates, held results and misuse."""

import numpy as np
import pytest

import qzrad
from conftest import SCENE, make_camera

FRAMES = 30
RATE = 10.0


@pytest.fixture(scope="module")
def cooling():
    return qzrad.simulate(frames=FRAMES, **SCENE)


def mug_region(sim):
    x0, y0, x1, y1 = sim.object("hot mug").box
    # Well inside the mug: only its pixels.
    return qzrad.Region.box("mug", x0 + 5, y0 + 5, x1 - x0 - 10, y1 - y0 - 10)


def expected_start(sim, threshold, hold):
    """The frame the rule "mug < threshold for hold" starts at, from the truth."""
    r = mug_region(sim)
    x, y, w, h = r.geometry
    truth = sim.truth[:, y : y + h, x : x + w].astype(np.float64).mean(axis=(1, 2))
    run = 0
    for k, v in enumerate(truth):
        run = run + 1 if v < threshold else 0
        if run == hold:
            return k, truth
    raise AssertionError("the scene never crosses the threshold")


def test_events_at_the_frames_the_truth_crosses(cooling):
    temps = cooling.object("hot mug").temps
    # Halfway between two frames' truths: far from the measurement error.
    threshold = (temps[11] + temps[12]) / 2
    start, truth = expected_start(cooling, threshold, 3)
    assert start == 14
    cam = make_camera(cooling)
    seen = []
    s = qzrad.Session(cam, regions=[mug_region(cooling)], rules=[f"mug < {threshold:.6f} for 3"], frame_rate=RATE,
                      percentiles=(50,), on_event=seen.append)
    results = [s.push(f) for f in cooling.frames]
    starts = [e for e in s.take_events() if e.kind == "start"]
    assert [(e.frame, e.time_s) for e in starts] == [(start, start / RATE)]
    assert results[start].events == starts and all(not r.events for k, r in enumerate(results) if k != start)
    assert seen == starts
    assert s.active_alarms == [f"mug < {threshold:.6f} for 3"]
    # The region's statistics are those of the camera's map.
    last = results[-1]
    np.testing.assert_allclose(last.regions["mug"].value, truth[-1], atol=0.05)
    assert last.regions["mug"].percentiles[50.0] == pytest.approx(last.regions["mug"].median)
    assert last.whole.pixels == cam.width * cam.height and last.whole.max >= last.regions["mug"].max
    assert last.to_dict()["regions"][0]["name"] == "mug"


def test_callback_and_iterator_see_the_same_events(cooling):
    rules = ["mug.max < 79.5", "face.max > 34 for 2", "mug.fall > 0.3/s over 1s"]
    regions = [mug_region(cooling), qzrad.Region.ellipse("face", 30, 40, 60, 80)]
    by_callback = []
    s1 = qzrad.Session(make_camera(cooling), regions=regions, rules=rules, frame_rate=RATE, on_event=by_callback.append)
    for f in cooling.frames:
        s1.push(f)
    s2 = qzrad.Session(make_camera(cooling), regions=regions, rules=rules, frame_rate=RATE)
    by_iterator = list(s2.iter_events(cooling.frames))
    assert len(by_callback) >= 3 and {e.rule for e in by_callback} == set(rules)
    assert by_iterator == by_callback == s1.take_events() == s2.take_events()
    assert s1.take_events() == [] and s1.events_dropped == 0
    frames = [e.frame for e in by_iterator]
    assert frames == sorted(frames)


def test_iterator_is_lazy(cooling):
    s = qzrad.Session(make_camera(cooling), regions=[mug_region(cooling)], rules=["mug > 0"], frame_rate=RATE)
    pulled = []

    def frames():
        for f in cooling.frames:
            pulled.append(1)
            yield f

    it = s.iter_events(frames())
    first = next(it)
    assert (first.kind, first.frame, len(pulled)) == ("start", 0, 1)


def test_exception_in_callback_propagates(cooling):
    def boom(event):
        raise RuntimeError("callback failed on " + event.kind)

    s = qzrad.Session(make_camera(cooling), regions=[mug_region(cooling)], rules=["mug > 0"], frame_rate=RATE, on_event=boom)
    with pytest.raises(RuntimeError, match="callback failed on start"):
        s.push(cooling.frames[0])
    assert len(s.take_events()) == 1   # the frame was measured and its event recorded
    s.on_event = None
    assert s.push(cooling.frames[1]).frame == 1


def test_set_regions_keeps_rules_or_refuses(cooling):
    s = qzrad.Session(make_camera(cooling), regions=["box:a:1,1,4,4"], rules=["a.max > 1000"], frame_rate=RATE)
    s.push(cooling.frames[0])
    with pytest.raises(ValueError, match="a"):
        s.set_regions(["box:b:1,1,4,4"])
    assert [r.name for r in s.regions] == ["a"]
    s.set_regions(["box:a:2,2,4,4", "spot:b:5,5"])
    assert list(s.push(cooling.frames[1]).regions) == ["a", "b"]


def test_region_with_own_emissivity_uses_its_own_map(cooling):
    cam = make_camera(cooling)
    r = qzrad.Region.box("mug", 130, 85, 30, 60, emissivity=0.8, defaults=cam.object)
    s = qzrad.Session(cam, regions=[r, qzrad.Region.box("mug1", 130, 85, 30, 60)])
    res = s.push(cooling.frames[0])
    own = cam.temperature_map(emissivity=0.8)[85:145, 130:160].astype(np.float64)
    assert res.regions["mug"].mean == pytest.approx(own.mean(), rel=1e-12)
    assert res.regions["mug"].mean > res.regions["mug1"].mean + 5   # lower emissivity reads hotter


@pytest.mark.parametrize(
    "kwargs, exc, text",
    [
        (dict(camera="cam"), TypeError, "Camera"),
        (dict(regions=["box:big:250,10,20,20"]), ValueError, "big"),
        (dict(regions=["box:a:1,1,2,2"], rules=["b.max > 1"]), ValueError, "b"),
        (dict(regions=["box:a:1,1,2,2"], rules=["a.rise > 1/s"]), ValueError, "rate"),
        (dict(on_event=3), TypeError, "callable"),
        (dict(frame_rate=-1.0), ValueError, "frame rate"),
        (dict(regions="box:a:1,1,2,2"), TypeError, "list"),
    ],
)
def test_construction_misuse(cooling, kwargs, exc, text):
    kw = dict(camera=make_camera(cooling))
    kw.update(kwargs)
    with pytest.raises(exc, match=text):
        qzrad.Session(**kw)


def test_push_misuse(cooling):
    s = qzrad.Session(make_camera(cooling))
    with pytest.raises(TypeError, match="uint16"):
        s.push(cooling.frames[0].astype(np.int32))
    with pytest.raises(ValueError, match="194, 256"):
        s.push(cooling.frames[0][:-1])
    with pytest.raises(TypeError, match="iterable"):
        s.iter_events(3)


def test_push_reads_the_frame_in_place(cooling):
    import sys

    cam = make_camera(cooling)
    s = qzrad.Session(cam, regions=[mug_region(cooling)])
    frame = cooling.frames[0].copy()
    before = sys.getrefcount(frame)
    r = s.push(frame)
    assert sys.getrefcount(frame) == before + 1    # the camera reads it until the next push
    x, y = cooling.object("hot mug").spot
    assert cam.spot(x, y).gray == frame[y, x]
    s.push(cooling.frames[1])
    assert sys.getrefcount(frame) == before
    assert r.regions["mug"].count == s.push(cooling.frames[2]).regions["mug"].count
