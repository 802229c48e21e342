// Response coefficients of the current lens, range and sub-range.
//
// The detector answers a blackbody at T kelvin with P(T) = R / (exp(B/T) - F)
// + O. The standard response of each range/sub-range is scaled to the lens
// (gain and offset, stored or derived by the lens auto-calibration) and to the
// current optics transmittance, and O is shifted so that P is zero at the base
// temperature. The response rates correct gray differences for the drift of
// the detector with its own temperature.
#include "base/log.h"
#include "base/numeric.h"
#include "radiometry/radiometry.h"

namespace {

int32_t calcRealRespnsCoeff(QZ_Param *p, bool offline) {
    if (offline) QZ_LOG(p, QZ_LOG_TRACE, "\n\nCome in QZ_CalcRealRespnsCoeff_OL\n\n");
    const QZ_CalibParam *cal = p->pCalibParam;

    // An unknown lens is the standard lens, from now on.
    if (p->lensType > 4) p->lensType = 0;
    const unsigned lens = p->lensType;
    const unsigned j = qz_j(p);
    const unsigned k = qz_k(p);
    const unsigned subRange = p->frameInfo.subRangeIndex;

    // Response rates.
    const float *c = cal->rspnsCoeff[j];
    float rate1 = 1.0f, rate2 = 0.0f;
    bool quadratic = false;
    if (cal->detectorType == 178u) {
        const float x = (p->frameInfo.curSensorTemp - cal->calibSensorTemp[k]) / 100000.0f;
        rate1 = (c[1] * (x * x) + c[0] * x) + 1.0f;
        quadratic = true;
    } else if (cal->detectorType == 32u || cal->detectorType == 33u) {
        // These detectors drift only in the upper sub-ranges, and in
        // sub-range 2 only when the cavity is warmer than at calibration.
        const float x = p->frameInfo.curCavTemp - cal->calibCavTemp[k];
        if (subRange == 3u || (subRange == 2u && x > 0.0f)) {
            rate1 = (c[1] * (x * x) + c[0] * x) + 1.0f;
            quadratic = true;
        }
    } else {
        const float x = (p->frameInfo.curCavTemp - cal->calibCavTemp[k]) / 10000.0f;
        rate1 = (c[1] * (x * x) + c[0] * x) + 1.0f;
        rate2 = c[3] * (x * x) + c[2] * x;
        quadratic = true;
    }
    if (quadratic) {
        if (rate1 < 0.01f || rate1 > 5.0f) return QZ_ERR_RESPONSE;
        if (std::fabs(rate2) < QZ_EPS) rate2 = 0.0f;
    }
    p->rspnsRate1 = rate1;
    p->rspnsRate2 = rate2;
    if (offline) {
        QZ_LOG(p, QZ_LOG_TRACE, "QZ_CalcRealRespnsCoeff: qzParam->interParam->reviseRate1 = %d\t\n",
               p->interParam->reviseRate1);
        QZ_LOG(p, QZ_LOG_TRACE, "QZ_CalcRealRespnsCoeff: qzParam->interParam->reviseRate2 = %d\t\n",
               p->interParam->reviseRate2);
    }
    QZ_LOG(p, QZ_LOG_TRACE, "QZ_CalcRealRespnsCoeff: rspnsRate1 = %.2f\n", static_cast<double>(rate1));
    QZ_LOG(p, QZ_LOG_TRACE, "QZ_CalcRealRespnsCoeff: rspnsRate2 = %.2f\n", static_cast<double>(rate2));

    // Lens gain and offset against the standard response.
    float g1, g0;
    if (lens != 0u && qz_lensFlag(cal, lens) != 0.0f) {
        if (QZ_AutoCalibLens(p, &g1, &g0) != QZ_OK) return QZ_ERR_RESPONSE;
        QZ_LOG(p, QZ_LOG_TRACE, "QZ_CalcRealRespnsCoeff: pCalibCoeff_lens1 = %.2f,\t\tpCalibCoeff_lens0 = %.2f \n",
               static_cast<double>(g1), static_cast<double>(g0));
    } else {
        if (lens != 0u)
            QZ_LOG(p, QZ_LOG_TRACE, "QZ_CalcRealRespnsCoeff: lensType != 0\xA3\xAC" "but device is GM\n");
        else
            QZ_LOG(p, QZ_LOG_TRACE, "QZ_CalcRealRespnsCoeff: lensType = 0\n");
        g1 = cal->lensRangeRec[k][QZ_LR_COEFF1];
        g0 = cal->lensRangeRec[k][QZ_LR_COEFF0];
        QZ_LOG(p, QZ_LOG_TRACE, "QZ_CalcRealRespnsCoeff: pCalibCoeff[1] = %.2f,\t\tpCalibCoeff[0] = %.2f \n",
               static_cast<double>(g1), static_cast<double>(g0));
    }
    const float *planck = cal->planckStd[j];
    const float lensR = g1 * planck[0];
    const float lensB = planck[1];
    const float lensO = g1 * planck[2] + g0;
    const float lensF = planck[3];

    // Base temperature: the calibration cavity temperature, or the range's
    // own base temperature for high ranges; the reference blackbody sets it
    // itself when it is in use.
    if (p->refBBflag == 0) {
        const float alt = cal->lensRangeRec[k][QZ_LR_ALT_BASE_TEMP];
        if (cal->rangeMaxTemp[p->frameInfo.rangeIndex] >= 1100.0f && alt != 0.0f)
            p->baseTemp = alt;
        else
            p->baseTemp = cal->calibCavTemp[k];
    }
    const float T = p->baseTemp + QZ_KELVIN;
    if (T < QZ_TEMP_EPS) return QZ_ERR_RESPONSE;
    float den;
    if (!qz_planckDen(lensB, lensF, qz_useF(cal), T, &den)) return QZ_ERR_RESPONSE;
    const int32_t baseGray = qz_trunc(qz_planck(lensR, den, lensO));
    if (baseGray < 0 || baseGray > QZ_GRAY_MAX) return QZ_ERR_RESPONSE;
    p->calibBaseGray = baseGray;
    QZ_LOG(p, QZ_LOG_TRACE, "QZ_CalcRealRespnsCoeff: baseTemp = %.2f,\t\tcalibBaseGray = %d \n",
           static_cast<double>(p->baseTemp), baseGray);

    // Optics transmittance now against calibration.
    const float calibOpt = cal->calibOptTrnsmit > 0.01f ? cal->calibOptTrnsmit : 0.01f;
    const float optTrsmit = p->curOptTrnsmit / calibOpt;
    if (offline) QZ_LOG(p, QZ_LOG_TRACE, "QZ_CalcRealRespnsCoeff: optTrsmit = %.2f\n", static_cast<double>(optTrsmit));

    p->R = lensR * optTrsmit;
    p->B = lensB;
    p->O = (lensO - static_cast<float>(baseGray)) * optTrsmit;
    p->F = lensF;
    QZ_LOG(p, QZ_LOG_TRACE, "QZ_CalcRealRespnsCoeff: R = %.2f,\tB = %.2f,\tO = %.2f\tF = %.2f \n",
           static_cast<double>(p->R), static_cast<double>(p->B), static_cast<double>(p->O),
           static_cast<double>(p->F));
    p->minimumGray = qz_trunc(p->O + 1.0f);
    QZ_LOG(p, QZ_LOG_TRACE, "QZ_CalcRealRespnsCoeff: minimumGray = %d\n", p->minimumGray);
    return QZ_OK;
}

}  // namespace

int32_t QZ_CalcRealRespnsCoeff(QZ_Param *p) { return calcRealRespnsCoeff(p, false); }
int32_t QZ_CalcRealRespnsCoeff_OL(QZ_Param *p) { return calcRealRespnsCoeff(p, true); }
