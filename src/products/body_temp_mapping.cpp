// Body temperature mapping of table temperatures: skin temperatures of the
// band 32.5..36.5 degC are stretched onto core temperatures 35.5..36.5 degC,
// optionally after the body offset of the ambient temperature.
#include "aids/aids.h"
#include "products/products.h"

namespace {

// The band the last value handed to the hysteresis mapping fell in: 0 below,
// 1 inside, 2 above the body band, 3 none yet. One value for the whole
// process, shared by every instance; it is never reset.
uint8_t bodyBandState = 3;

enum : uint8_t { kBandBelow = 0, kBandInside = 1, kBandAbove = 2 };

constexpr float kBandLow = 32.5f;
constexpr float kBandHigh = 36.5f;
// Lower edge of the band as approached from below and from inside.
constexpr float kBandLowFromBelow = 32.65f;
constexpr float kBandLowFromInside = 32.35f;

float mapBand(float t) { return (t - kBandLow) * 0.25f + 35.5f; }

}  // namespace

int32_t QZ_MapBodyTempHyst(float temp, float *out) {
    if (out == nullptr) return QZ_ERR_NULL;
    bool lowEdge;
    if (bodyBandState == kBandBelow)
        lowEdge = temp > kBandLowFromBelow;
    else if (bodyBandState == kBandInside)
        lowEdge = temp >= kBandLowFromInside;
    else
        lowEdge = temp >= kBandLow;

    if (temp > kBandHigh) {
        bodyBandState = kBandAbove;
        *out = temp;
    } else if (lowEdge) {
        bodyBandState = kBandInside;
        *out = mapBand(temp);
    } else {
        bodyBandState = kBandBelow;
        *out = temp;
    }
    return QZ_OK;
}

int32_t QZ_MapBodyTemp(const QZ_Param *p, float *out, float temp) {
    if (p == nullptr || out == nullptr) return QZ_ERR_NULL;
    float t = temp;
    if (p->bodyOffsetFlag == 1) {
        float offset = 0.0f;
        if (int32_t s = QZ_GetBodyTempOffset(p->bodyAmbientTemp, t, p->bodyTempTabIdx, &offset); s != QZ_OK)
            return s;
        t = t + offset;
    }
    if (p->bodyMapMode == 1) {
        if (int32_t s = QZ_MapBodyTempHyst(t, &t); s != QZ_OK) return s;
    } else if (p->bodyMapMode == 2) {
        if (t >= 28.0f && t < kBandLow)
            t = (t - 28.0f) * 0.0888892263174057f + 35.1f;
        else if (t >= kBandLow && t <= kBandHigh)
            t = mapBand(t);
    }
    *out = t + p->bodyTempAdjust;
    return QZ_OK;
}
