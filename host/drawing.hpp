// Inside the host library: one picture of a temperature map laid out once
// and drawn on any Cairo surface (the RGB image of render(), the SVG and the
// PDF documents), with its text set by Pango.
#pragma once

#include "qzrad/image.hpp"

#include <cairo.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qzrad {
namespace detail {

// A line of text that an SVG drawing keeps as a <text> element instead of
// glyph outlines: left edge, baseline, pixel size, colour.
struct TextItem {
    double x = 0, baseline = 0, px = 0;
    std::string text;
    Rgb colour;
};

// Everything render() decides before it draws.
struct Picture {
    const float *mapC = nullptr;
    int width = 0, height = 0;
    const RenderOptions *options = nullptr;
    int canvasW = 0, canvasH = 0;
    double fontPx = 12;
    std::string unit;                       // "°C", "°F", "K"
    std::vector<std::string> tickTexts;     // one per tick
    std::vector<std::string> markerTexts;   // one per marker
    int captionWidth = 0;                   // wrapping width of the caption
    RenderLayout layout;
};

// Checks the options (std::invalid_argument naming the culprit) and places
// every part of the picture.
Picture layOut(const float *mapC, int width, int height, const RenderOptions &options);

// Draws the picture at its pixel size. With svgText, text is handed over
// there instead of being drawn.
void draw(cairo_t *cr, const Picture &picture, std::vector<TextItem> *svgText = nullptr);

// PNG bytes of the image with one text chunk per field; std::invalid_argument
// for a bad key or size, FileError (naming what) when libpng fails.
std::vector<uint8_t> encodePng(const RgbImage &image, const Provenance &text, const std::string &what);

} // namespace detail
} // namespace qzrad
