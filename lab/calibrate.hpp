// Calibrating a unit from its rig folder: the non-uniformity correction, the
// fit of the block's coefficients, the block, and the validation on the
// steps the fit never saw. Everything is computed before anything is
// written; the outputs are then written whole.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "nuc.hpp"
#include "qzrad/calibration.hpp"
#include "qzrad/correction.hpp"
#include "qzrad/report.hpp"
#include "radiometric_fit.hpp"
#include "rig.hpp"

namespace qzlab {

struct CalibrateOptions {
    qzrad::CorrectionLimits limits;
    // Called with the share of the work done (0..1) and what is being done.
    std::function<void(double, const std::string &)> progress;
};

struct UnitCalibration {
    RigPlan rig;
    NucFit nuc;
    RadiometricFit fit;
    BlockConstants constants;
    double referenceChamberC = 23.0;   // the chamber of most fit steps (the correction's)
    std::vector<Response> nominalResponse;
    Drift nominalDrift{};
    std::optional<qzrad::Calibration> block;   // set once the fit is done
    nlohmann::ordered_json validation;
    // Mean reading minus the blackbody per pixel (NaN for bad pixels) of
    // one validation step (the NETD step when there is one).
    std::vector<float> residualMapC;
    // Measured minus fitted gray of every fit step, and of the warm-up's
    // frames (by time since power-on).
    std::vector<std::pair<std::string, double>> stepResidualGray;
    std::vector<std::pair<double, double>> warmupResidualGray;
    std::string residualStep;
    qzrad::ReportDocument report;
};

// Throws LabError naming the step (or rig.json, calib.bin, the fit) for
// anything that keeps the unit from being calibrated.
UnitCalibration calibrateUnit(const std::string &rigDir, const CalibrateOptions &options = {});

// DIR/correction.nc, DIR/calib.bin, DIR/validation.json, DIR/validation.pdf,
// each written whole (the folder is created when missing).
void writeCalibrationOutputs(const UnitCalibration &c, const std::string &outDir);

// The fitted block's model text: the unit's serial and that it was
// calibrated on its rig (at most 63 characters).
std::string fittedModelText(const RigPlan &rig);

} // namespace qzlab
