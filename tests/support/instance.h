// Test instance: the two caller blocks the library works in, each surrounded
// by guard bytes that are checked when the instance goes away, so any write
// outside the caller's memory fails the test that caused it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "qzrad.h"

namespace qztest {

// One caller block of `size` usable bytes, 128-byte aligned, with guard
// zones before and after it.
class GuardedBlock {
public:
    static constexpr std::size_t kGuard = 256;
    static constexpr uint8_t kPattern = 0xA5;

    explicit GuardedBlock(std::size_t size, uint8_t fill = 0xCD);
    uint8_t *data() { return data_; }
    std::size_t size() const { return size_; }
    // True when no guard byte changed.
    bool guardsIntact() const;

private:
    std::vector<uint8_t> storage_;
    uint8_t *data_ = nullptr;
    std::size_t size_ = 0;
};

// A created instance. Construction asserts success; the destructor checks
// the guards of both blocks (a gtest failure, not an abort).
class Instance {
public:
    explicit Instance(int32_t width = 64, int32_t height = 48, uint32_t fsMapMemFlag = 0);
    ~Instance();
    Instance(const Instance &) = delete;
    Instance &operator=(const Instance &) = delete;

    void *handle() const { return handle_; }
    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    GuardedBlock &first() { return *first_; }
    GuardedBlock &second() { return *second_; }
    bool guardsIntact() const { return first_->guardsIntact() && second_->guardsIntact(); }

    // Runtime parameter helpers (configuration key 1 / query key 1).
    int32_t set(uint32_t id, int32_t value);
    int32_t get(uint32_t id) const;
    // Configuration key 6 with the whole block.
    int32_t loadCalib(const void *block, int32_t size);

private:
    int32_t width_, height_;
    GuardedBlock *first_ = nullptr;
    GuardedBlock *second_ = nullptr;
    void *handle_ = nullptr;
};

}  // namespace qztest
