// Gray-to-temperature tables: the fill from the interpolation nodes (flat
// ends, segments, irregular nodes, offsets, 16-bit codes, per-gray
// compensation) checked on chosen nodes, and the whole build of frame
// service key 1 checked against the point conversions of the radiometry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "frame/frame.h"
#include "products/products.h"
#include "radiometry/radiometry.h"
#include "scene/scene.h"
#include "support/calib_builder.h"
#include "support/instance.h"

namespace {

constexpr int kW = 64, kH = 48;

float band(float t) { return (t - 32.5f) * 0.25f + 35.5f; }
uint32_t code(float t, float s) { return static_cast<uint32_t>(static_cast<int64_t>((t + 273.15f) * s)); }

class TableFill : public ::testing::Test {
protected:
    qztest::Instance inst{kW, kH, 1};
    QZ_Param *p = static_cast<QZ_Param *>(inst.handle());
    QZ_TableNode nodes[QZ_TABLE_NODES];
    std::vector<uint16_t> frame = std::vector<uint16_t>(kW * kH, 4000);

    // One degree per node from -60 degC, grays 1000 + 45 k with a small
    // unevenness so the segments have different slopes.
    void SetUp() override {
        for (int k = 0; k < QZ_TABLE_NODES; ++k)
            nodes[k] = QZ_TableNode{static_cast<uint32_t>(1000 + 45 * k + (k % 5) * 3), 32, 24,
                                    static_cast<float>(k) - 60.0f, 0};
    }
    uint32_t g(int k) const { return nodes[k].gray; }
    float t(int k) const { return nodes[k].temp; }
    std::vector<float> fill(uint16_t bkgGray = 0, float compValue = 0.0f) {
        EXPECT_EQ(QZ_FillGray2TempTable(p, nodes, bkgGray, compValue), QZ_OK);
        const float *tab = static_cast<const float *>(p->pGray2TempTab);
        return std::vector<float>(tab, tab + 16384);
    }
    std::vector<uint16_t> fill16(uint16_t bkgGray = 0, float compValue = 0.0f) {
        EXPECT_EQ(QZ_FillGray2TempTableU16(p, nodes, bkgGray, compValue), QZ_OK);
        const uint16_t *tab = static_cast<const uint16_t *>(p->pGray2TempTab);
        return std::vector<uint16_t>(tab, tab + 16384);
    }
    // Background compensation of one gray the long way, per call.
    float bkgComp(uint32_t gray, uint16_t bkgGray) {
        QZ_BkgTempInput target{frame.data(), static_cast<uint16_t>(gray), {0, 0, 0}};
        float v = 0.0f;
        EXPECT_EQ(FSQZ_BkgTempProcess(p, &target, &bkgGray, &v), QZ_OK);
        return v;
    }
};

TEST_F(TableFill, NodesSegmentsAndFlatEnds) {
    const std::vector<float> tab = fill();
    EXPECT_EQ(p->tableScale, 1u);
    for (uint32_t x = 0; x < g(0); ++x) ASSERT_EQ(tab[x], -60.0f) << x;
    for (int k = 0; k < 255; ++k) ASSERT_EQ(tab[g(k)], t(k)) << "node " << k;
    for (int k = 1; k < QZ_TABLE_NODES; ++k)
        for (uint32_t x = g(k - 1); x < g(k); ++x) {
            const double lin = t(k - 1) + double(t(k) - t(k - 1)) * (x - g(k - 1)) / double(g(k) - g(k - 1));
            ASSERT_NEAR(tab[x], lin, 1e-4) << "gray " << x;
        }
    for (uint32_t x = g(255); x < 16384; ++x) ASSERT_EQ(tab[x], t(255)) << x;
    for (int x = 1; x < 16384; ++x) ASSERT_GE(tab[x], tab[x - 1]) << x;
}

TEST_F(TableFill, FixedOffsetAndShiftMoveEveryEntryExactly) {
    const std::vector<float> plain = fill();
    p->TempCRCOffset = 1.5f;
    const std::vector<float> lowered = fill();
    for (int x = 0; x < 16384; ++x) ASSERT_EQ(lowered[x], plain[x] - 1.5f) << x;
    p->TempCRCOffset = 0.0f;
    const std::vector<float> raised = fill(0, 0.75f);
    for (int x = 0; x < 16384; ++x) ASSERT_EQ(raised[x], plain[x] + 0.75f) << x;
    // Both: below the first node t0 - offset + shift, elsewhere value - (offset - shift).
    p->TempCRCOffset = 2.0f;
    const std::vector<float> both = fill(0, 0.5f);
    EXPECT_EQ(both[0], -60.0f - 2.0f + 0.5f);
    EXPECT_EQ(both[g(3)], t(3) - 1.5f);
    EXPECT_EQ(both[16383], t(255) - 1.5f);
}

TEST_F(TableFill, IrregularNodes) {
    nodes[10].gray = g(9);        // same gray as its predecessor
    nodes[20].gray = g(19) - 30;  // a lower gray moves the next segment's start down
    nodes[255].gray = 20000;      // above the 14-bit range: held at 16383
    const std::vector<float> tab = fill();
    // Segment 9 -> 10 is empty; segment 10 -> 11 starts at gray[9] with t[10].
    EXPECT_EQ(tab[g(9)], t(10));
    EXPECT_NEAR(tab[g(11) - 1], t(11), 0.05f);
    // Segment 20 -> 21 overwrites from gray[20] up; below it segment 18 -> 19 stays.
    EXPECT_EQ(tab[g(20)], t(20));
    const double lin = t(18) + double(t(19) - t(18)) * (g(20) - 1 - g(18)) / double(g(19) - g(18));
    EXPECT_NEAR(tab[g(20) - 1], lin, 1e-4);
    // The last segment runs to 16383, which holds the last node.
    const double last = t(254) + double(t(255) - t(254)) * (16382 - g(254)) / double(16383 - g(254));
    EXPECT_NEAR(tab[16382], last, 1e-4);
    EXPECT_EQ(tab[16383], t(255));
}

TEST_F(TableFill, TemperatureCeilingEndsTheSegments) {
    nodes[150].temp = 70000.0f;
    const std::vector<float> tab = fill();
    EXPECT_EQ(tab[g(149)], t(149));
    EXPECT_LT(tab[g(150) - 1], 65535.0f);
    EXPECT_GT(tab[g(150) - 1], 60000.0f);
    for (uint32_t x = g(150); x < 16384; ++x) ASSERT_EQ(tab[x], 65535.0f) << x;
}

TEST_F(TableFill, LogLines) {
    p->logLevel = 2;
    p->TempCRCOffset = 1.5f;
    testing::internal::CaptureStdout();
    fill(0, 0.25f);
    fill16(0, -0.5f);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "QZ_GetGray2TempTable: TempCRCOffset = 1.50, pCompValue = 0.25\n"
              "QZ_GetGray2TempTableU16:  TempCRCOffset = 1.50, pCompValue = -0.50\n");
}

TEST_F(TableFill, FirstNodeAboveTheGrayRangeRefused) {
    std::memset(p->pGray2TempTab, 0x5C, QZ_TABLE_BYTES);
    nodes[0].gray = 16384;
    EXPECT_EQ(QZ_FillGray2TempTable(p, nodes, 0, 0.0f), QZ_ERR_DETECTOR_TYPE);
    EXPECT_EQ(QZ_FillGray2TempTableU16(p, nodes, 0, 0.0f), QZ_ERR_DETECTOR_TYPE);
    const auto *b = static_cast<const uint8_t *>(p->pGray2TempTab);
    for (uint32_t i = 0; i < QZ_TABLE_BYTES; ++i) ASSERT_EQ(b[i], 0x5C) << i;
}

TEST_F(TableFill, SixteenBitCodes) {
    const uint32_t scales[5] = {64, 32, 8, 64, 64};
    for (uint8_t range = 0; range < 5; ++range) {
        p->frameInfo.rangeIndex = range;
        fill16();
        EXPECT_EQ(p->tableScale, scales[range]) << "range " << int{range};
        EXPECT_EQ(p->tableOffset, 0u);
    }
    p->frameInfo.rangeIndex = 1;
    const std::vector<uint16_t> tab = fill16();
    EXPECT_EQ(tab[g(85)], 9540u);  // node 85 is 25.0 degC
    for (uint32_t x = 0; x < g(0); ++x) ASSERT_EQ(tab[x], code(-60.0f, 32.0f));
    for (int k = 0; k < 255; ++k) ASSERT_EQ(tab[g(k)], code(t(k), 32.0f)) << "node " << k;
    for (uint32_t x = g(255); x < 16384; ++x) ASSERT_EQ(tab[x], code(t(255), 32.0f));
    // Between the nodes the codes follow the float table within two steps
    // (the segment start and the entry are both truncated codes).
    const std::vector<float> temps = fill();
    for (int x = 0; x < 16384; ++x) {
        const float decoded = static_cast<float>(tab[x]) / 32.0f - 273.15f;
        ASSERT_NEAR(decoded, temps[x], 2.0 / 32 + 1e-3) << x;
    }
}

TEST_F(TableFill, SixteenBitOffsetAndCeiling) {
    p->frameInfo.rangeIndex = 2;  // 8 steps per kelvin
    const std::vector<uint16_t> plain = fill16();
    p->TempCRCOffset = 1.5f;
    const std::vector<uint16_t> lowered = fill16();
    for (uint32_t x = 0; x < g(0); ++x) ASSERT_EQ(lowered[x], code(-60.0f - 1.5f, 8.0f));
    for (uint32_t x = g(0); x < 16384; ++x) ASSERT_EQ(lowered[x], plain[x] - 12) << x;  // trunc(1.5 x 8)
    p->TempCRCOffset = 0.0f;
    p->frameInfo.rangeIndex = 0;  // 64 steps: 800 degC is above the 16-bit codes
    nodes[200].temp = 800.0f;
    const std::vector<uint16_t> tab = fill16();
    EXPECT_EQ(tab[g(199)], code(t(199), 64.0f));
    for (uint32_t x = g(200); x < 16384; ++x) ASSERT_EQ(tab[x], 65535u) << x;
}

TEST_F(TableFill, BackgroundCompensationPerGray) {
    p->tableCompFlag = 1;
    p->bkgCompFlag = 1;
    p->slop = 0.002f;
    p->baseDiffGray = 844;
    const uint16_t bkg = 16383;  // warm whatever the enable gray: the full slope
    p->tableCompFlag = 0;
    const std::vector<float> plain = fill(bkg);
    const std::vector<uint16_t> plain16 = fill16(bkg);
    p->tableCompFlag = 1;
    const std::vector<float> tab = fill(bkg);
    const std::vector<uint16_t> tab16 = fill16(bkg);
    // The gray of the compensation: the first node below it, the gray itself
    // in the segments, the last node above.
    for (uint32_t x = 0; x < 16384; ++x) {
        const uint32_t cg = x < g(0) ? g(0) : x < g(255) ? x : g(255);
        const float v = bkgComp(cg, bkg);
        ASSERT_EQ(tab[x], plain[x] + v) << x;
        const float s = 64.0f;
        const float decoded = static_cast<float>(plain16[x]) * (1.0f / s) - 273.15f;
        ASSERT_EQ(tab16[x], static_cast<uint16_t>(code(decoded + v, s))) << x;
    }
    EXPECT_NE(tab[16383], plain[16383]);
    // Held measurement: the compensation adds nothing.
    p->frameInfo.measHoldFlag2 = 1;
    EXPECT_EQ(fill(bkg), plain);
}

// The compensation runs once for every entry, the flat ends included: its
// log lines count them, each naming the gray it was given.
TEST_F(TableFill, BackgroundCompensationOncePerEntry) {
    p->tableCompFlag = 1;
    p->bkgCompFlag = 1;
    p->slop = 0.002f;
    p->logLevel = 2;
    for (bool u16 : {false, true}) {
        testing::internal::CaptureStdout();
        if (u16)
            fill16(3000);
        else
            fill(3000);
        std::fflush(stdout);
        const std::string log = testing::internal::GetCapturedStdout();
        std::size_t values = 0, atFirstNode = 0, atLastNode = 0;
        const std::string head = "FSQZ_BkgTempProcess: pTargetGray = ";
        const std::string first = head + std::to_string(g(0)) + ",";
        const std::string last = head + std::to_string(g(255)) + ",";
        for (std::size_t at = log.find(head); at != std::string::npos; at = log.find(head, at + 1)) {
            ++values;
            atFirstNode += log.compare(at, first.size(), first) == 0;
            atLastNode += log.compare(at, last.size(), last) == 0;
        }
        EXPECT_EQ(values, 16384u) << "u16 " << u16;
        EXPECT_EQ(atFirstNode, g(0) + 1u) << "the entries below the first node and the node itself";
        EXPECT_EQ(atLastNode, 16384u - g(255)) << "the entries from the last node up";
    }
}

TEST_F(TableFill, CompensationsNeedTableCompFlag) {
    p->bkgCompFlag = 1;
    p->slop = 0.002f;
    p->tableBodyTempFlag = 1;
    p->bodyMapMode = 2;
    p->tableCompFlag = 0;
    const std::vector<float> tab = fill(3000);
    for (int k = 0; k < 255; ++k) ASSERT_EQ(tab[g(k)], t(k));
    p->bkgCompFlag = 0;
    p->tableCompFlag = 1;
    p->tableBodyTempFlag = 0;
    EXPECT_EQ(fill(3000), tab);
    // With the flag but no compensation the 16-bit round trip keeps every code.
    const std::vector<uint16_t> with16 = fill16();
    p->tableCompFlag = 0;
    EXPECT_EQ(fill16(), with16);
}

TEST_F(TableFill, BodyMappingWithHysteresis) {
    p->tableCompFlag = 0;
    const std::vector<float> plain = fill();
    p->tableCompFlag = 1;
    p->tableBodyTempFlag = 1;
    p->bodyMapMode = 1;
    const std::vector<float> tab = fill();
    // Filled from cold to hot, the band starts just above 32.65 degC.
    int mapped = 0;
    for (int x = 0; x < 16384; ++x) {
        const float v = plain[x];
        const float expected = v > 32.65f && v <= 36.5f ? band(v) : v;
        ASSERT_EQ(tab[x], expected) << x;
        mapped += v > 32.65f && v <= 36.5f;
    }
    EXPECT_GT(mapped, 100);
    EXPECT_GT(std::count_if(plain.begin(), plain.end(), [](float v) { return v >= 32.5f && v <= 32.65f; }), 0);
    // The build ended above the band: 32.4 is not mapped, and leaves the state below.
    float out = 0.0f;
    QZ_MapBodyTempHyst(32.4f, &out);
    EXPECT_EQ(out, 32.4f);
    QZ_MapBodyTempHyst(32.6f, &out);
    EXPECT_EQ(out, 32.6f);
    // Mode 2 with an adjustment, on top of the background compensation.
    p->bodyMapMode = 2;
    p->bodyTempAdjust = 0.25f;
    p->bkgCompFlag = 1;
    p->slop = 0.001f;
    const std::vector<float> both = fill(2000);
    for (uint32_t x = g(0); x < g(255); x += 7) {
        float v = plain[x] + bkgComp(x, 2000);
        if (v >= 28.0f && v < 32.5f)
            v = (v - 28.0f) * 0.0888892263174057f + 35.1f;
        else if (v >= 32.5f && v <= 36.5f)
            v = band(v);
        ASSERT_EQ(both[x], v + 0.25f) << x;
    }
}

// ---- The whole build: frame service key 1 -------------------------------

class TableBuild : public ::testing::Test {
protected:
    qztest::Instance inst{kW, kH, 1};
    QZ_Param *p = static_cast<QZ_Param *>(inst.handle());
    std::vector<uint16_t> frame = std::vector<uint16_t>(kW * kH, 6000);
    std::vector<uint8_t> host = std::vector<uint8_t>(65536, 0xEE);
    QZ_TableOutput out{0xDDDDDDDDu, 0xDDDDDDDDu, host.data()};

    void SetUp() override { *p->pCalibParam = qztest::makeCalib(); }

    // Brings the measurement state up to date the way a host does, with one
    // point measurement.
    int32_t measureOnce() {
        QZ_MeasPoint pt{};
        pt.gray = 8000;
        pt.emiss = 1.0f;
        pt.refTemp = 20.0f;
        pt.distance = 1.0f;
        return QZ_Process(p, QZ_MODE_GRAY2TEMP, &pt, 1);
    }
    int32_t build() { return QZ_SubFunction(p, QZ_SUB_TABLE, frame.data(), 0, &out, 16, 0); }
    std::vector<float> hostFloats() const {
        std::vector<float> v(16384);
        std::memcpy(v.data(), host.data(), 65536);
        return v;
    }
    std::vector<uint16_t> hostCodes() const {
        std::vector<uint16_t> v(16384);
        std::memcpy(v.data(), host.data(), 32768);
        return v;
    }
    // The nodes of a build, computed here with the conversions of the
    // radiometry.
    void exactNodes(std::vector<uint32_t> *grays, std::vector<float> *temps) {
        QZ_MeasPoint pt{};
        pt.x = kW / 2;
        pt.y = kH / 2;
        pt.emiss = p->tableEmiss;
        pt.refTemp = p->tableRefTemp;
        pt.distance = p->atm.distance;
        pt.gray = 16383;
        float top = 0.0f;
        QZ_Gray2Temp(&top, p, &pt, p->atm.atmTrsmit);
        const float step = (top + 60.0f) / 255.0f;
        grays->assign(256, 0);
        temps->assign(256, 0.0f);
        for (int k = 0; k < 256; ++k) {
            (*temps)[k] = static_cast<float>(k) * step + -60.0f;
            pt.temp = (*temps)[k];
            pt.tempInt = static_cast<int32_t>((*temps)[k] * 10000.0f);
            uint32_t gk = 0;
            if (QZ_Temp2Gray(&gk, p, &pt, p->atm.atmTrsmit) == QZ_ERR_VALUE) gk = 0;
            (*grays)[k] = gk;
        }
    }
    // Temperature of a gray through QZ_Process with the table's settings.
    float processTemp(uint32_t gray, int32_t *status) {
        QZ_MeasPoint pt{};
        pt.gray = gray;
        pt.emiss = p->tableEmiss;
        pt.refTemp = p->tableRefTemp;
        pt.distance = p->atm.distance * 1000.0f;
        EXPECT_EQ(QZ_Process(p, QZ_MODE_GRAY2TEMP, &pt, 1), QZ_OK);
        *status = pt.status;
        return pt.temp;
    }
};

#define NEEDS(status, what) \
    if ((status) == QZ_ERR_NOT_BUILT) GTEST_SKIP() << "needs " what

TEST_F(TableBuild, MissingHostBufferRefusedBeforeAnythingIsWritten) {
    std::memset(p->pGray2TempTab, 0x5C, QZ_TABLE_BYTES);
    p->tableBaseGray = 1234;
    out.table = nullptr;
    EXPECT_EQ(build(), QZ_ERR_NULL);
    EXPECT_EQ(out.tableScale, 0xDDDDDDDDu);
    EXPECT_EQ(out.tableOffset, 0xDDDDDDDDu);
    EXPECT_EQ(p->tableBaseGray, 1234);
    const auto *b = static_cast<const uint8_t *>(p->pGray2TempTab);
    for (uint32_t i = 0; i < QZ_TABLE_BYTES; ++i) ASSERT_EQ(b[i], 0x5C);
}

TEST_F(TableBuild, BackgroundGrayFailureLeavesTheHostBlocks) {
    p->bkgCompFlag = 1;
    frame[17] = 16384;
    EXPECT_EQ(build(), QZ_ERR_VALUE);
    EXPECT_EQ(out.tableScale, 0xDDDDDDDDu);
    for (uint8_t b : host) ASSERT_EQ(b, 0xEE);
}

// Without a measurement state the top gray cannot be converted: the build
// fails after clearing the host buffer and writing the first output words.
TEST_F(TableBuild, FailedBuildLeavesTheHostBufferCleared) {
    p->tableBaseGray = 1234;
    EXPECT_EQ(build(), QZ_ERR_VALUE);
    EXPECT_EQ(out.tableScale, 1u);
    EXPECT_EQ(out.tableOffset, 0u);
    EXPECT_EQ(out.table, host.data());
    for (uint8_t b : host) ASSERT_EQ(b, 0);
    EXPECT_EQ(p->tableBaseGray, 1234);
}

TEST_F(TableBuild, SummaryLinesOfABuild) {
    NEEDS(measureOnce(), "the point measurement");
    ASSERT_EQ(measureOnce(), QZ_OK);
    p->bkgCompFlag = 1;  // the background gray of the uniform frame: 6000
    p->TempCRCOffset = 0.25f;
    p->logLevel = 2;
    testing::internal::CaptureStdout();
    const int32_t s = build();
    std::fflush(stdout);
    EXPECT_EQ(s, QZ_OK);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "QZ_SubFunction: pBkgGray = 6000\n"
              "QZ_GetGray2TempTable: TempCRCOffset = 0.25, pCompValue = 0.00\n");
    p->logLevel = 3;
    testing::internal::CaptureStdout();
    EXPECT_EQ(build(), QZ_OK);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(TableBuild, NullArgumentsOfTheBuilders) {
    const uint16_t bkg = 0;
    const float comp = 0.0f;
    EXPECT_EQ(QZ_GetGray2TempTable(p, nullptr, &bkg, &comp), QZ_ERR_NULL);
    EXPECT_EQ(QZ_GetGray2TempTable(p, frame.data(), nullptr, &comp), QZ_ERR_NULL);
    EXPECT_EQ(QZ_GetGray2TempTableU16(p, frame.data(), &bkg, nullptr), QZ_ERR_NULL);
}

TEST_F(TableBuild, FloatTableFollowsThePointConversions) {
    NEEDS(measureOnce(), "the point measurement");
    ASSERT_EQ(measureOnce(), QZ_OK);
    p->tableBaseGray = -1;
    ASSERT_EQ(build(), QZ_OK);
    EXPECT_EQ(out.tableScale, 1u);
    EXPECT_EQ(out.tableOffset, 0u);
    EXPECT_EQ(out.table, host.data());
    EXPECT_EQ(p->tableBaseGray, p->curBaseGray);
    EXPECT_EQ(std::memcmp(host.data(), p->pGray2TempTab, 65536), 0);
    const std::vector<float> tab = hostFloats();

    std::vector<uint32_t> grays;
    std::vector<float> temps;
    exactNodes(&grays, &temps);
    int checkedNodes = 0;
    for (int k = 1; k < 255; ++k)
        if (grays[k - 1] < grays[k] && grays[k] < grays[k + 1]) {
            ASSERT_EQ(tab[grays[k]], temps[k]) << "node " << k;
            ++checkedNodes;
        }
    EXPECT_GT(checkedNodes, 100);
    for (uint32_t x = 0; x < grays[0]; ++x) ASSERT_EQ(tab[x], temps[0]);

    // Every gray inside the nodes agrees with its own exact conversion within
    // the interpolation error, and the table rises with the response.
    int checkedGrays = 0;
    for (uint32_t x = grays[0]; x < grays[255]; x += 61) {
        int32_t status = 0;
        const float exact = processTemp(x, &status);
        if (status != QZ_OK) continue;
        EXPECT_NEAR(tab[x], exact, 0.05f) << "gray " << x;
        ++checkedGrays;
    }
    EXPECT_GT(checkedGrays, 100);
    for (int x = 1; x < 16384; ++x) ASSERT_GE(tab[x], tab[x - 1]) << x;
}

TEST_F(TableBuild, OffsetAndSixteenBitForm) {
    NEEDS(measureOnce(), "the point measurement");
    ASSERT_EQ(build(), QZ_OK);
    const std::vector<float> plain = hostFloats();
    p->TempCRCOffset = 1.5f;
    ASSERT_EQ(build(), QZ_OK);
    const std::vector<float> lowered = hostFloats();
    for (int x = 0; x < 16384; ++x) ASSERT_EQ(lowered[x], plain[x] - 1.5f) << x;

    p->TempCRCOffset = 0.0f;
    p->frameInfo.rangeIndex = 1;
    p->frameInfo.subRangeIndex = 0;
    ASSERT_EQ(measureOnce(), QZ_OK);
    ASSERT_EQ(build(), QZ_OK);
    const std::vector<float> temps = hostFloats();
    p->tableU16Flag = 1;
    std::fill(host.begin(), host.end(), 0xEE);
    ASSERT_EQ(build(), QZ_OK);
    EXPECT_EQ(out.tableScale, 32u);
    EXPECT_EQ(out.tableOffset, 0u);
    for (uint32_t i = 32768; i < 65536; ++i) ASSERT_EQ(host[i], 0) << i;
    const std::vector<uint16_t> codes = hostCodes();
    for (int x = 0; x < 16384; ++x)
        ASSERT_NEAR(static_cast<float>(codes[x]) / 32.0f - 273.15f, temps[x], 2.0 / 32 + 1e-3) << x;
    // At the nodes and the flat ends the code is exactly trunc((T + 273.15) x 32).
    std::vector<uint32_t> grays;
    std::vector<float> nodeTemps;
    exactNodes(&grays, &nodeTemps);
    int checked = 0;
    for (int k = 1; k < 255; ++k)
        if (grays[k - 1] < grays[k] && grays[k] < grays[k + 1]) {
            ASSERT_EQ(codes[grays[k]], code(nodeTemps[k], 32.0f)) << "node " << k;
            ++checked;
        }
    EXPECT_GT(checked, 50);
    EXPECT_EQ(codes[0], code(temps[0], 32.0f));
    EXPECT_EQ(codes[16383], code(temps[16383], 32.0f));
}

// Key 2 through the table that key 1 built, after the base gray drifted.
TEST_F(TableBuild, MapFollowsTheDriftSinceTheBuild) {
    NEEDS(measureOnce(), "the point measurement");
    for (uint8_t u16 : {0, 1}) {
        p->tableU16Flag = u16;
        ASSERT_EQ(build(), QZ_OK);
        ASSERT_EQ(p->tableBaseGray, p->curBaseGray);
        p->curBaseGray += 25;
        for (int i = 0; i < kW * kH; ++i) frame[i] = static_cast<uint16_t>((i * 131) % 16384);
        std::vector<uint8_t> map(kW * kH * 4, 0xAB);
        QZ_TempMapInput in{frame.data(), host.data()};
        ASSERT_EQ(QZ_SubFunction(p, QZ_SUB_TEMP_MAP, &in, 16, map.data(), kW * kH * 4, 0), QZ_OK);
        const std::vector<float> temps = hostFloats();
        const std::vector<uint16_t> codes = hostCodes();
        for (int i = 0; i < kW * kH; ++i) {
            const int idx = std::min(16383, std::max(0, frame[i] - 25));
            if (u16) {
                uint16_t c;
                std::memcpy(&c, &map[2 * i], 2);
                ASSERT_EQ(c, codes[idx]) << i;
            } else {
                float v;
                std::memcpy(&v, &map[4 * i], 4);
                ASSERT_EQ(v, temps[idx]) << i;
            }
        }
        p->curBaseGray -= 25;
    }
}

// With the integer temperature input the node conversions read tempInt,
// which carries the whole node temperature (x 10000).
TEST_F(TableBuild, IntegerTemperatureInputGivesTheSameTable) {
    NEEDS(measureOnce(), "the point measurement");
    ASSERT_EQ(build(), QZ_OK);
    const std::vector<float> plain = hostFloats();
    p->intTempInputFlag = 1;
    ASSERT_EQ(build(), QZ_OK);
    const std::vector<float> viaInt = hostFloats();
    // tempInt holds the node temperature to 0.0001 degC, which can move a
    // node by one gray.
    for (int x = 0; x < 16384; ++x) ASSERT_NEAR(viaInt[x], plain[x], 0.03f) << x;
}

TEST_F(TableBuild, LivingBodyShiftNeedsTheCompensationFlag) {
    NEEDS(measureOnce(), "the point measurement");
    ASSERT_EQ(build(), QZ_OK);
    const std::vector<float> plain = hostFloats();
    p->pCalibParam->atmRec[qz_m(p)][QZ_ATM_CALIB_OBJ_DIAMETER] = 5.0f;
    p->livBodyFlag = 1;
    p->sseCompFlag = 0;
    for (QZ_MeasPoint &pt : p->sseTarget.points) {
        pt = QZ_MeasPoint{};
        pt.gray = 9000;
        pt.temp = -123.0f;
        pt.emiss = 0.5f;
    }
    ASSERT_EQ(build(), QZ_OK);
    EXPECT_EQ(hostFloats(), plain);
    for (const QZ_MeasPoint &pt : p->sseTarget.points) EXPECT_EQ(pt.temp, -123.0f);  // not measured
}

TEST_F(TableBuild, FailedLivingBodyMeasurementKeepsThePointSettings) {
    NEEDS(measureOnce(), "the point measurement");
    p->pCalibParam->atmRec[qz_m(p)][QZ_ATM_CALIB_OBJ_DIAMETER] = 5.0f;
    p->livBodyFlag = 1;
    p->sseCompFlag = 1;
    for (QZ_MeasPoint &pt : p->sseTarget.points) {
        pt = QZ_MeasPoint{};
        pt.gray = 9000;
        pt.emiss = 0.5f;
        pt.refTemp = -5.0f;
        pt.distance = 7.0f;
    }
    p->detectorType = p->pCalibParam->detectorType + 1;  // the measurement refuses
    EXPECT_EQ(build(), QZ_ERR_DETECTOR_TYPE);
    for (const QZ_MeasPoint &pt : p->sseTarget.points) {
        EXPECT_EQ(pt.emiss, 0.5f);
        EXPECT_EQ(pt.refTemp, -5.0f);
        EXPECT_EQ(pt.distance, 7.0f);
    }
    for (uint8_t b : host) ASSERT_EQ(b, 0xEE);
}

TEST_F(TableBuild, LivingBodyShiftMovesTheWholeTable) {
    NEEDS(measureOnce(), "the point measurement");
    ASSERT_EQ(build(), QZ_OK);
    const std::vector<float> plain = hostFloats();
    p->pCalibParam->atmRec[qz_m(p)][QZ_ATM_CALIB_OBJ_DIAMETER] = 5.0f;
    p->livBodyFlag = 1;
    p->sseCompFlag = 1;
    p->livBodyK = 0.95f;  // the factor measured by configuration key 8
    p->fsMap[0] = 0.95f;
    p->sseTarget.compDeltaTempThrd = 4.0f;
    const uint32_t grays[4] = {11000, 9000, 8000, 7000};
    for (int i = 0; i < 4; ++i) {
        QZ_MeasPoint &pt = p->sseTarget.points[i];
        pt = QZ_MeasPoint{};
        pt.gray = grays[i];
        pt.emiss = 0.5f;
        pt.refTemp = -5.0f;
        pt.distance = 7.0f;
    }
    const int32_t s = build();
    NEEDS(s, "the living-body size-of-source compensation");
    ASSERT_EQ(s, QZ_OK);
    // The host's settings of the points are back; their temperatures are the
    // table-setting measurements.
    for (const QZ_MeasPoint &pt : p->sseTarget.points) {
        EXPECT_EQ(pt.emiss, 0.5f);
        EXPECT_EQ(pt.refTemp, -5.0f);
        EXPECT_EQ(pt.distance, 7.0f);
    }
    int32_t status = 0;
    const float t0 = processTemp(grays[0], &status);
    EXPECT_EQ(p->sseTarget.points[0].temp, t0);
    float shift = t0 / (0.95f + 1.1920929e-7f) - t0;
    if (shift > 4.0f) shift = 4.0f;
    const float compValue = (t0 + shift) - t0;
    ASSERT_NE(compValue, 0.0f);
    const std::vector<float> tab = hostFloats();
    for (int x = 0; x < 16384; ++x) ASSERT_EQ(tab[x], plain[x] + compValue) << x;
}

}  // namespace
