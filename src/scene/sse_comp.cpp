// Size-of-source compensation: a small target looks colder than it is because
// the optics spread its radiance over its surroundings. The apparent diameter
// of the target under a measurement point gives a factor K (1 at the diameter
// of the calibration object) and the point's temperature is divided by it.
#include <cmath>
#include <cstring>

#include "base/log.h"
#include "base/numeric.h"
#include "scene/scene.h"

namespace {

// Outside this band around the atmosphere temperature a target's radiance
// is far enough from its surroundings for the correction to matter.
constexpr float kPassBand = 15.0f;
// Diameter hysteresis of the area mode, in pixels.
constexpr float kDiameterThrd = 2.0f;
constexpr int kDiameterThrdLog = 2;
// Cross-section mode: smallest usable section, agreement of the two
// sections, and the smallest count for the area to be trusted.
constexpr float kMinSection = 4.0f;
constexpr int32_t kSectionAgreement = 20;
constexpr int32_t kMinSectionCount = 5;

float calibObjDiameter(const QZ_Param *p) { return qz_atmRec(p)[QZ_ATM_CALIB_OBJ_DIAMETER]; }

float clampFactor(float K) {
    if (K < 0.9f) return 0.9f;
    if (K > 1.04f) return 1.04f;
    return K;
}

// Centroid index trunc(sum / count + 0.5), in double, held to 0..limit-1. A
// region without pixels gives no finite value: an infinite one is held at
// the far edge like any other value past it, an undefined one (0 / 0) at 0.
uint32_t centroidIndex(uint32_t sum, uint32_t count, uint32_t limit) {
    const double c = static_cast<double>(sum) / static_cast<double>(count) + 0.5;
    if (c >= static_cast<double>(limit)) return limit - 1u;
    if (!(c >= 0.0)) return 0;
    return static_cast<uint32_t>(qz_trunc(c));
}

// Number of labelled pixels of the map in column `col` over rows r0..r1, or
// in row `row` over columns c0..c1; both ranges held inside the frame.
int32_t countColumn(const QZ_Param *p, uint32_t col, uint32_t r0, uint32_t r1) {
    if (r1 >= p->height) r1 = p->height - 1u;
    int32_t n = 0;
    for (uint32_t r = r0; r <= r1; ++r)
        if (p->pLabelMap[size_t{r} * p->width + col] != 0) ++n;
    return n;
}

int32_t countRow(const QZ_Param *p, uint32_t row, uint32_t c0, uint32_t c1) {
    if (c1 >= p->width) c1 = p->width - 1u;
    const uint8_t *line = p->pLabelMap + size_t{row} * p->width;
    int32_t n = 0;
    for (uint32_t c = c0; c <= c1; ++c)
        if (line[c] != 0) ++n;
    return n;
}

}  // namespace

float QZ_SSEFactor(const QZ_Param *p, float diameter, bool withFloor) {
    const float *rec = qz_atmRec(p);
    const float sseScale = rec[QZ_ATM_SSE_SCALE];
    const float ssePower = rec[QZ_ATM_SSE_POWER];
    const float tagDiameter = rec[QZ_ATM_TAG_DIAMETER];
    const float calibDiameter = rec[QZ_ATM_CALIB_OBJ_DIAMETER];
    float d = diameter;
    if (withFloor && !(d >= tagDiameter)) d = tagDiameter;
    float u = (sseScale + d / (calibDiameter + QZ_EPS) - 1.0f) / (sseScale + QZ_EPS);
    if (u < 0.0f) u = -u;
    const float K = powf(u, 1.0f / (ssePower + QZ_EPS));
    return clampFactor(K);
}

int32_t QZ_SSECompParamCal(QZ_Param *p, uint8_t pointIndex, float *K) {
    if (p == nullptr || K == nullptr || p->pLabHist == nullptr) return QZ_ERR_NULL;
    if (p->pLabelMap == nullptr || p->pLabRect == nullptr || p->pLabSum == nullptr) return QZ_ERR_NULL;
    if (pointIndex > 3) return QZ_ERR_VALUE;
    const bool livingBody = p->livBodyFlag == 1;
    const QZ_MeasPoint &pt = livingBody ? p->sseTarget.points[pointIndex] : p->sseCompCopy.points[pointIndex];
    float *preDiameter = livingBody ? &p->sseTarget.preObjDiameter[pointIndex]
                                    : &p->sseCompCopy.preObjDiameter[pointIndex];
    const uint32_t x = pt.x & 0xFFFFu;
    const uint32_t y = pt.y & 0xFFFFu;
    // A point off the frame has no target under it.
    if (x >= p->width || y >= p->height) return QZ_ERR_VALUE;
    const float P = *preDiameter;
    const uint32_t L = p->pLabelMap[size_t{y} * p->width + x];
    const float tagDiameter = qz_atmRec(p)[QZ_ATM_TAG_DIAMETER];

    float factor = 1.0f;
    float K1 = 0.0f;
    float D = 0.0f;
    if (L != 0) {
        const uint32_t area = p->pLabHist[L];
        if (tagDiameter > 1.0f) {
            D = qz_regionDiameter(area);
            QZ_LOG(p, QZ_LOG_SUMMARY, "QZ_SSECompParamCal: pCurObjDiameter = %.2f, preObjDiameter = %.2f\n",
                   static_cast<double>(D), static_cast<double>(P));
            if (!livingBody && std::fabs(D - P) <= kDiameterThrd) D = P;
            K1 = QZ_SSEFactor(p, D, true);
            factor = K1;
        } else {
            const uint32_t *s = p->pLabSum + 2 * (L - 1);
            const uint32_t crow = centroidIndex(s[0], area, p->height);
            const uint32_t ccol = centroidIndex(s[1], area, p->width);
            const uint16_t *r = p->pLabRect + 4 * (L - 1);
            const uint32_t rowmin = r[0], rowmax = r[1], colmin = r[2], colmax = r[3];
            QZ_LOG(p, QZ_LOG_SUMMARY,
                   "QZ_SSECompParamCal: rowmin = %d, rowmax = %d, columnmin = %d, columnmax = %d\n",
                   static_cast<int>(rowmin), static_cast<int>(rowmax), static_cast<int>(colmin),
                   static_cast<int>(colmax));
            const int32_t v = countColumn(p, ccol, rowmin, rowmax);
            const int32_t h = countRow(p, crow, colmin, colmax);
            const int32_t diff = h > v ? h - v : v - h;
            if (v >= kMinSectionCount && h >= kMinSectionCount && diff <= kSectionAgreement)
                D = qz_regionDiameter(area);
            else
                D = static_cast<float>(h < v ? h : v);
            if (D >= kMinSection) {
                K1 = QZ_SSEFactor(p, D, false);
                factor = K1;
            } else {
                factor = tagDiameter;
            }
        }
        *preDiameter = D;
    }

    *K = factor;
    QZ_LOG(p, QZ_LOG_SUMMARY,
           "QZ_SSECompParamCal: pLabHist0 = %d, qzPoint x = %d, y = %d, Label = %d, pCurObjDiameter = %.2f, "
           "preObjDiameter = %.2f, tagDiameter = %.2f, pDiameterThrd = %d, K1 = %.4f, K = %.4f\n",
           static_cast<int>(p->pLabHist[0]), static_cast<int>(x), static_cast<int>(y), static_cast<int>(L),
           static_cast<double>(D), static_cast<double>(D), static_cast<double>(tagDiameter), kDiameterThrdLog,
           static_cast<double>(K1), static_cast<double>(factor));
    return QZ_OK;
}

int32_t QZ_SSECompProcess(QZ_Param *p, QZ_SSECompInput *in, float out[4]) {
    if (p == nullptr || in == nullptr || out == nullptr) return QZ_ERR_NULL;
    std::memcpy(&p->sseCompCopy, in, sizeof(QZ_SSECompInput));
    const QZ_MeasPoint *pts = p->sseCompCopy.points;
    const float atmTemp = p->atm.atmTemp;
    for (uint8_t i = 0; i < 3; ++i) {
        const float T = pts[i].temp;
        float K = 1.0f;
        if (!(std::fabs(T - atmTemp) <= kPassBand || p->sseCompFlag == 0 || calibObjDiameter(p) == 0.0f)) {
            if (int32_t s = QZ_SSECompParamCal(p, i, &K); s != QZ_OK) return s;
        }
        out[i] = T / (K + QZ_EPS);
        QZ_LOG(p, QZ_LOG_SUMMARY,
               "QZ_SSECompProcess: pCompTemp = %.2f, pOritemp = %.2f, pSSECompCoeff = %.4f, envTemp = %.2f, "
               "pDeltaTemp = %.2f\n",
               static_cast<double>(out[i]), static_cast<double>(T), static_cast<double>(K),
               static_cast<double>(atmTemp), static_cast<double>(kPassBand));
    }
    std::memcpy(in, &p->sseCompCopy, sizeof(QZ_SSECompInput));
    // Point 3 has no target of its own: it moves by the mean correction of
    // points 0 and 1.
    out[3] = pts[3].temp + ((out[1] - pts[1].temp) + (out[0] - pts[0].temp)) * 0.5f;
    return QZ_OK;
}

int32_t QZ_SubSSECompProcess(QZ_Param *p, const QZ_MeasPoint points[4], float out[4]) {
    if (p == nullptr || points == nullptr || out == nullptr) return QZ_ERR_NULL;
    const float M = p->sseTarget.compDeltaTempThrd;
    const float T0 = points[0].temp;
    // The factor measured by configuration key 8 lives in the instance, so
    // an instance without factor-map memory works as well.
    const float K = (p->sseCompFlag != 0 && calibObjDiameter(p) != 0.0f) ? p->livBodyK : 1.0f;
    float s = T0 / (K + QZ_EPS) - T0;
    if (s > M)
        s = M;
    else if (s + M < 0.0f)
        s = -M;
    out[0] = T0 + s;
    for (int i = 1; i < 4; ++i) out[i] = points[i].temp + s;
    QZ_LOG(p, QZ_LOG_SUMMARY, "QZ_SubSSECompProcess: pOritemp = %.2f, pSSECompTemp = %.2f, compDeltaTemp = %.2f\n",
           static_cast<double>(T0), static_cast<double>(out[0]), static_cast<double>(s));
    return QZ_OK;
}

int32_t QZ_SetSSETarget(QZ_Param *p, QZ_SSETargetInfo *data) {
    if (p == nullptr || data == nullptr) return QZ_ERR_NULL;
    std::memcpy(&p->sseTarget, data, sizeof(QZ_SSETargetInfo));
    if (p->sseCompFlag != 1 || !(calibObjDiameter(p) > QZ_EPS)) return QZ_OK;
    if (int32_t s = QZ_TargetSizeCal(p); s != QZ_OK) return s;
    if (p->livBodyFlag != 1) return QZ_OK;
    float K = 1.0f;
    if (int32_t s = QZ_SSECompParamCal(p, 0, &K); s != QZ_OK) return s;
    p->livBodyK = K;
    if (p->fsMapMemFlag == 1 && p->fsMap != nullptr) p->fsMap[0] = K;
    std::memcpy(data, &p->sseTarget, sizeof(QZ_SSETargetInfo));
    QZ_LOG(p, QZ_LOG_SUMMARY, "QZ_SetConfig QZ_LIVBODY_ENABLED : preObjDiameter = %.2f\n",
           static_cast<double>(p->sseTarget.preObjDiameter[0]));
    return QZ_OK;
}
