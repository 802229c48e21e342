// Monte Carlo check of the predicted uncertainty against the simulated core.
// Each draw takes the true emissivity, reflected temperature, distance and
// air temperature from normal distributions with the stated standard
// uncertainties, renders pixels at fixed true object temperatures with
// those values (the simulated core's own forward model), and measures them
// through a camera that is told the nominal values. The standard deviation
// of the errors over the draws must match the predicted standard
// uncertainty of each temperature within 15 %.
//
// The gray quantisation takes part by itself: the drawn inputs move the
// continuous gray of a pixel by many gray steps, so its rounding error is
// uniform over the draws. The calibration term is switched off: the
// simulated core is its own calibration, exact by construction, so there is
// nothing to draw. The humidity does not enter the simulated core (its
// atmosphere is a distance fit) and is checked by the sensitivity tests.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "qzrad/camera.hpp"
#include "qzrad/uncertainty.hpp"
#include "sim_fixture.hpp"

namespace {

constexpr int kW = 64, kH = 48;
const double kTemps[] = {-10.0, 0.0, 20.0, 40.0, 60.0, 90.0, 120.0};
constexpr int kNT = sizeof kTemps / sizeof kTemps[0];

struct Nominal {
    double emissivity, reflectedC, distanceM, airC;
};

struct McCase {
    const char *name;
    Nominal nominal;
    qzrad::UncertaintyInputs inputs; // calibration off, humidity 0
};

qzrad::UncertaintyInputs inputs(double e, double r, double d, double a) {
    qzrad::UncertaintyInputs in;
    in.emissivity = e;
    in.reflectedK = r;
    in.distanceM = d;
    in.airK = a;
    in.humidity = 0.0;
    in.calibration = qzrad::CalibrationUncertainty::none();
    return in;
}

// A frame whose pixel j shows an object at kTemps[j] (the rest of the image
// the standard scene) seen with the scene inputs of v, through the
// simulated core's forward model: the radiance balance with the drawn
// emissivity, reflected and air temperature and the transmittance of the
// drawn distance, then the detector. The camera itself stays at its
// calibration conditions (its rows as they are), so that the air drawn is
// the air along the path, not a change of the camera's own ambient.
std::vector<uint16_t> renderPixels(const qzsim::CameraModel &model, const std::vector<uint16_t> &base, const Nominal &v) {
    std::vector<uint16_t> raw = base;
    const qzsim::InternalTemps it = qzsim::calibrationTemps(model);
    const double tau = qzsim::transmittance(model, 0, v.distanceM);
    for (int j = 0; j < kNT; ++j) {
        const double tb = qzsim::blackbodyEquivalent(kTemps[j] + qzsim::kZeroCelsius, v.emissivity, v.reflectedC + qzsim::kZeroCelsius,
                                                     v.airC + qzsim::kZeroCelsius, tau);
        raw[static_cast<size_t>(j)] = static_cast<uint16_t>(std::lround(qzsim::driftingGray(model, 0, it, tb)));
    }
    return raw;
}

void PrintTo(const McCase &c, std::ostream *os) { *os << c.name; }

class UncertaintyMonteCarlo : public ::testing::TestWithParam<McCase> {};

TEST_P(UncertaintyMonteCarlo, SpreadOfErrorsMatchesThePrediction) {
    const McCase &c = GetParam();
    qzsim::CameraModel model;
    const qzrad::Calibration cal = qzrad::Calibration::fromBytes(qzsim::buildCalibration(model));
    qzsim::SceneParams sp;
    sp.width = kW;
    sp.height = kH;
    const std::vector<uint16_t> base = qzsim::renderFrame(model, qzsim::makeScene(model, sp), 0).raw;
    qzrad::Camera cam(cal, kW, kH);
    cam.setObject({c.nominal.emissivity, c.nominal.reflectedC, c.nominal.distanceM});
    cam.setAirTemperature(c.nominal.airC);

    // The prediction: the scene at the nominal values.
    qzrad::UncertaintyEstimator est(cam, c.inputs);
    cam.push(renderPixels(model, base, c.nominal));
    est.update(cam);
    double predicted[kNT];
    for (int j = 0; j < kNT; ++j) {
        const qzrad::Budget b = est.budgetAt(j, 0);
        ASSERT_EQ(b.status, qzrad::RangeStatus::InRange) << kTemps[j];
        predicted[j] = b.standardK;
    }

    std::mt19937_64 rng(20240917);
    std::normal_distribution<double> unit(0.0, 1.0);
    constexpr int kDraws = 400;
    double sum[kNT] = {}, sum2[kNT] = {};
    for (int n = 0; n < kDraws; ++n) {
        Nominal truth = c.nominal;
        truth.emissivity += c.inputs.emissivity * unit(rng);
        truth.reflectedC += c.inputs.reflectedK * unit(rng);
        truth.distanceM += c.inputs.distanceM * unit(rng);
        truth.airC += c.inputs.airK * unit(rng);
        ASSERT_LE(truth.emissivity, 1.0);
        cam.push(renderPixels(model, base, truth));
        const std::vector<float> &t = cam.temperatureMap();
        for (int j = 0; j < kNT; ++j) {
            const double err = t[static_cast<size_t>(j)] - kTemps[j];
            sum[j] += err;
            sum2[j] += err * err;
        }
    }
    for (int j = 0; j < kNT; ++j) {
        const double mean = sum[j] / kDraws;
        const double observed = std::sqrt((sum2[j] - kDraws * mean * mean) / (kDraws - 1));
        std::printf("  %-12s %6.1f degC  predicted %.4f K  observed %.4f K  ratio %.3f\n", c.name, kTemps[j], predicted[j], observed,
                    observed / predicted[j]);
        EXPECT_NEAR(observed / predicted[j], 1.0, 0.15) << c.name << " at " << kTemps[j] << " degC";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, UncertaintyMonteCarlo,
    ::testing::Values(
        // Indoors, tabulated emissivity, reflected from the room.
        McCase{"indoor", {0.90, 20.0, 2.0, 23.0}, inputs(0.02, 2.0, 0.2, 1.0)},
        // A shiny surface: the reflected temperature leads.
        McCase{"low_emiss", {0.60, 25.0, 3.0, 23.0}, inputs(0.03, 3.0, 0.3, 1.0)},
        // A long outdoor path: distance and air through the transmittance.
        McCase{"long_path", {0.97, 10.0, 1500.0, 23.0}, inputs(0.005, 1.0, 300.0, 2.0)},
        // The air alone over a long path: what the path emits.
        McCase{"air_path", {0.97, 10.0, 3000.0, 23.0}, inputs(0.0, 0.0, 0.0, 5.0)},
        // The distance alone.
        McCase{"distance", {0.95, 20.0, 1000.0, 23.0}, inputs(0.0, 0.0, 200.0, 0.0)}),
    [](const ::testing::TestParamInfo<McCase> &i) { return std::string(i.param.name); });

} // namespace
