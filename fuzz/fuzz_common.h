// Shared pieces of the fuzz targets: a byte reader over the fuzzer's input,
// a small instance in blocks owned by the target, and a valid calibration
// block that the input may change in a few fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <utility>
#include <vector>

#include "qzrad.h"
#include "support/calib_builder.h"

namespace qzfuzz {

// Reads values from the input; past its end it yields zeros.
class Reader {
public:
    Reader(const uint8_t *data, std::size_t size) : data_(data), size_(size) {}
    std::size_t left() const { return size_ - at_; }
    void bytes(void *out, std::size_t n) {
        const std::size_t take = n < left() ? n : left();
        std::memcpy(out, data_ + at_, take);
        std::memset(static_cast<uint8_t *>(out) + take, 0, n - take);
        at_ += take;
    }
    template <class T> T get() {
        T v;
        bytes(&v, sizeof v);
        return v;
    }

private:
    const uint8_t *data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// One instance of width x height, created afresh for every input (QZ_Create
// resets it), in blocks allocated once per process and size and reused: a
// fresh 1.4 MB second block per input cost more than the input itself.
class Instance {
public:
    Instance(int32_t width, int32_t height, uint32_t fsMapMemFlag) {
        QZ_CreateParam cp{width, height, fsMapMemFlag};
        QZ_MemTab tab[2];
        if (QZ_GetMemSize(&cp, tab) != QZ_OK) std::abort();
        for (int i = 0; i < 2; ++i) tab[i].base = block(i, tab[i].size);
        if (QZ_Create(&cp, tab, &handle_) != QZ_OK) std::abort();
    }
    void *handle() const { return handle_; }

private:
    // The process's block i of exactly size bytes (so AddressSanitizer sees
    // an access beyond it), one per size the target uses.
    static void *block(int i, uint32_t size) {
        struct Kept {
            std::vector<std::pair<uint32_t, void *>> blocks;
            ~Kept() {
                for (auto &b : blocks) std::free(b.second);
            }
        };
        static Kept kept[2];
        for (auto &b : kept[i].blocks)
            if (b.first == size) return b.second;
        void *base = std::aligned_alloc(128, size);
        if (base == nullptr) std::abort();
        kept[i].blocks.emplace_back(size, base);
        return base;
    }
    void *handle_ = nullptr;
};

// A width x height image drawn from 13 input bytes: background gray, noise
// amplitude and seed, then the centre, radius and gray of one round target.
// Unless raw, the grays stay in the 14-bit range of the detector.
inline void drawImage(Reader &in, int32_t w, int32_t h, bool raw, uint16_t *out) {
    const uint32_t base = in.get<uint16_t>(), noise = in.get<uint16_t>() % 4096u + 1u;
    uint32_t seed = in.get<uint32_t>();
    const int32_t cx = in.get<uint8_t>() % w, cy = in.get<uint8_t>() % h, r = in.get<uint8_t>() % 16;
    const uint32_t target = in.get<uint16_t>();
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const bool inTarget = (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
            const uint32_t g = (inTarget ? target : base) + (seed >> 16) % noise;
            out[static_cast<std::size_t>(y) * w + x] = static_cast<uint16_t>(raw ? g : g & 0x3FFFu);
        }
}

// A runtime parameter from the input: the id, and with bit 6 of the id byte
// a small value (0..3, where the flags and modes live) instead of any value.
inline void setParam(void *handle, Reader &in) {
    const uint8_t id = in.get<uint8_t>();
    const int32_t value = in.get<int32_t>();
    QZ_ParamRec rec{id % 64u, (id & 64u) ? static_cast<int32_t>(static_cast<uint32_t>(value) % 4u) : value};
    QZ_SetConfig(handle, QZ_CFG_SET_PARAM, &rec, sizeof rec);
}

// The test camera's current-form block with size-of-source calibration on
// every lens and range (a 20-pixel calibration object, band segmentation of
// 60 grays, region geometry), so that a measuring target starts where the
// measurement runs: tables, maps, background and size-of-source compensation,
// labelling, region analysis and smoothing.
inline const std::vector<uint8_t> &validCalib() {
    static const std::vector<uint8_t> block = [] {
        QZ_CalibParam cal = qztest::makeCalib();
        for (auto &rec : cal.atmRec) {
            rec[QZ_ATM_SSE_SCALE] = 0.5f;
            rec[QZ_ATM_SSE_POWER] = 1.0f;
            rec[QZ_ATM_TAG_DIAMETER] = 1.0f;
            rec[QZ_ATM_CALIB_OBJ_DIAMETER] = 20.0f;
            rec[QZ_ATM_SEG_THRD] = 60.0f;
        }
        return qztest::calibBytes(cal);
    }();
    return block;
}

// Loads the valid block after up to three changes read from the input, each
// a 32-bit word of the block (its index, then its new value), so the fuzzer
// explores blocks next to a working camera rather than random ones.
inline int32_t loadValidCalib(void *handle, Reader &in) {
    static std::vector<uint8_t> block;
    block = validCalib();
    const unsigned edits = in.get<uint8_t>() % 4u;
    for (unsigned i = 0; i < edits; ++i) {
        const std::size_t word = in.get<uint16_t>() % (block.size() / 4);
        const uint32_t value = in.get<uint32_t>();
        std::memcpy(block.data() + 4 * word, &value, sizeof value);
    }
    return QZ_SetConfig(handle, QZ_CFG_CALIB, block.data(), static_cast<int32_t>(block.size()));
}

}  // namespace qzfuzz
