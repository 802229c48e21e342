// Temperature map: every pixel of a raw frame looked up in a table that the
// host obtained earlier from frame service key 1. The base gray may have
// drifted since the build; shifting every gray by that drift lets one table
// serve many frames. Labelled target pixels clearly off the atmosphere
// temperature can be divided by their size-of-source factor.
#include <cmath>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/numeric.h"
#include "products/products.h"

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

// The host's map may start at any address: entries are stored as bytes (a
// plain store once compiled).
template <typename Entry>
inline void storeEntry(Entry *out, uint32_t i, Entry v) {
    std::memcpy(reinterpret_cast<uint8_t *>(out) + std::size_t{i} * sizeof(Entry), &v, sizeof v);
}

template <typename Entry>
void lookupRange(const uint16_t *frame, const Entry *table, Entry *out, uint32_t from, uint32_t n, int32_t shift) {
    for (uint32_t i = from; i < n; ++i) storeEntry(out, i, table[tableIndex(frame[i], shift)]);
}

#if defined(__SSE2__) && defined(__x86_64__)
// Eight table indices clamp(gray - shift, 0, 16383) at once in saturating
// 16-bit arithmetic. The shift is held to +-65535 first: beyond that every
// index lands on the same end of the table either way. Grays above the
// 14-bit range are shifted and held like any other, as in tableIndex.
class IndexVec {
public:
    explicit IndexVec(int32_t shift) {
        const int32_t s = shift > 65535 ? 65535 : (shift < -65535 ? -65535 : shift);
        down_ = _mm_set1_epi16(static_cast<short>(static_cast<uint16_t>(s > 0 ? s : 0)));
        up_ = _mm_set1_epi16(static_cast<short>(static_cast<uint16_t>(s < 0 ? -s : 0)));
        top_ = _mm_set1_epi16(static_cast<short>(QZ_GRAY_MAX));
    }
    // The indices of grays g8[0..7], lanes 0-3 in *lo and 4-7 in *hi, 16 bits each.
    void operator()(const uint16_t *g8, uint64_t *lo, uint64_t *hi) const {
        __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i *>(g8));
        g = _mm_adds_epu16(_mm_subs_epu16(g, down_), up_);  // gray - shift, held to 0..65535
        g = _mm_sub_epi16(g, _mm_subs_epu16(g, top_));      // at most 16383
        *lo = static_cast<uint64_t>(_mm_cvtsi128_si64(g));
        *hi = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(g, g)));
    }

private:
    __m128i down_, up_, top_;
};

// Pixels per block of the clamp-free lookup: the test of a block costs a
// few vector operations, small beside its 64 lookups.
constexpr uint32_t kBlock = 64;

// Whether every gray of a block of kBlock, shifted, lies inside the table:
// shift <= gray <= 16383 + shift for each. The grays are compared as signed
// 16-bit words after flipping their top bit (SSE2 has no unsigned compare).
class InTable {
public:
    explicit InTable(int32_t shift) {
        // Grays are 0..65535: the bounds held to that span decide the same.
        const int64_t lo = shift < 0 ? 0 : shift;
        const int64_t hi = int64_t{QZ_GRAY_MAX} + shift;
        possible_ = shift <= 65535 && hi >= 0;
        const int64_t hiHeld = hi > 65535 ? 65535 : hi;
        lo_ = _mm_set1_epi16(static_cast<short>((lo > 65535 ? 65535 : lo) ^ 0x8000));
        hi_ = _mm_set1_epi16(static_cast<short>(hiHeld ^ 0x8000));
    }
    bool operator()(const uint16_t *g) const {
        if (!possible_) return false;
        const __m128i flip = _mm_set1_epi16(static_cast<short>(0x8000));
        __m128i bad = _mm_setzero_si128();
        for (uint32_t j = 0; j < kBlock; j += 8) {
            const __m128i v = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(g + j)), flip);
            bad = _mm_or_si128(bad, _mm_or_si128(_mm_cmplt_epi16(v, lo_), _mm_cmpgt_epi16(v, hi_)));
        }
        return _mm_movemask_epi8(bad) == 0;
    }

private:
    bool possible_;
    __m128i lo_, hi_;
};
#endif

}  // namespace

// The lookup of the map without compensation, pixel by pixel from `from` to
// n: the form of builds without the vector path (no SSE2, or no 64-bit
// registers to take the indices from) and the tail of the eight-pixel loops.
void QZ_TempMapLookupScalar(const uint16_t *frame, const float *table, float *out, uint32_t from, uint32_t n,
                            int32_t shift) {
    lookupRange(frame, table, out, from, n, shift);
}

void QZ_TempMapLookupScalar(const uint16_t *frame, const uint16_t *table, uint16_t *out, uint32_t from,
                            uint32_t n, int32_t shift) {
    lookupRange(frame, table, out, from, n, shift);
}

// out[i] = table[clamp(frame[i] - shift, 0, 16383)] for i < n. The table
// reads are scalar loads either way. A camera's grays stay well inside the
// table almost always: a block whose shifted grays all lie in 0..16383 is
// looked up without the clamp (the same index, so the same entry); a block
// that touches either end takes the clamped loop, eight indices at a time.
void QZ_TempMapLookup(const uint16_t *frame, const float *table, float *out, uint32_t n, int32_t shift) {
    uint32_t i = 0;
#if defined(__SSE2__) && defined(__x86_64__)
    const IndexVec index(shift);
    const InTable inTable(shift);
    for (; i + kBlock <= n; i += kBlock) {
        const uint16_t *g = frame + i;
        if (inTable(g)) {
            // Every index is gray - shift here, inside the table.
            uint8_t *o = reinterpret_cast<uint8_t *>(out) + std::size_t{i} * sizeof(float);
            for (std::size_t j = 0; j < kBlock; j += 8)
#pragma GCC unroll 8
                for (std::size_t l = 0; l < 8; ++l) {
                    const float v = table[static_cast<uint32_t>(static_cast<int32_t>(g[j + l]) - shift)];
                    std::memcpy(o + (j + l) * sizeof(float), &v, sizeof v);
                }
            continue;
        }
        for (uint32_t j = 0; j < kBlock; j += 8) {
            uint64_t lo, hi;
            index(g + j, &lo, &hi);
            const uint32_t o = i + j;
            storeEntry(out, o + 0, table[lo & 0xFFFFu]);
            storeEntry(out, o + 1, table[(lo >> 16) & 0xFFFFu]);
            storeEntry(out, o + 2, table[(lo >> 32) & 0xFFFFu]);
            storeEntry(out, o + 3, table[lo >> 48]);
            storeEntry(out, o + 4, table[hi & 0xFFFFu]);
            storeEntry(out, o + 5, table[(hi >> 16) & 0xFFFFu]);
            storeEntry(out, o + 6, table[(hi >> 32) & 0xFFFFu]);
            storeEntry(out, o + 7, table[hi >> 48]);
        }
    }
    for (; i + 8 <= n; i += 8) {
        uint64_t lo, hi;
        index(frame + i, &lo, &hi);
        storeEntry(out, i + 0, table[lo & 0xFFFFu]);
        storeEntry(out, i + 1, table[(lo >> 16) & 0xFFFFu]);
        storeEntry(out, i + 2, table[(lo >> 32) & 0xFFFFu]);
        storeEntry(out, i + 3, table[lo >> 48]);
        storeEntry(out, i + 4, table[hi & 0xFFFFu]);
        storeEntry(out, i + 5, table[(hi >> 16) & 0xFFFFu]);
        storeEntry(out, i + 6, table[(hi >> 32) & 0xFFFFu]);
        storeEntry(out, i + 7, table[hi >> 48]);
    }
#endif
    QZ_TempMapLookupScalar(frame, table, out, i, n, shift);
}

void QZ_TempMapLookup(const uint16_t *frame, const uint16_t *table, uint16_t *out, uint32_t n, int32_t shift) {
    uint32_t i = 0;
#if defined(__SSE2__) && defined(__x86_64__)
    const IndexVec index(shift);
    for (; i + 8 <= n; i += 8) {
        uint64_t lo, hi;
        index(frame + i, &lo, &hi);
        // Eight codes gathered into one 16-byte store.
        __m128i v = _mm_cvtsi32_si128(table[lo & 0xFFFFu]);
        v = _mm_insert_epi16(v, table[(lo >> 16) & 0xFFFFu], 1);
        v = _mm_insert_epi16(v, table[(lo >> 32) & 0xFFFFu], 2);
        v = _mm_insert_epi16(v, table[lo >> 48], 3);
        v = _mm_insert_epi16(v, table[hi & 0xFFFFu], 4);
        v = _mm_insert_epi16(v, table[(hi >> 16) & 0xFFFFu], 5);
        v = _mm_insert_epi16(v, table[(hi >> 32) & 0xFFFFu], 6);
        v = _mm_insert_epi16(v, table[hi >> 48], 7);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), v);
    }
#endif
    QZ_TempMapLookupScalar(frame, table, out, i, n, shift);
}

// Zeroes codes[from..n-1] one code at a time.
void QZ_ClearCodesScalar(uint16_t *codes, uint32_t from, uint32_t n) {
    for (uint32_t i = from; i < n; ++i) codes[i] = 0;
}

// Zeroes codes[0..n-1], the second half of a 16-bit map, with ordinary
// stores like the lookup's own: for a block of a map's size the C library's
// memset may switch to streaming stores, which bypass the cache the host
// reads the map from.
void QZ_ClearCodes(uint16_t *codes, uint32_t n) {
    uint32_t i = 0;
#if defined(__SSE2__)
    const __m128i z = _mm_setzero_si128();
    for (; i + 8 <= n; i += 8) _mm_storeu_si128(reinterpret_cast<__m128i *>(codes + i), z);
#endif
    QZ_ClearCodesScalar(codes, i, n);
}

namespace {

// A pixel's temperature is divided by its size-of-source factor when it lies
// outside the pass band around the air temperature, on a target, and the
// calibration has an object diameter.
inline bool dividesPixel(float t, float atmTemp, bool calibrated, uint8_t label) {
    return std::fabs(t - atmTemp) > kPassBand && calibrated && label != 0;
}
inline bool calibrated(const QZ_Param *p) { return qz_atmRec(p)[QZ_ATM_CALIB_OBJ_DIAMETER] != 0.0f; }

// The temperature of a 16-bit code and back, at `scale` steps per kelvin.
inline float codeTemp(uint16_t code, float scale) { return (1.0f / scale) * static_cast<float>(code) - QZ_KELVIN; }
inline uint16_t tempCode(float t, float scale) { return static_cast<uint16_t>(qz_trunc((t + QZ_KELVIN) * scale)); }

}  // namespace

int32_t QZ_PixelSSEComp(const QZ_Param *p, float temp, uint8_t label, int32_t index, float *out) {
    if (p == nullptr || out == nullptr) return QZ_ERR_NULL;
    float t = temp;
    if (dividesPixel(t, p->atm.atmTemp, calibrated(p), label)) {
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
    float t = codeTemp(code, s);
    if (dividesPixel(t, p->atm.atmTemp, calibrated(p), label)) {
        if (p->fsMap == nullptr) return QZ_ERR_NULL;
        if (index < 0 || static_cast<uint32_t>(index) >= p->createPixels) return QZ_ERR_VALUE;
        t = t / p->fsMap[index];
    }
    *out = tempCode(t, s);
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
            QZ_TempMapLookup(frame, static_cast<const uint16_t *>(tableAddr), codes, n, shift);
            QZ_ClearCodes(codes + n, n);
        } else {
            QZ_TempMapLookup(frame, static_cast<const float *>(tableAddr), static_cast<float *>(out), n, shift);
        }
        return QZ_OK;
    }

    // The factor map and the label map belong to the labelling of the
    // instance; they cover the frame size the instance was created for.
    const uint8_t *labels = p->iveCCLFlag == 1 ? p->sseTarget.labelImage : p->pLabelMap;
    if (labels == nullptr || p->fsMap == nullptr) return QZ_ERR_NULL;
    if (n > p->createPixels) return QZ_ERR_VALUE;

    // What QZ_PixelSSEComp checks per pixel holds for the whole map here: the
    // factor map exists, every index is inside it, and the active
    // compensation implies a calibrated object diameter. Every pixel is
    // written, so the map needs no clearing first.
    const float atmTemp = p->atm.atmTemp;
    const float *factor = p->fsMap;
    if (u16) {
        const auto *table = static_cast<const uint16_t *>(tableAddr);
        auto *codes = static_cast<uint16_t *>(out);
        const float scale = static_cast<float>(p->tableScale);
        for (uint32_t i = 0; i < n; ++i) {
            float t = codeTemp(table[tableIndex(frame[i], shift)], scale);
            if (dividesPixel(t, atmTemp, true, labels[i])) t = t / factor[i];
            storeEntry(codes, i, tempCode(t, scale));
        }
        QZ_ClearCodes(codes + n, n);
    } else {
        const auto *table = static_cast<const float *>(tableAddr);
        auto *temps = static_cast<float *>(out);
        for (uint32_t i = 0; i < n; ++i) {
            float t = table[tableIndex(frame[i], shift)];
            if (dividesPixel(t, atmTemp, true, labels[i])) t = t / factor[i];
            storeEntry(temps, i, t);
        }
    }
    return QZ_OK;
}
