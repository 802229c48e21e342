// The least-squares fit of the block's coefficients to the corrected field
// grays of the rig's steps (Ceres): the response of each range and the
// drift coefficients in one problem, the drift held near the model's
// production tolerances where the steps cannot tell its terms apart, and the
// parameter uncertainties from the fit's covariance.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "response_model.hpp"

namespace qzlab {

using Response = std::array<double, kResponseParams>;
using Drift = std::array<double, kDriftParams>;

// Names as the report gives them: "Rg", "B", "F", "Og"; "k0", "k4", "a",
// "b", "z", "c0", "c1".
const char *responseParamName(int i);
const char *driftParamName(int i);

// How far the unit's drift coefficients may lie from the model's nominal
// ones (standard deviation of the prior; drift_fit.cpp).
struct DriftPrior {
    Drift nominal{};
    Drift sigma{};
};
DriftPrior productionTolerances(const Drift &nominal);

struct RadiometricFit {
    std::vector<Response> response;          // per range
    Drift drift{};
    // Covariance of all parameters, ranges' responses first (4 each), then
    // the drift; row-major, size (4 ranges + 7)^2.
    std::vector<double> covariance;
    size_t parameterCount() const { return response.size() * kResponseParams + kDriftParams; }
    double sigmaOf(size_t index) const;      // sqrt of the diagonal
    std::vector<double> residualGray;        // per observation, measured - model
    double rmsGray = 0.0, reducedChi2 = 0.0;
    int iterations = 0;
    bool converged = false;
    std::string summary;                     // the solver's brief report
};

// Throws LabError("radiometric fit", ...) when the solver fails or the
// covariance cannot be computed (parameters the steps do not determine).
RadiometricFit fitRadiometry(const std::vector<GrayObservation> &observations, const BlockConstants &constants,
                             const std::vector<Response> &start, const DriftPrior &prior);

// The model's gray with the fitted (or any) coefficients.
double predictGray(const Response &r, const Drift &d, const GrayObservation &o, const BlockConstants &c);

// The standard uncertainty (K) of a blackbody-equivalent temperature of
// range r read with the fitted coefficients, at the conditions of `o`,
// from the parameter covariance.
double temperatureUncertaintyK(const RadiometricFit &fit, const GrayObservation &o, const BlockConstants &c);

} // namespace qzlab
