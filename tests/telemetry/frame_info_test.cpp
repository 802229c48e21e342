// Information rows: row-0 decoding in both layouts, row-1 atmosphere and lens
// values, and the refresh that configuration keys 7 and 10 run after them.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "radiometry/radiometry.h"
#include "telemetry/telemetry.h"
#include "telemetry/telemetry_support.h"

namespace {

using telem::Camera;

constexpr char kModel[] = "QZT-640 test core";
constexpr char kSensorCavityModel[] = "RV-9KM5407LP-28";

// Temperature of a code as the camera defines it: t = word & 0x3FFF, bit 13 a
// sign over the low 13 bits, then s x scale + offset in single precision.
float codeTemp(int32_t s, float scale, float offset) { return static_cast<float>(s) * scale + offset; }

// A standard row 0 with every field distinct from the defaults.
std::vector<uint16_t> richRow0() {
    // With the 0.01 scale the tests use, these temperatures become the codes 3025, 3150, -500,
    // 2800 and 2775. The expectations below name those codes, so a value changed here has to
    // change there too.
    qztest::Row0 r;
    r.sensorTemp = 30.25f;
    r.cavTemp = 31.5f;
    r.auxTemp = -5.0f;
    r.zeroSetTemp = 28.0f;
    r.hepRefTemp = 27.75f;
    r.subRangeIndex = 3;
    r.measHoldFlag1 = 1;
    r.measHoldFlag2 = 1;
    r.auxWord8 = 0x3FFF;
    r.auxWord9 = 1234;
    r.auxWord11 = 16383;
    r.auxWord12 = 7;
    r.rangeIndex = 4;
    std::vector<uint16_t> row(64, 0);
    qztest::writeRow0(row.data(), r);
    return row;
}

// Start values for a parse, chosen so that an untouched field can be recognised. The temperatures
// from 901 up cannot come from a code at scale 0.01, whose largest result is 81.91, and auxWord11
// and auxWord12 exceed 14 bits.
QZ_FrameInfo sentinelInfo() {
    QZ_FrameInfo fi;
    fi.subRangeIndex = 1;
    fi.rangeIndex = 1;
    fi.measHoldFlag1 = 0;
    fi.measHoldFlag2 = 0;
    fi.auxWord8 = 0x1111;
    fi.auxWord9 = 0x2222;
    fi.auxWord11 = 0x33333;
    fi.auxWord12 = 0x44444;
    fi.curSensorTemp = 901.0f;
    fi.curHepRefTemp = 902.0f;
    fi.curCavTemp = 903.0f;
    fi.curAuxTemp = 904.0f;
    fi.curZeroSetTemp = 905.0f;
    return fi;
}

// The fields of row 0 in the order the standard layout writes them.
const std::vector<std::pair<const char *, std::function<double(const QZ_FrameInfo &)>>> kWriteOrder = {
    {"curSensorTemp", [](const QZ_FrameInfo &f) { return f.curSensorTemp; }},
    {"curCavTemp", [](const QZ_FrameInfo &f) { return f.curCavTemp; }},
    {"curAuxTemp", [](const QZ_FrameInfo &f) { return f.curAuxTemp; }},
    {"subRangeIndex", [](const QZ_FrameInfo &f) { return f.subRangeIndex; }},
    {"measHoldFlag1", [](const QZ_FrameInfo &f) { return f.measHoldFlag1; }},
    {"measHoldFlag2", [](const QZ_FrameInfo &f) { return f.measHoldFlag2; }},
    {"auxWord9", [](const QZ_FrameInfo &f) { return f.auxWord9; }},
    {"auxWord8", [](const QZ_FrameInfo &f) { return f.auxWord8; }},
    {"auxWord11", [](const QZ_FrameInfo &f) { return f.auxWord11; }},
    {"auxWord12", [](const QZ_FrameInfo &f) { return f.auxWord12; }},
    {"rangeIndex", [](const QZ_FrameInfo &f) { return f.rangeIndex; }},
    {"curZeroSetTemp", [](const QZ_FrameInfo &f) { return f.curZeroSetTemp; }},
    {"curHepRefTemp", [](const QZ_FrameInfo &f) { return f.curHepRefTemp; }},
};

// ---- Row 0 ------------------------------------------------------------------

TEST(ParseFrameInfo, StandardLayoutFillsEveryField) {
    std::vector<uint16_t> row = richRow0();
    EXPECT_EQ(row[qztest::kRow0Aux], 8192 + 500) << "a negative temperature carries bit 13";
    QZ_FrameInfo fi = sentinelInfo();
    ASSERT_EQ(QZ_ParseFrameInfo(row.data(), &fi, 32, kModel, 0.01f, 0.0f), QZ_OK);
    // The comparison is exact, so the parser has to form the product and the sum in single
    // precision just as codeTemp does.
    EXPECT_EQ(fi.curSensorTemp, codeTemp(3025, 0.01f, 0.0f));
    EXPECT_EQ(fi.curCavTemp, codeTemp(3150, 0.01f, 0.0f));
    EXPECT_EQ(fi.curAuxTemp, codeTemp(-500, 0.01f, 0.0f));
    EXPECT_EQ(fi.curZeroSetTemp, codeTemp(2800, 0.01f, 0.0f));
    EXPECT_EQ(fi.curHepRefTemp, codeTemp(2775, 0.01f, 0.0f));
    EXPECT_EQ(fi.subRangeIndex, 3);
    EXPECT_EQ(fi.rangeIndex, 4);
    EXPECT_EQ(fi.measHoldFlag1, 1);
    EXPECT_EQ(fi.measHoldFlag2, 1);
    EXPECT_EQ(fi.auxWord8, 0x3FFF);
    EXPECT_EQ(fi.auxWord9, 1234);
    EXPECT_EQ(fi.auxWord11, 16383u);
    EXPECT_EQ(fi.auxWord12, 7u);
}

// Bit 13 is a sign over a magnitude, not two's complement. Word 8193 is the sign bit plus 1, so s
// = -1 and the result is -1 x 0.5 + 10 = 9.5. Word 8192 is a negative zero and gives 10, and
// 0xFFFF masks to 16383, which is s = -8191.
TEST(ParseFrameInfo, TemperatureCodesDecodeWithSignBitAndIgnoreBits14And15) {
    const float scale = 0.5f, offset = 10.0f;
    const struct {
        uint16_t word;
        int32_t s;
    } cases[] = {
        {0, 0},          {1, 1},          {8191, 8191},           {8192, 0},
        {8193, -1},      {16383, -8191},  {0x4000 | 5, 5},        {0x8000 | 8193, -1},
        {0xC000 | 100, 100}, {0xFFFF, -8191},
    };
    for (const auto &c : cases) {
        std::vector<uint16_t> row = richRow0();
        // One word goes into all five temperature slots, so a single parse shows that they share
        // the same decoding.
        for (int w : {qztest::kRow0Sensor, qztest::kRow0Cav, qztest::kRow0Aux, qztest::kRow0ZeroSet,
                      qztest::kRow0HepRef})
            row[w] = c.word;
        QZ_FrameInfo fi = sentinelInfo();
        ASSERT_EQ(QZ_ParseFrameInfo(row.data(), &fi, 32, kModel, scale, offset), QZ_OK) << c.word;
        const float want = codeTemp(c.s, scale, offset);
        EXPECT_EQ(fi.curSensorTemp, want) << "word " << c.word;
        EXPECT_EQ(fi.curCavTemp, want) << "word " << c.word;
        EXPECT_EQ(fi.curAuxTemp, want) << "word " << c.word;
        EXPECT_EQ(fi.curZeroSetTemp, want) << "word " << c.word;
        EXPECT_EQ(fi.curHepRefTemp, want) << "word " << c.word;
    }
}

TEST(ParseFrameInfo, IndexAndFlagWordsIgnoreBits14And15) {
    std::vector<uint16_t> row = richRow0();
    // 0xC000 | 4 masks to 4, the highest sub-range accepted. Were the two top bits kept, this word
    // would be far above the limit and the parse would fail.
    row[qztest::kRow0SubRange] = 0xC000 | 4;
    row[qztest::kRow0Hold1] = 0x4000 | 1;
    row[qztest::kRow0Hold2] = 0x8000;
    row[qztest::kRow0Range] = 0x8000 | 2;
    row[qztest::kRow0Aux12] = 0xC000 | 9;
    QZ_FrameInfo fi = sentinelInfo();
    ASSERT_EQ(QZ_ParseFrameInfo(row.data(), &fi, 32, kModel, 0.01f, 0.0f), QZ_OK);
    EXPECT_EQ(fi.subRangeIndex, 4);
    EXPECT_EQ(fi.measHoldFlag1, 1);
    EXPECT_EQ(fi.measHoldFlag2, 0);
    EXPECT_EQ(fi.rangeIndex, 2);
    EXPECT_EQ(fi.auxWord12, 9u);
}

// A bad word stops the parse where it is met and nothing is rolled back. With 2 in the first hold
// word, the three temperatures and subRangeIndex, the first four entries of kWriteOrder, already
// hold new values, while the other nine keep their sentinels.
TEST(ParseFrameInfo, FailingCheckKeepsEarlierFieldsAndLeavesLaterOnes) {
    std::vector<uint16_t> good = richRow0();
    QZ_FrameInfo parsed = sentinelInfo();
    ASSERT_EQ(QZ_ParseFrameInfo(good.data(), &parsed, 32, kModel, 0.01f, 0.0f), QZ_OK);
    const QZ_FrameInfo before = sentinelInfo();

    const struct {
        int word;
        uint16_t value;
        std::size_t writtenBefore;  // fields of kWriteOrder written before the check
    } cases[] = {
        {qztest::kRow0SubRange, 5, 3},
        {qztest::kRow0SubRange, 0x4000 | 7, 3},
        {qztest::kRow0Hold1, 2, 4},
        {qztest::kRow0Hold2, 0x8000 | 3, 5},
        {qztest::kRow0Range, 5, 10},
    };
    for (const auto &c : cases) {
        // Each case starts from a fresh copy of the good row, so exactly one word is bad and the
        // stopping point is known.
        std::vector<uint16_t> row = good;
        row[c.word] = c.value;
        QZ_FrameInfo fi = before;
        EXPECT_EQ(QZ_ParseFrameInfo(row.data(), &fi, 32, kModel, 0.01f, 0.0f), QZ_ERR_VALUE)
            << "word " << c.word << " = " << c.value;
        for (std::size_t i = 0; i < kWriteOrder.size(); ++i) {
            const auto &f = kWriteOrder[i];
            // Fields before the failing check must equal the full parse, the rest the sentinel.
            // This ties the test to the order in which the parser writes, so moving a field there
            // means moving its entry in kWriteOrder and adjusting the counts above.
            const double want = i < c.writtenBefore ? f.second(parsed) : f.second(before);
            EXPECT_EQ(f.second(fi), want) << f.first << " after a bad word " << c.word;
        }
    }
}

// For the one matching pair the cavity temperature is taken from the sensor word, so it reads 3025
// instead of 3150. The near misses (one character short, a trailing space, lower case) show that
// the whole string is compared with case, and the last two cases that the model alone is not
// enough.
TEST(ParseFrameInfo, SensorCavityModelExceptionOnlyForType48AndThatExactModel) {
    const struct {
        uint32_t detectorType;
        const char *model;
        bool cavFromSensor;
    } cases[] = {
        {48, kSensorCavityModel, true},
        {48, "RV-9KM5407LP-2", false},
        {48, "RV-9KM5407LP-28 ", false},
        {48, "rv-9km5407lp-28", false},
        {32, kSensorCavityModel, false},
        {16, kSensorCavityModel, false},
    };
    for (const auto &c : cases) {
        std::vector<uint16_t> row = richRow0();
        QZ_FrameInfo fi = sentinelInfo();
        ASSERT_EQ(QZ_ParseFrameInfo(row.data(), &fi, c.detectorType, c.model, 0.01f, 0.0f), QZ_OK);
        EXPECT_EQ(fi.curSensorTemp, codeTemp(3025, 0.01f, 0.0f));
        EXPECT_EQ(fi.curCavTemp, codeTemp(c.cavFromSensor ? 3025 : 3150, 0.01f, 0.0f))
            << c.detectorType << " " << c.model;
    }
}

TEST(ParseFrameInfo, Type178ReadsThreeWordsOnly) {
    std::vector<uint16_t> row = richRow0();  // words 5 to 27 hold other values
    row[qztest::kRow0SubRange] = 9;         // would fail the standard layout
    row[qztest::kRow0Range] = 9;
    qztest::Row0Type178 r;
    r.cavTemp = 33.5f;
    r.sensorRaw = 0xC000 | 7001;
    r.subRangeWord = 3;
    // The type 178 words are laid over a full standard row. A parser that still read the standard
    // positions would reject the 9s or overwrite the sentinels checked below.
    qztest::writeRow0(row.data(), r);
    QZ_FrameInfo fi = sentinelInfo();
    const QZ_FrameInfo before = fi;
    ASSERT_EQ(QZ_ParseFrameInfo(row.data(), &fi, 178, kModel, 0.01f, 0.0f), QZ_OK);
    EXPECT_EQ(fi.curCavTemp, codeTemp(3350, 0.01f, 0.0f));
    EXPECT_EQ(fi.curSensorTemp, 7001.0f) << "raw reading, masked, no scale";
    EXPECT_EQ(fi.subRangeIndex, 3);
    // A sub-range given by the word itself sets rangeIndex to 0, which differs from the sentinel
    // 1. Automatic selection, tested next, sets it to 1.
    EXPECT_EQ(fi.rangeIndex, 0);
    EXPECT_EQ(fi.curAuxTemp, before.curAuxTemp);
    EXPECT_EQ(fi.curZeroSetTemp, before.curZeroSetTemp);
    EXPECT_EQ(fi.curHepRefTemp, before.curHepRefTemp);
    EXPECT_EQ(fi.measHoldFlag1, before.measHoldFlag1);
    EXPECT_EQ(fi.measHoldFlag2, before.measHoldFlag2);
    EXPECT_EQ(fi.auxWord8, before.auxWord8);
    EXPECT_EQ(fi.auxWord11, before.auxWord11);
}

// From sub-range 2 the index stays while the raw reading is at least 6418 and drops to 1 at 6417.
// From the other starting values tested it becomes 2 at 6766 or more and 1 below that. Readings
// from 6418 to 6765 therefore keep whichever of 1 and 2 was active, which stops flicker around a
// single threshold.
TEST(ParseFrameInfo, Type178AutomaticSubRangeHysteresis) {
    const struct {
        uint8_t current;
        uint16_t raw;
        uint8_t next;
    } cases[] = {
        {2, 6418, 2}, {2, 6417, 1}, {2, 6765, 2}, {2, 0, 1},
        {1, 6765, 1}, {1, 6766, 2}, {1, 6417, 1}, {0, 6766, 2},
        {3, 6765, 1}, {4, 9000, 2},
    };
    for (const auto &c : cases) {
        std::vector<uint16_t> row(64, 0);
        qztest::Row0Type178 r;
        r.sensorRaw = c.raw;
        r.subRangeWord = 0x4000;  // bit 14 only: automatic
        qztest::writeRow0(row.data(), r);
        QZ_FrameInfo fi = sentinelInfo();
        // The previous sub-range is an input here: the parser reads it from the structure it
        // fills. A caller has to pass the same structure from frame to frame for the hysteresis to
        // work.
        fi.subRangeIndex = c.current;
        fi.rangeIndex = 3;
        ASSERT_EQ(QZ_ParseFrameInfo(row.data(), &fi, 178, kModel, 0.01f, 0.0f), QZ_OK);
        EXPECT_EQ(fi.subRangeIndex, c.next) << "from " << int(c.current) << " at " << c.raw;
        EXPECT_EQ(fi.rangeIndex, 1);
    }
}

// In this layout both temperatures are written before the sub-range word is checked. Word 5 fails
// after that point, so subRangeIndex and rangeIndex keep the sentinel 1.
TEST(ParseFrameInfo, Type178SubRangeWordAbove4KeepsTheTwoTemperatures) {
    std::vector<uint16_t> row(64, 0);
    qztest::Row0Type178 r;
    r.cavTemp = 29.0f;
    r.sensorRaw = 6500;
    r.subRangeWord = 5;
    qztest::writeRow0(row.data(), r);
    QZ_FrameInfo fi = sentinelInfo();
    EXPECT_EQ(QZ_ParseFrameInfo(row.data(), &fi, 178, kModel, 0.01f, 0.0f), QZ_ERR_VALUE);
    EXPECT_EQ(fi.curCavTemp, codeTemp(2900, 0.01f, 0.0f));
    EXPECT_EQ(fi.curSensorTemp, 6500.0f);
    EXPECT_EQ(fi.subRangeIndex, 1);
    EXPECT_EQ(fi.rangeIndex, 1);
}

TEST(ParseFrameInfo, NullArguments) {
    std::vector<uint16_t> row = richRow0();
    QZ_FrameInfo fi = sentinelInfo();
    EXPECT_EQ(QZ_ParseFrameInfo(nullptr, &fi, 32, kModel, 0.01f, 0.0f), QZ_ERR_NULL);
    EXPECT_EQ(QZ_ParseFrameInfo(row.data(), nullptr, 32, kModel, 0.01f, 0.0f), QZ_ERR_NULL);
    // The missing model is tried with type 48, where the model decides the cavity source. The
    // sensor temperature is the first field of the standard layout, so its sentinel surviving
    // shows that the arguments are checked before anything is written.
    EXPECT_EQ(QZ_ParseFrameInfo(row.data(), &fi, 48, nullptr, 0.01f, 0.0f), QZ_ERR_NULL);
    EXPECT_EQ(fi.curSensorTemp, sentinelInfo().curSensorTemp);
}

// ---- Row 1 ------------------------------------------------------------------

struct Row1Words {
    // Row 1 is handled as signed 32-bit integers, with temperature and humidity in thousandths.
    // Words that a test does not set stay zero.
    int32_t d[14] = {};
    Row1Words(int32_t atm, int32_t hum, int32_t lensTrans = 0, int32_t lensDiff = 0) {
        d[qztest::kRow1AtmTemp] = atm;
        d[qztest::kRow1Humidity] = hum;
        d[qztest::kRow1LensTrans] = lensTrans;
        d[qztest::kRow1LensDiffGray] = lensDiff;
    }
};

TEST(ParseEnvInfo, AutomaticAtmosphereFollowsCavityAndIgnoresRow1) {
    Camera cam;
    QZ_Param *p = cam.p;
    p->autoAtmTempFlag = 1;
    p->riseEstPeriod = 0;  // the estimation never runs
    p->frameInfo.curCavTemp = 31.5f;
    p->curRiseTemp = 4.25f;
    p->atm.humidity = 0.375f;
    Row1Words row(-500000, -5);  // out of range, and not read
    // Each call gives 31.5 - 4.25 = 27.25. Repeating it shows that the rise is only read in this
    // mode, so the atmosphere does not drift from frame to frame.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(QZ_ParseEnvInfo(row.d, p, 0), QZ_OK);
        EXPECT_EQ(p->atm.atmTemp, 31.5f - 4.25f);
        EXPECT_EQ(p->atm.humidity, 0.375f);
        EXPECT_EQ(p->curRiseTemp, 4.25f);
    }
}

// Both ranges include their ends: -273000 to 100000 for the temperature and 0 to 100000 for the
// humidity. One unit beyond either end is refused, and then neither value nor the rise is changed,
// even when the other word is good.
TEST(ParseEnvInfo, CameraAtmosphereBoundsOnTheIntegers) {
    const struct {
        int32_t atm, hum, status;
    } cases[] = {
        {-273000, 0, QZ_OK},     {-273001, 50000, QZ_ERR_VALUE}, {100000, 100000, QZ_OK},
        {100001, 50000, QZ_ERR_VALUE}, {20000, -1, QZ_ERR_VALUE},  {20000, 100001, QZ_ERR_VALUE},
        {22500, 45000, QZ_OK},   {-5, 1, QZ_OK},
    };
    for (const auto &c : cases) {
        Camera cam;
        QZ_Param *p = cam.p;
        p->autoAtmTempFlag = 0;
        p->extAtmTempFlag = 0;
        p->frameInfo.curCavTemp = 30.0f;
        p->atm.atmTemp = 11.0f;
        p->atm.humidity = 0.125f;
        p->curRiseTemp = 2.0f;
        Row1Words row(c.atm, c.hum);
        EXPECT_EQ(QZ_ParseEnvInfo(row.d, p, 0), c.status) << c.atm << " " << c.hum;
        if (c.status == QZ_OK) {
            const float a = static_cast<float>(c.atm) * 0.001f;
            // The humidity is scaled in two steps, as in the expectation below: 45000 becomes 45
            // percent and then the fraction 0.45. Merging the factors into one could round
            // differently and break the exact comparison.
            const float h = static_cast<float>(c.hum) * 0.001f;
            EXPECT_EQ(p->atm.atmTemp, a);
            EXPECT_EQ(p->atm.humidity, h * 0.01f);
            // When the atmosphere temperature is known, the rise is derived from it: 30 - 22.5 =
            // 7.5. This is the reverse of the automatic mode, where the rise is given and the
            // atmosphere follows.
            EXPECT_EQ(p->curRiseTemp, 30.0f - a);
        } else {
            EXPECT_EQ(p->atm.atmTemp, 11.0f);
            EXPECT_EQ(p->atm.humidity, 0.125f);
            EXPECT_EQ(p->curRiseTemp, 2.0f);
        }
    }
}

// Only the temperature belongs to the host here. The humidity still comes from row 1 and is still
// checked, and the rise is computed from the host value as 30 - 18.5 = 11.5.
TEST(ParseEnvInfo, HostAtmosphereKeepsTheHostTemperature) {
    Camera cam;
    QZ_Param *p = cam.p;
    p->autoAtmTempFlag = 0;
    p->extAtmTempFlag = 1;
    p->frameInfo.curCavTemp = 30.0f;
    p->atm.atmTemp = 18.5f;
    Row1Words row(-500000, 45000);  // the temperature is not read
    ASSERT_EQ(QZ_ParseEnvInfo(row.d, p, 0), QZ_OK);
    EXPECT_EQ(p->atm.atmTemp, 18.5f);
    EXPECT_EQ(p->atm.humidity, 45000.0f * 0.001f * 0.01f);
    EXPECT_EQ(p->curRiseTemp, 30.0f - 18.5f);

    Row1Words bad(20000, 100001);
    // A rise other than 11.5 is set first, because a recomputed value would otherwise look the
    // same as an untouched one.
    p->curRiseTemp = 7.0f;
    EXPECT_EQ(QZ_ParseEnvInfo(bad.d, p, 0), QZ_ERR_VALUE);
    EXPECT_EQ(p->atm.humidity, 45000.0f * 0.001f * 0.01f);
    EXPECT_EQ(p->curRiseTemp, 7.0f);
}

// Sets a calibration float by its byte offset. The copy through bytes needs no alignment or
// matching member type, but the caller must keep offset + 4 inside the structure.
void putFloat(QZ_CalibParam &cal, std::size_t offset, float v) {
    std::memcpy(reinterpret_cast<uint8_t *>(&cal) + offset, &v, sizeof v);
}

// The two lens words have separate switches. The transmittance is read when the float at 11556 is
// not zero, which includes NaN, and must lie in 0 to 1000. The gray difference is read when the
// flag of the selected lens is set, and must lie in -600 to 600. Lens 0 reads neither, and a word
// that is switched off may hold anything, such as 5000 or 9999.
TEST(ParseEnvInfo, LensValuesFollowTheirCalibrationSwitches) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        uint8_t lensType;
        float hepSel;     // byte 11556
        int flagLens;     // lens whose lensFlag (10976 + 600 L) is 1; -1 none
        int32_t d12, d13;
        int32_t status;
        // The transmittance is handled first and kept if the difference then fails: 500 with 601
        // returns an error but leaves 0.5 here. With 1001 the call ends before the difference is
        // written.
        float transmit;   // expected transmitLens (sentinel 0.9 when not written)
        int32_t diff;     // expected lensDiffGray (sentinel 17)
    } cases[] = {
        {0, 1.0f, 0, 5000, 9999, QZ_OK, 0.9f, 17},
        {2, 1.0f, 2, 1000, -600, QZ_OK, 1.0f, -600},
        {2, 1.0f, 2, 750, 600, QZ_OK, 750.0f * 0.001f, 600},
        {2, 1.0f, 2, 1001, 0, QZ_ERR_VALUE, 0.9f, 17},
        {2, 1.0f, 2, -1, 0, QZ_ERR_VALUE, 0.9f, 17},
        {2, 1.0f, 2, 500, 601, QZ_ERR_VALUE, 500.0f * 0.001f, 17},
        {2, 1.0f, 2, 500, -601, QZ_ERR_VALUE, 500.0f * 0.001f, 17},
        {2, 0.0f, -1, 5000, 9999, QZ_OK, 0.9f, 17},
        {2, nan, -1, 250, 9999, QZ_OK, 250.0f * 0.001f, 17},
        {1, 0.0f, 2, 5000, 9999, QZ_OK, 0.9f, 17},
        {4, 0.0f, 4, 5000, -3, QZ_OK, 0.9f, -3},
        {7, 1.0f, 0, 5000, 9999, QZ_OK, 0.9f, 17},  // an unknown lens is the standard lens
    };
    for (const auto &c : cases) {
        QZ_CalibParam cal = telem::cameraCalib();
        putFloat(cal, 11556, c.hepSel);
        // For lens 2 the flag is at 10976 + 1200 = 12176. The case with lens 1 sets this same flag
        // and expects no effect, which shows that the flag is looked up by the selected lens.
        if (c.flagLens >= 0) putFloat(cal, 10976 + 600 * std::size_t(c.flagLens), 1.0f);
        Camera cam(64, 48, cal);
        QZ_Param *p = cam.p;
        p->autoAtmTempFlag = 0;
        p->transmitLens = 0.9f;
        p->lensDiffGray = 17;
        // The atmosphere words are within their limits, so an error in this test can only come
        // from the lens words.
        Row1Words row(20000, 50000, c.d12, c.d13);
        EXPECT_EQ(QZ_ParseEnvInfo(row.d, p, c.lensType), c.status) << "lens " << int(c.lensType) << " " << c.d12
                                                                     << " " << c.d13;
        EXPECT_EQ(p->transmitLens, c.transmit) << "lens " << int(c.lensType) << " " << c.d12;
        EXPECT_EQ(p->lensDiffGray, c.diff) << "lens " << int(c.lensType) << " " << c.d13;
    }
}

// ---- The entries of configuration keys 7 and 10 -----------------------------

// A buffer whose last byte sits right before an inaccessible page: any read
// past it faults.
class PageEndBuffer {
public:
    explicit PageEndBuffer(std::size_t bytes) {
        const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        // Rounds up to whole pages, since protection works per page, and one more page is added as
        // the barrier. With 4096-byte pages, 100 bytes need one page: 8192 bytes are mapped and
        // the data starts at offset 3996.
        const std::size_t pages = (bytes + page - 1) / page;
        total_ = (pages + 1) * page;
        void *m = mmap(nullptr, total_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        EXPECT_NE(m, MAP_FAILED);
        base_ = static_cast<uint8_t *>(m);
        EXPECT_EQ(mprotect(base_ + pages * page, page, PROT_NONE), 0);
        // The data is pushed against the barrier, so its start is only as aligned as the size
        // allows. An even byte count keeps 16-bit words aligned.
        data_ = base_ + pages * page - bytes;
    }
    // The length has to be the full mapping, barrier page included, or that page would stay
    // mapped.
    ~PageEndBuffer() { munmap(base_, total_); }
    uint8_t *data() { return data_; }

private:
    uint8_t *base_ = nullptr;
    uint8_t *data_ = nullptr;
    std::size_t total_ = 0;
};

qztest::Row0 row0With(float cav) {
    // The cavity temperature is the part that callers vary, so a test can tell which of two rows
    // was parsed last.
    qztest::Row0 r;
    r.sensorTemp = 30.25f;
    r.cavTemp = cav;
    r.auxTemp = 26.0f;
    r.subRangeIndex = 1;
    return r;
}

TEST(SetFrameRows, RowsAreLocatedForOddWidthsAndNothingBeyondIsRead) {
    // With an odd width, row 1 starts at an odd multiple of two bytes: for width 33 it is byte 66
    // of the information rows. Its 32-bit values then lie off a four-byte boundary, and the parser
    // has to cope with that.
    for (uint16_t width : {32, 33, 47}) {
        const uint16_t height = 32;
        qztest::Row1 r1;
        r1.atmTempMilli = 23456;
        r1.humidityMilli = 40000;
        std::vector<uint16_t> frame = qztest::makeFrame(width, height, 8000, row0With(31.5f), r1);
        std::vector<uint16_t> rows = qztest::makeInfoRows(width, row0With(32.5f), r1);
        ASSERT_EQ(frame.size(), std::size_t{width} * (height + 2u));

        Camera cam(width, height);
        cam.p->autoAtmTempFlag = 0;
        const std::size_t frameBytes = frame.size() * 2;
        PageEndBuffer fb(frameBytes);
        std::memcpy(fb.data(), frame.data(), frameBytes);
        const int32_t s7 = QZ_SetConfig(cam.p, QZ_CFG_FRAME, fb.data(), qztest::frameBytes(width, height));
        // Only the parsing is under test, so the refresh that follows may return another status. A
        // value error is the one result that would mean a row was read from the wrong place.
        EXPECT_NE(s7, QZ_ERR_VALUE);
        EXPECT_EQ(cam.p->frameInfo.curCavTemp, codeTemp(3150, 0.01f, 0.0f)) << "width " << width;
        EXPECT_EQ(cam.p->atm.atmTemp, 23456.0f * 0.001f) << "width " << width;

        PageEndBuffer rb(rows.size() * 2);
        std::memcpy(rb.data(), rows.data(), rows.size() * 2);
        // Two rows of 16-bit words make 4 x width bytes. The cavity temperature is 32.5 here
        // against 31.5 in the frame, so the check below cannot pass on values left by the first
        // call.
        const int32_t s10 = QZ_SetConfig(cam.p, QZ_CFG_FRAME_INFO, rb.data(), 4 * width);
        EXPECT_NE(s10, QZ_ERR_VALUE);
        EXPECT_EQ(cam.p->frameInfo.curCavTemp, codeTemp(3250, 0.01f, 0.0f)) << "width " << width;
        EXPECT_EQ(cam.p->atm.humidity, 40000.0f * 0.001f * 0.01f);
    }
}

// Sub-range 5 is found after the three temperatures have been stored, so those are new and
// everything later is compared with the snapshot. Row 1 itself is valid here, so an unchanged
// atmosphere means it was not applied.
TEST(SetFrameRows, BadRow0WordStopsBeforeRow1AndTheRefresh) {
    Camera cam;
    QZ_Param *p = cam.p;
    p->autoAtmTempFlag = 0;
    qztest::Row1 r1;
    r1.atmTempMilli = 22000;
    std::vector<uint16_t> rows = qztest::makeInfoRows(64, row0With(31.5f), r1);
    rows[qztest::kRow0SubRange] = 5;
    const QZ_Param before = *p;
    EXPECT_EQ(cam.setRows(rows), QZ_ERR_VALUE);
    EXPECT_EQ(p->frameInfo.curSensorTemp, codeTemp(3025, 0.01f, 0.0f));
    EXPECT_EQ(p->frameInfo.curCavTemp, codeTemp(3150, 0.01f, 0.0f));
    EXPECT_EQ(p->frameInfo.curAuxTemp, codeTemp(2600, 0.01f, 0.0f));
    EXPECT_EQ(p->frameInfo.subRangeIndex, before.frameInfo.subRangeIndex);
    EXPECT_EQ(p->atm.atmTemp, before.atm.atmTemp);
    EXPECT_EQ(p->curBaseGray, before.curBaseGray);
    EXPECT_EQ(p->R, before.R);
}

TEST(SetFrameRows, BadRow1StopsBeforeTheRefreshWithRow0Written) {
    // Both keys run through the same checks, since a frame and bare information rows must stop at
    // the same point. The temperature word is one above its limit, which fails after row 0 is
    // complete and before base gray or transmittance is touched.
    for (int key : {QZ_CFG_FRAME, QZ_CFG_FRAME_INFO}) {
        Camera cam;
        QZ_Param *p = cam.p;
        p->autoAtmTempFlag = 0;
        qztest::Row1 r1;
        r1.atmTempMilli = 100001;
        std::vector<uint16_t> data = key == QZ_CFG_FRAME ? qztest::makeFrame(64, 48, 8000, row0With(31.5f), r1)
                                                        : qztest::makeInfoRows(64, row0With(31.5f), r1);
        const QZ_Param before = *p;
        EXPECT_EQ(QZ_SetConfig(p, key, data.data(), static_cast<int32_t>(data.size() * 2)), QZ_ERR_VALUE);
        EXPECT_EQ(p->frameInfo.curCavTemp, codeTemp(3150, 0.01f, 0.0f));
        EXPECT_EQ(p->frameInfo.subRangeIndex, 1);
        EXPECT_EQ(p->atm.atmTemp, before.atm.atmTemp);
        EXPECT_EQ(p->curBaseGray, before.curBaseGray);
        EXPECT_EQ(p->baseTemp, before.baseTemp);
        EXPECT_EQ(p->atm.atmTrsmit, before.atm.atmTrsmit);
    }
}

TEST(SetFrameRows, NullArguments) {
    Camera cam;
    std::vector<uint16_t> rows = qztest::makeInfoRows(64);
    // These calls use the entries directly instead of going through QZ_SetConfig, so the entries
    // themselves have to reject the missing pointers.
    EXPECT_EQ(QZ_SetFrameData(nullptr, rows.data()), QZ_ERR_NULL);
    EXPECT_EQ(QZ_SetFrameData(cam.p, nullptr), QZ_ERR_NULL);
    EXPECT_EQ(QZ_SetFrameInfoRows(nullptr, rows.data()), QZ_ERR_NULL);
    EXPECT_EQ(QZ_SetFrameInfoRows(cam.p, nullptr), QZ_ERR_NULL);
}

// The state the refresh leaves, for comparing two instances.
void expectSameState(const QZ_Param *a, const QZ_Param *b) {
    // No tolerance is given: the two instances have to reach these values by the same arithmetic,
    // not merely land close together.
    EXPECT_EQ(a->curBaseGray, b->curBaseGray);
    EXPECT_EQ(a->baseTemp, b->baseTemp);
    EXPECT_EQ(a->R, b->R);
    EXPECT_EQ(a->B, b->B);
    EXPECT_EQ(a->O, b->O);
    EXPECT_EQ(a->F, b->F);
    EXPECT_EQ(a->hepGray, b->hepGray);
    EXPECT_EQ(a->zerosetGray, b->zerosetGray);
    EXPECT_EQ(a->atm.atmTrsmit, b->atm.atmTrsmit);
    EXPECT_EQ(a->atm.atmTemp, b->atm.atmTemp);
    EXPECT_EQ(a->atm.shortDistCoeff, b->atm.shortDistCoeff);
}

// Runs the three refresh steps by hand on an instance whose telemetry is
// already in place.
int32_t refreshByHand(QZ_Param *p) {
    // The order is part of what is tested: response coefficients, base gray, then transmittance.
    // The first failure ends the sequence and is returned, so results of earlier steps stay in
    // place, as they do in the refresh it is compared with.
    if (int32_t s = QZ_CalcRealRespnsCoeff(p); s != QZ_OK) return s;
    if (int32_t s = QZ_CalcBaseGray(p); s != QZ_OK) return s;
    return QZ_SetAtmTrsmit(p, &p->atm);
}

TEST(SetFrameRows, InfoRowsRefreshTheOrdinaryWayWhateverRefBBflagSays) {
    for (uint8_t refBBflag : {0, 1, 2}) {
        Camera cam, twin;
        cam.p->refBBflag = refBBflag;
        twin.p->refBBflag = refBBflag;
        // Both instances start from the same base temperature, so any difference afterwards comes
        // from the refresh.
        cam.p->baseTemp = twin.p->baseTemp = 33.0f;
        std::vector<uint16_t> rows = qztest::makeInfoRows(64, row0With(31.5f));
        const int32_t s = cam.setRows(rows);
        // The skip returns from the whole test, so the remaining flag values are not tried either.
        if (s == QZ_ERR_NOT_BUILT) GTEST_SKIP() << "needs the response coefficients, base gray and transmittance";
        ASSERT_EQ(s, QZ_OK);
        // The twin receives the decoded telemetry as a copy and never parses a row. Its state
        // after the manual steps is therefore the plain refresh alone, and equality for flags 0, 1
        // and 2 shows that this entry does not branch on refBBflag.
        twin.p->frameInfo = cam.p->frameInfo;
        twin.p->atm.atmTemp = cam.p->atm.atmTemp;
        ASSERT_EQ(refreshByHand(twin.p), QZ_OK);
        expectSameState(cam.p, twin.p);
    }
}

// The frame carries pixels that the bare rows do not have. Equal state means that without a
// reference the pixels have no influence on the refresh.
TEST(SetFrameRows, RawFrameWithoutReferenceEqualsInfoRows) {
    Camera a, b;
    std::vector<uint16_t> frame = qztest::makeFrame(64, 48, 9000, row0With(31.5f));
    std::vector<uint16_t> rows = qztest::makeInfoRows(64, row0With(31.5f));
    const int32_t s = a.setFrame(frame);
    if (s == QZ_ERR_NOT_BUILT) GTEST_SKIP() << "needs the response coefficients, base gray and transmittance";
    ASSERT_EQ(s, QZ_OK);
    ASSERT_EQ(b.setRows(rows), QZ_OK);
    expectSameState(a.p, b.p);
}

TEST(SetFrameRows, RawFrameTakesTheReferenceGrayWithRefBBflag1) {
    Camera cam;
    QZ_Param *p = cam.p;
    p->refBBflag = 1;
    // The reference is picked by column and row: x = 10, y = 20 in a 64-wide frame is word 20 x 64
    // + 10 = 1290. The frame is made with gray 7000, so finding 9100 in the state shows that this
    // pixel was used.
    p->refBBPosX = 10;
    p->refBBPosY = 20;
    std::vector<uint16_t> frame = qztest::makeFrame(64, 48, 7000, row0With(31.5f));
    frame[20 * 64 + 10] = 9100;  // far from the previous base gray: taken at once
    const int32_t s = cam.setFrame(frame);
    if (s == QZ_ERR_NOT_BUILT) GTEST_SKIP() << "needs the reference transmittance and the response";
    ASSERT_EQ(s, QZ_OK);
    EXPECT_EQ(p->curBaseGray, 9100);
    EXPECT_EQ(p->refBBGray, 9100);
}

// Transmittance is the last of the three refresh steps. Its error reaches the caller, but the
// telemetry and the base gray were stored before it and are not undone.
TEST(SetFrameRows, TransmittanceFailurePassesUpWithTelemetryAndBaseGrayWritten) {
    QZ_CalibParam cal = telem::cameraCalib();
    cal.distRec[0][0] = -0.1f;
    cal.distRec[0][1] = -500.0f;  // a fitted transmittance far below zero
    Camera cam(64, 48, cal), twin(64, 48, cal);
    cam.p->autoAtmTempFlag = twin.p->autoAtmTempFlag = 0;
    cam.p->atm.distance = twin.p->atm.distance = 0.5f;
    // A marker value: the final check that it is gone proves that the base gray step ran before
    // the failure.
    cam.p->curBaseGray = 1;
    std::vector<uint16_t> rows = qztest::makeInfoRows(64, row0With(31.5f));
    const int32_t s = cam.setRows(rows);
    if (s == QZ_ERR_NOT_BUILT) GTEST_SKIP() << "needs the response coefficients, base gray and transmittance";
    EXPECT_EQ(s, QZ_ERR_ATM_TRSMIT);
    EXPECT_EQ(cam.p->frameInfo.curCavTemp, codeTemp(3150, 0.01f, 0.0f));
    EXPECT_EQ(cam.p->atm.atmTemp, 20000.0f * 0.001f);
    twin.p->frameInfo = cam.p->frameInfo;
    twin.p->atm.atmTemp = cam.p->atm.atmTemp;
    // With the automatic atmosphere off, row 1 also supplied the humidity, so the twin needs it as
    // well to repeat the same calculation.
    twin.p->atm.humidity = cam.p->atm.humidity;
    // The twin has to fail with the same status, otherwise the base gray compared next would come
    // from a different sequence.
    ASSERT_EQ(refreshByHand(twin.p), QZ_ERR_ATM_TRSMIT);
    EXPECT_EQ(cam.p->curBaseGray, twin.p->curBaseGray);
    EXPECT_NE(cam.p->curBaseGray, 1);
}

}  // namespace
