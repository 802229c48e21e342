"""qzrad.simulate(camera_seed=N): a unit of the simulated model from Python,
measured through the package with the block it ships with."""

import numpy as np
import pytest

import qzrad


def test_without_camera_seed_nothing_changes():
    a = qzrad.simulate(frames=2, width=64, height=48, seed=3)
    b = qzrad.simulate(frames=2, width=64, height=48, seed=3, noise=0.0)
    assert a.unit is None and a.camera_seed is None and a.noise == 0.0
    assert np.array_equal(a.frames, b.frames)


def test_unit_is_its_seeds_and_ships_with_the_nominal_block():
    plain = qzrad.simulate(frames=2, width=64, height=48)
    u7 = qzrad.simulate(frames=2, width=64, height=48, camera_seed=7)
    again = qzrad.simulate(frames=2, width=64, height=48, camera_seed=7)
    u8 = qzrad.simulate(frames=2, width=64, height=48, camera_seed=8)
    assert u7.calibration.sha256 == plain.calibration.sha256 == u8.calibration.sha256
    assert np.array_equal(u7.frames, again.frames)
    assert not np.array_equal(u7.frames, u8.frames)
    assert not np.array_equal(u7.frames[:, :48], plain.frames[:, :48])
    assert np.array_equal(u7.truth, plain.truth)
    unit = u7.unit
    assert u7.camera_seed == 7 and unit.camera_seed == 7 and unit.serial == "QZSIM-256 unit 7"
    assert unit.gain.shape == unit.offset.shape == (48, 64) and unit.gain.dtype == np.float32
    assert not unit.gain.flags.writeable
    assert 0.040 <= unit.netd <= 0.060 and u7.noise == pytest.approx(unit.noise_gray)
    kinds = {k for _, _, k in unit.bad_pixels}
    assert kinds == {"dead", "hot", "flickering"}
    assert unit.true["planck"][0]["R"] != unit.nominal["planck"][0]["R"]
    # Its own noise, unless noise is given.
    assert qzrad.simulate(frames=1, width=64, height=48, camera_seed=7, noise=0.0).noise == 0.0


def test_nominal_block_reads_the_unit_wrong_and_the_truth_explains_it():
    sim = qzrad.simulate(frames=1, width=64, height=48, camera_seed=7, noise=0.0)
    cam = qzrad.Camera(sim.calibration, sim.width, sim.height)
    cam.push(sim.frames[0])
    mug = sim.object("hot mug")
    x, y = mug.spot
    # A good pixel's gray is the unit's pixel law over its uniform gray; the
    # nominal block reads the 80 degC mug more than 0.3 degC off.
    bad = {(bx, by) for bx, by, _ in sim.unit.bad_pixels}
    assert (x, y) not in bad
    reading = cam.spot(x, y, emissivity=sim.emissivity, reflected=sim.reflected, distance=sim.distance).temperature_c
    assert abs(reading - mug.temps[0]) > 0.3
    hot = [(bx, by) for bx, by, k in sim.unit.bad_pixels if k == "hot"]
    assert all(sim.frames[0][by, bx] >= 14000 for bx, by in hot)


@pytest.mark.parametrize("bad, error", [("7", TypeError), (-1, ValueError), (1.5, TypeError), (True, TypeError)])
def test_camera_seed_misuse(bad, error):
    with pytest.raises(error):
        qzrad.simulate(frames=1, width=32, height=32, camera_seed=bad)
    with pytest.raises(ValueError):
        qzrad.simulate(frames=1, width=32, height=32, noise=-1.0)
