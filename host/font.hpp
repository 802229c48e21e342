// The 5 x 7 pixel font of the image annotations (internal to the host
// library): printable ASCII and the degree sign, drawn in 6-pixel cells.
#pragma once

#include <cstdint>
#include <string>

namespace qzrad::detail {

constexpr int kGlyphW = 5, kGlyphH = 7, kCellW = 6;

// Seven rows, bit 4 the leftmost column. A character outside the font gives
// a hollow box, so a missing glyph shows instead of vanishing.
const uint8_t *glyph(char32_t c);

// Code points of a UTF-8 text; a malformed byte becomes U+FFFD.
std::u32string decodeUtf8(const std::string &text);

// Width in pixels of the text drawn at the scale (no trailing gap).
int textWidth(const std::string &text, int scale);

} // namespace qzrad::detail
