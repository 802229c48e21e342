// Body temperature mapping of table values: the fixed stretch of mode 2, the
// band mapping with hysteresis of mode 1 and its process-wide band state, the
// body offset and the final adjustment.
#include <gtest/gtest.h>

#include <cstdlib>

#include "aids/aids.h"
#include "products/products.h"
#include "support/instance.h"

namespace {

float band(float t) { return (t - 32.5f) * 0.25f + 35.5f; }

float hyst(float t) {
    float out = -1000.0f;
    EXPECT_EQ(QZ_MapBodyTempHyst(t, &out), QZ_OK);
    return out;
}

// The band state is shared by the whole process and survives every call; a
// value below all bands puts it into a known state.
void bandStateBelow() { hyst(-60.0f); }

class BodyMap : public ::testing::Test {
protected:
    qztest::Instance inst;
    QZ_Param *p = static_cast<QZ_Param *>(inst.handle());

    float map(float t) {
        float out = -1000.0f;
        EXPECT_EQ(QZ_MapBodyTemp(p, &out, t), QZ_OK);
        return out;
    }
};

TEST_F(BodyMap, Mode2StretchesTheSkinBand) {
    p->bodyMapMode = 2;
    p->bodyTempAdjust = 0.0f;
    EXPECT_NEAR(map(30.0f), 35.2778f, 1e-4f);
    EXPECT_FLOAT_EQ(map(34.5f), 36.0f);
    EXPECT_EQ(map(37.0f), 37.0f);
    EXPECT_EQ(map(27.9f), 27.9f);
    // The two pieces meet at 32.5 and end at 36.5.
    EXPECT_FLOAT_EQ(map(28.0f), 35.1f);
    EXPECT_FLOAT_EQ(map(32.5f), 35.5f);
    EXPECT_FLOAT_EQ(map(36.5f), 36.5f);
    EXPECT_EQ(map(36.6f), 36.6f);
    p->bodyTempAdjust = 0.3f;
    EXPECT_NEAR(map(30.0f), 35.2778f + 0.3f, 1e-4f);
    EXPECT_FLOAT_EQ(map(40.0f), 40.3f);
}

TEST_F(BodyMap, OtherModesOnlyAdjust) {
    p->bodyTempAdjust = -0.5f;
    for (uint8_t mode : {0, 3, 200}) {
        p->bodyMapMode = mode;
        EXPECT_FLOAT_EQ(map(34.0f), 33.5f) << "mode " << int{mode};
    }
}

TEST_F(BodyMap, OffsetIsAddedBeforeTheMapping) {
    p->bodyOffsetFlag = 1;
    p->bodyAmbientTemp = 24.0f;  // no ambient adjustment
    p->bodyTempTabIdx = 0;
    p->bodyMapMode = 0;
    EXPECT_FLOAT_EQ(map(36.5f), 36.5f + 0.80f);
    // Mode 2 maps the offset value: 32.5 + 2.45 = 34.95 lies in the upper piece.
    p->bodyMapMode = 2;
    EXPECT_FLOAT_EQ(map(32.5f), band(32.5f + 2.45f));
    p->bodyTempTabIdx = 3;  // the all-zero curve
    EXPECT_FLOAT_EQ(map(34.5f), 36.0f);
}

TEST_F(BodyMap, NullOutputRefused) {
    EXPECT_EQ(QZ_MapBodyTemp(p, nullptr, 30.0f), QZ_ERR_NULL);
    EXPECT_EQ(QZ_MapBodyTempHyst(30.0f, nullptr), QZ_ERR_NULL);
}

// The lower edge of the band depends on where the previous value fell.
TEST(BodyMapHyst, LowerEdgeFollowsTheBandState) {
    bandStateBelow();
    EXPECT_EQ(hyst(32.6f), 32.6f);       // from below the band starts above 32.65
    EXPECT_EQ(hyst(32.65f), 32.65f);
    EXPECT_EQ(hyst(32.66f), band(32.66f));  // now inside
    EXPECT_FLOAT_EQ(hyst(32.4f), 35.475f);  // inside, the band reaches down to 32.35
    EXPECT_EQ(hyst(32.35f), band(32.35f));
    EXPECT_EQ(hyst(32.34f), 32.34f);      // below again
    EXPECT_EQ(hyst(32.5f), 32.5f);
    EXPECT_EQ(hyst(36.5f), band(36.5f));  // not from below (32.5 < 32.65) but 36.5 is inside
    EXPECT_EQ(hyst(36.51f), 36.51f);      // above
    EXPECT_EQ(hyst(32.5f), band(32.5f));  // from above the edge is 32.5 itself
    hyst(40.0f);
    EXPECT_EQ(hyst(32.49f), 32.49f);
}

// At load the state is "none yet", which behaves like "above": 32.5 is mapped
// (from below it would not be) and 32.4 is not (from inside it would be).
// Each check runs in a freshly started copy of the test program.
TEST(BodyMapHystDeathTest, StateAtLoad) {
#if QZ_TESTS_EMULATED
    // Under qemu-user the program cannot start itself again. CTest runs each
    // test in a process of its own, so a forked child also begins with the
    // values as loaded.
    GTEST_FLAG_SET(death_test_style, "fast");
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
#endif
    EXPECT_EXIT(
        {
            float out = 0.0f;
            QZ_MapBodyTempHyst(32.5f, &out);
            std::exit(out == band(32.5f) ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(
        {
            float out = 0.0f;
            QZ_MapBodyTempHyst(32.4f, &out);
            std::exit(out == 32.4f ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
