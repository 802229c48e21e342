// Conversion of the legacy block layout (versions below 1026) into the
// current form. Only the fields the old layout carries are written; every
// other field of the area keeps what it held.
#include <cmath>
#include <cstring>

#include "base/numeric.h"
#include "calib/calib.h"

namespace {

// Byte offsets of the legacy layout.
constexpr std::size_t kKind = 9;               // u8: second byte of the word at 8
constexpr std::size_t kRangeMin = 192;         // f32 x 3
constexpr std::size_t kRangeMax = 204;         // f32 x 3
constexpr std::size_t kSensorOrCode = 216;     // + 4q: A sensor temperature, B cavity code
constexpr std::size_t kAtmTemp = 576;          // + 4q
constexpr std::size_t kPlanck = 2676;          // + 128q: R, B, O
constexpr std::size_t kPlanckStride = 128;
constexpr std::size_t kHepRec = 8436;          // + 64q (layout A): G, HEP0, c, HEP2, HEP3
constexpr std::size_t kHepStride = 64;
constexpr std::size_t kAtmRec = 11316;         // + 64p, p = 3 lens + range: 8 floats
constexpr std::size_t kAtmRecStride = 64;
constexpr std::size_t kDrift = 11892;          // + 32q: 2 floats
constexpr std::size_t kDriftStride = 32;
constexpr std::size_t kModel = 13332;          // char[64]
constexpr std::size_t kReserved = 13396;       // u32
constexpr std::size_t kMaxRise = 13400;
constexpr std::size_t kCodeScale = 13404;
constexpr std::size_t kCodeOffset = 13408;

constexpr uint8_t kKindLayoutA = 2;
constexpr uint8_t kKindDetector16 = 1;

float rdF(const uint8_t *b, std::size_t at) {
    float v;
    std::memcpy(&v, b + at, sizeof v);
    return v;
}
void wrF(uint8_t *b, std::size_t at, float v) { std::memcpy(b + at, &v, sizeof v); }

void zeroReserved(QZ_CalibParam *cal, std::size_t from, std::size_t to) {
    // [from, to] inclusive, block byte offsets inside the reserved run at 10232.
    const std::size_t base = offsetof(QZ_CalibParam, reserved10232);
    std::memset(cal->reserved10232 + (from - base), 0, to - from + 1);
}

// The Planck offset of a record re-based so that the response at the
// calibration cavity temperature gives the record's calibration gray G.
// Returns O unchanged when the temperature or the denominator is degenerate.
float rebaseOffset(float R, float B, float O, float G, float cavTemp) {
    const float T = cavTemp + QZ_KELVIN;
    if (!(T >= QZ_TEMP_EPS)) return O;
    const float e = std::exp(B / T) - 1.0f;
    if (!(e >= QZ_EPS || e <= -QZ_EPS)) return O;
    const float whole = static_cast<float>(qz_trunc(R / e + O));
    return (G - whole) + O;
}

// Layout A: one record q written into case j (lens 0, so k = j). The
// re-based offset is passed in so that record 5 is re-based only once.
struct LayoutARecord {
    float sensor, atm, R, B, O, G, hep0, code, hep2, hep3, c0, c1;
};

LayoutARecord readLayoutA(const uint8_t *lg, unsigned q) {
    LayoutARecord r;
    r.sensor = rdF(lg, kSensorOrCode + 4 * q);
    r.atm = rdF(lg, kAtmTemp + 4 * q);
    const std::size_t pl = kPlanck + kPlanckStride * q;
    r.R = rdF(lg, pl);
    r.B = rdF(lg, pl + 4);
    r.O = rdF(lg, pl + 8);
    const std::size_t hp = kHepRec + kHepStride * q;
    r.G = rdF(lg, hp);
    r.hep0 = rdF(lg, hp + 4);
    r.code = rdF(lg, hp + 8);
    r.hep2 = rdF(lg, hp + 12);
    r.hep3 = rdF(lg, hp + 16);
    const std::size_t dr = kDrift + kDriftStride * q;
    r.c0 = rdF(lg, dr);
    r.c1 = rdF(lg, dr + 4);
    return r;
}

void writeLayoutA(QZ_CalibParam *cal, unsigned j, const LayoutARecord &r, float s, float offset) {
    cal->calibSensorTemp[j] = r.sensor;
    cal->calibCavTemp[j] = s * r.code + r.atm;
    cal->calibAtmTemp[j] = r.atm;
    cal->lensRangeRec[j][QZ_LR_COEFF0] = 0.0f;
    cal->lensRangeRec[j][QZ_LR_COEFF1] = 1.0f;
    cal->planckStd[j][0] = r.R;
    cal->planckStd[j][1] = r.B;
    cal->planckStd[j][2] = offset;
    cal->pHEPCoeff[j][0] = r.hep0 / 100000.0f * 100.0f;
    cal->pHEPCoeff[j][1] = s * r.code;
    cal->pHEPCoeff[j][2] = r.hep2 / 100.0f / s;
    cal->pHEPCoeff[j][3] = r.hep3 / 100.0f / s;
    cal->rspnsCoeff[j][0] = r.c0;
    cal->rspnsCoeff[j][1] = r.c1;
}

void convertLayoutA(QZ_CalibParam *cal, uint8_t *lg, float s) {
    // Records 0..4: the five sub-ranges of range 0; record 5: range 1.
    for (unsigned q = 0; q <= 5; ++q) {
        const LayoutARecord r = readLayoutA(lg, q);
        const float offset = rebaseOffset(r.R, r.B, r.O, r.G, s * r.code + r.atm);
        wrF(lg, kPlanck + kPlanckStride * q + 8, offset);
        if (q < 5) {
            writeLayoutA(cal, q, r, s, offset);
        } else {
            for (unsigned j = 5; j < 10; ++j) writeLayoutA(cal, j, r, s, offset);
        }
    }
}

void convertLayoutB(QZ_CalibParam *cal, const uint8_t *lg, float s) {
    // Fifteen records, q = j = 5 x range + sub-range for ranges 0..2.
    for (unsigned j = 0; j < 15; ++j) {
        cal->calibCavTemp[j] = s * rdF(lg, kSensorOrCode + 4 * j);
        cal->calibAtmTemp[j] = rdF(lg, kAtmTemp + 4 * j);
        cal->lensRangeRec[j][QZ_LR_COEFF0] = 0.0f;
        cal->lensRangeRec[j][QZ_LR_COEFF1] = 1.0f;
        const std::size_t pl = kPlanck + kPlanckStride * j;
        cal->planckStd[j][0] = rdF(lg, pl);
        cal->planckStd[j][1] = rdF(lg, pl + 4);
        cal->planckStd[j][2] = rdF(lg, pl + 8);
        const std::size_t dr = kDrift + kDriftStride * j;
        cal->pHEPCoeff[j][0] = rdF(lg, dr + 4) / s;
        cal->pHEPCoeff[j][1] = rdF(lg, dr) / (s * s);
        cal->rspnsCoeff[j][0] = 0.0f;
        cal->rspnsCoeff[j][1] = 0.0f;
    }
}

}  // namespace

int32_t QZ_ConvertLegacyCalib(QZ_CalibParam *cal, uint8_t *lg) {
    if (cal == nullptr || lg == nullptr) return QZ_ERR_NULL;
    const uint8_t kind = lg[kKind];
    const float s = rdF(lg, kCodeScale);

    cal->version = QZ_CALIB_FIRST_CURRENT_VERSION;
    cal->calibSize = QZ_CALIB_SIZE;
    cal->detectorType = kind == kKindDetector16 ? 16u : 178u;
    std::memcpy(&cal->calibReserved, lg + kReserved, sizeof cal->calibReserved);
    std::memcpy(cal->model, lg + kModel, sizeof cal->model);
    for (unsigned r = 0; r < 3; ++r) {
        cal->rangeMinTemp[r] = rdF(lg, kRangeMin + 4 * r);
        cal->rangeMaxTemp[r] = rdF(lg, kRangeMax + 4 * r);
    }

    if (kind == kKindLayoutA) {
        convertLayoutA(cal, lg, s);
    } else {
        convertLayoutB(cal, lg, s);
    }

    for (unsigned a = 0; a < 3; ++a) {
        for (unsigned c = 0; c < 3; ++c) {
            std::memcpy(cal->atmRec[5 * a + c], lg + kAtmRec + kAtmRecStride * (3 * a + c),
                        sizeof cal->atmRec[0]);
        }
    }

    cal->tempCodeScale = s;
    cal->tempCodeOffset = rdF(lg, kCodeOffset);
    cal->calibOptTrnsmit = 1.0f;

    zeroReserved(cal, 10232, 10233);
    zeroReserved(cal, 10236, 10243);
    zeroReserved(cal, 10248, 10385);

    cal->riseEstRec[0] = rdF(lg, kMaxRise);
    cal->riseEstRec[1] = 0.18f;
    cal->riseEstRec[2] = 0.12f;
    cal->riseEstRec[3] = 0.06f;
    cal->riseEstRec[4] = 0.0f;
    cal->riseEstRec[5] = 5.0f;
    cal->riseEstRec[6] = 10.0f;
    return QZ_OK;
}
