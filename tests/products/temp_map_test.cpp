// Temperature map: the clamped, drift-shifted table lookup per pixel, the
// hold flags, the 16-bit form and the per-pixel size-of-source division,
// checked against a straightforward per-pixel computation written here.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "products/products.h"
#include "support/instance.h"

namespace {

// Runs the map call on a 64 x 48 frame and compares the output bit for bit with values computed in
// the test. The fixture builds a frame, two lookup tables, labels and factors, and run() picks the
// float or the 16-bit form. Simple cases index the table through clampIndex, while the
// parameterised suite compares whole buffers with referenceMap. A final test calls the per-pixel
// functions directly on its own instance. The output buffer starts at 0xAB, so bytes the call
// leaves alone can be told from bytes it clears.
constexpr int kW = 64, kH = 48, kN = kW * kH;

// Takes 64 bits because a pixel minus an extreme shift does not fit in 32. With shift 10, gray 0
// gives -10 and reads entry 0; with shift 0, gray 65535 reads entry 16383.
uint32_t clampIndex(int64_t i) { return i < 0 ? 0u : i > 16383 ? 16383u : static_cast<uint32_t>(i); }

class TempMap : public ::testing::Test {
protected:
    // Must stay declared before p, whose initialiser calls inst.handle(); members are initialised
    // in declaration order.
    qztest::Instance inst{kW, kH, 1};
    QZ_Param *p = static_cast<QZ_Param *>(inst.handle());
    std::vector<float> table = std::vector<float>(16384);
    std::vector<uint16_t> codes = std::vector<uint16_t>(16384);
    std::vector<uint16_t> frame = std::vector<uint16_t>(kN);
    std::vector<uint8_t> hostLabels = std::vector<uint8_t>(kN);
    // Four bytes per pixel is the size of the float form; the 16-bit form is given the same
    // buffer.
    std::vector<uint8_t> out = std::vector<uint8_t>(kN * 4, 0xAB);

    // The seed is fixed, so each test starts from the same frame, labels and factors and a
    // mismatch can be reproduced.
    void SetUp() override {
        std::mt19937 rng(7);
        // Distinct values per gray, from -40 to about 124 degC.
        for (int g = 0; g < 16384; ++g) table[g] = static_cast<float>(g) * 0.01f - 40.0f;
        // Codes run from 15000 to 15000 + 2 * 16383 = 47766, so they fit 16 bits and no two
        // entries share a value.
        for (int g = 0; g < 16384; ++g) codes[g] = static_cast<uint16_t>(15000 + 2 * g);
        for (int i = 0; i < kN; ++i) frame[i] = static_cast<uint16_t>(rng() % 16384);
        // Pins the first pixels to both ends of the table and to values beyond it, which random
        // grays below 16384 would not reach.
        frame[0] = 0;
        frame[1] = 16383;
        frame[2] = 16384;  // above the 14-bit range
        frame[3] = 65535;
        // The two label maps are drawn separately, so reading the wrong one changes the result.
        // Factors span 0.9 to about 1.04 and so move temperatures both ways.
        for (int i = 0; i < kN; ++i) {
            p->pLabelMap[i] = static_cast<uint8_t>(rng() % 3);
            hostLabels[i] = static_cast<uint8_t>(rng() % 3);
            p->fsMap[i] = 0.9f + static_cast<float>(rng() % 1000) * 0.00014f;
        }
        // Stores a raw pointer into the vector, so hostLabels must not be resized while the
        // instance is in use.
        p->sseTarget.labelImage = hostLabels.data();
        p->atm.atmTemp = 20.0f;
        // Equal base grays mean a shift of 0; tests set curBaseGray away from 8000 to create
        // drift.
        p->curBaseGray = 8000;
        p->tableBaseGray = 8000;
    }

    // The table travels as an untyped pointer, so tableU16Flag has to be set together with it: the
    // flag alone tells the callee whether the entries are floats or 16-bit codes.
    int32_t run(bool u16) {
        p->tableU16Flag = u16 ? 1 : 0;
        QZ_TempMapInput in{frame.data(), u16 ? static_cast<const void *>(codes.data()) : table.data()};
        return QZ_GetTempMap(p, &in, out.data());
    }
    float outF(int i) const {
        float v;
        std::memcpy(&v, &out[4 * i], 4);
        return v;
    }
    uint16_t outC(int i) const {
        uint16_t v;
        std::memcpy(&v, &out[2 * i], 2);
        return v;
    }
    // Writes the record that qz_m(p) selects at the time of the call. A non-zero object diameter
    // and a tag diameter above 1 are both needed before pixels are divided.
    void setCalib(float calibObjDiameter, float tagDiameter) {
        float *rec = p->pCalibParam->atmRec[qz_m(p)];
        rec[QZ_ATM_CALIB_OBJ_DIAMETER] = calibObjDiameter;
        rec[QZ_ATM_TAG_DIAMETER] = tagDiameter;
    }
};

TEST_F(TempMap, LookupFollowsTheBaseGrayDrift) {
    // A positive shift lowers the index: gray 5000 at shift 3000 reads entry 2000. At 70000 even
    // gray 65535 falls below 0, and at -70000 gray 0 already passes the top, so all pixels land on
    // one end.
    for (int32_t shift : {0, 10, -10, 3000, -3000, 16383, -16383, 70000, -70000}) {
        p->curBaseGray = 8000 + shift;
        ASSERT_EQ(run(false), QZ_OK);
        for (int i = 0; i < kN; ++i)
            ASSERT_EQ(outF(i), table[clampIndex(int64_t{frame[i]} - shift)]) << "shift " << shift << " pixel " << i;
    }
}

// INT32_MAX - INT32_MIN is 4294967295. In 32 bits it would wrap to -1 and read the next higher
// entry instead of entry 0, so the shift has to be formed in 64 bits.
TEST_F(TempMap, ExtremeBaseGraysStayInsideTheTable) {
    p->curBaseGray = INT32_MAX;
    p->tableBaseGray = INT32_MIN;
    ASSERT_EQ(run(false), QZ_OK);
    for (int i = 0; i < kN; ++i) ASSERT_EQ(outF(i), table[0]);
    p->curBaseGray = INT32_MIN;
    p->tableBaseGray = INT32_MAX;
    ASSERT_EQ(run(true), QZ_OK);
    for (int i = 0; i < kN; ++i) ASSERT_EQ(outC(i), codes[16383]);
}

TEST_F(TempMap, SixteenBitMapFillsTheFirstHalfOnly) {
    p->curBaseGray = 8010;  // 10 above the build
    ASSERT_EQ(run(true), QZ_OK);
    for (int i = 0; i < kN; ++i) ASSERT_EQ(outC(i), codes[clampIndex(int64_t{frame[i]} - 10)]) << i;
    // The codes take 2 * 3072 = 6144 bytes. The rest held 0xAB before the call, so zeros here show
    // that the call cleared it.
    for (int b = 2 * kN; b < 4 * kN; ++b) ASSERT_EQ(out[b], 0) << "byte " << b;
}

TEST_F(TempMap, HoldFlagGivesAnAllZeroMap) {
    for (int flag = 0; flag < 2; ++flag) {
        // Refilled on each pass; otherwise the zeros left by the first flag would satisfy the
        // check for the second.
        std::fill(out.begin(), out.end(), 0xAB);
        p->frameInfo.measHoldFlag1 = flag == 0 ? 1 : 0;
        p->frameInfo.measHoldFlag2 = flag == 1 ? 2 : 0;
        ASSERT_EQ(run(false), QZ_OK);
        for (uint8_t b : out) ASSERT_EQ(b, 0);
    }
}

TEST_F(TempMap, MissingFrameOrTableRefusedBeforeWriting) {
    QZ_TempMapInput noFrame{nullptr, table.data()};
    QZ_TempMapInput noTable{frame.data(), nullptr};
    EXPECT_EQ(QZ_GetTempMap(p, &noFrame, out.data()), QZ_ERR_NULL);
    EXPECT_EQ(QZ_GetTempMap(p, &noTable, out.data()), QZ_ERR_NULL);
    EXPECT_EQ(QZ_SubFunction(p, QZ_SUB_TEMP_MAP, &noTable, 16, out.data(), kN * 4, 0), QZ_ERR_NULL);
    // No earlier call in this test succeeds, so a byte other than 0xAB would mean a refused call
    // wrote output.
    for (uint8_t b : out) ASSERT_EQ(b, 0xAB);
}

TEST_F(TempMap, FrameServiceKey2) {
    // Ten below the build gray gives shift -10, hence the + 10 in the expected index.
    p->curBaseGray = 7990;
    QZ_TempMapInput in{frame.data(), table.data()};
    ASSERT_EQ(QZ_SubFunction(p, QZ_SUB_TEMP_MAP, &in, 16, out.data(), kN * 4, 0), QZ_OK);
    for (int i = 0; i < kN; ++i) ASSERT_EQ(outF(i), table[clampIndex(int64_t{frame[i]} + 10)]);
}

TEST_F(TempMap, TargetPixelsDividedByTheirFactor) {
    p->sseCompFlag = 1;
    setCalib(5.0f, 3.0f);
    // Pixel 0 reads gray 9000 (50 degC, 30 from the atmosphere), pixel 1 gray
    // 5500 (15 degC: within the pass band), pixel 2 gray 9000 with label 0,
    // pixel 3 gray 7500 (35 degC: exactly 15.0 from the atmosphere).
    frame[0] = 9000;
    frame[1] = 5500;
    frame[2] = 9000;
    frame[3] = 7500;
    p->pLabelMap[0] = 1;
    p->pLabelMap[1] = 1;
    p->pLabelMap[2] = 0;
    // A non-zero label, so that only the temperature test can keep this pixel undivided.
    p->pLabelMap[3] = 4;
    p->fsMap[0] = 0.95f;
    // Overwrites the computed entries with exact values: 35 - 20 must be exactly 15.0 to show that
    // the comparison is strictly greater.
    table[9000] = 50.0f;
    table[5500] = 15.0f;
    table[7500] = 35.0f;
    ASSERT_EQ(run(false), QZ_OK);
    EXPECT_EQ(outF(0), table[9000] / 0.95f);
    EXPECT_EQ(outF(1), table[5500]);
    EXPECT_EQ(outF(2), table[9000]);
    EXPECT_EQ(outF(3), table[7500]);
    p->livBodyFlag = 1;  // living-body mode never divides pixels
    ASSERT_EQ(run(false), QZ_OK);
    // Indexing without a clamp works here because the two out-of-range pixels of SetUp were
    // replaced by 9000 and 7500 above.
    for (int i = 0; i < kN; ++i) ASSERT_EQ(outF(i), table[frame[i]]);
}

// The straightforward form: every pixel looked up, the compensation
// conditions tested per pixel and the division written out.
std::vector<uint8_t> referenceMap(const QZ_Param *p, const uint16_t *frame, const float *table,
                                  const uint16_t *codes) {
    const int n = p->width * p->height;
    // Zero filled, so in the 16-bit form the second half already holds the expected zeros.
    std::vector<uint8_t> out(4 * n, 0);
    const int64_t shift = int64_t{p->curBaseGray} - p->tableBaseGray;
    const float *rec = qz_atmRec(p);
    // Only the value 1 selects the host's labels; otherwise the instance's own map applies.
    const uint8_t *labels = p->iveCCLFlag == 1 ? p->sseTarget.labelImage : p->pLabelMap;
    for (int i = 0; i < n; ++i) {
        const uint32_t idx = clampIndex(int64_t{frame[i]} - shift);
        const bool active = p->sseCompFlag == 1 && p->livBodyFlag != 1 && rec[6] != 0.0f && p->fsMapMemFlag != 0 &&
                            rec[5] > 1.0f;
        if (p->tableU16Flag == 1) {
            uint16_t c = codes[idx];
            if (active) {
                const float s = static_cast<float>(p->tableScale);
                // Codes are kelvin times the scale: 15000 at scale 64 is 234.375 K, or -38.775
                // degC.
                float t = (1.0f / s) * static_cast<float>(c) - 273.15f;
                if (std::fabs(t - p->atm.atmTemp) > 15.0f && rec[6] != 0.0f && labels[i] != 0) t = t / p->fsMap[i];
                // The cast truncates. With compensation active, undivided pixels take this trip
                // through degrees as well.
                c = static_cast<uint16_t>(static_cast<int32_t>((t + 273.15f) * s));
            }
            std::memcpy(&out[2 * i], &c, 2);
        } else {
            float v = table[idx];
            if (active && std::fabs(v - p->atm.atmTemp) > 15.0f && rec[6] != 0.0f && labels[i] != 0)
                v = v / p->fsMap[i];
            std::memcpy(&out[4 * i], &v, 4);
        }
    }
    return out;
}

struct CompCase {
    uint8_t sseCompFlag, livBodyFlag, iveCCLFlag;
    uint32_t fsMapMemFlag;
    float calibObjDiameter, tagDiameter;
};

class TempMapComp : public TempMap, public ::testing::WithParamInterface<CompCase> {};

TEST_P(TempMapComp, EqualsTheStraightforwardForm) {
    const CompCase c = GetParam();
    p->sseCompFlag = c.sseCompFlag;
    p->livBodyFlag = c.livBodyFlag;
    p->iveCCLFlag = c.iveCCLFlag;
    p->fsMapMemFlag = c.fsMapMemFlag;
    setCalib(c.calibObjDiameter, c.tagDiameter);
    // Each case yields 18 maps: three scales, three shifts and both forms. The scale enters the
    // reference only for 16-bit codes.
    for (uint32_t scale : {64u, 32u, 8u}) {
        p->tableScale = scale;
        for (int32_t shift : {0, 37, -512}) {
            p->curBaseGray = 8000 + shift;
            for (bool u16 : {false, true}) {
                std::fill(out.begin(), out.end(), 0xAB);
                ASSERT_EQ(run(u16), QZ_OK);
                const std::vector<uint8_t> expected = referenceMap(p, frame.data(), table.data(), codes.data());
                ASSERT_EQ(out, expected) << "scale " << scale << " shift " << shift << " u16 " << u16;
            }
        }
    }
}

// The first three rows divide pixels; each later row breaks one condition. A compensation flag of
// 2 does not count as on, and a tag diameter of exactly 1.0 is not enough.
INSTANTIATE_TEST_SUITE_P(Conditions, TempMapComp,
                         ::testing::Values(CompCase{1, 0, 0, 1, 5.0f, 3.0f},   // active, own labels
                                           CompCase{1, 2, 1, 1, 5.0f, 1.5f},   // active, host labels
                                           CompCase{1, 0, 0, 1, -2.0f, 3.0f},  // a negative diameter counts
                                           CompCase{0, 0, 0, 1, 5.0f, 3.0f},   // compensation off
                                           CompCase{2, 0, 0, 1, 5.0f, 3.0f},
                                           CompCase{1, 1, 0, 1, 5.0f, 3.0f},   // living body
                                           CompCase{1, 0, 0, 1, 0.0f, 3.0f},   // no calibration diameter
                                           CompCase{1, 0, 0, 0, 5.0f, 3.0f},   // no factor-map memory
                                           CompCase{1, 0, 0, 1, 5.0f, 1.0f})); // cross-section mode

TEST_F(TempMap, ActiveCompensationNeedsItsMaps) {
    p->sseCompFlag = 1;
    setCalib(5.0f, 3.0f);
    p->iveCCLFlag = 1;
    // The host's label map is required only while iveCCLFlag selects it and compensation is
    // active.
    p->sseTarget.labelImage = nullptr;
    EXPECT_EQ(run(false), QZ_ERR_NULL);
    for (uint8_t b : out) ASSERT_EQ(b, 0xAB);
    // A frame larger than the instance was created for would read past the
    // factor map.
    p->iveCCLFlag = 0;
    p->height = kH + 1;
    EXPECT_EQ(run(false), QZ_ERR_VALUE);
    p->height = kH;
    for (uint8_t b : out) ASSERT_EQ(b, 0xAB);
}

TEST(PixelSSEComp, CodesWithoutDivisionComeBackUnchanged) {
    qztest::Instance inst(32, 32, 1);
    auto *p = static_cast<QZ_Param *>(inst.handle());
    p->pCalibParam->atmRec[qz_m(p)][QZ_ATM_CALIB_OBJ_DIAMETER] = 5.0f;
    p->atm.atmTemp = 20.0f;
    for (uint32_t scale : {1u, 8u, 32u, 64u}) {
        p->tableScale = scale;
        // The counter is wider than the code because a 16-bit one would wrap after 65535 and never
        // end the loop.
        for (uint32_t c = 0; c < 65536; ++c) {
            uint16_t outCode = 0;
            // Label 0 means no division, yet the code still has to survive conversion to degrees
            // and back, where a truncated rounding error would return c - 1.
            ASSERT_EQ(QZ_PixelSSECompU16(p, static_cast<uint16_t>(c), 0, 0, &outCode), QZ_OK);
            ASSERT_EQ(outCode, c) << "scale " << scale;
        }
    }
    // With a division: 100 degC at scale 64 over a factor of 1.02.
    p->tableScale = 64;
    p->fsMap[5] = 1.02f;
    // 373.15 * 64 is 23881.6, stored as 23881. That reads back as about 99.99 degC, so the
    // expected value below starts from the code and not from 100; the result is 23755.
    const uint16_t c100 = static_cast<uint16_t>((100.0f + 273.15f) * 64.0f);
    uint16_t outCode = 0;
    ASSERT_EQ(QZ_PixelSSECompU16(p, c100, 3, 5, &outCode), QZ_OK);
    const float t = (1.0f / 64.0f) * static_cast<float>(c100) - 273.15f;
    EXPECT_EQ(outCode, static_cast<uint16_t>(static_cast<int32_t>((t / 1.02f + 273.15f) * 64.0f)));
    float outT = 0.0f;
    ASSERT_EQ(QZ_PixelSSEComp(p, 100.0f, 3, 5, &outT), QZ_OK);
    EXPECT_EQ(outT, 100.0f / 1.02f);
    EXPECT_EQ(QZ_PixelSSEComp(p, 100.0f, 3, 5, nullptr), QZ_ERR_NULL);
    EXPECT_EQ(QZ_PixelSSECompU16(p, c100, 3, 5, nullptr), QZ_ERR_NULL);
}

}  // namespace
