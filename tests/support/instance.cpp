/*
 * Builds the memory the library under test works in and checks that writes stay inside it. The
 * library is first asked for two block sizes, each block is then allocated between pattern bytes,
 * and the handle is created on top of them. Parameter and calibration calls go through that
 * handle. On destruction the guards are compared before the blocks are freed.
 */
#include "support/instance.h"

#include <gtest/gtest.h>

#include <cstring>

namespace qztest {

GuardedBlock::GuardedBlock(std::size_t size, uint8_t fill) : size_(size) {
    storage_.assign(size + 2 * kGuard + 128, kPattern);
    // Skips kGuard bytes, then rounds up to a multiple of 128. Rounding adds 0 to 127 bytes, which
    // the extra 128 absorb, so at least kGuard pattern bytes remain on both sides.
    auto addr = reinterpret_cast<uintptr_t>(storage_.data()) + kGuard;
    addr = (addr + 127u) & ~uintptr_t{127};
    data_ = reinterpret_cast<uint8_t *>(addr);
    std::memset(data_, fill, size_);
}

bool GuardedBlock::guardsIntact() const {
    const uint8_t *begin = storage_.data();
    const uint8_t *end = begin + storage_.size();
    for (const uint8_t *q = begin; q < data_; ++q)
        if (*q != kPattern) return false;
    for (const uint8_t *q = data_ + size_; q < end; ++q)
        if (*q != kPattern) return false;
    return true;
}

Instance::Instance(int32_t width, int32_t height, uint32_t fsMapMemFlag) : width_(width), height_(height) {
    QZ_CreateParam cp{width, height, fsMapMemFlag};
    QZ_MemTab tab[2] = {};
    EXPECT_EQ(QZ_GetMemSize(&cp, tab), QZ_OK);
    first_ = new GuardedBlock(tab[0].size);
    second_ = new GuardedBlock(tab[1].size);
    tab[0].base = first_->data();
    tab[1].base = second_->data();
    EXPECT_EQ(QZ_Create(&cp, tab, &handle_), QZ_OK);
}

Instance::~Instance() {
    EXPECT_TRUE(first_->guardsIntact()) << "write outside the first caller block";
    EXPECT_TRUE(second_->guardsIntact()) << "write outside the second caller block";
    delete first_;
    delete second_;
}

int32_t Instance::set(uint32_t id, int32_t value) {
    QZ_ParamRec rec{id, value};
    return QZ_SetConfig(handle_, QZ_CFG_SET_PARAM, &rec, sizeof rec);
}

int32_t Instance::get(uint32_t id) const {
    QZ_ParamRec rec{id, 0};
    const int32_t s = QZ_GetConfig(handle_, QZ_GET_PARAM, &rec, sizeof rec);
    EXPECT_EQ(s, QZ_OK) << "query of parameter " << id;
    return rec.paramValue;
}

int32_t Instance::loadCalib(const void *block, int32_t size) {
    return QZ_SetConfig(handle_, QZ_CFG_CALIB, const_cast<void *>(block), size);
}

}  // namespace qztest
