// The gray the measurement library expects from a blackbody, written out as
// the library's base-gray and response steps compute it (without their
// whole-gray truncations), so that a fit of the block's coefficients to
// measured grays finds the block the library then measures right with.
//
// Per range: the lens response L(T) = Rg / (exp(B / T) - F) + Og, with Rg the
// lens gain times R and Og the lens gain times O plus the lens offset (the
// block states each pair as two numbers; only the products reach the gray).
// Shared by the ranges: the drift of the base gray with the cavity (k0, k4),
// the rise over the HEP reference (a, b), the zero set (z) and the
// responsivity change above the calibration cavity temperature (c0, c1).
// One more, q: a gray offset quadratic in the cavity's distance from its
// calibration temperature, which no field of the block states. Left out, it
// would pass into the self-emission terms (in one range it looks like k4);
// the fit takes it apart from them with both ranges, and the block is
// written without it.
#pragma once

#include <algorithm>
#include <cmath>

namespace qzlab {

constexpr double kZeroCelsius = 273.15;
constexpr int kResponseParams = 4;   // Rg, B, F, Og
constexpr int kDriftParams = 8;      // k0, k4, a, b, z, c0, c1, q

// What the block fixes and the fit does not change: the conditions at
// calibration and the optics transmittance.
struct BlockConstants {
    double calibCavityC = 31.0, calibHepRefC = 25.0;
    double calibOptTransmit = 1.0;
};

// One measured gray and the conditions it was taken in.
struct GrayObservation {
    int range = 0;
    double gray = 0.0, sigma = 1.0;   // corrected field gray, its standard uncertainty
    // The blackbody-equivalent temperature the detector saw (K).
    double bbKelvin = 0.0;
    double cavityC = 0.0, hepRefC = 0.0, zeroSetC = 0.0, opticsC = 0.0, opticsTransmit = 1.0;
    bool zeroSetOff = false;
    int step = -1;                    // index of the rig step
};

// The blackbody-equivalent temperature (K) of an object at objC with
// emissivity e, surroundings at reflC and air at airC, transmittance 1: the
// library's radiance balance.
inline double blackbodyEquivalentK(double objC, double e, double reflC, double airC) {
    const double to = objC + kZeroCelsius, tr = reflC + kZeroCelsius, ta = airC + kZeroCelsius;
    const double w = e * std::pow(to, 4) + (1.0 - e) * std::pow(tr, 4) - 0.029999971 * std::pow(ta, 4);
    return std::pow(w / 0.97, 0.25);
}

template <class T>
T modelGray(const T *resp, const T *drift, const GrayObservation &o, const BlockConstants &c) {
    using std::exp;
    using std::pow;
    using std::sqrt;
    const T &Rg = resp[0], &B = resp[1], &F = resp[2], &Og = resp[3];
    const T &k0 = drift[0], &k4 = drift[1], &a = drift[2], &b = drift[3], &z = drift[4], &c0 = drift[5], &c1 = drift[6],
            &q = drift[7];
    auto L = [&](double kelvin) { return Rg / (exp(B / kelvin) - F) + Og; };
    const double t0 = c.calibCavityC + kZeroCelsius;
    const T base = L(t0);
    const double tauCal = std::clamp(c.calibOptTransmit, 0.01, 1.0), tauCur = std::clamp(o.opticsTransmit, 0.01, 1.0);
    const double ratio = o.opticsTransmit / std::max(c.calibOptTransmit, 0.01);
    auto P = [&](double kelvin) { return ratio * (L(kelvin) - base); };
    const double d = o.cavityC - c.calibCavityC;
    const T rate = d > 0.0 ? T(1.0) + c0 * d + c1 * (d * d) : T(1.0);
    const T base0 = base - (k4 * d + k0) * (rate * P(o.cavityC + kZeroCelsius));
    const double x = (o.cavityC - o.hepRefC) - (c.calibCavityC - c.calibHepRefC);
    const T hep = rate * (b * (x * x) + a * x);
    const T zs = o.zeroSetOff ? T(0.0) : z * (o.cavityC - o.zeroSetC);
    const double calibOptC = c.calibCavityC - 0.5 * (c.calibCavityC - c.calibHepRefC);
    const double t1 = sqrt(sqrt(pow(calibOptC + kZeroCelsius, 4) * (1.0 - tauCal) + pow(t0, 4) * tauCal));
    const double t2 = sqrt(sqrt(pow(o.opticsC + kZeroCelsius, 4) * (1.0 - tauCur) + pow(t0, 4) * tauCur));
    const T opt = rate * ((P(t2) - P(t1)) / tauCur);
    return base0 + opt - zs - hep + rate * P(o.bbKelvin) + q * (d * d);
}

} // namespace qzlab
