// Statistics of a region on one frame: one pass over the region's runs for
// the extremes, the moments, the range and isotherm counts, then selection
// (nth_element) for the median and the percentiles.
#include "qzrad/regions.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace qzrad {

namespace {

// Order statistics of vals by linear interpolation between neighbours
// (numpy's default): each requested rank is selected with nth_element on the
// part of the array that lies above the previous rank, so several
// percentiles cost little more than one.
std::vector<double> orderStatistics(std::vector<float> &vals, const std::vector<double> &ps) {
    const size_t n = vals.size();
    std::vector<size_t> order(ps.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return ps[a] < ps[b]; });
    std::vector<double> out(ps.size());
    size_t from = 0;   // vals[0 .. from) are all <= vals[from ..)
    for (size_t k : order) {
        const double h = static_cast<double>(n - 1) * ps[k] / 100.0;
        size_t lo = static_cast<size_t>(std::floor(h));
        if (lo > n - 1) lo = n - 1;
        const double frac = h - static_cast<double>(lo);
        if (lo >= from) {
            std::nth_element(vals.begin() + static_cast<std::ptrdiff_t>(from), vals.begin() + static_cast<std::ptrdiff_t>(lo),
                             vals.end());
            from = lo;
        }
        const double a = vals[lo];
        double v = a;
        if (frac > 0.0 && lo + 1 < n) {
            // The next order statistic is the smallest of what lies above.
            const double b = *std::min_element(vals.begin() + static_cast<std::ptrdiff_t>(lo) + 1, vals.end());
            v = a + frac * (b - a);
        }
        out[k] = v;
    }
    return out;
}

float floatAtOrAbove(double v) {
    float f = static_cast<float>(v);
    if (static_cast<double>(f) < v) f = std::nextafter(f, std::numeric_limits<float>::infinity());
    return f;
}

} // namespace

double RegionStats::percentile(double p) const {
    for (const PercentileValue &q : percentiles)
        if (q.p == p) return q.valueC;
    throw std::out_of_range("region \"" + name + "\": percentile " + std::to_string(p) + " was not computed");
}

RegionStats computeStats(const RegionMask &mask, const FrameView &view, const StatsOptions &options, std::vector<float> *scratch) {
    if (view.width != mask.width() || view.height != mask.height() || view.temperatureC == nullptr)
        throw std::invalid_argument("region \"" + mask.region().name + "\": the map is " + std::to_string(view.width) + "x" +
                                    std::to_string(view.height) + ", the region was compiled for " + std::to_string(mask.width()) +
                                    "x" + std::to_string(mask.height()));
    for (double p : options.percentiles)
        if (!(p >= 0.0 && p <= 100.0))
            throw std::invalid_argument("percentile " + std::to_string(p) + " lies outside 0..100");

    const Region &region = mask.region();
    RegionStats s;
    s.name = region.name;
    s.kind = region.kind;
    s.count = mask.count();

    std::vector<float> local;
    std::vector<float> &vals = scratch ? *scratch : local;
    vals.resize(mask.count());

    const float *map = view.temperatureC;
    const uint16_t *gray = view.gray;
    const size_t nIso = options.isotherms.size();
    std::vector<size_t> isoCount(nIso, 0);
    // Band edges as floats that decide exactly as the double edges would
    // for every float temperature: the smallest float at or above each edge.
    std::vector<float> isoLo(nIso), isoHi(nIso);
    for (size_t b = 0; b < nIso; ++b) {
        isoLo[b] = floatAtOrAbove(options.isotherms[b].loC);
        isoHi[b] = floatAtOrAbove(options.isotherms[b].hiC);
    }
    // Gray bounds clamped to 16 bits so that the counts compare words.
    const uint16_t belowBound = static_cast<uint16_t>(std::clamp<int32_t>(view.grayFirst, 0, 65535));
    const uint16_t aboveBound = static_cast<uint16_t>(std::clamp<int32_t>(view.grayLast, 0, 65535));
    const bool noneBelow = view.grayFirst <= 0, allAbove = view.grayLast < 0;
    size_t below = 0, above = 0;
    // Moments about the first value: the spread of a region is small beside
    // its temperature, and shifting keeps the sum of squares from cancelling.
    // Four partial sums break the chain of dependent additions (the pass
    // would otherwise wait on the adder for every pixel).
    const size_t first = static_cast<size_t>(mask.runs().front().y) * static_cast<size_t>(view.width) + mask.runs().front().x0;
    const double shift = map[first];
    double sum[4] = {0, 0, 0, 0}, sum2[4] = {0, 0, 0, 0};
    float mn = std::numeric_limits<float>::infinity(), mx = -std::numeric_limits<float>::infinity();
    size_t mnIdx = 0, mxIdx = 0, k = 0;
    const bool lineOrder = region.kind == RegionKind::Line;
    for (const PixelRun &run : mask.runs()) {
        const size_t start = static_cast<size_t>(run.y) * static_cast<size_t>(view.width) + static_cast<size_t>(run.x0);
        const size_t len = static_cast<size_t>(run.x1 - run.x0);
        const float *src = map + start;
        float *seg = vals.data() + k;
        std::copy(src, src + len, seg);
        k += len;
        size_t j = 0;
        for (; j + 4 <= len; j += 4)
            for (int l = 0; l < 4; ++l) {
                const double d = static_cast<double>(seg[j + l]) - shift;
                sum[l] += d;
                sum2[l] += d * d;
            }
        for (; j < len; ++j) {
            const double d = static_cast<double>(seg[j]) - shift;
            sum[0] += d;
            sum2[0] += d * d;
        }
        // The extremes of the run first (a plain select the compiler turns
        // into vector min/max), then the position only when they improve.
        // Runs are in raster order except along a line, where a tie must
        // compare positions to keep the first pixel in raster order.
        float lmn[4] = {seg[0], seg[0], seg[0], seg[0]}, lmx[4] = {seg[0], seg[0], seg[0], seg[0]};
        for (j = 0; j + 4 <= len; j += 4)
            for (int l = 0; l < 4; ++l) {
                lmn[l] = seg[j + l] < lmn[l] ? seg[j + l] : lmn[l];
                lmx[l] = seg[j + l] > lmx[l] ? seg[j + l] : lmx[l];
            }
        for (; j < len; ++j) {
            lmn[0] = seg[j] < lmn[0] ? seg[j] : lmn[0];
            lmx[0] = seg[j] > lmx[0] ? seg[j] : lmx[0];
        }
        const float segMin = std::min(std::min(lmn[0], lmn[1]), std::min(lmn[2], lmn[3]));
        const float segMax = std::max(std::max(lmx[0], lmx[1]), std::max(lmx[2], lmx[3]));
        if (segMin < mn || (lineOrder && segMin == mn && start < mnIdx)) {
            mn = segMin;
            mnIdx = start + static_cast<size_t>(std::find(seg, seg + len, segMin) - seg);
        }
        if (segMax > mx || (lineOrder && segMax == mx && start < mxIdx)) {
            mx = segMax;
            mxIdx = start + static_cast<size_t>(std::find(seg, seg + len, segMax) - seg);
        }
        if (gray) {
            const uint16_t *g = gray + start;
            uint32_t b[4] = {0, 0, 0, 0}, a[4] = {0, 0, 0, 0};
            for (j = 0; j + 4 <= len; j += 4)
                for (int l = 0; l < 4; ++l) {
                    b[l] += g[j + l] < belowBound;
                    a[l] += g[j + l] > aboveBound;
                }
            for (; j < len; ++j) {
                b[0] += g[j] < belowBound;
                a[0] += g[j] > aboveBound;
            }
            below += size_t{b[0]} + b[1] + b[2] + b[3];
            above += size_t{a[0]} + a[1] + a[2] + a[3];
        }
        for (size_t band = 0; band < nIso; ++band) {
            const float lo = isoLo[band], hi = isoHi[band];
            uint32_t c[4] = {0, 0, 0, 0};
            for (j = 0; j + 4 <= len; j += 4)
                for (int l = 0; l < 4; ++l) c[l] += (seg[j + l] >= lo) & (seg[j + l] < hi);
            for (; j < len; ++j) c[0] += (seg[j] >= lo) & (seg[j] < hi);
            isoCount[band] += size_t{c[0]} + c[1] + c[2] + c[3];
        }
    }
    const double meanD = ((sum[0] + sum[1]) + (sum[2] + sum[3])) / static_cast<double>(s.count);
    const double meanSq = ((sum2[0] + sum2[1]) + (sum2[2] + sum2[3])) / static_cast<double>(s.count);
    const double n = static_cast<double>(s.count);
    s.minC = mn;
    s.maxC = mx;
    s.minAt = {static_cast<int>(mnIdx % view.width), static_cast<int>(mnIdx / view.width)};
    s.maxAt = {static_cast<int>(mxIdx % view.width), static_cast<int>(mxIdx / view.width)};
    s.meanC = shift + meanD;
    s.stdC = std::sqrt(std::max(0.0, meanSq - meanD * meanD));
    s.valueC = s.meanC;
    if (region.kind == RegionKind::Spot && !region.mean3x3) s.valueC = map[first];
    if (gray) {
        // grayFirst above 65535 puts every word below; grayLast below 0 every
        // word above (the clamped bounds count those cases but one value).
        if (noneBelow) below = 0;
        if (view.grayFirst > 65535) below = s.count;
        if (allAbove) above = s.count;
        s.belowRange = static_cast<double>(below) / n;
        s.aboveRange = static_cast<double>(above) / n;
    } else {
        s.belowRange = s.aboveRange = std::numeric_limits<double>::quiet_NaN();
    }
    s.isothermFractions.resize(nIso);
    for (size_t b = 0; b < nIso; ++b) s.isothermFractions[b] = static_cast<double>(isoCount[b]) / n;
    if (region.kind == RegionKind::Line) s.profileC.assign(vals.begin(), vals.end());

    std::vector<double> ps = options.percentiles;
    ps.push_back(50.0);
    const std::vector<double> q = orderStatistics(vals, ps);
    s.medianC = q.back();
    for (size_t i = 0; i + 1 < ps.size(); ++i) s.percentiles.push_back({ps[i], q[i]});
    return s;
}

const RegionStats *FrameStats::find(const std::string &name) const {
    for (const RegionStats &r : regions)
        if (r.name == name) return &r;
    return nullptr;
}

RegionSet::RegionSet(std::vector<Region> regions, int width, int height) : regions_(std::move(regions)) {
    validateRegions(regions_, width, height);
    masks_.reserve(regions_.size());
    for (const Region &r : regions_) masks_.emplace_back(r, width, height);
}

std::vector<ObjectParams> RegionSet::distinctObjects() const {
    std::vector<ObjectParams> out;
    for (const Region &r : regions_)
        if (r.object && std::find(out.begin(), out.end(), *r.object) == out.end()) out.push_back(*r.object);
    return out;
}

FrameStats RegionSet::measure(uint64_t frame, double timeS, const std::function<FrameView(const Region &)> &viewFor,
                              const StatsOptions &options) {
    FrameStats fs;
    fs.frame = frame;
    fs.timeS = timeS;
    fs.regions.reserve(regions_.size());
    for (size_t i = 0; i < regions_.size(); ++i) fs.regions.push_back(computeStats(masks_[i], viewFor(regions_[i]), options, &scratch_));
    return fs;
}

} // namespace qzrad
