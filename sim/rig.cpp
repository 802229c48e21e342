// The calibration rig's run plan and the scene of each of its steps.
#include "rig.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <limits>
#include <stdexcept>

#include "qzsim_detail.h"

namespace qzsim {

namespace {

// Lays out a calibration run as a flat list of steps on one clock, seconds since power-on, and
// turns a step into a scene that can be rendered. rigSteps appends steps through small lambdas
// that share the running time t, so the order of the calls sets both the list and the schedule.
// rigScene copies the caller's parameters and overwrites what the step dictates. NaN as blackbody
// temperature marks a step without one, and both stepName and rigScene test for it.
constexpr double kNone = std::numeric_limits<double>::quiet_NaN();

// Blackbody temperatures (degC) of the steps. Validation temperatures
// appear in no fit list and validation chambers in no fit chamber.
constexpr double kFitR0[] = {-15.0, 0.0, 15.0, 25.0, 45.0, 65.0, 90.0, 115.0, 140.0};
constexpr double kFitR1[] = {5.0, 60.0, 120.0, 190.0, 260.0, 340.0, 420.0, 500.0, 560.0};
constexpr double kChamberFit[] = {13.0, 28.0, 35.0};
constexpr double kChamberFitR0[] = {0.0, 45.0, 90.0, 140.0};
constexpr double kChamberFitR1[] = {60.0, 260.0, 500.0};
constexpr double kValidR0[] = {30.0, 34.0, 36.0, 37.0, 39.0, 55.0, 105.0};
constexpr double kValidR1[] = {100.0, 300.0, 450.0};
constexpr double kChamberValid[] = {18.0, 31.0};
constexpr double kChamberValidR0[] = {30.0, 37.0, 70.0};
constexpr double kChamberValidR1[] = {240.0};

// Temperatures are rounded to whole degrees, so names stay unique only while a series' values
// differ after rounding. A blackbody at -15 in range 0 and chamber 23 gives "fit-r0-bbm015-ch23":
// the m replaces the minus sign.
std::string stepName(RigPurpose purpose, int range, double bb, double chamber) {
    char buf[64];
    const char *what = rigPurposeName(purpose);
    const int ch = static_cast<int>(std::lround(chamber));
    if (std::isnan(bb)) {
        std::snprintf(buf, sizeof buf, "%s-r%d-ch%02d", what, range, ch);
    } else {
        const long b = std::lround(bb);
        std::snprintf(buf, sizeof buf, "%s-r%d-bb%s%03ld-ch%02d", what, range, b < 0 ? "m" : "", std::labs(b), ch);
    }
    return buf;
}

} // namespace

const char *rigPurposeName(RigPurpose p) {
    switch (p) {
    case RigPurpose::Fit: return "fit";
    case RigPurpose::Validation: return "validation";
    case RigPurpose::WarmUp: return "warmup";
    case RigPurpose::Shutter: return "shutter";
    }
    return "fit";
}

std::vector<RigStep> rigSteps(int framesPerStep) {
    if (framesPerStep < 1 || framesPerStep > 10000) throw std::invalid_argument("frames per rig step must be 1..10000");
    std::vector<RigStep> steps;
    // The extra frame puts one at each end of the interval: 1800 s at 0.1 frames per second is 180
    // intervals, so 181 frames from t = 0 to t = 1800.
    const int warmUpFrames = static_cast<int>(std::lround(kWarmUpS * kWarmUpFrameRate)) + 1;
    steps.push_back({stepName(RigPurpose::WarmUp, 0, kWarmUpBlackbodyC, kRigReferenceChamberC), RigPurpose::WarmUp, 0,
                     kWarmUpBlackbodyC, kRigReferenceChamberC, false, 0.0, warmUpFrames, kWarmUpFrameRate});
    // Counted from power-on, not from the end of the warm-up, so the first settled step starts at
    // 14400 s.
    double t = kRigSettleS;
    auto add = [&](RigPurpose purpose, int range, double bb, double chamber) {
        steps.push_back({stepName(purpose, range, bb, chamber), purpose, range, bb, chamber, true, t, framesPerStep, kRigFrameRate});
        t += kRigStepS;
    };
    auto series = [&](RigPurpose purpose, int range, const double *bb, size_t n, double chamber) {
        for (size_t i = 0; i < n; ++i) add(purpose, range, bb[i], chamber);
    };
    // Comes on top of the 600 s already added for the last step. The 30 steps at the reference
    // chamber end at 14400 + 18000 = 32400 s, so the first step at 13 degC starts at 46800 s.
    auto chamberChange = [&] { t += kRigSettleS; };
    // The reference chamber: both ranges, their shutter frames, the
    // validation temperatures.
    const double ref = kRigReferenceChamberC;
    series(RigPurpose::Fit, 0, kFitR0, std::size(kFitR0), ref);
    series(RigPurpose::Validation, 0, kValidR0, std::size(kValidR0), ref);
    add(RigPurpose::Shutter, 0, kNone, ref);
    series(RigPurpose::Fit, 1, kFitR1, std::size(kFitR1), ref);
    series(RigPurpose::Validation, 1, kValidR1, std::size(kValidR1), ref);
    add(RigPurpose::Shutter, 1, kNone, ref);
    // The chamber moves through 13, 18, 28, 31 and 35 degC.
    const double chambers[] = {kChamberFit[0], kChamberValid[0], kChamberFit[1], kChamberValid[1], kChamberFit[2]};
    for (double ch : chambers) {
        chamberChange();
        // Exact comparison of doubles works here because the values in chambers are copied from
        // the same arrays.
        const bool fit = std::find(std::begin(kChamberFit), std::end(kChamberFit), ch) != std::end(kChamberFit);
        const RigPurpose purpose = fit ? RigPurpose::Fit : RigPurpose::Validation;
        if (fit) {
            series(purpose, 0, kChamberFitR0, std::size(kChamberFitR0), ch);
            add(RigPurpose::Shutter, 0, kNone, ch);
            series(purpose, 1, kChamberFitR1, std::size(kChamberFitR1), ch);
        } else {
            series(purpose, 0, kChamberValidR0, std::size(kChamberValidR0), ch);
            series(purpose, 1, kChamberValidR1, std::size(kChamberValidR1), ch);
        }
    }
    return steps;
}

Scene rigScene(const CameraModel &cam, const RigStep &step, size_t index, const SceneParams &base) {
    Scene s;
    SceneParams &p = s.params;
    p = base;
    p.scenario = step.purpose == RigPurpose::WarmUp ? Scenario::WarmUp : Scenario::Steady;
    // Without a cold start internalTemps applies the full rise at any time, which is what makes
    // the other steps settled.
    p.coldStart = step.purpose == RigPurpose::WarmUp;
    p.airTemp = step.chamberC;
    // With no air step, every lagged view of the air equals the chamber temperature.
    p.airStep = p.airStepStart = p.airStepDuration = 0.0;
    p.reflectedTemp = step.chamberC;
    p.emissivity = kBlackbodyEmissivity;
    p.distance = cam.calibDistance;
    p.range = step.range;
    p.frames = step.frames;
    p.frameRate = step.frameRate;
    p.startS = step.startS;
    // Shutter steps have no blackbody temperature; the chamber's keeps the background a number.
    p.backgroundTemp = std::isnan(step.blackbodyC) ? step.chamberC : step.blackbodyC;
    // Mixing in the index gives each step its own noise, repeatable from the same base seed and
    // index.
    p.seed = detail::SplitMix{base.seed * 0x2545F4914F6CDD1Dull + index}.next();
    s.background = p.backgroundTemp;
    // Every pixel is background (-1), as the scene has no objects. ownerAt returns this map
    // unchanged because the scenario is never Live here.
    s.owner.assign(static_cast<size_t>(p.width) * p.height, -1);
    return s;
}

} // namespace qzsim
