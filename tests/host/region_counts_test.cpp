// Region statistics from counted table indices against the plain computation
// written here (sorted values for the order statistics, double sums in
// raster order for the moments), on a table of regions, noise levels,
// drifts and tables: ascending, with flat ends, and out of order with
// repeated values (a region with its own object parameters has its own
// table). Then the session: the same statistics as on the camera's maps,
// on simulated frames, held frames included, and the whole-frame summary
// against the pixel-by-pixel one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "qzrad/region_text.hpp"
#include "qzrad/regions.hpp"
#include "qzrad/session.hpp"
#include "qzrad/table_order.hpp"
#include "sim_fixture.hpp"

using qzrad::Region;
using qzrad::RegionMask;
using qzrad::RegionStats;
using qzrad::TableOrder;

namespace {

// The fixed shapes in regions() and in the shared-count test reach x = 53 and y = 40, so a smaller
// frame would push them over its edge, where RegionMask throws.
constexpr int W = 97, H = 61;
// Half the spacing of doubles just above 1, which is the largest relative error of one rounded
// addition. The tolerances below are multiples of it, scaled by pixel count and magnitude.
constexpr double kU = 1.1102230246251565e-16;   // 2^-53

// The statistics as a reader would compute them from the region's values.
struct Plain {
    // below and above are fractions of the region's pixels, not counts, to match belowRange and
    // aboveRange in RegionStats.
    double mn, mx, mean, sd, median, below, above;
    qzrad::Point mnAt, mxAt;
    std::vector<double> pct, iso;
    // Not compared with anything: expectPlain scales its tolerances for the mean and the standard
    // deviation with these two.
    double maxAbs, var;
};

// Expects ascending values and at least one of them, since n - 1 wraps for an empty vector. With 4
// values and p = 50, h is 1.5, so the result lies halfway between sorted[1] and sorted[2].
double numpyPercentile(const std::vector<float> &sorted, double p) {
    const size_t n = sorted.size();
    const double h = static_cast<double>(n - 1) * p / 100.0;
    const size_t lo = std::min(static_cast<size_t>(std::floor(h)), n - 1);
    const double frac = h - static_cast<double>(lo);
    const double a = sorted[lo];
    // The results are compared with EXPECT_EQ, so the form of this expression matters: (1 - frac)
    // * a + frac * b is the same in algebra but can round to another last bit. At p = 100 frac is
    // 0 and the entry past the end is not read.
    if (frac > 0.0 && lo + 1 < n) return a + frac * (static_cast<double>(sorted[lo + 1]) - a);
    return a;
}

// Takes only the membership from the mask and derives the rest from map and gray. The mask must
// hold at least one pixel, because the mean and the fractions divide by its size.
Plain plain(const RegionMask &mask, const std::vector<float> &map, const std::vector<uint16_t> &gray, int32_t first, int32_t last,
            const qzrad::StatsOptions &o) {
    Plain p{};
    std::vector<uint32_t> idx = mask.indices();
    std::vector<float> v;
    for (uint32_t i : idx) v.push_back(map[i]);
    // First pixel in raster order of each extreme.
    std::vector<uint32_t> raster = idx;
    // A line can list its pixels from its first end to its last, which may run against the raster,
    // so ties are settled on a sorted copy.
    std::sort(raster.begin(), raster.end());
    float lo = std::numeric_limits<float>::infinity(), hi = -lo;
    uint32_t loAt = 0, hiAt = 0;
    for (uint32_t i : raster) {
        // The strict comparison leaves loAt on the earliest of several equal pixels; with <= the
        // last one would win and minAt would differ.
        if (map[i] < lo) lo = map[i], loAt = i;
        if (map[i] > hi) hi = map[i], hiAt = i;
    }
    p.mn = lo, p.mx = hi;
    const uint32_t w = static_cast<uint32_t>(mask.width());
    // Turns a raster index back into x and y: in a frame 97 wide, index 200 is x = 6, y = 2.
    p.mnAt = {static_cast<int>(loAt % w), static_cast<int>(loAt / w)};
    p.mxAt = {static_cast<int>(hiAt % w), static_cast<int>(hiAt / w)};
    double sum = 0, maxAbs = 0;
    for (float x : v) sum += x, maxAbs = std::max(maxAbs, std::fabs(static_cast<double>(x)));
    const double n = static_cast<double>(v.size());
    p.mean = sum / n;
    double ss = 0;
    // A second pass around the finished mean, divided by n and not n - 1: the population variance.
    // Summing squares first and subtracting the squared mean would lose digits when the spread is
    // small against the values.
    for (float x : v) ss += (x - p.mean) * (x - p.mean);
    p.var = ss / n;
    p.sd = std::sqrt(p.var);
    p.maxAbs = maxAbs;
    std::vector<float> sorted = v;
    std::sort(sorted.begin(), sorted.end());
    p.median = numpyPercentile(sorted, 50);
    for (double q : o.percentiles) p.pct.push_back(numpyPercentile(sorted, q));
    size_t b = 0, a = 0;
    // The 16-bit grays widen to int before the comparison, so a negative bound stays negative. A
    // gray equal to either bound counts as in range.
    for (uint32_t i : idx) b += gray[i] < first, a += gray[i] > last;
    // No gray is below 0, so b is 0 as well whenever first is 0 or less, and both branches agree.
    p.below = first <= 0 ? 0 : static_cast<double>(b) / n;
    p.above = static_cast<double>(a) / n;
    for (const qzrad::Isotherm &iso : o.isotherms) {
        size_t c = 0;
        // The band is half open: a pixel exactly at loC is in and one at hiC is out, so two bands
        // that share an edge do not count a pixel twice.
        for (float x : v) c += x >= iso.loC && x < iso.hiC;
        p.iso.push_back(static_cast<double>(c) / n);
    }
    return p;
}

// Extremes, order statistics and fractions must match to the last bit, since they are picked or
// counted. The mean and the standard deviation depend on the order of the additions, so they only
// have to stay within a rounding bound.
void expectPlain(const RegionStats &s, const Plain &p, const std::string &what) {
    const double n = static_cast<double>(s.count);
    EXPECT_EQ(s.minC, p.mn) << what;
    EXPECT_EQ(s.maxC, p.mx) << what;
    EXPECT_EQ(s.minAt, p.mnAt) << what;
    EXPECT_EQ(s.maxAt, p.mxAt) << what;
    EXPECT_EQ(s.medianC, p.median) << what;
    // The loop below indexes both vectors by k, so a wrong length has to stop here. ASSERT leaves
    // this helper only; the calling test goes on.
    ASSERT_EQ(s.percentiles.size(), p.pct.size()) << what;
    for (size_t k = 0; k < p.pct.size(); ++k) EXPECT_EQ(s.percentiles[k].valueC, p.pct[k]) << what << " p" << s.percentiles[k].p;
    EXPECT_EQ(s.belowRange, p.below) << what;
    EXPECT_EQ(s.aboveRange, p.above) << what;
    EXPECT_EQ(s.isothermFractions, p.iso) << what;
    // The stated bounds against the plain double sums.
    EXPECT_LE(std::fabs(s.meanC - p.mean), 2 * n * kU * p.maxAbs) << what;
    const double m = 3 * n * kU * p.maxAbs;
    // The error is bounded on the variance and then carried through the square root, because two
    // roots differ by at most the root of the difference. For a region of one repeated value var
    // is 0 and the bound shrinks to m, the share that comes from the means.
    EXPECT_LE(std::fabs(s.stdC - p.sd), std::sqrt(4 * n * kU * p.var + m * m)) << what;
}

struct Table {
    const char *name;
    std::vector<float> entries;
};

std::vector<Table> tables() {
    std::vector<Table> t;
    Table asc{"ascending with flat ends", std::vector<float>(16384)};
    for (uint32_t g = 0; g < 16384; ++g) {
        // Indices up to 2000 hold -20 and those from 14000 on hold 127.6. Clamping before the
        // subtraction also keeps k - 2000 from wrapping below zero.
        const uint32_t k = std::clamp<uint32_t>(g, 2000, 14000);
        asc.entries[g] = -20.0f + 0.0123f * static_cast<float>(k - 2000);
    }
    t.push_back(asc);
    // A compensated table: a dip in the middle, repeated values, values
    // near zero (finer than the grid of the others).
    Table odd{"out of order, repeated values", std::vector<float>(16384)};
    // The seed is fixed and the standard defines the output of mt19937, so the table is the same
    // in each run.
    std::mt19937 rng(7);
    for (uint32_t g = 0; g < 16384; ++g) {
        // The cast to int comes before the subtraction because g is unsigned and g - 8100 would
        // wrap for the lower half. Values cross zero at index 8100.
        float v = 0.004f * static_cast<float>(static_cast<int>(g) - 8100);
        if (g % 97 == 0) v = 1.5f;                        // one value at many indices
        // Runs after the line above, so the multiples of 97 inside this span are changed too: 1.5
        // becomes -1.5 plus 0 to 1. Negating v turns the slope around from 8001 to 8299, and the
        // random quarter steps break the order between neighbours.
        if (g > 8000 && g < 8300) v = -v + static_cast<float>(rng() % 5) * 0.25f;
        odd.entries[g] = v;
    }
    t.push_back(odd);
    return t;
}

struct Frame {
    std::vector<uint16_t> gray;
    std::vector<float> map;
};

// Makes grays with a wave of 40 counts across the columns plus noise, then reads each one through
// the table to get the map. Callers add shift to mean, so that the grays move together with the
// drift.
Frame frame(const std::vector<float> &table, int32_t shift, double mean, double sigma, uint64_t seed) {
    Frame f;
    f.gray.resize(static_cast<size_t>(W) * H);
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> noise(0.0, sigma);
    for (size_t i = 0; i < f.gray.size(); ++i) {
        const double g = mean + 40.0 * std::sin(static_cast<double>(i % W) / 9.0) + noise(rng);
        // Wide noise reaches below 0 (sigma 4000 around 8100), and without the clamp the cast
        // would wrap -3 to 65533.
        f.gray[i] = static_cast<uint16_t>(std::clamp(std::lround(g), 0L, 65535L));
    }
    f.map.resize(f.gray.size());
    // Uses the same index function as the plain check of shiftOf below, so map and gray belong
    // together pixel by pixel for the given drift.
    for (size_t i = 0; i < f.gray.size(); ++i) f.map[i] = table[TableOrder::index(f.gray[i], shift)];
    return f;
}

// One list built on the first call and returned by reference, so index k names the same region
// here and in the measured result. The names must differ, because RegionSet refuses duplicates.
const std::vector<Region> &regions() {
    static const std::vector<Region> r = {
        Region::spot("one", 40, 30),
        Region::spot("corner", W - 1, H - 1),
        Region::spot("mean3", 0, 0, true),
        Region::box("all", 0, 0, W, H),
        Region::box("edge", W - 7, 0, 7, H),
        Region::box("row", 0, H - 1, W, 1),
        Region::ellipse("ell", 3, 4, 50, 33),
        Region::line("diag", W - 1, 0, 0, H - 1),
        Region::line("border", 0, 0, W - 1, 0),
        Region::polygon("tri", {{0, H}, {W, H}, {W / 2, 10}}),
    };
    return r;
}

} // namespace

// Every region on every table, drift and noise level (none: all pixels on
// a few indices; up to wide: many at both flat ends), the range bounds at
// the table's indices, inside them and beyond them.
TEST(RegionCounts, EqualThePlainComputation) {
    qzrad::StatsOptions o;
    // 0 and 100 ask for the two ends of the sorted values, where an off-by-one in the
    // interpolation would read outside them.
    o.percentiles = {0, 1, 5, 33.3, 50, 95, 99.9, 100};
    o.isotherms.resize(3);
    o.isotherms[0].loC = -5.0, o.isotherms[0].hiC = 0.0;
    o.isotherms[1].loC = 10.0, o.isotherms[1].hiC = 30.0;
    // Neighbouring floats near 1.5 are about 1.2e-7 apart, so this band holds the single float
    // 1.5, the value that the second table repeats at many indices.
    o.isotherms[2].loC = 1.5, o.isotherms[2].hiC = 1.5000001;
    for (const Table &t : tables()) {
        // The frame view below keeps a pointer to this object, so it has to outlive the
        // measurements in the loops.
        const TableOrder order(t.entries);
        ASSERT_TRUE(order.usable());
        for (int32_t shift : {0, 37, -250, 3000})
            for (double sigma : {0.0, 4.0, 40.0, 4000.0}) {
                const Frame f = frame(t.entries, shift, 8100.0 + shift, sigma, static_cast<uint64_t>(sigma * 10 + shift));
                // The first pair follows the flat ends of the ascending table and the second cuts
                // through the middle of the grays. -5 to 70000 lies outside 16 bits on both sides,
                // so no pixel counts; 0 to -1 puts every pixel above the range and none below.
                for (std::pair<int32_t, int32_t> range : {std::pair<int32_t, int32_t>{2000 + shift, 14000 + shift},
                                                          {8100 + shift, 8110 + shift}, {-5, 70000}, {0, -1}}) {
                    // The map pointer is null, so these statistics can only come from grays, table
                    // and drift. byMap is the opposite case: a map and no table.
                    qzrad::FrameView byIndex{nullptr, f.gray.data(), W, H, range.first, range.second, &order, shift};
                    const qzrad::FrameView byMap{f.map.data(), f.gray.data(), W, H, range.first, range.second};
                    qzrad::RegionSet set(regions(), W, H);
                    const qzrad::FrameStats fs = set.measure(0, 0, [&](const Region &) { return byIndex; }, o);
                    for (size_t k = 0; k < regions().size(); ++k) {
                        const RegionMask mask(regions()[k], W, H);
                        const std::string what = std::string(t.name) + ", " + regions()[k].name + ", shift " +
                                                 std::to_string(shift) + ", sigma " + std::to_string(sigma) + ", range " +
                                                 std::to_string(range.first) + ".." + std::to_string(range.second);
                        const Plain p = plain(mask, f.map, f.gray, range.first, range.second, o);
                        const RegionStats &s = fs.regions[k];
                        expectPlain(s, p, what);
                        // The same as the statistics on the map itself.
                        const RegionStats m = qzrad::computeStats(mask, byMap, o);
                        const bool pixel = regions()[k].kind == qzrad::RegionKind::Spot && !regions()[k].mean3x3;
                        // A plain spot reports its one pixel. For other regions valueC is the
                        // mean, and it is checked against the mean of the same result, because the
                        // means of the two paths may differ in the last bits.
                        EXPECT_EQ(s.valueC, pixel ? m.valueC : s.meanC) << what;
                        EXPECT_EQ(s.profileC, m.profileC) << what;
                        // Two tables, four drifts, four noise levels, four ranges and ten regions
                        // make 1280 comparisons, and one fault would tend to repeat through them.
                        // Stopping at the first failing region keeps the log readable.
                        if (HasFailure()) return;
                    }
                }
            }
    }
}

// Regions over the same pixels with different tables (a box measured with
// two emissivities) share one count, each read through its own table.
TEST(RegionCounts, RegionsOverTheSamePixelsShareTheCountWithTheirOwnTables) {
    const std::vector<Table> ts = tables();
    const TableOrder a(ts[0].entries), b(ts[1].entries);
    const Frame fa = frame(ts[0].entries, 5, 8050, 30, 1);
    std::vector<float> mapB(fa.gray.size());
    // Same grays and same drift as fa, but read through the second table: the map that the regions
    // with their own object should see.
    for (size_t i = 0; i < mapB.size(); ++i) mapB[i] = ts[1].entries[TableOrder::index(fa.gray[i], 5)];
    // The numbers have no effect here. The view callback only looks at whether a region has an
    // object at all, and picks the table by that.
    qzrad::ObjectParams painted{0.5, 20, 1};
    // b1 and b2 cover the same pixels with different tables. The ellipse shares their bounding box
    // and b2's table but not their pixels, so it must not take over their count.
    const std::vector<Region> rs = {Region::box("b1", 10, 10, 40, 30), Region::box("b2", 10, 10, 40, 30).with(painted),
                                    Region::ellipse("e", 10, 10, 40, 30).with(painted)};
    qzrad::RegionSet set(rs, W, H);
    qzrad::StatsOptions o;
    o.percentiles = {10, 90};
    const qzrad::FrameStats fs = set.measure(0, 0, [&](const Region &r) {
        return qzrad::FrameView{nullptr, fa.gray.data(), W, H, 0, 16383, r.object ? &b : &a, 5};
    }, o);
    for (size_t k = 0; k < rs.size(); ++k) {
        const std::vector<float> &map = rs[k].object ? mapB : fa.map;
        expectPlain(fs.regions[k], plain(RegionMask(rs[k], W, H), map, fa.gray, 0, 16383, o), rs[k].name);
    }
    // Fails if the result of one box were handed to the other along with the shared count.
    EXPECT_NE(fs.regions[0].meanC, fs.regions[1].meanC);
}

TEST(TableOrder, FindsTheDriftOfAMapAndRefusesWhatItCannotTell) {
    const std::vector<Table> ts = tables();
    for (const Table &t : ts) {
        const TableOrder order(t.entries);
        // is_sorted accepts equal neighbours, so the flat ends must not stop a table from counting
        // as ascending.
        EXPECT_EQ(order.ascending(), std::is_sorted(t.entries.begin(), t.entries.end())) << t.name;
        for (int32_t shift : {0, 1, -1, 777, -4000}) {
            const Frame f = frame(t.entries, shift, 8100 + shift, 20, 3);
            const std::optional<int32_t> d = order.shiftOf(f.map.data(), f.gray.data(), f.map.size());
            // The optional is dereferenced in the loop below, so an empty one has to end the test
            // here.
            ASSERT_TRUE(d.has_value()) << t.name << " " << shift;
            // Any drift that reproduces every pixel is as good: this one must.
            for (size_t i = 0; i < f.map.size(); ++i)
                ASSERT_EQ(t.entries[TableOrder::index(f.gray[i], *d)], f.map[i]) << t.name << " " << shift;
        }
        // Every pixel on a flat end: no drift can be told.
        std::vector<uint16_t> hot(500, 16000);
        // In the ascending table, indices 14000 to 16383 hold one value, so a gray of 16000 gives
        // it under a whole span of drifts. The other table has no such flat end, hence the
        // condition below.
        std::vector<float> flat(500, t.entries[16383]);
        if (order.ascending()) {
            EXPECT_FALSE(order.shiftOf(flat.data(), hot.data(), flat.size()).has_value());
        }
    }
    std::vector<float> withNan = ts[0].entries;
    // The frame built below stays near index 8100 and does not reach entry 100, so the refusal
    // must come from the table itself and not from a pixel that read the NaN.
    withNan[100] = std::numeric_limits<float>::quiet_NaN();
    const TableOrder bad(withNan);
    EXPECT_FALSE(bad.usable());
    const Frame f = frame(ts[0].entries, 0, 8100, 4, 1);
    EXPECT_FALSE(bad.shiftOf(f.map.data(), f.gray.data(), f.map.size()).has_value());
    // A wrong number of entries throws from the constructor, unlike a NaN, which leaves an object
    // whose usable() is false.
    EXPECT_THROW(TableOrder(std::vector<float>(100)), std::invalid_argument);
}

namespace {

// NaN pixels are left out of the extremes and the mean but still count in pixels and in the range
// counts, which look at the grays alone. With no finite pixel both positions stay at 0,0.
qzrad::FrameSummary summaryByPixel(const std::vector<float> &map, const std::vector<uint16_t> &gray, int w, int h, int32_t first,
                                   int32_t last) {
    qzrad::FrameSummary s;
    const size_t n = static_cast<size_t>(w) * h;
    s.pixels = n;
    double sum = 0;
    size_t finite = 0, iMin = 0, iMax = 0;
    float lo = std::numeric_limits<float>::infinity(), hi = -lo;
    for (size_t i = 0; i < n; ++i) {
        const float v = map[i];
        if (std::isnan(v)) continue;
        ++finite;
        sum += v;
        if (v < lo) lo = v, iMin = i;
        if (v > hi) hi = v, iMax = i;
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Without this choice a frame of NaN would report the starting infinities as its extremes.
    s.minC = finite ? lo : nan;
    s.maxC = finite ? hi : nan;
    s.meanC = finite ? sum / static_cast<double>(finite) : nan;
    s.minAt = {static_cast<int>(iMin % w), static_cast<int>(iMin / w)};
    s.maxAt = {static_cast<int>(iMax % w), static_cast<int>(iMax / w)};
    // Whole-frame range results are counts, while those of a region are fractions.
    for (size_t i = 0; i < n; ++i) s.belowRange += gray[i] < first, s.aboveRange += gray[i] > last;
    return s;
}

// NaN does not equal itself, so fields that may be NaN on both sides need the extra test. b is the
// reference; exactMean asks for an equal mean instead of one within the rounding bound.
void expectSameSummary(const qzrad::FrameSummary &a, const qzrad::FrameSummary &b, const std::string &what, bool exactMean) {
    EXPECT_TRUE(a.minC == b.minC || (std::isnan(a.minC) && std::isnan(b.minC))) << what;
    EXPECT_TRUE(a.maxC == b.maxC || (std::isnan(a.maxC) && std::isnan(b.maxC))) << what;
    EXPECT_EQ(a.minAt, b.minAt) << what;
    EXPECT_EQ(a.maxAt, b.maxAt) << what;
    EXPECT_EQ(a.pixels, b.pixels) << what;
    EXPECT_EQ(a.belowRange, b.belowRange) << what;
    EXPECT_EQ(a.aboveRange, b.aboveRange) << what;
    if (std::isnan(b.meanC)) {
        EXPECT_TRUE(std::isnan(a.meanC)) << what;
    } else if (exactMean) {
        EXPECT_EQ(a.meanC, b.meanC) << what;
    } else {
        EXPECT_LE(std::fabs(a.meanC - b.meanC), 2.0 * static_cast<double>(a.pixels) * kU * std::max(std::fabs(a.minC), std::fabs(a.maxC))) << what;
    }
}

} // namespace

// The summary in lanes against the pixel-by-pixel one: sizes that leave a
// tail, the extremes in the tail, repeated extremes, NaN pixels, bounds at
// and beyond the 16-bit words, values near zero (where sums round).
TEST(FrameSummary, EqualsThePixelByPixelSummary) {
    std::mt19937_64 rng(11);
    // All sizes but 640x512 have an odd number of pixels, so a loop that handles an even number at
    // a time leaves a rest.
    for (std::pair<int, int> size : {std::pair<int, int>{1, 1}, {7, 3}, {33, 17}, {640, 512}, {97, 61}})
        for (int variant = 0; variant < 6; ++variant) {
            const size_t n = static_cast<size_t>(size.first) * size.second;
            std::vector<float> map(n);
            std::vector<uint16_t> gray(n);
            for (size_t i = 0; i < n; ++i) {
                gray[i] = static_cast<uint16_t>(rng() % (variant == 3 ? 65536 : 16384));
                map[i] = variant == 4 ? 1e-3f * static_cast<float>(static_cast<int>(rng() % 2001) - 1000)
                                      : 20.0f + 0.05f * static_cast<float>(gray[i] % 300);
            }
            // 400 stands at n / 3 and at n / 2, and the earlier one must be reported. The minimum
            // sits on the last pixel. In the 1x1 frame the three writes hit one pixel and 400
            // remains.
            if (variant == 1) map[n - 1] = -100.0f, map[n / 2] = 400.0f, map[n / 3] = 400.0f;
            // A NaN in the first pixel catches a minimum that is seeded from map[0]: comparisons
            // with NaN are false, so it would not be replaced.
            if (variant == 2 && n > 2) map[n / 2] = std::numeric_limits<float>::quiet_NaN(), map[0] = std::numeric_limits<float>::quiet_NaN();
            if (variant == 5) std::fill(map.begin(), map.end(), std::numeric_limits<float>::quiet_NaN());
            // Bounds of 65536 and -1 put each pixel both below and above the range, and 16383 and
            // 0 do so for the grays in between. The two counts must therefore stay independent.
            for (std::pair<int32_t, int32_t> b : {std::pair<int32_t, int32_t>{100, 16000}, {0, 65535}, {-1, 70000}, {65536, -1}, {16383, 0}}) {
                const std::string what = std::to_string(size.first) + "x" + std::to_string(size.second) + " variant " +
                                         std::to_string(variant) + " bounds " + std::to_string(b.first) + "," + std::to_string(b.second);
                // Outside variant 4 the finite values are multiples of 2^-19 and their sum stays
                // below 2^24, so doubles add them without rounding in any order and the means must
                // be equal.
                expectSameSummary(qzrad::summarise(map, gray.data(), size.first, size.second, b.first, b.second),
                                  summaryByPixel(map, gray, size.first, size.second, b.first, b.second), what, variant != 4);
            }
        }
}

// The session on simulated frames: its statistics equal those measured on
// the camera's own maps (for regions with their own object parameters too),
// its summary the pixel-by-pixel one, and a held frame measures nothing;
// with a factor map (where a map need not be a plain lookup) the session
// measures on the maps themselves, with the same results.
class SessionCounts : public ::testing::TestWithParam<bool> {};

TEST_P(SessionCounts, EqualTheStatisticsOnTheCamerasMaps) {
    qzsim::SceneParams sp;
    sp.noiseSigma = 6.0;
    qzhosttest::SimCore sim(sp);
    const int w = sim.width(), h = sim.height();
    qzrad::CameraOptions co;
    co.factorMap = GetParam();
    qzrad::Camera cam(sim.calibration, w, h, co);
    const qzrad::ObjectParams painted{0.85, 25.0, 3.0};
    qzrad::SessionSetup setup;
    // b and b2 lie on the same pixels, one with the camera's object parameters and one with its
    // own, so the session must tell them apart by more than their shape.
    setup.regions = {Region::box("b", 10, 10, 80, 60), Region::ellipse("e", 100, 40, 90, 70).with(painted),
                     Region::line("l", 0, 5, w - 1, h - 7), Region::polygon("p", {{0, h}, {60, 100}, {120, h}}),
                     Region::spot("s", w - 1, 0), Region::box("b2", 10, 10, 80, 60).with(painted)};
    setup.percentiles = {5, 95};
    setup.isotherms.resize(1);
    setup.isotherms[0].loC = 30.0, setup.isotherms[0].hiC = 40.0;
    qzrad::Session session(cam, setup);
    qzrad::RegionSet plainSet(setup.regions, w, h);
    for (int f : {0, 40, 120}) {
        const qzrad::FrameResult &r = session.push(sim.frame(f).data(), cam.frameWords());
        // A held frame has no region results, so the indexing below would run past the end.
        ASSERT_FALSE(r.held);
        const uint16_t *gray = cam.frameData();
        const std::vector<uint16_t> grays(gray, gray + static_cast<size_t>(w) * h);
        for (size_t k = 0; k < setup.regions.size(); ++k) {
            const Region &reg = setup.regions[k];
            // The map and the gray range must come from the same parameters. Mixing the region's
            // with the camera's would compare temperatures of one object with the limits of
            // another.
            const qzrad::ObjectParams o = reg.object ? *reg.object : cam.object();
            const std::vector<float> &map = cam.temperatureMap(o);
            const qzrad::Camera::GrayRange g = cam.inRangeGrays(o);
            // Taken from the session so that percentiles and isotherms are in the order in which
            // it measured them.
            qzrad::StatsOptions opt = session.statsOptions();
            const Plain p = plain(RegionMask(reg, w, h), map, grays, g.first, g.last, opt);
            expectPlain(r.regions.regions[k], p, reg.name + " frame " + std::to_string(f));
        }
        const qzrad::Camera::GrayRange g = cam.inRangeGrays();
        expectSameSummary(r.whole, summaryByPixel(cam.temperatureMap(), grays, w, h, g.first, g.last), "frame " + std::to_string(f), true);
    }
    qzsim::Telemetry tm;
    tm.holdFlag1 = 1;
    const qzrad::FrameResult &held = session.push(sim.frameWith(1, tm).data(), cam.frameWords());
    EXPECT_TRUE(held.held);
    EXPECT_TRUE(held.regions.regions.empty());
    // NaN marks the summary as not measured, where a 0 would read as a temperature.
    EXPECT_TRUE(std::isnan(held.whole.meanC));
    // A frame without the flag must be measured again: holding leaves no lasting state behind.
    const qzrad::FrameResult &after = session.push(sim.frame(2).data(), cam.frameWords());
    EXPECT_EQ(after.regions.regions.size(), setup.regions.size());
}

// Bool() supplies false and true, so the test above runs once without and once with the factor
// map.
INSTANTIATE_TEST_SUITE_P(FactorMap, SessionCounts, ::testing::Bool());
