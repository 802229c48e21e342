"""The simulated core's scenarios from Python: the camera's history moves the
frames, and the result carries the per-frame times and internal temperatures."""

import numpy as np
import pytest

import qzrad


def test_warm_up_frames_drift_away_from_steady_with_their_history():
    steady = qzrad.simulate(frames=6, width=64, height=48)
    warm = qzrad.simulate(frames=6, width=64, height=48, scenario="warm-up")
    assert steady.scenario == "steady" and warm.scenario == "warm-up"
    # Same scene, a camera that has just been switched on: the image differs.
    assert not np.array_equal(warm.frames[:, :48], steady.frames[:, :48])
    # One frame per 10 s by default, the times increase from power-on.
    assert warm.frame_rate == 0.1
    assert np.array_equal(warm.times, np.arange(6) * 10.0)
    assert np.all(np.diff(steady.times) > 0)
    # The cavity starts at the air and rises; the steady camera sits at its
    # calibration temperature throughout.
    cav = warm.internal_temps["cavity"]
    assert cav[0] == pytest.approx(warm.internal_temps["air"][0])
    assert np.all(np.diff(cav) > 0)
    assert np.all(steady.internal_temps["cavity"] == 31.0)
    # The warm-up's lens emits: the optics temperature a host sets per frame.
    assert warm.optics_transmit == 0.92 and steady.optics_transmit == 1.0
    assert warm.host_params[21].shape == (6,) and 21 not in steady.host_params
    # x1000 of the optics temperature in the rows' telemetry steps (1/64 degC)
    assert abs(warm.host_params[21][-1] - warm.internal_temps["optics"][-1] * 1000) <= 16


def test_scenario_defaults_overrides_and_refusals():
    s = qzrad.simulate(width=32, height=32, scenario="ambient-step", frames=3, frame_rate=0.5, optics_transmit=1.0)
    assert s.frames.shape == (3, 34, 32)
    assert np.array_equal(s.times, [0.0, 2.0, 4.0])
    assert s.host_params.keys() == {45}
    assert qzrad.simulate(width=32, height=32, scenario="warm-up").frames.shape[0] == 181
    with pytest.raises(ValueError, match="steady, warm-up, ambient-step, ref-bb, live"):
        qzrad.simulate(scenario="warmup")
    for kw in ({"frame_rate": 0}, {"optics_transmit": 0.2}, {"frames": 0}):
        with pytest.raises(ValueError):
            qzrad.simulate(width=32, height=32, **kw)
