// Runtime parameters: the range of every id, the scalings on the way in and
// out, the special cases, and the batch set and query.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "frame/frame.h"
#include "support/instance.h"

namespace {

// Temperature codes for these tests: hundredths of a degree from -50 degC,
// so the code range -8192..16383 spans about -132 to 114 degC.
constexpr float kCodeScale = 0.01f;
constexpr float kCodeOffset = -50.0f;

// The handle points at the record itself. The tests use this to plant field values that no set
// call could produce and to look at fields without going through a query.
QZ_Param *param(const qztest::Instance &inst) { return static_cast<QZ_Param *>(inst.handle()); }

// Gives the calibration area a known code scale. It has to run before a temperature code is set or
// read, since both directions take scale and offset from there.
void useCodeScale(qztest::Instance &inst) {
    param(inst)->pCalibParam->tempCodeScale = kCodeScale;
    param(inst)->pCalibParam->tempCodeOffset = kCodeOffset;
}

// Sets one id through the public key, so range check, scaling and side effects all take part. The
// record is local and what it holds afterwards is dropped.
int32_t setParam(void *h, uint32_t id, int32_t value) {
    QZ_ParamRec rec{id, value};
    return QZ_SetConfig(h, QZ_CFG_SET_PARAM, &rec, sizeof rec);
}
// The same record under the key that only checks. The tests expect the status setParam would give,
// with the instance left unchanged.
int32_t checkParam(void *h, uint32_t id, int32_t value) {
    QZ_ParamRec rec{id, value};
    return QZ_SetConfig(h, QZ_CFG_CHECK_PARAM, &rec, sizeof rec);
}
// The caller's value goes in and whatever the record holds comes out, on failure too. That is how
// the tests see that a refused query did not touch it.
int32_t getParam(void *h, uint32_t id, int32_t *value) {
    QZ_ParamRec rec{id, *value};
    const int32_t s = QZ_GetConfig(h, QZ_GET_PARAM, &rec, sizeof rec);
    *value = rec.paramValue;
    return s;
}

// Copies the whole first block, the record together with the calibration area. Writes to the
// second block, such as a cleared label map, do not show in a comparison of two snapshots.
std::vector<uint8_t> snapshot(const qztest::Instance &inst) {
    const auto *b = reinterpret_cast<const uint8_t *>(inst.handle());
    return std::vector<uint8_t>(b, b + QZ_FIRST_BLOCK_SIZE);
}

// Truncation toward zero; a product outside the 32-bit range gives the
// integer-indefinite value INT32_MIN.
int32_t truncF(float v) {
    // Converting a float outside the int range is undefined in C++, so the range is tested first.
    // -2147483904 is the next f32 below -2147483648, which itself still converts. The negated form
    // also sends NaN to INT32_MIN.
    if (!(v > -2147483904.0f && v < 2147483648.0f)) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// How a value travels: stored unscaled into a u8/u16/32-bit field, or scaled.
enum class Kind { U8, U16, Int, Code, Milli, Hum, Micro };

// The value a query returns after a set of `v`, worked out step by step in
// single precision as the host would see it.
int32_t expectedReadBack(Kind k, int32_t v) {
    // An f32 holds integers exactly only up to 16777216, so for larger inputs the first rounding
    // already happens here.
    const float f = static_cast<float>(v);
    switch (k) {
    // Only the low byte survives in the field: 300 reads back as 44.
    case Kind::U8: return v & 0xFF;
    case Kind::U16: return v & 0xFFFF;
    case Kind::Int: return v;
    case Kind::Code: {
        // Code 8000 gives 30.0 and comes back as 8000.5, cut to 8000. The added half moves a
        // negative code towards zero: -8192 comes back as about -8191.5 and reads as -8191.
        const float field = f * kCodeScale + kCodeOffset;
        return truncF((field - kCodeOffset) / kCodeScale + 0.5f);
    }
    case Kind::Milli: {
        // No half is added here, so a product that lands just below a whole number reads back one
        // lower.
        const float field = f * 0.001f;
        return truncF(field * 1000.0f);
    }
    case Kind::Hum: {
        // The value is stored as a fraction: 60000 becomes 0.6. The two factors are applied one
        // after the other, because a single combined factor can round differently.
        const float field = f * 0.01f * 0.001f;
        return truncF(field * 100.0f * 1000.0f);
    }
    case Kind::Micro: {
        // Two steps of a thousand: 10000 is stored as 0.01, the default distance.
        const float field = f * 0.001f * 0.001f;
        return truncF(field * 1000.0f * 1000.0f);
    }
    }
    return 0;
}

// One id with its accepted range. The test takes both bounds and the values next to them, so the
// rows also record where each range ends.
struct RangeCase {
    uint32_t id;
    int32_t lo, hi;  // accepted bounds; INT32_MIN / INT32_MAX have no refused neighbour
    Kind kind;
};

// Created 64 x 48: ids 23 and 24 end at 63 and 47, id 46 at 3072 / 48 = 64
// and id 47 at 3072 / 64 = 48 (the pixel count the second block holds).
const RangeCase kRanges[] = {
    {1, -8192, 16383, Kind::Code},        {2, -8192, 16383, Kind::Code},
    {3, -8192, 16383, Kind::Code},        {4, -8192, 16383, Kind::Code},
    {5, -273000, 100000, Kind::Milli},    {6, 0, 100000, Kind::Hum},
    {7, 0, 100000000, Kind::Micro},       {8, -400, 2147000, Kind::Milli},
    {9, 0, 300000, Kind::Milli},          {11, 0, 4, Kind::U8},
    {12, 0, 4, Kind::U8},                 {13, 0, INT32_MAX, Kind::U8},
    {14, 0, 1, Kind::Int},                {15, 16, 178, Kind::Int},
    {16, -8192, 16383, Kind::Code},       {17, 0, 1, Kind::U8},
    {18, 0, 1, Kind::U8},                 {19, 10, 1000, Kind::Milli},
    {20, 10, 1000, Kind::Milli},          {21, -40000, 250000, Kind::Milli},
    {22, 0, 2, Kind::U8},                 {23, 0, 63, Kind::Int},
    {24, 0, 47, Kind::Int},               {25, 0, 60000, Kind::Milli},
    {26, 10, 1000, Kind::Milli},          {27, 0, 10000, Kind::Milli},
    {28, 0, 16383, Kind::U16},            {29, 0, INT32_MAX, Kind::Int},
    {30, 1, 256, Kind::Int},              {33, 0, 1, Kind::U8},
    {34, -273000, INT32_MAX, Kind::Milli}, {35, 0, 6, Kind::U8},
    {36, 0, 1, Kind::U8},                 {37, 0, 50000, Kind::Milli},
    {38, 0, 2, Kind::U8},                 {39, 0, 1, Kind::U8},
    {40, -1000000, 1000000, Kind::Micro}, {41, -8192, 16383, Kind::Int},
    {42, 0, 50000, Kind::Milli},          {43, 0, 1000, Kind::Milli},
    {44, 0, 5000, Kind::Milli},           {45, 0, 1, Kind::U8},
    {46, 32, 64, Kind::U16},              {47, 32, 48, Kind::U16},
    {48, 0, 1, Kind::U8},                 {49, -99000, 99000, Kind::Milli},
    {50, -273000, 100000, Kind::Milli},   {51, -99000, 99000, Kind::Milli},
    {52, 0, 1, Kind::U8},                 {53, 0, 1, Kind::U8},
    {54, 0, 2, Kind::U8},                 {55, 0, 1, Kind::U8},
    {56, 0, 1, Kind::U8},                 {57, 0, 1, Kind::U8},
    {58, 0, 1, Kind::U8},                 {60, 0, 1, Kind::Int},
    {61, 0, 1, Kind::U8},                 {62, 0, 1, Kind::U8},
};

class ParamRange : public ::testing::TestWithParam<RangeCase> {};

// For each id the values just outside the range come first and must change nothing, then the
// bounds are set and read back. The refusals therefore run against the defaults, and a wrongly
// accepted value shows both in the status and in the snapshot.
TEST_P(ParamRange, BoundsRefusalsAndReadBack) {
    const RangeCase c = GetParam();
    qztest::Instance inst(64, 48);
    // Needed for the ids that travel as temperature codes; the others do not use the scale.
    useCodeScale(inst);
    void *h = inst.handle();
    // Id 5 stores the host value only while the atmosphere does not follow
    // the cavity; width and height are read back after their own set.
    ASSERT_EQ(setParam(h, 14, 0), QZ_OK);

    std::vector<int32_t> refused;
    // The extreme bounds have no neighbour: INT32_MAX + 1 would be a signed overflow, which is
    // undefined. Ids 13, 29 and 34 end there.
    if (c.lo != INT32_MIN) refused.push_back(c.lo - 1);
    if (c.hi != INT32_MAX) refused.push_back(c.hi + 1);
    for (int32_t v : refused) {
        // Taken once for both calls, so neither the check nor the set may leave a trace.
        const std::vector<uint8_t> before = snapshot(inst);
        EXPECT_EQ(checkParam(h, c.id, v), QZ_ERR_VALUE) << "id " << c.id << " value " << v;
        EXPECT_EQ(setParam(h, c.id, v), QZ_ERR_VALUE) << "id " << c.id << " value " << v;
        EXPECT_EQ(snapshot(inst), before) << "a refused value must change nothing";
    }
    for (int32_t v : {c.lo, c.hi}) {
        const std::vector<uint8_t> before = snapshot(inst);
        EXPECT_EQ(checkParam(h, c.id, v), QZ_OK) << "id " << c.id << " value " << v;
        EXPECT_EQ(snapshot(inst), before) << "key 5 only checks";
        // Stops the case on failure, since a read-back after a refused set would only report the
        // old value.
        ASSERT_EQ(setParam(h, c.id, v), QZ_OK) << "id " << c.id << " value " << v;
        int32_t back = 0;
        ASSERT_EQ(getParam(h, c.id, &back), QZ_OK);
        const int32_t expected = expectedReadBack(c.kind, v);
        EXPECT_EQ(back, expected) << "id " << c.id << " value " << v;
        // A wrong scale factor would be far off; the truncation costs at most
        // one, the f32 steps a few units in the last place of large values.
        if (c.kind != Kind::U8 && c.kind != Kind::U16 && expected != INT32_MIN) {
            // One unit for small values and a millionth of the value for large ones: 100000000 for
            // id 7 may be off by 100, while 16383 may be off by 1.
            const double tolerance = std::max(1.0, std::abs(double{static_cast<float>(v)}) * 1e-6);
            EXPECT_LE(std::abs(double(back) - double(v)), tolerance) << "id " << c.id << " value " << v;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Frame, ParamRange, ::testing::ValuesIn(kRanges),
                         [](const ::testing::TestParamInfo<RangeCase> &i) {
                             // Test names must be unique, so an id can have only one row in
                             // kRanges.
                             return "id" + std::to_string(i.param.id);
                         });

// Which field each id writes, with what exact value, and that nothing else in
// the record moves. The scaled values are chosen so that the products of the
// scaling differ in f32 from a plain division (value x 0.001 is not
// value / 1000 for them), and, for ids 6 and 7, so that the read-back
// truncation differs from rounding (1603 reads back as 1602, 4096254 as
// 4096255).
struct FieldCase {
    // Names the one field an id writes. Offset and size let the test patch a copy of the record
    // without a branch for each id.
    uint32_t id;
    int32_t value;
    std::size_t offset, size;  // the field inside QZ_Param
    Kind kind;
};

// Expands to two initialisers, the offset and the size. The operand of sizeof is not evaluated, so
// the null pointer is never followed.
#define QZ_AT(member) offsetof(QZ_Param, member), sizeof(static_cast<QZ_Param *>(nullptr)->member)

// Ids 3, 10 and 59 are absent since they do not write exactly one field: 3 also updates the rise,
// the other two write nothing. The values differ from the defaults, so a set that is silently
// dropped cannot pass.
const FieldCase kFields[] = {
    {1, 8123, QZ_AT(frameInfo.curSensorTemp), Kind::Code},
    {2, -8000, QZ_AT(frameInfo.curHepRefTemp), Kind::Code},
    {4, 16000, QZ_AT(frameInfo.curAuxTemp), Kind::Code},
    {5, -219713, QZ_AT(atm.atmTemp), Kind::Milli},
    {6, 1603, QZ_AT(atm.humidity), Kind::Hum},
    {7, 4096254, QZ_AT(atm.distance), Kind::Micro},
    {8, 306373, QZ_AT(atm.altitude), Kind::Milli},
    {9, 42863, QZ_AT(atm.visibility), Kind::Milli},
    {11, 3, QZ_AT(frameInfo.subRangeIndex), Kind::U8},
    {12, 4, QZ_AT(frameInfo.rangeIndex), Kind::U8},
    {13, 300, QZ_AT(lensType), Kind::U8},
    {14, 0, QZ_AT(autoAtmTempFlag), Kind::Int},
    {15, 99, QZ_AT(detectorType), Kind::Int},
    {16, 123, QZ_AT(frameInfo.curZeroSetTemp), Kind::Code},
    {17, 1, QZ_AT(frameInfo.measHoldFlag1), Kind::U8},
    {18, 1, QZ_AT(frameInfo.measHoldFlag2), Kind::U8},
    {19, 152, QZ_AT(tableEmiss), Kind::Milli},
    {20, 295, QZ_AT(curOptTrnsmit), Kind::Milli},
    {21, 1433, QZ_AT(curOptTemp), Kind::Milli},
    {22, 2, QZ_AT(refBBflag), Kind::U8},
    {23, 63, QZ_AT(refBBPosX), Kind::Int},
    {24, 47, QZ_AT(refBBPosY), Kind::Int},
    {25, 8577, QZ_AT(refBBTemp), Kind::Milli},
    {26, 438, QZ_AT(refBBEmiss), Kind::Milli},
    {27, 1435, QZ_AT(refBBDistance), Kind::Milli},
    {28, 16383, QZ_AT(refBBGray), Kind::U16},
    {29, INT32_MAX, QZ_AT(riseEstPeriod), Kind::Int},
    {30, 256, QZ_AT(refBBAvgLen), Kind::Int},
    {33, 1, QZ_AT(tableU16Flag), Kind::U8},
    {34, -6568, QZ_AT(tableRefTemp), Kind::Milli},
    {35, 0, QZ_AT(logLevel), Kind::U8},
    {36, 1, QZ_AT(optTempMode), Kind::U8},
    {37, 7148, QZ_AT(cavOptTempDiff), Kind::Milli},
    {38, 2, QZ_AT(bodyTempTabIdx), Kind::U8},
    {39, 1, QZ_AT(bkgCompFlag), Kind::U8},
    {40, -699999, QZ_AT(slop), Kind::Micro},
    {41, -8192, QZ_AT(baseDiffGray), Kind::Int},
    {42, 14292, QZ_AT(enableTemp), Kind::Milli},
    {43, 580, QZ_AT(weight), Kind::Milli},
    {44, 722, QZ_AT(pDisCoeff), Kind::Milli},
    {45, 1, QZ_AT(pDtCompFlag), Kind::U8},
    {46, 32, QZ_AT(width), Kind::U16},
    {47, 32, QZ_AT(height), Kind::U16},
    {48, 1, QZ_AT(tableBodyTempFlag), Kind::U8},
    {49, -70714, QZ_AT(TempCRCOffset), Kind::Milli},
    {50, -166426, QZ_AT(bodyAmbientTemp), Kind::Milli},
    {51, 42432, QZ_AT(bodyTempAdjust), Kind::Milli},
    {52, 1, QZ_AT(bodyOffsetFlag), Kind::U8},
    {53, 1, QZ_AT(tableCompFlag), Kind::U8},
    {54, 2, QZ_AT(bodyMapMode), Kind::U8},
    {55, 1, QZ_AT(sseCompFlag), Kind::U8},
    {56, 1, QZ_AT(iveCCLFlag), Kind::U8},
    {57, 1, QZ_AT(fsMapFlag), Kind::U8},
    {58, 1, QZ_AT(livBodyFlag), Kind::U8},
    {60, 1, QZ_AT(highTempRangeFlag), Kind::Int},
    {61, 1, QZ_AT(intTempInputFlag), Kind::U8},
    {62, 1, QZ_AT(extAtmTempFlag), Kind::U8},
};
#undef QZ_AT

// The bytes the field must hold after a set of `v`, from the scaling rules:
// the integer converted to f32 first, then the products left to right.
std::vector<uint8_t> expectedField(Kind k, int32_t v, std::size_t size) {
    // Must follow the same sequence of f32 operations as the scaling under test, because the
    // result is compared byte for byte and not within a tolerance.
    const float f = static_cast<float>(v);
    float scaled = 0.0f;
    switch (k) {
    case Kind::U8:
    case Kind::U16:
    case Kind::Int: {
        std::vector<uint8_t> out(size);
        // Cuts the value to the field's width: 300 for the one-byte lensType is 0x012C, which
        // leaves 0x2C.
        std::memcpy(out.data(), &v, size);  // little-endian: the low bytes
        return out;
    }
    case Kind::Code: scaled = f * kCodeScale + kCodeOffset; break;
    case Kind::Milli: scaled = f * 0.001f; break;
    case Kind::Hum: scaled = f * 0.01f * 0.001f; break;
    case Kind::Micro: scaled = f * 0.001f * 0.001f; break;
    }
    // Four bytes for the scaled kinds. The caller asserts that this equals the field's size, which
    // catches a row with the wrong kind.
    std::vector<uint8_t> out(sizeof scaled);
    std::memcpy(out.data(), &scaled, sizeof scaled);
    return out;
}

TEST(Params, EachIdWritesOnlyItsFieldWithTheExactScaling) {
    for (const FieldCase &c : kFields) {
        // A fresh instance for each id, so that a value set for one id, such as a smaller width,
        // cannot influence the next.
        qztest::Instance inst(64, 48);
        useCodeScale(inst);
        void *h = inst.handle();
        // Id 5 stores the host value only while the atmosphere does not follow the cavity.
        if (c.id == 5) {
            ASSERT_EQ(setParam(h, 14, 0), QZ_OK);
        }
        const float f = static_cast<float>(c.value);
        if (c.kind == Kind::Milli) {
            // Guards the choice of the test value: one for which multiplying and dividing agree
            // would let the wrong scaling pass.
            ASSERT_NE(f * 0.001f, f / 1000.0f) << "id " << c.id << ": the value must tell them apart";
        } else if (c.kind == Kind::Micro) {
            ASSERT_NE(f * 0.001f * 0.001f, f / 1000000.0f) << "id " << c.id;
        } else if (c.kind == Kind::Hum) {
            ASSERT_NE(f * 0.01f * 0.001f, f / 100000.0f) << "id " << c.id;
        }

        // Points into the live record, while the vectors are copies. The expected copy is taken
        // after the preparation for id 5, so that switch does not count as a change.
        const auto *rec = reinterpret_cast<const uint8_t *>(h);
        std::vector<uint8_t> expected(rec, rec + sizeof(QZ_Param));
        const std::vector<uint8_t> field = expectedField(c.kind, c.value, c.size);
        ASSERT_EQ(field.size(), c.size) << "id " << c.id;
        // From here the expected record is the old one with a single field replaced, so a side
        // effect on another field fails the comparison.
        std::memcpy(expected.data() + c.offset, field.data(), c.size);

        ASSERT_EQ(setParam(h, c.id, c.value), QZ_OK) << "id " << c.id;
        const std::vector<uint8_t> after(rec, rec + sizeof(QZ_Param));
        for (std::size_t i = 0; i < sizeof(QZ_Param); ++i)
            ASSERT_EQ(after[i], expected[i]) << "id " << c.id << ": byte " << i << " of the record (field at "
                                             << c.offset << ")";

        int32_t back = 0;
        ASSERT_EQ(getParam(h, c.id, &back), QZ_OK) << "id " << c.id;
        EXPECT_EQ(back, expectedReadBack(c.kind, c.value)) << "id " << c.id;
    }
    // The two truncations named above, written out.
    EXPECT_EQ(expectedReadBack(Kind::Hum, 1603), 1602);
    EXPECT_EQ(expectedReadBack(Kind::Micro, 4096254), 4096255);
}

// Gaps inside the id range and ids far outside it are both refused. 32 is refused only for set and
// check, which is why the query loop leaves it out.
TEST(Params, UnknownAndRefusedIds) {
    qztest::Instance inst;
    void *h = inst.handle();
    // Planted before the snapshot, and not 0, so that the query of id 32 at the end cannot be
    // satisfied by the default.
    param(inst)->nGainLevel = 3;
    const std::vector<uint8_t> before = snapshot(inst);
    // The two largest ids would be negative if read as signed numbers, so a signed upper bound
    // alone would let them through.
    for (uint32_t id : {0u, 31u, 32u, 63u, 99u, 0x80000001u, 0xFFFFFFFFu}) {
        EXPECT_EQ(setParam(h, id, 0), QZ_ERR_PARAM_ID) << id;
        EXPECT_EQ(checkParam(h, id, 0), QZ_ERR_PARAM_ID) << id;
    }
    EXPECT_EQ(snapshot(inst), before);
    for (uint32_t id : {0u, 31u, 63u, 0xFFFFFFFFu}) {
        // The same start value for each id, to show that the failing query does not overwrite it
        // with 0.
        int32_t v = 12345;
        EXPECT_EQ(getParam(h, id, &v), QZ_ERR_PARAM_ID) << id;
        EXPECT_EQ(v, 12345) << "a refused query leaves the value as it was";
    }
    int32_t gain = 0;
    ASSERT_EQ(getParam(h, 32, &gain), QZ_OK);
    EXPECT_EQ(gain, 3) << "id 32 is readable: the gain level of the last measurement";
}

// Both ids check their range and then store nothing. Reading them does not return what was set: 10
// gives the zero-set gray, and 59 an answer worked out from the calibration.
TEST(Params, AcceptedWithoutEffect) {
    qztest::Instance inst;
    void *h = inst.handle();
    // A value that differs from the 16383 set below, so the read-back shows which of the two is
    // returned.
    param(inst)->zerosetGray = 77;
    const std::vector<uint8_t> before = snapshot(inst);
    EXPECT_EQ(setParam(h, 10, 16383), QZ_OK);
    EXPECT_EQ(setParam(h, 10, 16384), QZ_ERR_VALUE);
    EXPECT_EQ(setParam(h, 10, -1), QZ_ERR_VALUE);
    EXPECT_EQ(setParam(h, 59, 1), QZ_OK);
    EXPECT_EQ(setParam(h, 59, 2), QZ_ERR_VALUE);
    EXPECT_EQ(snapshot(inst), before);
    int32_t v = 0;
    ASSERT_EQ(getParam(h, 10, &v), QZ_OK);
    EXPECT_EQ(v, 77) << "id 10 reads back the zero-set gray";
}

// The query of id 59 looks up the calibration record at 5 x lens + range and answers 1 when its
// object diameter is above a small bound. Both indices come from the current parameters, so the
// answer follows each change of id 12 or 13.
TEST(Params, SizeOfSourceCalibrationPresence) {
    qztest::Instance inst;
    void *h = inst.handle();
    QZ_CalibParam *cal = param(inst)->pCalibParam;
    int32_t v = -1;
    ASSERT_EQ(getParam(h, 59, &v), QZ_OK);
    EXPECT_EQ(v, 0) << "the placeholder block has no size-of-source calibration";
    // Lens 2, range 3: record m = 13.
    ASSERT_EQ(setParam(h, 13, 2), QZ_OK);
    ASSERT_EQ(setParam(h, 12, 3), QZ_OK);
    // This is the f32 machine epsilon, and the comparison is strict: the value itself still counts
    // as absent.
    cal->atmRec[13][QZ_ATM_CALIB_OBJ_DIAMETER] = 1.1920929e-7f;
    ASSERT_EQ(getParam(h, 59, &v), QZ_OK);
    EXPECT_EQ(v, 0) << "the bound itself is not above it";
    cal->atmRec[13][QZ_ATM_CALIB_OBJ_DIAMETER] = 2.5e-7f;
    ASSERT_EQ(getParam(h, 59, &v), QZ_OK);
    EXPECT_EQ(v, 1);
    // With lens 2 and range 2 the record is 5 x 2 + 2 = 12, which still holds what the placeholder
    // put there.
    ASSERT_EQ(setParam(h, 12, 2), QZ_OK);
    ASSERT_EQ(getParam(h, 59, &v), QZ_OK);
    EXPECT_EQ(v, 0) << "another range has its own record";
    // A lens index above 4 reads the standard lens: m = 5 x 0 + 2.
    ASSERT_EQ(setParam(h, 13, 7), QZ_OK);
    // The range is still 2 from the set further up, so the fallback to lens 0 lands in record 2.
    cal->atmRec[2][QZ_ATM_CALIB_OBJ_DIAMETER] = 3.0f;
    ASSERT_EQ(getParam(h, 59, &v), QZ_OK);
    EXPECT_EQ(v, 1);
}

// Defaults after creation as the host reads them back.
struct DefaultCase {
    // The temperature codes 1 to 4 and 16 have no row, because their read-back depends on a code
    // scale that this test does not install.
    uint32_t id;
    Kind kind;
    // Given as the stored field holds it, so 0.97 and not 970; the test applies the outgoing
    // scaling itself. The integer defaults are small enough to be exact as f32.
    float value;  // the field's default in its own unit
};

TEST(Params, DefaultsReadBack) {
    // The size fixes four of the rows: ids 46 and 47 read 64 and 48, and the reference position,
    // ids 23 and 24, reads 32 and 24.
    qztest::Instance inst(64, 48);
    void *h = inst.handle();
    const DefaultCase defaults[] = {
        {5, Kind::Milli, 20.0f},  {6, Kind::Hum, 0.6f},    {7, Kind::Micro, 0.01f}, {8, Kind::Milli, 0.03f},
        {9, Kind::Milli, 10000.0f}, {11, Kind::Int, 2},    {12, Kind::Int, 0},      {13, Kind::Int, 0},
        {14, Kind::Int, 1},       {15, Kind::Int, 32},     {17, Kind::Int, 0},      {18, Kind::Int, 0},
        {19, Kind::Milli, 0.97f}, {20, Kind::Milli, 1.0f}, {21, Kind::Milli, 20.0f}, {22, Kind::Int, 0},
        {23, Kind::Int, 32},      {24, Kind::Int, 24},     {25, Kind::Milli, 40.0f}, {26, Kind::Milli, 0.97f},
        {27, Kind::Milli, 2.0f},  {28, Kind::Int, 0},      {29, Kind::Int, 0},      {30, Kind::Int, 1},
        {32, Kind::Int, 0},       {33, Kind::Int, 0},      {34, Kind::Milli, 20.0f}, {35, Kind::Int, 6},
        {36, Kind::Int, 0},       {37, Kind::Milli, 0.0f}, {38, Kind::Int, 1},      {39, Kind::Int, 0},
        {40, Kind::Micro, 0.0f},  {41, Kind::Int, 844},    {42, Kind::Milli, 35.0f}, {43, Kind::Milli, 0.0f},
        {44, Kind::Milli, 1.0f},  {45, Kind::Int, 0},      {46, Kind::Int, 64},     {47, Kind::Int, 48},
        {48, Kind::Int, 0},       {49, Kind::Milli, 0.0f}, {50, Kind::Milli, 25.0f}, {51, Kind::Milli, 0.0f},
        {52, Kind::Int, 0},       {53, Kind::Int, 0},      {54, Kind::Int, 1},      {55, Kind::Int, 0},
        {56, Kind::Int, 0},       {57, Kind::Int, 0},      {58, Kind::Int, 0},      {59, Kind::Int, 0},
        {60, Kind::Int, 0},       {61, Kind::Int, 0},      {62, Kind::Int, 0},      {10, Kind::Int, 0},
    };
    for (const DefaultCase &d : defaults) {
        // Holds for the integer kinds; the three scaled kinds replace it below.
        int32_t expected = static_cast<int32_t>(d.value);
        if (d.kind == Kind::Milli) expected = truncF(d.value * 1000.0f);
        if (d.kind == Kind::Hum) expected = truncF(d.value * 100.0f * 1000.0f);
        if (d.kind == Kind::Micro) expected = truncF(d.value * 1000.0f * 1000.0f);
        // A start value that no row expects, and one off the INT32_MIN that an overflowing
        // conversion would give.
        int32_t v = INT32_MIN + 1;
        ASSERT_EQ(getParam(h, d.id, &v), QZ_OK) << d.id;
        EXPECT_EQ(v, expected) << "id " << d.id;
    }
    int32_t v = 0;
    // Written out as plain numbers, so that a mistake shared by truncF and the library would still
    // be noticed.
    ASSERT_EQ(getParam(h, 19, &v), QZ_OK);
    EXPECT_EQ(v, 970);
    ASSERT_EQ(setParam(h, 6, 60000), QZ_OK);
    ASSERT_EQ(getParam(h, 6, &v), QZ_OK);
    EXPECT_EQ(v, 60000);
}

// Covers both directions for known codes and for field values between two codes. Such values
// cannot be set through a code, so they are written into the field.
TEST(Params, TemperatureCodes) {
    qztest::Instance inst;
    useCodeScale(inst);
    void *h = inst.handle();
    QZ_Param *p = param(inst);
    // Code 8000 is 30.0 degC.
    ASSERT_EQ(setParam(h, 2, 8000), QZ_OK);
    // The exact comparison fixes the f32 steps and their order; the near one below fixes that the
    // result really is 30 degrees.
    EXPECT_EQ(p->frameInfo.curHepRefTemp, 8000.0f * 0.01f + -50.0f);
    EXPECT_NEAR(p->frameInfo.curHepRefTemp, 30.0f, 1e-3f);
    int32_t v = 0;
    ASSERT_EQ(getParam(h, 2, &v), QZ_OK);
    EXPECT_EQ(v, 8000);
    // The reverse code rounds half up on the f32 value, then truncates.
    p->frameInfo.curAuxTemp = 30.0f + 0.004f;  // 8000.4 codes
    ASSERT_EQ(getParam(h, 4, &v), QZ_OK);
    // 80.004 / 0.01 + 0.5 is about 8000.9, which is cut to 8000.
    EXPECT_EQ(v, truncF((p->frameInfo.curAuxTemp - kCodeOffset) / kCodeScale + 0.5f));
    EXPECT_EQ(v, 8000);
    // 80.006 / 0.01 + 0.5 is about 8001.1, so this value goes up to the next code.
    p->frameInfo.curAuxTemp = 30.0f + 0.006f;  // 8000.6 codes
    ASSERT_EQ(getParam(h, 4, &v), QZ_OK);
    EXPECT_EQ(v, 8001);
    // Id 1 is a code as long as the calibration's detector is not type 178.
    ASSERT_EQ(setParam(h, 1, 7000), QZ_OK);
    EXPECT_EQ(p->frameInfo.curSensorTemp, 7000.0f * 0.01f + -50.0f);
}

TEST(Params, RawSensorReadingOfDetector178) {
    qztest::Instance inst;
    // The scale is installed although it must not be used: with it a conversion by mistake would
    // turn 7000 into 20 instead of leaving 7000.
    useCodeScale(inst);
    void *h = inst.handle();
    QZ_Param *p = param(inst);
    p->pCalibParam->detectorType = 178;
    // These are small enough to be exact as f32, so the value must come back unchanged, with no
    // tolerance.
    for (int32_t v : {7000, -8192, 16383, 0}) {
        ASSERT_EQ(setParam(h, 1, v), QZ_OK);
        EXPECT_EQ(p->frameInfo.curSensorTemp, static_cast<float>(v));
        int32_t back = 1;
        ASSERT_EQ(getParam(h, 1, &back), QZ_OK);
        EXPECT_EQ(back, v);
    }
    // The field reads back truncated toward zero, not rounded or floored.
    for (const auto &[held, back] : {std::pair{7.9f, 7}, std::pair{-7.9f, -7}, std::pair{-0.5f, 0}}) {
        // Fractions are planted in the field, since a set on this detector stores whole numbers
        // only.
        p->frameInfo.curSensorTemp = held;
        int32_t v = 99;
        ASSERT_EQ(getParam(h, 1, &v), QZ_OK);
        EXPECT_EQ(v, back) << held;
    }
    // Only the calibration's type decides, not the instance's (id 15).
    p->pCalibParam->detectorType = 32;
    // Makes the two detector types disagree: 32 in the calibration and 178 in the instance. The
    // code scale applies again, and 7000 becomes 20 degrees.
    ASSERT_EQ(setParam(h, 15, 178), QZ_OK);
    ASSERT_EQ(setParam(h, 1, 7000), QZ_OK);
    EXPECT_EQ(p->frameInfo.curSensorTemp, 7000.0f * 0.01f + -50.0f);
}

// On this detector a set of id 11 works as a trigger: the sub-range is chosen from the raw sensor
// reading and the previous choice, and the given value is ignored once its range is checked.
TEST(Params, AutomaticSubRangeOfDetector178) {
    qztest::Instance inst;
    void *h = inst.handle();
    QZ_Param *p = param(inst);
    p->pCalibParam->detectorType = 178;
    // The order of the steps matters, since the band between the bounds keeps the earlier result:
    // 6500 after 7000 stays 2, while 6700 after 6417 stays 1.
    struct Step {
        int32_t sensor;
        uint8_t subRange;
    };
    // Rises to 2 above 6765, falls to 1 at or below 6417, stays in between.
    const Step steps[] = {{7000, 2}, {6500, 2}, {6417, 1}, {6700, 1}, {6765, 1}, {6766, 2}, {6418, 2}, {100, 1}};
    for (const Step &s : steps) {
        // The sensor has to be set first. It changes only the reading; the set of id 11 that
        // follows evaluates it.
        ASSERT_EQ(setParam(h, 1, s.sensor), QZ_OK);
        ASSERT_EQ(setParam(h, 11, 0), QZ_OK);
        EXPECT_EQ(p->frameInfo.subRangeIndex, s.subRange) << "sensor " << s.sensor;
        EXPECT_EQ(p->autoSubRangeIndex, s.subRange);
    }
    // A fixed sub-range is ignored on this detector.
    p->frameInfo.subRangeIndex = 4;
    // The planted 4 is neither the value set next nor a possible automatic result, so both taking
    // the 3 and choosing anew would change the snapshot.
    const std::vector<uint8_t> before = snapshot(inst);
    EXPECT_EQ(setParam(h, 11, 3), QZ_OK);
    EXPECT_EQ(snapshot(inst), before);
    // The value is ignored on this detector, but its range of 0 to 4 still applies.
    EXPECT_EQ(setParam(h, 11, 5), QZ_ERR_VALUE);
    // Other detectors take the value as it is.
    p->pCalibParam->detectorType = 32;
    ASSERT_EQ(setParam(h, 11, 0), QZ_OK);
    // 0 is stored here as sub-range 0 and is not a request for automatic choice.
    EXPECT_EQ(p->frameInfo.subRangeIndex, 0);
    ASSERT_EQ(setParam(h, 11, 3), QZ_OK);
    EXPECT_EQ(p->frameInfo.subRangeIndex, 3);
}

// A set of id 3 stores the cavity temperature and also updates the rise as cavity minus
// atmosphere. For one model name together with detector type 48 the cavity is copied from the
// sensor temperature and the given code is not used.
TEST(Params, CavityTemperatureAndRise) {
    qztest::Instance inst;
    useCodeScale(inst);
    void *h = inst.handle();
    QZ_Param *p = param(inst);
    // Not the default, so that the rise has to use the current atmosphere value: 30.5 - 21.5 = 9.
    p->atm.atmTemp = 21.5f;
    ASSERT_EQ(setParam(h, 3, 8050), QZ_OK);
    const float cav = 8050.0f * 0.01f + -50.0f;
    EXPECT_EQ(p->frameInfo.curCavTemp, cav);
    EXPECT_EQ(p->curRiseTemp, cav - 21.5f);

    // The type-48 camera whose cavity follows the sensor temperature.
    std::memset(p->pCalibParam->model, 0, sizeof p->pCalibParam->model);
    std::strcpy(p->pCalibParam->model, "RV-9KM5407LP-28");
    p->pCalibParam->detectorType = 48;
    // 41.25 and 21.5 are exact in f32, so the expected rise of 19.75 is exact as well. Code 7900
    // would give 29 degrees, far from either.
    p->frameInfo.curSensorTemp = 41.25f;
    ASSERT_EQ(setParam(h, 3, 7900), QZ_OK);
    EXPECT_EQ(p->frameInfo.curCavTemp, 41.25f);
    EXPECT_EQ(p->curRiseTemp, 41.25f - 21.5f);

    // A different model name (even one character longer) or type uses the code.
    std::strcpy(p->pCalibParam->model, "RV-9KM5407LP-28X");
    ASSERT_EQ(setParam(h, 3, 7900), QZ_OK);
    EXPECT_EQ(p->frameInfo.curCavTemp, 7900.0f * 0.01f + -50.0f);
    // The name matches again and only the type differs, which shows that both conditions are
    // needed.
    std::strcpy(p->pCalibParam->model, "RV-9KM5407LP-28");
    p->pCalibParam->detectorType = 32;
    ASSERT_EQ(setParam(h, 3, 7900), QZ_OK);
    EXPECT_EQ(p->frameInfo.curCavTemp, 7900.0f * 0.01f + -50.0f);
}

// Three sources for the atmosphere temperature: cavity minus rise by default, sensor minus rise
// for the special camera, and the host's value once id 14 is 0. Each part relies on the fields
// that the part before left behind.
TEST(Params, AtmosphereTemperature) {
    qztest::Instance inst;
    void *h = inst.handle();
    QZ_Param *p = param(inst);
    // Distinct values for each source make the results tell them apart: 31.5 - 4.25 = 27.25 from
    // the cavity, 40 - 4.25 = 35.75 from the sensor, and 30 from the host.
    p->frameInfo.curCavTemp = 31.5f;
    p->frameInfo.curSensorTemp = 40.0f;
    p->curRiseTemp = 4.25f;
    // Following the cavity (the default): the host value is ignored.
    ASSERT_EQ(setParam(h, 5, 30000), QZ_OK);
    EXPECT_EQ(p->atm.atmTemp, 31.5f - 4.25f);
    std::strcpy(p->pCalibParam->model, "RV-9KM5407LP-28");
    p->pCalibParam->detectorType = 48;
    ASSERT_EQ(setParam(h, 5, 30000), QZ_OK);
    EXPECT_EQ(p->atm.atmTemp, 40.0f - 4.25f) << "that camera's cavity is its sensor";
    EXPECT_EQ(setParam(h, 5, 100001), QZ_ERR_VALUE) << "the range is checked even when the value is ignored";

    // Host value; the rise follows only for an external atmosphere temperature.
    ASSERT_EQ(setParam(h, 14, 0), QZ_OK);
    ASSERT_EQ(setParam(h, 5, 30000), QZ_OK);
    EXPECT_EQ(p->atm.atmTemp, 30000.0f * 0.001f);
    // Id 62 is still 0, so storing a host value leaves the rise as it was.
    EXPECT_EQ(p->curRiseTemp, 4.25f);
    ASSERT_EQ(setParam(h, 62, 1), QZ_OK);
    ASSERT_EQ(setParam(h, 5, -12500), QZ_OK);
    EXPECT_EQ(p->atm.atmTemp, -12500.0f * 0.001f);
    // 31.5 + 12.5 = 44. The stored cavity temperature is used here, not the sensor's 40, although
    // the special camera is still set up.
    EXPECT_EQ(p->curRiseTemp, 31.5f - -12500.0f * 0.001f);
}

TEST(Params, RawFieldsKeepTheirLowBits) {
    qztest::Instance inst;
    void *h = inst.handle();
    // 261 is 256 + 5, and the one-byte field keeps the 5. The range check accepts the whole value
    // before it is cut.
    ASSERT_EQ(setParam(h, 13, 261), QZ_OK);
    EXPECT_EQ(param(inst)->lensType, 5);
    int32_t v = 0;
    ASSERT_EQ(getParam(h, 13, &v), QZ_OK);
    EXPECT_EQ(v, 5);
}

// Width and height may change as long as their product stays within the pixels counted at
// creation. Each is checked against the current value of the other, so one side has to shrink
// before the other can grow.
TEST(Params, FrameSizeStaysWithinTheCreationSize) {
    qztest::Instance inst(64, 64);  // 4096 pixels
    void *h = inst.handle();
    QZ_Param *p = param(inst);
    // 65 x 64 = 4160 pixels, more than the 4096 available.
    EXPECT_EQ(setParam(h, 46, 65), QZ_ERR_VALUE);
    EXPECT_EQ(setParam(h, 47, 65), QZ_ERR_VALUE);
    // This would become 0 in the 16-bit field, so the check has to see the full value.
    EXPECT_EQ(setParam(h, 46, 65536), QZ_ERR_VALUE);
    EXPECT_EQ(setParam(h, 46, 31), QZ_ERR_VALUE);
    ASSERT_EQ(setParam(h, 47, 32), QZ_OK);
    ASSERT_EQ(setParam(h, 46, 128), QZ_OK) << "128 x 32 is the creation's 4096 pixels";
    // 129 x 32 = 4128, one column too many.
    EXPECT_EQ(setParam(h, 46, 129), QZ_ERR_VALUE);
    EXPECT_EQ(p->width, 128);
    EXPECT_EQ(p->height, 32);
    // The reference blackbody position follows the current size.
    EXPECT_EQ(setParam(h, 23, 127), QZ_OK);
    EXPECT_EQ(setParam(h, 23, 128), QZ_ERR_VALUE);
    EXPECT_EQ(setParam(h, 24, 31), QZ_OK);
    EXPECT_EQ(setParam(h, 24, 32), QZ_ERR_VALUE);
    // Memory was laid out once: nothing moves.
    EXPECT_EQ(p->createPixels, 4096u);
}

// A host label image holds the pixels of the frame size it was labelled at;
// after a size change the instance must not index it with the new size.
TEST(Params, FrameSizeChangeDropsTheLabelMap) {
    qztest::Instance inst(64, 64);
    void *h = inst.handle();
    QZ_Param *p = param(inst);
    // The host's labels are 7 and the instance's own are 3, so the checks below can tell which map
    // was used, cleared or left alone.
    std::vector<uint8_t> hostLabels(64 * 64, 7);
    std::memset(p->pOwnLabelMap, 3, p->createPixels);
    // Sets both pointers the way a host-supplied label image leaves them; the size change has to
    // drop the two together.
    p->pLabelMap = hostLabels.data();
    p->sseTarget.labelImage = hostLabels.data();
    ASSERT_EQ(setParam(h, 46, 64), QZ_OK);  // same width: the labelling stands
    EXPECT_EQ(p->pLabelMap, hostLabels.data());
    EXPECT_EQ(p->sseTarget.labelImage, hostLabels.data());
    ASSERT_EQ(setParam(h, 47, 32), QZ_OK);
    // The pointer falls back to the map inside the second block, so it stays usable and is not
    // null after the change.
    EXPECT_EQ(p->pLabelMap, p->pOwnLabelMap);
    EXPECT_EQ(p->sseTarget.labelImage, nullptr);
    // Cleared for all 4096 creation pixels, not just the 2048 of the new frame, so that growing
    // later finds no old labels.
    EXPECT_TRUE(std::all_of(p->pOwnLabelMap, p->pOwnLabelMap + p->createPixels, [](uint8_t l) { return l == 0; }));
    // The host's memory belongs to the host: the instance forgets it but must not write to it.
    EXPECT_TRUE(std::all_of(hostLabels.begin(), hostLabels.end(), [](uint8_t l) { return l == 7; }));
}

TEST(Params, BatchCannotGrowTheFrameStepByStep) {
    qztest::Instance inst(64, 64);
    void *h = inst.handle();
    // Shrinks both sides to 32, so that each of the two sets to 128 would pass if it were checked
    // against the stored size.
    ASSERT_EQ(setParam(h, 46, 32), QZ_OK);
    ASSERT_EQ(setParam(h, 47, 32), QZ_OK);
    QZ_ParamBatch batch{};
    batch.paramCount = 2;
    // Each alone fits beside the current 32; together 128 x 128 would not.
    batch.params[0] = {46, 128};
    batch.params[1] = {47, 128};
    EXPECT_EQ(QZ_SetConfig(h, QZ_CFG_SET_PARAMS, &batch, sizeof batch), QZ_ERR_VALUE);
    // The same pair in reverse order, so the check has to carry the earlier record's size for both
    // ids.
    batch.params[0] = {47, 128};
    batch.params[1] = {46, 128};
    EXPECT_EQ(QZ_SetConfig(h, QZ_CFG_SET_PARAMS, &batch, sizeof batch), QZ_ERR_VALUE);
    // The refusal comes from the checking pass, so not even the first, fitting record was applied.
    EXPECT_EQ(param(inst)->width, 32);
    EXPECT_EQ(param(inst)->height, 32);
    batch.params[0] = {46, 128};
    batch.params[1] = {47, 32};
    EXPECT_EQ(QZ_SetConfig(h, QZ_CFG_SET_PARAMS, &batch, sizeof batch), QZ_OK);
    EXPECT_EQ(param(inst)->width, 128);
    // Shrinking one first makes room for the other.
    batch.params[0] = {46, 32};
    // Beside the stored width of 128 a height of 128 would need 16384 pixels. It passes because
    // the check already counts with the 32 of the record before: 32 x 128 = 4096.
    batch.params[1] = {47, 128};
    EXPECT_EQ(QZ_SetConfig(h, QZ_CFG_SET_PARAMS, &batch, sizeof batch), QZ_OK);
    EXPECT_EQ(param(inst)->width, 32);
    EXPECT_EQ(param(inst)->height, 128);
}

TEST(ParamBatch, CountsAndSize) {
    qztest::Instance inst;
    void *h = inst.handle();
    QZ_ParamBatch batch{};
    // Levels 0 to 6 in turn. The records are all valid, so the refusals below can only come from
    // the count.
    for (int i = 0; i < 256; ++i) batch.params[i] = {35, i % 7};
    const std::vector<uint8_t> before = snapshot(inst);
    // Valid counts are 1 to 256, the capacity of the record array. The negative values would turn
    // into huge counts if read as unsigned.
    for (int32_t n : {0, -1, 257, INT32_MIN}) {
        batch.paramCount = n;
        EXPECT_EQ(QZ_SetConfig(h, QZ_CFG_SET_PARAMS, &batch, sizeof batch), QZ_ERR_BATCH_COUNT) << n;
        EXPECT_EQ(QZ_GetConfig(h, QZ_GET_PARAMS, &batch, sizeof batch), QZ_ERR_BATCH_COUNT) << n;
    }
    EXPECT_EQ(snapshot(inst), before);
    batch.paramCount = 1;
    // 2048 bytes are the 256 records of 8 bytes without the count, so a caller that passes only
    // the array's size is refused.
    EXPECT_EQ(QZ_SetConfig(h, QZ_CFG_SET_PARAMS, &batch, 2048), QZ_ERR_SIZE);
    EXPECT_EQ(QZ_GetConfig(h, QZ_GET_PARAMS, &batch, 2048), QZ_ERR_SIZE);
    EXPECT_EQ(QZ_SetConfig(h, QZ_CFG_SET_PARAMS, nullptr, sizeof batch), QZ_ERR_NULL);

    // All 256 records are applied in order: the last one wins (255 % 7 = 3).
    batch.paramCount = 256;
    ASSERT_EQ(QZ_SetConfig(h, QZ_CFG_SET_PARAMS, &batch, sizeof batch), QZ_OK);
    EXPECT_EQ(param(inst)->logLevel, 3);
    ASSERT_EQ(QZ_GetConfig(h, QZ_GET_PARAMS, &batch, sizeof batch), QZ_OK);
    // All 256 records ask for the same id, so each old value of i % 7 has to be replaced by the
    // final 3.
    for (int i = 0; i < 256; ++i) EXPECT_EQ(batch.params[i].paramValue, 3) << i;
}

// A set of a batch is all or nothing: one pass checks the records, a second applies them. The bad
// record stands last so that a one-pass version would already have changed two fields.
TEST(ParamBatch, ChecksEverythingBeforeApplying) {
    qztest::Instance inst;
    void *h = inst.handle();
    QZ_ParamBatch batch{};
    batch.paramCount = 3;
    batch.params[0] = {19, 500};
    batch.params[1] = {22, 2};
    batch.params[2] = {99, 0};
    const std::vector<uint8_t> before = snapshot(inst);
    EXPECT_EQ(QZ_SetConfig(h, QZ_CFG_SET_PARAMS, &batch, sizeof batch), QZ_ERR_PARAM_ID);
    EXPECT_EQ(snapshot(inst), before) << "the first two records are not applied";
    // Now the id is known and the value is one above its limit of 256, so the status changes while
    // the instance still stays as it was.
    batch.params[2] = {30, 257};
    EXPECT_EQ(QZ_SetConfig(h, QZ_CFG_SET_PARAMS, &batch, sizeof batch), QZ_ERR_VALUE);
    EXPECT_EQ(snapshot(inst), before);
    // Records past paramCount are not looked at.
    batch.paramCount = 2;
    // The refused record is still in slot 2; only the count hides it.
    ASSERT_EQ(QZ_SetConfig(h, QZ_CFG_SET_PARAMS, &batch, sizeof batch), QZ_OK);
    EXPECT_EQ(param(inst)->tableEmiss, 500.0f * 0.001f);
    EXPECT_EQ(param(inst)->refBBflag, 2);
}

TEST(ParamBatch, AppliesInOrder) {
    qztest::Instance inst;
    void *h = inst.handle();
    QZ_Param *p = param(inst);
    QZ_ParamBatch batch{};
    // The switch comes first, so the atmosphere value of the same batch is taken.
    batch.paramCount = 2;
    batch.params[0] = {14, 0};
    // Taken only because the record before it is applied first: with the switch still on, this
    // value would be replaced by cavity minus rise.
    batch.params[1] = {5, 30000};
    ASSERT_EQ(QZ_SetConfig(h, QZ_CFG_SET_PARAMS, &batch, sizeof batch), QZ_OK);
    EXPECT_EQ(p->atm.atmTemp, 30000.0f * 0.001f);
    // With these values a recalculation would give 27.25, so the expected 10 shows that switching
    // id 14 on does not by itself renew the atmosphere temperature.
    p->frameInfo.curCavTemp = 31.5f;
    p->curRiseTemp = 4.25f;
    batch.params[0] = {5, 10000};
    batch.params[1] = {14, 1};
    ASSERT_EQ(QZ_SetConfig(h, QZ_CFG_SET_PARAMS, &batch, sizeof batch), QZ_OK);
    EXPECT_EQ(p->atm.atmTemp, 10000.0f * 0.001f);
    EXPECT_EQ(p->autoAtmTempFlag, 1u);
}

// Unlike a batch set, a batch query is not all or nothing: it writes answers until an id is
// refused and then stops, so the earlier records are filled although the call fails.
TEST(ParamBatch, QueryAnswersUpToTheFirstRefusedId) {
    qztest::Instance inst;
    void *h = inst.handle();
    QZ_ParamBatch batch{};
    batch.paramCount = 4;
    // -7 is none of the answers, so an untouched record can be recognised.
    batch.params[0] = {35, -7};
    batch.params[1] = {41, -7};
    batch.params[2] = {31, -7};
    batch.params[3] = {30, -7};
    EXPECT_EQ(QZ_GetConfig(h, QZ_GET_PARAMS, &batch, sizeof batch), QZ_ERR_PARAM_ID);
    EXPECT_EQ(batch.params[0].paramValue, 6);
    EXPECT_EQ(batch.params[1].paramValue, 844);
    EXPECT_EQ(batch.params[2].paramValue, -7);
    // Id 30 is valid, but it stands after the refused one and is not answered.
    EXPECT_EQ(batch.params[3].paramValue, -7);
    EXPECT_EQ(batch.paramCount, 4);
    // Id 32 answers in a query.
    batch.params[2] = {32, -7};
    ASSERT_EQ(QZ_GetConfig(h, QZ_GET_PARAMS, &batch, sizeof batch), QZ_OK);
    EXPECT_EQ(batch.params[2].paramValue, 0);
    // The last record is answered now that nothing before it is refused.
    EXPECT_EQ(batch.params[3].paramValue, 1);
}

}  // namespace
