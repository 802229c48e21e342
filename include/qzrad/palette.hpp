// False-colour palettes for temperature images: 256 colours each, index 0 the
// coldest end of the span and 255 the hottest.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "qzrad/export.hpp"

namespace qzrad {

struct QZRAD_HOST_API Rgb {
    uint8_t r = 0, g = 0, b = 0;
    friend constexpr bool operator==(Rgb a, Rgb b) { return a.r == b.r && a.g == b.g && a.b == b.b; }
    friend constexpr bool operator!=(Rgb a, Rgb b) { return !(a == b); }
};

using Palette = std::array<Rgb, 256>;

// {"iron", "rainbow", "white-hot", "black-hot", "high-contrast"}; "iron" is the
// default and comes first.
//  iron           black, violet, red, orange, yellow, white: luminance rises
//                 throughout, so the image reads as a brightness image too.
//  rainbow        dark blue, blue, cyan, green, yellow, orange, red: the most
//                 hues for small differences; luminance is not monotonic.
//  white-hot      grey ramp, black (cold) to white (hot).
//  black-hot      the white-hot ramp reversed: white (cold) to black (hot).
//  high-contrast  16 bands of 16 entries, each band one flat colour and
//                 neighbouring bands far apart in colour, so equal-temperature
//                 contours stand out.
QZRAD_HOST_API const std::vector<std::string> &paletteNames();

// The palette of that name (exact, lower case). Throws std::invalid_argument
// naming the valid names.
QZRAD_HOST_API const Palette &palette(const std::string &name);

// Relative luminance of a colour, Rec. 709 weights on the stored values
// (0..255); used to keep a palette's brightness ordered.
constexpr double luminance(Rgb c) { return 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b; }

} // namespace qzrad
