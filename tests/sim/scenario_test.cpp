// The simulated camera's thermal behaviour and scenarios on their own:
// drift terms against hand computations, warm-up and air changes, the zero
// set, the frozen rows, Newton's cooling, the live scene, scenario names.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "qzsim.h"

namespace {

using qzsim::CameraModel;

qzsim::Scene scene(const CameraModel &cam, qzsim::Scenario s, int w = 64, int h = 48) {
    qzsim::SceneParams base;
    base.width = w;
    base.height = h;
    return qzsim::makeScene(cam, qzsim::scenarioParams(s, base));
}

TEST(SimThermal, DriftTermsAgainstHandValues) {
    CameraModel cam;
    cam.opticsTransmit = 0.9;
    // Cavity 2 degC above calibration, rise over the HEP reference 1 degC
    // above calibration, zero set 0.5 degC behind, optics at 30 degC.
    qzsim::InternalTemps it{33.0, 32.5, 26.0, 30.0, 32.5, 23.0};
    const qzsim::DriftTerms t = qzsim::driftTerms(cam, 0, it);
    const double r = 1.0 - 0.0015 * 2.0 - 0.00002 * 4.0; // 0.99692
    EXPECT_DOUBLE_EQ(t.rate, r);
    const double cav = qzsim::detectorGray(cam, 0, 306.15) - qzsim::detectorGray(cam, 0, 304.15);
    EXPECT_NEAR(t.selfEmission, -(0.85 + 0.004 * 2.0) * r * cav, 1e-9);
    EXPECT_NEAR(t.hep, -r * (2.5 * 1.0 + 0.05 * 1.0), 1e-12);
    EXPECT_DOUBLE_EQ(t.zeroSet, -2.0 * 0.5);
    EXPECT_DOUBLE_EQ(t.residual, 0.01 * 4.0);
    // Optics: calibration optics temperature 31 - (31 - 25) / 2 = 28.
    EXPECT_DOUBLE_EQ(qzsim::calibOpticsTemp(cam), 28.0);
    const double t1 = std::pow(0.1 * std::pow(301.15, 4) + 0.9 * std::pow(304.15, 4), 0.25);
    const double t2 = std::pow(0.1 * std::pow(303.15, 4) + 0.9 * std::pow(304.15, 4), 0.25);
    EXPECT_NEAR(t.optics, r * (qzsim::detectorGray(cam, 0, t2) - qzsim::detectorGray(cam, 0, t1)) / 0.9, 1e-9);
    EXPECT_GT(t.optics, 0.5);
    // The gray adds them to the calibrated response with the gain change.
    const double base = qzsim::detectorGray(cam, 0, 304.15), g = qzsim::detectorGray(cam, 0, 350.0);
    EXPECT_NEAR(qzsim::driftingGray(cam, 0, it, 350.0),
                g + (r - 1.0) * (g - base) + t.selfEmission + t.hep + t.zeroSet + t.optics + t.residual, 1e-9);
    // Below the calibration cavity temperature the responsivity is held.
    it.cavity = 29.0;
    EXPECT_EQ(qzsim::driftTerms(cam, 0, it).rate, 1.0);
    // At the calibration conditions every term is zero and the gray is the
    // calibrated one, bit for bit.
    const qzsim::InternalTemps cal = qzsim::calibrationTemps(cam);
    const qzsim::DriftTerms z = qzsim::driftTerms(cam, 0, cal);
    EXPECT_EQ(z.rate, 1.0);
    EXPECT_EQ(z.selfEmission + z.hep + z.zeroSet + z.optics + z.residual, 0.0);
    EXPECT_EQ(qzsim::driftingGray(cam, 0, cal, 340.0), qzsim::detectorGray(cam, 0, 340.0));
}

TEST(SimThermal, WarmUpRisesTowardsEquilibrium) {
    const CameraModel cam;
    const qzsim::Scene s = scene(cam, qzsim::Scenario::WarmUp);
    const qzsim::InternalTemps t0 = qzsim::internalTemps(cam, s, 0.0);
    EXPECT_DOUBLE_EQ(t0.cavity, 23.0);
    EXPECT_DOUBLE_EQ(t0.hepRef, 23.0);
    EXPECT_DOUBLE_EQ(t0.optics, 23.0);
    // Cavity at 300 s: 23 + 8 (1 - 0.6 exp(-2) - 0.4 exp(-1/3)).
    const qzsim::InternalTemps t300 = qzsim::internalTemps(cam, s, 300.0);
    EXPECT_NEAR(t300.cavity, 23.0 + 8.0 * (1.0 - 0.6 * std::exp(-2.0) - 0.4 * std::exp(-1.0 / 3.0)), 1e-12);
    double prev = 23.0;
    for (double t = 10.0; t <= 7200.0; t += 10.0) {
        const qzsim::InternalTemps it = qzsim::internalTemps(cam, s, t);
        EXPECT_GT(it.cavity, prev);
        EXPECT_LT(it.cavity, 31.0);
        // The zero set holds the cavity of the last zero set, within the
        // 5 degC the library accepts.
        EXPECT_DOUBLE_EQ(it.zeroSet, qzsim::internalTemps(cam, s, std::floor(t / 60.0) * 60.0).cavity);
        EXPECT_LT(it.cavity - it.zeroSet, 5.0);
        prev = it.cavity;
    }
    const qzsim::InternalTemps end = qzsim::internalTemps(cam, s, 3.0 * 3600.0);
    EXPECT_NEAR(end.cavity, 31.0, 0.01);
    EXPECT_NEAR(end.sensor, 30.5, 0.01);
    EXPECT_NEAR(end.hepRef, 25.0, 0.01);
    EXPECT_NEAR(end.optics, 28.0, 0.01);
}

TEST(SimThermal, AmbientStepFollowedWithALag) {
    const CameraModel cam;
    const qzsim::Scene s = scene(cam, qzsim::Scenario::AmbientStep);
    EXPECT_DOUBLE_EQ(qzsim::airTemperature(s, 100.0), 23.0);
    EXPECT_DOUBLE_EQ(qzsim::airTemperature(s, 150.0), 25.5);
    EXPECT_DOUBLE_EQ(qzsim::airTemperature(s, 200.0), 28.0);
    // First-order lag (600 s) of the 60 s ramp, 100 s after its end:
    // 1 - 600 / 60 (exp(-100 / 600) - exp(-160 / 600)).
    const double lag = 1.0 - 10.0 * (std::exp(-100.0 / 600.0) - std::exp(-160.0 / 600.0));
    EXPECT_NEAR(qzsim::internalTemps(cam, s, 280.0).cavity, 31.0 + 5.0 * lag, 1e-12);
    EXPECT_NEAR(qzsim::internalTemps(cam, s, 20000.0).cavity, 36.0, 1e-6);
    // The rows report the air and the internal temperatures.
    const qzsim::Telemetry tm = qzsim::telemetryAt(cam, s, 280);
    EXPECT_DOUBLE_EQ(tm.airTemp, 28.0);
    EXPECT_DOUBLE_EQ(tm.cavTemp, qzsim::internalTemps(cam, s, 280.0).cavity);
    EXPECT_DOUBLE_EQ(tm.auxTemp, qzsim::internalTemps(cam, s, 280.0).optics);
}

TEST(SimThermal, FrozenRowsAndHostParameters) {
    CameraModel cam;
    cam.opticsTransmit = 0.92;
    qzsim::Telemetry tm;
    tm.cavTemp = 27.0;
    tm.zeroSetTemp = 26.0;
    tm.hepRefTemp = 24.0;
    tm.auxTemp = 25.5;
    tm.airTemp = 22.0;
    struct Case {
        unsigned off;
        double cav, zs, hep;
    } cases[] = {{0, 27.0, 26.0, 24.0},
                 {qzsim::kCompCavityDrift, 31.0, 30.0, 28.0}, // the other inputs move with the cavity
                 {qzsim::kCompRiseHep, 27.0, 26.0, 21.0},     // rise at its calibration value 6
                 {qzsim::kCompZeroSet, 27.0, 27.0, 24.0},
                 {qzsim::kCompAll, 31.0, 31.0, 25.0}};
    for (const Case &c : cases) {
        const qzsim::Telemetry f = qzsim::frozenTelemetry(cam, tm, c.off);
        EXPECT_DOUBLE_EQ(f.cavTemp, c.cav) << c.off;
        EXPECT_DOUBLE_EQ(f.zeroSetTemp, c.zs) << c.off;
        EXPECT_DOUBLE_EQ(f.hepRefTemp, c.hep) << c.off;
        EXPECT_DOUBLE_EQ(f.airTemp, 22.0) << c.off;
        const std::vector<qzsim::HostParam> hp = qzsim::hostParams(cam, tm, c.off);
        ASSERT_EQ(hp.size(), 3u);
        EXPECT_EQ(hp[0].id, 20u);
        EXPECT_EQ(hp[0].value, 920);
        EXPECT_EQ(hp[1].id, 21u);
        EXPECT_EQ(hp[1].value, (c.off & qzsim::kCompOptics) ? 28000 : 25500);
        EXPECT_EQ(hp[2].id, 45u);
        EXPECT_EQ(hp[2].value, (c.off & qzsim::kCompZeroSet) ? 1 : 0);
    }
    // Lossless optics: only the zero-set switch.
    EXPECT_EQ(qzsim::hostParams(CameraModel{}, tm, 0).size(), 1u);
    // The rows of a frame rewritten in place: the image is untouched.
    const qzsim::Scene s = scene(cam, qzsim::Scenario::WarmUp);
    qzsim::Frame fr = qzsim::renderFrame(cam, s, 100);
    const std::vector<uint16_t> before = fr.raw;
    qzsim::freezeInfoRows(cam, 64, 48, qzsim::kCompAll, fr.raw.data());
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + 64 * 48, fr.raw.begin()));
    const qzsim::Telemetry got = qzsim::decodeInfoRows(cam, fr.raw.data() + 64 * 48, 64);
    EXPECT_DOUBLE_EQ(got.cavTemp, 31.0);
    EXPECT_DOUBLE_EQ(got.zeroSetTemp, 31.0);
    EXPECT_DOUBLE_EQ(got.hepRefTemp, 25.0);
    EXPECT_DOUBLE_EQ(got.airTemp, 23.0);
}

TEST(SimScene, NewtonCoolingNeverBelowTheRoom) {
    const CameraModel cam;
    for (qzsim::Scenario sc : {qzsim::Scenario::Steady, qzsim::Scenario::WarmUp, qzsim::Scenario::Live}) {
        qzsim::SceneParams base;
        base.width = 64;
        base.height = 48;
        base.frameRate = 0.01; // a frame every 100 s: over a month of frames
        qzsim::SceneParams p = qzsim::scenarioParams(sc, base);
        p.frameRate = 0.01;
        const qzsim::Scene s = qzsim::makeScene(cam, p);
        double prev = 1e9;
        for (int f = 0; f < 30000; f += 7) {
            const double t = qzsim::objectTemp(s, 1, f), room = qzsim::airTemperature(s, qzsim::frameTime(p, f));
            ASSERT_GE(t, room) << qzsim::scenarioName(sc) << " frame " << f;
            if (sc != qzsim::Scenario::Live) {
                ASSERT_LE(t, prev);
                prev = t;
            }
        }
        if (sc != qzsim::Scenario::Live) {
            EXPECT_NEAR(qzsim::objectTemp(s, 1, 29999), 23.0, 1e-9);
        }
    }
    // Closed form: 23 + 57 exp(-t / 1200).
    const qzsim::Scene s = qzsim::makeScene(cam, qzsim::SceneParams{});
    EXPECT_NEAR(qzsim::objectTemp(s, 1, 600), 23.0 + 57.0 * std::exp(-0.5), 1e-12);
}

TEST(SimScene, LivePersonWalksInAndOutAndTheMugIsReheated) {
    const CameraModel cam;
    const qzsim::Scene s = scene(cam, qzsim::Scenario::Live);
    EXPECT_EQ(s.params.frameRate, 9.0);
    auto facePixels = [&](int f) {
        size_t n = 0;
        for (int8_t v : qzsim::ownerAt(s, f)) n += v == 0;
        return n;
    };
    size_t full = 0;
    for (int8_t v : s.owner) full += v == 0;
    EXPECT_EQ(facePixels(0), 0u);          // just entering at the left edge
    EXPECT_GT(facePixels(18), 0u);         // 2 s: half in
    EXPECT_LT(facePixels(18), full);
    EXPECT_EQ(facePixels(9 * 10), full);   // 10 s: standing in place
    EXPECT_LT(facePixels(9 * 22), full);   // 22 s: leaving to the right
    EXPECT_EQ(facePixels(9 * 30), 0u);     // 30 s: away
    EXPECT_EQ(facePixels(9 * 50), full);   // the next visit
    // Frames follow the owner: the face's pixels read the background when
    // the person is away.
    const qzsim::Frame away = qzsim::renderFrame(cam, s, 9 * 30);
    const qzsim::SceneObject &face = s.objects[0];
    EXPECT_EQ(away.truth[static_cast<size_t>(face.spotY) * 64 + face.spotX], static_cast<float>(qzsim::objectTemp(s, -1, 9 * 30)));
    // The mug: heated during the first 40 s of every 300 s, cooling after.
    EXPECT_GT(qzsim::objectTemp(s, 1, 9 * 40), 85.0);
    EXPECT_LT(qzsim::objectTemp(s, 1, 9 * 299), qzsim::objectTemp(s, 1, 9 * 41));
    EXPECT_GT(qzsim::objectTemp(s, 1, 9 * 330), qzsim::objectTemp(s, 1, 9 * 299));
}

TEST(SimScene, FramesRegenerateOnTheirOwn) {
    const CameraModel cam;
    qzsim::SceneParams base;
    base.width = 64;
    base.height = 48;
    base.noiseSigma = 2.0;
    const qzsim::Scene a = qzsim::makeScene(cam, qzsim::scenarioParams(qzsim::Scenario::WarmUp, base));
    const qzsim::Frame late = qzsim::renderFrame(cam, a, 1234);
    for (int f = 0; f < 5; ++f) (void)qzsim::renderFrame(cam, a, f);
    const qzsim::Scene b = qzsim::makeScene(cam, qzsim::scenarioParams(qzsim::Scenario::WarmUp, base));
    EXPECT_EQ(qzsim::renderFrame(cam, b, 1234).raw, late.raw);
    EXPECT_EQ(qzsim::renderFrame(cam, b, 1234).truth, late.truth);
}

TEST(SimScene, ScenarioNames) {
    EXPECT_EQ(qzsim::scenarioNames(), (std::vector<std::string>{"steady", "warm-up", "ambient-step", "ref-bb", "live"}));
    for (const std::string &n : qzsim::scenarioNames()) EXPECT_EQ(qzsim::scenarioName(qzsim::scenarioByName(n)), n);
    for (const char *bad : {"", "warmup", "Steady", "ref_bb"}) {
        try {
            qzsim::scenarioByName(bad);
            ADD_FAILURE() << bad;
        } catch (const std::invalid_argument &e) {
            EXPECT_NE(std::string(e.what()).find("steady, warm-up, ambient-step, ref-bb, live"), std::string::npos) << e.what();
        }
    }
    // Scene parameters a preset cannot use are refused.
    qzsim::SceneParams p;
    p.frameRate = 0.0;
    EXPECT_THROW(qzsim::makeScene(CameraModel{}, p), std::invalid_argument);
    p = qzsim::SceneParams{};
    p.airStepStart = -1.0;
    EXPECT_THROW(qzsim::makeScene(CameraModel{}, p), std::invalid_argument);
}

} // namespace
