// Body temperature offset: the ambient adjustment, the lookup in the three
// offset curves and the limits of the result.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "aids/aids.h"
#include "base/qz_param.h"
#include "support/instance.h"

namespace {

struct OffsetCase {
    const char *what;
    float ambient, surface;
    uint8_t set;
    float expected;
};

// Expected values worked out by hand from the curves: a = (24 - ambient) x c,
// lookup at surface + a, result offset + a held to 0..5.
const OffsetCase kCases[] = {
    {"grid point, no adjustment", 24.0f, 36.5f, 0, 0.80f},
    {"grid point of curve 1", 24.0f, 33.5f, 1, 2.68f},
    {"grid point of curve 2", 24.0f, 35.3f, 2, 1.50f},
    {"between grid points 32.9 and 33.3", 24.0f, 33.0f, 0, 2.295f},
    {"between 37.9 and 38.5 on curve 2", 24.0f, 38.2f, 2, 0.69f},
    {"lower end exactly", 24.0f, 31.0f, 0, 3.30f},
    {"below the grid", 24.0f, 25.0f, 1, 2.80f},
    {"upper end exactly", 24.0f, 39.0f, 2, 0.40f},
    {"above the grid", 24.0f, 45.0f, 0, 0.25f},
    {"ambient 12 uses 0.12 (a = 1.44)", 12.0f, 45.0f, 0, 0.25f + 1.44f},
    {"ambient 20 uses 0.08 (a = 0.32)", 20.0f, 45.0f, 0, 0.25f + 0.32f},
    {"ambient 16 uses 0.1 (a = 0.8)", 16.0f, 45.0f, 1, 0.90f + 0.8f},
    {"adjustment shifts the lookup point", 20.0f, 32.58f, 0, 2.30f + 0.32f},
    {"cold ambient: a held at 3, result cut to 5", -10.0f, 30.0f, 0, 5.0f},
    {"warm ambient: a held at -3 (lookup at 31.0)", 80.0f, 34.0f, 2, 3.60f - 3.0f},
    {"warm ambient: negative result becomes 0", 40.0f, 40.5f, 0, 0.0f},
    {"warm ambient: a = -0.48, lookup between 32.5 and 32.9", 30.0f, 33.0f, 1, 2.385f - 0.48f},
    {"set 3 is all zero: r = a", 16.0f, 36.0f, 3, 0.8f},
    {"set 255 is all zero, a cut to 0", 30.0f, 36.0f, 255, 0.0f},
};

TEST(BodyTempOffset, CurvesAdjustmentAndLimits) {
    for (const OffsetCase &c : kCases) {
        float out = -1.0f;
        ASSERT_EQ(QZ_GetBodyTempOffset(c.ambient, c.surface, c.set, &out), QZ_OK) << c.what;
        EXPECT_NEAR(out, c.expected, 2e-5f) << c.what;
    }
}

// The three measured curves, grid point by grid point: with an ambient of
// 24 degC (no adjustment) a surface temperature on the grid returns exactly
// that entry of the curve.
TEST(BodyTempOffset, EveryGridPointOfEveryCurve) {
    const float x[29] = {31.0f, 31.5f, 32.5f, 32.9f, 33.3f, 33.5f, 33.7f, 33.9f, 34.1f, 34.3f,
                         34.5f, 34.7f, 34.9f, 35.1f, 35.3f, 35.5f, 35.7f, 35.9f, 36.1f, 36.3f,
                         36.5f, 36.7f, 36.9f, 37.1f, 37.3f, 37.5f, 37.9f, 38.5f, 39.0f};
    const float y[3][29] = {
        {3.30f, 3.00f, 2.45f, 2.30f, 2.28f, 2.29f, 2.33f, 2.27f, 2.19f, 2.08f, 1.94f, 1.81f, 1.64f, 1.53f, 1.40f,
         1.30f, 1.20f, 1.10f, 1.00f, 0.90f, 0.80f, 0.73f, 0.65f, 0.58f, 0.53f, 0.49f, 0.44f, 0.35f, 0.25f},
        {2.80f, 2.65f, 2.38f, 2.48f, 2.65f, 2.68f, 2.63f, 2.62f, 2.49f, 2.34f, 2.18f, 2.01f, 1.83f, 1.66f, 1.52f,
         1.54f, 1.58f, 1.62f, 1.66f, 1.64f, 1.56f, 1.47f, 1.41f, 1.36f, 1.33f, 1.31f, 1.20f, 1.02f, 0.90f},
        {3.60f, 3.30f, 2.78f, 2.60f, 2.39f, 2.34f, 2.33f, 2.26f, 2.20f, 2.08f, 1.94f, 1.80f, 1.65f, 1.55f, 1.50f,
         1.43f, 1.38f, 1.34f, 1.30f, 1.25f, 1.20f, 1.16f, 1.10f, 1.05f, 0.97f, 0.92f, 0.79f, 0.59f, 0.40f},
    };
    for (uint8_t set = 0; set < 3; ++set)
        for (int k = 0; k < 29; ++k) {
            float out = -1.0f;
            ASSERT_EQ(QZ_GetBodyTempOffset(24.0f, x[k], set, &out), QZ_OK);
            EXPECT_EQ(out, y[set][k]) << "curve " << int{set} << " at " << x[k];
            // Halfway to the next grid point: the straight line between the two.
            if (k == 28) continue;
            const float mid = (x[k] + x[k + 1]) * 0.5f;
            const double line =
                y[set][k] + (double(y[set][k + 1]) - y[set][k]) * (double(mid) - x[k]) / (double(x[k + 1]) - x[k]);
            ASSERT_EQ(QZ_GetBodyTempOffset(24.0f, mid, set, &out), QZ_OK);
            EXPECT_NEAR(out, line, 2e-5) << "curve " << int{set} << " at " << mid;
        }
}

TEST(BodyTempOffset, NullOutputRefused) {
    EXPECT_EQ(QZ_GetBodyTempOffset(24.0f, 36.5f, 0, nullptr), QZ_ERR_NULL);
}

TEST(BodyTempOffset, NotANumberStaysInsideTheCurve) {
    float out = 0.0f;
    ASSERT_EQ(QZ_GetBodyTempOffset(24.0f, std::numeric_limits<float>::quiet_NaN(), 0, &out), QZ_OK);
    EXPECT_TRUE(std::isnan(out));
}

// Frame service key 4 takes the curve from bodyTempTabIdx and writes the offset.
TEST(BodyTempOffset, FrameServiceKey4) {
    qztest::Instance inst;
    auto *p = static_cast<QZ_Param *>(inst.handle());
    QZ_BodyTempInput in{24.0f, 36.5f};
    for (uint8_t set : {0, 1, 2, 3}) {
        p->bodyTempTabIdx = set;
        float out = -1.0f;
        ASSERT_EQ(QZ_SubFunction(inst.handle(), QZ_SUB_BODY_OFFSET, &in, sizeof in, &out, 4, 0), QZ_OK);
        const float expected[4] = {0.80f, 1.56f, 1.20f, 0.0f};
        EXPECT_EQ(out, expected[set]) << "set " << int{set};
    }
}

}  // namespace
