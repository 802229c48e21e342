// The page of the viewer, compiled into the binary (the generated
// view_assets.cpp holds the bytes of tools/view/page/).
#pragma once

#include <cstddef>
#include <string>

namespace qzrad::view {

struct Asset {
    const char *path;          // "/viewer.js"
    const char *contentType;
    const unsigned char *data;
    size_t size;
};

// The asset served at path ("/" is the page), or nullptr.
const Asset *findAsset(const std::string &path);

} // namespace qzrad::view
