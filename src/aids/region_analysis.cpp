// Region analysis: does a rectangle of the frame hold a structured target?
// It does when its smoothed grays spread enough, enough of them fall inside
// the gray band of the target, and not too many of them are locally flat.
//
// Speed without a changed bit: the two sums (of the smoothed values and of
// their squared deviations) are single chains of additions in row order,
// because that order fixes their rounding. Their latency is the floor of the
// analysis, so the independent work is done beside them: the next points are
// smoothed while the first sum runs, and the flatness of a row is counted
// while the second sum runs over it. Every other step is per point (integer
// neighbour sums, products, differences, square roots) and gives the same
// result two or four points at a time.
#include <cmath>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "aids/aids.h"

namespace {

constexpr int32_t kMinSide = 3;
constexpr int32_t kMaxSide = 384;   // the scratch holds (384 - 2) x (384 - 2) smoothed values
constexpr int32_t kMinAnalysedSide = 5;
constexpr double kNeighbourWeight = 0.7;
constexpr double kCentreWeight = 0.3;
constexpr double kBandLow = 0.05;
constexpr double kBandHigh = 0.25;
constexpr double kFlatMid = 0.5;
constexpr double kFlatHigh = 0.75;

static_assert(sizeof(double) * (kMaxSide - 2) * (kMaxSide - 2) <= QZ_FRAME_SCRATCH_BYTES,
              "the smoothed region must fit the instance scratch");

bool insideFrame(const QZ_RegionInfo *in, uint16_t width, uint16_t height) {
    if (in->regionX < 0 || in->regionY < 0) return false;
    return static_cast<int64_t>(in->regionX) + in->regionWidth <= width &&
           static_cast<int64_t>(in->regionY) + in->regionHeight <= height;
}

// One smoothed point: the floored mean of the 8 neighbours x 0.7 plus the
// centre x 0.3, for region column c of the three frame rows.
inline double smoothPoint(const uint16_t *up, const uint16_t *mid, const uint16_t *down, int32_t c) {
    const int32_t neighbours =
        up[c - 1] + up[c] + up[c + 1] + mid[c - 1] + mid[c + 1] + down[c - 1] + down[c] + down[c + 1];
    return static_cast<double>(neighbours >> 3) * kNeighbourWeight + static_cast<double>(mid[c]) * kCentreWeight;
}

// Squared gradient magnitude of grid point c of row mid against its 8
// neighbours, summed in the order up-left .. down-right.
inline double gradient2(const double *up, const double *mid, const double *down, int32_t c) {
    const double centre = mid[c];
    const double neighbour[8] = {up[c - 1],  up[c],       up[c + 1], mid[c - 1],
                                 mid[c + 1], down[c - 1], down[c],   down[c + 1]};
    double g2 = 0.0;
    for (double v : neighbour) {
        const double diff = v - centre;
        g2 += diff * diff;
    }
    return g2;
}

#if defined(__SSE2__)
// Four grays from region column i on, widened to 32 bits (a 64-bit load: it
// reads nothing past column i + 3).
inline __m128i fourGrays(const uint16_t *row, int32_t i) {
    return _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(row + i)), _mm_setzero_si128());
}

// Smoothed points of region columns c .. c + 3 (reads columns c - 1 .. c + 4).
// The neighbour sum is an integer; the two products and their sum are
// rounded one by one exactly as in smoothPoint.
inline void smoothFour(const uint16_t *up, const uint16_t *mid, const uint16_t *down, int32_t c, __m128d *lo,
                       __m128d *hi) {
    const __m128i sum =
        _mm_add_epi32(_mm_add_epi32(_mm_add_epi32(fourGrays(up, c - 1), fourGrays(up, c)),
                                    _mm_add_epi32(fourGrays(up, c + 1), fourGrays(mid, c - 1))),
                      _mm_add_epi32(_mm_add_epi32(fourGrays(mid, c + 1), fourGrays(down, c - 1)),
                                    _mm_add_epi32(fourGrays(down, c), fourGrays(down, c + 1))));
    const __m128i mean8 = _mm_srli_epi32(sum, 3);
    const __m128i centre = fourGrays(mid, c);
    const __m128d wn = _mm_set1_pd(kNeighbourWeight), wc = _mm_set1_pd(kCentreWeight);
    *lo = _mm_add_pd(_mm_mul_pd(_mm_cvtepi32_pd(mean8), wn), _mm_mul_pd(_mm_cvtepi32_pd(centre), wc));
    *hi = _mm_add_pd(_mm_mul_pd(_mm_cvtepi32_pd(_mm_srli_si128(mean8, 8)), wn),
                     _mm_mul_pd(_mm_cvtepi32_pd(_mm_srli_si128(centre, 8)), wc));
}

// Flat points among grid points c and c + 1: the subtractions, squares, sums
// (in gradient2's order; 0 + d x d is d x d exactly) and square roots of
// gradient2, two points per instruction.
inline uint32_t flatPair(const double *up, const double *mid, const double *down, int32_t c, __m128d thr) {
    const __m128d centre = _mm_loadu_pd(mid + c);
    const double *const at[8] = {up + c - 1,  up + c,       up + c + 1, mid + c - 1,
                                 mid + c + 1, down + c - 1, down + c,   down + c + 1};
    const __m128d d0 = _mm_sub_pd(_mm_loadu_pd(at[0]), centre);
    __m128d g2 = _mm_mul_pd(d0, d0);
    for (int i = 1; i < 8; ++i) {
        const __m128d d = _mm_sub_pd(_mm_loadu_pd(at[i]), centre);
        g2 = _mm_add_pd(g2, _mm_mul_pd(d, d));
    }
    const int m = _mm_movemask_pd(_mm_cmpgt_pd(thr, _mm_sqrt_pd(g2)));
    return static_cast<uint32_t>((m & 1) + (m >> 1));
}
#endif

}  // namespace

void qz_regionSmooth(const QZ_RegionInfo *in, double *scratch, uint16_t width, double *sumOut, uint32_t *inBandOut) {
    const int32_t gw = in->regionWidth - 2;
    const int32_t gh = in->regionHeight - 2;
    const std::size_t stride = width;
    const double low = in->grayLow;
    const double high = in->grayHigh;
    double sum = 0.0;
    uint32_t inBand = 0;
    for (int32_t gr = 0; gr < gh; ++gr) {
        const std::size_t r = static_cast<std::size_t>(in->regionY) + 1u + static_cast<std::size_t>(gr);
        const uint16_t *up = in->frame + (r - 1u) * stride + static_cast<std::size_t>(in->regionX);
        const uint16_t *mid = up + stride;
        const uint16_t *down = mid + stride;
        double *out = scratch + static_cast<std::size_t>(gr) * static_cast<std::size_t>(gw);
        int32_t gc = 0;
#if defined(__SSE2__)
        for (; gc + 4 <= gw; gc += 4) {
            __m128d lo, hi;
            smoothFour(up, mid, down, gc + 1, &lo, &hi);
            _mm_storeu_pd(out + gc, lo);
            _mm_storeu_pd(out + gc + 2, hi);
            const double s[4] = {_mm_cvtsd_f64(lo), _mm_cvtsd_f64(_mm_unpackhi_pd(lo, lo)), _mm_cvtsd_f64(hi),
                                 _mm_cvtsd_f64(_mm_unpackhi_pd(hi, hi))};
            for (double v : s) {
                sum += v;
                inBand += (low < v && v < high) ? 1u : 0u;
            }
        }
#endif
        for (; gc < gw; ++gc) {
            const double s = smoothPoint(up, mid, down, gc + 1);
            out[gc] = s;
            sum += s;
            inBand += (low < s && s < high) ? 1u : 0u;
        }
    }
    *sumOut = sum;
    *inBandOut = inBand;
}

void qz_regionSpread(const double *grid, int32_t gw, int32_t gh, double mean, float flatThrd, double *sqOut,
                     uint32_t *flatOut) {
    const std::size_t ugw = static_cast<std::size_t>(gw);
    const double thr = static_cast<double>(flatThrd);
#if defined(__SSE2__)
    const __m128d thr2 = _mm_set1_pd(thr);
#endif
    double sq = 0.0;
    uint32_t flat = 0;
    for (int32_t gr = 0; gr < gh; ++gr) {
        const double *mid = grid + static_cast<std::size_t>(gr) * ugw;
        int32_t gc = 0;
        if (gr == 0 || gr == gh - 1) {
            for (; gc < gw; ++gc) {
                const double dev = mid[gc] - mean;
                sq += dev * dev;
            }
            continue;
        }
        const double *up = mid - ugw;
        const double *down = mid + ugw;
        int32_t fc = 1;  // next flatness point of the row; the last one is gw - 2
#if defined(__SSE2__)
        for (; gc + 2 <= gw && fc + 1 <= gw - 2; gc += 2, fc += 2) {
            const double dev0 = mid[gc] - mean;
            sq += dev0 * dev0;
            const double dev1 = mid[gc + 1] - mean;
            sq += dev1 * dev1;
            flat += flatPair(up, mid, down, fc, thr2);
        }
#endif
        for (; gc < gw; ++gc) {
            const double dev = mid[gc] - mean;
            sq += dev * dev;
        }
        for (; fc <= gw - 2; ++fc)
            if (thr > std::sqrt(gradient2(up, mid, down, fc))) ++flat;
    }
    *sqOut = sq;
    *flatOut = flat;
}

int32_t QZ_RegionAnalysis(const QZ_RegionInfo *input, double *scratch, uint16_t width, uint16_t height,
                          uint32_t *regionFlag) {
    if (input == nullptr || regionFlag == nullptr) return QZ_ERR_VALUE;
    // Read the request before the answer is cleared, in case the host lets
    // the two overlap.
    QZ_RegionInfo request;
    std::memcpy(&request, input, sizeof request);
    const QZ_RegionInfo *in = &request;
    *regionFlag = 0;
    if (in->frame == nullptr || scratch == nullptr) return QZ_ERR_NULL;

    const int32_t w = in->regionWidth;
    const int32_t h = in->regionHeight;
    if (w > kMaxSide || h > kMaxSide || w < kMinSide || h < kMinSide) return QZ_ERR_VALUE;
    if (!insideFrame(in, width, height)) return QZ_ERR_VALUE;
    if (w < kMinAnalysedSide || h < kMinAnalysedSide) return QZ_OK;

    // Thresholds scale with the width of the band: a tenth of it, times the
    // host's factors.
    const float band = static_cast<float>(static_cast<int32_t>(in->grayHigh) - static_cast<int32_t>(in->grayLow));
    const float bandTenth = static_cast<float>(static_cast<double>(band) / 10.0);
    const float spreadThrd = bandTenth * in->stdCoeff;
    const float flatThrd = bandTenth * in->gradCoeff;

    // Smooth the interior: 0.7 of the (floored) mean of the 8 neighbours plus
    // 0.3 of the pixel itself, which damps single-pixel detector noise.
    double sum;
    uint32_t inBand;
    qz_regionSmooth(in, scratch, width, &sum, &inBand);
    const int32_t count = (w - 2) * (h - 2);
    const double mean = sum / count;
    if (mean <= 0.0) return QZ_ERR_VALUE;
    const double bandFraction = static_cast<double>(inBand) / count;
    // Too few points in the band answer 0 whatever the spread.
    if (bandFraction < kBandLow) return QZ_OK;

    // Spread of the smoothed grays, and flatness: the gradient magnitude
    // against the 8 neighbours on the smoothed grid, for every grid point
    // that has all of them.
    double sq;
    uint32_t flat;
    qz_regionSpread(scratch, w - 2, h - 2, mean, flatThrd, &sq, &flat);
    const double spread = std::sqrt(sq / count);
    if (static_cast<double>(spreadThrd) > spread) return QZ_OK;
    const double flatFraction = static_cast<double>(flat) / ((w - 4) * (h - 4));

    if (flatFraction > kFlatHigh) return QZ_OK;
    if (bandFraction >= kBandLow && bandFraction < kBandHigh && flatFraction > kFlatMid) return QZ_OK;
    *regionFlag = 1;
    return QZ_OK;
}

int32_t QZ_RegionAnalysis(const QZ_RegionInfo *in, double *scratch, uint16_t width, uint32_t *regionFlag) {
    return QZ_RegionAnalysis(in, scratch, width, UINT16_MAX, regionFlag);
}
