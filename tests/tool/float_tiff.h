// The pages of a float TIFF the tool wrote (measure --tiff, convert), each
// as width x height floats, row by row, read with libtiff.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qztooltest {

inline std::vector<std::vector<float>> floatTiffPages(const std::string &file) {
    std::vector<std::vector<float>> pages;
    TIFF *tif = TIFFOpen(file.c_str(), "r");
    if (!tif) return pages;
    do {
        uint32_t w = 0, h = 0;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
        std::vector<float> page(static_cast<size_t>(w) * h);
        for (uint32_t y = 0; y < h; ++y) TIFFReadScanline(tif, &page[static_cast<size_t>(y) * w], y, 0);
        pages.push_back(std::move(page));
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
    return pages;
}

} // namespace qztooltest
