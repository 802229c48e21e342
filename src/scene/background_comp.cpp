// Background compensation: a target's gray distance from a warm background
// becomes an additive temperature correction. The background gray is a
// trimmed mean of the frame, taken from a one-bin-per-gray histogram.
#include <cstring>

#include "frame/frame.h"
#include "frame/log.h"
#include "products/products.h"
#include "radiometry/numeric.h"
#include "radiometry/radiometry.h"
#include "scene/scene.h"

namespace {

// Emissivity of the enable-gray blackbody.
constexpr float kEnableEmiss = 0.98f;
// Fractions of the slope in the two fading bands below the enable gray.
constexpr float kThirdBand = 0.33333334f;
constexpr float kFifthBand = 0.2f;

bool measurementHeld(const QZ_Param *p) {
    return p->frameInfo.measHoldFlag1 != 0 || p->frameInfo.measHoldFlag2 != 0;
}

}  // namespace

int32_t QZ_CalcBkgGray(QZ_Param *p, const uint16_t *frame, uint16_t *pBkgGray, float trimRatio) {
    if (p == nullptr || frame == nullptr || pBkgGray == nullptr) return QZ_ERR_NULL;
    const uint32_t n = uint32_t{p->width} * p->height;
    uint32_t *hist = p->grayHist;
    uint32_t *cum = p->grayCumHist;
    std::memset(hist, 0, QZ_HIST_BYTES);
    std::memset(cum, 0, QZ_HIST_BYTES);

    uint32_t gmin = QZ_GRAY_MAX;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t g = frame[i];
        if (g > static_cast<uint32_t>(QZ_GRAY_MAX)) return QZ_ERR_VALUE;
        ++hist[g];
        if (g < gmin) gmin = g;
    }
    for (uint32_t g = gmin; g <= static_cast<uint32_t>(QZ_GRAY_MAX); ++g)
        cum[g] = g == gmin ? hist[g] : hist[g] + cum[g - 1];

    const float total = static_cast<float>(n);
    const float highRatio = 1.0f - trimRatio;
    uint32_t low = 0, high = 0;
    bool lowFound = false, highFound = false;
    for (uint32_t g = gmin; g <= static_cast<uint32_t>(QZ_GRAY_MAX) && !(lowFound && highFound); ++g) {
        const float ratio = static_cast<float>(cum[g]) / total;
        if (!lowFound && ratio > trimRatio) {
            low = g;
            lowFound = true;
        }
        if (!highFound && ratio >= highRatio) {
            high = g;
            highFound = true;
        }
    }

    double sum = 0.0;
    for (uint32_t g = low; g <= high; ++g) sum += static_cast<double>(g * hist[g]);
    const uint32_t count = low == 0 ? cum[high] : cum[high] - cum[low - 1];
    const double denom = static_cast<double>(static_cast<float>(count) + QZ_EPS);
    uint32_t bkg = qz_trunc_u32(sum / denom);
    if (bkg > static_cast<uint32_t>(QZ_GRAY_MAX)) bkg = QZ_GRAY_MAX;
    *pBkgGray = static_cast<uint16_t>(bkg);
    return QZ_OK;
}

int32_t QZ_CalcEnableGray(const QZ_Param *p, uint16_t *pEnableGray) {
    if (p == nullptr || pEnableGray == nullptr) return QZ_ERR_NULL;
    QZ_MeasPoint pt{};
    pt.x = 0;
    pt.y = 0;
    pt.temp = p->enableTemp;
    pt.tempInt = qz_trunc(p->enableTemp * 10000.0f);
    pt.emiss = kEnableEmiss;
    pt.refTemp = p->atm.atmTemp;
    uint32_t gray = 0;
    const int32_t s = QZ_Temp2Gray(&gray, p, &pt, p->atm.atmTrsmit);
    // A failed conversion leaves the enable gray at 0: every background then
    // counts as warm. The conversion's status is never passed on.
    *pEnableGray = s == QZ_ERR_VALUE ? 0 : static_cast<uint16_t>(gray);
    return QZ_OK;
}

int32_t QZ_PrepareBkgComp(const QZ_Param *p, QZ_BkgCompSetup *setup) {
    if (p == nullptr || setup == nullptr) return QZ_ERR_NULL;
    if (int32_t s = QZ_CalcEnableGray(p, &setup->enableGray); s != QZ_OK) return s;
    // Detector type 81 calibrates the base difference in calibration gray
    // units; the current gain and response rates carry it to today's grays.
    int32_t d = p->baseDiffGray;
    if (p->pCalibParam->detectorType == 81u) {
        const float x = static_cast<float>(d) * p->pCalibParam->lensRangeRec[qz_k(p)][QZ_LR_COEFF1];
        d = qz_trunc(p->rspnsRate2 * x * x + p->rspnsRate1 * x);
    }
    setup->tempCoeff = p->atm.atmTrsmit / (p->pDisCoeff + QZ_EPS);
    setup->baseDiffGray = qz_trunc(static_cast<float>(d) * setup->tempCoeff);
    return QZ_OK;
}

int32_t QZ_ApplyBkgComp(const QZ_Param *p, const QZ_BkgCompSetup *setup, uint16_t targetGray, uint16_t bkgGray,
                        const char *logPrefix, float *pBkgCompValue) {
    if (p == nullptr || setup == nullptr || logPrefix == nullptr || pBkgCompValue == nullptr) return QZ_ERR_NULL;
    QZ_LOG(p, QZ_LOG_SUMMARY, "%s: atmTrsmit = %.2f, pDisCoeff = %.2f, TempCoeff = %.2f\n", logPrefix,
           static_cast<double>(p->atm.atmTrsmit), static_cast<double>(p->pDisCoeff),
           static_cast<double>(setup->tempCoeff));
    const int32_t curDiff = int32_t{targetGray} - int32_t{bkgGray};
    // 64-bit difference: a degenerate TempCoeff cannot overflow it.
    const float diff = static_cast<float>(int64_t{curDiff} - setup->baseDiffGray);
    const int32_t e = setup->enableGray;
    const int32_t b = bkgGray;
    float value;
    if (b >= e)
        value = diff * p->slop;
    else if (b >= e - 100)
        value = diff * (p->slop * kThirdBand);
    else if (b >= e - 200)
        value = diff * (p->slop * kFifthBand);
    else
        value = 0.0f;
    if (p->refBBflag == 1) value = value * p->weight;
    *pBkgCompValue = value;
    QZ_LOG(p, QZ_LOG_SUMMARY,
           "%s: pTargetGray = %d,\tpBkgGray = %d,\tpEnableGray = %d, pCurDiffGray = %d, pBaseDiffGray = %d, "
           "slop = %f, weight = %f, pBkgCompValue = %.2f\n",
           logPrefix, int32_t{targetGray}, b, e, curDiff, setup->baseDiffGray, static_cast<double>(p->slop),
           static_cast<double>(p->weight), static_cast<double>(value));
    return QZ_OK;
}

int32_t QZ_BkgTempProcess(QZ_Param *p, const QZ_BkgTempInput *in, float *pBkgCompValue) {
    if (p == nullptr || in == nullptr || pBkgCompValue == nullptr) return QZ_ERR_NULL;
    if (measurementHeld(p)) return QZ_OK;
    QZ_BkgCompSetup setup;
    if (int32_t s = QZ_PrepareBkgComp(p, &setup); s != QZ_OK) return s;
    uint16_t bkgGray = 0;
    if (int32_t s = QZ_CalcBkgGray(p, in->frame, &bkgGray, 0.05f); s != QZ_OK) return s;
    return QZ_ApplyBkgComp(p, &setup, in->pTargetGray, bkgGray, "QZ_BkgTempProcess", pBkgCompValue);
}

int32_t FSQZ_BkgTempProcess(const QZ_Param *p, const QZ_BkgTempInput *target, const uint16_t *pBkgGray,
                            float *pBkgCompValue) {
    if (p == nullptr || target == nullptr || pBkgGray == nullptr || pBkgCompValue == nullptr) return QZ_ERR_NULL;
    if (measurementHeld(p)) return QZ_OK;
    QZ_BkgCompSetup setup;
    if (int32_t s = QZ_PrepareBkgComp(p, &setup); s != QZ_OK) return s;
    return QZ_ApplyBkgComp(p, &setup, target->pTargetGray, *pBkgGray, "FSQZ_BkgTempProcess", pBkgCompValue);
}
