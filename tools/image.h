// Images the tool writes: a false-colour PNG of a temperature map with a
// colour bar and the minimum, maximum and spot temperatures marked, and
// 32-bit float TIFF pages of degC.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qztool {

struct Marker {
    int x, y;          // pixel of the map
    float temp;        // degC
    std::string label; // short upper-case text, e.g. "SPOT"
};

struct MapStats {
    float min, max, mean;
    int minX, minY, maxX, maxY;
};

// Statistics of a width x height map (NaNs are skipped).
MapStats mapStats(const std::vector<float> &map, int width, int height);

// RGB of the false-colour palette at t in 0..1 (black, violet, red, orange,
// yellow, white).
void paletteColour(double t, uint8_t rgb[3]);

// Renders the map and writes a PNG. Throws ToolError on failure.
void writeFalseColourPng(const std::string &path, const std::vector<float> &map, int width, int height,
                         const std::vector<Marker> &spots);

// Writes one 32-bit float page (degC) per map handed to page(); pages are
// written as they come, so long sequences need no memory. Throws ToolError.
class FloatTiffWriter {
public:
    FloatTiffWriter(const std::string &path, int width, int height, int pages);
    ~FloatTiffWriter();
    FloatTiffWriter(const FloatTiffWriter &) = delete;
    FloatTiffWriter &operator=(const FloatTiffWriter &) = delete;
    void page(const std::vector<float> &map);
    void close();

private:
    std::string path_;
    void *tif_ = nullptr;
    int width_, height_, pages_, written_ = 0;
};

} // namespace qztool
