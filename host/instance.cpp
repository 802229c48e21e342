#include "instance.hpp"

#include <cstdlib>
#include <cstring>
#include <new>

#include "qzrad.h"
#include "qzrad/error.hpp"

namespace qzrad::detail {

Instance::Instance(int width, int height, bool factorMap) {
    QZ_CreateParam cp{width, height, factorMap ? 1u : 0u};
    QZ_MemTab tab[2];
    std::memset(tab, 0, sizeof tab);
    check(QZ_GetMemSize(&cp, tab), "QZ_GetMemSize");
    for (int i = 0; i < 2; ++i) {
        // The library states each block's alignment; sizes are rounded up
        // to it as aligned_alloc requires.
        const size_t align = tab[i].alignment > 0 ? static_cast<size_t>(tab[i].alignment) : 128;
        const size_t size = (static_cast<size_t>(tab[i].size) + align - 1) / align * align;
        blocks_[i] = std::aligned_alloc(align, size);
        if (blocks_[i] == nullptr) {
            std::free(blocks_[0]);
            throw std::bad_alloc();
        }
        std::memset(blocks_[i], 0, size);
        tab[i].base = blocks_[i];
    }
    const int32_t s = QZ_Create(&cp, tab, &handle_);
    if (s != QZ_OK) {
        std::free(blocks_[0]);
        std::free(blocks_[1]);
        throw Error(s, "QZ_Create");
    }
}

Instance::~Instance() {
    // The library has no destroy call: the host frees its two blocks.
    std::free(blocks_[0]);
    std::free(blocks_[1]);
}

void Instance::load(const std::vector<uint8_t> &block) {
    std::vector<uint8_t> copy(block);
    copy.resize(14336, 0);
    check(QZ_SetConfig(handle_, QZ_CFG_CALIB, copy.data(), static_cast<int32_t>(block.size())), "QZ_SetConfig(6, calibration)");
}

} // namespace qzrad::detail
