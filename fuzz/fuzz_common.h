// Shared pieces of the fuzz targets: a byte reader over the fuzzer's input
// and a small instance in blocks owned by the target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "qzrad.h"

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

// One instance of width x height, created afresh for every input. The blocks
// are allocated once per process and reused.
class Instance {
public:
    Instance(int32_t width, int32_t height, uint32_t fsMapMemFlag) {
        QZ_CreateParam cp{width, height, fsMapMemFlag};
        QZ_MemTab tab[2];
        if (QZ_GetMemSize(&cp, tab) != QZ_OK) std::abort();
        for (int i = 0; i < 2; ++i) {
            blocks_[i] = static_cast<uint8_t *>(std::aligned_alloc(128, tab[i].size));
            tab[i].base = blocks_[i];
        }
        if (QZ_Create(&cp, tab, &handle_) != QZ_OK) std::abort();
    }
    ~Instance() {
        std::free(blocks_[0]);
        std::free(blocks_[1]);
    }
    void *handle() const { return handle_; }

private:
    uint8_t *blocks_[2] = {nullptr, nullptr};
    void *handle_ = nullptr;
};

}  // namespace qzfuzz
