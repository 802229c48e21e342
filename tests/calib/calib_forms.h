// Builders for the two older calibration forms: the legacy layout
// (versions below 1026) and the alternative fixed-point frame. Fields are
// set by name; the offsets are those of each form's own layout.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/qz_param.h"
#include "qzrad.h"
#include "support/instance.h"

namespace qztest {

// Legacy block: 13412 bytes, all zero until set.
class LegacyBlock {
public:
    static constexpr std::size_t kSize = 13412;

    LegacyBlock() : b_(kSize, 0) {}

    std::vector<uint8_t> &bytes() { return b_; }
    uint8_t *data() { return b_.data(); }

    void version(uint32_t v) { put(0, v); }
    // legacyKind: the second byte of the word at byte 8.
    void kind(uint8_t v) { b_[9] = v; }
    void rangeMin(unsigned r, float v) { put(192 + 4 * r, v); }
    void rangeMax(unsigned r, float v) { put(204 + 4 * r, v); }
    // Layout A: sensor temperature of record q; layout B: cavity code.
    void sensorOrCode(unsigned q, float v) { put(216 + 4 * q, v); }
    void atmTemp(unsigned q, float v) { put(576 + 4 * q, v); }
    void planck(unsigned q, float R, float B, float O) {
        put(2676 + 128 * q, R);
        put(2676 + 128 * q + 4, B);
        put(2676 + 128 * q + 8, O);
    }
    float planckO(unsigned q) const { return getF(2676 + 128 * q + 8); }
    // Layout A only.
    void hep(unsigned q, float G, float hep0, float riseCode, float hep2, float hep3) {
        const std::size_t at = 8436 + 64 * q;
        put(at, G);
        put(at + 4, hep0);
        put(at + 8, riseCode);
        put(at + 12, hep2);
        put(at + 16, hep3);
    }
    // Atmosphere record p = 3 x lens + range.
    void atmRec(unsigned p, unsigned e, float v) { put(11316 + 64 * p + 4 * e, v); }
    // Layout A: response-rate c0, c1; layout B: quadratic, linear drift terms.
    void drift(unsigned q, float first, float second) {
        put(11892 + 32 * q, first);
        put(11892 + 32 * q + 4, second);
    }
    void model(const std::string &m) {
        std::memset(&b_[13332], 0, 64);
        std::memcpy(&b_[13332], m.data(), m.size() < 64 ? m.size() : 64);
    }
    void reservedWord(uint32_t v) { put(13396, v); }
    void maxRiseTemp(float v) { put(13400, v); }
    void codeScale(float v) { put(13404, v); }
    void codeOffset(float v) { put(13408, v); }

private:
    template <typename T> void put(std::size_t at, T v) { std::memcpy(&b_[at], &v, sizeof v); }
    float getF(std::size_t at) const {
        float v;
        std::memcpy(&v, &b_[at], sizeof v);
        return v;
    }
    std::vector<uint8_t> b_;
};

// Alternative block: 14336 bytes of fixed-point integers, all zero until
// set. Raw integer values are given; the decoding is the library's job.
class AltBlock {
public:
    static constexpr std::size_t kSize = 14336;

    AltBlock() : b_(kSize, 0) {}

    std::vector<uint8_t> &bytes() { return b_; }
    uint8_t *data() { return b_.data(); }

    void version(uint32_t v) { put(0, v); }
    void calibSize(uint32_t v) { put(4, v); }
    void detectorType(uint32_t v) { put(8, v); }
    void reservedWord(uint32_t v) { put(12, v); }
    void model(const std::string &m) {
        std::memset(&b_[16], 0, 64);
        std::memcpy(&b_[16], m.data(), m.size() < 64 ? m.size() : 64);
    }
    void rangeMin(unsigned r, int32_t v) { put(80 + 4 * r, v); }        // x256
    void rangeMax(unsigned r, int32_t v) { put(100 + 4 * r, v); }       // x256
    void sensorTemp(unsigned k, int32_t v) { put(120 + 4 * k, v); }     // x50
    void cavTemp(unsigned k, int32_t v) { put(620 + 4 * k, v); }        // x50
    void atmTemp(unsigned k, int32_t v) { put(1120 + 4 * k, v); }       // x50
    void planck(unsigned j, unsigned e, int32_t v) { put(1620 + 68 * j + 4 * e, v); }  // B x2^14, else x2^8
    void lensRange(unsigned k, unsigned e, int32_t v) { put(3320 + 36 * k + 4 * e, v); }
    void hepCoeff(unsigned j, unsigned e, int32_t v) { put(7820 + 32 * j + 4 * e, v); }  // x2^14
    void atmRec(unsigned m, unsigned e, int32_t v) { put(8620 + 32 * m + 4 * e, v); }
    void rspns(unsigned j, unsigned e, int64_t v) { put(9424 + 64 * j + 8 * e, v); }  // x2^32
    // The code scale x50 is also the form marker.
    void codeScale(int32_t v) { put(11024, v); }
    void codeOffset(int32_t v) { put(11028, v); }       // x50
    void optTrnsmit(uint32_t v) { put(11032, v); }      // x1000, unsigned
    void riseEst(unsigned e, int32_t v) { put(11200 + 4 * e, v); }
    void hepRefTemp(unsigned k, int32_t v) { put(11228 + 4 * k, v); }  // x50
    void verNum(unsigned i, uint16_t v) { put(11728 + 2 * i, v); }
    void verYear(uint16_t v) { put(11736, v); }
    void verMonth(uint8_t v) { b_[11738] = v; }
    void verDay(uint8_t v) { b_[11739] = v; }

    // Any 32-bit word, for filling areas the conversion must not carry.
    void word(std::size_t at, uint32_t v) { put(at, v); }

private:
    template <typename T> void put(std::size_t at, T v) { std::memcpy(&b_[at], &v, sizeof v); }
    std::vector<uint8_t> b_;
};

// The calibration area of an instance, a block as bytes, and a text query.
inline std::vector<uint8_t> areaBytes(const Instance &inst) {
    const auto *p = static_cast<const QZ_Param *>(inst.handle());
    const auto *a = reinterpret_cast<const uint8_t *>(p->pCalibParam);
    return std::vector<uint8_t>(a, a + QZ_CALIB_SIZE);
}

inline std::vector<uint8_t> bytesOf(const QZ_CalibParam &c) {
    const auto *a = reinterpret_cast<const uint8_t *>(&c);
    return std::vector<uint8_t>(a, a + sizeof c);
}

inline std::string queryText(const Instance &inst, int32_t key) {
    char text[256];
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(QZ_GetConfig(inst.handle(), key, text, 256), QZ_OK);
    return std::string(text, strnlen(text, sizeof text));
}

}  // namespace qztest
