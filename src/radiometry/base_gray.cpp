// Base gray: the gray a blackbody at the base temperature would give on the
// detector now. It starts from the calibration base gray and follows the
// cavity temperature drift, the rise temperature (HEP compensation), the
// zero-set compensation, the optics temperature and transmittance and the
// lens difference gray. The offline variant starts from a base gray that the
// host supplies instead of the cavity model.
#include <cstring>

#include "base/log.h"
#include "base/numeric.h"
#include "radiometry/radiometry.h"

namespace {

constexpr float kMaxCompGray = 600.0f;
constexpr float kMinOptTemp = -40.0f;
constexpr float kMaxOptTemp = 250.0f;

// trunc(P(T)) with the instance coefficients; false when T is not a
// temperature or the denominator vanishes.
bool instanceResponseGray(const QZ_Param *p, float T, int32_t *gray) {
    if (T < QZ_TEMP_EPS) return false;
    float den;
    if (!qz_planckDen(p->B, p->F, qz_useF(p->pCalibParam), T, &den)) return false;
    *gray = qz_trunc(qz_planck(p->R, den, p->O));
    return true;
}

// HEP table of the current case: a calibrated lens with per-lens records
// uses its own, everything else the range/sub-range table.
const float *hepTable(const QZ_Param *p, unsigned j, unsigned k) {
    const QZ_CalibParam *cal = p->pCalibParam;
    if (qz_lensHepSel(cal) != 0.0f && qz_lens(p) != 0u) return cal->lensHepRec[k];
    return cal->pHEPCoeff[j];
}

// Rise-temperature compensation of detectors other than 16 and 178 (step
// shared by both variants). calibRise is replaced by the reference-based
// rise when the quadratic form is in use.
int32_t riseCompensation(const QZ_Param *p, unsigned j, unsigned k, float *calibRise, int32_t *hep) {
    const QZ_CalibParam *cal = p->pCalibParam;
    const float *table = hepTable(p, j, k);
    int32_t s;
    if (cal->version <= 1028u) {
        s = QZ_CompensateHEP(hep, p->curRiseTemp, *calibRise, table);
        QZ_LOG(p, QZ_LOG_TRACE, "QZ_CalcBaseGray: calibRiseTemp = %.2f,\t\tcurRiseTemp = %.2f\n",
               static_cast<double>(*calibRise), static_cast<double>(p->curRiseTemp));
    } else {
        *calibRise = cal->calibCavTemp[k] - cal->calibHepRefTemp[k];
        const float curRise = p->frameInfo.curCavTemp - p->frameInfo.curHepRefTemp;
        int32_t h = 0;
        s = QZ_CompensateHEP_ZOR(&h, curRise, *calibRise, table, p);
        const float hh = static_cast<float>(int64_t{h} * h);  // the square of a wild gray leaves 32 bits
        *hep = qz_trunc(hh * p->rspnsRate2 + static_cast<float>(h) * p->rspnsRate1);
        QZ_LOG(p, QZ_LOG_TRACE, "QZ_CalcBaseGray: calibRiseTemp = %.2f,\t\tcurRiseTemp = %.2f\n",
               static_cast<double>(*calibRise), static_cast<double>(curRise));
    }
    return s;
}

// Steps shared by both variants: the current optics temperature (stored in
// the instance once it passed its range test) and the optics gray, corrected
// by the response rates.
int32_t opticsCompensation(QZ_Param *p, unsigned k, float calibRise, int32_t *opt) {
    const QZ_CalibParam *cal = p->pCalibParam;
    const float calibOptTemp = cal->calibCavTemp[k] - calibRise * 0.5f;
    float curOptTemp = p->curOptTemp;
    if (p->optTempMode != 0) {
        curOptTemp = p->frameInfo.curCavTemp - p->cavOptTempDiff;
        if (curOptTemp < kMinOptTemp || curOptTemp > kMaxOptTemp) {
            QZ_LOG(p, QZ_LOG_ERROR, "curOptcTemp is error! OptcTemp = %.2f\n", static_cast<double>(curOptTemp));
            return QZ_ERR_BASE_GRAY;
        }
    }
    p->curOptTemp = curOptTemp;
    QZ_LOG(p, QZ_LOG_TRACE, "QZ_CalcBaseGray: calibOptTemp = %.2f\t\tcalibOptTrnsmit = %.2f\n",
           static_cast<double>(calibOptTemp), static_cast<double>(cal->calibOptTrnsmit));
    QZ_LOG(p, QZ_LOG_TRACE, "QZ_CalcBaseGray: curOptTemp = %.2f\t\tcurOptTrnsmit = %.2f\n",
           static_cast<double>(curOptTemp), static_cast<double>(p->curOptTrnsmit));

    const float coeff[4] = {p->R, p->B, p->O, p->F};
    int32_t o = 0;
    if (QZ_CompensateOptics(calibOptTemp, cal->calibOptTrnsmit, curOptTemp, p->curOptTrnsmit, cal->calibCavTemp[k],
                            coeff, qz_useF(cal), &o) != QZ_OK)
        return QZ_ERR_BASE_GRAY;
    QZ_LOG(p, QZ_LOG_TRACE, "QZ_CalcBaseGray: optDiffGray = %d\n", o);
    const float of = static_cast<float>(o);
    *opt = qz_trunc(of * p->rspnsRate2 * of + of * p->rspnsRate1);
    QZ_LOG(p, QZ_LOG_TRACE, "QZ_CalcBaseGray: optDiffGray = %d\n", *opt);
    return QZ_OK;
}

// Lens difference gray: only a calibrated lens has one.
int32_t lensDifference(const QZ_Param *p) {
    const unsigned lens = qz_lens(p);
    if (lens != 0u && qz_lensFlag(p->pCalibParam, lens) != 0.0f) return p->lensDiffGray;
    return 0;
}

void logCoefficients(const QZ_Param *p) {
    QZ_LOG(p, QZ_LOG_TRACE, "QZ_CalcBaseGray: R = %.2f,\tB = %.2f,\tO = %.2f\tF = %.2f \n", static_cast<double>(p->R),
           static_cast<double>(p->B), static_cast<double>(p->O), static_cast<double>(p->F));
}

bool isGray(int64_t g) { return g >= 0 && g <= QZ_GRAY_MAX; }

}  // namespace

int32_t QZ_CompensateHEP(int32_t *gray, float cur, float calib, const float *table) {
    // Integral of a two-slope rate from the calibration rise to the current
    // rise, with the knee between the slopes at table[1].
    const float knee = table[1], s2 = table[2], s3 = table[3];
    float v;
    if (calib <= knee)
        v = cur <= knee ? (cur - calib) * s2 : (cur - knee) * s3 + (knee - calib) * s2;
    else
        v = cur <= knee ? (cur - knee) * s2 + (knee - calib) * s3 : (cur - calib) * s3;
    if (v < -kMaxCompGray || v > kMaxCompGray) {
        *gray = 0;
        return QZ_ERR_HEP;
    }
    *gray = qz_trunc(v);
    return QZ_OK;
}

int32_t QZ_CompensateHEP_ZOR(int32_t *gray, float cur, float calib, const float *table, const QZ_Param *p) {
    float a = table[2], b = table[3];
    // This core's sub-range 1 of range 0 was characterised separately.
    const char *model = p->pCalibParam->model;
    if (p->frameInfo.rangeIndex == 0 && p->frameInfo.subRangeIndex == 1 &&
        std::strncmp(model, "RV-8KN47-36WB", sizeof p->pCalibParam->model) == 0) {
        a = 8.5f;
        b = -3.0f;
    }
    QZ_LOG(p, QZ_LOG_TRACE, "QZ_CompensateHEP_ZOR: pHEPCoeff[2] = %.2f,\tpHEPCoeff[3] = %.2f\n",
           static_cast<double>(a), static_cast<double>(b));
    const float delta = cur - calib;
    const float v = delta * b * delta + delta * a;
    if (v < -kMaxCompGray || v > kMaxCompGray) {
        *gray = 0;
        return QZ_ERR_HEP;
    }
    *gray = qz_trunc(v);
    return QZ_OK;
}

int32_t QZ_CompensateZeroSet(int32_t *gray, const QZ_Param *p) {
    float c = p->zeroSetCoeff;
    const float delta = p->frameInfo.curCavTemp - p->frameInfo.curZeroSetTemp;
    // The coefficient is only valid near the zero-set temperature; the test
    // holds even when the compensation is switched off.
    if (std::fabs(c) > QZ_TEMP_EPS && std::fabs(delta) > 5.0f) return QZ_ERR_ZERO_SET;
    if (p->pDtCompFlag == 1) c = 0.0f;
    QZ_LOG(p, QZ_LOG_SUMMARY, "QZ_CompensateZeroSet: pDtCompFlag = %d, zeroSetCoeff = %.2f\n", p->pDtCompFlag,
           static_cast<double>(c));
    float v = c * delta;
    if (v > kMaxCompGray) v = kMaxCompGray;
    if (v < -kMaxCompGray) v = -kMaxCompGray;
    *gray = qz_trunc(v);
    return QZ_OK;
}

int32_t QZ_CompensateOptics(float calibOptTemp, float calibOptTrnsmit, float curOptTemp, float curOptTrnsmit,
                            float calibCavTemp, const float coeff[4], bool useF, int32_t *gray) {
    auto clampTrnsmit = [](float t) { return t < 0.01f ? 0.01f : (t > 1.0f ? 1.0f : t); };
    const float calibT = clampTrnsmit(calibOptTrnsmit);
    const float curT = clampTrnsmit(curOptTrnsmit);
    // The optics radiate at their own temperature with the part they absorb
    // and pass the cavity's radiation with the rest: effective temperature.
    const float tc4 = qz_pow4(calibCavTemp + QZ_KELVIN);
    const float T1 = qz_root4(qz_pow4(calibOptTemp + QZ_KELVIN) * (1.0f - calibT) + tc4 * calibT);
    const float T2 = qz_root4(qz_pow4(curOptTemp + QZ_KELVIN) * (1.0f - curT) + tc4 * curT);

    const float R = coeff[0], B = coeff[1], O = coeff[2], F = coeff[3];
    int32_t g[2];
    const float T[2] = {T1, T2};
    for (int i = 0; i < 2; ++i) {
        if (T[i] < QZ_TEMP_EPS) return QZ_ERR_BASE_GRAY;
        float den;
        if (!qz_planckDen(B, F, useF, T[i], &den)) return QZ_ERR_BASE_GRAY;
        g[i] = qz_trunc(qz_planck(R, den, O));
    }
    *gray = qz_trunc(static_cast<float>(int64_t{g[1]} - g[0]) / curT);
    return QZ_OK;
}

int32_t QZ_CalcBaseGray(QZ_Param *p) {
    const QZ_CalibParam *cal = p->pCalibParam;
    const unsigned j = qz_j(p);
    const unsigned k = qz_k(p);
    const float curCav = p->frameInfo.curCavTemp;
    const float d = curCav - cal->calibCavTemp[k];
    float calibRise = cal->calibCavTemp[k] - cal->calibAtmTemp[k];
    const float *hepCoeff = cal->pHEPCoeff[j];

    // Drift part.
    int64_t baseGray0 = 0;
    int32_t hep = 0;
    if (cal->detectorType == 16u) {
        baseGray0 = int64_t{qz_trunc(d * hepCoeff[1] * d + d * hepCoeff[0])} + p->calibBaseGray;
    } else if (cal->detectorType == 178u) {
        int32_t cavGray;
        if (!instanceResponseGray(p, curCav + QZ_KELVIN, &cavGray)) return QZ_ERR_BASE_GRAY;
        baseGray0 = int64_t{qz_trunc(d * hepCoeff[0] + static_cast<float>(p->calibBaseGray))} - cavGray;
        if (int32_t s = QZ_CompensateHEP(&hep, p->curRiseTemp, calibRise, hepCoeff); s != QZ_OK) return s;
    } else {
        float tc = curCav;
        const float alt = cal->lensRangeRec[k][QZ_LR_ALT_BASE_TEMP];
        if (cal->rangeMaxTemp[p->frameInfo.rangeIndex] >= 1100.0f && alt != 0.0f)
            tc = curCav + (alt - cal->calibCavTemp[k]);
        int32_t g;
        if (!instanceResponseGray(p, tc + QZ_KELVIN, &g)) return QZ_ERR_BASE_GRAY;
        const float gf = static_cast<float>(g);
        const int32_t deltaCavGray = qz_trunc(gf * p->rspnsRate2 * gf + gf * p->rspnsRate1);
        baseGray0 = qz_trunc(static_cast<float>(p->calibBaseGray) -
                             (d * hepCoeff[4] + hepCoeff[0]) * static_cast<float>(deltaCavGray));
        QZ_LOG(p, QZ_LOG_TRACE, "QZ_CalcBaseGray: deltaCavGray = %d,\t\tbaseGray = %d\n", deltaCavGray,
               static_cast<int32_t>(baseGray0));
        QZ_LOG(p, QZ_LOG_TRACE, "QZ_CalcBaseGray: curCavTemp = %.2f,\t\tdeltaTemp = %.2f\n", static_cast<double>(tc),
               static_cast<double>(d));
        if (int32_t s = riseCompensation(p, j, k, &calibRise, &hep); s != QZ_OK) return s;
    }

    // Zero set; the coefficient is taken into the instance first.
    p->zeroSetCoeff = hepCoeff[6];
    int32_t zs = 0;
    if (int32_t s = QZ_CompensateZeroSet(&zs, p); s != QZ_OK) return s;
    QZ_LOG(p, QZ_LOG_TRACE, "QZ_CalcBaseGray: hepDiffGray = %d\t\tzeroSetDiffGray = %d\n", hep, zs);

    int32_t opt = 0;
    if (int32_t s = opticsCompensation(p, k, calibRise, &opt); s != QZ_OK) return s;
    const int32_t lensDiff = lensDifference(p);

    const int64_t baseGray = baseGray0 + (((int64_t{opt} - lensDiff) - zs) - hep);
    QZ_LOG(p, QZ_LOG_TRACE, "QZ_CalcBaseGray: baseGray = %d\n", static_cast<int32_t>(baseGray));
    if (!isGray(baseGray)) return QZ_ERR_BASE_GRAY;
    logCoefficients(p);
    p->curBaseGray = static_cast<int32_t>(baseGray);
    p->hepGray = hep;
    p->zerosetGray = zs;
    p->outOptDiffGray = opt;
    p->lensDiffGray = lensDiff;
    return QZ_OK;
}

int32_t QZ_CalcBaseGray_OL(QZ_Param *p) {
    QZ_LOG(p, QZ_LOG_TRACE, "\n\nCome in QZ_CalcBaseGray_OL\n\n");
    const QZ_CalibParam *cal = p->pCalibParam;
    const unsigned j = qz_j(p);
    const unsigned k = qz_k(p);
    float calibRise = cal->calibCavTemp[k] - cal->calibAtmTemp[k];
    const int32_t baseGrayInter = p->interParam->BaseGray_inter;

    int32_t hep = 0;
    if (cal->detectorType == 16u) {
        hep = 0;
    } else if (cal->detectorType == 178u) {
        if (int32_t s = QZ_CompensateHEP(&hep, p->curRiseTemp, calibRise, cal->pHEPCoeff[j]); s != QZ_OK) return s;
    } else {
        QZ_LOG(p, QZ_LOG_TRACE, "QZ_CalcBaseGray: curCAV - curAtm = %.2f\n", static_cast<double>(p->curRiseTemp));
        if (int32_t s = riseCompensation(p, j, k, &calibRise, &hep); s != QZ_OK) return s;
    }
    QZ_LOG(p, QZ_LOG_TRACE, "QZ_CalcBaseGray: hepDiffGray = %d\t\t\n", hep);

    int32_t opt = 0;
    if (int32_t s = opticsCompensation(p, k, calibRise, &opt); s != QZ_OK) return s;
    const int32_t lensDiff = lensDifference(p);

    // The host's base gray already holds the lens difference.
    const int64_t baseGray = (int64_t{baseGrayInter} - hep) + opt;
    QZ_LOG(p, QZ_LOG_TRACE, "QZ_CalcBaseGray: baseGray = %d,\tBaseGray_inter = %d,\t LensdiffGray = %d\n",
           static_cast<int32_t>(baseGray), baseGrayInter, lensDiff);
    if (!isGray(baseGray)) return QZ_ERR_BASE_GRAY;
    logCoefficients(p);
    p->curBaseGray = static_cast<int32_t>(baseGray);
    p->hepGray = hep;
    p->outOptDiffGray = opt;
    p->lensDiffGray = lensDiff;
    return QZ_OK;
}
