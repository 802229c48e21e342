// Region membership and statistics against a plain per-pixel computation on
// a synthetic map, for every kind, on the frame's edges and for one-pixel
// regions; validation messages.
#include "qzrad/regions.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using qzrad::FrameView;
using qzrad::Point;
using qzrad::Region;
using qzrad::RegionKind;
using qzrad::RegionMask;
using qzrad::RegionStats;
using ::testing::HasSubstr;

// The refusal test further down expects this size spelled out as 64x48 in a message, so the two
// must change together.
constexpr int W = 64, H = 48;
// Both bounds belong to the range: the comparisons below are strict, so a gray of 1000 or 9000 is
// in range.
constexpr int32_t kGrayFirst = 1000, kGrayLast = 9000;

// A bumpy map quantised to 0.25 degC, so that regions hold ties of their
// extremes, and grays that put some pixels below and above the range.
struct Scene {
    // map and gray are stored row by row, with pixel x,y at y * W + x in both.
    std::vector<float> map;
    std::vector<uint16_t> gray;
    Scene() : map(W * H), gray(W * H) {
        unsigned s = 12345;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                // Unsigned arithmetic wraps by definition, so the sequence and with it the scene
                // is the same on each platform where unsigned has 32 bits. The lines below take
                // higher bits of s, since the lowest bits of such a generator repeat after a few
                // steps.
                s = s * 1103515245u + 12345u;
                const double v = 25.0 + 8.0 * std::sin(x * 0.21) * std::cos(y * 0.17) + ((s >> 16) % 9) * 0.25;
                // 25.37 becomes 101.48, then 101, then 25.25. Quarters are exact in float and in
                // double, so equal temperatures compare equal and the isotherm edges can be hit
                // exactly.
                map[y * W + x] = static_cast<float>(std::round(v * 4.0) / 4.0);
                const unsigned g = (s >> 8) % 100;
                // g runs from 0 to 99: 0 to 6 give 999 down to 993, just below the range, 95 to 99
                // give 9095 to 9099 above it, and the rest land between 5007 and 5094.
                gray[y * W + x] = static_cast<uint16_t>(g < 7 ? kGrayFirst - 1 - g : g > 94 ? kGrayLast + g : 5000 + g);
            }
    }
    // The view only points into the two vectors, so the Scene must outlive it.
    FrameView view() const { return {map.data(), gray.data(), W, H, kGrayFirst, kGrayLast}; }
};

// numpy's default percentile: linear between the order statistics.
double npPercentile(std::vector<double> v, double p) {
    // v is a copy, so sorting it leaves the caller's values in their order. It must not be empty,
    // or size() - 1 wraps. With 5 values and p = 33.3, h is 1.332: a third of the way from v[1] to
    // v[2].
    std::sort(v.begin(), v.end());
    const double h = (v.size() - 1) * p / 100.0;
    const size_t lo = static_cast<size_t>(std::floor(h));
    // At p = 100 lo is already the last index. Clamping hi to it makes the difference 0 instead of
    // reading past the end.
    const size_t hi = std::min(lo + 1, v.size() - 1);
    return v[lo] + (h - lo) * (v[hi] - v[lo]);
}

// Plain membership of every kind except the line, pixel by pixel.
bool plainContains(const Region &r, int i, int j) {
    switch (r.kind) {
    case RegionKind::Spot:
        // Does not clip at the frame: plainPixels only asks about pixels inside it, which leaves 4
        // of the 9 in a corner and 6 on an edge.
        return r.mean3x3 ? std::abs(i - r.x) <= 1 && std::abs(j - r.y) <= 1 : i == r.x && j == r.y;
    // The far edges are excluded, so a box of width 1 at x = 5 holds column 5 alone.
    case RegionKind::Box: return i >= r.x && i < r.x + r.w && j >= r.y && j < r.y + r.h;
    case RegionKind::Ellipse: {
        const double a = r.w / 2.0, b = r.h / 2.0;
        const double dx = i + 0.5 - (r.x + a), dy = j + 0.5 - (r.y + b);
        // Distances run from the pixel's centre to the ellipse's centre. For a 1x1 ellipse both
        // are 0 and its pixel is inside. The small slack keeps a centre that lies on the outline
        // from dropping out through rounding.
        return dx * dx / (a * a) + dy * dy / (b * b) <= 1.0 + 1e-12;
    }
    case RegionKind::Polygon: {
        // The classic crossing test on pixel centres (exact here: a centre
        // on an edge divides out to a representable half-integer).
        const double px = i + 0.5, py = j + 0.5;
        bool in = false;
        const auto &v = r.points;
        // b trails a by one and starts at the last vertex, which closes the outline. An edge takes
        // part only if its ends lie on different sides of py, so horizontal edges drop out before
        // the division. Vertices are whole numbers and py ends in .5, so no ray passes through a
        // vertex.
        for (size_t a = 0, b = v.size() - 1; a < v.size(); b = a++)
            if ((v[a].y > py) != (v[b].y > py) &&
                px < double(v[b].x - v[a].x) * (py - v[a].y) / double(v[b].y - v[a].y) + v[a].x)
                in = !in;
        // An odd number of crossings means inside. The core of the self-crossing star is therefore
        // outside, as a ray from it crosses the outline twice.
        return in;
    }
    case RegionKind::Line: break;
    }
    return false;
}

// The pixels of a region in raster order (a line: in its own order, checked
// separately for being a proper 8-connected digital line).
std::vector<Point> plainPixels(const Region &r, const RegionMask &mask) {
    if (r.kind == RegionKind::Line) return mask.pixels();
    std::vector<Point> out;
    // Rows outside, columns inside: the result is in raster order, and the caller compares it with
    // the mask's pixels in order as well as in content.
    for (int j = 0; j < H; ++j)
        for (int i = 0; i < W; ++i)
            if (plainContains(r, i, j)) out.push_back({i, j});
    return out;
}

void expectStatsMatch(const Region &r, const Scene &sc, const std::vector<double> &ps, const std::vector<qzrad::Isotherm> &isos) {
    SCOPED_TRACE(r.describe());
    const RegionMask mask(r, W, H);
    const std::vector<Point> px = plainPixels(r, mask);
    // An empty list would divide by zero in the mean and wrap the index in npPercentile.
    ASSERT_FALSE(px.empty());
    // Despite its name nothing sorts this copy. Comparing it as it stands also requires the mask
    // to list its pixels in raster order, except for lines.
    std::vector<Point> sorted = mask.pixels();
    if (r.kind != RegionKind::Line) {
        EXPECT_EQ(sorted, px) << "membership";
    }
    EXPECT_EQ(mask.count(), px.size());

    std::vector<double> vals;
    Point minAt{-1, -1}, maxAt{-1, -1};
    // The start values lie far outside the scene, so the first pixel replaces both and the
    // positions of -1,-1 do not survive.
    double mn = 1e300, mx = -1e300, sum = 0.0;
    size_t below = 0, above = 0;
    std::vector<size_t> iso(isos.size());
    std::vector<Point> raster = px;
    // A line that runs right to left or upwards lists its pixels against the raster. Sorting by
    // row and then column lets the strict comparisons below keep the first tied pixel in raster
    // order.
    std::sort(raster.begin(), raster.end(), [](Point a, Point b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
    for (Point p : raster) {
        const double t = sc.map[p.y * W + p.x];
        vals.push_back(t);
        sum += t;
        if (t < mn) mn = t, minAt = p;
        if (t > mx) mx = t, maxAt = p;
        below += sc.gray[p.y * W + p.x] < kGrayFirst;
        above += sc.gray[p.y * W + p.x] > kGrayLast;
        for (size_t b = 0; b < isos.size(); ++b) iso[b] += t >= isos[b].loC && t < isos[b].hiC;
    }
    const double n = static_cast<double>(vals.size()), mean = sum / n;
    double ss = 0.0;
    // Uses the finished mean in a second loop and divides by n further down, so the expected
    // spread is that of the population and not of a sample.
    for (double v : vals) ss += (v - mean) * (v - mean);

    const RegionStats s = qzrad::computeStats(mask, sc.view(), {ps, isos});
    EXPECT_EQ(s.name, r.name);
    EXPECT_EQ(s.count, vals.size());
    EXPECT_EQ(s.minC, mn);
    EXPECT_EQ(s.maxC, mx);
    EXPECT_EQ(s.minAt, minAt);
    EXPECT_EQ(s.maxAt, maxAt);
    // Sums may be added in another order by computeStats, so mean and spread get a tolerance,
    // while the extremes above are copied pixels and must be equal.
    EXPECT_NEAR(s.meanC, mean, 1e-9);
    EXPECT_NEAR(s.stdC, std::sqrt(ss / n), 1e-9);
    EXPECT_NEAR(s.medianC, npPercentile(vals, 50.0), 1e-9);
    ASSERT_EQ(s.percentiles.size(), ps.size());
    for (size_t k = 0; k < ps.size(); ++k) {
        EXPECT_EQ(s.percentiles[k].p, ps[k]);
        EXPECT_NEAR(s.percentiles[k].valueC, npPercentile(vals, ps[k]), 1e-9) << "p" << ps[k];
    }
    EXPECT_DOUBLE_EQ(s.belowRange, below / n);
    EXPECT_DOUBLE_EQ(s.aboveRange, above / n);
    ASSERT_EQ(s.isothermFractions.size(), isos.size());
    for (size_t b = 0; b < isos.size(); ++b) EXPECT_DOUBLE_EQ(s.isothermFractions[b], iso[b] / n);
    const bool plainSpot = r.kind == RegionKind::Spot && !r.mean3x3;
    // Only a spot without the 3x3 mean reports its pixel; the other kinds report their mean here.
    EXPECT_NEAR(s.valueC, plainSpot ? sc.map[r.y * W + r.x] : mean, 1e-9);
    if (r.kind == RegionKind::Line) {
        // The profile follows the line from its first end to its second, so it is compared with px
        // and not with the raster copy. The length check guards the indexing below.
        ASSERT_EQ(s.profileC.size(), px.size());
        for (size_t k = 0; k < px.size(); ++k) EXPECT_EQ(s.profileC[k], sc.map[px[k].y * W + px[k].x]);
    } else {
        EXPECT_TRUE(s.profileC.empty());
    }
}

TEST(RegionStats, EveryKindMatchesThePlainComputation) {
    const Scene sc;
    const std::vector<double> ps = {0.0, 5.0, 33.3, 95.0, 100.0};
    std::vector<qzrad::Isotherm> isos(2);
    // The scene's temperatures are quarters, so 24.0 and 27.5 can occur as pixels: the first has
    // to count and the second must not. The second band ends at 40, above the scene's largest
    // possible value of 35, so just its lower edge decides.
    isos[0].loC = 24.0, isos[0].hiC = 27.5;
    isos[1].loC = 30.0, isos[1].hiC = 40.0;
    const std::vector<Region> regions = {
        Region::spot("s_mid", 20, 17),
        Region::spot("s_corner", 0, 0),
        Region::spot("s_far", W - 1, H - 1),
        Region::spot("s3_mid", 30, 20, true),
        Region::spot("s3_corner", W - 1, 0, true),   // 4 pixels
        Region::spot("s3_edge", 0, 10, true),        // 6 pixels
        Region::box("b_full", 0, 0, W, H),
        Region::box("b_edge", W - 7, H - 5, 7, 5),
        Region::box("b_one", 5, 9, 1, 1),
        Region::box("b_row", 0, 13, W, 1),
        Region::ellipse("e_mid", 10, 8, 21, 14),
        Region::ellipse("e_even", 3, 3, 10, 6),
        Region::ellipse("e_full", 0, 0, W, H),
        Region::ellipse("e_one", W - 1, H - 1, 1, 1),
        Region::ellipse("e_thin", 4, 30, 15, 2),
        Region::line("l_row", 0, H - 1, W - 1, H - 1),
        Region::line("l_steep", 3, 0, 12, H - 1),
        Region::line("l_back", 50, 40, 2, 5),
        Region::line("l_diag", 0, 0, 20, 20),
        Region::polygon("p_tri", {{2, 1}, {30, 5}, {20, 40}}),
        Region::polygon("p_concave", {{5, 5}, {40, 5}, {40, 40}, {22, 12}, {5, 40}}),
        Region::polygon("p_frame", {{0, 0}, {W, 0}, {W, H}, {0, H}}),
        Region::polygon("p_corner", {{W - 1, H - 1}, {W, H - 1}, {W, H}, {W - 1, H}}),   // one pixel
        Region::polygon("p_star", {{32, 2}, {40, 40}, {10, 15}, {55, 15}, {24, 40}}),    // self-crossing
    };
    // The trace set inside the helper names the region, and an ASSERT that fails there ends that
    // region's check but not the loop.
    for (const Region &r : regions) expectStatsMatch(r, sc, ps, isos);
}

TEST(RegionMembership, LineIsAnEightConnectedLineWithBothEnds) {
    for (const auto &e : std::vector<std::array<int, 4>>{{0, 0, 63, 47}, {63, 0, 0, 47}, {5, 40, 60, 41}, {10, 2, 11, 47}, {7, 7, 7, 30}, {40, 3, 0, 3}}) {
        const Region r = Region::line("l", e[0], e[1], e[2], e[3]);
        SCOPED_TRACE(r.describe());
        const std::vector<Point> px = RegionMask(r, W, H).pixels();
        // A line has one pixel for each step along its longer axis plus the starting one: 10,2 to
        // 11,47 moves 1 by 45 and gives 46 pixels.
        const int dx = e[2] - e[0], dy = e[3] - e[1], n = std::max(std::abs(dx), std::abs(dy));
        ASSERT_EQ(px.size(), static_cast<size_t>(n) + 1);
        EXPECT_EQ(px.front(), (Point{e[0], e[1]}));
        EXPECT_EQ(px.back(), (Point{e[2], e[3]}));
        for (int k = 0; k <= n; ++k) {
            // Step k along the major axis; the minor coordinate lies within
            // half a pixel of the ideal line.
            if (std::abs(dx) >= std::abs(dy)) {
                // Each step moves by exactly one on this axis, in the direction of the line, so a
                // gap, a repeated pixel or a reversed order fails.
                EXPECT_EQ(px[k].x, e[0] + (dx > 0 ? k : -k));
                // The bound includes 0.5: when the ideal line passes midway between two pixels,
                // either is accepted.
                EXPECT_LE(std::abs(px[k].y - (e[1] + double(dy) * k / n)), 0.5);
            } else {
                EXPECT_EQ(px[k].y, e[1] + (dy > 0 ? k : -k));
                EXPECT_LE(std::abs(px[k].x - (e[0] + double(dx) * k / n)), 0.5);
            }
        }
    }
}

TEST(RegionMembership, PolygonEdgesFollowTheStatedRule) {
    // An axis-aligned polygon on the corners of a box covers exactly the box.
    const RegionMask box(Region::box("b", 3, 4, 10, 7), W, H);
    // Vertices are pixel corners, not pixels. The box covers x 3 to 12 and y 4 to 10, so the
    // outline's far corners are at 13 and 11.
    const RegionMask poly(Region::polygon("p", {{3, 4}, {13, 4}, {13, 11}, {3, 11}}), W, H);
    EXPECT_EQ(poly.pixels(), box.pixels());
    // Two triangles sharing a diagonal through pixel centres split the
    // square without overlap or gap.
    const RegionMask lower(Region::polygon("lo", {{0, 0}, {9, 9}, {0, 9}}), W, H);
    const RegionMask upper(Region::polygon("up", {{0, 0}, {9, 0}, {9, 9}}), W, H);
    const RegionMask square(Region::box("sq", 0, 0, 9, 9), W, H);
    // The square has 81 pixels, 9 of them with centres on the shared diagonal. Equal totals could
    // still hide one pixel held twice and another held by neither, which is why each pixel is also
    // checked below.
    EXPECT_EQ(lower.count() + upper.count(), square.count());
    for (Point p : square.pixels()) EXPECT_NE(lower.contains(p.x, p.y), upper.contains(p.x, p.y)) << p.x << "," << p.y;
    // Centre (4.5, 4.5) lies on the diagonal: the left edge of "up" holds it.
    EXPECT_TRUE(upper.contains(4, 4));
}

TEST(RegionStats, TiesAlongABackwardLineTakeTheFirstPixelInRasterOrder) {
    std::vector<float> flat(W * H, 21.5f);
    // The line starts at 10,10, so its own first pixel is the last of its 11 in raster order and
    // the two ways to settle a tie give different answers.
    const RegionMask line(Region::line("l", 10, 10, 0, 0), W, H);
    // No grays are passed, which is allowed: the temperatures do not need them.
    const RegionStats s = qzrad::computeStats(line, {flat.data(), nullptr, W, H, 0, 0});
    EXPECT_EQ(s.minAt, (Point{0, 0}));
    EXPECT_EQ(s.maxAt, (Point{0, 0}));
    // Sums of 21.5 are exact in double, so the mean equals the pixels and the spread has to be
    // exactly 0.
    EXPECT_EQ(s.stdC, 0.0);
    EXPECT_EQ(s.medianC, 21.5);
    // Without grays the range fractions are unknown, not zero.
    EXPECT_TRUE(std::isnan(s.belowRange));
    EXPECT_TRUE(std::isnan(s.aboveRange));
    EXPECT_EQ(s.profileC.front(), 21.5f);
}

TEST(RegionStats, SpreadOfAWarmRegionDoesNotCancel) {
    // 1000 degC with a spread of 0.001: a naive sum of squares in double
    // would lose it.
    std::vector<float> map(W * H);
    // The offset is 2^-10, and floats near 1000 are 2^-14 apart, so both values are stored
    // exactly. The frame has as many even as odd indices, so the true mean is 1000 and the true
    // spread 2^-10. Its variance is about 1e-6, next to squares of about 1e6.
    for (int i = 0; i < W * H; ++i) map[i] = 1000.0f + ((i % 2) ? 0.0009765625f : -0.0009765625f);
    const RegionStats s = qzrad::computeStats(RegionMask(Region::box("b", 0, 0, W, H), W, H), {map.data(), nullptr, W, H, 0, 0});
    EXPECT_NEAR(s.stdC, 0.0009765625, 1e-12);
    EXPECT_NEAR(s.meanC, 1000.0, 1e-12);
}

TEST(RegionStats, IsothermEdgesDecideAsInDouble) {
    // 25.3 has no float: the nearest lies just below the edge and is
    // outside the band, the next float up is inside. 40.1's nearest float
    // lies just below the upper edge and is inside, the next one up is not.
    const float below = 25.3f, above = std::nextafter(25.3f, 100.0f);
    // The cases below rest on how these literals round. With an edge whose nearest float lies
    // above it the expected fractions would change, so the premise is checked first.
    ASSERT_LT(static_cast<double>(below), 25.3);
    ASSERT_LT(static_cast<double>(40.1f), 40.1);
    std::vector<float> map(W * H, 0.0f);
    // The box below covers just these four pixels, so each counts 0.25. The two near 40.1 miss the
    // low band, which ends at 30, and the two near 25.3 miss the high one, which starts at 35.
    map[0] = below, map[1] = above, map[2] = 40.1f, map[3] = std::nextafter(40.1f, 100.0f);
    qzrad::Isotherm low, high;
    low.loC = 25.3, low.hiC = 30.0;
    high.loC = 35.0, high.hiC = 40.1;
    const RegionStats s =
        qzrad::computeStats(RegionMask(Region::box("b", 0, 0, 4, 1), W, H), {map.data(), nullptr, W, H, 0, 0}, {{}, {low, high}});
    EXPECT_EQ(s.isothermFractions[0], 0.25);   // only the float above 25.3
    EXPECT_EQ(s.isothermFractions[1], 0.25);   // only the float below 40.1
}

TEST(RegionStats, RefusesAMapOfAnotherSizeAndBadPercentiles) {
    const Scene sc;
    const RegionMask m(Region::box("b", 0, 0, 8, 8), W, H);
    FrameView v = sc.view();
    // Only the stated width changes and the data stays as it is. A mask holds positions for one
    // frame size, and with another width the same indices would mean other pixels.
    v.width = W + 1;
    EXPECT_THAT([&] { qzrad::computeStats(m, v); }, ::testing::ThrowsMessage<std::invalid_argument>(HasSubstr("compiled for 64x48")));
    EXPECT_THROW(qzrad::computeStats(m, sc.view(), {{101.0}, {}}), std::invalid_argument);
    const RegionStats s = qzrad::computeStats(m, sc.view(), {{90.0}, {}});
    EXPECT_EQ(s.percentile(90.0), s.percentiles[0].valueC);
    // percentile() looks up a value that was asked for in the options. It does not compute a new
    // one, so 80 throws although 90 is there.
    EXPECT_THROW(s.percentile(80.0), std::out_of_range);
}

TEST(RegionSet, MeasuresEachRegionOnItsOwnViewAndListsDistinctObjects) {
    const Scene sc;
    std::vector<float> hot(sc.map);
    // Quarters plus 10 are exact in float, so each pixel of hot is exactly 10 warmer and the two
    // boxes below must differ by the same amount.
    for (float &t : hot) t += 10.0f;
    qzrad::ObjectParams painted;
    painted.emissivity = 0.9;
    // A separate object with equal values: the set has to compare contents, since b and c should
    // together ask for one map. Region a has no parameters of its own and adds nothing to the
    // list.
    qzrad::ObjectParams same = painted;
    std::vector<Region> rs = {Region::box("a", 0, 0, 4, 4), Region::box("b", 0, 0, 4, 4).with(painted),
                              Region::spot("c", 1, 1).with(same)};
    qzrad::RegionSet set(rs, W, H);
    ASSERT_EQ(set.distinctObjects().size(), 1u);
    EXPECT_EQ(set.distinctObjects()[0], painted);
    // The callback is handed the region, which is how two boxes on the same pixels can read
    // different maps. Frame number and time are passed through to the result unchanged.
    const qzrad::FrameStats fs = set.measure(7, 0.7, [&](const Region &r) {
        FrameView v = sc.view();
        if (r.object) v.temperatureC = hot.data();
        return v;
    });
    EXPECT_EQ(fs.frame, 7u);
    EXPECT_EQ(fs.timeS, 0.7);
    ASSERT_EQ(fs.regions.size(), 3u);
    EXPECT_NEAR(fs.find("b")->meanC - fs.find("a")->meanC, 10.0, 1e-6);
    // Region c has its own parameters, so its pixel comes from hot; its index is row 1 times W
    // plus column 1.
    EXPECT_EQ(fs.find("c")->valueC, hot[1 * W + 1]);
    // An unknown name gives a null pointer and no exception, so callers that are unsure of a name
    // must check before they use the result.
    EXPECT_EQ(fs.find("nope"), nullptr);
}

TEST(RegionValidation, RefusesOutOfFrameAndDegenerateRegionsNamingThem) {
    struct Case {
        Region region;
        const char *message;   // fragment; empty = accepted
    };
    // Pixels end at 255,191, but outlines may touch 256,192, as vertices and box edges lie on
    // pixel corners. The polygon 0,0 5,2 6,2 has area 1 and still holds nothing: its rows span
    // 1.25 to 1.5 and 3.75 to 4.5, and the centres at 1.5 and 4.5 sit on the right edge, which is
    // excluded.
    const std::vector<Case> cases = {
        {Region::box("box1", 10, 10, 300, 20), "region \"box1\": box 10,10,300,20 leaves the 256x192 frame"},
        {Region::box("b", 0, 0, 256, 192), ""},
        {Region::box("b", -1, 0, 4, 4), "leaves the 256x192 frame"},
        {Region::box("b", 0, 189, 4, 4), "leaves the 256x192 frame"},
        {Region::box("b", 5, 5, 0, 4), "region \"b\": box 5,5,0,4 has no area"},
        {Region::ellipse("e", 5, 5, 4, -1), "has no area"},
        {Region::ellipse("e", 250, 0, 7, 3), "ellipse 250,0,7,3 leaves"},
        {Region::spot("s", 255, 191), ""},
        {Region::spot("s", 256, 0), "region \"s\": spot 256,0 lies outside the 256x192 frame"},
        {Region::spot("s", 0, 0, true), ""},
        {Region::line("l", 3, 3, 3, 3), "both ends on one pixel (use spot:l:3,3)"},
        {Region::line("l", 0, 0, 0, 192), "line 0,0,0,192 leaves"},
        {Region::polygon("p", {{0, 0}, {5, 5}}), "at least 3 vertices, not 2"},
        {Region::polygon("p", {{0, 0}, {5, 5}, {10, 10}}), "polygon 0,0,5,5,10,10 has zero area"},
        {Region::polygon("p", {{0, 0}, {256, 0}, {256, 192}}), ""},
        {Region::polygon("p", {{0, 0}, {257, 0}, {256, 192}}), "leaves the 256x192 frame"},
        {Region::polygon("p", {{0, 0}, {5, 2}, {6, 2}}), "covers no pixel centre"},
        // Worded as every other entry point words it (regionNameProblem).
        {Region::box("1box", 0, 0, 2, 2), "the name \"1box\" is not a letter or _ followed by letters, digits or _"},
        {Region::box("", 0, 0, 2, 2), "the region has no name"},
        {Region::box("a-b", 0, 0, 2, 2), "the name \"a-b\" is not a letter or _"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.region.describe());
        if (*c.message == 0) {
            EXPECT_NO_THROW(RegionMask(c.region, 256, 192));
        } else {
            try {
                RegionMask m(c.region, 256, 192);
                // Reached only if the constructor did not throw. An exception of another type
                // passes the catch below and fails the test as well.
                ADD_FAILURE() << "accepted";
            } catch (const std::invalid_argument &e) {
                EXPECT_THAT(e.what(), HasSubstr(c.message));
                // Messages must stay on one line, even when they quote a name or a list of
                // vertices.
                EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos);
            }
        }
    }
    // Both regions are valid alone and of different kinds, so it is the set that has to compare
    // names, across kinds.
    EXPECT_THAT([] { qzrad::RegionSet({Region::spot("a", 1, 1), Region::box("a", 0, 0, 2, 2)}, 256, 192); },
                ::testing::ThrowsMessage<std::invalid_argument>(HasSubstr("region \"a\": the name is used twice")));
}

TEST(RegionJson, WritesTheCallersUnitWithDifferencesWithoutOffset) {
    const Scene sc;
    const RegionMask m(Region::line("l", 0, 0, 3, 0), W, H);
    RegionStats s = qzrad::computeStats(m, sc.view(), {{95.0}, {}});
    const nlohmann::json j = nlohmann::json::parse(qzrad::toJson(s, qzrad::Unit::Fahrenheit));
    EXPECT_EQ(j["unit"], "degF");
    EXPECT_EQ(j["kind"], "line");
    EXPECT_EQ(j["count"], 4);
    EXPECT_DOUBLE_EQ(j["min"].get<double>(), s.minC * 1.8 + 32.0);
    // A spread is a difference, so it is scaled but not shifted: 1 degC is 1.8 degF, where adding
    // the offset would give 33.8.
    EXPECT_DOUBLE_EQ(j["std"].get<double>(), s.stdC * 1.8);
    EXPECT_DOUBLE_EQ(j["percentiles"]["p95"].get<double>(), s.percentiles[0].valueC * 1.8 + 32.0);
    EXPECT_EQ(j["min_at"], nlohmann::json({s.minAt.x, s.minAt.y}));
    ASSERT_EQ(j["profile"].size(), 4u);
    EXPECT_DOUBLE_EQ(j["profile"][2].get<double>(), s.profileC[2] * 1.8 + 32.0);
    s.belowRange = std::nan("");
    // JSON has no NaN, so an unknown fraction has to be written as null for the text to parse.
    EXPECT_TRUE(nlohmann::json::parse(qzrad::toJson(s, qzrad::Unit::Kelvin))["below_range"].is_null());
    // Kelvin needs just the offset, which together with the Fahrenheit checks covers both the
    // scale and the shift of the conversion.
    EXPECT_DOUBLE_EQ(nlohmann::json::parse(qzrad::toJson(s, qzrad::Unit::Kelvin))["max"].get<double>(), s.maxC + 273.15);
}

} // namespace
