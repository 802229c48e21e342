// Statistics of a region on one frame. With the map's table at hand: one pass
// over the region's runs counting table indices, then every statistic from
// the counts in value order. Without it (a map that is not a plain lookup):
// one pass over the map for the extremes, the moments, the range and
// isotherm counts, then selection (nth_element) for the median and the
// percentiles.
#include "qzrad/regions.hpp"

#include <algorithm>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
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

namespace {

void checkView(const RegionMask &mask, const FrameView &view, const StatsOptions &options, bool needMap) {
    if (view.width != mask.width() || view.height != mask.height() || (needMap && view.temperatureC == nullptr))
        throw std::invalid_argument("region \"" + mask.region().name + "\": the map is " + std::to_string(view.width) + "x" +
                                    std::to_string(view.height) + ", the region was compiled for " + std::to_string(mask.width()) +
                                    "x" + std::to_string(mask.height()));
    for (double p : options.percentiles)
        if (!(p >= 0.0 && p <= 100.0))
            throw std::invalid_argument("percentile " + std::to_string(p) + " lies outside 0..100");
}

bool countsIndices(const FrameView &view) { return view.table != nullptr && view.table->usable() && view.gray != nullptr; }

size_t rasterIndex(const PixelRun &run, int width, int x) {
    return static_cast<size_t>(run.y) * static_cast<size_t>(width) + static_cast<size_t>(x);
}

// The count of a region's table indices at one drift: counts[k] for k in
// lo..hi, every other count zero (the workspace keeps them so).
struct IndexCount {
    uint32_t lo = TableOrder::kEntries, hi = 0;
    // The first pixel (in the order of the runs) with index lo and hi.
    size_t loAt = 0, hiAt = 0;
};

// Table indices of n grays (n <= kChunk) and their extremes: eight at a time
// in saturating 16-bit arithmetic where the processor has it.
constexpr int kChunk = 512;

void indicesOf(const uint16_t *g, int n, int32_t shift, uint16_t *out, int32_t &lo, int32_t &hi) {
    int j = 0;
    int32_t l = lo, h = hi;
#if defined(__SSE2__)
    if (n >= 8) {
        const int32_t s = std::clamp(shift, -65535, 65535);
        const __m128i down = _mm_set1_epi16(static_cast<short>(static_cast<uint16_t>(s > 0 ? s : 0)));
        const __m128i up = _mm_set1_epi16(static_cast<short>(static_cast<uint16_t>(s < 0 ? -s : 0)));
        const __m128i top = _mm_set1_epi16(16383);
        __m128i vmin = _mm_set1_epi16(16383), vmax = _mm_setzero_si128();
        for (; j + 8 <= n; j += 8) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(g + j));
            v = _mm_adds_epu16(_mm_subs_epu16(v, down), up);   // gray - shift, held to 0..65535
            v = _mm_sub_epi16(v, _mm_subs_epu16(v, top));       // at most 16383
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + j), v);
            vmin = _mm_min_epi16(vmin, v);
            vmax = _mm_max_epi16(vmax, v);
        }
        alignas(16) int16_t mn[8], mx[8];
        _mm_store_si128(reinterpret_cast<__m128i *>(mn), vmin);
        _mm_store_si128(reinterpret_cast<__m128i *>(mx), vmax);
        for (int k = 0; k < 8; ++k) l = std::min<int32_t>(l, mn[k]), h = std::max<int32_t>(h, mx[k]);
    }
#endif
    for (; j < n; ++j) {
        const auto k = static_cast<uint16_t>(TableOrder::index(g[j], shift));
        out[j] = k;
        l = std::min<int32_t>(l, k);
        h = std::max<int32_t>(h, k);
    }
    lo = l;
    hi = h;
}

IndexCount countIndices(const RegionMask &mask, const uint16_t *gray, int32_t shift, std::vector<uint32_t> &counts) {
    // Two halves, even and odd pixels of a chunk, so that neighbours with
    // the same index do not wait on each other's count; added up at the end.
    if (counts.size() != 2 * TableOrder::kEntries) counts.assign(2 * TableOrder::kEntries, 0);
    uint32_t *c0 = counts.data(), *c1 = counts.data() + TableOrder::kEntries;
    int32_t lo = static_cast<int32_t>(TableOrder::kEntries), hi = -1;
    // The chunks where the extremes first appear (start pixel and length).
    size_t loChunk = 0, hiChunk = 0;
    int loLen = 0, hiLen = 0;
    alignas(16) uint16_t idx[kChunk];
    const int width = mask.width();
    for (const PixelRun &run : mask.runs()) {
        for (int x = run.x0; x < run.x1; x += kChunk) {
            const int len = std::min(kChunk, run.x1 - x);
            const size_t start = rasterIndex(run, width, x);
            int32_t l = lo, h = hi;
            indicesOf(gray + start, len, shift, idx, l, h);
            if (l < lo) lo = l, loChunk = start, loLen = len;
            if (h > hi) hi = h, hiChunk = start, hiLen = len;
            int j = 0;
            for (; j + 2 <= len; j += 2) {
                ++c0[idx[j]];
                ++c1[idx[j + 1]];
            }
            if (j < len) ++c0[idx[j]];
        }
    }
    for (int32_t k = lo; k <= hi; ++k) {
        c0[k] += c1[k];
        c1[k] = 0;
    }
    IndexCount ic;
    ic.lo = static_cast<uint32_t>(lo);
    ic.hi = static_cast<uint32_t>(hi);
    // The first pixel of each extreme inside its chunk.
    for (int j = 0; j < loLen; ++j)
        if (TableOrder::index(gray[loChunk + static_cast<size_t>(j)], shift) == ic.lo) {
            ic.loAt = loChunk + static_cast<size_t>(j);
            break;
        }
    for (int j = 0; j < hiLen; ++j)
        if (TableOrder::index(gray[hiChunk + static_cast<size_t>(j)], shift) == ic.hi) {
            ic.hiAt = hiChunk + static_cast<size_t>(j);
            break;
        }
    return ic;
}

void clearCounts(const IndexCount &ic, std::vector<uint32_t> &counts) {
    if (ic.lo <= ic.hi) std::fill(counts.begin() + ic.lo, counts.begin() + ic.hi + 1, 0u);
}

// Pixels of the region whose gray lies below `first` and above `last`, from
// the index counts where the drift keeps those grays apart in the table,
// else from the grays themselves.
void rangeCounts(const RegionMask &mask, const FrameView &view, const IndexCount &ic, const std::vector<uint32_t> &counts,
                 size_t &below, size_t &above) {
    const int64_t f = int64_t{view.grayFirst} - view.shift, l = int64_t{view.grayLast} - view.shift;
    const bool belowByIndex = f >= 1 && f <= 16383, aboveByIndex = l >= 0 && l <= 16382;
    below = above = 0;
    if (belowByIndex)
        for (uint32_t k = ic.lo; k <= ic.hi && k < f; ++k) below += counts[k];
    if (aboveByIndex)
        for (uint32_t k = std::max<uint32_t>(ic.lo, static_cast<uint32_t>(l + 1)); k <= ic.hi; ++k) above += counts[k];
    if (belowByIndex && aboveByIndex) return;
    const int32_t first = view.grayFirst, last = view.grayLast;
    size_t b = 0, a = 0;
    for (const PixelRun &run : mask.runs()) {
        const uint16_t *g = view.gray + rasterIndex(run, mask.width(), run.x0);
        for (int j = 0; j < run.x1 - run.x0; ++j) {
            b += g[j] < first;
            a += g[j] > last;
        }
    }
    if (!belowByIndex) below = b;
    if (!aboveByIndex) above = a;
}

// The occupied bins in value order: the index order for an ascending table,
// else through the table's ranks.
void valueBins(const TableOrder &t, const IndexCount &ic, const std::vector<uint32_t> &counts, StatsWorkspace &w) {
    w.bins.clear();
    const float *e = t.entries();
    if (t.ascending()) {
        for (uint32_t k = ic.lo; k <= ic.hi; ++k)
            if (counts[k] != 0) w.bins.push_back({e[k], counts[k]});
        return;
    }
    if (w.byRank.size() != TableOrder::kEntries) w.byRank.assign(TableOrder::kEntries, 0);
    const uint16_t *rank = t.rank().data();
    uint32_t rlo = TableOrder::kEntries, rhi = 0;
    for (uint32_t k = ic.lo; k <= ic.hi; ++k)
        if (counts[k] != 0) {
            const uint32_t r = rank[k];
            w.byRank[r] += counts[k];
            rlo = std::min(rlo, r);
            rhi = std::max(rhi, r);
        }
    const uint16_t *byValue = t.byValue().data();
    for (uint32_t r = rlo; r <= rhi && rlo <= rhi; ++r)
        if (w.byRank[r] != 0) {
            w.bins.push_back({e[byValue[r]], w.byRank[r]});
            w.byRank[r] = 0;
        }
}

// The first pixel in raster order whose value is v (a line's pixels are in
// line order: all of them are looked at).
size_t firstPixelOf(const RegionMask &mask, const FrameView &view, float v) {
    const float *e = view.table->entries();
    const bool raster = mask.region().kind != RegionKind::Line;
    size_t best = std::numeric_limits<size_t>::max();
    for (const PixelRun &run : mask.runs()) {
        const size_t start = rasterIndex(run, mask.width(), run.x0);
        for (int j = 0; j < run.x1 - run.x0; ++j)
            if (e[TableOrder::index(view.gray[start + j], view.shift)] == v) {
                best = std::min(best, start + static_cast<size_t>(j));
                if (raster) return best;
                break;
            }
    }
    return best;
}

// Statistics from the counted indices (see computeStats).
RegionStats statsFromCounts(const RegionMask &mask, const FrameView &view, const StatsOptions &options, const IndexCount &ic,
                            StatsWorkspace &w) {
    const Region &region = mask.region();
    const TableOrder &table = *view.table;
    const float *e = table.entries();
    RegionStats s;
    s.name = region.name;
    s.kind = region.kind;
    s.count = mask.count();
    const double n = static_cast<double>(s.count);
    valueBins(table, ic, w.counts, w);
    const std::vector<StatsWorkspace::Bin> &bins = w.bins;

    // The extremes' first pixels: counted with the indices when the value
    // belongs to that one index of an ascending table and the runs are in
    // raster order; else looked up.
    const bool direct = table.ascending() && region.kind != RegionKind::Line;
    const bool loAlone = bins.size() == 1 || bins[1].value != bins[0].value;
    const bool hiAlone = bins.size() == 1 || bins[bins.size() - 2].value != bins.back().value;
    const size_t mnIdx = direct && loAlone ? ic.loAt : firstPixelOf(mask, view, bins.front().value);
    const size_t mxIdx = direct && hiAlone ? ic.hiAt : firstPixelOf(mask, view, bins.back().value);
    s.minC = e[TableOrder::index(view.gray[mnIdx], view.shift)];
    s.maxC = e[TableOrder::index(view.gray[mxIdx], view.shift)];
    s.minAt = {static_cast<int>(mnIdx % view.width), static_cast<int>(mnIdx / view.width)};
    s.maxAt = {static_cast<int>(mxIdx % view.width), static_cast<int>(mxIdx / view.width)};

    // Moments about the minimum, each value once with its count, then the
    // spread about the mean itself.
    const double x0 = bins.front().value;
    double s1 = 0.0;
    for (const StatsWorkspace::Bin &b : bins) s1 += static_cast<double>(b.count) * (static_cast<double>(b.value) - x0);
    const double meanD = s1 / n;
    s.meanC = x0 + meanD;
    double s2 = 0.0;
    for (const StatsWorkspace::Bin &b : bins) {
        const double d = static_cast<double>(b.value) - x0 - meanD;
        s2 += static_cast<double>(b.count) * (d * d);
    }
    s.stdC = std::sqrt(s2 / n);
    s.valueC = s.meanC;
    const size_t first = rasterIndex(mask.runs().front(), view.width, mask.runs().front().x0);
    if (region.kind == RegionKind::Spot && !region.mean3x3) s.valueC = e[TableOrder::index(view.gray[first], view.shift)];

    size_t below = 0, above = 0;
    rangeCounts(mask, view, ic, w.counts, below, above);
    if (view.grayFirst <= 0) below = 0;
    if (view.grayFirst > 65535) below = s.count;
    if (view.grayLast < 0) above = s.count;
    s.belowRange = static_cast<double>(below) / n;
    s.aboveRange = static_cast<double>(above) / n;

    const size_t nIso = options.isotherms.size();
    s.isothermFractions.resize(nIso);
    for (size_t b = 0; b < nIso; ++b) {
        const float lo = floatAtOrAbove(options.isotherms[b].loC), hi = floatAtOrAbove(options.isotherms[b].hiC);
        size_t c = 0;
        for (const StatsWorkspace::Bin &bin : bins) c += (bin.value >= lo && bin.value < hi) ? bin.count : 0;
        s.isothermFractions[b] = static_cast<double>(c) / n;
    }
    if (region.kind == RegionKind::Line) {
        s.profileC.reserve(s.count);
        for (const PixelRun &run : mask.runs())
            s.profileC.push_back(e[TableOrder::index(view.gray[rasterIndex(run, view.width, run.x0)], view.shift)]);
    }

    // Order statistics by numpy's rule: the requested ranks in increasing
    // order, read off the cumulative counts in one walk.
    std::vector<double> ps = options.percentiles;
    ps.push_back(50.0);
    std::vector<size_t> order(ps.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return ps[a] < ps[b]; });
    std::vector<double> q(ps.size());
    const size_t count = s.count;
    size_t bin = 0, below0 = 0;   // values of bins before `bin`: ranks 0 .. below0 - 1
    auto valueAt = [&](size_t rank) {
        while (below0 + bins[bin].count <= rank) below0 += bins[bin++].count;
        return bins[bin].value;
    };
    for (size_t k : order) {
        const double h = static_cast<double>(count - 1) * ps[k] / 100.0;
        size_t lo = static_cast<size_t>(std::floor(h));
        if (lo > count - 1) lo = count - 1;
        const double frac = h - static_cast<double>(lo);
        const double a = valueAt(lo);
        double v = a;
        if (frac > 0.0 && lo + 1 < count) {
            const size_t keepBin = bin, keepBelow = below0;
            const double b = valueAt(lo + 1);
            bin = keepBin;
            below0 = keepBelow;
            v = a + frac * (b - a);
        }
        q[k] = v;
    }
    s.medianC = q.back();
    for (size_t i = 0; i + 1 < ps.size(); ++i) s.percentiles.push_back({ps[i], q[i]});
    return s;
}

} // namespace

RegionStats computeStats(const RegionMask &mask, const FrameView &view, const StatsOptions &options, StatsWorkspace &workspace) {
    if (!countsIndices(view)) return computeStats(mask, view, options, &workspace.values);
    checkView(mask, view, options, false);
    const IndexCount ic = countIndices(mask, view.gray, view.shift, workspace.counts);
    try {
        RegionStats s = statsFromCounts(mask, view, options, ic, workspace);
        clearCounts(ic, workspace.counts);
        return s;
    } catch (...) {
        clearCounts(ic, workspace.counts);
        throw;
    }
}

RegionStats computeStats(const RegionMask &mask, const FrameView &view, const StatsOptions &options, std::vector<float> *scratch) {
    if (countsIndices(view)) {
        StatsWorkspace w;
        return computeStats(mask, view, options, w);
    }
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
    sameAs_.resize(masks_.size());
    for (size_t i = 0; i < masks_.size(); ++i) {
        sameAs_[i] = i;
        for (size_t j = 0; j < i; ++j) {
            const std::vector<PixelRun> &a = masks_[i].runs(), &b = masks_[j].runs();
            if (sameAs_[j] == j && a.size() == b.size() &&
                std::equal(a.begin(), a.end(), b.begin(), [](const PixelRun &x, const PixelRun &y) {
                    return x.y == y.y && x.x0 == y.x0 && x.x1 == y.x1;
                })) {
                sameAs_[i] = j;
                break;
            }
        }
    }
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
    std::vector<FrameView> views(regions_.size());
    for (size_t i = 0; i < regions_.size(); ++i) views[i] = viewFor(regions_[i]);
    fs.regions.resize(regions_.size());
    std::vector<bool> done(regions_.size(), false);
    for (size_t i = 0; i < regions_.size(); ++i) {
        if (done[i]) continue;
        const FrameView &v = views[i];
        if (!countsIndices(v)) {
            fs.regions[i] = computeStats(masks_[i], v, options, work_);
            done[i] = true;
            continue;
        }
        // One count of the pixels' indices for every region over them.
        checkView(masks_[i], v, options, false);
        const IndexCount ic = countIndices(masks_[i], v.gray, v.shift, work_.counts);
        try {
            for (size_t j = i; j < regions_.size(); ++j) {
                const FrameView &u = views[j];
                if (done[j] || sameAs_[j] != sameAs_[i] || !countsIndices(u) || u.gray != v.gray || u.shift != v.shift ||
                    u.width != v.width || u.height != v.height)
                    continue;
                fs.regions[j] = statsFromCounts(masks_[j], u, options, ic, work_);
                done[j] = true;
            }
        } catch (...) {
            clearCounts(ic, work_.counts);
            throw;
        }
        clearCounts(ic, work_.counts);
    }
    return fs;
}

} // namespace qzrad
