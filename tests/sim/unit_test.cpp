// Units of the simulated model: drawn from their seed, within the stated
// unit-to-unit spread, their pixels and bad pixels behaving as stated, their
// noise, and the nominal block reading them wrong through the library. And
// the simulator without a unit: byte for byte what it always was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "qzrad.h"
#include "qzsim.h"
#include "rig.h"
#include "support/instance.h"
#include "unit.h"

namespace {

using qzsim::BadPixelKind;
using qzsim::CameraModel;
using qzsim::Unit;
namespace us = qzsim::unitspread;

uint64_t fnv(uint64_t h, const void *p, size_t n) {
    const auto *b = static_cast<const unsigned char *>(p);
    for (size_t i = 0; i < n; ++i) {
        h ^= b[i];
        h *= 0x100000001B3ull;
    }
    return h;
}

// The calibrated camera's output (block, frames, truth, internal
// temperatures, background) of each scenario, as the simulator made it
// before units existed: a unit is an addition, never a change.
TEST(SimUnitGolden, WithoutUnitEveryByteStays) {
    struct Case {
        qzsim::Scenario s;
        int w, h, frames;
        double noise;
        uint64_t seed;
        int range;
        double emissivity, transmit;
        uint64_t hash;
    };
    const Case cases[] = {
        {qzsim::Scenario::Steady, 64, 48, 3, 0.0, 1, 0, 1.0, 1.0, 0x250e15d1bb7865d5ull},
        {qzsim::Scenario::WarmUp, 64, 48, 4, 2.0, 3, 0, 1.0, 0.92, 0x1bc196a84da04953ull},
        {qzsim::Scenario::AmbientStep, 48, 40, 3, 0.0, 1, 0, 0.95, 0.92, 0xc76fb9ef44cb4044ull},
        {qzsim::Scenario::Live, 64, 48, 3, 1.5, 1, 0, 1.0, 0.92, 0x0344dc1ee4b70129ull},
        {qzsim::Scenario::RefBB, 64, 48, 3, 0.0, 7, 1, 0.9, 0.92, 0x7e896b776be5daf4ull},
    };
    for (const Case &c : cases) {
        CameraModel cam;
        cam.opticsTransmit = c.transmit;
        qzsim::SceneParams b;
        b.width = c.w;
        b.height = c.h;
        b.noiseSigma = c.noise;
        b.seed = c.seed;
        b.range = c.range;
        b.emissivity = c.emissivity;
        qzsim::SceneParams p = qzsim::scenarioParams(c.s, b);
        p.frames = c.frames;
        if (c.s != qzsim::Scenario::Steady && c.s != qzsim::Scenario::Live) p.frameRate = 0.01;
        const qzsim::Scene s = qzsim::makeScene(cam, p);
        uint64_t h = 0xcbf29ce484222325ull;
        const std::vector<uint8_t> cal = qzsim::buildCalibration(cam);
        h = fnv(h, cal.data(), cal.size());
        for (int f = 0; f < p.frames; ++f) {
            const qzsim::Frame fr = qzsim::renderFrame(cam, s, f);
            h = fnv(h, fr.raw.data(), fr.raw.size() * 2);
            h = fnv(h, fr.truth.data(), fr.truth.size() * 4);
            const qzsim::InternalTemps it = qzsim::internalTemps(cam, s, qzsim::frameTime(p, f));
            h = fnv(h, &it, sizeof it);
            const double t = qzsim::objectTemp(s, -1, f);
            h = fnv(h, &t, 8);
        }
        EXPECT_EQ(h, c.hash) << qzsim::scenarioName(c.s);
    }
}

bool sameUnit(const Unit &a, const Unit &b) {
    auto coeffs = [](const CameraModel &c) {
        return std::vector<double>{c.planck[0].R, c.planck[0].B, c.planck[0].O, c.planck[0].F, c.planck[1].R, c.planck[1].B,
                                   c.planck[1].O, c.planck[1].F, c.lensGain, c.lensOffset, c.selfEmission, c.selfEmissionPerK,
                                   c.hepLinear, c.hepQuadratic, c.zeroSetCoeff, c.respRate[0], c.respRate[1], c.opticsTransmit};
    };
    if (coeffs(a.truth) != coeffs(b.truth) || a.gain != b.gain || a.offset != b.offset || a.netdK != b.netdK) return false;
    if (a.bad.size() != b.bad.size()) return false;
    for (size_t i = 0; i < a.bad.size(); ++i)
        if (a.bad[i].x != b.bad[i].x || a.bad[i].y != b.bad[i].y || a.bad[i].kind != b.bad[i].kind || a.bad[i].level != b.bad[i].level)
            return false;
    return true;
}

qzsim::Scene blackbodyScene(const Unit &u, double bbC, int range, double chamberC = qzsim::kRigReferenceChamberC, int frames = 1,
                            double noise = 0.0, double startS = 0.0) {
    qzsim::RigStep step{"test", qzsim::RigPurpose::Fit, range, bbC, chamberC, true, startS, frames, qzsim::kRigFrameRate};
    qzsim::SceneParams base;
    base.width = u.width;
    base.height = u.height;
    base.noiseSigma = noise;
    return qzsim::rigScene(u.nominal, step, 0, base);
}

TEST(SimUnit, DeterministicPerSeedAndDistinctAcrossSeeds) {
    CameraModel nominal;
    nominal.opticsTransmit = 0.92;
    const Unit a = qzsim::makeUnit(nominal, 7, 80, 60), b = qzsim::makeUnit(nominal, 7, 80, 60), c = qzsim::makeUnit(nominal, 8, 80, 60);
    EXPECT_TRUE(sameUnit(a, b));
    EXPECT_FALSE(sameUnit(a, c));
    EXPECT_EQ(a.serial, "QZSIM-256 unit 7");
    // Its frames too, noise included; the block it ships with is the
    // model's whatever the seed.
    const qzsim::Scene s = blackbodyScene(a, 40.0, 0, 23.0, 2, a.noiseGray);
    EXPECT_EQ(qzsim::renderUnitFrame(a, s, 1).raw, qzsim::renderUnitFrame(b, s, 1).raw);
    EXPECT_NE(qzsim::renderUnitFrame(a, s, 1).raw, qzsim::renderUnitFrame(c, s, 1).raw);
    EXPECT_NE(qzsim::renderUnitFrame(a, s, 0).raw, qzsim::renderUnitFrame(a, s, 1).raw);
    EXPECT_EQ(qzsim::buildCalibration(a.nominal), qzsim::buildCalibration(nominal));
    EXPECT_EQ(qzsim::buildCalibration(c.nominal), qzsim::buildCalibration(nominal));
}

// Over a table of seeds every drawn quantity stays inside its stated
// bound, and the draws use a good part of it (a spread that was never
// applied fails the second half).
TEST(SimUnit, VariationWithinStatedBoundsOverSeeds) {
    CameraModel nominal;
    nominal.opticsTransmit = 0.92;
    std::map<std::string, double> widest; // largest |relative change| / bound seen
    auto seen = [&](const std::string &what, double change, double bound) {
        EXPECT_LE(std::fabs(change), bound * (1.0 + 1e-12)) << what;
        widest[what] = std::max(widest[what], std::fabs(change) / bound);
    };
    const int w = 160, h = 120;
    for (uint64_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE("camera seed " + std::to_string(seed));
        const Unit u = qzsim::makeUnit(nominal, seed, w, h);
        const CameraModel &t = u.truth;
        const double lens = t.lensGain / nominal.lensGain;
        seen("lens gain", lens - 1.0, us::kLensGain);
        seen("lens offset", t.lensOffset - nominal.lensOffset, us::kLensOffsetGray);
        for (int r = 0; r < 2; ++r) {
            const double resp = std::fabs(t.planck[r].R / nominal.planck[r].R * lens - 1.0);
            EXPECT_GE(resp, us::kResponsivityMin * (1.0 - 1e-12));
            seen("responsivity", resp, us::kResponsivityMax);
            seen("B", t.planck[r].B / nominal.planck[r].B - 1.0, us::kB);
            seen("F", t.planck[r].F - nominal.planck[r].F, us::kF);
            seen("O", t.planck[r].O - nominal.planck[r].O, us::kOGray);
        }
        seen("k0", t.selfEmission - nominal.selfEmission, us::kSelfEmission);
        seen("k4", t.selfEmissionPerK / nominal.selfEmissionPerK - 1.0, us::kSelfEmissionPerK);
        seen("a", t.hepLinear / nominal.hepLinear - 1.0, us::kHep);
        seen("b", t.hepQuadratic / nominal.hepQuadratic - 1.0, us::kHep);
        seen("z", t.zeroSetCoeff / nominal.zeroSetCoeff - 1.0, us::kZeroSet);
        seen("c0", t.respRate[0] - nominal.respRate[0], us::kRespRate0);
        seen("c1", t.respRate[1] - nominal.respRate[1], us::kRespRate1);
        EXPECT_EQ(t.opticsTransmit, nominal.opticsTransmit) << "the lens is the stated one";
        // The calibration conditions and the thermal design are the model's.
        EXPECT_EQ(t.calibCavTemp, nominal.calibCavTemp);
        EXPECT_EQ(t.thermal.rise[0], nominal.thermal.rise[0]);
        // Pixels: shading and clipped scatter bound the maps.
        const auto [gmin, gmax] = std::minmax_element(u.gain.begin(), u.gain.end());
        EXPECT_GE(*gmin, (1.0 - us::kGainShadingMax) * (1.0 - us::kScatterClip * us::kGainScatter) - 1e-6);
        EXPECT_LE(*gmax, 1.0 + us::kScatterClip * us::kGainScatter + 1e-6);
        const double offBound = us::kOffsetShadingMax * 1.5 + us::kScatterClip * us::kOffsetScatter;
        for (float o : u.offset) ASSERT_LE(std::fabs(o), offBound + 1e-3);
        // The corners are darker than the centre (the shading), by 1..3 %
        // less the scatter.
        double centre = 0, corners = 0;
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx) {
                centre += u.gain[static_cast<size_t>(h / 2 + dy) * w + w / 2 + dx];
                corners += u.gain[static_cast<size_t>(2 + dy + 2) * w + 2 + dx + 2];
            }
        EXPECT_LT(corners, centre);
        // Pixel offsets are tens of gray, gains a few percent apart.
        double sd = 0.0, mean = 0.0;
        for (float o : u.offset) mean += o;
        mean /= static_cast<double>(u.offset.size());
        for (float o : u.offset) sd += (o - mean) * (o - mean);
        sd = std::sqrt(sd / static_cast<double>(u.offset.size()));
        EXPECT_GT(sd, 10.0);
        EXPECT_LT(sd, 45.0);
        // Bad pixels: their share, one of each kind at least, no pixel twice.
        const double share = static_cast<double>(u.bad.size()) / (w * h);
        EXPECT_GE(share, us::kBadFractionMin - 1.0 / (w * h));
        EXPECT_LE(share, us::kBadFractionMax + 1.0 / (w * h));
        std::set<int> kinds;
        std::set<std::pair<int, int>> at;
        for (const qzsim::BadPixel &b : u.bad) {
            kinds.insert(static_cast<int>(b.kind));
            at.insert({b.x, b.y});
            EXPECT_EQ(u.badAt[static_cast<size_t>(b.y) * w + b.x], static_cast<int8_t>(b.kind));
        }
        EXPECT_EQ(kinds.size(), 3u);
        EXPECT_EQ(at.size(), u.bad.size());
        EXPECT_EQ(std::count_if(u.badAt.begin(), u.badAt.end(), [](int8_t k) { return k >= 0; }), static_cast<long>(u.bad.size()));
        // Noise: its NETD through its own response slope at 30 degC.
        EXPECT_GE(u.netdK, us::kNetdMin);
        EXPECT_LE(u.netdK, us::kNetdMax);
        EXPECT_NEAR(u.noiseGray, u.netdK * qzsim::responseSlope(t, 0, 303.15), 1e-9);
    }
    for (const auto &[what, frac] : widest) EXPECT_GT(frac, 0.6) << what << ": the spread is hardly used";
}

// d gray / d T against a central difference of the response.
TEST(SimUnit, ResponseSlopeIsTheDerivative) {
    const CameraModel cam;
    for (int r = 0; r < 2; ++r)
        for (double t : {260.0, 303.15, 420.0}) {
            const double d = (qzsim::detectorGray(cam, r, t + 0.01) - qzsim::detectorGray(cam, r, t - 0.01)) / 0.02;
            EXPECT_NEAR(qzsim::responseSlope(cam, r, t), d, 1e-4 * d);
        }
}

TEST(SimUnit, PixelsAndBadPixelsBehaveAsTheirKind) {
    CameraModel nominal;
    const Unit u = qzsim::makeUnit(nominal, 11, 96, 72);
    const size_t n = static_cast<size_t>(u.width) * u.height;
    // 200 frames at 9 frames/s (22 s) of a blackbody at 20 and at 80 degC,
    // noise off.
    const qzsim::Scene cold = blackbodyScene(u, 20.0, 0, 23.0, 200), hot = blackbodyScene(u, 80.0, 0, 23.0, 200);
    const qzsim::Frame c0 = qzsim::renderUnitFrame(u, cold, 0), h0 = qzsim::renderUnitFrame(u, hot, 0);
    const double gCold = qzsim::sceneGrayAt(u.truth, cold, 0, 20.0), gHot = qzsim::sceneGrayAt(u.truth, hot, 0, 80.0);
    const double ref = qzsim::pixelReferenceGray(u, 0);
    for (size_t i = 0; i < n; ++i) {
        if (u.badAt[i] >= 0) continue;
        // A good pixel: its gain around the reference gray and its offset.
        ASSERT_NEAR(c0.raw[i], ref + u.gain[i] * (gCold - ref) + u.offset[i], 0.5 + 1e-9) << "pixel " << i;
        ASSERT_NEAR(h0.raw[i], ref + u.gain[i] * (gHot - ref) + u.offset[i], 0.5 + 1e-9) << "pixel " << i;
    }
    int flickers = 0;
    for (const qzsim::BadPixel &b : u.bad) {
        const size_t i = static_cast<size_t>(b.y) * u.width + b.x;
        SCOPED_TRACE(std::string(qzsim::badPixelKindName(b.kind)) + " pixel " + std::to_string(b.x) + "," + std::to_string(b.y));
        switch (b.kind) {
        case BadPixelKind::Dead:
            // No response: the same gray, low, whatever the scene.
            EXPECT_EQ(c0.raw[i], h0.raw[i]);
            EXPECT_EQ(c0.raw[i], b.level);
            EXPECT_LE(b.level, us::kDeadLevelMax);
            break;
        case BadPixelKind::Hot:
            EXPECT_EQ(c0.raw[i], h0.raw[i]);
            EXPECT_GE(c0.raw[i], us::kHotLevelMin);
            break;
        case BadPixelKind::Flickering: {
            // Two states over time: the pixel's own response, and that
            // raised by its jump; both are visited, and it switches more
            // than once in 22 s.
            ++flickers;
            const double normal = ref + u.gain[i] * (gCold - ref) + u.offset[i];
            std::set<long> states;
            int switches = 0;
            long prev = -1;
            for (int f = 0; f < cold.params.frames; ++f) {
                const long g = qzsim::renderUnitFrame(u, cold, f).raw[i];
                const bool raised = qzsim::flickerRaised(u, b, qzsim::frameTime(cold.params, f));
                EXPECT_NEAR(g, normal + (raised ? b.level : 0.0), 0.5 + 1e-9);
                states.insert(raised);
                switches += prev >= 0 && g != prev;
                prev = g;
            }
            EXPECT_EQ(states.size(), 2u);
            EXPECT_GE(switches, 3);
            break;
        }
        }
    }
    EXPECT_GE(flickers, 1);
}

// The unit's temporal noise is its NETD at 30 degC: the difference of two
// frames of a blackbody at 30 degC, over the good pixels, has sqrt(2) x the
// noise, and read through the slope gives the NETD.
TEST(SimUnit, TemporalNoiseIsTheStatedNetd) {
    const Unit u = qzsim::makeUnit(CameraModel{}, 5, 128, 96);
    const qzsim::Scene s = blackbodyScene(u, 30.0, 0, 23.0, 2, u.noiseGray);
    const qzsim::Frame a = qzsim::renderUnitFrame(u, s, 0), b = qzsim::renderUnitFrame(u, s, 1);
    double sum2 = 0.0;
    size_t count = 0;
    for (size_t i = 0; i < a.truth.size(); ++i) {
        if (u.badAt[i] >= 0) continue;
        const double d = static_cast<double>(a.raw[i]) - b.raw[i];
        sum2 += d * d;
        ++count;
    }
    const double sigma = std::sqrt(sum2 / static_cast<double>(count) / 2.0);
    // 12000 pixels: the estimate is within 2 % (quantisation adds 1/12 gray^2).
    EXPECT_NEAR(sigma, std::sqrt(u.noiseGray * u.noiseGray + 1.0 / 12.0), 0.03 * u.noiseGray);
    const double netd = sigma / qzsim::responseSlope(u.truth, 0, 303.15);
    EXPECT_GT(netd, 0.038);
    EXPECT_LT(netd, 0.062);
}

// The library reads a blackbody spot of a frame with the block it is given
// (and the runtime parameters a host sets for the frame).
double measure(const std::vector<uint8_t> &block, const qzsim::Frame &fr, int w, int h, int x, int y, double e, double refl,
               double dist, const std::vector<qzsim::HostParam> &params = {}) {
    qztest::Instance inst(w, h);
    EXPECT_EQ(inst.loadCalib(block.data(), static_cast<int32_t>(block.size())), QZ_OK);
    EXPECT_EQ(inst.set(14, 0), QZ_OK); // air from the rows
    EXPECT_EQ(inst.set(45, 0), QZ_OK);
    for (const qzsim::HostParam &p : params) EXPECT_EQ(inst.set(p.id, p.value), QZ_OK) << "parameter " << p.id;
    std::vector<uint16_t> raw = fr.raw;
    EXPECT_EQ(QZ_SetConfig(inst.handle(), QZ_CFG_FRAME, raw.data(), w * (h + 2) * 2), QZ_OK);
    QZ_MeasPoint pt{};
    pt.gray = raw[static_cast<size_t>(y) * w + x];
    pt.x = static_cast<uint32_t>(x);
    pt.y = static_cast<uint32_t>(y);
    pt.emiss = static_cast<float>(e);
    pt.refTemp = static_cast<float>(refl);
    pt.distance = static_cast<float>(dist);
    EXPECT_EQ(QZ_Process(inst.handle(), QZ_MODE_GRAY2TEMP, &pt, 1), QZ_OK);
    return pt.temp;
}

// The block a unit ships with reads it at least 1 degC wrong somewhere in
// its ranges, for every seed of the table; the model's own camera is read
// right by the same host (so the harness is not what is wrong).
TEST(SimUnit, NominalBlockReadsEveryUnitAtLeastOneDegreeWrong) {
    const CameraModel nominal;
    const std::vector<uint8_t> block = qzsim::buildCalibration(nominal);
    const int w = 32, h = 32;
    const double temps[2][4] = {{-10.0, 30.0, 90.0, 140.0}, {20.0, 150.0, 350.0, 560.0}};
    for (uint64_t seed : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 17, 23, 42, 99, 1234, 65535, 1000003}) {
        const Unit u = qzsim::makeUnit(nominal, seed, w, h);
        const Unit cal = qzsim::calibratedUnit(nominal, w, h);
        double worst = 0.0, worstCalibrated = 0.0;
        for (int r = 0; r < 2; ++r)
            for (double t : temps[r]) {
                const qzsim::Scene s = blackbodyScene(u, t, r);
                // A good pixel in the middle.
                int x = w / 2, y = h / 2;
                while (u.badAt[static_cast<size_t>(y) * w + x] >= 0) ++x;
                const double m = measure(block, qzsim::renderUnitFrame(u, s, 0), w, h, x, y, qzsim::kBlackbodyEmissivity, 23.0, 1.0);
                worst = std::max(worst, std::fabs(m - t));
                const double mc = measure(block, qzsim::renderUnitFrame(cal, s, 0), w, h, x, y, qzsim::kBlackbodyEmissivity, 23.0, 1.0);
                worstCalibrated = std::max(worstCalibrated, std::fabs(mc - t));
            }
        EXPECT_GE(worst, 1.0) << "camera seed " << seed;
        EXPECT_LT(worstCalibrated, 0.05) << "camera seed " << seed;
    }
}

// What a calibration has to find is there to be found: the unit's own
// coefficients written into a block of the same form, and its own pixel
// gains and offsets undone, read it right through every settled rig step
// and the warm-up, within the library's gray steps (the simulator's stated
// unmodelled residual included), for a table of seeds.
TEST(SimUnit, ItsOwnBlockAndPixelMapsReadItRight) {
    qzsim::CameraModel nominal;
    nominal.opticsTransmit = 0.92;
    const int w = 32, h = 32, x = 16, y = 16;
    const std::vector<qzsim::RigStep> steps = qzsim::rigSteps(1);
    for (uint64_t seed : {3, 7, 19}) {
        const Unit u = qzsim::makeUnit(nominal, seed, w, h);
        const size_t i = static_cast<size_t>(y) * w + x;
        ASSERT_LT(u.badAt[i], 0);
        const std::vector<uint8_t> own = qzsim::buildCalibration(u.truth), shipped = qzsim::buildCalibration(nominal);
        double worstShipped = 0.0;
        qzsim::SceneParams base;
        base.width = w;
        base.height = h;
        for (size_t k = 0; k < steps.size(); ++k) {
            const qzsim::RigStep &st = steps[k];
            if (st.purpose == qzsim::RigPurpose::Shutter) continue;
            const qzsim::Scene s = qzsim::rigScene(nominal, st, k, base);
            for (int f = 0; f < st.frames; f += 30) {
                qzsim::Frame fr = qzsim::renderUnitFrame(u, s, f);
                const qzsim::Telemetry tm = qzsim::decodeInfoRows(nominal, fr.raw.data() + static_cast<size_t>(w) * h, w);
                const double shipped1 = measure(shipped, fr, w, h, x, y, qzsim::kBlackbodyEmissivity, st.chamberC, 1.0,
                                                qzsim::hostParams(nominal, tm));
                worstShipped = std::max(worstShipped, std::fabs(shipped1 - st.blackbodyC));
                // The pixel's gray as a pixel of gain 1 and offset 0 gives it.
                const double ref = qzsim::pixelReferenceGray(u, st.range);
                fr.raw[i] = static_cast<uint16_t>(std::lround(ref + (fr.raw[i] - u.offset[i] - ref) / u.gain[i]));
                const double m = measure(own, fr, w, h, x, y, qzsim::kBlackbodyEmissivity, st.chamberC, 1.0, qzsim::hostParams(u.truth, tm));
                const double d = st.settled ? st.chamberC - qzsim::kRigReferenceChamberC : 8.0;
                const double slope = qzsim::responseSlope(u.truth, st.range, st.blackbodyC + qzsim::kZeroCelsius);
                const double tol = ((d == 0.0 ? 1.0 : 6.0) + qzsim::kUnmodelledResidualGrayPerK2 * d * d) / slope + 0.01;
                EXPECT_NEAR(m, st.blackbodyC, tol) << "seed " << seed << " " << st.name << " frame " << f;
            }
        }
        EXPECT_GE(worstShipped, 1.0) << "seed " << seed;
    }
}

} // namespace
