// Images of temperature maps: false-colour pictures with a colour bar,
// isotherm bands, markers and region outlines, drawn with Cairo and Pango
// (anti-aliased text in DejaVu Sans) as an RGB image, an SVG or a PDF; PNG
// output with text chunks; 32-bit float TIFF pages with their provenance.
//
// Maps are width x height floats in degC, row-major, NaN where a pixel has no
// valid temperature. Coordinates are map pixels (x to the right, y down).
#pragma once

#include "qzrad/export.hpp"
#include "qzrad/output_file.hpp"
#include "qzrad/isotherm.hpp"
#include "qzrad/palette.hpp"
#include "qzrad/units.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace qzrad {

// ---- Span ------------------------------------------------------------------

// The temperatures (degC) mapped to the palette's ends; values outside are
// drawn in the end colours.
struct QZRAD_HOST_API Span {
    double lo = 0, hi = 1;
};

// Percentile clipping of the finite pixels: lo is the lowPct-th and hi the
// highPct-th percentile (linear interpolation between order statistics), so
// a few hot or dead pixels do not flatten the picture. A span narrower than
// kMinAutoSpan is widened about its centre to that width (a uniform scene
// shows as uniform rather than as amplified noise). Throws
// std::invalid_argument for percentiles outside 0 <= low < high <= 100 or a
// map without a finite pixel.
constexpr double kDefaultLowPct = 1.0, kDefaultHighPct = 99.0;
constexpr double kMinAutoSpan = 1.0; // degC
QZRAD_HOST_API Span autoSpan(const float *map, size_t n, double lowPct = kDefaultLowPct, double highPct = kDefaultHighPct);
// A span the user gives (degC); throws std::invalid_argument unless both are
// finite and lo < hi.
QZRAD_HOST_API Span fixedSpan(double lo, double hi);

// Index 0..255 of a temperature (degC) in the span: 256 equal bins, values
// outside clamped. NaN gives -1.
QZRAD_HOST_API int paletteIndex(double valueC, const Span &span);

// ---- Colour bar ticks ------------------------------------------------------

struct QZRAD_HOST_API Ticks {
    double step = 0;             // in the display unit
    int decimals = 0;            // for the labels
    std::vector<double> values;  // ascending, all within [lo, hi]
};
// Round tick values between lo and hi (display unit): the finest step of 1, 2
// or 5 x 10^n giving between minTicks and maxTicks ticks; when no such step
// exists (a range just over a 2 -> 5 jump), 2.5 x 10^n is also tried; failing
// that, the finest step with at most maxTicks ticks.
QZRAD_HOST_API Ticks colourBarTicks(double lo, double hi, int minTicks = 4, int maxTicks = 8);
// "25", "-0.5", "12.25": the value with that many decimals, never "-0".
QZRAD_HOST_API std::string formatValue(double v, int decimals);

// ---- What is drawn ---------------------------------------------------------

// Isotherms (isotherm.hpp): pixels whose temperature lies in the band
// lo <= t < hi (degC) are drawn in its colour; where bands overlap the first
// one given wins. (The same band and test as the per-region isotherm
// fractions, so the image shows the pixels that are counted.)

// A measured point: a cross at the pixel, labelled with the text and, when
// valueC is finite, the temperature in the display unit ("SP1 23.4°C").
struct QZRAD_HOST_API Marker {
    enum class Kind { Spot, Min, Max };
    Kind kind = Kind::Spot;
    int x = 0, y = 0;
    double valueC = 0;
    std::string label; // e.g. "SP1", "MAX"
};

// The minimum and the maximum of the map, each at the pixel of its plateau
// (pixels within 0.05 degC of it) nearest to the plateau's centre, so the
// marker sits in the middle of a uniform hot or cold patch. Empty when the
// map has no finite pixel.
QZRAD_HOST_API std::vector<Marker> extremeMarkers(const float *map, int width, int height);

// A region outline drawn with its name.
//  Box, Ellipse  points = {top-left, bottom-right} pixels, inclusive (the
//                ellipse is inscribed in that box)
//  Line          points = {start, end} (pixel centres)
//  Polygon       points = the vertices (at least 3), closed
//  Spot          points = {pixel}
struct QZRAD_HOST_API Overlay {
    enum class Kind { Box, Ellipse, Line, Polygon, Spot };
    Kind kind = Kind::Box;
    std::vector<std::pair<int, int>> points;
    std::string label;
};

struct QZRAD_HOST_API RenderOptions {
    std::string palette = "iron";
    std::optional<Span> span;           // fixed (degC); otherwise autoSpan(lowPct, highPct)
    double lowPct = kDefaultLowPct, highPct = kDefaultHighPct;
    Unit unit = Unit::Celsius;          // of the colour bar and the labels
    std::vector<Isotherm> isotherms;
    std::vector<Marker> markers;
    std::vector<Overlay> overlays;
    std::string caption;                // below the map; '\n' breaks lines, long lines wrap
    // Map upscale factor (each sensor pixel a block of scale x scale, never
    // smoothed); 0 = automatic: 1 from 512 pixels wide, otherwise about 512
    // pixels wide, at least 2 and at most 4.
    int scale = 0;
    int textScale = 0;                  // text of 8 + 4 * textScale pixels; 0 = automatic (1..3 by the map's width)
    Rgb noValue{128, 128, 128};         // NaN pixels
    bool colourBar = true;
};

struct QZRAD_HOST_API Rect {
    int x = 0, y = 0, w = 0, h = 0;
    int right() const { return x + w; }   // exclusive
    int bottom() const { return y + h; }  // exclusive
    bool overlaps(const Rect &o) const { return x < o.right() && o.x < right() && y < o.bottom() && o.y < bottom(); }
};

struct QZRAD_HOST_API RgbImage {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb; // width * height * 3, row-major
    Rgb at(int x, int y) const {
        const size_t i = (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3;
        return Rgb{rgb[i], rgb[i + 1], rgb[i + 2]};
    }
};

// Where things went, for callers that annotate further and for tests.
struct QZRAD_HOST_API RenderLayout {
    int scale = 1, textScale = 1;
    Rect map;                       // the upscaled map: pixel (x, y) covers map.x + x*scale ...
    Rect bar;                       // the colour bar (hottest row at the top); w = 0 without a bar
    Span span;                      // degC
    Ticks ticks;                    // display unit
    std::vector<int> tickRows;      // image row of each tick
    std::vector<Rect> tickLabels;   // the number of each tick, right of its mark after a gap
    std::vector<Rect> markerLabels; // one per marker, in order
    std::vector<bool> markerLeaders;// whether that label hangs on a leader line to its marker
    std::vector<Rect> overlayLabels;// one per overlay (w = 0 for an empty label)
    std::vector<bool> overlayLeaders;
    Rect caption;                   // h = 0 without a caption
};

struct QZRAD_HOST_API Rendered {
    RgbImage image;
    RenderLayout layout;
};

// Throws std::invalid_argument for a bad size, an unknown palette, a bad span
// or percentiles, a map without finite pixels when the span is automatic,
// a marker outside the map, or an overlay with the wrong number of points
// (the message names the overlay).
QZRAD_HOST_API Rendered render(const float *mapC, int width, int height, const RenderOptions &options);
inline Rendered render(const std::vector<float> &mapC, int width, int height, const RenderOptions &options) {
    if (mapC.size() != static_cast<size_t>(width) * static_cast<size_t>(height) || width <= 0 || height <= 0)
        throw std::invalid_argument("map size does not match its width and height");
    return render(mapC.data(), width, height, options);
}

// ---- The same picture as a document ----------------------------------------

// PNG (the image of render()), SVG (text as <text> elements, the map as an
// embedded image without smoothing) or PDF (one page, text as text, the
// provenance in its keywords). Each unit of the SVG and PDF is one pixel of
// the PNG.
enum class DrawingFormat { Png, Svg, Pdf };

// The file's bytes; throws as render() does.
QZRAD_HOST_API std::vector<uint8_t> drawDocument(DrawingFormat format, const float *mapC, int width, int height, const RenderOptions &options,
                                  const Provenance &text = {});
// Written through OutputFile (nothing half-written; FileError on failure).
QZRAD_HOST_API void writeDrawing(const std::string &path, DrawingFormat format, const float *mapC, int width, int height,
                  const RenderOptions &options, const Provenance &text = {});

// ---- PNG -------------------------------------------------------------------

// An 8-bit RGB PNG with one text chunk per field (provenance), written
// through OutputFile (nothing half-written; FileError on any failure).
// Keys must be 1..79 printable Latin-1 characters (std::invalid_argument).
QZRAD_HOST_API void writePng(const std::string &path, const RgbImage &image, const Provenance &text = {});

struct QZRAD_HOST_API PngFile {
    RgbImage image;
    Provenance text;
};
// Reads an 8-bit RGB (or any) PNG as RGB with its text chunks. Throws FileError.
QZRAD_HOST_API PngFile readPng(const std::string &path);

// ---- Float TIFF ------------------------------------------------------------

// What the values of a page are: temperatures are converted from degC into
// the unit, differences (an uncertainty) only scaled, plain values kept.
enum class PageQuantity { Temperature, TemperatureDifference, Plain };

struct QZRAD_HOST_API TiffPage {
    std::string name;     // e.g. "uncertainty (k=1)"
    PageQuantity quantity = PageQuantity::TemperatureDifference;
    const float *values;  // width * height, degC for the temperature quantities
};

struct QZRAD_HOST_API TiffOptions {
    Unit unit = Unit::Celsius;
    std::string version;    // Software tag "qzrad <version>"; empty: the host library's version
    Provenance provenance;  // in every page's ImageDescription
    bool bigTiff = false;   // 64-bit offsets, for files above 4 GB
};

// One 32-bit float page per frame ("temperature", in the unit), each followed
// by the frame's extra pages. Every page carries PageName, Software and an
// ImageDescription in JSON:
//   {"frame": 0, "page": "temperature", "quantity": "temperature",
//    "unit": "degC", "provenance": {...}}
// Written to a temporary file renamed over the target by commit(); any
// libtiff or system failure throws FileError naming the file and the reason.
class QZRAD_HOST_API FloatTiffWriter {
public:
    FloatTiffWriter(const std::string &path, int width, int height, TiffOptions options);
    ~FloatTiffWriter();
    FloatTiffWriter(const FloatTiffWriter &) = delete;
    FloatTiffWriter &operator=(const FloatTiffWriter &) = delete;

    void writeFrame(const float *temperatureC, const std::vector<TiffPage> &extras = {});
    void writeFrame(const std::vector<float> &temperatureC, const std::vector<TiffPage> &extras = {});
    void commit();
    int frames() const noexcept;

    struct State;

private:
    std::unique_ptr<State> s_;
};

struct QZRAD_HOST_API FloatPage {
    int width = 0, height = 0;
    std::string name, description, software;
    std::vector<float> values;
};
// Every page of a 32-bit float TIFF. Throws FileError for a missing or
// damaged file or a page that is not single-channel 32-bit float.
QZRAD_HOST_API std::vector<FloatPage> readFloatTiff(const std::string &path);

} // namespace qzrad
