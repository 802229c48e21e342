// Region analysis: does a rectangle of the frame hold a structured target?
// It does when its smoothed grays spread enough, enough of them fall inside
// the gray band of the target, and not too many of them are locally flat.
#include <cmath>
#include <cstddef>
#include <cstring>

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

}  // namespace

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
    const int32_t gw = w - 2;
    const int32_t gh = h - 2;
    const std::size_t stride = width;
    const uint16_t *frame = in->frame;
    const double low = in->grayLow;
    const double high = in->grayHigh;
    double sum = 0.0;
    uint32_t inBand = 0;
    for (int32_t gr = 0; gr < gh; ++gr) {
        const std::size_t r = static_cast<std::size_t>(in->regionY) + 1u + static_cast<std::size_t>(gr);
        const uint16_t *up = frame + (r - 1u) * stride + static_cast<std::size_t>(in->regionX);
        const uint16_t *mid = up + stride;
        const uint16_t *down = mid + stride;
        double *out = scratch + static_cast<std::size_t>(gr) * static_cast<std::size_t>(gw);
        for (int32_t gc = 0; gc < gw; ++gc) {
            const int32_t c = gc + 1;
            const int32_t neighbours = up[c - 1] + up[c] + up[c + 1] + mid[c - 1] + mid[c + 1] + down[c - 1] +
                                       down[c] + down[c + 1];
            const double s =
                static_cast<double>(neighbours >> 3) * kNeighbourWeight + static_cast<double>(mid[c]) * kCentreWeight;
            out[gc] = s;
            sum += s;
            if (low < s && s < high) ++inBand;
        }
    }
    const int32_t count = gw * gh;
    const double mean = sum / count;
    if (mean <= 0.0) return QZ_ERR_VALUE;
    const double bandFraction = static_cast<double>(inBand) / count;

    double sq = 0.0;
    for (int32_t i = 0; i < count; ++i) {
        const double dev = scratch[i] - mean;
        sq += dev * dev;
    }
    const double spread = std::sqrt(sq / count);
    if (static_cast<double>(spreadThrd) > spread) return QZ_OK;
    if (bandFraction < kBandLow) return QZ_OK;

    // Flatness: the gradient magnitude against the 8 neighbours on the
    // smoothed grid, for every grid point that has all of them.
    uint32_t flat = 0;
    for (int32_t gr = 1; gr < gh - 1; ++gr) {
        const double *up = scratch + static_cast<std::size_t>(gr - 1) * static_cast<std::size_t>(gw);
        const double *mid = up + gw;
        const double *down = mid + gw;
        for (int32_t gc = 1; gc < gw - 1; ++gc) {
            const double centre = mid[gc];
            const double neighbour[8] = {up[gc - 1],  up[gc],   up[gc + 1],   mid[gc - 1],
                                         mid[gc + 1], down[gc - 1], down[gc], down[gc + 1]};
            double g2 = 0.0;
            for (double v : neighbour) {
                const double diff = v - centre;
                g2 += diff * diff;
            }
            if (static_cast<double>(flatThrd) > std::sqrt(g2)) ++flat;
        }
    }
    const double flatFraction = static_cast<double>(flat) / ((w - 4) * (h - 4));

    if (flatFraction > kFlatHigh) return QZ_OK;
    if (bandFraction >= kBandLow && bandFraction < kBandHigh && flatFraction > kFlatMid) return QZ_OK;
    *regionFlag = 1;
    return QZ_OK;
}

int32_t QZ_RegionAnalysis(const QZ_RegionInfo *in, double *scratch, uint16_t width, uint32_t *regionFlag) {
    return QZ_RegionAnalysis(in, scratch, width, UINT16_MAX, regionFlag);
}
