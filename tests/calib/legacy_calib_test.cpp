// Conversion of legacy calibration blocks (versions below 1026): both record
// layouts, the three legacyKind cases, the re-basing of the Planck offset,
// and every field the conversion writes or leaves as it was.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "calib/calib.h"
#include "calib_forms.h"
#include "frame/frame.h"
#include "support/calib_builder.h"
#include "support/instance.h"

namespace {

using qztest::areaBytes;
using qztest::bytesOf;
using qztest::queryText;

constexpr int32_t kFull = static_cast<int32_t>(QZ_CALIB_SIZE);

// The content of a legacy block, kept on the test side so that the
// expected conversion is computed from the values, not read back.
struct LegacySource {
    uint8_t kind = 0;
    float s = 0.04f;  // temperature code scale
    float codeOffset = -273.15f;
    float maxRise = 4.5f;
    uint32_t reserved = 0xA1B2C3D4u;
    std::string model = "LEGACY-CAM 7";
    float rangeMin[3] = {-20.0f, 80.0f, 300.0f};
    float rangeMax[3] = {120.0f, 400.0f, 1200.0f};
    float sensorOrCode[15], atm[15], R[15], B[15], O[15];
    float G[6], hep0[6], riseCode[6], hep2[6], hep3[6];
    float drift0[15], drift1[15];
    float atmRec[9][8];
};

LegacySource makeSource(uint8_t kind) {
    LegacySource src;
    src.kind = kind;
    for (unsigned q = 0; q < 15; ++q) {
        // Layout A reads a sensor temperature, layout B a cavity code.
        src.sensorOrCode[q] = kind == 2 ? 24.0f + 0.5f * q : 7000.0f + 13.0f * q;
        src.atm[q] = 20.0f + 0.75f * q;
        src.R[q] = 1000.0f + 137.0f * q;
        src.B[q] = 1500.0f + 11.0f * q;
        src.O[q] = 3.0f * q - 7.0f;
        src.drift0[q] = 0.001f * (q + 1);
        src.drift1[q] = -0.02f * (q + 2);
    }
    for (unsigned q = 0; q < 6; ++q) {
        src.G[q] = 9000.0f + 41.0f * q;
        src.hep0[q] = 12345.0f + 100.0f * q;
        src.riseCode[q] = 100.0f + 25.0f * q;
        src.hep2[q] = 3.5f + q;
        src.hep3[q] = -1.25f * (q + 1);
    }
    for (unsigned p = 0; p < 9; ++p)
        for (unsigned e = 0; e < 8; ++e) src.atmRec[p][e] = 0.5f + p + 0.01f * e;
    return src;
}

qztest::LegacyBlock toBlock(const LegacySource &src, uint32_t version = 1000) {
    qztest::LegacyBlock b;
    b.version(version);
    b.kind(src.kind);
    for (unsigned r = 0; r < 3; ++r) {
        b.rangeMin(r, src.rangeMin[r]);
        b.rangeMax(r, src.rangeMax[r]);
    }
    for (unsigned q = 0; q < 15; ++q) {
        b.sensorOrCode(q, src.sensorOrCode[q]);
        b.atmTemp(q, src.atm[q]);
        b.planck(q, src.R[q], src.B[q], src.O[q]);
        b.drift(q, src.drift0[q], src.drift1[q]);
    }
    for (unsigned q = 0; q < 6; ++q) b.hep(q, src.G[q], src.hep0[q], src.riseCode[q], src.hep2[q], src.hep3[q]);
    for (unsigned p = 0; p < 9; ++p)
        for (unsigned e = 0; e < 8; ++e) b.atmRec(p, e, src.atmRec[p][e]);
    b.model(src.model);
    b.reservedWord(src.reserved);
    b.maxRiseTemp(src.maxRise);
    b.codeScale(src.s);
    b.codeOffset(src.codeOffset);
    return b;
}

// Re-based Planck offset, step by step in single precision.
float rebased(float R, float B, float O, float G, float cavTemp) {
    const float T = cavTemp + 273.15f;
    if (!(T >= 0.0001f)) return O;
    const float e = std::exp(B / T) - 1.0f;
    if (!(e >= 1.1920929e-7f || e <= -1.1920929e-7f)) return O;
    const float sum = R / e + O;
    const float whole = static_cast<float>(static_cast<int32_t>(sum));
    return (G - whole) + O;
}

// The area expected after converting `src` over `prev`.
QZ_CalibParam expectedArea(const QZ_CalibParam &prev, const LegacySource &src) {
    QZ_CalibParam e = prev;
    const float s = src.s;
    e.version = 1026;
    e.calibSize = 14336;
    e.detectorType = src.kind == 1 ? 16 : 178;
    e.calibReserved = src.reserved;
    std::memset(e.model, 0, sizeof e.model);
    std::memcpy(e.model, src.model.data(), src.model.size());
    for (unsigned r = 0; r < 3; ++r) {
        e.rangeMinTemp[r] = src.rangeMin[r];
        e.rangeMaxTemp[r] = src.rangeMax[r];
    }
    if (src.kind == 2) {
        for (unsigned q = 0; q < 6; ++q) {
            const float cav = s * src.riseCode[q] + src.atm[q];
            const float O = rebased(src.R[q], src.B[q], src.O[q], src.G[q], cav);
            const unsigned jFirst = q < 5 ? q : 5, jLast = q < 5 ? q : 9;
            for (unsigned j = jFirst; j <= jLast; ++j) {
                e.calibSensorTemp[j] = src.sensorOrCode[q];
                e.calibCavTemp[j] = cav;
                e.calibAtmTemp[j] = src.atm[q];
                e.lensRangeRec[j][0] = 0.0f;
                e.lensRangeRec[j][1] = 1.0f;
                e.planckStd[j][0] = src.R[q];
                e.planckStd[j][1] = src.B[q];
                e.planckStd[j][2] = O;
                e.pHEPCoeff[j][0] = src.hep0[q] / 100000.0f * 100.0f;
                e.pHEPCoeff[j][1] = s * src.riseCode[q];
                e.pHEPCoeff[j][2] = src.hep2[q] / 100.0f / s;
                e.pHEPCoeff[j][3] = src.hep3[q] / 100.0f / s;
                e.rspnsCoeff[j][0] = src.drift0[q];
                e.rspnsCoeff[j][1] = src.drift1[q];
            }
        }
    } else {
        for (unsigned j = 0; j < 15; ++j) {
            e.calibCavTemp[j] = s * src.sensorOrCode[j];
            e.calibAtmTemp[j] = src.atm[j];
            e.lensRangeRec[j][0] = 0.0f;
            e.lensRangeRec[j][1] = 1.0f;
            e.planckStd[j][0] = src.R[j];
            e.planckStd[j][1] = src.B[j];
            e.planckStd[j][2] = src.O[j];
            e.pHEPCoeff[j][0] = src.drift1[j] / s;
            e.pHEPCoeff[j][1] = src.drift0[j] / (s * s);
            e.rspnsCoeff[j][0] = 0.0f;
            e.rspnsCoeff[j][1] = 0.0f;
        }
    }
    for (unsigned a = 0; a < 3; ++a)
        for (unsigned c = 0; c < 3; ++c) std::memcpy(e.atmRec[5 * a + c], src.atmRec[3 * a + c], 32);
    e.tempCodeScale = s;
    e.tempCodeOffset = src.codeOffset;
    e.calibOptTrnsmit = 1.0f;
    auto *raw = reinterpret_cast<uint8_t *>(&e);
    std::memset(raw + 10232, 0, 2);
    std::memset(raw + 10236, 0, 8);
    std::memset(raw + 10248, 0, 138);
    const float rise[7] = {src.maxRise, 0.18f, 0.12f, 0.06f, 0.0f, 5.0f, 10.0f};
    std::memcpy(e.riseEstRec, rise, sizeof rise);
    return e;
}

// A previous block in which every byte is non-zero, so that any field the
// conversion should leave alone but clears (or vice versa) shows.
QZ_CalibParam busyPrevious() {
    QZ_CalibParam c;
    auto *raw = reinterpret_cast<uint8_t *>(&c);
    for (std::size_t i = 0; i < sizeof c; ++i) raw[i] = static_cast<uint8_t>(0x41 + i % 23);
    c.version = 1028;
    c.calibSize = QZ_CALIB_SIZE;
    std::memset(&raw[QZ_ALT_MARKER_OFFSET], 0, 4);  // current form
    c.lensHepRec[26][0] = 0.0f;                       // no lens derivation on reload
    return c;
}

struct KindCase {
    uint8_t kind;
    uint32_t detectorType;
};

class LegacyKinds : public ::testing::TestWithParam<KindCase> {};

// Over a busy previous block: the area is the previous block with exactly
// the converted fields replaced. The host's block is not changed.
TEST_P(LegacyKinds, ConvertsOverThePreviousBlock) {
    const KindCase kc = GetParam();
    qztest::Instance inst;
    const QZ_CalibParam prev = busyPrevious();
    ASSERT_EQ(inst.loadCalib(&prev, kFull), QZ_OK);

    const LegacySource src = makeSource(kc.kind);
    qztest::LegacyBlock block = toBlock(src);
    std::vector<uint8_t> host = block.bytes();
    host.resize(QZ_CALIB_SIZE, 0x77);  // a host buffer larger than the legacy layout
    const std::vector<uint8_t> hostBefore = host;
    ASSERT_EQ(inst.loadCalib(host.data(), kFull), QZ_OK);

    const QZ_CalibParam expect = expectedArea(prev, src);
    EXPECT_EQ(areaBytes(inst), bytesOf(expect));
    const auto *got = static_cast<const QZ_Param *>(inst.handle())->pCalibParam;
    EXPECT_EQ(got->detectorType, kc.detectorType);
    EXPECT_EQ(got->version, 1026u);
    EXPECT_EQ(host, hostBefore) << "the host's calibration block must not change";
    EXPECT_EQ(static_cast<const QZ_Param *>(inst.handle())->altCalibFlag, 0);
    // rangeMaxTemp[2] = 1200 in the source: a high-temperature range.
    EXPECT_EQ(static_cast<const QZ_Param *>(inst.handle())->highTempRangeFlag, 1u);
}

// Right after creation: the fields the legacy layout does not carry stay
// as the default block has them (zero).
TEST_P(LegacyKinds, AfterCreationUncarriedFieldsStayZero) {
    const KindCase kc = GetParam();
    qztest::Instance inst;
    const LegacySource src = makeSource(kc.kind);
    qztest::LegacyBlock block = toBlock(src);
    ASSERT_EQ(inst.loadCalib(block.data(), static_cast<int32_t>(qztest::LegacyBlock::kSize)), QZ_OK);

    QZ_CalibParam def;
    QZ_WriteDefaultCalib(&def);
    EXPECT_EQ(areaBytes(inst), bytesOf(expectedArea(def, src)));

    const auto *got = static_cast<const QZ_Param *>(inst.handle())->pCalibParam;
    EXPECT_EQ(got->rangeMaxTemp[3], 0.0f);
    EXPECT_EQ(got->rangeMaxTemp[4], 0.0f);
    for (unsigned k = 0; k < QZ_CASES_K; ++k) EXPECT_EQ(got->calibHepRefTemp[k], 0.0f) << k;
    for (unsigned r = 0; r < 5; ++r)
        for (unsigned e = 0; e < 4; ++e) EXPECT_EQ(got->distRec[r][e], 0.0f);
    EXPECT_EQ(got->gainSwitchTemp[0], 0.0f);
    EXPECT_EQ(got->gainTemp[0], 0.0f);
    EXPECT_EQ(got->gainLevelNum, 0.0f);
    for (unsigned k = 25; k < QZ_CASES_K; ++k) {
        EXPECT_EQ(got->calibCavTemp[k], 0.0f) << k;
        EXPECT_EQ(got->calibSensorTemp[k], 0.0f) << k;
        EXPECT_EQ(got->lensRangeRec[k][1], 0.0f) << k;
    }
    for (unsigned j = 0; j < QZ_CASES_J; ++j) EXPECT_EQ(got->planckStd[j][3], 0.0f) << "F is never written";
    // The legacy layout carries no version numbers: the fixed text.
    EXPECT_EQ(queryText(inst, QZ_GET_CALIB_VER), "V1.0.0.0 build191210");
    EXPECT_EQ(queryText(inst, QZ_GET_MODEL), "LEGACY-CAM 7");
}

INSTANTIATE_TEST_SUITE_P(Kinds, LegacyKinds,
                         ::testing::Values(KindCase{2, 178}, KindCase{1, 16}, KindCase{0, 178}, KindCase{3, 178},
                                           KindCase{255, 178}),
                         [](const ::testing::TestParamInfo<KindCase> &i) {
                             return "kind" + std::to_string(i.param.kind);
                         });

TEST(LegacyCalib, LayoutAFillsRangeOneFromRecordFive) {
    qztest::Instance inst;
    const LegacySource src = makeSource(2);
    qztest::LegacyBlock block = toBlock(src);
    ASSERT_EQ(inst.loadCalib(block.data(), static_cast<int32_t>(qztest::LegacyBlock::kSize)), QZ_OK);
    const auto *got = static_cast<const QZ_Param *>(inst.handle())->pCalibParam;
    for (unsigned j = 6; j < 10; ++j) {
        EXPECT_EQ(got->calibSensorTemp[j], src.sensorOrCode[5]);
        EXPECT_EQ(std::memcmp(got->planckStd[j], got->planckStd[5], sizeof got->planckStd[5]), 0) << j;
        EXPECT_EQ(std::memcmp(got->pHEPCoeff[j], got->pHEPCoeff[5], sizeof got->pHEPCoeff[5]), 0) << j;
        EXPECT_EQ(got->calibCavTemp[j], got->calibCavTemp[5]);
    }
    // Records 0..4 differ from each other: they are the sub-ranges of range 0.
    for (unsigned j = 1; j < 5; ++j) EXPECT_NE(got->planckStd[j][0], got->planckStd[j - 1][0]);
    // Range 2 is not part of layout A.
    EXPECT_EQ(got->planckStd[10][0], 0.0f);
}

// Worked example: R 1000, B 1500, O 0, cavity 25 degC (0.5 x 10 + 20),
// G 9000: e = exp(1500 / 298.15) - 1 = 152.09, R / e = 6.58, O' = 8994.
TEST(LegacyCalib, PlanckOffsetRebasedToTheCalibrationGray) {
    LegacySource src = makeSource(2);
    src.s = 0.5f;
    src.R[0] = 1000.0f;
    src.B[0] = 1500.0f;
    src.O[0] = 0.0f;
    src.riseCode[0] = 10.0f;
    src.atm[0] = 20.0f;
    src.G[0] = 9000.0f;
    // Record 1: the temperature is 0 K, record 2: B = 0 makes e zero; both
    // keep their offsets.
    src.riseCode[1] = 0.0f;
    src.atm[1] = -273.15f;
    src.O[1] = 12.5f;
    src.B[2] = 0.0f;
    src.O[2] = -4.0f;
    qztest::LegacyBlock block = toBlock(src);

    QZ_CalibParam area;
    QZ_WriteDefaultCalib(&area);
    ASSERT_EQ(QZ_ConvertLegacyCalib(&area, block.data()), QZ_OK);
    EXPECT_EQ(area.calibCavTemp[0], 25.0f);
    EXPECT_EQ(area.planckStd[0][2], 8994.0f);
    EXPECT_EQ(area.planckStd[1][2], 12.5f);
    EXPECT_EQ(area.planckStd[2][2], -4.0f);
    // The conversion itself writes the re-based offsets into the block it is
    // given (the load hands it a private copy).
    EXPECT_EQ(block.planckO(0), 8994.0f);
    EXPECT_EQ(block.planckO(1), 12.5f);
    // Record 5 is re-based once; the value in the block matches the area.
    EXPECT_EQ(block.planckO(5), area.planckStd[9][2]);
    EXPECT_EQ(block.planckO(5), rebased(src.R[5], src.B[5], src.O[5], src.G[5], 0.5f * src.riseCode[5] + src.atm[5]));

    // Through the load the host's block keeps its offsets.
    qztest::Instance inst;
    qztest::LegacyBlock host = toBlock(src);
    ASSERT_EQ(inst.loadCalib(host.data(), static_cast<int32_t>(qztest::LegacyBlock::kSize)), QZ_OK);
    EXPECT_EQ(host.planckO(0), 0.0f);
    EXPECT_EQ(static_cast<const QZ_Param *>(inst.handle())->pCalibParam->planckStd[0][2], 8994.0f);
}

TEST(LegacyCalib, NullAddresses) {
    QZ_CalibParam area;
    QZ_WriteDefaultCalib(&area);
    qztest::LegacyBlock block;
    EXPECT_EQ(QZ_ConvertLegacyCalib(nullptr, block.data()), QZ_ERR_NULL);
    EXPECT_EQ(QZ_ConvertLegacyCalib(&area, nullptr), QZ_ERR_NULL);
}

}  // namespace
