// Background compensation: a target's gray distance from a warm background
// becomes an additive temperature correction. The background gray is a
// trimmed mean of the frame, taken from a one-bin-per-gray histogram.
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/log.h"
#include "base/numeric.h"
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

// ---- Background gray --------------------------------------------------------
//
// The frame is read twice: once for the range test and its lowest and
// highest gray, then once to count the grays. The counts are accumulated over
// the occupied gray range only (the cumulative count is constant above it),
// and since the cumulative counts never decrease, both quantile bounds are
// found by bisection instead of a ratio per gray.

// OR of all grays (above 16383 exactly when some gray is) and the lowest and
// highest gray of frame[0..n-1]; lo = 0xFFFF and hi = 0 for an empty frame.
void qz_scanGraysScalar(const uint16_t *frame, uint32_t n, uint32_t *orAll, uint32_t *lo, uint32_t *hi) {
    uint32_t o = 0, mn = 0xFFFFu, mx = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t g = frame[i];
        o |= g;
        if (g < mn) mn = g;
        if (g > mx) mx = g;
    }
    *orAll = o;
    *lo = mn;
    *hi = mx;
}

// The same, eight grays per step where SSE2 is there.
void qz_scanGrays(const uint16_t *frame, uint32_t n, uint32_t *orAll, uint32_t *lo, uint32_t *hi) {
    uint32_t i = 0, o = 0, mn = 0xFFFFu, mx = 0;
#if defined(__SSE2__)
    if (n >= 8) {
        // SSE2 has only signed 16-bit minimum and maximum: the grays are
        // offset by 0x8000, which keeps their order.
        const __m128i bias = _mm_set1_epi16(static_cast<short>(0x8000));
        __m128i vo = _mm_setzero_si128();
        __m128i vmn = _mm_set1_epi16(0x7FFF), vmx = _mm_set1_epi16(static_cast<short>(0x8000));
        for (; i + 8 <= n; i += 8) {
            const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i *>(frame + i));
            vo = _mm_or_si128(vo, g);
            const __m128i b = _mm_xor_si128(g, bias);
            vmn = _mm_min_epi16(vmn, b);
            vmx = _mm_max_epi16(vmx, b);
        }
        alignas(16) uint16_t ov[8], mnv[8], mxv[8];
        _mm_store_si128(reinterpret_cast<__m128i *>(ov), vo);
        _mm_store_si128(reinterpret_cast<__m128i *>(mnv), _mm_xor_si128(vmn, bias));
        _mm_store_si128(reinterpret_cast<__m128i *>(mxv), _mm_xor_si128(vmx, bias));
        for (int k = 0; k < 8; ++k) {
            o |= ov[k];
            if (mnv[k] < mn) mn = mnv[k];
            if (mxv[k] > mx) mx = mxv[k];
        }
    }
#endif
    uint32_t to = 0, tmn = 0, tmx = 0;
    qz_scanGraysScalar(frame + i, n - i, &to, &tmn, &tmx);
    *orAll = o | to;
    *lo = tmn < mn ? tmn : mn;
    *hi = tmx > mx ? tmx : mx;
}

namespace {

// hist[g] += 1 for every gray of frame[0..n-1] (all of them 16383 or less).
// The grays are read eight at a time into two general registers: fewer loads
// among the counter updates, so the loads do not queue behind the stores of
// the increments. The order of the increments does not matter to the counts.
void countGrays(const uint16_t *frame, uint32_t n, uint32_t *hist) {
    uint32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t a, b;
        std::memcpy(&a, frame + i, 8);
        std::memcpy(&b, frame + i + 4, 8);
        ++hist[a & 0xFFFFu];
        ++hist[(a >> 16) & 0xFFFFu];
        ++hist[(a >> 32) & 0xFFFFu];
        ++hist[a >> 48];
        ++hist[b & 0xFFFFu];
        ++hist[(b >> 16) & 0xFFFFu];
        ++hist[(b >> 32) & 0xFFFFu];
        ++hist[b >> 48];
    }
    for (; i < n; ++i) ++hist[frame[i]];
}

// Smallest count c in 0..n whose ratio float(c) / total passes the test
// (ratio > q when Strict, ratio >= q otherwise); n + 1 when none does. The
// conversion to float and the division by a positive total both round to
// nearest, so the ratio never decreases as c grows: the test turns from
// false to true at most once, and a bisection finds where.
template <bool Strict>
uint64_t countThreshold(uint32_t n, float total, float q) {
    auto passes = [total, q](uint64_t c) {
        const float r = static_cast<float>(c) / total;
        return Strict ? r > q : r >= q;
    };
    if (!passes(n)) return uint64_t{n} + 1u;
    uint64_t lo = 0, hi = n;  // passes(hi) holds throughout
    while (lo < hi) {
        const uint64_t mid = lo + (hi - lo) / 2;
        if (passes(mid))
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

// First gray g in first..16383 with cum[g] >= c (cum never decreases);
// false when there is none.
bool firstGrayReaching(const uint32_t *cum, uint32_t first, uint64_t c, uint32_t *g) {
    uint32_t lo = first, hi = static_cast<uint32_t>(QZ_GRAY_MAX) + 1u;
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (cum[mid] >= c)
            hi = mid;
        else
            lo = mid + 1;
    }
    *g = lo;
    return lo <= static_cast<uint32_t>(QZ_GRAY_MAX);
}

}  // namespace

int32_t QZ_CalcBkgGray(QZ_Param *p, const uint16_t *frame, uint16_t *pBkgGray, float trimRatio) {
    if (p == nullptr || frame == nullptr || pBkgGray == nullptr) return QZ_ERR_NULL;
    const uint32_t n = uint32_t{p->width} * p->height;
    uint32_t *hist = p->grayHist;
    uint32_t *cum = p->grayCumHist;
    std::memset(hist, 0, QZ_HIST_BYTES);
    std::memset(cum, 0, QZ_HIST_BYTES);

    uint32_t orAll = 0, gmin = 0, gmax = 0;
    qz_scanGrays(frame, n, &orAll, &gmin, &gmax);
    if (orAll > static_cast<uint32_t>(QZ_GRAY_MAX)) {
        // A gray out of the detector's range ends the count where it stands:
        // the histogram holds the pixels before it, the cumulative counts
        // stay clear and the output is not written.
        uint32_t bad = 0;
        while (frame[bad] <= static_cast<uint16_t>(QZ_GRAY_MAX)) ++bad;
        countGrays(frame, bad, hist);
        return QZ_ERR_VALUE;
    }
    // An empty frame counts from the top gray, as if its lowest gray were 16383.
    if (n == 0) gmin = gmax = QZ_GRAY_MAX;
    countGrays(frame, n, hist);
    // Above the highest gray the cumulative count stays at its last value.
    for (uint32_t g = gmin; g <= gmax; ++g) cum[g] = g == gmin ? hist[g] : hist[g] + cum[g - 1];
    const uint32_t top = cum[gmax];
    for (uint32_t g = gmax + 1; g <= static_cast<uint32_t>(QZ_GRAY_MAX); ++g) cum[g] = top;

    // low: the first gray whose cumulative ratio exceeds the trim fraction;
    // high: the first whose ratio reaches 1 - trim fraction. Both come from
    // the smallest count at which the ratio passes; a bound never reached is 0.
    const float total = static_cast<float>(n);
    const float highRatio = 1.0f - trimRatio;
    uint32_t low = 0, high = 0;
    if (!firstGrayReaching(cum, gmin, countThreshold<true>(n, total, trimRatio), &low)) low = 0;
    if (!firstGrayReaching(cum, gmin, countThreshold<false>(n, total, highRatio), &high)) high = 0;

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
