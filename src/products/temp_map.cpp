// Temperature map: every pixel of a raw frame looked up in a table that the
// host obtained earlier from frame service key 1. The base gray may have
// drifted since the build; shifting every gray by that drift lets one table
// serve many frames. Labelled target pixels clearly off the atmosphere
// temperature can be divided by their size-of-source factor.
#include <cmath>
#include <cstddef>
#include <cstring>

#include "frame/frame.h"
#include "products/products.h"
#include "radiometry/numeric.h"

namespace {

// Targets within this distance of the atmosphere temperature pass unchanged.
constexpr float kPassBand = 15.0f;

// A shift beyond the 16-bit gray span puts every index on the same end of the
// table; holding it here keeps the per-pixel arithmetic in 32 bits.
constexpr int64_t kShiftBound = 100000;

bool pixelCompActive(const QZ_Param *p) {
    const float *rec = qz_atmRec(p);
    return p->sseCompFlag == 1 && p->livBodyFlag != 1 && rec[QZ_ATM_CALIB_OBJ_DIAMETER] != 0.0f &&
           p->fsMapMemFlag != 0 && rec[QZ_ATM_TAG_DIAMETER] > 1.0f;
}

// Table index of a pixel gray: gray - shift, held inside the table.
inline uint32_t tableIndex(uint32_t gray, int32_t shift) {
    const int32_t i = static_cast<int32_t>(gray) - shift;
    if (i < 0) return 0;
    if (i > QZ_GRAY_MAX) return QZ_GRAY_MAX;
    return static_cast<uint32_t>(i);
}

template <typename Entry>
void lookupAll(const uint16_t *frame, const Entry *table, Entry *out, uint32_t n, int32_t shift) {
    for (uint32_t i = 0; i < n; ++i) out[i] = table[tableIndex(frame[i], shift)];
}

bool divides(const QZ_Param *p, float t, uint8_t label) {
    return std::fabs(t - p->atm.atmTemp) > kPassBand && qz_atmRec(p)[QZ_ATM_CALIB_OBJ_DIAMETER] != 0.0f &&
           label != 0;
}

}  // namespace

int32_t QZ_PixelSSEComp(const QZ_Param *p, float temp, uint8_t label, int32_t index, float *out) {
    if (p == nullptr || out == nullptr) return QZ_ERR_NULL;
    float t = temp;
    if (divides(p, t, label)) {
        if (p->fsMap == nullptr) return QZ_ERR_NULL;
        if (index < 0 || static_cast<uint32_t>(index) >= p->createPixels) return QZ_ERR_VALUE;
        t = t / p->fsMap[index];
    }
    *out = t;
    return QZ_OK;
}

int32_t QZ_PixelSSECompU16(const QZ_Param *p, uint16_t code, uint8_t label, int32_t index, uint16_t *out) {
    if (p == nullptr || out == nullptr) return QZ_ERR_NULL;
    const float s = static_cast<float>(p->tableScale);
    float t = (1.0f / s) * static_cast<float>(code) - QZ_KELVIN;
    if (divides(p, t, label)) {
        if (p->fsMap == nullptr) return QZ_ERR_NULL;
        if (index < 0 || static_cast<uint32_t>(index) >= p->createPixels) return QZ_ERR_VALUE;
        t = t / p->fsMap[index];
    }
    *out = static_cast<uint16_t>(qz_trunc((t + QZ_KELVIN) * s));
    return QZ_OK;
}

int32_t QZ_GetTempMap(const QZ_Param *p, const QZ_TempMapInput *in, void *out) {
    if (p == nullptr || in == nullptr || out == nullptr) return QZ_ERR_NULL;
    // The host's block may sit at any address: its two addresses are copied out.
    const uint16_t *frame;
    const void *tableAddr;
    std::memcpy(&frame, reinterpret_cast<const uint8_t *>(in) + offsetof(QZ_TempMapInput, frame), sizeof frame);
    std::memcpy(&tableAddr, reinterpret_cast<const uint8_t *>(in) + offsetof(QZ_TempMapInput, table),
                sizeof tableAddr);
    if (frame == nullptr || tableAddr == nullptr) return QZ_ERR_NULL;
    const uint32_t n = uint32_t{p->width} * p->height;
    const std::size_t outBytes = std::size_t{n} * 4u;

    if (p->frameInfo.measHoldFlag1 != 0 || p->frameInfo.measHoldFlag2 != 0) {
        std::memset(out, 0, outBytes);
        return QZ_OK;
    }

    int64_t shift64 = int64_t{p->curBaseGray} - int64_t{p->tableBaseGray};
    if (shift64 > kShiftBound) shift64 = kShiftBound;
    if (shift64 < -kShiftBound) shift64 = -kShiftBound;
    const int32_t shift = static_cast<int32_t>(shift64);
    const bool u16 = p->tableU16Flag == 1;

    // The compensation conditions cannot change during a map: decided once.
    if (!pixelCompActive(p)) {
        if (u16) {
            auto *codes = static_cast<uint16_t *>(out);
            lookupAll(frame, static_cast<const uint16_t *>(tableAddr), codes, n, shift);
            std::memset(codes + n, 0, std::size_t{n} * sizeof(uint16_t));
        } else {
            lookupAll(frame, static_cast<const float *>(tableAddr), static_cast<float *>(out), n, shift);
        }
        return QZ_OK;
    }

    // The factor map and the label map belong to the labelling of the
    // instance; they cover the frame size the instance was created for.
    const uint8_t *labels = p->iveCCLFlag == 1 ? p->sseTarget.labelImage : p->pLabelMap;
    if (labels == nullptr || p->fsMap == nullptr) return QZ_ERR_NULL;
    if (n > p->createPixels) return QZ_ERR_VALUE;

    std::memset(out, 0, outBytes);
    if (u16) {
        const auto *table = static_cast<const uint16_t *>(tableAddr);
        auto *codes = static_cast<uint16_t *>(out);
        for (uint32_t i = 0; i < n; ++i) {
            const uint16_t c = table[tableIndex(frame[i], shift)];
            if (int32_t s = QZ_PixelSSECompU16(p, c, labels[i], static_cast<int32_t>(i), &codes[i]); s != QZ_OK)
                return s;
        }
    } else {
        const auto *table = static_cast<const float *>(tableAddr);
        auto *temps = static_cast<float *>(out);
        for (uint32_t i = 0; i < n; ++i) {
            const float t = table[tableIndex(frame[i], shift)];
            if (int32_t s = QZ_PixelSSEComp(p, t, labels[i], static_cast<int32_t>(i), &temps[i]); s != QZ_OK)
                return s;
        }
    }
    return QZ_OK;
}
