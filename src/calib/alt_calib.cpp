// Conversion of the alternative fixed-point block: the same 14336-byte frame
// as the current form with almost every quantity stored as an integer. The
// result is a complete current-form block built from zero.
#include <cstring>

#include "calib/calib.h"

namespace {

// Scaling factors of the fixed-point fields (exact powers of two).
constexpr float kPow2m8 = 0x1p-8f;
constexpr float kPow2m14 = 0x1p-14f;
constexpr float kPow2m16 = 0x1p-16f;
constexpr float kPow2m20 = 0x1p-20f;
constexpr float kPow2m32 = 0x1p-32f;

// Source offsets that differ from the current form.
constexpr std::size_t kSrcRspns = 9424;        // + 64j + 8e: signed 64-bit
constexpr std::size_t kSrcCodeScale = QZ_ALT_MARKER_OFFSET;  // x50, also the form marker
constexpr std::size_t kSrcCodeOffset = 11028;
constexpr std::size_t kSrcOptTrnsmit = 11032;  // unsigned, x1000
constexpr std::size_t kSrcRiseEst = 11200;
constexpr std::size_t kSrcHepRef = 11228;      // + 4k
constexpr std::size_t kSrcVerNum = 11728;      // u16 x 5 (four numbers, year)
constexpr std::size_t kSrcVerMonth = 11738;    // u8 month, u8 day

static_assert(QZ_FRAME_SCRATCH_BYTES >= 2 * QZ_CALIB_SIZE, "two scratch copies of the block");

int32_t i32(const uint8_t *b, std::size_t at) {
    int32_t v;
    std::memcpy(&v, b + at, sizeof v);
    return v;
}
// The integer converted to f32 first; every scaling is then done in f32.
float f(const uint8_t *b, std::size_t at) { return static_cast<float>(i32(b, at)); }

}  // namespace

int32_t QZ_ConvertAltCalib(QZ_Param *p, const uint8_t *alt) {
    if (p == nullptr || alt == nullptr) return QZ_ERR_NULL;
    // Both scratch copies live in the instance's frame scratch, which holds
    // nothing between calls: the source first (it may be any memory, even
    // the area itself), then the block being built.
    uint8_t *src = p->pFrameScratch;
    auto *out = reinterpret_cast<QZ_CalibParam *>(p->pFrameScratch + QZ_CALIB_SIZE);
    std::memmove(src, alt, QZ_CALIB_SIZE);
    std::memset(static_cast<void *>(out), 0, QZ_CALIB_SIZE);

    std::memcpy(&out->version, src + offsetof(QZ_CalibParam, version), 4);
    std::memcpy(&out->calibSize, src + offsetof(QZ_CalibParam, calibSize), 4);
    std::memcpy(&out->detectorType, src + offsetof(QZ_CalibParam, detectorType), 4);
    std::memcpy(&out->calibReserved, src + offsetof(QZ_CalibParam, calibReserved), 4);
    std::memcpy(out->model, src + offsetof(QZ_CalibParam, model), sizeof out->model);

    for (unsigned r = 0; r < 5; ++r) {
        out->rangeMinTemp[r] = f(src, offsetof(QZ_CalibParam, rangeMinTemp) + 4 * r) / 256.0f;
    }
    for (unsigned r = 0; r < 5; ++r) {
        out->rangeMaxTemp[r] = f(src, offsetof(QZ_CalibParam, rangeMaxTemp) + 4 * r) / 256.0f;
    }
    for (unsigned k = 0; k < QZ_CASES_K; ++k) {
        out->calibSensorTemp[k] = f(src, offsetof(QZ_CalibParam, calibSensorTemp) + 4 * k) / 50.0f;
    }
    for (unsigned k = 0; k < QZ_CASES_K; ++k) {
        out->calibCavTemp[k] = f(src, offsetof(QZ_CalibParam, calibCavTemp) + 4 * k) / 50.0f;
    }
    for (unsigned k = 0; k < QZ_CASES_K; ++k) {
        out->calibAtmTemp[k] = f(src, offsetof(QZ_CalibParam, calibAtmTemp) + 4 * k) / 50.0f;
    }
    for (unsigned j = 0; j < QZ_CASES_J; ++j) {
        for (unsigned e = 0; e < 17; ++e) {
            const float v = f(src, offsetof(QZ_CalibParam, planckStd) + 68 * j + 4 * e);
            out->planckStd[j][e] = v * (e == 1 ? kPow2m14 : kPow2m8);
        }
    }
    for (unsigned k = 0; k < QZ_CASES_K; ++k) {
        const std::size_t at = offsetof(QZ_CalibParam, lensRangeRec) + 36 * k;
        out->lensRangeRec[k][0] = f(src, at) * kPow2m16;
        out->lensRangeRec[k][1] = f(src, at + 4) * kPow2m20;
        for (unsigned e = 2; e <= 8; ++e) out->lensRangeRec[k][e] = f(src, at + 4 * e) * kPow2m14;
    }
    for (unsigned j = 0; j < QZ_CASES_J; ++j) {
        for (unsigned e = 0; e < 8; ++e) {
            out->pHEPCoeff[j][e] = f(src, offsetof(QZ_CalibParam, pHEPCoeff) + 32 * j + 4 * e) * kPow2m14;
        }
    }
    for (unsigned m = 0; m < QZ_CASES_M; ++m) {
        const std::size_t at = offsetof(QZ_CalibParam, atmRec) + 32 * m;
        out->atmRec[m][0] = f(src, at);
        out->atmRec[m][1] = f(src, at + 4);
        out->atmRec[m][2] = f(src, at + 8) / 100.0f;
        for (unsigned e = 3; e <= 7; ++e) out->atmRec[m][e] = f(src, at + 4 * e) * kPow2m14;
    }
    for (unsigned j = 0; j < QZ_CASES_J; ++j) {
        for (unsigned e = 0; e < 8; ++e) {
            int64_t v;
            std::memcpy(&v, src + kSrcRspns + 64 * j + 8 * e, sizeof v);
            out->rspnsCoeff[j][e] = static_cast<float>(v) * kPow2m32;
        }
    }
    out->tempCodeScale = f(src, kSrcCodeScale) / 50.0f;
    out->tempCodeOffset = f(src, kSrcCodeOffset) / 50.0f;
    {
        uint32_t v;
        std::memcpy(&v, src + kSrcOptTrnsmit, sizeof v);
        out->calibOptTrnsmit = static_cast<float>(v) / 1000.0f;
    }
    out->riseEstRec[QZ_RISE_MAX] = f(src, kSrcRiseEst) / 50.0f;
    for (unsigned e = 1; e <= 3; ++e) out->riseEstRec[e] = f(src, kSrcRiseEst + 4 * e) / 100000.0f;
    for (unsigned e = 4; e <= 6; ++e) out->riseEstRec[e] = f(src, kSrcRiseEst + 4 * e) / 50.0f;
    for (unsigned k = 0; k < QZ_CASES_K; ++k) {
        out->calibHepRefTemp[k] = f(src, kSrcHepRef + 4 * k) / 50.0f;
    }
    std::memcpy(out->calibVerNum, src + kSrcVerNum, sizeof out->calibVerNum);
    std::memcpy(&out->calibVerYear, src + kSrcVerNum + 8, sizeof out->calibVerYear);
    out->calibVerMonth = src[kSrcVerMonth];
    out->calibVerDay = src[kSrcVerMonth + 1];

    std::memcpy(static_cast<void *>(p->pCalibParam), out, QZ_CALIB_SIZE);
    return QZ_OK;
}
