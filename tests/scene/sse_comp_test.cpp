// Size-of-source compensation: the factor K(D), the diameter of the target
// under a point in area and cross-section mode, frame service key 9 in its
// three branches, and the configuration step (key 8) end to end.
#include "frame/frame.h"
#include "scene_support.h"

using namespace scenetest;

namespace {

QZ_SSECompInput key9Block(const float temps[4], const uint32_t xy[4][2], const float pre[4]) {
    QZ_SSECompInput in;
    std::memset(&in, 0, sizeof in);
    for (int i = 0; i < 4; ++i) {
        in.points[i].temp = temps[i];
        in.points[i].x = xy[i][0];
        in.points[i].y = xy[i][1];
        in.preObjDiameter[i] = pre[i];
    }
    return in;
}

int32_t key9(SceneInstance &s, QZ_SSECompInput &in, float out[4]) {
    return QZ_SubFunction(s.p, QZ_SUB_SSE_COMP, &in, sizeof in, out, 16, 0);
}

float compensated(float T, float K) { return T / (K + kEps); }

}  // namespace

TEST(SSEFactor, FloorClampAndCalibrationDiameter) {
    SceneInstance s;
    SSECalib c;
    c.scale = 10.0f;
    c.power = 1.0f;
    c.tagDiameter = 3.0f;
    c.calibObjDiameter = 10.0f;
    s.setCalib(c);
    struct Case {
        float D;
        bool floor;
        float want;  // the factor written out by hand: u = 0.9 + D' / 100
    } cases[] = {{10.0f, true, 1.0f},  {4.0f, true, 0.94f}, {12.0f, true, 1.02f},   {16.0f, true, 1.04f},
                 {2.0f, true, 0.93f},  {2.0f, false, 0.92f}, {0.0f, false, 0.9f},   {-30.0f, false, 0.9f},
                 {100.0f, true, 1.04f}};
    for (const Case &k : cases) {
        const float got = QZ_SSEFactor(s.p, k.D, k.floor);
        EXPECT_NEAR(got, k.want, 2e-6f) << "D " << k.D << " floor " << k.floor;
        EXPECT_EQ(got, refFactor(c, k.D, k.floor)) << "D " << k.D << " floor " << k.floor;
    }
    // A power other than 1 and a negative excess (taken as its magnitude).
    c.power = 2.0f;
    c.scale = -0.5f;
    s.setCalib(c);
    for (float D : {1.0f, 5.0f, 9.0f, 10.0f, 14.0f}) {
        const float got = QZ_SSEFactor(s.p, D, true);
        EXPECT_EQ(got, refFactor(c, D, true)) << D;
        EXPECT_GE(got, 0.9f);
        EXPECT_LE(got, 1.04f);
    }
    EXPECT_NEAR(QZ_SSEFactor(s.p, 10.0f, true), 1.0f, 1e-5f);
}

// Normal mode, area diameter: a 10 x 10 target equals the calibration object.
TEST(SSECompNormal, AreaModeAtTheCalibrationDiameterIsNeutral) {
    SceneInstance s;
    std::vector<uint8_t> mask(32 * 32, 0);
    fillRect(mask, 32, 2, 2, 10, 10);
    fillRect(mask, 32, 20, 20, 4, 4);
    ASSERT_EQ(s.label(mask), QZ_OK);
    const float temps[4] = {80.0f, 120.0f, 200.0f, 50.0f};
    const uint32_t xy[4][2] = {{5, 5}, {21, 22}, {30, 30}, {0, 31}};
    const float pre[4] = {0.0f, 0.0f, 7.0f, 0.0f};
    QZ_SSECompInput in = key9Block(temps, xy, pre);
    float out[4] = {};
    ASSERT_EQ(key9(s, in, out), QZ_OK);
    EXPECT_NEAR(out[0], 80.0f, 80.0f * 2e-6f);
    EXPECT_EQ(out[0], compensated(80.0f, refFactor(s.cal, 10.0f, true)));
    EXPECT_EQ(out[1], compensated(120.0f, refFactor(s.cal, 4.0f, true)));
    // Point 2 lies on background: K = 1 and its diameter stays.
    EXPECT_EQ(out[2], compensated(200.0f, 1.0f));
    // Point 3 moves by the mean correction of points 0 and 1.
    EXPECT_EQ(out[3], 50.0f + ((out[1] - 120.0f) + (out[0] - 80.0f)) * 0.5f);
    EXPECT_EQ(in.preObjDiameter[0], 10.0f);
    EXPECT_EQ(in.preObjDiameter[1], 4.0f);
    EXPECT_EQ(in.preObjDiameter[2], 7.0f);
    EXPECT_EQ(in.preObjDiameter[3], 0.0f);
}

TEST(SSECompNormal, OutputStaysWithinTheClampedFactor) {
    SceneInstance s;
    for (int side : {1, 2, 3, 5, 8, 11, 16, 24}) {
        std::vector<uint8_t> mask(32 * 32, 0);
        fillRect(mask, 32, 0, 0, side, side);
        ASSERT_EQ(s.label(mask), QZ_OK);
        const float temps[4] = {200.0f, 20.0f, 20.0f, 20.0f};
        const uint32_t xy[4][2] = {{0, 0}, {31, 31}, {31, 31}, {31, 31}};
        const float pre[4] = {};
        QZ_SSECompInput in = key9Block(temps, xy, pre);
        float out[4];
        ASSERT_EQ(key9(s, in, out), QZ_OK);
        EXPECT_GE(out[0], 200.0f / 1.04f * (1 - 1e-6f)) << side;
        EXPECT_LE(out[0], 200.0f / 0.9f * (1 + 1e-6f)) << side;
        EXPECT_EQ(out[0], compensated(200.0f, refFactor(s.cal, refDiameter(side * side), true))) << side;
    }
}

// Hysteresis of the area mode: a change of exactly 2.0 pixels keeps the old
// diameter, 2.01 takes the new one.
TEST(SSECompNormal, DiameterHoldAtTwoPixels) {
    SceneInstance s;
    std::vector<uint8_t> mask(32 * 32, 0);
    fillRect(mask, 32, 8, 8, 4, 4);  // D = 4
    ASSERT_EQ(s.label(mask), QZ_OK);
    struct Case {
        float pre, keptD;
    } cases[] = {{2.0f, 2.0f}, {6.0f, 6.0f}, {1.99f, 4.0f}, {6.01f, 4.0f}, {4.5f, 4.5f}};
    for (const Case &c : cases) {
        const float temps[4] = {150.0f, 20.0f, 20.0f, 20.0f};
        const uint32_t xy[4][2] = {{9, 9}, {0, 0}, {0, 0}, {0, 0}};
        const float pre[4] = {c.pre, 0.0f, 0.0f, 0.0f};
        QZ_SSECompInput in = key9Block(temps, xy, pre);
        float out[4];
        ASSERT_EQ(key9(s, in, out), QZ_OK);
        EXPECT_EQ(in.preObjDiameter[0], c.keptD) << c.pre;
        EXPECT_EQ(out[0], compensated(150.0f, refFactor(s.cal, c.keptD, true))) << c.pre;
    }
}

// Only points more than 15 degC from the atmosphere are corrected.
TEST(SSECompNormal, PassBandAroundTheAtmosphere) {
    SceneInstance s;
    s.p->atm.atmTemp = 25.0f;
    std::vector<uint8_t> mask(32 * 32, 0);
    fillRect(mask, 32, 0, 0, 4, 4);
    ASSERT_EQ(s.label(mask), QZ_OK);
    const float temps[4] = {40.0f, 10.0f, 40.5f, 30.0f};
    const uint32_t xy[4][2] = {{1, 1}, {1, 1}, {1, 1}, {1, 1}};
    const float pre[4] = {9.0f, 9.0f, 9.0f, 9.0f};
    QZ_SSECompInput in = key9Block(temps, xy, pre);
    float out[4];
    ASSERT_EQ(key9(s, in, out), QZ_OK);
    const float K = refFactor(s.cal, 4.0f, true);
    EXPECT_EQ(out[0], compensated(40.0f, 1.0f));
    EXPECT_EQ(out[1], compensated(10.0f, 1.0f));
    EXPECT_EQ(out[2], compensated(40.5f, K));
    EXPECT_EQ(in.preObjDiameter[0], 9.0f);
    EXPECT_EQ(in.preObjDiameter[1], 9.0f);
    EXPECT_EQ(in.preObjDiameter[2], 4.0f);
}

// Cross-section mode (tagDiameter <= 1): the sections through the centroid.
TEST(SSECompNormal, CrossSectionDiameters) {
    SceneInstance s;
    SSECalib c;
    c.tagDiameter = 0.8f;
    s.setCalib(c);
    struct Case {
        int w, h;
        float D;      // expected diameter
        bool factor;  // false: K = tagDiameter
    } cases[] = {
        {3, 10, 3.0f, false},                         // 3 wide: below the minimum section
        {10, 3, 3.0f, false},                         // 3 high
        {4, 4, 4.0f, true},                           // counts 4 and 4: min 4, just enough
        {26, 5, 5.0f, true},                          // counts 26 and 5 differ by 21: min
        {25, 5, refDiameter(125), true},              // differ by 20: square root of the area
        {7, 7, 7.0f, true},                           // square root of 49
        {5, 28, 5.0f, true},                          // the same turned
    };
    for (const Case &k : cases) {
        std::vector<uint8_t> mask(32 * 32, 0);
        fillRect(mask, 32, 1, 2, k.w, k.h);
        fillRect(mask, 32, 31, 31, 1, 1);  // a second region elsewhere
        ASSERT_EQ(s.label(mask), QZ_OK);
        const float temps[4] = {90.0f, 20.0f, 20.0f, 20.0f};
        const uint32_t xy[4][2] = {{1, 2}, {0, 0}, {0, 0}, {0, 0}};
        const float pre[4] = {};
        QZ_SSECompInput in = key9Block(temps, xy, pre);
        float out[4];
        ASSERT_EQ(key9(s, in, out), QZ_OK);
        EXPECT_EQ(in.preObjDiameter[0], k.D) << k.w << "x" << k.h;
        const float K = k.factor ? refFactor(c, k.D, false) : c.tagDiameter;
        EXPECT_EQ(out[0], compensated(90.0f, K)) << k.w << "x" << k.h;
    }
}

// Cross-section mode end to end: key 8 segments a band around point 0's gray
// (livBodyFlag 0 still estimates the background) and key 9 counts the
// sections through the rounded centroid. A ring of 12 x 10 pixels with a
// separate pixel at its centre: the centroid (10.5, 9.5) rounds to column 11,
// row 10, where each section meets both walls and the centre pixel (3 pixels,
// any region). Two more pixels lie on those lines outside the ring's bounds
// and do not count; a hotter block outside the band is background.
TEST(SSECompNormal, CrossSectionThroughTheRoundedCentroid) {
    SceneInstance s;
    SSECalib c;
    c.tagDiameter = 0.8f;
    s.setCalib(c);
    s.p->atm.atmTemp = 25.0f;
    std::vector<uint16_t> frame(32 * 32, 4000);
    auto set = [&](int x, int y, uint16_t g) { frame[y * 32 + x] = g; };
    for (int x = 5; x <= 16; ++x) set(x, 5, 8000), set(x, 14, 8000);
    for (int y = 6; y <= 13; ++y) set(5, y, 8000), set(16, y, 8000);
    set(11, 10, 8000);  // centre
    set(25, 10, 8000);  // on row 10 beyond the ring's columns
    set(11, 25, 8000);  // on column 11 below the ring's rows
    for (int y = 28; y < 30; ++y)
        for (int x = 28; x < 30; ++x) set(x, y, 12000);
    QZ_SSETargetInfo t = targetBlock(frame.data(), 0, 0, 8000);
    const int32_t st = QZ_SetConfig(s.p, QZ_CFG_SSE_TARGET, &t, sizeof t);
    if (st == QZ_ERR_NOT_BUILT) GTEST_SKIP() << "needs QZ_CalcBkgGray (background compensation)";
    ASSERT_EQ(st, QZ_OK);
    EXPECT_EQ(s.p->segBkgGray, 4000u);
    ASSERT_EQ(s.p->pLabHist[0], 4u) << "ring, centre, two pixels; the hot block is background";
    ASSERT_EQ(s.p->pLabHist[1], 40u);

    const float temps[4] = {90.0f, 20.0f, 20.0f, 20.0f};
    const uint32_t xy[4][2] = {{5, 5}, {0, 0}, {0, 0}, {0, 0}};
    const float pre[4] = {2.0f, 0.0f, 0.0f, 0.0f};  // within 2 pixels: cross-sections are never held
    QZ_SSECompInput in = key9Block(temps, xy, pre);
    float out[4];
    s.p->logLevel = 2;
    ::testing::internal::CaptureStdout();
    const int32_t st9 = key9(s, in, out);
    const std::string log = ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(st9, QZ_OK);
    EXPECT_EQ(in.preObjDiameter[0], 3.0f);
    EXPECT_EQ(out[0], compensated(90.0f, c.tagDiameter));
    EXPECT_EQ(log,
              "QZ_SSECompParamCal: rowmin = 5, rowmax = 14, columnmin = 5, columnmax = 16\n"
              "QZ_SSECompParamCal: pLabHist0 = 4, qzPoint x = 5, y = 5, Label = 1, pCurObjDiameter = 3.00, "
              "preObjDiameter = 3.00, tagDiameter = 0.80, pDiameterThrd = 2, K1 = 0.0000, K = 0.8000\n"
              "QZ_SSECompProcess: pCompTemp = 112.50, pOritemp = 90.00, pSSECompCoeff = 0.8000, envTemp = 25.00, "
              "pDeltaTemp = 15.00\n"
              "QZ_SSECompProcess: pCompTemp = 20.00, pOritemp = 20.00, pSSECompCoeff = 1.0000, envTemp = 25.00, "
              "pDeltaTemp = 15.00\n"
              "QZ_SSECompProcess: pCompTemp = 20.00, pOritemp = 20.00, pSSECompCoeff = 1.0000, envTemp = 25.00, "
              "pDeltaTemp = 15.00\n"
              "QZ_SubFunction QZ_LIVBODY_DISENABLED: preObjDiameter = 3.00\n");
}

TEST(SSECompNormal, ErrorsAndPointsOffTheFrame) {
    SceneInstance s;
    std::vector<uint8_t> mask(32 * 32, 0);
    fillRect(mask, 32, 0, 0, 4, 4);
    ASSERT_EQ(s.label(mask), QZ_OK);
    float K;
    EXPECT_EQ(QZ_SSECompParamCal(s.p, 0, nullptr), QZ_ERR_NULL);
    EXPECT_EQ(QZ_SSECompParamCal(s.p, 4, &K), QZ_ERR_VALUE);
    EXPECT_EQ(QZ_SSECompProcess(s.p, nullptr, &K), QZ_ERR_NULL);
    EXPECT_EQ(QZ_SubSSECompProcess(s.p, s.p->sseTarget.points, nullptr), QZ_ERR_NULL);
    struct Off {
        uint32_t x, y;
        int32_t status;
    } offs[] = {{32, 0, QZ_ERR_VALUE}, {0, 32, QZ_ERR_VALUE}, {31, 31, QZ_OK}, {0x10001u, 0x20001u, QZ_OK}};
    for (const Off &o : offs) {
        const float temps[4] = {100.0f, 100.0f, 100.0f, 100.0f};
        const uint32_t xy[4][2] = {{0, 0}, {o.x, o.y}, {0, 0}, {0, 0}};
        const float pre[4] = {};
        QZ_SSECompInput in = key9Block(temps, xy, pre);
        const QZ_SSECompInput before = in;
        float out[4] = {-1.0f, -1.0f, -1.0f, -1.0f};
        EXPECT_EQ(key9(s, in, out), o.status) << o.x << "," << o.y;
        if (o.status != QZ_OK) {
            // Point 0 was written, the caller's block was not updated.
            EXPECT_EQ(out[0], compensated(100.0f, refFactor(s.cal, 4.0f, true)));
            EXPECT_EQ(out[2], -1.0f);
            EXPECT_EQ(std::memcmp(&in, &before, sizeof in), 0);
        }
    }
}

TEST(SSECompDispatch, PassThroughBranches) {
    SceneInstance s;
    std::vector<uint8_t> mask(32 * 32, 0);
    fillRect(mask, 32, 0, 0, 4, 4);
    ASSERT_EQ(s.label(mask), QZ_OK);
    s.p->livBodyK = 0.95f;
    s.p->sseTarget.compDeltaTempThrd = 100.0f;
    const float temps[4] = {100.0f, -40.0f, 60.0f, 300.0f};
    const uint32_t xy[4][2] = {{1, 1}, {1, 1}, {1, 1}, {1, 1}};
    const float pre[4] = {};
    struct Case {
        uint8_t sse, liv;
        float calibObj;
    } cases[] = {{0, 0, 10.0f}, {0, 1, 10.0f}, {1, 2, 10.0f}, {1, 0, 0.0f}, {1, 1, kEps}, {1, 0, kEps}};
    for (const Case &c : cases) {
        s.p->sseCompFlag = c.sse;
        s.p->livBodyFlag = c.liv;
        SSECalib cal;
        cal.calibObjDiameter = c.calibObj;
        s.setCalib(cal);
        QZ_SSECompInput in = key9Block(temps, xy, pre);
        float out[4];
        ASSERT_EQ(key9(s, in, out), QZ_OK);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], temps[i]) << int(c.sse) << int(c.liv) << " " << i;
        EXPECT_EQ(in.preObjDiameter[0], 0.0f);
    }
}

// Living-body mode through the configuration step and key 9, with and
// without factor-map memory.
class LivingBody : public ::testing::TestWithParam<uint32_t> {};

TEST_P(LivingBody, KeyEightMeasuresOnceAndKeyNineShiftsAllPoints) {
    SceneInstance s(32, 32, GetParam());
    s.p->livBodyFlag = 1;
    std::vector<uint16_t> frame(32 * 32, 3000);
    for (int y = 10; y < 14; ++y)
        for (int x = 6; x < 10; ++x) frame[y * 32 + x] = 9000 + (x - 6) * 20;  // D = 4
    QZ_SSETargetInfo t = targetBlock(frame.data(), 7, 11, 9030);
    t.compDeltaTempThrd = 5.0f;
    t.preObjDiameter[0] = 2.0f;  // living-body mode never holds
    t.preObjDiameter[1] = 33.0f;
    ASSERT_EQ(QZ_SetConfig(s.p, QZ_CFG_SSE_TARGET, &t, sizeof t), QZ_OK);
    const float K = refFactor(s.cal, 4.0f, true);
    EXPECT_EQ(t.preObjDiameter[0], 4.0f) << "block copied back";
    EXPECT_EQ(t.preObjDiameter[1], 33.0f);
    EXPECT_EQ(std::memcmp(&t, &s.p->sseTarget, sizeof t), 0);
    EXPECT_EQ(s.p->livBodyK, K);
    if (GetParam() == 1) {
        EXPECT_EQ(s.p->fsMap[0], K);
    }

    struct Case {
        float T0, M, shift;
    } cases[] = {
        {100.0f, 5.0f, 5.0f},                                // cut to the bound
        {60.0f, 10.0f, compensated(60.0f, K) - 60.0f},       // inside the bound
        {-50.0f, 2.0f, -2.0f},                               // cut to minus the bound
        {-20.0f, 5.0f, compensated(-20.0f, K) - -20.0f},     // negative inside
    };
    for (const Case &c : cases) {
        s.p->sseTarget.compDeltaTempThrd = c.M;
        const float temps[4] = {c.T0, 30.0f, -10.0f, 200.0f};
        const uint32_t xy[4][2] = {{0, 0}, {0, 0}, {0, 0}, {0, 0}};  // positions are not read
        const float pre[4] = {1.0f, 2.0f, 3.0f, 4.0f};
        QZ_SSECompInput in = key9Block(temps, xy, pre);
        const QZ_SSECompInput before = in;
        float out[4];
        ASSERT_EQ(key9(s, in, out), QZ_OK);
        EXPECT_EQ(out[0], c.T0 + c.shift) << c.T0;
        for (int i = 1; i < 4; ++i) EXPECT_EQ(out[i], temps[i] + c.shift) << c.T0 << " " << i;
        EXPECT_EQ(std::memcmp(&in, &before, sizeof in), 0) << "living-body mode leaves the caller's block";
        EXPECT_EQ(std::memcmp(&s.p->sseCompCopy, &before, sizeof in), 0);
    }
    // The summary of the shift (100 / 0.94 - 100 cut to 5).
    s.p->sseTarget.compDeltaTempThrd = 5.0f;
    const float temps[4] = {100.0f, 30.0f, -10.0f, 200.0f};
    const uint32_t xy[4][2] = {};
    const float pre[4] = {};
    QZ_SSECompInput in = key9Block(temps, xy, pre);
    float out[4];
    s.p->logLevel = 2;
    ::testing::internal::CaptureStdout();
    const int32_t st = key9(s, in, out);
    const std::string log = ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(st, QZ_OK);
    EXPECT_EQ(log,
              "QZ_SubSSECompProcess: pOritemp = 100.00, pSSECompTemp = 105.00, compDeltaTemp = 5.00\n"
              "QZ_SubFunction QZ_LIVBODY_ENABLED : preObjDiameter = 4.00\n");
}

INSTANTIATE_TEST_SUITE_P(FactorMapMemory, LivingBody, ::testing::Values(0u, 1u));

TEST(KeyEight, StoresOnlyWhenTheCompensationIsOff) {
    SceneInstance s;
    s.p->livBodyFlag = 1;
    std::vector<uint16_t> frame(32 * 32, 9000);
    QZ_SSETargetInfo t = targetBlock(frame.data(), 1, 1, 9000);
    t.preObjDiameter[0] = 2.0f;
    const QZ_SSETargetInfo before = t;
    // Switched off, or a calibration diameter not above the zero bound.
    const struct {
        uint8_t sse;
        float calibObj;
    } cases[] = {{0, 10.0f}, {1, kEps}};
    for (const auto &c : cases) {
        s.p->sseCompFlag = c.sse;
        SSECalib cal;
        cal.calibObjDiameter = c.calibObj;
        s.setCalib(cal);
        s.p->pLabHist[0] = 17;
        s.p->livBodyK = 0.5f;
        ASSERT_EQ(QZ_SetConfig(s.p, QZ_CFG_SSE_TARGET, &t, sizeof t), QZ_OK);
        EXPECT_EQ(std::memcmp(&t, &before, sizeof t), 0);
        EXPECT_EQ(std::memcmp(&s.p->sseTarget, &before, sizeof t), 0);
        EXPECT_EQ(s.p->pLabHist[0], 17u) << "no labelling";
        EXPECT_EQ(s.p->livBodyK, 0.5f) << "no factor";
    }
    EXPECT_EQ(QZ_SetConfig(s.p, QZ_CFG_SSE_TARGET, &t, 215), QZ_ERR_SIZE);
    EXPECT_EQ(QZ_SetConfig(s.p, QZ_CFG_SSE_TARGET, nullptr, sizeof t), QZ_ERR_NULL);
}

TEST(KeyEight, FailuresKeepTheStoredBlock) {
    SceneInstance s;
    s.p->livBodyFlag = 1;
    // No frame.
    QZ_SSETargetInfo t = targetBlock(nullptr, 1, 1, 9000);
    t.spare = 0x1234;
    ASSERT_EQ(QZ_SetConfig(s.p, QZ_CFG_SSE_TARGET, &t, sizeof t), QZ_ERR_NULL);
    EXPECT_EQ(s.p->sseTarget.spare, 0x1234u);
    // Point 0 off the frame: the labels are made, the diameter is refused.
    std::vector<uint16_t> frame(32 * 32, 9000);
    t = targetBlock(frame.data(), 40, 1, 9000);
    const QZ_SSETargetInfo before = t;
    ASSERT_EQ(QZ_SetConfig(s.p, QZ_CFG_SSE_TARGET, &t, sizeof t), QZ_ERR_VALUE);
    EXPECT_EQ(std::memcmp(&t, &before, sizeof t), 0);
    EXPECT_EQ(s.p->pLabHist[0], 1u);
    EXPECT_EQ(s.p->livBodyK, 1.0f);
}

// Normal mode end to end: key 8 labels the frame around its background, key 9
// corrects the points on the targets.
TEST(KeyEight, NormalModeEndToEnd) {
    SceneInstance s;
    std::vector<uint16_t> frame(32 * 32, 4000);
    for (int y = 3; y < 9; ++y)
        for (int x = 20; x < 26; ++x) frame[y * 32 + x] = 12000;  // D = 6
    QZ_SSETargetInfo t = targetBlock(frame.data(), 0, 0, 0);
    const QZ_SSETargetInfo before = t;
    const int32_t st = QZ_SetConfig(s.p, QZ_CFG_SSE_TARGET, &t, sizeof t);
    if (st == QZ_ERR_NOT_BUILT) GTEST_SKIP() << "needs QZ_CalcBkgGray (background compensation)";
    ASSERT_EQ(st, QZ_OK);
    EXPECT_EQ(std::memcmp(&t, &before, sizeof t), 0) << "normal mode does not write the caller's block";
    EXPECT_EQ(s.p->segBkgGray, 4000u);
    ASSERT_EQ(s.p->pLabHist[0], 1u);
    const float temps[4] = {300.0f, 20.0f, 20.0f, 20.0f};
    const uint32_t xy[4][2] = {{22, 5}, {0, 0}, {0, 0}, {0, 0}};
    const float pre[4] = {};
    QZ_SSECompInput in = key9Block(temps, xy, pre);
    float out[4];
    ASSERT_EQ(key9(s, in, out), QZ_OK);
    EXPECT_EQ(in.preObjDiameter[0], 6.0f);
    EXPECT_EQ(out[0], compensated(300.0f, refFactor(s.cal, 6.0f, true)));
}

// The summary lines of the configuration step, byte for byte.
TEST(KeyEight, LivingBodySummaryLog) {
    SceneInstance s;
    s.p->livBodyFlag = 1;
    s.p->logLevel = 2;
    std::vector<uint16_t> frame(32 * 32, 3000);
    for (int y = 10; y < 14; ++y)
        for (int x = 6; x < 10; ++x) frame[y * 32 + x] = 9000;
    QZ_SSETargetInfo t = targetBlock(frame.data(), 7, 11, 9000);
    t.preObjDiameter[0] = 2.0f;
    ::testing::internal::CaptureStdout();
    const int32_t st = QZ_SetConfig(s.p, QZ_CFG_SSE_TARGET, &t, sizeof t);
    const std::string log = ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(st, QZ_OK);
    EXPECT_EQ(log,
              "QZ_TargetSizeCal: QZ_GetConnectedRegion labelNum = 1, QZ_pBkgGray = 0, QZ_pSegThrd = 100\n"
              "QZ_SSECompParamCal: pCurObjDiameter = 4.00, preObjDiameter = 2.00\n"
              "QZ_SSECompParamCal: pLabHist0 = 1, qzPoint x = 7, y = 11, Label = 1, pCurObjDiameter = 4.00, "
              "preObjDiameter = 4.00, tagDiameter = 3.00, pDiameterThrd = 2, K1 = 0.9400, K = 0.9400\n"
              "QZ_SetConfig QZ_LIVBODY_ENABLED : preObjDiameter = 4.00\n");
    // Level 3 prints no summary.
    s.p->logLevel = 3;
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(QZ_SetConfig(s.p, QZ_CFG_SSE_TARGET, &t, sizeof t), QZ_OK);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}
