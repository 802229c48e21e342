/*
 * Turns a row-major temperature map into statistics, an annotated colour PNG and floating-point
 * TIFF pages. For the PNG, mapStats supplies the range, paletteColour maps each value into it, and
 * the picture is built on an in-memory Canvas, with markers drawn last so they stay on top. The
 * TIFF writer instead keeps a file open and appends one directory per page call until it is
 * closed. Maps must hold width x height values, as the loops index them without checking. Failed
 * writes are reported as ToolError.
 */
#include "image.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <png.h>
#include <tiffio.h>

#include "tool_error.h"

namespace qztool {

namespace {

// 5 x 7 glyphs, one byte per row, bit 4 the leftmost column. '^' is the
// degree sign.
struct Glyph {
    char c;
    uint8_t rows[7];
};
constexpr Glyph kFont[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}}, {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}},
    {'^', {0x0C, 0x12, 0x12, 0x0C, 0x00, 0x00, 0x00}}, {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}}, {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}}, {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'N', {0x11, 0x19, 0x15, 0x13, 0x11, 0x11, 0x11}}, {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}},
    {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}}, {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
};

// A null result makes text skip the drawing but still advance one cell. Lower-case letters have no
// entry, so labels must keep to the characters in kFont.
const Glyph *glyph(char c) {
    for (const Glyph &g : kFont)
        if (g.c == c) return &g;
    return nullptr; // blank
}

// Pixels are packed three bytes each with no row padding, which the stride given to libpng relies
// on. The drawing methods all end in set, whose bounds test clips shapes that overhang the edge.
struct Canvas {
    int w, h;
    std::vector<uint8_t> px; // RGB
    Canvas(int w_, int h_, uint8_t grey) : w(w_), h(h_), px(static_cast<size_t>(w_) * h_ * 3, grey) {}
    void set(int x, int y, const uint8_t c[3]) {
        if (x < 0 || y < 0 || x >= w || y >= h) return;
        std::memcpy(&px[(static_cast<size_t>(y) * w + x) * 3], c, 3);
    }
    // The end coordinates are excluded, so neighbouring blocks meet without overlapping.
    void fill(int x0, int y0, int x1, int y1, const uint8_t c[3]) {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) set(x, y, c);
    }
    // A character takes five columns and a gap, and the last gap is dropped: three characters at
    // scale 2 give 3 * 12 - 2 = 34.
    int textWidth(const std::string &s, int scale) const { return static_cast<int>(s.size()) * 6 * scale - scale; }
    void text(int x, int y, const std::string &s, int scale, const uint8_t fg[3]) {
        for (char ch : s) {
            if (const Glyph *g = glyph(ch))
                for (int r = 0; r < 7; ++r)
                    for (int col = 0; col < 5; ++col)
                        if (g->rows[r] & (0x10 >> col)) fill(x + col * scale, y + r * scale, x + (col + 1) * scale, y + (r + 1) * scale, fg);
            x += 6 * scale;
        }
    }
    // Text on a dark box, kept inside the canvas.
    void label(int x, int y, const std::string &s, int scale) {
        static const uint8_t bg[3] = {0, 0, 0}, fg[3] = {255, 255, 255};
        const int tw = textWidth(s, scale), th = 7 * scale;
        // The inner max keeps the upper limit from falling below 1, which std::clamp requires. A
        // label wider than the canvas then starts at 1 and is clipped on the right.
        x = std::clamp(x, 1, std::max(1, w - tw - 3));
        y = std::clamp(y, 1, std::max(1, h - th - 3));
        fill(x - 1, y - 1, x + tw + 2, y + th + 2, bg);
        text(x + 1, y + 1, s, scale, fg);
    }
    void cross(int cx, int cy, int r, const uint8_t c[3]) {
        static const uint8_t k[3] = {0, 0, 0};
        // The black outline needs its own pass: in a single loop, later black strokes would cover
        // coloured pixels near the centre.
        for (int d = -r; d <= r; ++d) {
            for (int o = -1; o <= 1; ++o) {
                set(cx + d, cy + o, k);
                set(cx + o, cy + d, k);
            }
        }
        for (int d = -r; d <= r; ++d) {
            set(cx + d, cy, c);
            set(cx, cy + d, c);
        }
    }
};

std::string formatTemp(float t) {
    char buf[32];
    // The caret selects the degree glyph. An overlong number is cut off at the buffer size.
    std::snprintf(buf, sizeof buf, "%.1f^C", static_cast<double>(t));
    return buf;
}

} // namespace

namespace {

// The pixel nearest to the centre of the pixels within 0.05 degC of v: a
// marker in the middle of a uniform hot or cold region, not at its corner.
void centreOf(const std::vector<float> &map, int width, int height, float v, int &bx, int &by) {
    // Two passes: the first averages the matching positions, the second picks the matching pixel
    // nearest that average. For a ring the average falls in the hole, so it cannot be used
    // directly. NaN pixels fail the comparison and never match.
    double sx = 0, sy = 0;
    size_t n = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (std::fabs(map[static_cast<size_t>(y) * width + x] - v) <= 0.05f) sx += x, sy += y, ++n;
    // Without a match bx and by keep the caller's values.
    if (n == 0) return;
    const double cx = sx / static_cast<double>(n), cy = sy / static_cast<double>(n);
    double best = -1;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (std::fabs(map[static_cast<size_t>(y) * width + x] - v) <= 0.05f) {
                const double d = (x - cx) * (x - cx) + (y - cy) * (y - cy);
                // A negative best means no candidate yet; on a tie the first pixel in row order
                // stays.
                if (best < 0 || d < best) best = d, bx = x, by = y;
            }
}

} // namespace

MapStats mapStats(const std::vector<float> &map, int width, int height) {
    MapStats s{0, 0, 0, 0, 0, 0, 0};
    // Makes the first valid pixel set both extremes; otherwise the initial 0 would remain the
    // minimum of a map that is entirely above zero.
    bool any = false;
    double sum = 0;
    size_t n = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const float v = map[static_cast<size_t>(y) * width + x];
            // A NaN would spoil the sum, and as a first value it would stick as both extremes
            // because comparisons with it are false.
            if (std::isnan(v)) continue;
            if (!any || v < s.min) s.min = v, s.minX = x, s.minY = y;
            if (!any || v > s.max) s.max = v, s.maxX = x, s.maxY = y;
            any = true;
            sum += v;
            ++n;
        }
    // A map with no valid pixel reports zero throughout.
    s.mean = n ? static_cast<float>(sum / static_cast<double>(n)) : 0.0f;
    return s;
}

void paletteColour(double t, uint8_t rgb[3]) {
    static const double stops[][4] = {
        {0.00, 0, 0, 0},     {0.15, 40, 0, 110},   {0.35, 140, 0, 150}, {0.55, 220, 40, 60},
        {0.75, 255, 140, 0}, {0.90, 255, 220, 40}, {1.00, 255, 255, 255},
    };
    if (!(t >= 0)) t = 0; // NaN too
    if (t > 1) t = 1;
    // Finds the segment holding t; i ends at 5 at most, so i + 1 stays within the seven stops. For
    // t = 0.25 the segment is 0.15 to 0.35, f is 0.5 and the colour is 90, 0, 130.
    int i = 0;
    while (i < 5 && t > stops[i + 1][0]) ++i;
    const double f = (t - stops[i][0]) / (stops[i + 1][0] - stops[i][0]);
    for (int c = 0; c < 3; ++c)
        rgb[c] = static_cast<uint8_t>(std::lround(stops[i][c + 1] + f * (stops[i + 1][c + 1] - stops[i][c + 1])));
}

void writeFalseColourPng(const std::string &path, const std::vector<float> &map, int width, int height,
                         const std::vector<Marker> &spots) {
    const MapStats st = mapStats(map, width, height);
    // Enlarges small maps by a whole factor from 1 to 4: width 160 gives 3, while 640 gives 0 and
    // is raised to 1.
    const int scale = std::max(1, std::min(4, 512 / std::max(width, 1)));
    const int ts = scale >= 2 ? 2 : 1; // text scale
    const int pad = 8 * ts, barW = 16 * ts;
    const int mapW = width * scale, mapH = height * scale;
    const int labelW = 8 * 6 * ts;
    Canvas cv(pad + mapW + pad + barW + 4 * ts + labelW + pad, pad + mapH + pad, 40);
    // A uniform map gets an artificial span of one degree, which avoids dividing by zero below.
    const float lo = st.min, hi = st.max > st.min ? st.max : st.min + 1.0f;
    uint8_t rgb[3];
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            paletteColour((map[static_cast<size_t>(y) * width + x] - lo) / (hi - lo), rgb);
            cv.fill(pad + x * scale, pad + y * scale, pad + (x + 1) * scale, pad + (y + 1) * scale, rgb);
        }
    // Colour bar, hottest at the top, with five labelled ticks.
    const int bx = pad + mapW + pad;
    for (int y = 0; y < mapH; ++y) {
        // The top row gives 1 and the bottom row 0; the max guards a bar one row high.
        paletteColour(1.0 - static_cast<double>(y) / std::max(mapH - 1, 1), rgb);
        cv.fill(bx, pad + y, bx + barW, pad + y + 1, rgb);
    }
    static const uint8_t white[3] = {255, 255, 255};
    for (int i = 0; i <= 4; ++i) {
        // Tick position and temperature move together: with lo 20 and hi 40 the labels read 40,
        // 35, 30, 25, 20 downwards.
        const int y = pad + (mapH - 1) * i / 4;
        const float t = hi - (hi - lo) * static_cast<float>(i) / 4.0f;
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(t));
        // Raising the text by three glyph rows centres it on the tick. The two pads alone are 16 *
        // ts high, so the clamp range is valid.
        cv.text(bx + barW + 4 * ts, std::clamp(y - 3 * ts, 0, cv.h - 7 * ts), buf, ts, white);
    }
    // Markers: spots in green, the maximum in white, the minimum in cyan.
    auto mark = [&](int x, int y, const std::string &text, const uint8_t c[3]) {
        // Half a block is added to hit the middle of the enlarged pixel.
        const int cx = pad + x * scale + scale / 2, cy = pad + y * scale + scale / 2;
        cv.cross(cx, cy, 5 * ts, c);
        cv.label(cx + 6 * ts, cy - 10 * ts, text, ts);
    };
    static const uint8_t green[3] = {60, 255, 60}, cyan[3] = {0, 230, 255};
    for (const Marker &m : spots) mark(m.x, m.y, m.label + " " + formatTemp(m.temp), green);
    // Start from the mapStats positions, because centreOf leaves them alone when nothing matches.
    int mx = st.maxX, my = st.maxY, nx = st.minX, ny = st.minY;
    centreOf(map, width, height, st.max, mx, my);
    centreOf(map, width, height, st.min, nx, ny);
    // Uses st.max rather than hi, so a uniform map is labelled with its real temperature and not
    // the widened one.
    mark(mx, my, "MAX " + formatTemp(st.max), white);
    mark(nx, ny, "MIN " + formatTemp(st.min), cyan);

    png_image img;
    // libpng's simplified interface expects a zeroed structure with the version set before use.
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    img.width = static_cast<png_uint_32>(cv.w);
    img.height = static_cast<png_uint_32>(cv.h);
    img.format = PNG_FORMAT_RGB;
    if (!png_image_write_to_file(&img, path.c_str(), 0, cv.px.data(), cv.w * 3, nullptr)) {
        // The message is copied out before the image structure is released.
        std::string msg = "cannot write PNG " + path + ": " + img.message;
        png_image_free(&img);
        throw ToolError(msg);
    }
}

FloatTiffWriter::FloatTiffWriter(const std::string &path, int width, int height, int pages)
    : path_(path), width_(width), height_(height), pages_(pages) {
    // The tool reports failures itself, in one line.
    TIFFSetWarningHandler(nullptr);
    // Both handlers are process-wide, so this silences libtiff for other users in the program too.
    TIFFSetErrorHandler(nullptr);
    // Cleared so that a reason is appended only if errno was set during the open.
    errno = 0;
    tif_ = TIFFOpen(path.c_str(), "w");
    if (tif_ == nullptr)
        throw ToolError("cannot open TIFF " + path + " for writing" + (errno ? std::string(": ") + std::strerror(errno) : std::string()));
}

FloatTiffWriter::~FloatTiffWriter() {
    if (tif_) TIFFClose(static_cast<TIFF *>(tif_));
}

void FloatTiffWriter::page(const std::vector<float> &map) {
    TIFF *tif = static_cast<TIFF *>(tif_);
    if (tif == nullptr) throw ToolError("TIFF " + path_ + " already closed");
    // Tags are set again on each call because TIFFWriteDirectory finishes the current directory
    // and starts an empty one.
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(width_));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(height_));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 32);
    // Without this tag, readers would take the 32-bit samples as unsigned integers.
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    // The default strip size is computed from the scanline size, so the width, sample count and
    // bit depth must already be set.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
    TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, "temperature, degC");
    if (pages_ > 1) {
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        TIFFSetField(tif, TIFFTAG_PAGENUMBER, static_cast<uint16_t>(written_), static_cast<uint16_t>(pages_));
    }
    std::vector<float> row(static_cast<size_t>(width_));
    for (int y = 0; y < height_; ++y) {
        // libtiff takes a non-const buffer, so each row is written from a copy and the map stays
        // untouched.
        std::memcpy(row.data(), &map[static_cast<size_t>(y) * width_], row.size() * sizeof(float));
        if (TIFFWriteScanline(tif, row.data(), static_cast<uint32_t>(y), 0) != 1) throw ToolError("cannot write TIFF " + path_);
    }
    if (TIFFWriteDirectory(tif) != 1) throw ToolError("cannot write TIFF " + path_);
    // Counted only after the directory is written, so a failed page does not advance the page
    // number.
    ++written_;
}

void FloatTiffWriter::close() {
    if (tif_) TIFFClose(static_cast<TIFF *>(tif_));
    // Clearing the handle turns a second close and the destructor into no-ops, and makes a later
    // page call throw.
    tif_ = nullptr;
}

} // namespace qztool
