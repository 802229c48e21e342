// Body temperature offset: how far the core temperature lies above a measured
// skin temperature, from one of three measured offset curves, shifted by the
// ambient temperature.
#include "aids/aids.h"

namespace {

constexpr int kGridPoints = 29;

// Skin temperature grid (degC); the steps are not even.
constexpr float kSurfaceGrid[kGridPoints] = {
    31.0f, 31.5f, 32.5f, 32.9f, 33.3f, 33.5f, 33.7f, 33.9f, 34.1f, 34.3f,
    34.5f, 34.7f, 34.9f, 35.1f, 35.3f, 35.5f, 35.7f, 35.9f, 36.1f, 36.3f,
    36.5f, 36.7f, 36.9f, 37.1f, 37.3f, 37.5f, 37.9f, 38.5f, 39.0f};

// Offsets (degC) of the three curves; any other set number selects the
// fourth, all-zero curve.
constexpr float kOffsets[4][kGridPoints] = {
    {3.30f, 3.00f, 2.45f, 2.30f, 2.28f, 2.29f, 2.33f, 2.27f, 2.19f, 2.08f,
     1.94f, 1.81f, 1.64f, 1.53f, 1.40f, 1.30f, 1.20f, 1.10f, 1.00f, 0.90f,
     0.80f, 0.73f, 0.65f, 0.58f, 0.53f, 0.49f, 0.44f, 0.35f, 0.25f},
    {2.80f, 2.65f, 2.38f, 2.48f, 2.65f, 2.68f, 2.63f, 2.62f, 2.49f, 2.34f,
     2.18f, 2.01f, 1.83f, 1.66f, 1.52f, 1.54f, 1.58f, 1.62f, 1.66f, 1.64f,
     1.56f, 1.47f, 1.41f, 1.36f, 1.33f, 1.31f, 1.20f, 1.02f, 0.90f},
    {3.60f, 3.30f, 2.78f, 2.60f, 2.39f, 2.34f, 2.33f, 2.26f, 2.20f, 2.08f,
     1.94f, 1.80f, 1.65f, 1.55f, 1.50f, 1.43f, 1.38f, 1.34f, 1.30f, 1.25f,
     1.20f, 1.16f, 1.10f, 1.05f, 0.97f, 0.92f, 0.79f, 0.59f, 0.40f},
    {}};

constexpr float kMaxAdjust = 3.0f;
constexpr float kMaxOffset = 5.0f;

}  // namespace

int32_t QZ_GetBodyTempOffset(float ambientTemp, float surfaceTemp, uint8_t tableSet, float *out) {
    if (out == nullptr) return QZ_ERR_NULL;
    // A cold room cools the skin more: the lookup point and the result both
    // move by the ambient adjustment.
    float c;
    if (ambientTemp <= 12.0f)
        c = 0.12f;
    else if (ambientTemp >= 20.0f)
        c = 0.08f;
    else
        c = 0.1f;
    float a = (24.0f - ambientTemp) * c;
    if (a > kMaxAdjust)
        a = kMaxAdjust;
    else if (a < -kMaxAdjust)
        a = -kMaxAdjust;

    const float s = surfaceTemp + a;
    const float *y = kOffsets[tableSet <= 2 ? tableSet : 3];
    float offset;
    if (s >= kSurfaceGrid[kGridPoints - 1]) {
        offset = y[kGridPoints - 1];
    } else if (s <= kSurfaceGrid[0]) {
        offset = y[0];
    } else {
        int k = 1;
        while (k < kGridPoints - 1 && !(kSurfaceGrid[k] >= s)) ++k;
        if (kSurfaceGrid[k] == s)
            offset = y[k];
        else
            offset = y[k - 1] + (y[k] - y[k - 1]) * (s - kSurfaceGrid[k - 1]) / (kSurfaceGrid[k] - kSurfaceGrid[k - 1]);
    }

    float r = offset + a;
    if (r > kMaxOffset)
        r = kMaxOffset;
    else if (r < 0.0f)
        r = 0.0f;
    *out = r;
    return QZ_OK;
}
