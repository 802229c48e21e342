// Region analysis against its straightforward form: the smoothed grid, the
// two sums, the band and flat counts and the answer, bit for bit, over many
// seeded frames, every small region size, odd and even widths, the largest
// region, gray ranges up to 65535, and flatness thresholds placed exactly on
// and next to the gradients of the grid.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "aids/aids.h"
#include "support/instance.h"

namespace {

// The analysis as three plain passes over the grid, one point at a time.
struct Plain {
    std::vector<double> grid;
    double sum = 0.0, mean = 0.0, sq = 0.0;
    uint32_t inBand = 0, flat = 0, flag = 0;
    int32_t status = QZ_OK;
    std::vector<double> gradients;  // square roots, row by row
};

// Squared deviations in index order, then the flat points of the interior.
void plainSpread(const std::vector<double> &grid, int32_t gw, int32_t gh, double mean, float flatThrd, double *sq,
                 uint32_t *flat, std::vector<double> *gradients) {
    *sq = 0.0;
    *flat = 0;
    for (int32_t i = 0; i < gw * gh; ++i) {
        const double dev = grid[i] - mean;
        *sq += dev * dev;
    }
    for (int32_t gr = 1; gr < gh - 1; ++gr) {
        for (int32_t gc = 1; gc < gw - 1; ++gc) {
            const double centre = grid[gr * gw + gc];
            double g2 = 0.0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    if (dy == 0 && dx == 0) continue;
                    const double diff = grid[(gr + dy) * gw + gc + dx] - centre;
                    g2 += diff * diff;
                }
            gradients->push_back(std::sqrt(g2));
            if (static_cast<double>(flatThrd) > std::sqrt(g2)) ++*flat;
        }
    }
}

Plain plainAnalysis(const std::vector<uint16_t> &frame, uint16_t width, const QZ_RegionInfo &in) {
    Plain r;
    const int32_t w = in.regionWidth, h = in.regionHeight, gw = w - 2, gh = h - 2;
    const float band = static_cast<float>(static_cast<int32_t>(in.grayHigh) - static_cast<int32_t>(in.grayLow));
    const float bandTenth = static_cast<float>(static_cast<double>(band) / 10.0);
    const float spreadThrd = bandTenth * in.stdCoeff;
    const float flatThrd = bandTenth * in.gradCoeff;
    const double low = in.grayLow, high = in.grayHigh;
    for (int32_t gr = 0; gr < gh; ++gr) {
        const size_t row = static_cast<size_t>(in.regionY + 1 + gr);
        const uint16_t *up = frame.data() + (row - 1) * width + in.regionX;
        const uint16_t *mid = up + width;
        const uint16_t *down = mid + width;
        for (int32_t gc = 0; gc < gw; ++gc) {
            const int32_t c = gc + 1;
            const int32_t neighbours = up[c - 1] + up[c] + up[c + 1] + mid[c - 1] + mid[c + 1] + down[c - 1] +
                                       down[c] + down[c + 1];
            const double s = static_cast<double>(neighbours >> 3) * 0.7 + static_cast<double>(mid[c]) * 0.3;
            r.grid.push_back(s);
            r.sum += s;
            if (low < s && s < high) ++r.inBand;
        }
    }
    const int32_t count = gw * gh;
    r.mean = r.sum / count;
    plainSpread(r.grid, gw, gh, r.mean, flatThrd, &r.sq, &r.flat, &r.gradients);
    if (r.mean <= 0.0) {
        r.status = QZ_ERR_VALUE;
        return r;
    }
    const double bandFraction = static_cast<double>(r.inBand) / count;
    const double spread = std::sqrt(r.sq / count);
    if (static_cast<double>(spreadThrd) > spread || bandFraction < 0.05) return r;
    const double flatFraction = static_cast<double>(r.flat) / ((w - 4) * (h - 4));
    if (flatFraction > 0.75) return r;
    if (bandFraction >= 0.05 && bandFraction < 0.25 && flatFraction > 0.5) return r;
    r.flag = 1;
    return r;
}

struct Rng {
    uint32_t x;
    uint32_t next() {
        x = x * 1664525u + 1013904223u;
        return x >> 8;
    }
};

// A frame of width x height: noise around a base with a few smooth steps,
// so that gradients of every size occur.
std::vector<uint16_t> seededFrame(uint16_t width, uint16_t height, uint32_t seed, uint32_t base, uint32_t noise) {
    std::vector<uint16_t> f(static_cast<size_t>(width) * height);
    Rng rng{seed};
    for (uint16_t y = 0; y < height; ++y)
        for (uint16_t x = 0; x < width; ++x) {
            uint32_t v = base + (noise ? rng.next() % noise : 0u);
            if ((x / 7 + y / 5) % 3 == 0) v += noise / 2;
            f[static_cast<size_t>(y) * width + x] = static_cast<uint16_t>(v > 65535u ? 65535u : v);
        }
    return f;
}

QZ_RegionInfo regionOf(const std::vector<uint16_t> &frame, int32_t x, int32_t y, int32_t w, int32_t h,
                       uint16_t low, uint16_t high, float stdCoeff, float gradCoeff) {
    QZ_RegionInfo in;
    std::memset(&in, 0, sizeof in);
    in.regionX = x;
    in.regionY = y;
    in.regionWidth = w;
    in.regionHeight = h;
    in.frame = frame.data();
    in.grayLow = low;
    in.grayHigh = high;
    in.stdCoeff = stdCoeff;
    in.gradCoeff = gradCoeff;
    return in;
}

// Compares both passes and the answer with the plain form. The scratch is
// exactly the grid's size, so AddressSanitizer sees any write past it, and
// the frame is the host's vector, so any read past the region's last row or
// column beyond the frame is seen as well.
void expectSame(const std::vector<uint16_t> &frame, uint16_t width, uint16_t height, const QZ_RegionInfo &in,
                const char *what) {
    SCOPED_TRACE(testing::Message() << what << ": " << in.regionWidth << " x " << in.regionHeight << " at "
                                    << in.regionX << "," << in.regionY << " gradCoeff " << in.gradCoeff);
    const Plain p = plainAnalysis(frame, width, in);
    const int32_t gw = in.regionWidth - 2, gh = in.regionHeight - 2;
    std::vector<double> grid(static_cast<size_t>(gw) * gh);
    double sum = -1.0;
    uint32_t inBand = ~0u;
    qz_regionSmooth(&in, grid.data(), width, &sum, &inBand);
    ASSERT_EQ(std::memcmp(grid.data(), p.grid.data(), grid.size() * sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(&sum, &p.sum, sizeof sum), 0) << sum << " vs " << p.sum;
    EXPECT_EQ(inBand, p.inBand);
    const float band = static_cast<float>(static_cast<int32_t>(in.grayHigh) - static_cast<int32_t>(in.grayLow));
    const float flatThrd = static_cast<float>(static_cast<double>(band) / 10.0) * in.gradCoeff;
    double sq = -1.0;
    uint32_t flat = ~0u;
    qz_regionSpread(grid.data(), gw, gh, p.mean, flatThrd, &sq, &flat);
    EXPECT_EQ(std::memcmp(&sq, &p.sq, sizeof sq), 0) << sq << " vs " << p.sq;
    EXPECT_EQ(flat, p.flat);

    std::vector<double> scratch(static_cast<size_t>(gw) * gh);
    uint32_t flag = 0xDEADBEEFu;
    EXPECT_EQ(QZ_RegionAnalysis(&in, scratch.data(), width, height, &flag), p.status);
    EXPECT_EQ(flag, p.flag);
}

TEST(RegionAnalysisFastPath, EverySmallSizeAndOffset) {
    constexpr uint16_t kW = 41, kH = 37;
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        const auto frame = seededFrame(kW, kH, seed, 1000 + 500 * seed, 300 * seed);
        for (int32_t w = 5; w <= 14; ++w)
            for (int32_t h = 5; h <= 9; ++h)
                for (int32_t x : {0, 1, kW - w})
                    expectSame(frame, kW, kH, regionOf(frame, x, kH - h, w, h, 1100, 2600, 0.01f, 0.6f),
                               "small");
    }
}

TEST(RegionAnalysisFastPath, LargeRegionsAndTheFullGrayRange) {
    constexpr uint16_t kW = 401, kH = 390;
    struct Case {
        uint32_t base, noise;
        int32_t x, y, w, h;
        uint16_t low, high;
    } const cases[] = {
        {2000, 4000, 0, 0, 384, 384, 2500, 5000},
        {61000, 9000, kW - 384, kH - 384, 384, 384, 60000, 65535},  // neighbour sums past 16 bits
        {8000, 60, 17, 3, 383, 381, 8010, 8040},
        {100, 20000, 5, 6, 201, 384, 0, 65535},
    };
    uint32_t seed = 40;
    for (const Case &c : cases) {
        const auto frame = seededFrame(kW, kH, seed++, c.base, c.noise);
        for (float grad : {0.0f, 0.05f, 0.3f, 1.0f, 4.0f})
            expectSame(frame, kW, kH, regionOf(frame, c.x, c.y, c.w, c.h, c.low, c.high, 0.001f, grad), "large");
    }
}

// Thresholds exactly on a gradient (a point is flat only below it) and one
// float step either side. On a grid of zeros and ones a squared gradient is
// the count of differing neighbours, so gradients 0, 1 and 2 are exact
// floats; uniform patches give many gradients of 0 against threshold 0.
TEST(RegionAnalysisFastPath, ThresholdsOnTheGradients) {
    int exact = 0;
    for (int32_t gw : {3, 4, 5, 6, 7, 8, 9, 21, 64}) {
        const int32_t gh = 3 + gw % 5;
        Rng rng{static_cast<uint32_t>(gw)};
        std::vector<double> grid(static_cast<size_t>(gw) * gh);
        for (size_t i = 0; i < grid.size(); ++i) grid[i] = (i % 11 < 4) ? 0.0 : static_cast<double>(rng.next() % 2);
        const double mean = 0.375;
        for (float t : {0.0f, 1.0f, 2.0f, 3.0f}) {
            for (float thr : {t, std::nextafter(t, -1.0f), std::nextafter(t, 100.0f)}) {
                SCOPED_TRACE(testing::Message() << gw << " x " << gh << " threshold " << thr);
                double sqRef;
                uint32_t flatRef;
                std::vector<double> gradients;
                plainSpread(grid, gw, gh, mean, thr, &sqRef, &flatRef, &gradients);
                for (double g : gradients) exact += g == static_cast<double>(thr);
                double sq = -1.0;
                uint32_t flat = ~0u;
                qz_regionSpread(grid.data(), gw, gh, mean, thr, &sq, &flat);
                EXPECT_EQ(std::memcmp(&sq, &sqRef, sizeof sq), 0);
                EXPECT_EQ(flat, flatRef);
            }
        }
    }
    EXPECT_GT(exact, 100) << "thresholds must sit exactly on many gradients";
}

TEST(RegionAnalysisFastPath, ServiceAnswersAsThePlainForm) {
    constexpr uint16_t kW = 96, kH = 80;
    qztest::Instance inst(kW, kH);
    int ones = 0, zeros = 0;
    for (uint32_t seed = 100; seed < 160; ++seed) {
        Rng rng{seed};
        const auto frame = seededFrame(kW, kH, seed, 500 + rng.next() % 3000, rng.next() % 3000);
        const int32_t w = 5 + static_cast<int32_t>(rng.next() % 60), h = 5 + static_cast<int32_t>(rng.next() % 60);
        const int32_t x = static_cast<int32_t>(rng.next() % (kW - w + 1));
        const int32_t y = static_cast<int32_t>(rng.next() % (kH - h + 1));
        const uint16_t low = static_cast<uint16_t>(rng.next() % 3000);
        const uint16_t high = static_cast<uint16_t>(low + rng.next() % 3000);
        const float stdCoeff = static_cast<float>(rng.next() % 100) / 100.0f;
        const float gradCoeff = static_cast<float>(rng.next() % 400) / 100.0f;
        QZ_RegionInfo in = regionOf(frame, x, y, w, h, low, high, stdCoeff, gradCoeff);
        const Plain ref = plainAnalysis(frame, kW, in);
        uint32_t flag = 0xDEADBEEFu;
        ASSERT_EQ(QZ_SubFunction(inst.handle(), QZ_SUB_REGION, &in, sizeof in, &flag, 4, 0), ref.status) << seed;
        ASSERT_EQ(flag, ref.flag) << seed;
        (flag ? ones : zeros)++;
        expectSame(frame, kW, kH, in, "seeded");
    }
    EXPECT_GT(ones, 5);
    EXPECT_GT(zeros, 5);
}

}  // namespace
