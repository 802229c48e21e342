// A measurement instance in two blocks the host library owns: the one place
// that lays the blocks out, loads a calibration and frees them again.
#pragma once

#include <cstdint>
#include <vector>

namespace qzrad::detail {

class Instance {
public:
    Instance(int width, int height, bool factorMap = false);
    ~Instance();
    Instance(const Instance &) = delete;
    Instance &operator=(const Instance &) = delete;
    void *handle() const noexcept { return handle_; }
    // Configuration key 6 with the block's own length; the copy handed over
    // is padded to a whole block, so no read of the block runs past it.
    void load(const std::vector<uint8_t> &block);

private:
    void *blocks_[2] = {nullptr, nullptr};
    void *handle_ = nullptr;
};

} // namespace qzrad::detail
