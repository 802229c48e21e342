// Load of the calibration block through configuration key 6: form test,
// version limit, the copy of calibSize bytes, refusals that keep the previous
// block, the high-temperature test and the lens derivation.
#include <gtest/gtest.h>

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

// A current-form block whose every byte is distinctive, so a partial or
// shifted copy shows: the builder's camera, with the spare floats and
// reserved runs filled with a position-dependent pattern.
std::vector<uint8_t> patternedCalib(uint32_t version, uint8_t seed) {
    QZ_CalibParam c = qztest::makeCalib();
    c.version = version;
    auto *raw = reinterpret_cast<uint8_t *>(&c);
    auto fill = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) raw[i] = static_cast<uint8_t>(i * 7u + seed);
    };
    fill(10232, 10392);   // reserved
    fill(14048, 14072);   // reserved
    fill(14076, 14336);   // reserved
    for (unsigned j = 0; j < QZ_CASES_J; ++j) c.planckStd[j][4] = 100.0f + j + seed;
    std::vector<uint8_t> v = qztest::calibBytes(c);
    // The marker word must stay a zero float in the current form.
    std::memset(&v[QZ_ALT_MARKER_OFFSET], 0, 4);
    return v;
}

std::vector<uint8_t> queryCalib(const qztest::Instance &inst) {
    std::vector<uint8_t> out(QZ_CALIB_SIZE, 0xEE);
    EXPECT_EQ(QZ_GetConfig(inst.handle(), QZ_GET_CALIB, out.data(), kFull), QZ_OK);
    return out;
}

template <typename T> void putAt(std::vector<uint8_t> &b, std::size_t at, T v) {
    std::memcpy(&b[at], &v, sizeof v);
}

QZ_Param *param(qztest::Instance &inst) { return static_cast<QZ_Param *>(inst.handle()); }

class CalibLoad : public ::testing::Test {
protected:
    qztest::Instance inst;
};

// The placeholder block of a new instance and of a reset, written out byte by
// byte: all zero except the version, size, detector type and the limits of
// ranges 0 and 1.
std::vector<uint8_t> placeholderBlock() {
    std::vector<uint8_t> b(QZ_CALIB_SIZE, 0);
    putAt<uint32_t>(b, 0, 1028);
    putAt<uint32_t>(b, 4, 14336);
    putAt<uint32_t>(b, 8, 32);
    putAt<float>(b, 80, -60.0f);
    putAt<float>(b, 84, -60.0f);
    putAt<float>(b, 100, 180.0f);
    putAt<float>(b, 104, 650.0f);
    return b;
}

TEST_F(CalibLoad, PlaceholderBlockAfterCreationAndReset) {
    const std::vector<uint8_t> expect = placeholderBlock();
    EXPECT_EQ(queryCalib(inst), expect);

    const std::vector<uint8_t> block = patternedCalib(1030, 5);
    ASSERT_EQ(inst.loadCalib(block.data(), kFull), QZ_OK);
    ASSERT_NE(areaBytes(inst), expect);
    ASSERT_EQ(QZ_SetConfig(inst.handle(), QZ_CFG_RESET, nullptr, 0), QZ_OK);
    EXPECT_EQ(queryCalib(inst), expect);

    // Over any previous content.
    std::vector<uint8_t> dirty(QZ_CALIB_SIZE, 0xA5);
    QZ_CalibParam area;
    std::memcpy(&area, dirty.data(), sizeof area);
    QZ_WriteDefaultCalib(&area);
    EXPECT_EQ(std::memcmp(&area, expect.data(), sizeof area), 0);
}

TEST_F(CalibLoad, WholeCurrentBlockReadsBackByteForByte) {
    for (uint32_t version : {1026u, 1031u}) {
        const std::vector<uint8_t> block = patternedCalib(version, static_cast<uint8_t>(version));
        ASSERT_EQ(inst.loadCalib(block.data(), kFull), QZ_OK) << version;
        EXPECT_EQ(queryCalib(inst), block) << version;
        EXPECT_EQ(param(inst)->altCalibFlag, 0);
    }
    EXPECT_EQ(queryText(inst, QZ_GET_CALIB_VER), "V1.0.0.0 build20261201");
    EXPECT_EQ(queryText(inst, QZ_GET_MODEL), "QZT-640 test core");
}

TEST_F(CalibLoad, ShortCalibSizeKeepsTheRestOfTheArea) {
    const std::vector<uint8_t> first = patternedCalib(1028, 1);
    ASSERT_EQ(inst.loadCalib(first.data(), kFull), QZ_OK);

    std::vector<uint8_t> second = patternedCalib(1026, 99);
    putAt<uint32_t>(second, 4, 8000);
    for (std::size_t i = 4000; i < 8000; ++i) second[i] = static_cast<uint8_t>(i);
    ASSERT_EQ(inst.loadCalib(second.data(), kFull), QZ_OK);
    std::vector<uint8_t> expect(second.begin(), second.begin() + 8000);
    expect.insert(expect.end(), first.begin() + 8000, first.end());
    EXPECT_EQ(areaBytes(inst), expect);

    // The host may hand over just the bytes the block declares: the load
    // reads nothing past them (the marker word lies beyond, so this is the
    // current form).
    std::vector<uint8_t> exact(second.begin(), second.begin() + 8000);
    for (std::size_t i = 100; i < 200; ++i) exact[i] ^= 0x5A;
    ASSERT_EQ(inst.loadCalib(exact.data(), 8000), QZ_OK);
    std::memcpy(expect.data(), exact.data(), 8000);
    EXPECT_EQ(areaBytes(inst), expect);
}

TEST_F(CalibLoad, NegativeZeroMarkerIsTheCurrentForm) {
    std::vector<uint8_t> block = patternedCalib(1028, 3);
    putAt<uint32_t>(block, QZ_ALT_MARKER_OFFSET, 0x80000000u);
    param(inst)->altCalibFlag = 1;
    ASSERT_EQ(inst.loadCalib(block.data(), kFull), QZ_OK);
    EXPECT_EQ(param(inst)->altCalibFlag, 0);
    EXPECT_EQ(areaBytes(inst), block);
}

TEST_F(CalibLoad, FormTestOnTheMarkerWord) {
    struct Case {
        uint32_t word;
        bool alt;
    };
    const Case cases[] = {{0u, false},          {0x80000000u, false}, {1u, true},
                          {0xFFFFFFFFu, true},  {0x7FFFFFFFu, true},  {0x80000001u, true},
                          {0x3F800000u, true}};  // 1.0f in a current-form block is taken as the marker
    for (const Case &c : cases) {
        // Version 5000 would be refused in the current form: only the
        // alternative form gets through with it.
        std::vector<uint8_t> block = patternedCalib(5000, 7);
        putAt<uint32_t>(block, QZ_ALT_MARKER_OFFSET, c.word);
        const int32_t s = inst.loadCalib(block.data(), kFull);
        EXPECT_EQ(s, c.alt ? QZ_OK : QZ_ERR_CALIB_VERSION) << std::hex << c.word;
        EXPECT_EQ(param(inst)->altCalibFlag, c.alt ? 1 : 0) << std::hex << c.word;
    }
}

// Every refusal leaves the whole area and the flags of the last load as
// they were; the version refusal also records that the block was not of the
// alternative form.
TEST_F(CalibLoad, RefusedBlocksLeaveThePreviousBlock) {
    qztest::AltBlock alt;
    alt.codeScale(2);
    alt.rangeMax(0, 281600);  // 1100 degC: high-temperature flag set
    alt.version(1028);
    ASSERT_EQ(inst.loadCalib(alt.data(), kFull), QZ_OK);
    ASSERT_EQ(param(inst)->altCalibFlag, 1);
    ASSERT_EQ(param(inst)->highTempRangeFlag, 1u);
    const std::vector<uint8_t> before = areaBytes(inst);

    struct Case {
        const char *what;
        std::vector<uint8_t> block;
        int32_t size;
        int32_t status;
        uint8_t altFlagAfter;
    };
    auto current = [](uint32_t version, uint32_t calibSize) {
        std::vector<uint8_t> b = patternedCalib(version, 11);
        putAt<uint32_t>(b, 4, calibSize);
        return b;
    };
    qztest::LegacyBlock legacy;
    legacy.version(1000);
    qztest::AltBlock altShort;
    altShort.codeScale(2);
    std::vector<Case> cases;
    cases.push_back({"version 1032", current(1032, QZ_CALIB_SIZE), kFull, QZ_ERR_CALIB_VERSION, 0});
    cases.push_back({"version 0xFFFFFFFF", current(0xFFFFFFFFu, QZ_CALIB_SIZE), kFull, QZ_ERR_CALIB_VERSION, 0});
    cases.push_back({"calibSize 14337", current(1028, 14337), kFull, QZ_ERR_SIZE, 1});
    cases.push_back({"calibSize 0xFFFFFFFF", current(1028, 0xFFFFFFFFu), kFull, QZ_ERR_SIZE, 1});
    cases.push_back({"calibSize above the data size", current(1028, QZ_CALIB_SIZE), 14332, QZ_ERR_SIZE, 1});
    cases.push_back({"data size 14337", current(1028, QZ_CALIB_SIZE), 14337, QZ_ERR_SIZE, 1});
    cases.push_back({"data size 7", current(1028, 4), 7, QZ_ERR_SIZE, 1});
    cases.push_back({"negative data size", current(1028, QZ_CALIB_SIZE), -1, QZ_ERR_SIZE, 1});
    {
        std::vector<uint8_t> lg = legacy.bytes();
        lg.resize(QZ_CALIB_SIZE);
        cases.push_back({"legacy block of 13411 bytes", lg, 13411, QZ_ERR_SIZE, 1});
    }
    cases.push_back({"alternative block of 14335 bytes", altShort.bytes(), 14335, QZ_ERR_SIZE, 1});

    for (const Case &c : cases) {
        EXPECT_EQ(inst.loadCalib(c.block.data(), c.size), c.status) << c.what;
        EXPECT_EQ(areaBytes(inst), before) << c.what;
        EXPECT_EQ(param(inst)->highTempRangeFlag, 1u) << c.what;
        EXPECT_EQ(param(inst)->altCalibFlag, c.altFlagAfter) << c.what;
        param(inst)->altCalibFlag = 1;
    }
    EXPECT_EQ(inst.loadCalib(nullptr, kFull), QZ_ERR_NULL);
    EXPECT_EQ(QZ_LoadCalibParam(nullptr, cases[0].block.data(), kFull), QZ_ERR_NULL);
    EXPECT_EQ(QZ_LoadCalibParam(param(inst), nullptr, kFull), QZ_ERR_NULL);
    EXPECT_EQ(areaBytes(inst), before);
}

TEST_F(CalibLoad, LegacyBlockOfExactlyItsLengthLoads) {
    qztest::LegacyBlock legacy;
    legacy.version(1025);
    legacy.kind(1);
    legacy.codeScale(1.0f);
    std::vector<uint8_t> exact = legacy.bytes();  // 13412 bytes, nothing more
    ASSERT_EQ(inst.loadCalib(exact.data(), static_cast<int32_t>(exact.size())), QZ_OK);
    EXPECT_EQ(param(inst)->pCalibParam->version, 1026u);
    EXPECT_EQ(param(inst)->pCalibParam->detectorType, 16u);
}

TEST_F(CalibLoad, HighTemperatureRangeTest) {
    struct Case {
        float rangeMax[5];
        uint32_t flag;
    };
    const Case cases[] = {
        {{150.0f, 650.0f, 1200.0f, 0.0f, 0.0f}, 1},
        {{150.0f, 650.0f, 1099.9f, 0.0f, 0.0f}, 0},
        {{150.0f, 650.0f, 0.0f, 0.0f, 1100.0f}, 1},
        {{1100.0f, 0.0f, 0.0f, 0.0f, 0.0f}, 1},
        {{150.0f, 650.0f, 0.0f, 0.0f, 0.0f}, 0},
    };
    for (const Case &c : cases) {
        QZ_CalibParam cal = qztest::makeCalib();
        std::memcpy(cal.rangeMaxTemp, c.rangeMax, sizeof c.rangeMax);
        ASSERT_EQ(inst.loadCalib(&cal, kFull), QZ_OK);
        EXPECT_EQ(param(inst)->highTempRangeFlag, c.flag) << c.rangeMax[2] << " " << c.rangeMax[4];
        EXPECT_EQ(inst.get(60), static_cast<int32_t>(c.flag));
    }
}

// The lens derivation: lenses 1..4 take ranges 0 and 1, sub-ranges 1 and 2
// from the standard lens, shifted by their offset (the atmosphere
// temperature unshifted); every other entry stays as the block gave it.
TEST_F(CalibLoad, LensDerivationFromTheStandardLens) {
    QZ_CalibParam cal = qztest::makeCalib();
    for (unsigned k = 0; k < QZ_CASES_K; ++k) {
        cal.calibSensorTemp[k] = 10.0f + 0.5f * k;
        cal.calibCavTemp[k] = 20.0f + 0.25f * k;
        cal.calibAtmTemp[k] = 30.0f + 0.125f * k;
        cal.calibHepRefTemp[k] = 40.0f + 0.75f * k;
    }
    const float offsets[4] = {1.5f, 3.0f, -2.25f, 0.1f};
    std::memcpy(cal.lensTempOffset, offsets, sizeof offsets);
    cal.lensHepRec[26][0] = 1.0f;  // lensHepSel
    ASSERT_EQ(inst.loadCalib(&cal, kFull), QZ_OK);
    const QZ_CalibParam *got = param(inst)->pCalibParam;

    // Edge case: lens 2, range 1, sub-range 2 is k = 57, from k = 7 minus 3.0;
    // sub-range 0 of lens 2 (k = 50) is unchanged.
    EXPECT_EQ(got->calibCavTemp[25 * 2 + 5 * 1 + 2], cal.calibCavTemp[7] - 3.0f);
    EXPECT_EQ(got->calibCavTemp[50], cal.calibCavTemp[50]);

    // Expected area: the block as given, with the derived entries computed
    // here from the standard lens.
    QZ_CalibParam expect = cal;
    unsigned derivedCount = 0;
    for (unsigned k = 25; k < QZ_CASES_K; ++k) {
        const unsigned lens = k / 25, j = k % 25, r = j / 5, s = j % 5;
        if (r > 1 || (s != 1 && s != 2)) continue;
        const float off = offsets[lens - 1];
        expect.calibSensorTemp[k] = cal.calibSensorTemp[j] - off;
        expect.calibCavTemp[k] = cal.calibCavTemp[j] - off;
        expect.calibHepRefTemp[k] = cal.calibHepRefTemp[j] - off;
        expect.calibAtmTemp[k] = cal.calibAtmTemp[j];
        ++derivedCount;
    }
    ASSERT_EQ(derivedCount, 16u);
    for (unsigned k = 0; k < QZ_CASES_K; ++k) {
        EXPECT_EQ(got->calibSensorTemp[k], expect.calibSensorTemp[k]) << k;
        EXPECT_EQ(got->calibCavTemp[k], expect.calibCavTemp[k]) << k;
        EXPECT_EQ(got->calibHepRefTemp[k], expect.calibHepRefTemp[k]) << k;
        EXPECT_EQ(got->calibAtmTemp[k], expect.calibAtmTemp[k]) << k;
    }
    EXPECT_EQ(std::memcmp(got, &expect, sizeof expect), 0);

    // Without lensHepSel nothing is derived: the block reads back as given.
    cal.lensHepRec[26][0] = 0.0f;
    ASSERT_EQ(inst.loadCalib(&cal, kFull), QZ_OK);
    EXPECT_EQ(queryCalib(inst), qztest::calibBytes(cal));
}

}  // namespace
