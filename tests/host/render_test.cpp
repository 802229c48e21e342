/*
 * Exercises the thermal image renderer from temperature span to finished PNG, comparing its
 * results with hand-worked tables, a slower reference calculation and single pixels. The span and
 * tick tests call the numeric functions directly. The drawing tests build a synthetic map, render
 * it, and use the returned layout to find where the map, bar, labels and ticks should be in the
 * picture. Tests on the fixture also pass the image through a PNG file in a private temporary
 * directory, so they check decoded pixels. Where a loop indexes parallel lists, an ASSERT on their
 * sizes comes first, because a mere EXPECT would carry on and read past the end.
 */
#include "qzrad/image.hpp"

#include <random>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <unistd.h>

namespace {

using qzrad::Marker;
using qzrad::Overlay;
using qzrad::Rect;
using qzrad::RenderOptions;
using qzrad::Rgb;

// With the 101 finite values 0 to 100, percentile p falls on rank p, so the expected bounds equal
// the percentiles themselves. 0.5 lies halfway between the values 0 and 1 and thus needs
// interpolation. If the infinities were counted, the 0 and 100 case would return them as bounds.
TEST(AutoSpan, PercentilesOfFinitePixels) {
    std::vector<float> m;
    for (int i = 0; i <= 100; ++i) m.push_back(static_cast<float>(i));
    m.push_back(NAN);
    m.push_back(INFINITY);
    m.push_back(-INFINITY);
    struct Case {
        double low, high, lo, hi;
    } cases[] = {{1, 99, 1, 99}, {0, 100, 0, 100}, {5, 95, 5, 95}, {0.5, 99.5, 0.5, 99.5}};
    for (const Case &c : cases) {
        const qzrad::Span s = qzrad::autoSpan(m.data(), m.size(), c.low, c.high);
        EXPECT_DOUBLE_EQ(s.lo, c.lo) << c.low;
        EXPECT_DOUBLE_EQ(s.hi, c.hi) << c.high;
    }
    // A hot pixel does not stretch the default span.
    std::vector<float> scene(1000, 20.0f);
    // The values cycle through 20 to 29, so an upper bound below 30 shows that the single 900 had
    // no pull on the result.
    for (size_t i = 0; i < scene.size(); ++i) scene[i] = 20.0f + static_cast<float>(i % 10);
    scene[17] = 900.0f;
    EXPECT_LT(qzrad::autoSpan(scene.data(), scene.size()).hi, 30.0);
}

// The span found by counting bins equals the one of the textbook form:
// sort the finite values, interpolate between neighbouring order
// statistics. Maps with ties, negative values, values a few ulps apart (in
// one bin), values across many bins, NaN and infinities, one or two
// pixels, and percentile pairs whose ranks meet.
TEST(AutoSpan, EqualsTheSortedFormOnEveryKindOfMap) {
    // Slow reference for autoSpan: it copies the finite values, sorts them and reads both
    // percentiles from the sorted list. It needs at least one finite value, since size() - 1 would
    // wrap around on an empty list.
    auto sortedForm = [](const std::vector<float> &m, double low, double high) {
        std::vector<float> v;
        for (float x : m)
            if (std::isfinite(x)) v.push_back(x);
        std::sort(v.begin(), v.end());
        auto at = [&](double p) {
            // The rank is fractional. For the finite values 3 and 80, percentile 1 gives pos =
            // 0.01 and k = 0, hence 3 + 0.01 * 77 = 3.77. At percentile 100, or with a single
            // pixel, there is no value after k and the last one is returned as it is.
            const double pos = p / 100.0 * static_cast<double>(v.size() - 1);
            const size_t k = static_cast<size_t>(std::floor(pos));
            const double a = v[k];
            return k + 1 >= v.size() ? a : a + (pos - static_cast<double>(k)) * (v[k + 1] - a);
        };
        qzrad::Span s{at(low), at(high)};
        // A span narrower than the minimum is widened evenly about its midpoint. The single pixel
        // map has lo = hi = 12.5 and ends up half of kMinAutoSpan to either side.
        if (s.hi - s.lo < qzrad::kMinAutoSpan) s = {0.5 * (s.lo + s.hi) - 0.5 * qzrad::kMinAutoSpan, 0.5 * (s.lo + s.hi) + 0.5 * qzrad::kMinAutoSpan};
        return s;
    };
    // A fixed seed makes the generator repeat its sequence, so a failing map can be produced
    // again.
    std::mt19937 rng(7);
    std::vector<std::vector<float>> maps;
    std::normal_distribution<float> room(21.0f, 0.05f);
    std::vector<float> m(20000);
    for (float &x : m) x = room(rng); // a few bins hold all
    // push_back stores a copy, so m can be refilled for the next map without changing this one.
    maps.push_back(m);
    std::uniform_real_distribution<float> wide(-40.0f, 600.0f);
    for (float &x : m) x = wide(rng);
    // The NaNs thin out the finite values, so ranks must be taken from the finite count and not
    // from the map size.
    for (size_t i = 0; i < m.size(); i += 97) m[i] = NAN;
    m[5] = INFINITY;
    m[6] = -INFINITY;
    maps.push_back(m);
    // Overwrites the NaNs and infinities left from the map before. The remainder is cast to int
    // before 3 is subtracted, as an unsigned difference would wrap for 0, 1 and 2. The result is
    // seven values, -3 to 3, each repeated thousands of times.
    for (size_t i = 0; i < m.size(); ++i) m[i] = static_cast<float>(static_cast<int>(i % 7) - 3); // ties, -0 and 0
    // Index 3 already holds 0, so this changes only its sign. The two zeros compare equal, which
    // leaves their sorted order open but does not affect the comparison of the spans.
    m[3] = -0.0f;
    maps.push_back(m);
    // Floats just above 25 are about 1.9e-6 apart, so adding 1e-6 or 2e-6 both round to a single
    // step up. The map therefore holds two adjacent values, closer than a bin can separate.
    for (size_t i = 0; i < m.size(); ++i) m[i] = std::nextafter(25.0f, 30.0f) + static_cast<float>(i % 3) * 1e-6f;
    maps.push_back(m);
    maps.push_back({12.5f});
    // Two finite pixels: whatever the percentile pair, the bounds come from interpolating between
    // 3 and 80, before any widening.
    maps.push_back({NAN, 3.0f, 80.0f});
    // On 20000 finite values, 50 and 50.001 give ranks 9999.5 and about 9999.7, between the same
    // two neighbours. The last two pairs keep both ranks in one tail of the distribution.
    const std::pair<double, double> pcts[] = {{1, 99}, {0, 100}, {50, 50.001}, {0.1, 0.2}, {99.9, 100}};
    for (size_t i = 0; i < maps.size(); ++i)
        for (const auto &[low, high] : pcts) {
            const qzrad::Span got = qzrad::autoSpan(maps[i].data(), maps[i].size(), low, high);
            const qzrad::Span want = sortedForm(maps[i], low, high);
            // The comparison is exact, without a tolerance: counting bins must reproduce the
            // reference to the last bit, including the rounding of the interpolation.
            EXPECT_EQ(got.lo, want.lo) << "map " << i << " " << low << ".." << high;
            EXPECT_EQ(got.hi, want.hi) << "map " << i << " " << low << ".." << high;
        }
}

// On a flat scene both percentiles are 25, and the minimum span is laid around that value. Refused
// are a map without a finite pixel, percentiles that are equal or below 0, and fixed bounds that
// are reversed or NaN.
TEST(AutoSpan, UniformSceneWidenedAndBadInputRefused) {
    std::vector<float> flat(64, 25.0f);
    const qzrad::Span s = qzrad::autoSpan(flat.data(), flat.size());
    EXPECT_DOUBLE_EQ(s.lo, 25.0 - qzrad::kMinAutoSpan / 2);
    EXPECT_DOUBLE_EQ(s.hi, 25.0 + qzrad::kMinAutoSpan / 2);
    std::vector<float> none(8, NAN);
    EXPECT_THROW(qzrad::autoSpan(none.data(), none.size()), std::invalid_argument);
    EXPECT_THROW(qzrad::autoSpan(flat.data(), flat.size(), 50, 50), std::invalid_argument);
    EXPECT_THROW(qzrad::autoSpan(flat.data(), flat.size(), -1, 99), std::invalid_argument);
    EXPECT_THROW(qzrad::fixedSpan(30, 20), std::invalid_argument);
    EXPECT_THROW(qzrad::fixedSpan(NAN, 20), std::invalid_argument);
}

// Ticks are multiples of the step, not of the distance from lo: -12.3 to 47.9 starts at -10. A
// multiple that falls on an end of the span counts, as 20, 30 and 100.4 do. Labels share one
// number of decimals per bar, so a step of 2.5 prints 5 as "5.0", and zero must come out without a
// minus sign.
TEST(ColourBarTicks, RoundStepsTable) {
    struct Case {
        double lo, hi, step;
        std::vector<double> values;
        std::vector<std::string> labels;
    } cases[] = {
        {20, 30, 2, {20, 22, 24, 26, 28, 30}, {"20", "22", "24", "26", "28", "30"}},
        {0, 1, 0.2, {0, 0.2, 0.4, 0.6, 0.8, 1}, {"0.0", "0.2", "0.4", "0.6", "0.8", "1.0"}},
        {-12.3, 47.9, 10, {-10, 0, 10, 20, 30, 40}, {"-10", "0", "10", "20", "30", "40"}},
        {293.15, 303.15, 2, {294, 296, 298, 300, 302}, {"294", "296", "298", "300", "302"}},
        {99.5, 100.4, 0.2, {99.6, 99.8, 100, 100.2, 100.4}, {"99.6", "99.8", "100.0", "100.2", "100.4"}},
        {-0.35, 0.35, 0.1, {-0.3, -0.2, -0.1, 0, 0.1, 0.2, 0.3}, {"-0.3", "-0.2", "-0.1", "0.0", "0.1", "0.2", "0.3"}},
        // 2 gives 9 ticks, 5 only 3: the quarter step fills the gap.
        {2, 18.5, 2.5, {2.5, 5, 7.5, 10, 12.5, 15, 17.5}, {"2.5", "5.0", "7.5", "10.0", "12.5", "15.0", "17.5"}},
        {-400, 1500, 500, {0, 500, 1000, 1500}, {"0", "500", "1000", "1500"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.lo) + ".." + std::to_string(c.hi));
        const qzrad::Ticks t = qzrad::colourBarTicks(c.lo, c.hi);
        EXPECT_DOUBLE_EQ(t.step, c.step);
        // Stops this test if the counts differ, since the loop below indexes both lists.
        ASSERT_EQ(t.values.size(), c.values.size());
        for (size_t i = 0; i < c.values.size(); ++i) {
            EXPECT_NEAR(t.values[i], c.values[i], 1e-9);
            EXPECT_EQ(qzrad::formatValue(t.values[i], t.decimals), c.labels[i]);
        }
    }
    // Every span from 0.3 to 3000 wide gets 4 to 8 ticks inside it.
    for (double w = 0.3; w < 3000; w *= 1.07)
        for (double lo : {-40.0, -3.3, 0.0, 17.1, 291.0}) {
            // Widths grow by 7 percent a turn, giving well over a hundred of them across four
            // decades, so the changes from one step size to the next are crossed at many places.
            // The 1e-9 allows for rounding in a tick that lies on an end of the span.
            const qzrad::Ticks t = qzrad::colourBarTicks(lo, lo + w);
            EXPECT_GE(t.values.size(), 4u) << lo << " " << w;
            EXPECT_LE(t.values.size(), 8u) << lo << " " << w;
            EXPECT_GE(t.values.front(), lo - 1e-9);
            EXPECT_LE(t.values.back(), lo + w + 1e-9);
        }
}

// Pixel checks on a written and re-read PNG.
class RenderedPng : public ::testing::Test {
protected:
    // mkdtemp replaces the X characters in place, so the template must be a writable array. The
    // new directory is unique, which keeps tests that run at the same time from sharing image.png.
    void SetUp() override {
        char templ[] = "/tmp/qz-render-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir_ = templ;
    }
    void TearDown() override {
        // The file has to go first, because rmdir removes only an empty directory.
        unlink(file().c_str());
        rmdir(dir_.c_str());
    }
    // One path serves the whole test: a later roundTrip replaces the earlier picture, and TearDown
    // has a single file to delete.
    std::string file() const { return dir_ + "/image.png"; }
    // Writes and reads back: the checks see the file a user gets.
    qzrad::RgbImage roundTrip(const qzrad::Rendered &r, const qzrad::Provenance &text = {}) {
        qzrad::writePng(file(), r.image, text);
        // The decoded image is returned, not r.image, so the callers' pixel checks also cover the
        // PNG encoding. Text chunks are not compared here.
        qzrad::PngFile f = qzrad::readPng(file());
        EXPECT_EQ(f.image.width, r.image.width);
        EXPECT_EQ(f.image.height, r.image.height);
        EXPECT_EQ(f.image.rgb, r.image.rgb);
        return f.image;
    }
    std::string dir_;
};

// Sensor size of the synthetic maps. Pixel coordinates run from 0 to 79 and 0 to 59, and the tests
// use W - 1 and H - 1 for the far corners.
constexpr int W = 80, H = 60;

// A left-to-right ramp from 10 to 50 degC.
std::vector<float> ramp() {
    // Columns differ by 40 / 79, about 0.51 degC, and rows are identical. Dividing by W - 1 makes
    // the last column exactly 50, so a span of 10 to 50 uses the whole palette.
    std::vector<float> m(W * H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) m[y * W + x] = 10.0f + 40.0f * static_cast<float>(x) / (W - 1);
    return m;
}

TEST_F(RenderedPng, MapAndColourBarShowThePalette) {
    const std::vector<float> map = ramp();
    for (const std::string &name : qzrad::paletteNames()) {
        SCOPED_TRACE(name);
        RenderOptions o;
        o.palette = name;
        // The span is fixed so that the bar's ends, and the 50 and 40 in the formulas below, are
        // known in advance.
        o.span = qzrad::Span{10, 50};
        const qzrad::Rendered r = qzrad::render(map, W, H, o);
        const qzrad::RgbImage img = roundTrip(r);
        const qzrad::Palette &pal = qzrad::palette(name);
        const qzrad::RenderLayout &L = r.layout;
        EXPECT_EQ(L.map.w, W * L.scale);
        // Samples every seventh row and third column. The pixel read is the top right one of the
        // enlarged block, which would show the next column's colour if the map were drawn one
        // screen pixel too far left.
        for (int y = 0; y < H; y += 7)
            for (int x = 0; x < W; x += 3)
                EXPECT_EQ(img.at(L.map.x + x * L.scale + L.scale - 1, L.map.y + y * L.scale), pal[qzrad::paletteIndex(map[y * W + x], L.span)]);
        // The bar runs from the hottest colour at the top to the coldest at
        // the bottom through every palette entry in order.
        const int bx = L.bar.x + L.bar.w / 2;
        EXPECT_EQ(img.at(bx, L.bar.y), pal[255]);
        EXPECT_EQ(img.at(bx, L.bar.bottom() - 1), pal[0]);
        for (int y = L.bar.y; y < L.bar.bottom(); ++y) {
            // A bar row stands for the temperature at its centre, hence the 0.5. On a bar 200 rows
            // high, the top row is 50 - 0.5 / 200 * 40 = 49.9 and the bottom row 10.1.
            const double v = 50.0 - (y - L.bar.y + 0.5) / L.bar.h * 40.0;
            EXPECT_EQ(img.at(bx, y), pal[qzrad::paletteIndex(v, L.span)]) << y;
        }
        ASSERT_EQ(L.tickRows.size(), L.ticks.values.size());
        for (size_t i = 0; i < L.tickRows.size(); ++i) {
            // Each tick row lies where the bar shows the tick's temperature.
            const double v = L.ticks.values[i];
            // On a bar 200 rows high, the tick for 40 degC is expected 10 / 40 * 200 = 50 rows
            // below the top. One row of tolerance covers a different rounding.
            const int expectedRow = L.bar.y + static_cast<int>((50.0 - v) / 40.0 * L.bar.h);
            EXPECT_NEAR(L.tickRows[i], expectedRow, 1) << v;
            EXPECT_EQ(img.at(L.bar.right() + 1, L.tickRows[i]), (Rgb{255, 255, 255})) << v;
        }
    }
}

TEST_F(RenderedPng, IsothermBandsAndMissingPixels) {
    std::vector<float> map = ramp();
    // Row 3 lies apart from row 10, which the loop below compares, so the missing pixel cannot
    // disturb the band check.
    map[3 * W + 3] = NAN;
    RenderOptions o;
    o.span = qzrad::Span{10, 50};
    const Rgb green{0, 255, 0}, blue{0, 0, 255};
    // A band includes its lower limit and excludes its upper one. Column 28 holds about 24.2 degC,
    // which is in both bands, and must be green.
    o.isotherms = {{20, 25, green}, {24, 30, blue}}; // overlapping: the first wins
    o.noValue = Rgb{255, 0, 255};
    const qzrad::Rendered r = qzrad::render(map, W, H, o);
    const qzrad::RgbImage img = roundTrip(r);
    const qzrad::RenderLayout &L = r.layout;
    const qzrad::Palette &iron = qzrad::palette("iron");
    int inGreen = 0, inBlue = 0;
    for (int x = 0; x < W; ++x) {
        const float v = map[10 * W + x];
        const Rgb got = img.at(L.map.x + x * L.scale, L.map.y + 10 * L.scale);
        const Rgb want = v >= 20 && v < 25 ? green : v >= 24 && v < 30 ? blue : iron[qzrad::paletteIndex(v, L.span)];
        EXPECT_EQ(got, want) << x << " at " << v;
        inGreen += got == green;
        inBlue += got == blue;
    }
    // Row 10 has ten columns from 20 up to 25 degC and ten more up to 30, so the counts confirm
    // that both bands really occur in the compared row.
    EXPECT_GT(inGreen, 5);
    EXPECT_GT(inBlue, 5);
    EXPECT_EQ(img.at(L.map.x + 3 * L.scale + 1, L.map.y + 3 * L.scale + 1), (Rgb{255, 0, 255}));
    // A band whose limits are equal can contain no temperature and is refused, not silently
    // ignored.
    o.isotherms = {{30, 30, green}};
    EXPECT_THROW(qzrad::render(map, W, H, o), std::invalid_argument);
}

// Every label box lies in the image, left of the colour bar, apart from the
// others, and is intact in the file: its frame unbroken, anti-aliased white
// text (greys only) on black inside.
void expectLabelsClean(const qzrad::RgbImage &img, const qzrad::RenderLayout &L, const std::vector<Rect> &labels, const std::vector<Rgb> &frames) {
    // frames[i] is the expected frame colour of labels[i], so the caller must pass both lists in
    // the same order and with the same length.
    for (size_t i = 0; i < labels.size(); ++i) {
        const Rect &a = labels[i];
        SCOPED_TRACE("label " + std::to_string(i));
        EXPECT_GE(a.x, 0);
        EXPECT_GE(a.y, 0);
        EXPECT_LE(a.right(), img.width);
        EXPECT_LE(a.bottom(), img.height);
        EXPECT_LE(a.right(), L.bar.x);
        // Starting at i + 1 compares each pair once and keeps a label from being tested against
        // itself.
        for (size_t j = i + 1; j < labels.size(); ++j) EXPECT_FALSE(a.overlaps(labels[j])) << "overlaps label " << j;
        // right() and bottom() lie one past the last pixel, so the far edges of the frame are at
        // right() - 1 and bottom() - 1.
        for (int x = a.x; x < a.right(); ++x) {
            EXPECT_EQ(img.at(x, a.y), frames[i]);
            EXPECT_EQ(img.at(x, a.bottom() - 1), frames[i]);
        }
        for (int y = a.y; y < a.bottom(); ++y) {
            EXPECT_EQ(img.at(a.x, y), frames[i]);
            EXPECT_EQ(img.at(a.right() - 1, y), frames[i]);
        }
        // The frame is left out of this count because it may be coloured. Inside, bright pixels
        // prove that text was drawn, and a coloured pixel would mean that the map, a green marker
        // or a green leader shows through.
        int bright = 0, coloured = 0;
        for (int y = a.y + 1; y < a.bottom() - 1; ++y)
            for (int x = a.x + 1; x < a.right() - 1; ++x) {
                const Rgb c = img.at(x, y);
                if (c.r != c.g || c.g != c.b) ++coloured;
                else if (c.r >= 160) ++bright;
            }
        EXPECT_GT(bright, 10);
        EXPECT_EQ(coloured, 0);
    }
}

TEST_F(RenderedPng, CrowdedMarkersAtTheEdgesGetSeparateLabelsInsideTheImage) {
    const std::vector<float> map = ramp();
    RenderOptions o;
    o.unit = qzrad::Unit::Fahrenheit;
    // Four spots crowd together within three columns and rows, so their labels compete for the
    // same space. The other four sit in the corners, where a label has to be moved inwards to stay
    // in the picture.
    o.markers = {
        {Marker::Kind::Spot, 40, 30, 30.0, "SP1"}, {Marker::Kind::Spot, 41, 30, 30.5, "SP2"},
        {Marker::Kind::Spot, 40, 31, 30.0, "SP3"}, {Marker::Kind::Spot, 42, 29, 31.0, "SP4"},
        {Marker::Kind::Max, W - 1, 0, 50.0, "MAX"}, {Marker::Kind::Min, 0, H - 1, 10.0, "MIN"},
        {Marker::Kind::Spot, W - 1, H - 1, 50.0, "SP5"}, {Marker::Kind::Spot, 0, 0, 10.0, "SP6"},
    };
    o.overlays = {{Overlay::Kind::Box, {{5, 5}, {30, 20}}, "box1"},
                  {Overlay::Kind::Ellipse, {{50, 10}, {75, 40}}, "ellipse2"},
                  {Overlay::Kind::Line, {{0, 50}, {79, 50}}, "line3"},
                  {Overlay::Kind::Polygon, {{10, 30}, {30, 35}, {20, 55}}, "poly4"},
                  {Overlay::Kind::Spot, {{60, 55}}, "spot5"}};
    const qzrad::Rendered r = qzrad::render(map, W, H, o);
    const qzrad::RgbImage img = roundTrip(r);
    const qzrad::RenderLayout &L = r.layout;
    ASSERT_EQ(L.markerLabels.size(), o.markers.size());
    ASSERT_EQ(L.overlayLabels.size(), o.overlays.size());
    // Marker labels come first and overlay labels after them, the order in which the frame colours
    // below are listed. This also tests the two kinds against each other for overlap.
    std::vector<Rect> all = L.markerLabels;
    all.insert(all.end(), L.overlayLabels.begin(), L.overlayLabels.end());
    const Rgb spot{60, 255, 60}, maxC{255, 255, 255}, minC{0, 230, 255}, white{255, 255, 255};
    const std::vector<Rgb> frames{spot, spot, spot, spot, maxC, minC, spot, spot, white, white, white, white, white};
    expectLabelsClean(img, L, all, frames);
    // The box outline runs along the box's edge pixels.
    EXPECT_EQ(img.at(L.map.x + 5 * L.scale, L.map.y + 12 * L.scale), white);
    // The corner points belong to the box, so its right edge is the last screen pixel of column
    // 30. At a scale of 4 that column covers offsets 120 to 123, and 31 * 4 - 1 = 123.
    EXPECT_EQ(img.at(L.map.x + 31 * L.scale - 1, L.map.y + 12 * L.scale), white);
}

TEST_F(RenderedPng, CaptionAndTextChunks) {
    const std::vector<float> map = ramp();
    RenderOptions o;
    o.caption = "frame 12  e=0.95  range 0: -20..150 degC  palette iron  a long caption that wraps onto a second line";
    const qzrad::Rendered r = qzrad::render(map, W, H, o);
    // The literal is split before the C because a hexadecimal escape takes in as many hex digits
    // as follow, and C is one of them.
    const qzrad::Provenance text{{"Software", "qzrad 1.0.0"}, {"calibration_sha256", "0123abcd"}, {"unit", "\xC2\xB0" "C"}};
    const qzrad::RgbImage img = roundTrip(r, text);
    const qzrad::RenderLayout &L = r.layout;
    EXPECT_GE(L.caption.h, 2 * (8 + 4 * L.textScale)); // wrapped: at least two lines
    EXPECT_LE(L.caption.bottom(), img.height);
    EXPECT_GE(L.caption.y, L.map.bottom());
    int white = 0;
    for (int y = L.caption.y; y < L.caption.bottom(); ++y)
        for (int x = 0; x < img.width; ++x) white += img.at(x, y).r >= 200;
    EXPECT_GT(white, 200);
    // roundTrip hands back only the image, so the file is read again for its text, which must keep
    // its order and its bytes, including the non-ASCII degree sign.
    const qzrad::PngFile f = qzrad::readPng(file());
    ASSERT_EQ(f.text.size(), text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        EXPECT_EQ(f.text[i].key, text[i].key);
        EXPECT_EQ(f.text[i].value, text[i].value);
    }
    // A PNG keyword is 1 to 79 bytes long, so the empty key and the one of 80 bytes lie just
    // outside either limit.
    EXPECT_THROW(qzrad::writePng(file(), r.image, {{"", "x"}}), std::invalid_argument);
    EXPECT_THROW(qzrad::writePng(file(), r.image, {{std::string(80, 'k'), "x"}}), std::invalid_argument);
}

TEST(Render, UnitChangesTheBarNotTheColours) {
    const std::vector<float> map = ramp();
    RenderOptions c, k;
    c.span = k.span = qzrad::Span{10, 50};
    k.unit = qzrad::Unit::Kelvin;
    const qzrad::Rendered rc = qzrad::render(map, W, H, c), rk = qzrad::render(map, W, H, k);
    // The span stays in degC while the ticks are in kelvin: 10 to 50 becomes 283.15 to 323.15.
    for (double v : rk.layout.ticks.values) {
        EXPECT_GE(v, 283.15);
        EXPECT_LE(v, 323.15);
        // Ticks must be round in the displayed unit, not converted Celsius ticks. std::remainder
        // measures to the nearest multiple, so a tick a hair below one gives nearly 0, where fmod
        // would give nearly a whole step.
        EXPECT_NEAR(std::remainder(v, rk.layout.ticks.step), 0, 1e-9);
    }
    // Positions are taken from each picture's own map origin, so the comparison holds even if the
    // two layouts place the map differently.
    for (int y = 0; y < rc.layout.map.h; y += 5)
        for (int x = 0; x < rc.layout.map.w; x += 5)
            EXPECT_EQ(rc.image.at(rc.layout.map.x + x, rc.layout.map.y + y), rk.image.at(rk.layout.map.x + x, rk.layout.map.y + y));
}

TEST(Render, MisuseIsRefusedNamingTheCulprit) {
    const std::vector<float> map = ramp();
    // Returns the exception's text, or a fixed sentence when nothing was thrown, so a failed
    // search prints what happened. Other exception types are not caught and fail the test.
    auto message = [&](const RenderOptions &o) {
        try {
            qzrad::render(map, W, H, o);
        } catch (const std::invalid_argument &e) {
            return std::string(e.what());
        }
        return std::string("no exception");
    };
    RenderOptions o;
    // Two points do not enclose an area, so the polygon is refused.
    o.overlays = {{Overlay::Kind::Polygon, {{1, 1}, {2, 2}}, "roof"}};
    EXPECT_NE(message(o).find("'roof'"), std::string::npos) << message(o);
    // Column W is one past the last valid column, 79, which makes this the smallest overshoot.
    o.overlays = {{Overlay::Kind::Box, {{1, 1}, {W, 2}}, "door"}};
    EXPECT_NE(message(o).find("'door'"), std::string::npos) << message(o);
    // The options are reused, so the bad overlay must go before the next case, or it could be the
    // one reported.
    o.overlays.clear();
    o.markers = {{Marker::Kind::Spot, -1, 0, 20, "SP9"}};
    EXPECT_NE(message(o).find("'SP9'"), std::string::npos) << message(o);
    o.markers.clear();
    o.palette = "sepia";
    // The message for an unknown palette must offer a valid name, not just repeat the wrong one.
    EXPECT_NE(message(o).find("iron"), std::string::npos) << message(o);
    EXPECT_THROW(qzrad::render(std::vector<float>(10), W, H, RenderOptions{}), std::invalid_argument);
}

TEST(ExtremeMarkers, CentreOfThePlateau) {
    std::vector<float> m(W * H, 20.0f);
    for (int y = 10; y < 20; ++y)
        for (int x = 30; x < 40; ++x) m[y * W + x] = 80.0f; // a hot square
    m[0] = 5.0f;
    m[1] = NAN;
    // The hot square covers columns 30 to 39 and rows 10 to 19, so its centre is (34.5, 14.5). The
    // tolerance of 0.6 below accepts either middle pixel, but not a corner of the square, such as
    // the first maximum met in a scan.
    const std::vector<Marker> e = qzrad::extremeMarkers(m.data(), W, H);
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].kind, Marker::Kind::Min);
    EXPECT_EQ(e[0].x, 0);
    EXPECT_DOUBLE_EQ(e[0].valueC, 5.0);
    EXPECT_EQ(e[1].kind, Marker::Kind::Max);
    EXPECT_NEAR(e[1].x, 34.5, 0.6);
    EXPECT_NEAR(e[1].y, 14.5, 0.6);
    EXPECT_DOUBLE_EQ(e[1].valueC, 80.0);
    // A map without finite pixels gives an empty list here, whereas autoSpan throws for one.
    std::vector<float> none(W * H, NAN);
    EXPECT_TRUE(qzrad::extremeMarkers(none.data(), W, H).empty());
}

// The numbers of the colour bar stand beside their tick marks with a clear
// gap of background between mark and number, so "5 °C" never reads as
// "-5 °C"; each number is centred on its tick row unless kept inside the
// picture at the bar's ends, and no two numbers touch.
TEST_F(RenderedPng, TickNumbersBesideTheirMarksNeverTouchingThem) {
    const std::vector<float> map = ramp();
    const Rgb background{40, 40, 40};
    // The cases vary the number of digits, the sign, the unit and the text size. A scale of 0
    // leaves the choice to the renderer.
    struct Case {
        double lo, hi;
        qzrad::Unit unit;
        int scale;
    } cases[] = {{5, 80, qzrad::Unit::Celsius, 0}, {-20, 150, qzrad::Unit::Celsius, 2}, {10, 50, qzrad::Unit::Fahrenheit, 8},
                 {-5, 5, qzrad::Unit::Kelvin, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.lo) + ".." + std::to_string(c.hi));
        RenderOptions o;
        o.span = qzrad::Span{c.lo, c.hi};
        o.unit = c.unit;
        o.scale = c.scale;
        const qzrad::Rendered r = qzrad::render(map, W, H, o);
        const qzrad::RgbImage img = roundTrip(r);
        const qzrad::RenderLayout &L = r.layout;
        ASSERT_EQ(L.tickLabels.size(), L.ticks.values.size());
        ASSERT_GE(L.ticks.values.size(), 2u);
        for (size_t i = 0; i < L.tickLabels.size(); ++i) {
            const Rect &t = L.tickLabels[i];
            const int row = L.tickRows[i];
            SCOPED_TRACE("tick " + qzrad::formatValue(L.ticks.values[i], L.ticks.decimals));
            // Numbers close to the top or bottom of the picture may have been shifted to fit, so
            // they are excused from centring. They must still reach their tick row, as checked
            // next.
            if (t.y > 2 && t.bottom() < img.height - 2) {
                EXPECT_NEAR(t.y + t.h / 2.0, row, 1.5);
            }
            EXPECT_LE(t.y, row);
            EXPECT_GE(t.bottom(), row);
            EXPECT_LE(t.right(), img.width);
            if (i + 1 < L.tickLabels.size()) {
                EXPECT_FALSE(t.overlaps(L.tickLabels[i + 1]));
            }
            // The mark: white from the bar's edge; then background up to the
            // number, at least a third of the text height wide.
            int x = L.bar.right();
            while (img.at(x, row) == Rgb{255, 255, 255}) ++x;
            // x has stopped at the first pixel that is not white, so the difference is the length
            // of the mark.
            EXPECT_GE(x - L.bar.right(), 4);
            EXPECT_GE(t.x - x, t.h / 3);
            // The gap is searched over the full height of the number, not only on the tick row, so
            // a stray mark above or below it is found too.
            for (int y = t.y; y < t.bottom(); ++y)
                for (int gx = x + 1; gx < t.x; ++gx) ASSERT_EQ(img.at(gx, y), background) << gx << "," << y;
            int ink = 0;
            for (int y = t.y; y < t.bottom(); ++y)
                for (int tx = t.x; tx < t.right(); ++tx) ink += img.at(tx, y).r >= 160;
            EXPECT_GT(ink, 15);
        }
    }
}

// A label that cannot sit next to its marker hangs on a leader line drawn
// in the marker's colour from the cross to the label; labels next to their
// markers have none.
TEST_F(RenderedPng, CrowdedLabelsHangOnLeaderLinesToTheirMarkers) {
    const std::vector<float> map = ramp();
    RenderOptions o;
    o.span = qzrad::Span{10, 50};
    // Eight crosses fill a grid three columns wide, one sensor pixel apart, so there is no room
    // for all the labels beside them.
    for (int i = 0; i < 8; ++i) o.markers.push_back({Marker::Kind::Spot, 38 + i % 3, 28 + i / 3, 30.0, "SP" + std::to_string(i + 1)});
    o.markers.push_back({Marker::Kind::Min, 5, 55, 10.0, "MIN"});
    const qzrad::Rendered r = qzrad::render(map, W, H, o);
    const qzrad::RgbImage img = roundTrip(r);
    const qzrad::RenderLayout &L = r.layout;
    ASSERT_EQ(L.markerLeaders.size(), o.markers.size());
    EXPECT_FALSE(L.markerLeaders[0]); // the first takes the place beside its cross
    EXPECT_FALSE(L.markerLeaders.back()); // alone in its corner
    int leaders = 0, checked = 0;
    for (size_t i = 0; i < o.markers.size(); ++i) {
        if (!L.markerLeaders[i]) continue;
        ++leaders;
        SCOPED_TRACE(o.markers[i].label);
        // Along the line from the cross to the nearest point of the label,
        // away from the crosses and under no label, it shows in the marker's
        // colour (within a pixel).
        const double cx = L.map.x + o.markers[i].x * L.scale + L.scale / 2 + 0.5, cy = L.map.y + o.markers[i].y * L.scale + L.scale / 2 + 0.5;
        const Rect &b = L.markerLabels[i];
        // Clamping the cross position to the rectangle gives the label's nearest point. With a
        // cross at x = 150 and a label from 170 to 230, the line ends at x = 170.
        const double nx = std::clamp(cx, double(b.x), double(b.right())), ny = std::clamp(cy, double(b.y), double(b.bottom()));
        int green = 0, seen = 0;
        for (double t = 0; t <= 1; t += 0.05) {
            const int px = static_cast<int>(cx + t * (nx - cx)), py = static_cast<int>(cy + t * (ny - cy));
            bool hidden = false;
            // Samples under or within two pixels of a label are skipped, since labels may cover
            // the line. The next check drops those less than 12 pixels from a cross, whose own
            // green could pass for the leader.
            for (const Rect &l : L.markerLabels) hidden = hidden || Rect{l.x - 2, l.y - 2, l.w + 4, l.h + 4}.overlaps(Rect{px, py, 1, 1});
            for (const Marker &m : o.markers)
                hidden = hidden || std::hypot(L.map.x + m.x * L.scale - px, L.map.y + m.y * L.scale - py) < 12;
            if (hidden) continue;
            ++seen;
            bool hit = false;
            // Searches the sample and its eight neighbours, because the drawn line may round to a
            // different pixel than this calculation.
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const Rgb c = img.at(px + dx, py + dy);
                    hit = hit || (c.g > 150 && c.r < 120 && c.b < 120);
                }
            green += hit;
        }
        // A single visible sample without green would mean a gap in the leader.
        EXPECT_EQ(green, seen);
        checked += seen;
    }
    EXPECT_GE(leaders, 2);
    // Guards against a pass with nothing tested: if all samples were hidden, green and seen would
    // both be 0 and still agree.
    EXPECT_GE(checked, 8);
    // If QZ_KEEP is set, its value is the path where a copy of the picture is written, outside the
    // directory that TearDown removes.
    if (std::getenv("QZ_KEEP")) qzrad::writePng(std::getenv("QZ_KEEP"), r.image);
}

// Small sensors are drawn at least twice their size; every screen pixel of
// a sensor pixel's block has its palette colour (no smoothing).
TEST(Render, SmallSensorsScaledWithoutSmoothing) {
    // A scale of 0 asks for the automatic choice, which falls from 4 to 1 as the sensor grows. The
    // last case shows that an explicit 7 is used unchanged.
    struct Case {
        int w, h, scale, want;
    } cases[] = {{80, 60, 0, 4}, {160, 120, 0, 3}, {256, 192, 0, 2}, {320, 240, 0, 2}, {640, 512, 0, 1}, {80, 60, 7, 7}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        std::vector<float> map(static_cast<size_t>(c.w) * c.h);
        // The first pixels are 10.0, 41.9 and 33.8 degC. Such jumps make any blending between
        // neighbours visible, and the values stay between 10 and 49.9, inside the span.
        for (size_t i = 0; i < map.size(); ++i) map[i] = 10.0f + static_cast<float>((i * 7919) % 400) / 10.0f; // neighbours differ
        RenderOptions o;
        o.span = qzrad::Span{10, 50};
        o.scale = c.scale;
        const qzrad::Rendered r = qzrad::render(map, c.w, c.h, o);
        EXPECT_EQ(r.layout.scale, c.want);
        const qzrad::Palette &pal = qzrad::palette("iron");
        const int s = r.layout.scale;
        for (int y = 0; y < c.h; y += 13)
            for (int x = 0; x < c.w; x += 11) {
                const Rgb want = pal[qzrad::paletteIndex(map[static_cast<size_t>(y) * c.w + x], r.layout.span)];
                // Sensor pixels are sampled sparsely, but the whole s by s block of a chosen one
                // is read, as smoothing would first show at the block's edges.
                for (int dy = 0; dy < s; ++dy)
                    for (int dx = 0; dx < s; ++dx)
                        ASSERT_EQ(r.image.at(r.layout.map.x + x * s + dx, r.layout.map.y + y * s + dy), want) << x << "," << y;
            }
    }
}

} // namespace
