// The drift coefficients' part of the fit: what the rig's steps can tell of
// them (the chamber steps move the cavity away from its calibration value,
// the warm-up also the rise over the HEP reference and the offset aged since
// the last zero set) is in the observations; whatever they leave
// undetermined (a rig with one chamber above the reference cannot tell the
// responsivity's quadratic term from its linear one) is held by the model's
// production tolerances as a prior.
#include <cmath>

#include "radiometric_fit.hpp"

namespace qzlab {

const char *driftParamName(int i) {
    static const char *names[kDriftParams] = {"k0", "k4", "a", "b", "z", "c0", "c1", "q"};
    return i >= 0 && i < kDriftParams ? names[i] : "?";
}

DriftPrior productionTolerances(const Drift &nominal) {
    DriftPrior p;
    p.nominal = nominal;
    // Spread of the model's units as stated for its production: the
    // self-emission share +-0.04 absolute and its change +-25 %, the rise and
    // zero-set coefficients +-15 %, the responsivity drift +-0.0003 and
    // +-0.00001 per degC (degC^2); the drift the block cannot state
    // allowed up to 0.05 gray per degC^2.
    p.sigma = {0.04, 0.25 * std::fabs(nominal[1]), 0.15 * std::fabs(nominal[2]), 0.15 * std::fabs(nominal[3]),
               0.15 * std::fabs(nominal[4]), 0.0003, 0.00001, 0.05};
    for (double &s : p.sigma)
        if (!(s > 0.0)) s = 1e-3;
    return p;
}

} // namespace qzlab
