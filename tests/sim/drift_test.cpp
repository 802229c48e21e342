// The drifting simulated core measured through the library like a host
// does it: with the information rows the compensations hold every object
// near the truth through a warm-up, an air change and with the reference
// blackbody; with them switched off the error is many times larger.
#include "sim_harness.h"

namespace {

using simtest::HostSetup;
using simtest::RunErrors;

// A camera with a lossy lens, so the optics compensation takes part too.
qzsim::CameraModel lensCamera() {
    qzsim::CameraModel cam;
    cam.opticsTransmit = 0.92;
    return cam;
}

qzsim::Scene scenarioScene(const qzsim::CameraModel &cam, qzsim::Scenario s) {
    qzsim::SceneParams base;
    base.width = 64;
    base.height = 48;
    return qzsim::makeScene(cam, qzsim::scenarioParams(s, base));
}

RunErrors run(const qzsim::CameraModel &cam, const qzsim::Scene &scene, unsigned off, bool refBB = false) {
    HostSetup h;
    h.off = off;
    h.refBB = refBB;
    return simtest::runHost(cam, scene, h);
}

// The library works in whole grays (base gray, its compensation terms, the
// compensated gray) and the rows in 1/64 degC steps: at the cold pack
// (about 51 gray per degC) that is up to 0.075 degC through a warm-up.
constexpr double kLibraryStepsC = 0.075;

TEST(SimDrift, WarmUpWithinTargetWithTheCompensations) {
    const qzsim::CameraModel cam = lensCamera();
    const qzsim::Scene scene = scenarioScene(cam, qzsim::Scenario::WarmUp);
    ASSERT_EQ(scene.params.frames, 1800);
    const RunErrors on = run(cam, scene, 0);
    for (size_t i = 0; i < on.spot.size(); ++i) {
        EXPECT_LE(on.spot[i], 0.1) << "spot of object " << static_cast<int>(i) - 1;
        EXPECT_LE(on.map[i], 0.1) << "map of object " << static_cast<int>(i) - 1;
    }
    EXPECT_LE(on.worst(), kLibraryStepsC + qzsim::kUnmodelledResidualC);

    // What remains beside the library's steps is the stated residual: the
    // same camera without it is better by no more than that.
    qzsim::CameraModel exact = cam;
    exact.residualGrayPerK2 = 0.0;
    const RunErrors clean = run(exact, scenarioScene(exact, qzsim::Scenario::WarmUp), 0);
    EXPECT_LE(clean.worst(), kLibraryStepsC);
    EXPECT_LE(on.worst() - clean.worst(), qzsim::kUnmodelledResidualC + 0.01);

    // A host that hands the library the calibration temperatures gets the
    // whole drift: at least ten times the compensated error on every object.
    const RunErrors all = run(cam, scene, qzsim::kCompAll);
    for (size_t i = 1; i < on.spot.size(); ++i) {
        EXPECT_GE(all.spot[i], 10.0 * on.spot[i]) << i;
        EXPECT_GE(all.map[i], 10.0 * on.map[i]) << i;
    }
    EXPECT_GT(all.worst(), 5.0);
    // Each compensation on its own carries part of it.
    const RunErrors cav = run(cam, scene, qzsim::kCompCavityDrift);
    const RunErrors hep = run(cam, scene, qzsim::kCompRiseHep);
    const RunErrors opt = run(cam, scene, qzsim::kCompOptics);
    const RunErrors zs = run(cam, scene, qzsim::kCompZeroSet);
    EXPECT_GT(cav.worst(), 4.0);
    EXPECT_GT(hep.worst(), 2.5 * on.worst());
    EXPECT_GT(opt.worst(), 4.0 * on.worst());
    EXPECT_GE(zs.worst(), on.worst());
}

TEST(SimDrift, ZeroSetCompensationHoldsAStrongZeroSetDrift) {
    // With 2 gray per degC the zero-set offset stays below the library's
    // steps; a core with ten times that shows what the compensation holds.
    // The offset is largest just before a zero set, while the cavity still
    // rises fast: frame 59 of the warm-up.
    qzsim::CameraModel cam = lensCamera();
    cam.zeroSetCoeff = 20.0;
    const qzsim::Scene scene = scenarioScene(cam, qzsim::Scenario::WarmUp);
    const qzsim::InternalTemps it = qzsim::internalTemps(cam, scene, 59.0);
    ASSERT_GT(it.cavity - it.zeroSet, 1.5);
    HostSetup h;
    h.stride = 59;
    h.lastFrame = 119; // frames 0, 59 and 118
    const RunErrors on = simtest::runHost(cam, scene, h);
    h.off = qzsim::kCompZeroSet;
    const RunErrors off = simtest::runHost(cam, scene, h);
    EXPECT_LE(on.worst(), 0.1);
    for (size_t i = 1; i < on.spot.size(); ++i) EXPECT_GT(off.spot[i], 0.3) << i;
}

TEST(SimDrift, AmbientStepFollowedByTheCompensations) {
    const qzsim::CameraModel cam = lensCamera();
    const qzsim::Scene scene = scenarioScene(cam, qzsim::Scenario::AmbientStep);
    const RunErrors on = run(cam, scene, 0);
    // Above its calibration temperature the cavity also changes the
    // responsivity; the whole-gray steps of the library reach 0.15 degC at
    // the cold pack here.
    EXPECT_LE(on.worst(), 0.15);
    const RunErrors all = run(cam, scene, qzsim::kCompAll);
    for (size_t i = 1; i < on.spot.size(); ++i) EXPECT_GE(all.spot[i], 10.0 * on.spot[i]) << i;
}

TEST(SimDrift, ReferenceBlackbodyRemovesTheDriftWithoutTheRows) {
    // The reference patch gives the base gray: even a host that freezes the
    // rows at the calibration values measures the warm-up within target.
    const qzsim::CameraModel cam = lensCamera();
    const qzsim::Scene scene = scenarioScene(cam, qzsim::Scenario::RefBB);
    ASSERT_TRUE(qzsim::usesReferenceBlackbody(scene.params.scenario));
    const RunErrors ref = run(cam, scene, 0, true);
    const RunErrors refFrozen = run(cam, scene, qzsim::kCompAll, true);
    EXPECT_LE(ref.worst(), 0.05);
    EXPECT_LE(refFrozen.worst(), 0.05);
    const RunErrors naive = run(cam, scene, qzsim::kCompAll, false);
    EXPECT_GE(naive.worstSpot(), 10.0 * refFrozen.worstSpot());
}

TEST(SimDrift, SteadyCameraNeedsNoCompensation) {
    // At the calibration conditions the frozen rows equal the real ones, and
    // the default camera (lossless optics) measures as the demo does.
    const qzsim::CameraModel cam;
    qzsim::SceneParams p;
    p.width = 64;
    p.height = 48;
    const qzsim::Scene scene = qzsim::makeScene(cam, p);
    const RunErrors on = run(cam, scene, 0), off = run(cam, scene, qzsim::kCompAll);
    EXPECT_LE(on.worst(), 0.02);
    EXPECT_EQ(on.spot, off.spot);
    EXPECT_EQ(on.map, off.map);
}

} // namespace
