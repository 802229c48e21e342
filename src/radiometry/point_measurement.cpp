// Point measurement: QZ_Process and the gain level.
//
// One call is one measurement pass: response coefficients, base gray (unless
// the reference blackbody supplies it), transmittance at the instance
// distance, then every point with its own emissivity, reflected temperature
// and distance, and after a gray-to-temperature pass the gain level.
#include "base/log.h"
#include "base/numeric.h"
#include "radiometry/radiometry.h"

namespace {

constexpr float kMinEmiss = 0.01f;
constexpr float kFailedTemp = -273.15f;
constexpr int32_t kFailedTempInt = -2731500;
constexpr int kHistBins = 3000;  // one-kelvin bins, 0..2999 K

// A point the pass can use. Written so that a NaN field is refused too.
bool pointValid(const QZ_MeasPoint &pt) {
    return pt.emiss >= kMinEmiss && pt.emiss <= 1.0f && pt.refTemp >= -273.15f && pt.distance >= 0.0f;
}

// Transmittance of the working record at the point's distance, evaluated
// only when the distance moved since the previous point.
int32_t pointTransmittance(const QZ_Param *p, QZ_AtmParam *work, float *lastDistance, const QZ_MeasPoint &pt,
                           float *t) {
    const float d = pt.distance * 0.001f;
    const float change = d - *lastDistance;
    if (change > QZ_EPS || change < -QZ_EPS) {
        work->distance = d;
        if (int32_t s = QZ_SetAtmTrsmit(p, work); s != QZ_OK) return s;
        *t = work->atmTrsmit;
        *lastDistance = d;
    }
    return QZ_OK;
}

// Histogram bin of a temperature in degC; values outside 0..2999 K fall into
// the end bins.
int histBin(float temp) {
    const float kelvin = temp + QZ_KELVIN;
    if (kelvin >= static_cast<float>(kHistBins - 1)) return kHistBins - 1;
    if (!(kelvin >= 0.0f)) return 0;  // NaN as well
    return static_cast<int>(kelvin);
}

}  // namespace

int32_t QZ_CalcGainLevel(QZ_Param *p, const QZ_MeasPoint *points, uint32_t count) {
    if (p == nullptr || points == nullptr) return QZ_ERR_NULL;
    const uint32_t pixels = uint32_t{p->width} * p->height;
    if (count == 0 || count > pixels) return QZ_ERR_VALUE;
    const QZ_CalibParam *cal = p->pCalibParam;
    const float gs0 = cal->gainSwitchTemp[0], gs1 = cal->gainSwitchTemp[1];
    const float gt0 = cal->gainTemp[0], gt1 = cal->gainTemp[1];
    const float levels = cal->gainLevelNum;

    int32_t level;
    if (count <= pixels / 8u) {
        // Few points: decide from the hottest one.
        float m = kFailedTemp;
        for (uint32_t i = 0; i < count; ++i)
            if (points[i].temp > m) m = points[i].temp;
        if (levels == 3.0f) {
            if (m > gt1) level = 2;
            else if (m > gs1 && m < gt0) level = 1;
            else if (m < gs0) level = 0;
            else level = 3;
        } else if (levels == 2.0f) {
            if (m > gs1) level = 1;
            else if (m < gs0) level = 0;
            else level = 3;
        } else {
            if (m > 150.0f) level = 1;
            else if (m < 130.0f) level = 0;
            else level = 3;
        }
    } else {
        // Many points (a large part of the image): every second point in
        // whole-kelvin bins.
        uint32_t cum[kHistBins] = {};
        uint32_t n = 0;
        for (uint32_t i = 0; i < count; i += 2, ++n) ++cum[histBin(points[i].temp)];
        for (int b = 1; b < kHistBins; ++b) cum[b] += cum[b - 1];
        auto allBelow = [&](float thr) { return cum[histBin(thr)] == n; };
        auto someAbove = [&](float thr) { return cum[histBin(thr)] < n; };
        if (levels == 3.0f) {
            if (allBelow(gs0)) level = 0;
            else if (someAbove(gs1) && allBelow(gt0)) level = 1;
            else if (someAbove(gt1)) level = 2;
            else level = 3;
        } else if (levels == 2.0f) {
            if (allBelow(gs0)) level = 0;
            else if (someAbove(gs1)) level = 1;
            else level = 3;
        } else {
            if (cum[403] == n) level = 0;       // all below 130 degC
            else if (cum[423] < n) level = 1;   // some above 150 degC
            else level = 3;
        }
    }
    p->nGainLevel = level;
    return QZ_OK;
}

int32_t QZ_ProcessPoints(QZ_Param *p, uint32_t mode, QZ_MeasPoint *points, uint32_t count, bool offline) {
    if (p == nullptr || points == nullptr) return QZ_ERR_NULL;
    for (uint32_t i = 0; i < count; ++i)
        if (!pointValid(points[i])) return QZ_ERR_VALUE;
    if (count >= 1)
        QZ_LOG(p, QZ_LOG_SUMMARY, "QZ_Process: emiss = %.2f, refTemp = %.2f, distance = %.2f, fsMapFlag = %d\n",
               static_cast<double>(points[0].emiss), static_cast<double>(points[0].refTemp),
               static_cast<double>(points[0].distance), p->fsMapFlag);
    const QZ_CalibParam *cal = p->pCalibParam;
    if (!offline && cal->detectorType != p->detectorType) return QZ_ERR_DETECTOR_TYPE;
    if (p->frameInfo.measHoldFlag1 == 1 || p->frameInfo.measHoldFlag2 == 1) return QZ_OK;
    QZ_LOG(p, QZ_LOG_TRACE, "start: --------------------------------------------------------\n");

    if (int32_t s = offline ? QZ_CalcRealRespnsCoeff_OL(p) : QZ_CalcRealRespnsCoeff(p); s != QZ_OK) return s;
    if (p->refBBflag == 0)
        if (int32_t s = offline ? QZ_CalcBaseGray_OL(p) : QZ_CalcBaseGray(p); s != QZ_OK) return s;
    if (int32_t s = QZ_SetAtmTrsmit(p, &p->atm); s != QZ_OK) return s;
    QZ_LOG(p, QZ_LOG_SUMMARY, "\n\nQZ_Process: curBaseGray = %d\n", p->curBaseGray);

    // Working copy of the atmosphere: the distance is the point's.
    QZ_AtmParam work = p->atm;
    float lastDistance = -1.0f;
    float t = p->atm.atmTrsmit;

    if (mode == QZ_MODE_GRAY2TEMP) {
        const float *atmRec = qz_atmRec(p);
        for (uint32_t i = 0; i < count; ++i) {
            QZ_MeasPoint &pt = points[i];
            QZ_LOG(p, QZ_LOG_SUMMARY, "\n\nQZ_Process: pCalibObjDiameter = %.2f\n",
                   static_cast<double>(atmRec[QZ_ATM_CALIB_OBJ_DIAMETER]));
            if (int32_t s = pointTransmittance(p, &work, &lastDistance, pt, &t); s != QZ_OK) return s;
            QZ_LOG(p, QZ_LOG_SUMMARY,
                   "\n\nQZ_Process: sseCompFlag = %d, iveCCLFlag = %d, fsMapFlag = %d, livBodyFlag = %d, "
                   "fsMapMemFlag = %d, atmTrsmit = %.4f, co2Coeff = %.2f\n",
                   p->sseCompFlag, p->iveCCLFlag, p->fsMapFlag, p->livBodyFlag, p->fsMapMemFlag,
                   static_cast<double>(t), static_cast<double>(atmRec[QZ_ATM_CO2]));
            float temp = 0.0f;
            const int32_t s = QZ_Gray2Temp(&temp, p, &pt, t);
            if (s == QZ_ERR_VALUE) {
                pt.temp = kFailedTemp;
                pt.tempInt = kFailedTempInt;
            } else {
                pt.temp = temp;
                pt.tempInt = qz_trunc(temp * 10000.0f);
            }
            pt.status = s;
        }
        (void)QZ_CalcGainLevel(p, points, count);
        QZ_LOG(p, QZ_LOG_TRACE, "QZ_Process: nGainLevel = %d, gainTemp[0] = %.2f, gainTemp[1] = %.2f\n",
               p->nGainLevel, static_cast<double>(cal->gainTemp[0]), static_cast<double>(cal->gainTemp[1]));
        QZ_LOG(p, QZ_LOG_TRACE, "end: --------------------------------------------------------\n");
        return QZ_OK;
    }
    if (mode == QZ_MODE_TEMP2GRAY) {
        for (uint32_t i = 0; i < count; ++i) {
            QZ_MeasPoint &pt = points[i];
            if (int32_t s = pointTransmittance(p, &work, &lastDistance, pt, &t); s != QZ_OK) return s;
            uint32_t gray = 0;
            const int32_t s = QZ_Temp2Gray(&gray, p, &pt, t);
            pt.status = s;
            pt.gray = s == QZ_ERR_VALUE ? 0u : gray;
        }
        return QZ_OK;
    }
    return QZ_ERR_MODE;
}
