// Atmospheric transmittance between the camera and the target.
//
// Two models: a factory-fitted polynomial in distance (per range), or a
// physical model of three factors (water-vapour absorption, CO2 absorption,
// aerosol scattering) driven by the air temperature, humidity, altitude and
// visibility, with per-lens, per-range path scales. All single precision.
#include <cmath>

#include "base/log.h"
#include "base/numeric.h"
#include "radiometry/radiometry.h"

namespace {

// Transmittance of the CO2 band, piecewise linear in the path (km): rows are
// searched in order, the first whose breakpoint is at or above the path
// applies. Consecutive rows meet at their breakpoints.
struct Co2Row {
    float breakpoint, intercept, slope;
};
constexpr Co2Row kCo2Table[10] = {
    {0.2f, 1.0f, -0.075f},         {0.5f, 0.9983333f, -0.066667f}, {1.0f, 0.989f, -0.048f},
    {2.0f, 0.981f, -0.04f},        {5.0f, 0.9423333f, -0.020667f}, {10.0f, 0.892f, -0.0106f},
    {20.0f, 0.85f, -0.0064f},      {50.0f, 0.7873333f, -0.003267f}, {100.0f, 0.698f, -0.00148f},
    {200.0f, 0.623f, -0.00073f},
};
constexpr float kMaxCo2Path = 200.0f;

// Saturated water-vapour density (g/m^3) at t degC. Each power of t is formed
// first and then weighted by its coefficient.
float saturatedVapourDensity(float t) {
    const float t2 = t * t;
    const float t3 = t2 * t;
    const float t4 = t3 * t;
    return 4.7773213f + 0.34115455f * t + 0.009551351f * t2 + 0.0001643152f * t3 + 2.4755598e-6f * t4;
}

}  // namespace

int32_t QZ_CalcAtmTrsmit(float *tau, const QZ_AtmParam *atm, const float atmRec[8]) {
    const float waterPathCoeff = atmRec[QZ_ATM_WATER_PATH];
    const float co2Scale = atmRec[QZ_ATM_CO2];
    const float calibDistance = atmRec[QZ_ATM_CALIB_DIST];  // metres
    const float d = atm->distance - calibDistance * 0.001f;

    // The fit applies when both of its first two coefficients are set (a NaN
    // counts as set); the quadratic term takes no part in the choice.
    if (atm->shortDistCoeff != 0.0f && atm->longDistCoeff0 != 0.0f) {
        float t;
        if (d > QZ_EPS)
            t = (atm->longDistCoeff1 * d * d + atm->longDistCoeff0 * d) + 1.0f;
        else
            t = atm->shortDistCoeff * d + 1.0f;
        // Values up to 1.5 are accepted: the fit may rise above 1 near the
        // calibration distance. A NaN is no transmittance either.
        if (!(t >= QZ_EPS && t <= 1.5f)) return QZ_ERR_ATM_TRSMIT;
        *tau = t;
        return QZ_OK;
    }

    float dw = d * waterPathCoeff;
    float dc = d * co2Scale;
    // A target at or inside the calibration distance: evaluate the model for
    // the mirrored path and turn the loss into a gain below.
    bool mirror = false;
    if (dw <= QZ_EPS) {
        dw = -dw;
        dc = -dc;
        mirror = true;
    }
    if (dc > kMaxCo2Path) dc = kMaxCo2Path;

    const float w = saturatedVapourDensity(atm->atmTemp) * atm->humidity;
    const float tauW = std::exp(-0.015912805f * w * dw * std::exp(-0.0654f * atm->altitude));

    // Only a NaN path finds no row; it takes the last row's line.
    float intercept = kCo2Table[9].intercept, slope = kCo2Table[9].slope;
    for (const Co2Row &row : kCo2Table) {
        if (row.breakpoint >= dc) {
            intercept = row.intercept;
            slope = row.slope;
            break;
        }
    }
    const float tauC = intercept + slope * dc * std::exp(-0.19f * atm->altitude);

    // Visibility extinction (Kruse form, Koschmieder constant 3.91) over the
    // water path, with the size-distribution exponent switching at 6 and 80 km.
    const float v = atm->visibility;
    float q;
    if (v < 6.0f)
        q = 0.585f * std::pow(v, 0.33333334f);
    else if (v <= 80.0f)
        q = 1.3f;
    else
        q = 1.6f;
    const float tauA = std::exp(std::pow(0.0569446f, q) * (-3.91f / v) * dw);

    float t = tauA * (tauC * tauW);
    if (!(t >= QZ_EPS && t <= 1.0f)) return QZ_ERR_ATM_TRSMIT;
    if (mirror) t = (1.0f - t) * 1.5f + 1.0f;
    *tau = t;
    return QZ_OK;
}

int32_t QZ_SetAtmTrsmit(const QZ_Param *p, QZ_AtmParam *atm) {
    const QZ_CalibParam *cal = p->pCalibParam;
    const float *distRec = cal->distRec[p->frameInfo.rangeIndex];
    atm->shortDistCoeff = distRec[0];
    atm->longDistCoeff0 = distRec[1];
    atm->longDistCoeff1 = distRec[2];

    // The model reads a copy of the lens/range record: with size-of-source
    // compensation on and a calibrated object diameter the CO2 path is
    // unscaled for this evaluation, and the calibration stays as loaded.
    const float *src = qz_atmRec(p);
    float rec[8];
    for (int i = 0; i < 8; ++i) rec[i] = src[i];
    if (src[QZ_ATM_CALIB_OBJ_DIAMETER] > QZ_EPS && p->sseCompFlag == 1) rec[QZ_ATM_CO2] = 1.0f;

    float tau;
    if (int32_t s = QZ_CalcAtmTrsmit(&tau, atm, rec); s != QZ_OK) return s;
    atm->atmTrsmit = tau;
    QZ_LOG(p, QZ_LOG_SUMMARY,
           "QZ_SetAtmTrsmit: distance = %.4f,shortDistCoeff = %.2f,longDistCoeff0 = %.2f,longDistCoeff1 = %.2f, "
           "atmTrsmit = %.4f\n",
           static_cast<double>(atm->distance), static_cast<double>(atm->shortDistCoeff),
           static_cast<double>(atm->longDistCoeff0), static_cast<double>(atm->longDistCoeff1),
           static_cast<double>(atm->atmTrsmit));
    return QZ_OK;
}
