// The uncertainty estimator against a computation written out by hand:
// separate camera sessions at each input plus and minus its uncertainty,
// their maps differenced pixel by pixel and combined in quadrature; the
// signs and sizes of the contributions; the coverage factor; the region
// mean's correlated and independent parts; the edges (emissivity 1, range
// limits, held frames) and the user's camera left untouched.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "qzrad/camera.hpp"
#include "qzrad/regions.hpp"
#include "qzrad/uncertainty.hpp"
#include "sim_fixture.hpp"

using qzhosttest::SimCore;
using qzrad::Budget;
using qzrad::Input;
using qzrad::ObjectParams;

namespace {

constexpr int kW = 64, kH = 48;

qzsim::SceneParams smallScene(double e = 0.9, double refl = 20.0, double dist = 2.0) {
    qzsim::SceneParams p;
    p.width = kW;
    p.height = kH;
    p.emissivity = e;
    p.reflectedTemp = refl;
    p.distance = dist;
    return p;
}

// A frame whose first row shows objects at the given temperatures (pixel j
// at temps[j]) for the scene's inputs; the rest is the standard scene.
std::vector<uint16_t> frameAt(const SimCore &sim, const std::vector<double> &temps) {
    std::vector<uint16_t> raw = sim.frame(0);
    for (size_t j = 0; j < temps.size(); ++j)
        raw[j] = static_cast<uint16_t>(std::lround(qzsim::sceneGrayAt(sim.model, sim.scene, 0, temps[j])));
    return raw;
}

// The temperature map of a fresh camera session that sees `raw` with the
// given object parameters, and (when set) the air temperature and humidity
// reported in the frame's information rows.
struct MapOf {
    std::vector<float> t;
    qzrad::Camera::GrayRange range;
    bool inRange(uint32_t g) const { return static_cast<int32_t>(g) >= range.first && static_cast<int32_t>(g) <= range.last; }
    float operator[](size_t i) const { return t[i]; }
};
MapOf mapOf(const SimCore &sim, std::vector<uint16_t> raw, const ObjectParams &o, double airC, double humidityPct) {
    qzsim::Telemetry tm = qzsim::telemetryAt(sim.model, sim.scene, 0);
    tm.airTemp = airC;
    tm.humidity = humidityPct;
    qzsim::encodeInfoRows(sim.model, tm, sim.width(), raw.data() + static_cast<size_t>(sim.width()) * sim.height());
    qzrad::Camera cam(sim.calibration, sim.width(), sim.height());
    cam.setObject(o);
    cam.push(raw);
    return {cam.temperatureMap(), cam.inRangeGrays()};
}

struct Fixture {
    SimCore sim;
    qzrad::Camera cam;
    std::vector<uint16_t> raw;
    explicit Fixture(qzsim::SceneParams p = smallScene(), std::vector<double> temps = {-10, 0, 20, 40, 60, 90, 120})
        : sim(p), cam(sim.calibration, sim.width(), sim.height()), raw(frameAt(sim, temps)) {
        cam.setObject({p.emissivity, p.reflectedTemp, p.distance});
        cam.push(raw);
    }
};

qzrad::UncertaintyInputs onlyInputs(double e, double r, double d, double a, double h) {
    qzrad::UncertaintyInputs in;
    in.emissivity = e;
    in.reflectedK = r;
    in.distanceM = d;
    in.airK = a;
    in.humidity = h;
    in.quantisation = false;
    in.calibration = qzrad::CalibrationUncertainty::none();
    return in;
}

} // namespace

// The whole map against the straightforward form: two maps per input from
// separate sessions (air and humidity as the camera reports them in its
// rows), half their difference per pixel, the table's slope for the
// quantisation, the calibration at the pixel's temperature, in quadrature.
// A calibration whose atmosphere is the physical model (no distance fit)
// over a long path, so that the humidity and the air matter.
TEST(Uncertainty, MapEqualsTheHandComputationFromPairsOfMaps) {
    qzsim::CameraModel model;
    model.distFit[0][0] = model.distFit[0][1] = model.distFit[0][2] = 0.0;
    model.distFit[1][0] = model.distFit[1][1] = model.distFit[1][2] = 0.0;
    qzsim::SceneParams sp = smallScene(0.85, 15.0, 800.0);
    SimCore sim(sp);
    sim.model = model;
    sim.calibration = qzrad::Calibration::fromBytes(qzsim::buildCalibration(model));
    sim.scene = qzsim::makeScene(model, sp);
    const std::vector<uint16_t> raw = frameAt(sim, {-10, 5, 30, 60, 100, 120});

    const ObjectParams o{0.85, 15.0, 800.0};
    const double air = 23.0, hum = 50.0; // what the rows report
    qzrad::UncertaintyInputs in;
    in.emissivity = 0.03;
    in.reflectedK = 2.5;
    in.distanceM = 150.0;
    in.airK = 1.5;
    in.humidity = 0.1;
    in.noiseGray = 0.7;
    in.calibration.floorK = 0.4;
    in.calibration.fraction = 0.01;

    qzrad::Camera cam(sim.calibration, sim.width(), sim.height());
    cam.setObject(o);
    cam.push(raw);
    qzrad::UncertaintyEstimator est(cam, in);
    const std::vector<float> u = est.map(cam);

    auto with = [&](double de, double dr, double dd) { return ObjectParams{o.emissivity + de, o.reflectedC + dr, o.distanceM + dd}; };
    const MapOf t0 = mapOf(sim, raw, o, air, hum);
    const std::vector<MapOf> pairs[5] = {
        {mapOf(sim, raw, with(in.emissivity, 0, 0), air, hum), mapOf(sim, raw, with(-in.emissivity, 0, 0), air, hum)},
        {mapOf(sim, raw, with(0, in.reflectedK, 0), air, hum), mapOf(sim, raw, with(0, -in.reflectedK, 0), air, hum)},
        {mapOf(sim, raw, with(0, 0, in.distanceM), air, hum), mapOf(sim, raw, with(0, 0, -in.distanceM), air, hum)},
        {mapOf(sim, raw, o, air + in.airK, hum), mapOf(sim, raw, o, air - in.airK, hum)},
        {mapOf(sim, raw, o, air, hum + 100 * in.humidity), mapOf(sim, raw, o, air, hum - 100 * in.humidity)},
    };
    // The table's slope at a gray from two one-pixel frames.
    qzrad::Camera probe(sim.calibration, sim.width(), sim.height());
    probe.setObject(o);
    probe.push(raw);
    const std::vector<float> &table = probe.table();

    size_t checked = 0;
    bool humidityMatters = false, airMatters = false;
    for (size_t i = 0; i < u.size(); ++i) {
        const uint32_t g = raw[i];
        if (!t0.inRange(g)) {
            EXPECT_TRUE(std::isnan(u[i])) << "pixel " << i << " at " << t0[i] << " degC is outside the range";
            continue;
        }
        double sum = 0.0;
        for (int k = 0; k < 5; ++k) {
            // A side whose map leaves the range is replaced by the nominal
            // map: a one-sided difference.
            const bool hiOk = pairs[k][0].inRange(g), loOk = pairs[k][1].inRange(g);
            const double hi = hiOk || !loOk ? pairs[k][0][i] : t0[i], lo = loOk || !hiOk ? pairs[k][1][i] : t0[i];
            const double c = (hi - lo) / (hiOk == loOk ? 2.0 : 1.0);
            sum += c * c;
            if (k == 3 && std::fabs(c) > 0.01) airMatters = true;
            if (k == 4 && std::fabs(c) > 0.01) humidityMatters = true;
        }
        const double slope = (static_cast<double>(table[g + 1]) - table[g - 1]) / 2.0;
        sum += slope * slope / 12.0 + slope * slope * 0.49;
        const double cal = std::max(0.4, 0.01 * std::fabs(t0[i]));
        sum += cal * cal;
        EXPECT_NEAR(u[i], std::sqrt(sum), 2e-4 + 1e-4 * std::sqrt(sum)) << "pixel " << i << " at " << t0[i] << " degC";
        ++checked;
    }
    EXPECT_GT(checked, u.size() / 2);
    EXPECT_TRUE(airMatters);
    EXPECT_TRUE(humidityMatters);

    // The same numbers in the budget of one pixel, with their signs: a
    // hotter object than its surroundings reads lower for a higher
    // emissivity; a warmer reflection explains more of the signal, so every
    // object reads lower.
    const Budget b = est.budgetAt(4, 0); // 100 degC
    EXPECT_NEAR(b.contribution(Input::Emissivity), (pairs[0][0][4] - pairs[0][1][4]) / 2.0, 2e-4);
    EXPECT_LT(b.contribution(Input::Emissivity), 0.0);
    EXPECT_LT(b.contribution(Input::Reflected), 0.0);
    EXPECT_NEAR(b.contribution(Input::Humidity), (pairs[4][0][4] - pairs[4][1][4]) / 2.0, 2e-4);
    EXPECT_NEAR(b.standardK, u[4], 1e-5);
    double shares = 0.0;
    for (int k = 0; k < qzrad::kInputCount; ++k) shares += b.share(static_cast<Input>(k));
    EXPECT_NEAR(shares, 1.0, 1e-9);
}

// Emissivity matters more for hotter objects and lower emissivities; the
// reflected temperature matters more at low emissivity and not at all at
// emissivity 1; emissivity changes sign across the reflected temperature.
TEST(Uncertainty, ContributionsGrowWhereThePhysicsSaysTheyShould) {
    const qzrad::UncertaintyInputs in = onlyInputs(0.02, 2.0, 0.0, 0.0, 0.0);
    auto budgets = [&](double e) {
        Fixture f(smallScene(e, 20.0), {0, 40, 80, 120});
        qzrad::UncertaintyEstimator est(f.cam, in);
        est.update(f.cam);
        std::vector<Budget> b;
        for (int j = 0; j < 4; ++j) b.push_back(est.budgetAt(j, 0));
        return b;
    };
    const std::vector<Budget> hi = budgets(0.95), lo = budgets(0.5), one = budgets(1.0);
    for (int j = 1; j < 4; ++j) {
        if (j >= 2) {
            EXPECT_GT(std::fabs(hi[j].contribution(Input::Emissivity)), 1.2 * std::fabs(hi[j - 1].contribution(Input::Emissivity)))
                << "hotter object, e = 0.95";
        }
        EXPECT_LT(hi[j].contribution(Input::Emissivity), 0.0) << "object above the reflected temperature";
    }
    EXPECT_GT(hi[0].contribution(Input::Emissivity), 0.0) << "object below the reflected temperature";
    for (int j = 0; j < 4; ++j) {
        EXPECT_GT(std::fabs(lo[j].contribution(Input::Emissivity)), 1.5 * std::fabs(hi[j].contribution(Input::Emissivity)));
        EXPECT_LT(lo[j].contribution(Input::Reflected), 5.0 * hi[j].contribution(Input::Reflected));
        EXPECT_LT(hi[j].contribution(Input::Reflected), 0.0);
        // At emissivity 1 nothing is reflected, and the emissivity is only
        // moved downwards (a one-sided difference), still a finite slope.
        EXPECT_NEAR(one[j].contribution(Input::Reflected), 0.0, 1e-3);
        EXPECT_TRUE(std::isfinite(one[j].contribution(Input::Emissivity)));
    }
    EXPECT_LT(one[3].contribution(Input::Emissivity), -0.5);
    EXPECT_EQ(lo[0].leading(), Input::Reflected);
    EXPECT_EQ(hi[3].leading(), Input::Emissivity);
    EXPECT_EQ(hi[3].leadingText().rfind("emissivity: ", 0), 0u) << hi[3].leadingText();
}

// Emissivity 0.99 with u = 0.02: the interval is held at 1 and the slope
// comes from 0.97..1, which agrees with the central difference at 0.98.
TEST(Uncertainty, ClampedIntervalKeepsTheSlope) {
    Fixture f(smallScene(0.99), {80});
    qzrad::UncertaintyEstimator est(f.cam, onlyInputs(0.02, 0, 0, 0, 0));
    est.update(f.cam);
    const double clamped = est.budgetAt(0, 0).contribution(Input::Emissivity);
    const double t1 = mapOf(f.sim, f.raw, {1.0, 20.0, 2.0}, 23.0, 50.0)[0];
    const double t97 = mapOf(f.sim, f.raw, {0.97, 20.0, 2.0}, 23.0, 50.0)[0];
    EXPECT_NEAR(clamped, (t1 - t97) / 0.03 * 0.02, 1e-4);
}

TEST(Uncertainty, CoverageFactorScalesTheMap) {
    Fixture f;
    qzrad::UncertaintyEstimator est(f.cam);
    const std::vector<float> u1 = est.map(f.cam);
    const std::vector<float> &u2 = est.map(f.cam, 2.0);
    size_t finite = 0;
    for (size_t i = 0; i < u1.size(); ++i) {
        if (std::isnan(u1[i])) {
            EXPECT_TRUE(std::isnan(u2[i]));
            continue;
        }
        EXPECT_FLOAT_EQ(u2[i], 2.0f * u1[i]);
        ++finite;
    }
    EXPECT_EQ(finite, u1.size());
    const Budget b = est.budgetAt(3, 0);
    EXPECT_DOUBLE_EQ(b.expandedK(2.0), 2.0 * b.standardK);
    // The default calibration term: 2 degC or 2 % as a rectangular limit.
    EXPECT_NEAR(b.contribution(Input::Calibration), 2.0 / std::sqrt(3.0), 1e-6);
    EXPECT_NEAR(est.budgetAt(6, 0).contribution(Input::Calibration), 0.02 * 120.0 / std::sqrt(3.0), 0.01);
    EXPECT_THROW(est.map(f.cam, 0.0), std::invalid_argument);
}

// One object's pixels: the correlated inputs carry over to the mean
// unchanged, the quantisation falls as 1 / sqrt(n). Hot and cold pixels
// together: the emissivity contributions of opposite sign cancel in part.
TEST(Uncertainty, RegionMeanAveragesCorrelatedAndIndependentPartsDifferently) {
    Fixture f;
    qzrad::UncertaintyInputs in;
    in.noiseGray = 2.0;
    qzrad::UncertaintyEstimator est(f.cam, in);
    est.update(f.cam);
    const auto &obj = f.sim.scene.objects[1]; // the hot mug, a rectangle
    const qzrad::RegionMask mask(qzrad::Region::box("mug", obj.x0 + 1, obj.y0 + 1, obj.x1 - obj.x0 - 2, obj.y1 - obj.y0 - 2), kW, kH);
    const qzrad::RegionUncertainty r = est.region(mask);
    const Budget px = est.budgetAt(obj.x0 + 2, obj.y0 + 2);
    ASSERT_EQ(r.inRange, mask.count());
    ASSERT_GT(r.pixels, 20u);
    const double n = static_cast<double>(r.pixels);
    for (Input i : {Input::Emissivity, Input::Reflected, Input::Distance, Input::Air, Input::Calibration})
        EXPECT_NEAR(r.mean.contribution(i), px.contribution(i), 1e-5) << qzrad::inputName(i);
    for (Input i : {Input::Quantisation, Input::Noise})
        EXPECT_NEAR(r.mean.contribution(i), px.contribution(i) / std::sqrt(n), 1e-6) << qzrad::inputName(i);
    EXPECT_LT(r.mean.standardK, px.standardK);
    EXPECT_NEAR(r.max.standardK, px.standardK, 1e-6);
    EXPECT_NEAR(r.mean.temperatureC, px.temperatureC, 1e-4);
    EXPECT_EQ(est.region(mask.indices()).mean.standardK, r.mean.standardK);

    // Pixel 0 at -10 degC and pixel 6 at 120 degC, both sides of the
    // reflected 20 degC.
    const qzrad::RegionUncertainty mixed = est.region(std::vector<uint32_t>{0, 6});
    const double e0 = est.budgetAt(0, 0).contribution(Input::Emissivity), e6 = est.budgetAt(6, 0).contribution(Input::Emissivity);
    ASSERT_GT(e0, 0.0);
    ASSERT_LT(e6, 0.0);
    EXPECT_NEAR(mixed.mean.contribution(Input::Emissivity), (e0 + e6) / 2.0, 1e-6);
    EXPECT_EQ(mixed.maxIndex, 6u);
    EXPECT_EQ(mixed.minIndex, 0u);
    EXPECT_NEAR(mixed.max.standardK, est.budgetAt(6, 0).standardK, 1e-9);

    EXPECT_THROW(est.region(std::vector<uint32_t>{}), std::invalid_argument);
    EXPECT_THROW(est.region(std::vector<uint32_t>{kW * kH}), std::out_of_range);
}

// A region with its own emissivity gets its own tables: the same as a
// camera with that emissivity.
TEST(Uncertainty, RegionWithItsOwnObjectParameters) {
    Fixture f;
    qzrad::UncertaintyEstimator est(f.cam);
    est.update(f.cam);
    const ObjectParams own{0.7, 30.0, 2.0};
    const qzrad::RegionUncertainty r = est.region(qzrad::RegionMask(qzrad::Region::spot("p", 6, 0).with(own), kW, kH));

    qzrad::Camera other(f.sim.calibration, kW, kH);
    other.setObject(own);
    other.push(f.raw);
    qzrad::UncertaintyEstimator ref(other);
    ref.update(other);
    EXPECT_NEAR(r.mean.standardK, ref.budgetAt(6, 0).standardK, 1e-6);
    EXPECT_NEAR(r.mean.temperatureC, other.temperatureMap()[6], 0.01);
    EXPECT_GT(r.mean.standardK, est.budgetAt(6, 0).standardK);
}

// Out of the calibrated range (range 0 ends at 150 degC): no uncertainty;
// a held frame: none anywhere.
TEST(Uncertainty, OutOfRangeAndHeldPixelsHaveNoUncertainty) {
    Fixture f(smallScene(1.0), {100, 149, 170});
    qzrad::UncertaintyEstimator est(f.cam);
    const std::vector<float> &u = est.map(f.cam);
    EXPECT_TRUE(std::isfinite(u[0]));
    EXPECT_TRUE(std::isfinite(u[1]));
    EXPECT_TRUE(std::isnan(u[2]));
    EXPECT_EQ(est.budgetAt(2, 0).status, qzrad::RangeStatus::AboveRange);
    EXPECT_EQ(est.budgetAt(2, 0).leadingText(), "none");
    const qzrad::RegionUncertainty r = est.region(std::vector<uint32_t>{1, 2});
    EXPECT_EQ(r.inRange, 1u);
    EXPECT_TRUE(std::isnan(r.max.standardK));
    EXPECT_NEAR(r.mean.standardK, est.budgetAt(1, 0).standardK, 1e-9);

    qzsim::Telemetry tm = qzsim::telemetryAt(f.sim.model, f.sim.scene, 0);
    tm.holdFlag1 = 1;
    std::vector<uint16_t> held = f.raw;
    qzsim::encodeInfoRows(f.sim.model, tm, kW, held.data() + kW * kH);
    f.cam.push(held);
    const std::vector<float> &uh = est.map(f.cam);
    for (float v : uh) ASSERT_TRUE(std::isnan(v));
    EXPECT_EQ(est.budgetAt(0, 0).status, qzrad::RangeStatus::Held);
}

// The estimator only reads the user's camera: its map, object parameters,
// air temperature and table builds stay as they were. It follows the
// camera's new frames and parameter changes.
TEST(Uncertainty, LeavesTheCameraAloneAndFollowsIt) {
    Fixture f;
    const std::vector<float> before = f.cam.temperatureMap();
    const uint64_t builds = f.cam.tableBuilds();
    const ObjectParams o = f.cam.object();
    const double air = f.cam.airTemperature();
    qzrad::UncertaintyEstimator est(f.cam);
    est.map(f.cam);
    est.budgetAt(1, 1);
    EXPECT_EQ(f.cam.tableBuilds(), builds);
    EXPECT_EQ(f.cam.object(), o);
    EXPECT_EQ(f.cam.airTemperature(), air);
    EXPECT_FALSE(f.cam.airTemperatureOverride().has_value());
    EXPECT_EQ(f.cam.temperatureMap(), before);

    // Nothing new: no new tables. A new emissivity: new tables, larger
    // reflected contribution.
    const uint64_t own = est.tableBuilds();
    const double refl = est.budgetAt(4, 0).contribution(Input::Reflected);
    est.map(f.cam);
    EXPECT_EQ(est.tableBuilds(), own);
    f.cam.setEmissivity(0.6);
    est.map(f.cam);
    EXPECT_LT(est.budgetAt(4, 0).contribution(Input::Reflected), 3.0 * refl);
    f.cam.push(f.raw);
    est.map(f.cam);
    EXPECT_EQ(est.frame(), 2u);
}

TEST(Uncertainty, RefusesBadInputsAndMisuse) {
    Fixture f;
    qzrad::UncertaintyInputs bad;
    bad.emissivity = -0.01;
    EXPECT_THROW(qzrad::UncertaintyEstimator(f.cam, bad), std::invalid_argument);
    bad = {};
    bad.reflectedK = std::nan("");
    EXPECT_THROW(qzrad::UncertaintyEstimator(f.cam, bad), std::invalid_argument);
    bad = {};
    bad.humidity = 1.5;
    EXPECT_THROW(qzrad::UncertaintyEstimator(f.cam, bad), std::invalid_argument);

    qzrad::UncertaintyEstimator est(f.cam);
    EXPECT_THROW(est.budgetAt(0, 0), std::logic_error);
    qzrad::Camera fresh(f.sim.calibration, kW, kH);
    EXPECT_THROW(est.map(fresh), std::logic_error);
    qzrad::Camera wide(f.sim.calibration, kW * 2, kH);
    EXPECT_THROW(est.update(wide), std::invalid_argument);
    est.update(f.cam);
    EXPECT_THROW(est.budgetAt(kW, 0), std::out_of_range);
    EXPECT_THROW(est.budgetOfGray(16384), std::invalid_argument);

    qzrad::UncertaintyInputs fn;
    fn.calibration.of = [](double) { return -1.0; };
    qzrad::UncertaintyEstimator neg(f.cam, fn);
    EXPECT_THROW(neg.map(f.cam), std::invalid_argument);
}

TEST(Uncertainty, Json) {
    Fixture f;
    qzrad::UncertaintyEstimator est(f.cam);
    est.update(f.cam);
    const Budget b = est.budgetAt(6, 0);
    const nlohmann::json j = nlohmann::json::parse(qzrad::toJson(b, 2.0, qzrad::Unit::Fahrenheit));
    EXPECT_EQ(j["unit"], "degF");
    EXPECT_EQ(j["status"], "in range");
    EXPECT_NEAR(j["temperature"].get<double>(), b.temperatureC * 1.8 + 32, 1e-6);
    EXPECT_NEAR(j["expanded_uncertainty"].get<double>(), 2.0 * 1.8 * b.standardK, 1e-9);
    EXPECT_EQ(j["leading"], qzrad::inputKey(b.leading()));
    EXPECT_NEAR(j["contributions"]["emissivity"]["value"].get<double>(), 1.8 * b.contribution(Input::Emissivity), 1e-9);

    const nlohmann::json r = nlohmann::json::parse(qzrad::toJson(est.region(std::vector<uint32_t>{kW + 5, 6}), kW));
    EXPECT_EQ(r["max"]["at"], nlohmann::json::array({6, 0}));
    EXPECT_EQ(r["pixels"], 2);

    const nlohmann::json in = nlohmann::json::parse(qzrad::toJson(est.inputs()));
    EXPECT_DOUBLE_EQ(in["emissivity"].get<double>(), 0.02);
    EXPECT_TRUE(in["calibration"].is_object());
}

namespace {

// The region budget written out pixel by pixel in the order of the pixels
// given, from the per-gray budgets: the correlated contributions added, the
// independent ones (quantisation, noise) added as squares.
qzrad::RegionUncertainty regionByPixel(qzrad::UncertaintyEstimator &est, const std::vector<uint16_t> &gray,
                                       const std::vector<uint32_t> &pixels, const std::optional<ObjectParams> &object) {
    qzrad::RegionUncertainty r;
    r.pixels = pixels.size();
    std::array<double, qzrad::kInputCount> sum{};
    double tsum = 0.0;
    uint32_t gmin = 0, gmax = 0;
    for (size_t k = 0; k < pixels.size(); ++k) {
        const uint32_t g = std::min<uint32_t>(gray[pixels[k]], 16383);
        if (k == 0 || g > gmax) gmax = g, r.maxIndex = pixels[k];
        if (k == 0 || g < gmin) gmin = g, r.minIndex = pixels[k];
        const Budget b = est.budgetOfGray(g, object);
        if (b.status != qzrad::RangeStatus::InRange) continue;
        ++r.inRange;
        tsum += b.temperatureC;
        for (int i = 0; i < qzrad::kInputCount; ++i) {
            const double c = b.contributionK[static_cast<size_t>(i)];
            const bool independent = i == static_cast<int>(Input::Quantisation) || i == static_cast<int>(Input::Noise);
            sum[static_cast<size_t>(i)] += independent ? c * c : c;
        }
    }
    const double n = static_cast<double>(r.inRange);
    r.mean.temperatureC = tsum / n;
    double var = 0.0;
    for (int i = 0; i < qzrad::kInputCount; ++i) {
        const bool independent = i == static_cast<int>(Input::Quantisation) || i == static_cast<int>(Input::Noise);
        const double s = sum[static_cast<size_t>(i)];
        r.mean.contributionK[static_cast<size_t>(i)] = independent ? std::sqrt(s) / n : s / n;
        var += r.mean.contributionK[static_cast<size_t>(i)] * r.mean.contributionK[static_cast<size_t>(i)];
    }
    r.mean.standardK = std::sqrt(var);
    r.min = est.budgetOfGray(gmin, object);
    r.max = est.budgetOfGray(gmax, object);
    return r;
}

// Equal, or both NaN (outside the range).
bool same(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

void expectSameBudget(const Budget &a, const Budget &b, const std::string &what) {
    EXPECT_TRUE(same(a.standardK, b.standardK)) << what << ": " << a.standardK << " against " << b.standardK;
    EXPECT_TRUE(same(a.temperatureC, b.temperatureC)) << what << ": " << a.temperatureC << " against " << b.temperatureC;
    for (int i = 0; i < qzrad::kInputCount; ++i) {
        const double x = a.contributionK[static_cast<size_t>(i)], y = b.contributionK[static_cast<size_t>(i)];
        EXPECT_TRUE(same(x, y)) << what << " input " << i << ": " << x << " against " << y;
    }
}

} // namespace

// Region budgets equal the pixel-by-pixel sums exactly on a noisy frame:
// one pixel, pixels at the frame's edges and corners, a region with pixels
// below and above the range and one with its own emissivity.
TEST(Uncertainty, RegionBudgetsEqualThePixelByPixelSums) {
    qzsim::SceneParams p = smallScene();
    p.noiseSigma = 4.0;
    Fixture f(p);
    // Grays outside the range in the last row.
    f.raw[static_cast<size_t>(kH - 1) * kW + 3] = 0;
    f.raw[static_cast<size_t>(kH - 1) * kW + 4] = 16383;
    f.raw[static_cast<size_t>(kH - 1) * kW + 5] = 65535;
    f.cam.push(f.raw);
    qzrad::UncertaintyInputs in;
    in.noiseGray = 2.0;
    qzrad::UncertaintyEstimator est(f.cam, in);
    est.update(f.cam);
    const std::vector<uint16_t> &gray = f.cam.lastFrame();
    const ObjectParams own{0.6, 30.0, 1.0};
    const std::vector<qzrad::Region> regions = {
        qzrad::Region::spot("one", 7, 9),
        qzrad::Region::box("whole", 0, 0, kW, kH),
        qzrad::Region::box("bottom_edge", 0, kH - 3, kW, 3),
        qzrad::Region::ellipse("corner", kW - 20, kH - 20, 20, 20),
        qzrad::Region::box("own_emissivity", 5, 5, 30, 20).with(own),
    };
    for (const qzrad::Region &reg : regions) {
        const qzrad::RegionMask mask(reg, kW, kH);
        const qzrad::RegionUncertainty fast = est.region(mask);
        const qzrad::RegionUncertainty plain = regionByPixel(est, gray, mask.indices(), reg.object);
        EXPECT_EQ(fast.pixels, plain.pixels) << reg.name;
        EXPECT_EQ(fast.inRange, plain.inRange) << reg.name;
        EXPECT_EQ(fast.minIndex, plain.minIndex) << reg.name;
        EXPECT_EQ(fast.maxIndex, plain.maxIndex) << reg.name;
        expectSameBudget(fast.mean, plain.mean, reg.name + " mean");
        expectSameBudget(fast.min, plain.min, reg.name + " min");
        expectSameBudget(fast.max, plain.max, reg.name + " max");
    }
    EXPECT_LT(est.region(qzrad::RegionMask(regions[2], kW, kH)).inRange, 3u * kW);
}

// Frames that change nothing the tables read keep the sensitivity tables
// of the frame before (only the nominal table is built to check that);
// a frame whose internal temperatures moved builds them all again. Either
// way the map, budgets and regions are those of a fresh estimator.
TEST(Uncertainty, SteadyFramesKeepTheirTablesAndMatchAFreshEstimator) {
    qzsim::SceneParams p = smallScene();
    p.noiseSigma = 4.0;
    SimCore sim(p);
    qzrad::Camera cam(sim.calibration, kW, kH);
    cam.setObject({p.emissivity, p.reflectedTemp, p.distance});
    qzrad::UncertaintyEstimator est(cam);
    qzsim::Telemetry warmer = qzsim::telemetryAt(sim.model, sim.scene, 0);
    warmer.sensorTemp += 1.5;
    warmer.cavTemp += 1.5;
    const std::vector<std::vector<uint16_t>> frames = {sim.frame(0), sim.frame(1), sim.frame(2), sim.frameWith(3, warmer)};
    const qzrad::RegionMask mask(qzrad::Region::box("b", 3, 4, 40, 30), kW, kH);
    uint64_t builds = 0;
    for (size_t k = 0; k < frames.size(); ++k) {
        cam.push(frames[k]);
        const std::vector<float> map = est.map(cam, 2.0);
        const uint64_t built = est.tableBuilds() - builds;
        builds = est.tableBuilds();
        if (k == 1 || k == 2) {
            EXPECT_EQ(built, 1u) << "frame " << k;
        }
        if (k == 3) {
            EXPECT_GT(built, 1u);
        }

        qzrad::UncertaintyEstimator fresh(cam);
        const std::vector<float> want = fresh.map(cam, 2.0);
        ASSERT_EQ(map.size(), want.size());
        for (size_t i = 0; i < map.size(); ++i)
            if (!(std::isnan(map[i]) && std::isnan(want[i]))) {
                ASSERT_EQ(map[i], want[i]) << "frame " << k << " pixel " << i;
            }
        const std::string at = "frame " + std::to_string(k);
        expectSameBudget(est.budgetAt(10, 10), fresh.budgetAt(10, 10), at);
        expectSameBudget(est.region(mask).mean, fresh.region(mask).mean, at + " region");
    }
}
