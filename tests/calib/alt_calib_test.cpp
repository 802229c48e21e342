// Conversion of the alternative fixed-point calibration block: every row of
// the decoding table in single precision, a result built from an all-zero
// block, the unchecked version, and the worked values of each row kind.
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

// Passed as the data size of a load, which takes a signed 32-bit count, hence the cast.
constexpr int32_t kFull = static_cast<int32_t>(QZ_CALIB_SIZE);

// Deterministic pseudo-random words.
struct Lcg {
    // The whole generator state is this one word, so a seed fixes the full sequence and a failing
    // seed can be replayed.
    uint64_t x;
    uint32_t next() {
        // Unsigned arithmetic wraps modulo 2^64 by definition, which is the modulus this generator
        // relies on.
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        // The upper half is returned because the low bits of a generator with a power-of-two
        // modulus repeat after short periods.
        return static_cast<uint32_t>(x >> 32);
    }
    // Mixed magnitudes: small values and values beyond 2^24, where the
    // conversion to f32 rounds.
    int32_t i32() {
        // The first draw only picks the branch and a second one gives the value. Case 0 yields
        // -100000..100000, case 1 yields -20000000..20000000, which passes 2^24 = 16777216, and
        // the default yields any bit pattern, INT32_MIN included.
        const uint32_t w = next();
        switch (w % 3) {
        case 0: return static_cast<int32_t>(next() % 200001u) - 100000;
        case 1: return static_cast<int32_t>(next() % 40000001u) - 20000000;
        default: return static_cast<int32_t>(next());
        }
    }
    // The upper word is widened before the shift, since shifting a 32-bit value by 32 is
    // undefined.
    int64_t i64() { return static_cast<int64_t>((uint64_t{next()} << 32) | next()); }
};

// These factors are exact powers of two, so multiplying by one adds no rounding here: the
// integer-to-float conversion is the only inexact step, and results can be compared bit for bit.
const float kP8 = std::ldexp(1.0f, -8);
const float kP14 = std::ldexp(1.0f, -14);
const float kP16 = std::ldexp(1.0f, -16);
const float kP20 = std::ldexp(1.0f, -20);
const float kP32 = std::ldexp(1.0f, -32);

// Rounds to single precision before any scaling, for example 16777217 becomes 16777216. Scaling in
// double and rounding afterwards could change the last bit of the quotients by 50, 100 or 1000.
float fv(int32_t v) { return static_cast<float>(v); }

// Fills every decoded field of an alternative block with random values and
// every byte the table does not decode with garbage, and returns the
// current-form block the conversion must produce (computed here, field by
// field, from the values written).
QZ_CalibParam fillRandom(qztest::AltBlock &b, uint64_t seed) {
    // The order of the draws is part of the data: adding or moving one changes every value after
    // it for a given seed.
    Lcg g{seed};
    // Garbage everywhere first; the decoded fields are overwritten below.
    for (std::size_t at = 0; at < qztest::AltBlock::kSize; at += 4) b.word(at, g.next() | 1u);

    QZ_CalibParam e;
    // The result is compared as raw bytes, so the whole object is cleared, not just the fields
    // assigned below.
    std::memset(static_cast<void *>(&e), 0, sizeof e);
    b.version(1029);
    e.version = 1029;
    b.calibSize(14336);
    e.calibSize = 14336;
    b.detectorType(178);
    e.detectorType = 178;
    b.reservedWord(0xDEADBEEFu);
    e.calibReserved = 0xDEADBEEFu;
    b.model("ALT-CORE 3");
    // The rest of the name stays zero from the memset above, and the builder likewise clears its
    // 64 bytes before copying, so no garbage follows the text.
    std::strcpy(e.model, "ALT-CORE 3");
    for (unsigned r = 0; r < 5; ++r) {
        const int32_t lo = g.i32(), hi = g.i32();
        b.rangeMin(r, lo);
        b.rangeMax(r, hi);
        e.rangeMinTemp[r] = fv(lo) / 256.0f;
        e.rangeMaxTemp[r] = fv(hi) / 256.0f;
    }
    for (unsigned k = 0; k < QZ_CASES_K; ++k) {
        const int32_t s = g.i32(), c = g.i32(), a = g.i32(), h = g.i32();
        b.sensorTemp(k, s);
        b.cavTemp(k, c);
        b.atmTemp(k, a);
        b.hepRefTemp(k, h);
        // This has to be a division: 1/50 has no exact float, so multiplying by 0.02f could differ
        // in the last bit and fail the byte comparison.
        e.calibSensorTemp[k] = fv(s) / 50.0f;
        e.calibCavTemp[k] = fv(c) / 50.0f;
        e.calibAtmTemp[k] = fv(a) / 50.0f;
        e.calibHepRefTemp[k] = fv(h) / 50.0f;
        for (unsigned el = 0; el < 9; ++el) {
            const int32_t v = g.i32();
            b.lensRange(k, el, v);
            // One record mixes three scales: element 0 is divided by 2^16, element 1 by 2^20 and
            // the others by 2^14. A raw 1048576 in element 1 therefore gives 1.0.
            e.lensRangeRec[k][el] = fv(v) * (el == 0 ? kP16 : el == 1 ? kP20 : kP14);
        }
    }
    for (unsigned j = 0; j < QZ_CASES_J; ++j) {
        for (unsigned el = 0; el < 17; ++el) {
            const int32_t v = g.i32();
            b.planck(j, el, v);
            // Only element 1 carries 14 fraction bits; the other sixteen carry 8.
            e.planckStd[j][el] = fv(v) * (el == 1 ? kP14 : kP8);
        }
        for (unsigned el = 0; el < 8; ++el) {
            const int32_t v = g.i32();
            b.hepCoeff(j, el, v);
            e.pHEPCoeff[j][el] = fv(v) * kP14;
            const int64_t w = g.i64();
            b.rspns(j, el, w);
            // The 64-bit value goes to float in one step. Passing through double would round twice
            // and could give a different last bit.
            e.rspnsCoeff[j][el] = static_cast<float>(w) * kP32;
        }
    }
    for (unsigned m = 0; m < QZ_CASES_M; ++m) {
        for (unsigned el = 0; el < 8; ++el) {
            const int32_t v = g.i32();
            b.atmRec(m, el, v);
            // Elements 0 and 1 are plain integers, element 2 is in hundredths (150 gives 1.5) and
            // the rest have 14 fraction bits.
            e.atmRec[m][el] = el <= 1 ? fv(v) : el == 2 ? fv(v) / 100.0f : fv(v) * kP14;
        }
    }
    int32_t scale = g.i32();
    // The load tells the forms apart by this word read as a float. Zero and INT32_MIN (0x80000000)
    // are the two float zeros, which mean the current form, so the block would not be converted at
    // all. The substitute 7 decodes to 0.14.
    if (scale == 0 || scale == INT32_MIN) scale = 7;  // must stay a marker
    b.codeScale(scale);
    e.tempCodeScale = fv(scale) / 50.0f;
    const int32_t off = g.i32();
    b.codeOffset(off);
    e.tempCodeOffset = fv(off) / 50.0f;
    // The top bit is forced on, so a signed reading would turn the value negative and show up.
    const uint32_t trn = 0x80000000u | g.next();  // read as unsigned
    b.optTrnsmit(trn);
    e.calibOptTrnsmit = static_cast<float>(trn) / 1000.0f;
    for (unsigned el = 0; el < 7; ++el) {
        const int32_t v = g.i32();
        b.riseEst(el, v);
        // Elements 1 to 3 are in units of 1/100000, the others in fiftieths: 18000 gives 0.18 in
        // the first group, 500 gives 10 in the second.
        e.riseEstRec[el] = (el >= 1 && el <= 3) ? fv(v) / 100000.0f : fv(v) / 50.0f;
    }
    const uint16_t ver[4] = {2, 1, 0, 15};
    for (unsigned i = 0; i < 4; ++i) {
        b.verNum(i, ver[i]);
        e.calibVerNum[i] = ver[i];
    }
    b.verYear(19);
    e.calibVerYear = 19;
    // Month and day have one digit, so the version text must pad them: 19, 3, 7 reads as
    // build190307.
    b.verMonth(3);
    e.calibVerMonth = 3;
    b.verDay(7);
    e.calibVerDay = 7;
    return e;
}

const QZ_Param *param(const qztest::Instance &inst) { return static_cast<const QZ_Param *>(inst.handle()); }

// Every row of the table at once: the area is exactly the block computed
// from the source values, zero wherever the table writes nothing, whatever
// the previous block held. The source block is not changed.
TEST(AltCalib, EveryRowDecodedOverAnyPreviousBlock) {
    for (uint64_t seed : {1ull, 2ull, 3ull}) {
        qztest::Instance inst;
        QZ_CalibParam prev = qztest::makeCalib();
        // This element is the lens selector. Were it to survive the conversion, the load would go
        // on to derive entries for lenses 1 to 4 and change the temperatures. The three fields set
        // after it are likewise ones the conversion must clear.
        prev.lensHepRec[26][0] = 1.0f;
        prev.lensTempOffset[0] = 2.0f;
        prev.distRec[1][0] = 0.5f;
        prev.gainLevelNum = 3.0f;
        ASSERT_EQ(inst.loadCalib(&prev, kFull), QZ_OK);

        qztest::AltBlock alt;
        const QZ_CalibParam expect = fillRandom(alt, seed);
        const std::vector<uint8_t> source = alt.bytes();
        ASSERT_EQ(inst.loadCalib(alt.data(), kFull), QZ_OK) << seed;
        EXPECT_EQ(alt.bytes(), source) << "the incoming block must not change";
        EXPECT_EQ(param(inst)->altCalibFlag, 1);

        const std::vector<uint8_t> got = areaBytes(inst);
        const std::vector<uint8_t> want = bytesOf(expect);
        ASSERT_EQ(got.size(), want.size());
        // The size stands for "no difference". Reporting one offset keeps a failure readable,
        // where comparing the vectors directly would print their contents.
        std::size_t firstDiff = got.size();
        for (std::size_t i = 0; i < got.size(); ++i) {
            if (got[i] != want[i]) {
                firstDiff = i;
                break;
            }
        }
        EXPECT_EQ(firstDiff, got.size()) << "first differing byte, seed " << seed;

        // Query key 5 returns it; the lens, distance-fit and gain fields are zero.
        std::vector<uint8_t> out(QZ_CALIB_SIZE);
        ASSERT_EQ(QZ_GetConfig(inst.handle(), QZ_GET_CALIB, out.data(), kFull), QZ_OK);
        EXPECT_EQ(out, want);
        QZ_CalibParam q;
        std::memcpy(&q, out.data(), sizeof q);
        EXPECT_EQ(qz_lensHepSel(&q), 0.0f);
        for (unsigned r = 0; r < 5; ++r)
            for (unsigned el = 0; el < 4; ++el) EXPECT_EQ(q.distRec[r][el], 0.0f);
        EXPECT_EQ(q.gainSwitchTemp[0], 0.0f);
        EXPECT_EQ(q.gainTemp[1], 0.0f);
        EXPECT_EQ(q.gainLevelNum, 0.0f);
        for (unsigned l = 0; l < 4; ++l) EXPECT_EQ(q.lensTempOffset[l], 0.0f);

        EXPECT_EQ(queryText(inst, QZ_GET_CALIB_VER), "V2.1.0.15 build190307");
        EXPECT_EQ(queryText(inst, QZ_GET_MODEL), "ALT-CORE 3");
    }
}

// The worked values of each kind of row, from a block that is zero apart
// from the field under test and the marker.
TEST(AltCalib, WorkedValues) {
    // Pairs a raw integer written to one source field with the decoded field to read back. Plain
    // function pointers suffice because the lambdas capture nothing.
    struct Case {
        const char *what;
        void (*set)(qztest::AltBlock &);
        float (*get)(const QZ_CalibParam &);
        float expect;
    };
    const Case cases[] = {
        {"code scale 2", [](qztest::AltBlock &b) { b.codeScale(2); },
         [](const QZ_CalibParam &c) { return c.tempCodeScale; }, 0.04f},
        {"code offset -2500", [](qztest::AltBlock &b) { b.codeOffset(-2500); },
         [](const QZ_CalibParam &c) { return c.tempCodeOffset; }, -50.0f},
        {"range max 38400", [](qztest::AltBlock &b) { b.rangeMax(1, 38400); },
         [](const QZ_CalibParam &c) { return c.rangeMaxTemp[1]; }, 150.0f},
        {"range max 281600", [](qztest::AltBlock &b) { b.rangeMax(3, 281600); },
         [](const QZ_CalibParam &c) { return c.rangeMaxTemp[3]; }, 1100.0f},
        {"Planck B 24576000", [](qztest::AltBlock &b) { b.planck(7, 1, 24576000); },
         [](const QZ_CalibParam &c) { return c.planckStd[7][1]; }, 1500.0f},
        {"Planck R 256000", [](qztest::AltBlock &b) { b.planck(7, 0, 256000); },
         [](const QZ_CalibParam &c) { return c.planckStd[7][0]; }, 1000.0f},
        {"response 2^32", [](qztest::AltBlock &b) { b.rspns(24, 7, int64_t{1} << 32); },
         [](const QZ_CalibParam &c) { return c.rspnsCoeff[24][7]; }, 1.0f},
        {"response -2^31", [](qztest::AltBlock &b) { b.rspns(0, 0, -2147483648ll); },
         [](const QZ_CalibParam &c) { return c.rspnsCoeff[0][0]; }, -0.5f},
        {"calibration distance 150", [](qztest::AltBlock &b) { b.atmRec(24, 2, 150); },
         [](const QZ_CalibParam &c) { return c.atmRec[24][2]; }, 1.5f},
        {"water path 3", [](qztest::AltBlock &b) { b.atmRec(0, 0, 3); },
         [](const QZ_CalibParam &c) { return c.atmRec[0][0]; }, 3.0f},
        {"gain 2^20", [](qztest::AltBlock &b) { b.lensRange(124, 1, 1 << 20); },
         [](const QZ_CalibParam &c) { return c.lensRangeRec[124][1]; }, 1.0f},
        {"offset -2^16", [](qztest::AltBlock &b) { b.lensRange(3, 0, -(1 << 16)); },
         [](const QZ_CalibParam &c) { return c.lensRangeRec[3][0]; }, -1.0f},
        {"optics transmittance 950", [](qztest::AltBlock &b) { b.optTrnsmit(950); },
         [](const QZ_CalibParam &c) { return c.calibOptTrnsmit; }, 0.95f},
        {"rise rate 18000", [](qztest::AltBlock &b) { b.riseEst(1, 18000); },
         [](const QZ_CalibParam &c) { return c.riseEstRec[1]; }, 0.18f},
        {"slow rise 500", [](qztest::AltBlock &b) { b.riseEst(6, 500); },
         [](const QZ_CalibParam &c) { return c.riseEstRec[6]; }, 10.0f},
        {"cavity 1250", [](qztest::AltBlock &b) { b.cavTemp(124, 1250); },
         [](const QZ_CalibParam &c) { return c.calibCavTemp[124]; }, 25.0f},
    };
    for (const Case &c : cases) {
        qztest::Instance inst;
        qztest::AltBlock b;
        // The marker comes first so that each block is taken as the alternative form, even when
        // the case sets another field.
        b.codeScale(2);
        c.set(b);
        ASSERT_EQ(inst.loadCalib(b.data(), kFull), QZ_OK) << c.what;
        // Exact equality holds for the decimal cases too: 2 / 50 in single precision rounds to the
        // same float as the literal 0.04f.
        EXPECT_EQ(c.get(*param(inst)->pCalibParam), c.expect) << c.what;
    }

    // 1100 degC is a high-temperature range; 150 is not.
    qztest::Instance inst;
    qztest::AltBlock b;
    b.codeScale(2);
    b.rangeMax(0, 38400);
    ASSERT_EQ(inst.loadCalib(b.data(), kFull), QZ_OK);
    EXPECT_EQ(param(inst)->highTempRangeFlag, 0u);
    // Range 0 keeps its 150 from the first load, so 281600 / 256 = 1100 in the last range alone
    // must raise the flag.
    b.rangeMax(4, 281600);
    ASSERT_EQ(inst.loadCalib(b.data(), kFull), QZ_OK);
    EXPECT_EQ(param(inst)->highTempRangeFlag, 1u);
    EXPECT_EQ(inst.get(60), 1);
}

// The version word of an alternative block is copied, never checked.
TEST(AltCalib, VersionIsNotChecked) {
    // In the other forms 0 and 1000 would select the legacy conversion, and 1032 and 0xFFFFFFFF
    // would be refused, so the marker has to be tested before the version.
    for (uint32_t version : {0u, 1000u, 1032u, 0xFFFFFFFFu}) {
        qztest::Instance inst;
        qztest::AltBlock b;
        // A negative scale is a marker as well: -1 has all bits set, which is not a float zero.
        b.codeScale(-1);
        b.version(version);
        ASSERT_EQ(inst.loadCalib(b.data(), kFull), QZ_OK) << version;
        EXPECT_EQ(param(inst)->pCalibParam->version, version);
        EXPECT_EQ(param(inst)->altCalibFlag, 1);
        // Zero version numbers give the fixed text.
        EXPECT_EQ(queryText(inst, QZ_GET_CALIB_VER), "V1.0.0.0 build191210");
    }
}

TEST(AltCalib, NullAddresses) {
    qztest::Instance inst;
    qztest::AltBlock b;
    b.codeScale(2);
    auto *p = static_cast<QZ_Param *>(inst.handle());
    // Taken before the calls to show that a refused conversion leaves the area as it was.
    const std::vector<uint8_t> before = areaBytes(inst);
    EXPECT_EQ(QZ_ConvertAltCalib(nullptr, b.data()), QZ_ERR_NULL);
    EXPECT_EQ(QZ_ConvertAltCalib(p, nullptr), QZ_ERR_NULL);
    EXPECT_EQ(areaBytes(inst), before);
}

// The conversion copies its source first, so the source may be any memory,
// the calibration area included.
TEST(AltCalib, SourceMayBeTheAreaItself) {
    qztest::Instance inst;
    qztest::AltBlock b;
    const QZ_CalibParam expect = fillRandom(b, 9);
    auto *p = static_cast<QZ_Param *>(inst.handle());
    // Puts the raw integers straight into the area, bypassing the load, so source and destination
    // overlap completely. Without a prior copy, early results could overwrite integers not yet
    // read.
    std::memcpy(static_cast<void *>(p->pCalibParam), b.data(), QZ_CALIB_SIZE);
    ASSERT_EQ(QZ_ConvertAltCalib(p, reinterpret_cast<const uint8_t *>(p->pCalibParam)), QZ_OK);
    EXPECT_EQ(areaBytes(inst), bytesOf(expect));
}

}  // namespace
