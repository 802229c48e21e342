// Region analysis (frame service key 5): sizes, the frame bounds, the uniform
// region and the decision fractions at their boundaries, against a plain
// reference computation of the smoothed grid, its spread, its band fraction
// and its flat fraction.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "aids/aids.h"
#include "frame/frame.h"
#include "support/instance.h"

namespace {

// Preset for the output flag before a call. It differs from both 0 and 1, so a test can tell a
// written answer from an output that was left alone.
constexpr uint32_t kUntouched = 0xDEADBEEFu;

// Grays stored row by row with no padding, so the row stride equals the width.
struct Frame {
    int32_t width, height;
    std::vector<uint16_t> px;
    // Row first, then column, with no bounds check. The cast makes the row offset a size_t product
    // instead of an int32_t one.
    uint16_t at(int32_t r, int32_t c) const { return px[static_cast<size_t>(r) * width + c]; }
};

// Grays 1000..2999 from a fixed linear congruential sequence.
Frame noiseFrame(int32_t width, int32_t height, uint32_t seed) {
    Frame f{width, height, std::vector<uint16_t>(static_cast<size_t>(width) * height)};
    uint32_t x = seed;
    for (uint16_t &v : f.px) {
        // Unsigned arithmetic wraps modulo 2^32 by definition, so a given seed yields the same
        // frame on every platform.
        x = x * 1664525u + 1013904223u;
        // The low eight bits are dropped because the low bits of such a sequence repeat with a
        // short period.
        v = static_cast<uint16_t>(1000u + (x >> 8) % 2000u);
    }
    return f;
}

Frame uniformFrame(int32_t width, int32_t height, uint16_t gray) {
    return Frame{width, height, std::vector<uint16_t>(static_cast<size_t>(width) * height, gray)};
}

// The reference: every quantity of the analysis, computed plainly.
struct Reference {
    std::vector<double> smooth;  // (w - 2) x (h - 2), row by row
    std::vector<double> grad;    // (w - 4) x (h - 4)
    double mean = 0, spread = 0, bandFraction = 0, flatFraction = 0;
    float spreadThrd = 0, flatThrd = 0;
    int32_t status = 0;
    uint32_t flag = 0;
};

// The subtraction is signed, so an upside-down band gives a negative result instead of wrapping:
// high 1000 and low 3000 give -200. The division is done in double and rounded to float once. A
// band of 1000 to 3000 gives 200, which a coefficient of 0.01 turns into a threshold of 2 grays.
float tenthOfBand(uint16_t high, uint16_t low) {
    const int32_t diff = int32_t{high} - int32_t{low};
    const double tenth = static_cast<double>(static_cast<float>(diff)) / 10.0;
    return static_cast<float>(tenth);
}

// Works in passes: smoothed grid, mean and band count, spread, gradients, thresholds, then the
// decision. The region must lie inside the frame, because at() does not check, and must be at
// least 5 x 5. A smaller one leaves grad empty and makes the flat fraction 0/0.
Reference reference(const Frame &f, const QZ_RegionInfo &in) {
    Reference ref;
    const int32_t w = in.regionWidth, h = in.regionHeight;
    const int32_t gw = w - 2, gh = h - 2;
    for (int32_t r = 1; r <= h - 2; ++r) {
        for (int32_t c = 1; c <= w - 2; ++c) {
            const int32_t y = in.regionY + r, x = in.regionX + c;
            int32_t sum = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    if (dy != 0 || dx != 0) sum += f.at(y + dy, x + dx);
            // Only the neighbour mean is floored, not the weighted result. A sum of 8007 gives
            // 1000.875 and so 1000; with a centre of 1010 the smoothed value is 700 + 303 = 1003.
            const double meanOf8 = std::floor(sum / 8.0);
            ref.smooth.push_back(meanOf8 * 0.7 + f.at(y, x) * 0.3);
        }
    }
    const double n = static_cast<double>(ref.smooth.size());
    double total = 0;
    int inBand = 0;
    for (double s : ref.smooth) {
        total += s;
        // Both bounds are exclusive, so a value equal to either one is outside, and a band with
        // low at or above high holds nothing.
        if (s > in.grayLow && s < in.grayHigh) ++inBand;
    }
    ref.mean = total / n;
    ref.bandFraction = inBand / n;
    double sq = 0;
    // This needs a second pass because the mean is known only after the first. Dividing by n, not
    // n - 1, makes it the population deviation.
    for (double s : ref.smooth) sq += (s - ref.mean) * (s - ref.mean);
    ref.spread = std::sqrt(sq / n);
    // The outer ring of the smoothed grid has no full set of eight neighbours and is skipped. A
    // region side of 22 thus shrinks to 20 smoothed values and 18 gradients.
    for (int32_t r = 1; r < gh - 1; ++r) {
        for (int32_t c = 1; c < gw - 1; ++c) {
            const double centre = ref.smooth[static_cast<size_t>(r) * gw + c];
            double g2 = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    if (dy != 0 || dx != 0) {
                        const double d = ref.smooth[static_cast<size_t>(r + dy) * gw + (c + dx)] - centre;
                        g2 += d * d;
                    }
            // The root of the plain sum of the eight squared differences, not of their mean: if
            // every neighbour differs by 1, the gradient is about 2.83.
            ref.grad.push_back(std::sqrt(g2));
        }
    }
    const float tenth = tenthOfBand(in.grayHigh, in.grayLow);
    // Both thresholds are rounded to float here and widened to double only when compared.
    // SpreadThresholdIsStrict depends on this exact product when it searches for the limiting
    // coefficient.
    ref.spreadThrd = tenth * in.stdCoeff;
    ref.flatThrd = tenth * in.gradCoeff;
    int flat = 0;
    // The comparison is strict, so a threshold of 0 counts no point as flat, not even one whose
    // gradient is 0.
    for (double g : ref.grad)
        if (ref.flatThrd > g) ++flat;
    ref.flatFraction = flat / static_cast<double>(ref.grad.size());

    // The smoothed values cannot be negative, so this holds only when all of them are 0. It comes
    // before the decision, so such a region reports an error and not merely a flag of 0.
    if (ref.mean <= 0) {
        ref.status = QZ_ERR_VALUE;
        return ref;
    }
    const double fb = ref.bandFraction, p = ref.flatFraction;
    // Equality passes in both tests. A spread of 0 against a threshold of 0 goes on, and so does a
    // band fraction of exactly 0.05 (20 of 400), while 19 of 400 stops here.
    if (ref.spreadThrd > ref.spread || fb < 0.05) return ref;
    // The limit on the flat fraction depends on how full the band is: 0.5 for band fractions from
    // 0.05 up to but not including 0.25, and 0.75 from there on. A flat fraction of 195/324, about
    // 0.6, is rejected at a band fraction of 0.2 and accepted at 0.25.
    const bool rejected = p > 0.75 || (fb >= 0.05 && fb < 0.25 && p > 0.5);
    ref.flag = rejected ? 0 : 1;
    return ref;
}

QZ_RegionInfo region(const Frame &f, int32_t x, int32_t y, int32_t w, int32_t h, uint16_t low, uint16_t high,
                     float stdCoeff, float gradCoeff) {
    // The result borrows the pixel buffer of the frame, so the frame must outlive it and its
    // vector must not be resized. Coordinates are stored unchecked, which lets the tests describe
    // regions outside the frame.
    QZ_RegionInfo in;
    std::memset(&in, 0, sizeof in);
    in.regionX = x;
    in.regionY = y;
    in.regionWidth = w;
    in.regionHeight = h;
    in.frame = f.px.data();
    in.grayLow = low;
    in.grayHigh = high;
    in.stdCoeff = stdCoeff;
    in.gradCoeff = gradCoeff;
    // A nonzero filler, so the expected results have to hold whatever the field contains.
    in.spare = 0xFFFFFFFFu;
    return in;
}

// Through the service, with the instance's scratch and width.
int32_t viaService(qztest::Instance &inst, QZ_RegionInfo in, uint32_t *flag) {
    *flag = kUntouched;
    // The region is passed by value, so the service works on a copy and the caller can reuse its
    // own for the reference. The 4 is the size of the flag in bytes.
    return QZ_SubFunction(inst.handle(), QZ_SUB_REGION, &in, sizeof in, flag, 4, 0);
}

TEST(RegionAnalysis, RegionSizes) {
    qztest::Instance inst(400, 400);
    const Frame f = noiseFrame(400, 400, 7);
    struct Case {
        // The table brackets each limit: a side below 3 or above 384 is an error, a side of 3 or 4
        // succeeds with flag 0, and 5 to 384 is analysed.
        int32_t w, h;
        float gradCoeff;
        int32_t status;  // for a size that is analysed, the reference decides
        bool analysed;
    } const cases[] = {
        {2, 10, 0.01f, QZ_ERR_VALUE, false}, {10, 2, 0.01f, QZ_ERR_VALUE, false},
        {3, 10, 0.01f, QZ_OK, false},        {10, 3, 0.01f, QZ_OK, false},
        {4, 4, 0.01f, QZ_OK, false},         {4, 20, 0.01f, QZ_OK, false},
        {5, 5, 0.01f, QZ_OK, true},          {5, 5, 100.0f, QZ_OK, true},  // single flatness point: p 0 or 1
        {5, 9, 0.01f, QZ_OK, true},          {384, 384, 0.01f, QZ_OK, true},
        {384, 384, 100.0f, QZ_OK, true},     {384, 5, 0.01f, QZ_OK, true},
        {385, 10, 0.01f, QZ_ERR_VALUE, false}, {10, 385, 0.01f, QZ_ERR_VALUE, false},
        {385, 385, 0.01f, QZ_ERR_VALUE, false}, {-5, 10, 0.01f, QZ_ERR_VALUE, false},
    };
    bool sawOne = false, sawZero = false;
    for (const Case &c : cases) {
        // Even the largest case ends at 8 + 385 = 393, inside the 400 x 400 frame, so a rejection
        // comes from the size and not from the position.
        const QZ_RegionInfo in = region(f, 8, 8, c.w, c.h, 1000, 3000, 0.01f, c.gradCoeff);
        uint32_t flag;
        EXPECT_EQ(viaService(inst, in, &flag), c.status) << c.w << " x " << c.h;
        // Rejected and unanalysed sizes must still overwrite the preset with 0. The reference is
        // skipped for them, since it has no gradients to divide by.
        uint32_t expected = 0;
        if (c.analysed) {
            const Reference ref = reference(f, in);
            ASSERT_EQ(ref.status, QZ_OK);
            expected = ref.flag;
            (expected ? sawOne : sawZero) = true;
        }
        EXPECT_EQ(flag, expected) << c.w << " x " << c.h;
    }
    // Without this, an analysis that gave the same flag for every size could pass if the table
    // happened to reach only one answer.
    EXPECT_TRUE(sawOne && sawZero) << "the analysed sizes must reach both answers";
}

// The smoothed grid itself, left in the scratch row by row: bit for bit the
// floored 8-neighbour mean x 0.7 plus the centre x 0.3, for grays up to the
// top of the 16-bit range (the neighbour sum needs more than 16 bits) and a
// region away from the frame origin, read with the frame's row stride.
TEST(RegionAnalysis, SmoothedGridInTheScratch) {
    constexpr int32_t kW = 70, kH = 50;
    Frame f = noiseFrame(kW, kH, 99);
    // The noise is never below 1000, so the subtraction cannot wrap. A gray of 1000 maps to 65535
    // and one of 2999 to 57539, each less i % 3.
    for (size_t i = 0; i < f.px.size(); ++i) {
        // 57000..65535, with a few odd values so the floor of the mean matters
        f.px[i] = static_cast<uint16_t>(65535u - (f.px[i] - 1000u) * 4u - (i % 3u));
    }
    // An offset region with odd sides, the whole frame, and a small region touching the bottom
    // right corner. The last gives a 3 x 4 grid.
    struct Case {
        int32_t x, y, w, h;
    } const cases[] = {{13, 7, 41, 29}, {0, 0, kW, kH}, {kW - 5, kH - 6, 5, 6}};
    for (const Case &c : cases) {
        const QZ_RegionInfo in = region(f, c.x, c.y, c.w, c.h, 50000, 65535, 0.0f, 0.0f);
        const Reference ref = reference(f, in);
        const size_t n = ref.smooth.size();
        ASSERT_EQ(n, static_cast<size_t>((c.w - 2) * (c.h - 2)));
        // Room for the largest grid, 384 - 2 = 382 on a side. Smoothed values are never negative,
        // so -1.0 marks entries that were not written.
        std::vector<double> scratch(382 * 382, -1.0);
        uint32_t flag = kUntouched;
        ASSERT_EQ(QZ_RegionAnalysis(&in, scratch.data(), kW, kH, &flag), QZ_OK) << c.w << " x " << c.h;
        EXPECT_EQ(flag, ref.flag);
        // The equality is exact, so the analysis must round as the reference does. An
        // algebraically equal but reordered formula could differ in the last bit.
        for (size_t i = 0; i < n; ++i) ASSERT_EQ(scratch[i], ref.smooth[i]) << c.w << " x " << c.h << " at " << i;
        for (size_t i = n; i < scratch.size(); ++i) ASSERT_EQ(scratch[i], -1.0) << "written past the grid at " << i;
    }
}

TEST(RegionAnalysis, RegionMustLieInsideTheFrame) {
    constexpr int32_t kW = 64, kH = 48;
    qztest::Instance inst(kW, kH);
    const Frame f = noiseFrame(kW, kH, 11);
    std::vector<double> scratch(382 * 382);
    // The cases near INT32_MAX exist because x + width does not fit in 32 bits there, so a check
    // that simply adds the two would overflow. The kW - 9 case is outside by a single column: 55 +
    // 10 = 65 against a width of 64.
    struct Case {
        int32_t x, y, w, h;
        bool inside;
        bool rowsOnly;  // outside only through the frame height
    } const cases[] = {
        {0, 0, kW, kH, true, false},
        {kW - 10, kH - 10, 10, 10, true, false},
        {kW - 9, 0, 10, 10, false, false},
        {-1, 0, 10, 10, false, false},
        {0, -1, 10, 10, false, false},
        {INT32_MAX - 2, 0, 10, 10, false, false},
        {0, INT32_MAX - 2, 10, 10, false, true},
        {0, kH - 9, 10, 10, false, true},
        {kW - 3, 0, 4, 10, false, false},  // too small to analyse, still outside
    };
    for (const Case &c : cases) {
        const QZ_RegionInfo in = region(f, c.x, c.y, c.w, c.h, 1000, 3000, 0.01f, 0.01f);
        // The reference is evaluated only for regions inside the frame, since it would otherwise
        // read beyond the pixel vector.
        const uint32_t expected = c.inside ? reference(f, in).flag : 0;
        uint32_t flag = kUntouched;
        EXPECT_EQ(QZ_RegionAnalysis(&in, scratch.data(), kW, kH, &flag), c.inside ? QZ_OK : QZ_ERR_VALUE)
            << c.x << "," << c.y << " " << c.w << " x " << c.h;
        EXPECT_EQ(flag, expected);
        if (c.rowsOnly) continue;  // the service passes no frame height
        EXPECT_EQ(viaService(inst, in, &flag), c.inside ? QZ_OK : QZ_ERR_VALUE) << c.x << "," << c.y;
        EXPECT_EQ(flag, expected);
    }
}

TEST(RegionAnalysis, MissingAddresses) {
    const Frame f = noiseFrame(64, 48, 3);
    std::vector<double> scratch(382 * 382);
    QZ_RegionInfo in = region(f, 0, 0, 20, 20, 1000, 3000, 0.01f, 0.01f);
    // The preset shows which failures touch the output: a missing region leaves it alone, while a
    // missing scratch or frame address sets it to 0. The status differs too, QZ_ERR_VALUE for the
    // region or the flag address and QZ_ERR_NULL for the other two.
    uint32_t flag = kUntouched;
    EXPECT_EQ(QZ_RegionAnalysis(nullptr, scratch.data(), 64, 48, &flag), QZ_ERR_VALUE);
    EXPECT_EQ(flag, kUntouched);
    EXPECT_EQ(QZ_RegionAnalysis(&in, scratch.data(), 64, 48, nullptr), QZ_ERR_VALUE);
    EXPECT_EQ(QZ_RegionAnalysis(&in, nullptr, 64, 48, &flag), QZ_ERR_NULL);
    EXPECT_EQ(flag, 0u);
    in.frame = nullptr;
    // Set again because the previous call left 0, which would hide a call that writes nothing.
    flag = kUntouched;
    EXPECT_EQ(QZ_RegionAnalysis(&in, scratch.data(), 64, 48, &flag), QZ_ERR_NULL);
    EXPECT_EQ(flag, 0u);
    qztest::Instance inst(64, 48);
    EXPECT_EQ(viaService(inst, in, &flag), QZ_ERR_NULL);
    EXPECT_EQ(flag, 0u);
}

TEST(RegionAnalysis, UniformAndDegenerateRegions) {
    qztest::Instance inst(64, 48);
    const Frame flat1000 = uniformFrame(64, 48, 1000);
    const Frame zeros = uniformFrame(64, 48, 0);
    const Frame noise = noiseFrame(64, 48, 5);
    // In a uniform region the spread and all gradients are 0, so the thresholds alone decide. For
    // the first case the spread threshold is 100.1 x 0.1, about 10, which rejects. A flatness
    // factor of 1 on the band 999 to 1001 gives 0.2, which makes every point flat.
    struct Case {
        const char *what;
        const Frame *frame;
        uint16_t low, high;
        float stdCoeff, gradCoeff;
        int32_t status;
        uint32_t flag;
    } const cases[] = {
        {"uniform: no spread against a positive threshold", &flat1000, 999, 2000, 0.1f, 0.0f, QZ_OK, 0},
        {"uniform on the lower band bound: band is exclusive", &flat1000, 1000, 2000, 0.0f, 0.0f, QZ_OK, 0},
        {"uniform on the upper band bound", &flat1000, 500, 1000, 0.0f, 0.0f, QZ_OK, 0},
        {"uniform inside the band, flatness threshold 0", &flat1000, 999, 1001, 0.0f, 0.0f, QZ_OK, 1},
        {"uniform inside the band, every point flat", &flat1000, 999, 1001, 0.0f, 1.0f, QZ_OK, 0},
        {"all grays 0", &zeros, 0, 100, 0.0f, 0.0f, QZ_ERR_VALUE, 0},
        {"band upside down is empty", &noise, 3000, 1000, 0.0f, 0.0f, QZ_OK, 0},
        {"band of width 0 is empty", &noise, 2000, 2000, 0.0f, 0.0f, QZ_OK, 0},
    };
    for (const Case &c : cases) {
        const QZ_RegionInfo in = region(*c.frame, 4, 4, 30, 30, c.low, c.high, c.stdCoeff, c.gradCoeff);
        const Reference ref = reference(*c.frame, in);
        // The table is checked against the reference first, so a wrong entry is reported as such
        // and not as a failure of the service.
        ASSERT_EQ(ref.status, c.status) << c.what << " (table)";
        ASSERT_EQ(ref.flag, c.flag) << c.what << " (table)";
        uint32_t flag;
        EXPECT_EQ(viaService(inst, in, &flag), c.status) << c.what;
        EXPECT_EQ(flag, c.flag) << c.what;
    }
    // The uniform grid really has no spread, and sits exactly on the bound.
    const Reference ref = reference(flat1000, region(flat1000, 4, 4, 30, 30, 1000, 2000, 0, 0));
    EXPECT_EQ(ref.spread, 0.0);
    EXPECT_EQ(ref.smooth.front(), 1000.0);
}

// A 22 x 22 region of noise: 400 smoothed values and 324 flatness points. The
// band bounds are placed so that exactly `inBand` values lie strictly inside,
// and the flatness factor so that exactly `flat` points count as flat.
class DecisionFractions : public ::testing::Test {
protected:
    // With this side every limit falls on a whole count: 0.05 and 0.25 of 400 are 20 and 100, and
    // 0.5 and 0.75 of 324 are 162 and 243.
    static constexpr int32_t kSide = 22;
    static constexpr int kN = (kSide - 2) * (kSide - 2);
    static constexpr int kM = (kSide - 4) * (kSide - 4);

    // Returns false when no placement gives the requested counts, and writes *out only on success.
    // The spread coefficient stays 0, so the spread test does not interfere.
    bool build(int inBand, int flat, QZ_RegionInfo *out) {
        QZ_RegionInfo in = region(frame, 6, 5, kSide, kSide, 0, 0, 0.0f, 0.0f);
        // The empty band is harmless here, because the smoothed values and gradients do not depend
        // on the bounds or coefficients.
        const Reference base = reference(frame, in);
        std::vector<double> v = base.smooth;
        std::sort(v.begin(), v.end());
        bool found = false;
        // Slides a window of inBand consecutive sorted values and takes the first one that
        // whole-number bounds can separate from its neighbours.
        for (int i = 0; i + inBand <= kN && !found; ++i) {
            // lowest value inside v[i], highest v[i + inBand - 1]
            const double lo = std::ceil(v[i]) - 1.0;               // largest integer below v[i]
            const double hi = std::floor(v[i + inBand - 1]) + 1.0;  // smallest integer above the last
            // Equality is allowed, because a value sitting on the exclusive bound is already
            // outside the band.
            if (i > 0 && lo < v[i - 1]) continue;
            if (i + inBand < kN && hi > v[i + inBand]) continue;
            // The bounds must fit 16 bits, and a width of at least 10 keeps the tenth at 1 or
            // more, so the division for gradCoeff stays well behaved.
            if (lo < 0 || hi > 65535 || hi - lo < 10) continue;
            in.grayLow = static_cast<uint16_t>(lo);
            in.grayHigh = static_cast<uint16_t>(hi);
            found = true;
        }
        if (!found) return false;
        // flat when threshold > g: place the threshold between the flat-th and
        // the next gradient
        std::vector<double> g = base.grad;
        std::sort(g.begin(), g.end());
        const float tenth = tenthOfBand(in.grayHigh, in.grayLow);
        // No gradient is negative, so a threshold of 0 yields no flat points, and one above the
        // largest makes all of them flat. Otherwise the midpoint leaves room on both sides for the
        // rounding to float.
        double target = flat == 0 ? 0.0 : flat == kM ? g.back() + 1.0 : (g[flat - 1] + g[flat]) / 2.0;
        in.gradCoeff = static_cast<float>(target / tenth);
        const Reference ref = reference(frame, in);
        // Counts again with the final float values, since equal neighbouring gradients or rounding
        // could shift them. lround absorbs the error of turning a fraction back into a count.
        if (std::lround(ref.bandFraction * kN) != inBand || std::lround(ref.flatFraction * kM) != flat) return false;
        *out = in;
        return true;
    }

    Frame frame = noiseFrame(40, 36, 1234);
};

TEST_F(DecisionFractions, BoundariesOfBandAndFlatFractions) {
    struct Case {
        const char *what;
        int inBand, flat;  // of 400 and of 324
        double f, p;       // the fractions they make
        uint32_t flag;
    } const cases[] = {
        {"f below 0.05", 19, 0, 19 / 400.0, 0.0, 0},
        {"f exactly 0.05, p exactly 0.5", 20, 162, 0.05, 0.5, 1},
        {"f exactly 0.05, p just above 0.5", 20, 163, 0.05, 163 / 324.0, 0},
        {"f just below 0.25, p exactly 0.5", 99, 162, 99 / 400.0, 0.5, 1},
        {"f 0.2, p about 0.6", 80, 195, 0.2, 195 / 324.0, 0},
        {"f exactly 0.25, p about 0.6", 100, 195, 0.25, 195 / 324.0, 1},
        {"f 0.5, p exactly 0.75", 200, 243, 0.5, 0.75, 1},
        {"f 0.5, p just above 0.75", 200, 244, 0.5, 244 / 324.0, 0},
        {"f exactly 0.25, p just above 0.75", 100, 244, 0.25, 244 / 324.0, 0},
        {"whole grid in the band, nothing flat", 400, 0, 1.0, 0.0, 1},
        {"whole grid in the band, all flat", 400, 324, 1.0, 1.0, 0},
    };
    // Must match the 40 x 36 fixture frame, since the service takes the row width from the
    // instance.
    qztest::Instance inst(40, 36);
    for (const Case &c : cases) {
        QZ_RegionInfo in;
        ASSERT_TRUE(build(c.inBand, c.flat, &in)) << c.what << ": no band/threshold placement found";
        const Reference ref = reference(frame, in);
        // Exact comparison works because both sides are the correctly rounded quotient of the same
        // ratio: 20 / 400.0 is the same double as 0.05.
        ASSERT_EQ(ref.bandFraction, c.f) << c.what;
        ASSERT_EQ(ref.flatFraction, c.p) << c.what;
        ASSERT_GE(ref.spread, ref.spreadThrd) << c.what;  // stdCoeff 0 passes the spread test
        ASSERT_EQ(ref.flag, c.flag) << c.what << " (table)";
        uint32_t flag;
        ASSERT_EQ(viaService(inst, in, &flag), QZ_OK) << c.what;
        EXPECT_EQ(flag, c.flag) << c.what;
    }
}

TEST_F(DecisionFractions, SpreadThresholdIsStrict) {
    // The spread threshold is compared with "greater than": a threshold just
    // above the deviation rejects, one at or below it passes.
    QZ_RegionInfo in;
    // Half the values in the band and no flat points pass every other test, so the flag depends on
    // the spread threshold alone.
    ASSERT_TRUE(build(200, 0, &in));
    const Reference base = reference(frame, in);
    ASSERT_EQ(base.flag, 1u);
    const float tenth = tenthOfBand(in.grayHigh, in.grayLow);
    // Only a starting estimate, as the quotient is rounded. The loops then move it one float at a
    // time until the float product is the last one not above the spread.
    float coeff = static_cast<float>(base.spread / tenth);
    // the largest coefficient whose threshold does not exceed the deviation
    while (static_cast<double>(tenth * coeff) > base.spread) coeff = std::nextafter(coeff, 0.0f);
    while (static_cast<double>(tenth * std::nextafter(coeff, 1e9f)) <= base.spread) coeff = std::nextafter(coeff, 1e9f);
    qztest::Instance inst(40, 36);
    for (int above = 0; above < 2; ++above) {
        // The two runs differ by a single float step in the coefficient, yet the flag must change
        // from 1 to 0.
        in.stdCoeff = above ? std::nextafter(coeff, 1e9f) : coeff;
        const Reference ref = reference(frame, in);
        ASSERT_EQ(ref.flag, above ? 0u : 1u);
        uint32_t flag;
        ASSERT_EQ(viaService(inst, in, &flag), QZ_OK);
        EXPECT_EQ(flag, ref.flag) << (above ? "threshold above the spread" : "threshold at most the spread");
    }
}

}  // namespace
