// The calibration block as the instance holds it (the current form, 14336
// bytes at byte 1024 of the first memory block). Every operation reads the
// calibration through this typed view and the index helpers below; only the
// load, its conversions and the reset write it.
#pragma once

#include <cstddef>
#include <cstdint>

// Per-case record counts.
constexpr int QZ_CASES_J = 25;   // j = 5 x rangeIndex + subRangeIndex
constexpr int QZ_CASES_K = 125;  // k = 25 x lensType + j
constexpr int QZ_CASES_M = 25;   // m = 5 x lensType + rangeIndex
constexpr uint32_t QZ_CALIB_SIZE = 14336;

// Floats of a lensRangeRec record.
enum { QZ_LR_COEFF0 = 0, QZ_LR_COEFF1 = 1, QZ_LR_ALT_BASE_TEMP = 2, QZ_LR_BBTEMPK = 3, QZ_LR_GRAYSTD = 6 };
// Floats of an atmRec record.
enum {
    QZ_ATM_WATER_PATH = 0, QZ_ATM_CO2 = 1, QZ_ATM_CALIB_DIST = 2, QZ_ATM_SSE_SCALE = 3,
    QZ_ATM_SSE_POWER = 4, QZ_ATM_TAG_DIAMETER = 5, QZ_ATM_CALIB_OBJ_DIAMETER = 6, QZ_ATM_SEG_THRD = 7
};
// Floats of a riseEstRec record.
enum {
    QZ_RISE_MAX = 0, QZ_RISE_RATE_TH1 = 1, QZ_RISE_RATE_TH2 = 2, QZ_RISE_FAST = 4,
    QZ_RISE_MID = 5, QZ_RISE_SLOW = 6
};

struct QZ_CalibParam {
    uint32_t version;            // 1026..1031 in the current form
    uint32_t calibSize;          // bytes of the block
    uint32_t detectorType;       // 16, 32, 33, 48, 81, 178 select branches
    uint32_t calibReserved;
    char model[64];              // zero-terminated camera model name
    float rangeMinTemp[5];
    float rangeMaxTemp[5];       // 1100 or more marks a high-temperature range
    float calibSensorTemp[QZ_CASES_K];
    float calibCavTemp[QZ_CASES_K];
    float calibAtmTemp[QZ_CASES_K];
    float planckStd[QZ_CASES_J][17];    // R, B, O, F, then 13 carried floats
    float lensRangeRec[QZ_CASES_K][9];  // pCalibCoeff[0], [1], altBaseTemp, bbTempK[3], GrayStd[3]
    float pHEPCoeff[QZ_CASES_J][8];
    float atmRec[QZ_CASES_M][8];
    float rspnsCoeff[QZ_CASES_J][8];    // c0..c3, then 4 not read
    float tempCodeScale;
    float tempCodeOffset;
    float calibOptTrnsmit;
    uint8_t reserved10232[160];
    float riseEstRec[7];
    float calibHepRefTemp[QZ_CASES_K];
    uint16_t calibVerNum[4];
    uint16_t calibVerYear;
    uint8_t calibVerMonth;
    uint8_t calibVerDay;
    float lensHepRec[QZ_CASES_K][6];    // [0] x0 temperature, [1..3] HEP terms; lensFlag and lensHepSel live inside
    uint8_t reserved13932[4];
    float lensTempOffset[4];            // lenses 1..4
    float distRec[5][4];                // shortDistCoeff, longDistCoeff0, longDistCoeff1, spare
    float gainSwitchTemp[2];            // lower thresholds
    float gainTemp[2];
    uint8_t reserved14048[24];
    float gainLevelNum;
    uint8_t reserved14076[260];
};

static_assert(sizeof(QZ_CalibParam) == QZ_CALIB_SIZE, "calibration block size");
static_assert(offsetof(QZ_CalibParam, version) == 0, "version");
static_assert(offsetof(QZ_CalibParam, calibSize) == 4, "calibSize");
static_assert(offsetof(QZ_CalibParam, detectorType) == 8, "detectorType");
static_assert(offsetof(QZ_CalibParam, calibReserved) == 12, "calibReserved");
static_assert(offsetof(QZ_CalibParam, model) == 16, "model");
static_assert(offsetof(QZ_CalibParam, rangeMinTemp) == 80, "rangeMinTemp");
static_assert(offsetof(QZ_CalibParam, rangeMaxTemp) == 100, "rangeMaxTemp");
static_assert(offsetof(QZ_CalibParam, calibSensorTemp) == 120, "calibSensorTemp");
static_assert(offsetof(QZ_CalibParam, calibCavTemp) == 620, "calibCavTemp");
static_assert(offsetof(QZ_CalibParam, calibAtmTemp) == 1120, "calibAtmTemp");
static_assert(offsetof(QZ_CalibParam, planckStd) == 1620, "planckStd");
static_assert(offsetof(QZ_CalibParam, lensRangeRec) == 3320, "lensRangeRec");
static_assert(offsetof(QZ_CalibParam, pHEPCoeff) == 7820, "pHEPCoeff");
static_assert(offsetof(QZ_CalibParam, atmRec) == 8620, "atmRec");
static_assert(offsetof(QZ_CalibParam, rspnsCoeff) == 9420, "rspnsCoeff");
static_assert(offsetof(QZ_CalibParam, tempCodeScale) == 10220, "tempCodeScale");
static_assert(offsetof(QZ_CalibParam, tempCodeOffset) == 10224, "tempCodeOffset");
static_assert(offsetof(QZ_CalibParam, calibOptTrnsmit) == 10228, "calibOptTrnsmit");
static_assert(offsetof(QZ_CalibParam, reserved10232) == 10232, "reserved 10232");
static_assert(offsetof(QZ_CalibParam, riseEstRec) == 10392, "riseEstRec");
static_assert(offsetof(QZ_CalibParam, calibHepRefTemp) == 10420, "calibHepRefTemp");
static_assert(offsetof(QZ_CalibParam, calibVerNum) == 10920, "calibVerInfo numbers");
static_assert(offsetof(QZ_CalibParam, calibVerYear) == 10928, "calibVerInfo year");
static_assert(offsetof(QZ_CalibParam, calibVerMonth) == 10930, "calibVerInfo month");
static_assert(offsetof(QZ_CalibParam, calibVerDay) == 10931, "calibVerInfo day");
static_assert(offsetof(QZ_CalibParam, lensHepRec) == 10932, "lensHepRec");
static_assert(offsetof(QZ_CalibParam, reserved13932) == 13932, "reserved 13932");
static_assert(offsetof(QZ_CalibParam, lensTempOffset) == 13936, "lensTempOffset");
static_assert(offsetof(QZ_CalibParam, distRec) == 13952, "distRec");
static_assert(offsetof(QZ_CalibParam, gainSwitchTemp) == 14032, "gainSwitchTemp");
static_assert(offsetof(QZ_CalibParam, gainTemp) == 14040, "gainTemp");
static_assert(offsetof(QZ_CalibParam, reserved14048) == 14048, "reserved 14048");
static_assert(offsetof(QZ_CalibParam, gainLevelNum) == 14072, "gainLevelNum");
static_assert(offsetof(QZ_CalibParam, reserved14076) == 14076, "reserved 14076");

// Byte of the word that marks an incoming block as the alternative form
// (float 5 of lensHepRec[3], zero in the current form).
constexpr std::size_t QZ_ALT_MARKER_OFFSET = 11024;

// Form test on the marker word read as a signed integer: any value other
// than 0 and 0x80000000 (the bits of +0.0f and -0.0f) marks the alternative
// form. Same result as |word| > 0.5 with 0x80000000 staying negative.
inline bool qz_isAltMarker(int32_t word) { return word != 0 && word != INT32_MIN; }

// Versions of the incoming block: below the first current version it is
// the legacy layout, which the conversion reads up to byte 13411.
constexpr uint32_t QZ_CALIB_FIRST_CURRENT_VERSION = 1026;
constexpr uint32_t QZ_LEGACY_CALIB_MIN_SIZE = 13412;
// Threshold of rangeMaxTemp that marks a high-temperature range.
constexpr float QZ_HIGH_TEMP_RANGE_MAX = 1100.0f;

// lensFlag of lens L: float 5 of lensHepRec[25 L + 1], byte 10976 + 600 L.
inline float qz_lensFlag(const QZ_CalibParam *cal, unsigned lensType) {
    return cal->lensHepRec[25 * lensType + 1][5];
}
// lensHepSel: float 0 of lensHepRec[26], byte 11556.
inline float qz_lensHepSel(const QZ_CalibParam *cal) { return cal->lensHepRec[26][0]; }
static_assert(offsetof(QZ_CalibParam, lensHepRec) + (25 * 0 + 1) * 24 + 20 == 10976, "lensFlag at 10976 + 600 L");
static_assert(offsetof(QZ_CalibParam, lensHepRec) + 26 * 24 == 11556, "lensHepSel");
static_assert(offsetof(QZ_CalibParam, lensHepRec) + 3 * 24 + 20 == QZ_ALT_MARKER_OFFSET, "alternative marker");
