// Gray and temperature of one point.
//
// Gray to temperature: the gray difference to the base gray is freed of the
// response-rate drift, the response is inverted to the blackbody-equivalent
// temperature, held to the range, and the radiance balance is solved for the
// object temperature. Temperature to gray runs the same chain backwards.
//
// Radiance balance, temperatures in kelvin, emissivity e, transmittance t:
//   0.97 Tb^4 + 0.029999971 Ta^4 = e t To^4 + (t - e t) Tr^4 + (1 - t) Ta^4
// (0.029999971 is 1 - 0.97 as the camera computes it in single precision).
#include <cmath>

#include "base/log.h"
#include "base/numeric.h"
#include "radiometry/radiometry.h"

namespace {

constexpr float kBBWeight = 0.97f;
constexpr float kAmbientWeight = 0.029999971f;

struct RangeLimits {
    float tmin, tmax;
};

// Limits of the current range; detector type 178 moves the upper limit with
// the cavity temperature.
RangeLimits rangeLimits(const QZ_Param *p) {
    const QZ_CalibParam *cal = p->pCalibParam;
    const unsigned r = p->frameInfo.rangeIndex;
    RangeLimits l{cal->rangeMinTemp[r], cal->rangeMaxTemp[r]};
    if (cal->detectorType == 178u)
        l.tmax = p->frameInfo.curCavTemp - cal->calibCavTemp[qz_k(p)] + cal->rangeMaxTemp[r];
    return l;
}

// Object temperature of the point record: the integer field when the host
// asked for it, else the float.
float objectTemp(const QZ_Param *p, const QZ_MeasPoint *pt) {
    if (p->intTempInputFlag == 1) return static_cast<float>(pt->tempInt) / 10000.0f;
    return pt->temp;
}

// Inverse of the response: blackbody-equivalent temperature (degC) of a
// rate-compensated gray. The logarithm is taken in double precision.
bool responseInverse(const QZ_Param *p, int32_t compensatedGray, bool valid, float *bbTemp) {
    const float cg = static_cast<float>(compensatedGray);
    if (!valid || p->O >= cg) return false;
    const float x = p->R / (cg - p->O) + (qz_useF(p->pCalibParam) ? p->F : 1.0f);
    const double xd = static_cast<double>(x);
    if (xd < 1.0) return false;
    const double L = std::log(xd);
    if (L > -1.1920928955078125e-7 && L < 1.1920928955078125e-7) return false;
    *bbTemp = static_cast<float>(static_cast<double>(p->B) / L) - QZ_KELVIN;
    return true;
}

// Truncation toward zero that saturates instead of wrapping: a gray far
// beyond the 32-bit range (an object far above the range) must still end at
// the top of the gray scale. NaN gives 0.
int64_t truncSat(float v) {
    constexpr float kLimit = 4.0e18f;
    if (v >= kLimit) return static_cast<int64_t>(kLimit);
    if (v <= -kLimit) return -static_cast<int64_t>(kLimit);
    if (v != v) return 0;
    return static_cast<int64_t>(v);
}

}  // namespace

int32_t QZ_BBtemp2Objtemp(float *objTemp, const QZ_Param *p, const QZ_MeasPoint *pt, float bbTemp, float atmTrsmit) {
    const float t = atmTrsmit;
    const float e = pt->emiss;
    const float Ta = p->atm.atmTemp + QZ_KELVIN;
    const float Tr = pt->refTemp + QZ_KELVIN;
    const float Tb = bbTemp + QZ_KELVIN;
    const float paramTmp = e * t;
    const float ta4 = qz_pow4(Ta);
    const float tempTmp =
        ta4 * kAmbientWeight + qz_pow4(Tb) * kBBWeight - qz_pow4(Tr) * (t - paramTmp) - ta4 * (1.0f - t);
    if (tempTmp < QZ_EPS) {
        QZ_LOG(p, QZ_LOG_ERROR, "QZ_BBtemp2Objtemp is Error!\n");
        return QZ_ERR_VALUE;
    }
    QZ_LOG(p, QZ_LOG_TRACE, "QZ_BBtemp2Objtemp: refTemp = %.2f,\t\t    atmTemp = %.2f\n", static_cast<double>(Tr),
           static_cast<double>(Ta));
    QZ_LOG(p, QZ_LOG_TRACE, "QZ_BBtemp2Objtemp: atmTrsmit = %.2f,\t\tobjEmiss = %.2f\n", static_cast<double>(t),
           static_cast<double>(e));
    QZ_LOG(p, QZ_LOG_TRACE, "QZ_BBtemp2Objtemp: tempTmp[4] = %.2f,\t\tparamTmp[0] = %.2f\n",
           static_cast<double>(tempTmp), static_cast<double>(paramTmp));
    *objTemp = qz_root4(tempTmp / paramTmp) - QZ_KELVIN;
    return QZ_OK;
}

int32_t QZ_Objtemp2BBtemp(float *bbTemp, const QZ_Param *p, const QZ_MeasPoint *pt, float atmTrsmit) {
    const float t = atmTrsmit;
    const float e = pt->emiss;
    const float To = objectTemp(p, pt);
    const float Ta = p->atm.atmTemp + QZ_KELVIN;
    const float Tr = pt->refTemp + QZ_KELVIN;
    const float ta4 = qz_pow4(Ta);
    const float W = qz_pow4(To + QZ_KELVIN) * (t * e) - ta4 * kAmbientWeight + qz_pow4(Tr) * (t - t * e) +
                    ta4 * (1.0f - t);
    if (W < QZ_EPS) return QZ_ERR_VALUE;
    *bbTemp = qz_root4(W / kBBWeight) - QZ_KELVIN;
    return QZ_OK;
}

int32_t QZ_Gray2Temp(float *temp, const QZ_Param *p, const QZ_MeasPoint *pt, float atmTrsmit) {
    const RangeLimits lim = rangeLimits(p);
    QZ_LOG(p, QZ_LOG_TRACE, "QZ_Gray2Temp: pointGray = %d,\t\tcurBaseGray = %d\n", static_cast<int32_t>(pt->gray),
           p->curBaseGray);
    QZ_LOG(p, QZ_LOG_TRACE, "QZ_Gray2Temp: outOptDiffGray = %d,\t\tcalibBaseGray = %d\n", p->outOptDiffGray,
           p->calibBaseGray);
    QZ_LOG(p, QZ_LOG_TRACE, "QZ_Gray2Temp: hepGray = %d,\t\tzerosetGray = %d\n", p->hepGray, p->zerosetGray);
    QZ_LOG(p, QZ_LOG_TRACE, "QZ_Gray2Temp: outOptDiffGray = %d,\t\tcalibBaseGray = %d\n", p->outOptDiffGray,
           p->calibBaseGray);
    QZ_LOG(p, QZ_LOG_TRACE, "QZ_Gray2Temp: respnsRate1 = %.2f,\t\trespnsRate2 = %.2f\n",
           static_cast<double>(p->rspnsRate1), static_cast<double>(p->rspnsRate2));

    const float delta = static_cast<float>(int64_t{pt->gray} - p->curBaseGray);
    // Solve rspnsRate2 g^2 + rspnsRate1 g = delta for the drift-free gray g.
    const float r1 = p->rspnsRate1, r2 = p->rspnsRate2;
    float g;
    if (qz_nearZero(r2)) {
        g = delta / r1;
    } else {
        const float disc = r2 * 4.0f * delta + r1 * r1;
        if (qz_nearZero(disc)) return QZ_ERR_VALUE;
        // A negative discriminant has no real root: the inverse below fails.
        g = (std::sqrt(disc) - r1) / (2.0f * r2);
    }
    const int32_t compensatedGray = qz_trunc(g);
    QZ_LOG(p, QZ_LOG_TRACE, "QZ_Gray2Temp: R = %.2f,\tB = %.2f,\tO = %.2f\tF = %.2f \n", static_cast<double>(p->R),
           static_cast<double>(p->B), static_cast<double>(p->O), static_cast<double>(p->F));
    QZ_LOG(p, QZ_LOG_TRACE, "QZ_Gray2Temp: compensatedGray = %d,\t\tminimumGray = %d\n", compensatedGray,
           p->minimumGray);

    float bbTemp;
    if (!responseInverse(p, compensatedGray, !std::isnan(g), &bbTemp)) {
        QZ_LOG(p, QZ_LOG_ERROR, "QZ_ResponseEXPInv is Error!\n");
        return QZ_ERR_VALUE;
    }
    int32_t status = QZ_OK;
    if (bbTemp > lim.tmax) {
        bbTemp = lim.tmax;
        status = QZ_ERR_ABOVE_RANGE;
    } else if (bbTemp < lim.tmin) {
        bbTemp = lim.tmin;
        status = QZ_ERR_BELOW_RANGE;
    }
    QZ_LOG(p, QZ_LOG_TRACE, "QZ_Gray2Temp: bbTemp = %.2f\n", static_cast<double>(bbTemp));

    float objTemp;
    if (int32_t s = QZ_BBtemp2Objtemp(&objTemp, p, pt, bbTemp, atmTrsmit); s != QZ_OK) return s;
    QZ_LOG(p, QZ_LOG_TRACE, "QZ_Gray2Temp: objTempTmp = %.2f\n", static_cast<double>(objTemp));
    *temp = objTemp;
    return status;
}

int32_t QZ_Temp2Gray(uint32_t *gray, const QZ_Param *p, const QZ_MeasPoint *pt, float atmTrsmit) {
    // Written so that a NaN temperature fails here as well.
    if (!(objectTemp(p, pt) + QZ_KELVIN >= QZ_TEMP_EPS)) return QZ_ERR_VALUE;
    const RangeLimits lim = rangeLimits(p);
    float bbTemp;
    if (int32_t s = QZ_Objtemp2BBtemp(&bbTemp, p, pt, atmTrsmit); s != QZ_OK) return s;
    int32_t status = QZ_OK;
    if (bbTemp >= lim.tmax)
        status = QZ_ERR_ABOVE_RANGE;
    else if (bbTemp < lim.tmin)
        status = QZ_ERR_BELOW_RANGE;

    const float T = bbTemp + QZ_KELVIN;
    if (T < QZ_TEMP_EPS) return QZ_ERR_VALUE;
    float den;
    if (!qz_planckDen(p->B, p->F, qz_useF(p->pCalibParam), T, &den)) return QZ_ERR_VALUE;
    const float g = static_cast<float>(truncSat(qz_planck(p->R, den, p->O)));
    const int64_t v = truncSat(g * p->rspnsRate2 * g + g * p->rspnsRate1) + p->curBaseGray;
    *gray = v < 0 ? 0u : (v > QZ_GRAY_MAX ? static_cast<uint32_t>(QZ_GRAY_MAX) : static_cast<uint32_t>(v));
    return status;
}
