// The background gray against the straightforward per-pixel form: the same
// status, output and every byte of both histograms, on random and edge-case
// frames, for any trim fraction; and the range scan with and without SSE2.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "base/numeric.h"
#include "frame/frame.h"
#include "scene/scene.h"
#include "support/instance.h"

namespace {

// The background gray as one pass per pixel: range test, count and lowest
// gray together, cumulative counts up to 16383, then a ratio per gray until
// both bounds are found.
int32_t referenceCalcBkgGray(QZ_Param *p, const uint16_t *frame, uint16_t *pBkgGray, float trimRatio) {
    const uint32_t n = uint32_t{p->width} * p->height;
    uint32_t *hist = p->grayHist;
    uint32_t *cum = p->grayCumHist;
    std::memset(hist, 0, QZ_HIST_BYTES);
    std::memset(cum, 0, QZ_HIST_BYTES);

    uint32_t gmin = QZ_GRAY_MAX;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t g = frame[i];
        if (g > static_cast<uint32_t>(QZ_GRAY_MAX)) return QZ_ERR_VALUE;
        ++hist[g];
        if (g < gmin) gmin = g;
    }
    for (uint32_t g = gmin; g <= static_cast<uint32_t>(QZ_GRAY_MAX); ++g)
        cum[g] = g == gmin ? hist[g] : hist[g] + cum[g - 1];

    const float total = static_cast<float>(n);
    const float highRatio = 1.0f - trimRatio;
    uint32_t low = 0, high = 0;
    bool lowFound = false, highFound = false;
    for (uint32_t g = gmin; g <= static_cast<uint32_t>(QZ_GRAY_MAX) && !(lowFound && highFound); ++g) {
        const float ratio = static_cast<float>(cum[g]) / total;
        if (!lowFound && ratio > trimRatio) {
            low = g;
            lowFound = true;
        }
        if (!highFound && ratio >= highRatio) {
            high = g;
            highFound = true;
        }
    }

    double sum = 0.0;
    for (uint32_t g = low; g <= high; ++g) sum += static_cast<double>(g * hist[g]);
    const uint32_t count = low == 0 ? cum[high] : cum[high] - cum[low - 1];
    const double denom = static_cast<double>(static_cast<float>(count) + QZ_EPS);
    uint32_t bkg = qz_trunc_u32(sum / denom);
    if (bkg > static_cast<uint32_t>(QZ_GRAY_MAX)) bkg = QZ_GRAY_MAX;
    *pBkgGray = static_cast<uint16_t>(bkg);
    return QZ_OK;
}

constexpr int kMaxW = 640, kMaxH = 512;
constexpr std::size_t kBins = 16384;

struct Outcome {
    int32_t status;
    uint16_t gray;
    std::vector<uint32_t> hist, cum;
};

class BkgGrayFastPath : public ::testing::Test {
protected:
    qztest::Instance inst{kMaxW, kMaxH};
    QZ_Param *p = static_cast<QZ_Param *>(inst.handle());
    std::mt19937_64 rng{20261222};

    uint32_t uni(uint32_t n) { return static_cast<uint32_t>(rng() % n); }

    // One call with the histograms and the output pre-filled with a pattern,
    // so stale counts and unwritten outputs show.
    template <typename Fn>
    Outcome run(Fn fn, const std::vector<uint16_t> &frame, float trim, uint8_t fill) {
        std::memset(p->grayHist, fill, QZ_HIST_BYTES);
        std::memset(p->grayCumHist, fill ^ 0xFF, QZ_HIST_BYTES);
        Outcome o{0, static_cast<uint16_t>(0xBE00u | fill), {}, {}};
        o.status = fn(p, frame.data(), &o.gray, trim);
        o.hist.assign(p->grayHist, p->grayHist + kBins);
        o.cum.assign(p->grayCumHist, p->grayCumHist + kBins);
        return o;
    }

    // The library and the reference on one frame of w x h.
    void expectSame(int w, int h, const std::vector<uint16_t> &frame, float trim, const char *what) {
        p->width = static_cast<uint16_t>(w);
        p->height = static_cast<uint16_t>(h);
        const uint8_t fill = static_cast<uint8_t>(rng());
        const Outcome ref = run(referenceCalcBkgGray, frame, trim, fill);
        const Outcome got = run(QZ_CalcBkgGray, frame, trim, fill);
        ASSERT_EQ(got.status, ref.status) << what << " " << w << "x" << h << " trim " << trim;
        ASSERT_EQ(got.gray, ref.gray) << what << " " << w << "x" << h << " trim " << trim;
        ASSERT_TRUE(got.hist == ref.hist) << what << " histogram, " << w << "x" << h << " trim " << trim;
        ASSERT_TRUE(got.cum == ref.cum) << what << " cumulative histogram, " << w << "x" << h << " trim " << trim;
    }

    float randomTrim() {
        switch (uni(6)) {
        case 0: return 0.05f;
        case 1: return 0.1f;
        case 2: return static_cast<float>(uni(1001)) / 1000.0f;
        case 3: return static_cast<float>(uni(1u << 24)) / static_cast<float>(1u << 25);  // any float below 0.5
        default: {
            const float odd[] = {0.0f, 0.5f, 1.0f, -0.25f, 1.5f, 0.49999997f, 0.50000006f,
                                 std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                 -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::denorm_min()};
            return odd[uni(sizeof odd / sizeof odd[0])];
        }
        }
    }
};

// Random frames of the camera's kinds: noise over the whole range, a scene
// within a narrow band, the band with hot and cold outliers, a flat frame,
// and now and then a gray above the detector's range anywhere in the frame.
TEST_F(BkgGrayFastPath, MatchesReferenceOnRandomFrames) {
    for (int it = 0; it < 1500; ++it) {
        const bool large = it % 50 == 0;
        const int w = large ? kMaxW - static_cast<int>(uni(7)) : 1 + static_cast<int>(uni(130));
        const int h = large ? kMaxH - static_cast<int>(uni(3)) : 1 + static_cast<int>(uni(70));
        const std::size_t n = std::size_t(w) * h;
        std::vector<uint16_t> f(n);
        const int kind = static_cast<int>(uni(5));
        const long base = static_cast<long>(uni(16384)), spread = 1 + static_cast<long>(uni(kind == 4 ? 8 : 3000));
        for (uint16_t &v : f) {
            long g = kind == 0 ? static_cast<long>(uni(16384)) : base + static_cast<long>(uni(spread)) - spread / 2;
            if (kind == 2 && uni(50) == 0) g = uni(2) ? 0 : 16383;
            if (kind == 3) g = base;
            v = static_cast<uint16_t>(std::clamp(g, 0L, 16383L));
        }
        if (uni(20) == 0) {
            // One or more grays above 16383, the first of them at the start,
            // the end or anywhere (also within the last incomplete eight).
            const std::size_t at = uni(3) == 0 ? 0 : uni(2) ? n - 1 : uni(static_cast<uint32_t>(n));
            f[at] = static_cast<uint16_t>(16384 + uni(65536 - 16384));
            if (uni(2)) f[uni(static_cast<uint32_t>(n))] = 0xFFFF;
        }
        expectSame(w, h, f, randomTrim(), "random");
    }
}

// Frames whose cumulative ratios land exactly on the trim fraction: the
// strict lower test and the inclusive upper test must turn at the same gray
// as a ratio taken per gray. Each of k grays from `first` holds `per` pixels.
TEST_F(BkgGrayFastPath, QuantileBoundsOnExactRatios) {
    struct Case {
        int w, h, per;
        uint16_t first, step;
    } cases[] = {
        {20, 1, 1, 100, 1}, {20, 1, 5, 7, 3}, {8, 8, 4, 0, 1}, {8, 8, 16, 16380, 1},
        {40, 25, 10, 5000, 7}, {100, 100, 625, 1, 1000}, {3, 7, 3, 16376, 1}, {1, 1, 1, 16383, 0},
    };
    const float trims[] = {0.0f, 0.05f, 0.1f, 0.125f, 0.25f, 0.375f, 0.5f, 0.75f, 1.0f};
    for (const Case &c : cases) {
        const std::size_t n = std::size_t(c.w) * c.h;
        std::vector<uint16_t> f(n);
        for (std::size_t i = 0; i < n; ++i) f[i] = static_cast<uint16_t>(c.first + c.step * (i / c.per));
        // Ascending, descending and shuffled: the order of the pixels does not matter.
        for (int order = 0; order < 3; ++order) {
            if (order == 1) std::reverse(f.begin(), f.end());
            if (order == 2) std::shuffle(f.begin(), f.end(), rng);
            for (float t : trims) expectSame(c.w, c.h, f, t, "staircase");
        }
    }
}

// Frames at the ends of the gray range, the smallest sizes, sizes around a
// multiple of eight, and an empty frame (no pixels: every ratio is 0 / 0).
TEST_F(BkgGrayFastPath, MatchesReferenceAtTheEdges) {
    const int sizes[][2] = {{1, 1}, {1, 7}, {8, 1}, {9, 1}, {3, 5}, {15, 17}, {16, 16}, {kMaxW, kMaxH}, {0, 5}, {5, 0}};
    for (const auto &s : sizes) {
        const std::size_t n = std::size_t(s[0]) * s[1];
        std::vector<uint16_t> f(std::max<std::size_t>(n, 1));
        for (float t : {0.05f, 0.1f, 0.0f, 1.0f}) {
            for (uint16_t g : {0, 1, 16382, 16383}) {
                std::fill(f.begin(), f.end(), g);
                expectSame(s[0], s[1], f, t, "flat");
            }
            // Half 0 and half 16383: the sum reaches its largest terms.
            for (std::size_t i = 0; i < f.size(); ++i) f[i] = i % 2 ? 16383 : 0;
            expectSame(s[0], s[1], f, t, "two ends");
            if (n == 0) continue;
            // The only out-of-range gray in the last pixel, then in the first.
            std::fill(f.begin(), f.end(), 16383);
            f[n - 1] = 16384;
            expectSame(s[0], s[1], f, t, "last pixel out of range");
            f[n - 1] = 16383;
            f[0] = 0xFFFF;
            expectSame(s[0], s[1], f, t, "first pixel out of range");
        }
    }
}

// Above the highest gray the cumulative count holds the pixel count, and on
// a gray out of range the histogram holds just the pixels before it.
TEST_F(BkgGrayFastPath, HistogramsAroundTheOccupiedRange) {
    p->width = 10;
    p->height = 3;
    std::vector<uint16_t> f(30);
    for (int i = 0; i < 30; ++i) f[i] = static_cast<uint16_t>(200 + i % 10);
    uint16_t out = 7;
    ASSERT_EQ(QZ_CalcBkgGray(p, f.data(), &out, 0.05f), QZ_OK);
    for (uint32_t g = 0; g < kBins; ++g) {
        const uint32_t expectHist = g >= 200 && g < 210 ? 3 : 0;
        const uint32_t expectCum = g < 200 ? 0 : g < 210 ? 3 * (g - 199) : 30;
        ASSERT_EQ(p->grayHist[g], expectHist) << g;
        ASSERT_EQ(p->grayCumHist[g], expectCum) << g;
    }
    f[17] = 20000;
    out = 7;
    ASSERT_EQ(QZ_CalcBkgGray(p, f.data(), &out, 0.05f), QZ_ERR_VALUE);
    EXPECT_EQ(out, 7);
    for (uint32_t g = 0; g < kBins; ++g) {
        // Pixels 0..16: grays 200..209 once, 200..206 twice.
        const uint32_t expectHist = g >= 200 && g < 207 ? 2 : g >= 207 && g < 210 ? 1 : 0;
        ASSERT_EQ(p->grayHist[g], expectHist) << g;
        ASSERT_EQ(p->grayCumHist[g], 0u) << g;
    }
}

// The vector scan and the scalar scan it falls back to, against the plain
// definition, from every start offset (unaligned loads) and every length
// around the eight-gray steps.
TEST(GrayScan, VectorAndScalarAgreeWithTheDefinition) {
    std::mt19937 rng(5);
    std::vector<uint16_t> buf(300);
    for (int round = 0; round < 200; ++round) {
        const int kind = round % 4;
        for (uint16_t &v : buf) {
            v = static_cast<uint16_t>(kind == 0 ? rng() % 16384 : kind == 1 ? rng() : 8000 + rng() % 9);
            if (kind == 3 && rng() % 40 == 0) v = static_cast<uint16_t>(rng() % 2 ? 0 : 0xFFFF);
        }
        for (uint32_t off = 0; off < 8; ++off) {
            for (uint32_t n : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 64u, 100u, 291u}) {
                const uint16_t *f = buf.data() + off;
                uint32_t o = 0, lo = 0xFFFFu, hi = 0;
                for (uint32_t i = 0; i < n; ++i) {
                    o |= f[i];
                    lo = std::min<uint32_t>(lo, f[i]);
                    hi = std::max<uint32_t>(hi, f[i]);
                }
                for (auto scan : {qz_scanGraysScalar, qz_scanGrays}) {
                    uint32_t so = 1, slo = 1, shi = 1;
                    scan(f, n, &so, &slo, &shi);
                    ASSERT_EQ(so, o) << round << " " << off << " " << n;
                    ASSERT_EQ(slo, lo) << round << " " << off << " " << n;
                    ASSERT_EQ(shi, hi) << round << " " << off << " " << n;
                }
            }
        }
    }
}

}  // namespace
