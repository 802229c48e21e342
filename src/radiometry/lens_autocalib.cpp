// Lens auto-calibration: gain and offset that map the standard response onto
// a calibrated lens other than the standard one.
//
// QL58_K3 devices (lensHepSel 0) get a linear lens model per range and
// sub-range from the host and fit a line through three blackbody points;
// QL58 devices carry the lens data in the calibration block and derive the
// gain from the lens transmittance and the response-rate polynomial.
#include "base/log.h"
#include "base/numeric.h"
#include "radiometry/radiometry.h"

namespace {

// trunc(P_std(T)) with the standard coefficients of record j, T in kelvin.
bool stdResponseGray(const QZ_CalibParam *cal, unsigned j, float T, int32_t *gray) {
    const float *c = cal->planckStd[j];
    if (T < QZ_TEMP_EPS) return false;
    float den;
    if (!qz_planckDen(c[1], c[3], qz_useF(cal), T, &den)) return false;
    *gray = qz_trunc(qz_planck(c[0], den, c[2]));
    return true;
}

int32_t autoCalibK3(QZ_Param *p, float *lens1, float *lens0) {
    QZ_LOG(p, QZ_LOG_TRACE, "QZ_CalcRealRespnsCoeff: Come in QL58_K3 AutoCalib\n\n");
    QZ_LOG(p, QZ_LOG_TRACE, "QZ_CalcRealRespnsCoeff: lensType != 0, but device is QL58_K3\n");
    const QZ_CalibParam *cal = p->pCalibParam;
    const unsigned range = p->frameInfo.rangeIndex;
    const unsigned subRange = p->frameInfo.subRangeIndex;
    // The host table covers sub-ranges 1 and 2 of ranges 0 and 1 only.
    if (range > 1u || subRange < 1u || subRange > 2u) return QZ_ERR_RESPONSE;
    const unsigned i = 2u * (subRange - 1u) + range;
    const unsigned j = qz_j(p);
    const unsigned k = qz_k(p);
    const float *rec = cal->lensRangeRec[k];

    const float kLens = static_cast<float>(p->pLensParam->k_lens[i]) / 100000.0f;
    const float bLens = static_cast<float>(p->pLensParam->b_lens[i]);
    int32_t grayStd[3], grayLens[3], target[3];
    for (int n = 0; n < 3; ++n) {
        grayStd[n] = qz_trunc(rec[QZ_LR_GRAYSTD + n]);
        grayLens[n] = qz_trunc(static_cast<float>(grayStd[n]) * kLens + bLens);
    }
    for (int n = 0; n < 3; ++n)
        if (!stdResponseGray(cal, j, rec[QZ_LR_BBTEMPK + n], &target[n])) return QZ_ERR_RESPONSE;

    QZ_LOG(p, QZ_LOG_TRACE, "QZ_CalcRealRespnsCoeff: GrayStd[0] = %d, GrayStd[1] = %d, GrayStd[2] = %d, \n",
           grayStd[0], grayStd[1], grayStd[2]);
    QZ_LOG(p, QZ_LOG_TRACE, "QZ_CalcRealRespnsCoeff: k_lens_f = %.5f,\t\tb_lens_f = %d \n",
           static_cast<double>(kLens), static_cast<int32_t>(p->pLensParam->b_lens[i]));
    QZ_LOG(p, QZ_LOG_TRACE, "QZ_CalcRealRespnsCoeff: GrayLens[0] = %d, GrayLens[1] = %d, GrayLens[2] = %d, \n",
           grayLens[0], grayLens[1], grayLens[2]);
    QZ_LOG(p, QZ_LOG_TRACE,
           "QZ_CalcRealRespnsCoeff: targetGrayLens[0] = %d, targetGrayLens[1] = %d, targetGrayLens[2] = %d, \n",
           target[0], target[1], target[2]);

    // Least-squares line GrayLens = slope x target + offset. The sums are
    // formed in 64 bits: truncated grays of a wild block may be huge.
    const int64_t sumT = int64_t{target[0]} + target[1] + target[2];
    const int64_t sumL = int64_t{grayLens[0]} + grayLens[1] + grayLens[2];
    const float mean = static_cast<float>(sumT) / 3.0f;
    float sxx = 0.0f;
    double sxy = 0.0;
    for (int n = 0; n < 3; ++n) {
        const float dev = static_cast<float>(target[n]) - mean;
        sxx += dev * dev;
        sxy += static_cast<double>(static_cast<float>(grayLens[n]) * dev);
    }
    // Three equal targets leave the slope undefined.
    if (!(sxx > 0.0f)) return QZ_ERR_RESPONSE;
    const double slope = sxy / static_cast<double>(sxx);
    const double offset = (static_cast<double>(sumL) - slope * static_cast<double>(sumT)) / 3.0;
    *lens1 = static_cast<float>(slope);
    *lens0 = static_cast<float>(offset);
    QZ_LOG(p, QZ_LOG_TRACE, "QZ_CalcRealRespnsCoeff: slop = %.5f,\t\toffset = %d \n", slope, qz_trunc(offset));
    return QZ_OK;
}

int32_t autoCalibQL58(QZ_Param *p, float *lens1, float *lens0) {
    QZ_LOG(p, QZ_LOG_TRACE, "QZ_CalcRealRespnsCoeff: Come in QL58 AutoCalib\n\n");
    QZ_LOG(p, QZ_LOG_TRACE, "QZ_CalcRealRespnsCoeff: lensType != 0, but device is QL58\n");
    const QZ_CalibParam *cal = p->pCalibParam;
    const unsigned j = qz_j(p);  // also the standard lens's k
    const unsigned k = qz_k(p);
    const float std1 = cal->lensRangeRec[j][QZ_LR_COEFF1];
    const float std0 = cal->lensRangeRec[j][QZ_LR_COEFF0];

    // The lens was calibrated at another cavity temperature than the
    // standard lens: carry the standard gain over with the response rates.
    const float x = (cal->calibCavTemp[k] - cal->calibCavTemp[j]) / 10000.0f;
    const float *c = cal->rspnsCoeff[j];
    const float rv1 = (c[1] * (x * x) + c[0] * x) + 1.0f;
    const float rv2 = (c[3] * (x * x) + c[2] * x) + 0.0f;
    const float g = std1 * p->transmitLens;
    const float gain = g * rv2 * g + g * rv1;

    const float x0 = cal->calibCavTemp[k] - cal->lensHepRec[k][0];
    QZ_LOG(p, QZ_LOG_TRACE, "QZ_CalcRealRespnsCoeff: Transmit_lens = %.2f,\tx0 = %.2f\t \n",
           static_cast<double>(p->transmitLens), static_cast<double>(x0));
    int32_t fx0;
    if (!stdResponseGray(cal, j, x0 + QZ_KELVIN, &fx0)) return QZ_ERR_RESPONSE;
    // The offset makes the lens line meet the standard line at the gray fx0.
    const float fx0f = static_cast<float>(fx0);
    const float deltaB = fx0f * std1 - fx0f * gain;
    const float offset = deltaB + std0;

    QZ_LOG(p, QZ_LOG_TRACE, "QZ_CalcRealRespnsCoeff: pCalibCoeff_STD1 = %.2f,\t\tpCalibCoeff_STD0 = %.2f \n",
           static_cast<double>(std1), static_cast<double>(std0));
    QZ_LOG(p, QZ_LOG_TRACE, "QZ_CalcRealRespnsCoeff: delta_CAV_STD_lens = %.2f ,for_Rv\n", static_cast<double>(x));
    QZ_LOG(p, QZ_LOG_TRACE, "QZ_CalcRealRespnsCoeff: Rv1 = %.2f,\t\tRv2 = %.2f \n", static_cast<double>(rv1),
           static_cast<double>(rv2));
    QZ_LOG(p, QZ_LOG_TRACE, "QZ_CalcRealRespnsCoeff: fx0 = %d,\t\tdelta_b_STD_lens = %.2f \n", fx0,
           static_cast<double>(deltaB));
    QZ_LOG(p, QZ_LOG_TRACE, "QZ_CalcRealRespnsCoeff: pCalibCoeff_lens1 = %.2f,\t\tpCalibCoeff_lens0 = %.2f \n",
           static_cast<double>(gain), static_cast<double>(offset));
    *lens1 = gain;
    *lens0 = offset;
    return QZ_OK;
}

}  // namespace

int32_t QZ_AutoCalibLens(QZ_Param *p, float *pCalibCoeff_lens1, float *pCalibCoeff_lens0) {
    if (p == nullptr || pCalibCoeff_lens1 == nullptr || pCalibCoeff_lens0 == nullptr) return QZ_ERR_NULL;
    if (qz_lensHepSel(p->pCalibParam) == 0.0f) return autoCalibK3(p, pCalibCoeff_lens1, pCalibCoeff_lens0);
    return autoCalibQL58(p, pCalibCoeff_lens1, pCalibCoeff_lens0);
}
