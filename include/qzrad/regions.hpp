// Regions of interest on a temperature map and their statistics per frame:
// spots, boxes, ellipses, lines (with their profile) and polygons, each with
// a name and, optionally, object parameters of its own (a painted panel
// beside a bare busbar needs another emissivity than the scene).
//
// Coordinates are pixels, x to the right and y down from the top-left pixel
// (0, 0). Which pixels a region covers:
//   spot     x,y           the pixel (x, y). With mean3x3 its 3 x 3
//                          neighbourhood, clipped to the frame (4 pixels in a
//                          corner, 6 on an edge); its value is their mean.
//   box      x,y,w,h       pixels x .. x+w-1 by y .. y+h-1 (w, h >= 1).
//   ellipse  x,y,w,h       the ellipse inscribed in that box: pixels whose
//                          centres (i + 0.5, j + 0.5) lie inside it
//                          (exact integer test; with whole box sizes no
//                          centre ever lies exactly on the ellipse). Never
//                          empty: the middle pixel(s) are always inside.
//   line     x0,y0,x1,y1   Bresenham's line from (x0, y0) to (x1, y1), both
//                          ends included, max(|dx|, |dy|) + 1 pixels in order
//                          from the first end (the profile's order). A line
//                          whose ends coincide is refused: that is a spot.
//   polygon  x0,y0,...     vertices on pixel corners (the grid the box edges
//                          lie on: polygon 0,0 4,0 4,4 0,4 covers exactly box
//                          0,0,4,4; vertices lie in 0..width, 0..height).
//                          A pixel belongs when its centre is inside by the
//                          even-odd rule; a centre exactly on an edge belongs
//                          to the polygon on its right (left edges inclusive,
//                          right edges exclusive), so polygons sharing an edge
//                          never share a pixel. At least 3 vertices, non-zero
//                          area and at least one pixel centre inside.
// A region that leaves the frame, or a degenerate one, is refused with a
// std::invalid_argument of one line naming it, e.g.
//   region "box1": box 10,10,300,20 leaves the 256x192 frame
//
// Statistics (computeStats): min and max with the position of their first
// pixel in raster order on ties; mean and the population standard deviation
// (divided by n) accumulated in double; the median and percentiles by linear
// interpolation between order statistics (numpy's default: rank
// h = (n - 1) p / 100, value x[floor h] + (h - floor h)(x[floor h + 1] -
// x[floor h])); the fractions of pixels whose raw gray lies below or above
// the calibrated range; the fraction in each isotherm band, lo <= t < hi.
// The main value of a region is a spot's temperature (the 3 x 3 mean for a
// mean3x3 spot) and the mean of any other region.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "qzrad/camera.hpp"
#include "qzrad/export.hpp"
#include "qzrad/isotherm.hpp"
#include "qzrad/table_order.hpp"
#include "qzrad/units.hpp"

namespace qzrad {

enum class RegionKind { Spot, Box, Ellipse, Line, Polygon };
// "spot", "box", "ellipse", "line", "polygon".
QZRAD_HOST_API const char *regionKindName(RegionKind k);

struct QZRAD_HOST_API Point {
    int x = 0, y = 0;
    bool operator==(const Point &o) const { return x == o.x && y == o.y; }
    bool operator!=(const Point &o) const { return !(*this == o); }
};

struct QZRAD_HOST_API Region {
    RegionKind kind = RegionKind::Spot;
    std::string name;
    // spot: (x, y); box and ellipse: x, y, w, h.
    int x = 0, y = 0, w = 0, h = 0;
    bool mean3x3 = false;            // spot only
    // line: the two ends; polygon: the vertices (pixel corners).
    std::vector<Point> points;
    // Own object parameters; std::nullopt measures with the camera's.
    std::optional<ObjectParams> object;

    static Region spot(std::string name, int x, int y, bool mean3x3 = false);
    static Region box(std::string name, int x, int y, int w, int h);
    static Region ellipse(std::string name, int x, int y, int w, int h);
    static Region line(std::string name, int x0, int y0, int x1, int y1);
    static Region polygon(std::string name, std::vector<Point> vertices);
    Region &with(const ObjectParams &o) { object = o; return *this; }

    // The geometry as written on the command line: "box 10,10,300,20",
    // "spot3 4,5", "polygon 0,0,4,0,2,3".
    std::string describe() const;
};

// True for [A-Za-z_][A-Za-z0-9_]*.
QZRAD_HOST_API bool isValidRegionName(const std::string &name);
// Throws std::invalid_argument naming the region when the name is not valid,
// the region leaves the frame or is degenerate.
QZRAD_HOST_API void validateRegion(const Region &r, int width, int height);
// validateRegion for each, and names unique.
QZRAD_HOST_API void validateRegions(const std::vector<Region> &regions, int width, int height);

// A horizontal run of pixels: row y, columns x0 .. x1 - 1.
struct QZRAD_HOST_API PixelRun {
    int y, x0, x1;
};

// A region compiled for one frame size: its pixels as runs, in raster order
// (a line: one pixel per run, in order along the line). Build it once per
// frame size; statistics then walk the runs.
class QZRAD_HOST_API RegionMask {
public:
    // Validates the region against the frame (throws std::invalid_argument).
    RegionMask(const Region &region, int width, int height);
    const Region &region() const noexcept { return region_; }
    int width() const noexcept { return width_; }
    int height() const noexcept { return height_; }
    size_t count() const noexcept { return count_; }
    const std::vector<PixelRun> &runs() const noexcept { return runs_; }
    // Every pixel (raster order; a line in its own order).
    std::vector<Point> pixels() const;
    // The pixels' indices y * width + x, in the same order.
    std::vector<uint32_t> indices() const;
    bool contains(int x, int y) const;

private:
    Region region_;
    int width_, height_;
    size_t count_ = 0;
    std::vector<PixelRun> runs_;
};

// What a frame offers a region: the map it is measured on (degC, row-major
// width x height; the map for the region's own object parameters when it has
// them), the raw grays of the image (width x height words, the frame without
// its information rows; may be null, then the range fractions are NaN) and
// the grays inside the calibrated range for that map's object parameters.
//
// With `table` (usable) and the grays as well, the map is known to be the
// table's entry at each pixel's gray shifted by `shift` (TableOrder::index):
// the statistics then count table indices instead of reading temperatures
// (exactly the same minimum, maximum, positions, median, percentiles and
// fractions; the mean and standard deviation within the bound below), and
// `temperatureC` may be null.
struct QZRAD_HOST_API FrameView {
    const float *temperatureC = nullptr;
    const uint16_t *gray = nullptr;
    int width = 0, height = 0;
    int32_t grayFirst = 0, grayLast = 0;
    const TableOrder *table = nullptr;
    int32_t shift = 0;
};

struct QZRAD_HOST_API StatsOptions {
    std::vector<double> percentiles;      // 0 .. 100, in the order reported
    std::vector<Isotherm> isotherms;
};

struct QZRAD_HOST_API PercentileValue {
    double p, valueC;
};

struct QZRAD_HOST_API RegionStats {
    std::string name;
    RegionKind kind = RegionKind::Spot;
    size_t count = 0;
    double valueC = 0.0;               // main value (see above)
    double minC = 0.0, maxC = 0.0;
    Point minAt, maxAt;
    double meanC = 0.0;
    double stdC = 0.0;                 // population standard deviation
    double medianC = 0.0;
    std::vector<PercentileValue> percentiles;   // as requested
    double belowRange = 0.0, aboveRange = 0.0;  // fractions 0..1 (NaN without grays)
    std::vector<double> isothermFractions;      // per isotherm, 0..1
    std::vector<float> profileC;                // lines: temperatures along the line
    // The percentile p (as requested); throws std::out_of_range when it was not.
    double percentile(double p) const;
};

// Buffers the statistics reuse from frame to frame (a histogram of table
// indices, kept cleared between regions, and the values of a map).
struct QZRAD_HOST_API StatsWorkspace {
    std::vector<uint32_t> counts, byRank;
    std::vector<float> values;
    struct Bin {
        float value;
        uint32_t count;
    };
    std::vector<Bin> bins;
};

// Statistics of one region on one frame. `scratch` (optional) is reused for
// the order statistics so that a caller measuring every frame does not
// allocate. Throws std::invalid_argument when the view's size is not the
// mask's or a percentile lies outside 0..100.
//
// On a view with a table the region's pixels are counted by table index, one
// pass over its runs, and every statistic is read from the counts in value
// order: linear in the pixels and the span of indices they cover, whatever
// the noise. The mean and the standard deviation are then sums over the
// counted values (each value times its count, about the region's minimum)
// instead of a sum over the pixels in raster order; against the
// straightforward double sum they differ by at most
//   |mean - plain mean| <= 2 n u max|x|,
//   |std - plain std|   <= sqrt(4 n u var + (3 n u max|x|)^2),
// n the pixels, u = 2^-53, max|x| the largest magnitude and var the
// variance: both sums are within n u of the exact one.
QZRAD_HOST_API RegionStats computeStats(const RegionMask &mask, const FrameView &view, const StatsOptions &options = {},
                         std::vector<float> *scratch = nullptr);
QZRAD_HOST_API RegionStats computeStats(const RegionMask &mask, const FrameView &view, const StatsOptions &options,
                         StatsWorkspace &workspace);

// The statistics of every region of one frame, with the frame's index and
// time (seconds from the first frame).
struct QZRAD_HOST_API FrameStats {
    uint64_t frame = 0;
    double timeS = 0.0;
    std::vector<RegionStats> regions;
    // nullptr when no region has that name.
    const RegionStats *find(const std::string &name) const;
};

// A set of regions with unique names, compiled for one frame size.
class QZRAD_HOST_API RegionSet {
public:
    RegionSet() = default;
    // Checks names (valid, unique) and each region against the frame.
    RegionSet(std::vector<Region> regions, int width, int height);
    const std::vector<Region> &regions() const noexcept { return regions_; }
    const std::vector<RegionMask> &masks() const noexcept { return masks_; }
    size_t size() const noexcept { return regions_.size(); }
    bool empty() const noexcept { return regions_.empty(); }
    // Each distinct set of own object parameters, once (the camera builds a
    // map for each).
    std::vector<ObjectParams> distinctObjects() const;
    // Statistics of every region. viewFor(region) returns the view the region
    // is measured on (the camera's map, or the map for its own parameters).
    // Regions over the same pixels (one box with two emissivities) share the
    // count of their table indices when their views share grays and drift.
    FrameStats measure(uint64_t frame, double timeS, const std::function<FrameView(const Region &)> &viewFor,
                       const StatsOptions &options = {});

private:
    std::vector<Region> regions_;
    std::vector<RegionMask> masks_;
    std::vector<size_t> sameAs_;       // the first region with the same pixels
    StatsWorkspace work_;
};

// JSON of one region's statistics; temperatures in `unit` (the standard
// deviation as a difference, without offset), NaN as null, as JSON text:
// {"name":"box1","kind":"box","count":600,"unit":"degC","value":31.2,
//  "min":29.8,"min_at":[12,10],"max":35.1,"max_at":[40,22],"mean":31.2,
//  "std":0.81,"median":31.1,"percentiles":{"p5":30.0,"p95":32.9},
//  "below_range":0,"above_range":0,"isotherms":[0.25],"profile":[...]}
// ("profile" for lines only, "isotherms" in the order of the options).
QZRAD_HOST_API std::string toJson(const RegionStats &stats, Unit unit);

} // namespace qzrad
