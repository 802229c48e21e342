// The calibration rig's plan and its scenes: what a fit needs from it, the
// validation kept apart from the fit, the shutter frames flagged, the
// chamber in the information rows, and no step that saturates a unit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "rig.h"
#include "unit.h"

namespace {

using qzsim::RigPurpose;
using qzsim::RigStep;

TEST(SimRigPlan, StepsCoverTheFitAndKeepValidationApart) {
    const std::vector<RigStep> steps = qzsim::rigSteps(5);
    const qzsim::CameraModel cam;
    std::set<std::string> names;
    std::set<std::pair<int, long>> fitBlackbody;  // range, blackbody in mK
    std::set<double> fitChambers, validChambers;
    int warmUps = 0;
    std::set<std::pair<int, double>> shutters;     // range, chamber
    double lastStart = -1.0;
    for (const RigStep &s : steps) {
        EXPECT_TRUE(names.insert(s.name).second) << "duplicate step " << s.name;
        EXPECT_GT(s.startS, lastStart) << s.name << ": steps run one after the other";
        lastStart = s.startS;
        EXPECT_TRUE(s.range == 0 || s.range == 1) << s.name;
        switch (s.purpose) {
        case RigPurpose::Fit:
            fitBlackbody.insert({s.range, std::lround(s.blackbodyC * 1000)});
            fitChambers.insert(s.chamberC);
            break;
        case RigPurpose::Validation: validChambers.insert(s.chamberC); break;
        case RigPurpose::WarmUp:
            ++warmUps;
            EXPECT_FALSE(s.settled);
            EXPECT_EQ(s.startS, 0.0) << "the warm-up starts at power-on";
            EXPECT_GE((s.frames - 1) / s.frameRate, 1200.0) << "the warm-up covers the fast time constant several times";
            break;
        case RigPurpose::Shutter:
            EXPECT_TRUE(std::isnan(s.blackbodyC));
            shutters.insert({s.range, s.chamberC});
            break;
        }
        if (s.purpose != RigPurpose::WarmUp) {
            EXPECT_TRUE(s.settled) << s.name;
            EXPECT_EQ(s.frames, 5) << s.name;
            EXPECT_GE(s.startS, qzsim::kRigSettleS) << s.name << ": settled after power-on";
        }
        if (s.purpose != RigPurpose::Shutter) {
            EXPECT_GE(s.blackbodyC, cam.rangeMin[s.range]) << s.name;
            EXPECT_LE(s.blackbodyC, cam.rangeMax[s.range]) << s.name;
        }
    }
    EXPECT_EQ(warmUps, 1);
    // Validation: no blackbody temperature of the fit in its range, at the
    // reference chamber; the other validation chambers are none of the fit's.
    bool netd = false;
    int skin = 0;
    for (const RigStep &s : steps) {
        if (s.purpose != RigPurpose::Validation) continue;
        EXPECT_EQ(fitBlackbody.count({s.range, std::lround(s.blackbodyC * 1000)}), 0u) << s.name << " is a fit temperature";
        if (s.chamberC == qzsim::kRigReferenceChamberC) {
            netd |= s.range == 0 && s.blackbodyC == 30.0;
            skin += s.range == 0 && s.blackbodyC >= 34.0 && s.blackbodyC <= 39.0;
        }
    }
    for (double c : validChambers)
        if (c != qzsim::kRigReferenceChamberC) {
            EXPECT_EQ(fitChambers.count(c), 0u) << "validation chamber " << c << " is fitted";
        }
    EXPECT_TRUE(netd);
    EXPECT_GE(skin, 3);
    EXPECT_GE(validChambers.size(), 3u);
    // The fit: at least 8 temperatures per range at the reference chamber
    // spanning most of the range, and 3 chamber temperatures.
    for (int r = 0; r < 2; ++r) {
        std::vector<double> t;
        for (const RigStep &s : steps)
            if (s.purpose == RigPurpose::Fit && s.range == r && s.chamberC == qzsim::kRigReferenceChamberC) t.push_back(s.blackbodyC);
        EXPECT_GE(t.size(), 8u) << "range " << r;
        const auto [lo, hi] = std::minmax_element(t.begin(), t.end());
        EXPECT_GE(*hi - *lo, 0.85 * (cam.rangeMax[r] - cam.rangeMin[r])) << "range " << r;
        EXPECT_GT(shutters.count({r, qzsim::kRigReferenceChamberC}), 0u) << "range " << r;
    }
    EXPECT_GE(fitChambers.size(), 3u);
    EXPECT_THROW(qzsim::rigSteps(0), std::invalid_argument);
    EXPECT_THROW(qzsim::rigSteps(10001), std::invalid_argument);
}

// Every step of every unit of the table stays inside the 14-bit gray range
// on every good pixel: a saturated step would be a point a fit cannot use.
TEST(SimRigPlan, NoStepSaturatesAUnit) {
    qzsim::CameraModel nominal;
    nominal.opticsTransmit = 0.92;
    const std::vector<RigStep> steps = qzsim::rigSteps(1);
    for (uint64_t seed = 1; seed <= 25; ++seed) {
        const qzsim::Unit u = qzsim::makeUnit(nominal, seed, 32, 24);
        qzsim::SceneParams base;
        base.width = u.width;
        base.height = u.height;
        for (size_t k = 0; k < steps.size(); ++k) {
            const qzsim::Scene s = qzsim::rigScene(nominal, steps[k], k, base);
            qzsim::UnitFrameOptions o;
            o.shutterClosed = steps[k].purpose == RigPurpose::Shutter;
            // The warm-up's first frame is the coldest camera of all.
            const qzsim::Frame fr = qzsim::renderUnitFrame(u, s, 0, o);
            const double noiseMargin = 5.0 * u.noiseGray;
            for (size_t i = 0; i < fr.truth.size(); ++i) {
                if (u.badAt[i] >= 0) continue;
                ASSERT_LT(fr.raw[i] + noiseMargin, 16383.0) << "seed " << seed << " step " << steps[k].name;
                ASSERT_GT(fr.raw[i] - noiseMargin, 0.0) << "seed " << seed << " step " << steps[k].name;
            }
        }
    }
}

TEST(SimRigPlan, ScenesShowTheChamberTheBlackbodyAndTheShutter) {
    qzsim::CameraModel nominal;
    nominal.opticsTransmit = 0.92;
    const qzsim::Unit cal = qzsim::calibratedUnit(nominal, 40, 30);
    const std::vector<RigStep> steps = qzsim::rigSteps(3);
    qzsim::SceneParams base;
    base.width = cal.width;
    base.height = cal.height;
    for (size_t k = 0; k < steps.size(); ++k) {
        const RigStep &st = steps[k];
        SCOPED_TRACE(st.name);
        const qzsim::Scene s = qzsim::rigScene(nominal, st, k, base);
        EXPECT_EQ(s.params.frames, st.frames);
        EXPECT_DOUBLE_EQ(qzsim::frameTime(s.params, 0), st.startS);
        qzsim::UnitFrameOptions o;
        o.shutterClosed = st.purpose == RigPurpose::Shutter;
        const int f = st.frames - 1;
        const qzsim::Frame fr = qzsim::renderUnitFrame(cal, s, f, o);
        const size_t n = fr.truth.size();
        const qzsim::Telemetry tm = qzsim::decodeInfoRows(nominal, fr.raw.data() + n, cal.width);
        // The camera measures the chamber's air; settled, its cavity sits
        // its rise above it.
        EXPECT_NEAR(tm.airTemp, st.chamberC, 0.001);
        EXPECT_EQ(tm.rangeIndex, st.range);
        if (st.settled) {
            EXPECT_NEAR(tm.cavTemp, st.chamberC + nominal.thermal.rise[0], 1.0 / 64);
        }
        // Hold flags exactly on the shutter frames.
        EXPECT_EQ(tm.holdFlag1, o.shutterClosed ? 1 : 0);
        EXPECT_EQ(tm.holdFlag2, o.shutterClosed ? 1 : 0);
        // The blackbody (or the shutter) fills the field: one gray and one
        // true temperature everywhere, those of the forward model.
        const qzsim::InternalTemps it = qzsim::internalTemps(nominal, s, qzsim::frameTime(s.params, f));
        double g, truth;
        if (o.shutterClosed) {
            truth = it.cavity;
            g = qzsim::driftingGray(nominal, st.range, it, it.cavity + qzsim::kZeroCelsius);
        } else {
            truth = st.blackbodyC;
            g = qzsim::sceneGrayAt(nominal, s, f, st.blackbodyC);
            const double tb = qzsim::blackbodyEquivalent(truth + qzsim::kZeroCelsius, qzsim::kBlackbodyEmissivity,
                                                         st.chamberC + qzsim::kZeroCelsius, it.air + qzsim::kZeroCelsius, 1.0);
            EXPECT_NEAR(g, qzsim::driftingGray(nominal, st.range, it, tb), 1e-9);
        }
        for (size_t i = 0; i < n; ++i) {
            ASSERT_EQ(fr.raw[i], std::lround(g)) << "pixel " << i;
            ASSERT_FLOAT_EQ(fr.truth[i], static_cast<float>(truth)) << "pixel " << i;
        }
    }
}

} // namespace
