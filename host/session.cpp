#include "qzrad/session.hpp"
#include "qzrad/frame_check.hpp"

#include <algorithm>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <stdexcept>

#include "qzrad.h"

namespace qzrad {

namespace {

bool hasRate(const std::vector<AlarmRule> &rules) {
    return std::any_of(rules.begin(), rules.end(), [](const AlarmRule &r) { return r.rate != Rate::None; });
}

} // namespace

namespace {

// The straightforward summary: NaN pixels skipped, the sum in raster order.
FrameSummary summariseByPixel(const float *map, size_t count, const uint16_t *gray, int width, int height, int32_t grayFirst,
                              int32_t grayLast) {
    FrameSummary s;
    const size_t n = static_cast<size_t>(width) * height;
    s.pixels = n;
    double sum = 0.0;
    size_t finite = 0, iMin = 0, iMax = 0;
    float lo = std::numeric_limits<float>::infinity(), hi = -lo;
    for (size_t i = 0; i < n && i < count; ++i) {
        const float v = map[i];
        if (!(v == v)) continue;
        ++finite;
        sum += v;
        if (v < lo) {
            lo = v;
            iMin = i;
        }
        if (v > hi) {
            hi = v;
            iMax = i;
        }
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    s.minC = finite ? lo : nan;
    s.maxC = finite ? hi : nan;
    s.meanC = finite ? sum / static_cast<double>(finite) : nan;
    s.minAt = {static_cast<int>(iMin % width), static_cast<int>(iMin / width)};
    s.maxAt = {static_cast<int>(iMax % width), static_cast<int>(iMax / width)};
    if (gray)
        for (size_t i = 0; i < n; ++i) {
            s.belowRange += gray[i] < grayFirst;
            s.aboveRange += gray[i] > grayLast;
        }
    return s;
}

// Grays below `first` and above `last` from `i` on, one at a time.
void countOutsideScalar(const uint16_t *gray, size_t i, size_t n, int32_t first, int32_t last, size_t &below, size_t &above) {
    for (; i < n; ++i) {
        below += gray[i] < first;
        above += gray[i] > last;
    }
}

// Grays below `first` and above `last`: words compared eight (SSE2) or
// sixteen (AVX2) at a time as signed words after flipping their top bit, in
// blocks short enough that the 16-bit lane counts cannot overflow.
#if defined(__SSE2__)
size_t countOutsideSse2(const uint16_t *gray, size_t n, int32_t first, int32_t last, size_t &below, size_t &above) {
    const __m128i flip = _mm_set1_epi16(static_cast<short>(0x8000));
    const __m128i f = _mm_set1_epi16(static_cast<short>(first ^ 0x8000)), l = _mm_set1_epi16(static_cast<short>(last ^ 0x8000));
    size_t i = 0;
    while (i + 8 <= n) {
        const size_t end = std::min(n - (n - i) % 8, i + 8 * 4096);
        __m128i b = _mm_setzero_si128(), a = _mm_setzero_si128();
        for (; i < end; i += 8) {
            const __m128i g = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(gray + i)), flip);
            b = _mm_sub_epi16(b, _mm_cmplt_epi16(g, f));
            a = _mm_sub_epi16(a, _mm_cmpgt_epi16(g, l));
        }
        alignas(16) uint16_t bl[8], al[8];
        _mm_store_si128(reinterpret_cast<__m128i *>(bl), b);
        _mm_store_si128(reinterpret_cast<__m128i *>(al), a);
        for (int k = 0; k < 8; ++k) below += bl[k], above += al[k];
    }
    return i;
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx2"))) size_t countOutsideAvx2(const uint16_t *gray, size_t n, int32_t first, int32_t last, size_t &below,
                                                         size_t &above) {
    const __m256i flip = _mm256_set1_epi16(static_cast<short>(0x8000));
    const __m256i f = _mm256_set1_epi16(static_cast<short>(first ^ 0x8000)), l = _mm256_set1_epi16(static_cast<short>(last ^ 0x8000));
    size_t i = 0;
    while (i + 16 <= n) {
        const size_t end = std::min(n - (n - i) % 16, i + 16 * 4096);
        __m256i b = _mm256_setzero_si256(), a = _mm256_setzero_si256();
        for (; i < end; i += 16) {
            const __m256i g = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(gray + i)), flip);
            b = _mm256_sub_epi16(b, _mm256_cmpgt_epi16(f, g));
            a = _mm256_sub_epi16(a, _mm256_cmpgt_epi16(g, l));
        }
        alignas(32) uint16_t bl[16], al[16];
        _mm256_store_si256(reinterpret_cast<__m256i *>(bl), b);
        _mm256_store_si256(reinterpret_cast<__m256i *>(al), a);
        for (int k = 0; k < 16; ++k) below += bl[k], above += al[k];
    }
    return i;
}
#endif

bool useAvx2();

void countOutside(const uint16_t *gray, size_t n, int32_t first, int32_t last, size_t &below, size_t &above) {
    below = above = 0;
    size_t i = 0;
    // Bounds a word comparison decides as the integer one does.
    if (first > 0 && first <= 65535 && last >= 0 && last < 65535) {
#if defined(__x86_64__) && defined(__GNUC__)
        if (useAvx2()) i = countOutsideAvx2(gray, n, first, last, below, above);
        else
#endif
#if defined(__SSE2__)
            i = countOutsideSse2(gray, n, first, last, below, above);
#endif
    }
    countOutsideScalar(gray, i, n, first, last, below, above);
}

// Pixels per block of the summary's extremes.
constexpr size_t kSummaryBlock = 2048;

// The first pixel whose value equals v.
size_t firstEqual(const float *map, size_t n, float v) {
    size_t i = 0;
#if defined(__SSE2__)
    const __m128 want = _mm_set1_ps(v);
    for (; i + 4 <= n; i += 4)
        if (_mm_movemask_ps(_mm_cmpeq_ps(_mm_loadu_ps(map + i), want)) != 0) break;
#endif
    for (; i < n; ++i)
        if (map[i] == v) return i;
    return n;
}

// The vector part of the summary: blocks of kSummaryBlock pixels (the last
// one shorter), 16 pixels a step, lanes[k] += pixel 16m + k in double, the
// extremes of each block. Returns the pixels done (a multiple of 16). Every
// form below keeps the same lanes, so the sums are the same bits.
using LanePass = size_t (*)(const float *, size_t, float &, float &, size_t &, size_t &, double *);

[[maybe_unused]] size_t lanePassScalar(const float *map, size_t n, float &lo, float &hi, size_t &loBlock, size_t &hiBlock, double *lanes) {
    size_t i = 0;
    while (i + 16 <= n) {
        const size_t block = i, end = std::min(n - (n - i) % 16, i + kSummaryBlock);
        float bmin = std::numeric_limits<float>::infinity(), bmax = -bmin;
        for (; i < end; i += 16)
            for (size_t k = 0; k < 16; ++k) {
                const float v = map[i + k];
                bmin = std::min(bmin, v);
                bmax = std::max(bmax, v);
                lanes[k] += v;
            }
        if (bmin < lo) lo = bmin, loBlock = block;
        if (bmax > hi) hi = bmax, hiBlock = block;
    }
    return i;
}

#if defined(__SSE2__)
size_t lanePassSse2(const float *map, size_t n, float &lo, float &hi, size_t &loBlock, size_t &hiBlock, double *lanes) {
    __m128d acc[8];
    for (__m128d &a : acc) a = _mm_setzero_pd();
    size_t i = 0;
    while (i + 16 <= n) {
        const size_t block = i, end = std::min(n - (n - i) % 16, i + kSummaryBlock);
        __m128 vmin = _mm_set1_ps(std::numeric_limits<float>::infinity()), vmax = _mm_set1_ps(-std::numeric_limits<float>::infinity());
        for (; i < end; i += 16) {
            const __m128 a = _mm_loadu_ps(map + i), b = _mm_loadu_ps(map + i + 4);
            const __m128 c = _mm_loadu_ps(map + i + 8), d = _mm_loadu_ps(map + i + 12);
            vmin = _mm_min_ps(vmin, _mm_min_ps(_mm_min_ps(a, b), _mm_min_ps(c, d)));
            vmax = _mm_max_ps(vmax, _mm_max_ps(_mm_max_ps(a, b), _mm_max_ps(c, d)));
            acc[0] = _mm_add_pd(acc[0], _mm_cvtps_pd(a));
            acc[1] = _mm_add_pd(acc[1], _mm_cvtps_pd(_mm_movehl_ps(a, a)));
            acc[2] = _mm_add_pd(acc[2], _mm_cvtps_pd(b));
            acc[3] = _mm_add_pd(acc[3], _mm_cvtps_pd(_mm_movehl_ps(b, b)));
            acc[4] = _mm_add_pd(acc[4], _mm_cvtps_pd(c));
            acc[5] = _mm_add_pd(acc[5], _mm_cvtps_pd(_mm_movehl_ps(c, c)));
            acc[6] = _mm_add_pd(acc[6], _mm_cvtps_pd(d));
            acc[7] = _mm_add_pd(acc[7], _mm_cvtps_pd(_mm_movehl_ps(d, d)));
        }
        alignas(16) float mn[4], mx[4];
        _mm_store_ps(mn, vmin);
        _mm_store_ps(mx, vmax);
        const float bmin = std::min(std::min(mn[0], mn[1]), std::min(mn[2], mn[3]));
        const float bmax = std::max(std::max(mx[0], mx[1]), std::max(mx[2], mx[3]));
        if (bmin < lo) lo = bmin, loBlock = block;
        if (bmax > hi) hi = bmax, hiBlock = block;
    }
    for (int k = 0; k < 8; ++k) _mm_storeu_pd(lanes + 2 * k, acc[k]);
    return i;
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
#define QZ_HOST_AVX2 1
__attribute__((target("avx2"))) size_t lanePassAvx2(const float *map, size_t n, float &lo, float &hi, size_t &loBlock,
                                                     size_t &hiBlock, double *lanes) {
    __m256d acc[4];
    for (__m256d &a : acc) a = _mm256_setzero_pd();
    size_t i = 0;
    while (i + 16 <= n) {
        const size_t block = i, end = std::min(n - (n - i) % 16, i + kSummaryBlock);
        __m256 vmin = _mm256_set1_ps(std::numeric_limits<float>::infinity()),
               vmax = _mm256_set1_ps(-std::numeric_limits<float>::infinity());
        for (; i < end; i += 16) {
            const __m256 a = _mm256_loadu_ps(map + i), b = _mm256_loadu_ps(map + i + 8);
            vmin = _mm256_min_ps(vmin, _mm256_min_ps(a, b));
            vmax = _mm256_max_ps(vmax, _mm256_max_ps(a, b));
            acc[0] = _mm256_add_pd(acc[0], _mm256_cvtps_pd(_mm256_castps256_ps128(a)));
            acc[1] = _mm256_add_pd(acc[1], _mm256_cvtps_pd(_mm256_extractf128_ps(a, 1)));
            acc[2] = _mm256_add_pd(acc[2], _mm256_cvtps_pd(_mm256_castps256_ps128(b)));
            acc[3] = _mm256_add_pd(acc[3], _mm256_cvtps_pd(_mm256_extractf128_ps(b, 1)));
        }
        alignas(32) float mn[8], mx[8];
        _mm256_store_ps(mn, vmin);
        _mm256_store_ps(mx, vmax);
        float bmin = mn[0], bmax = mx[0];
        for (int k = 1; k < 8; ++k) bmin = std::min(bmin, mn[k]), bmax = std::max(bmax, mx[k]);
        if (bmin < lo) lo = bmin, loBlock = block;
        if (bmax > hi) hi = bmax, hiBlock = block;
    }
    for (int k = 0; k < 4; ++k) _mm256_storeu_pd(lanes + 4 * k, acc[k]);
    return i;
}

// GCC 12's AVX-512 minimum and maximum take an undefined vector as the
// masked-off source, which it then reports as maybe uninitialised.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// The same lanes eight at a time: acc[0] holds lanes 0..7, acc[1] lanes
// 8..15, each added in the same order as above, so the same bits.
__attribute__((target("avx512f"))) size_t lanePassAvx512(const float *map, size_t n, float &lo, float &hi, size_t &loBlock,
                                                         size_t &hiBlock, double *lanes) {
    __m512d acc0 = _mm512_setzero_pd(), acc1 = _mm512_setzero_pd();
    size_t i = 0;
    while (i + 16 <= n) {
        const size_t block = i, end = std::min(n - (n - i) % 16, i + kSummaryBlock);
        __m512 vmin = _mm512_set1_ps(std::numeric_limits<float>::infinity()),
               vmax = _mm512_set1_ps(-std::numeric_limits<float>::infinity());
        for (; i < end; i += 16) {
            const __m512 a = _mm512_loadu_ps(map + i);
            vmin = _mm512_min_ps(vmin, a);
            vmax = _mm512_max_ps(vmax, a);
            acc0 = _mm512_add_pd(acc0, _mm512_cvtps_pd(_mm512_castps512_ps256(a)));
            acc1 = _mm512_add_pd(acc1, _mm512_cvtps_pd(_mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(a), 1))));
        }
        alignas(64) float mn[16], mx[16];
        _mm512_store_ps(mn, vmin);
        _mm512_store_ps(mx, vmax);
        float bmin = mn[0], bmax = mx[0];
        for (int k = 1; k < 16; ++k) bmin = std::min(bmin, mn[k]), bmax = std::max(bmax, mx[k]);
        if (bmin < lo) lo = bmin, loBlock = block;
        if (bmax > hi) hi = bmax, hiBlock = block;
    }
    _mm512_storeu_pd(lanes, acc0);
    _mm512_storeu_pd(lanes + 8, acc1);
    return i;
}

// lanePassAvx512 with the range counts of the same pixels' grays in the
// same loop (as countOutsideAvx2 counts them, per block: at most 128 a
// 16-bit lane). For bounds that the word comparison decides.
__attribute__((target("avx512f,avx2"))) size_t lanePassCountAvx512(const float *map, const uint16_t *gray, size_t n, int32_t first,
                                                                    int32_t last, float &lo, float &hi, size_t &loBlock,
                                                                    size_t &hiBlock, double *lanes, size_t &below, size_t &above) {
    const __m256i flip = _mm256_set1_epi16(static_cast<short>(0x8000));
    const __m256i f = _mm256_set1_epi16(static_cast<short>(first ^ 0x8000)), l = _mm256_set1_epi16(static_cast<short>(last ^ 0x8000));
    __m512d acc0 = _mm512_setzero_pd(), acc1 = _mm512_setzero_pd();
    size_t i = 0;
    while (i + 16 <= n) {
        const size_t block = i, end = std::min(n - (n - i) % 16, i + kSummaryBlock);
        __m512 vmin = _mm512_set1_ps(std::numeric_limits<float>::infinity()),
               vmax = _mm512_set1_ps(-std::numeric_limits<float>::infinity());
        __m256i b = _mm256_setzero_si256(), a = _mm256_setzero_si256();
        for (; i < end; i += 16) {
            const __m512 v = _mm512_loadu_ps(map + i);
            vmin = _mm512_min_ps(vmin, v);
            vmax = _mm512_max_ps(vmax, v);
            acc0 = _mm512_add_pd(acc0, _mm512_cvtps_pd(_mm512_castps512_ps256(v)));
            acc1 = _mm512_add_pd(acc1, _mm512_cvtps_pd(_mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(v), 1))));
            const __m256i g = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(gray + i)), flip);
            b = _mm256_sub_epi16(b, _mm256_cmpgt_epi16(f, g));
            a = _mm256_sub_epi16(a, _mm256_cmpgt_epi16(g, l));
        }
        alignas(64) float mn[16], mx[16];
        _mm512_store_ps(mn, vmin);
        _mm512_store_ps(mx, vmax);
        float bmin = mn[0], bmax = mx[0];
        for (int k = 1; k < 16; ++k) bmin = std::min(bmin, mn[k]), bmax = std::max(bmax, mx[k]);
        if (bmin < lo) lo = bmin, loBlock = block;
        if (bmax > hi) hi = bmax, hiBlock = block;
        alignas(32) uint16_t bl[16], al[16];
        _mm256_store_si256(reinterpret_cast<__m256i *>(bl), b);
        _mm256_store_si256(reinterpret_cast<__m256i *>(al), a);
        for (int k = 0; k < 16; ++k) below += bl[k], above += al[k];
    }
    _mm512_storeu_pd(lanes, acc0);
    _mm512_storeu_pd(lanes + 8, acc1);
    return i;
}
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// QZRAD_HOST_NO_AVX512 set (to anything) keeps the AVX2 form of the
// summary's pass on a machine with AVX-512: the tests run both.
bool useAvx512() {
    static const bool use = [] {
        const char *off = std::getenv("QZRAD_HOST_NO_AVX512");
        return __builtin_cpu_supports("avx512f") && (off == nullptr || *off == '\0');
    }();
    return use;
}
#endif

// QZRAD_HOST_NO_AVX2 set (to anything) keeps the SSE2 forms on a machine
// with AVX2: the tests run both.
[[maybe_unused]] bool useAvx2() {
#if defined(QZ_HOST_AVX2)
    static const bool use = [] {
        const char *off = std::getenv("QZRAD_HOST_NO_AVX2");
        return __builtin_cpu_supports("avx2") && (off == nullptr || *off == '\0');
    }();
    return use;
#else
    return false;
#endif
}

LanePass chooseLanePass() {
#if defined(QZ_HOST_AVX2)
    if (useAvx2() && useAvx512()) return lanePassAvx512;
    if (useAvx2()) return lanePassAvx2;
#endif
#if defined(__SSE2__)
    return lanePassSse2;
#else
    return lanePassScalar;
#endif
}

size_t lanePass(const float *map, size_t n, float &lo, float &hi, size_t &loBlock, size_t &hiBlock, double *lanes) {
    static const LanePass pass = chooseLanePass();
    return pass(map, n, lo, hi, loBlock, hiBlock, lanes);
}

} // namespace

// The summary in one pass that the processor runs four values at a time:
// extremes as vector minima and maxima per block of 2048 pixels (their first
// positions looked up in the first block holding each), the sum in sixteen
// double lanes (partial sums of every sixteenth pixel, added pairwise at
// the end), the range counts on the words. A map with NaN in it (a held frame)
// takes the pixel-by-pixel form. The extremes,
// their positions and the counts are those of the pixel-by-pixel form; the
// mean differs from its raster-order sum by at most 2 n u max|x|
// (u = 2^-53), and not at all where both sums are exact (values on a grid
// of 2^-23 and up, as a camera's temperatures from 1 degC on are).
FrameSummary summarise(const std::vector<float> &mapC, const uint16_t *gray, int width, int height, int32_t grayFirst,
                       int32_t grayLast) {
    const size_t n = static_cast<size_t>(width) * height;
    if (mapC.size() < n || n == 0) return summariseByPixel(mapC.data(), mapC.size(), gray, width, height, grayFirst, grayLast);
    const float *map = mapC.data();
    float lo = std::numeric_limits<float>::infinity(), hi = -lo;
    double sum = 0.0;
    size_t i = 0;
    // Where the extremes lie: the first block holding each (the pixel is
    // looked up in that block afterwards).
    size_t loBlock = 0, hiBlock = 0;
    double lanes[16] = {};
    // The range counts in the same pass where the AVX-512 form runs and the
    // bounds are ones a word comparison decides; otherwise a pass of their own.
    size_t below = 0, above = 0;
    bool counted = false;
#if defined(QZ_HOST_AVX2)
    if (gray && useAvx2() && useAvx512() && grayFirst > 0 && grayFirst <= 65535 && grayLast >= 0 && grayLast < 65535) {
        i = lanePassCountAvx512(map, gray, n, grayFirst, grayLast, lo, hi, loBlock, hiBlock, lanes, below, above);
        counted = true;
    } else
#endif
        i = lanePass(map, n, lo, hi, loBlock, hiBlock, lanes);
    // lanes[k] sums the pixels 16m + k of the vector part: added pairwise.
    for (int half = 8; half >= 1; half /= 2)
        for (int k = 0; k < half; ++k) lanes[k] = lanes[k] + lanes[k + half];
    sum = lanes[0];
    const size_t tailStart = i;
    double tail = 0.0;
    for (; i < n; ++i) {
        const float v = map[i];
        tail += v;
        if (v < lo) lo = v, loBlock = tailStart;
        if (v > hi) hi = v, hiBlock = tailStart;
    }
    sum += tail;
    // NaN anywhere reaches the sum (a held frame, a damaged table): the
    // pixel-by-pixel form skips those pixels.
    if (!(sum == sum)) return summariseByPixel(map, n, gray, width, height, grayFirst, grayLast);
    FrameSummary s;
    s.pixels = n;
    const size_t iMin = loBlock + firstEqual(map + loBlock, n - loBlock, lo),
                 iMax = hiBlock + firstEqual(map + hiBlock, n - hiBlock, hi);
    s.minC = map[iMin];
    s.maxC = map[iMax];
    s.meanC = sum / static_cast<double>(n);
    s.minAt = {static_cast<int>(iMin % width), static_cast<int>(iMin / width)};
    s.maxAt = {static_cast<int>(iMax % width), static_cast<int>(iMax / width)};
    if (gray && counted) {
        countOutsideScalar(gray, tailStart, n, grayFirst, grayLast, below, above);
        s.belowRange = below;
        s.aboveRange = above;
    } else if (gray) {
        countOutside(gray, n, grayFirst, grayLast, s.belowRange, s.aboveRange);
    }
    return s;
}

Session::Session(Camera &camera, SessionSetup setup) : camera_(&camera), setup_(std::move(setup)) {
    if (!(setup_.frameRate >= 0.0 && setup_.frameRate <= 10000.0)) throw std::invalid_argument("frame rate must be 0..10000 per second");
    if (setup_.eventWindow == 0) throw std::invalid_argument("the event window must keep at least one event");
    compile();
}

// Builds into locals and moves them into the members at the end, so a throw on a bad region or
// rule leaves the earlier set, engine and options in place.
void Session::compile() {
    if (setup_.frameRate == 0.0 && hasRate(setup_.rules))
        for (const AlarmRule &r : setup_.rules)
            if (r.rate != Rate::None)
                throw std::invalid_argument("rule \"" + r.text + "\" measures a rate of change and needs a frame rate (--fps)");
    RegionSet set(setup_.regions, camera_->width(), camera_->height());
    AlarmEngine engine(setup_.rules, setup_.regions);
    StatsOptions options;
    options.percentiles = setup_.percentiles;
    // Setup percentiles 50 and 95 with rules needing 95 and 99 give 50, 95, 99.
    for (double p : engine.percentilesNeeded())
        if (std::find(options.percentiles.begin(), options.percentiles.end(), p) == options.percentiles.end())
            options.percentiles.push_back(p);
    options.isotherms = setup_.isotherms;
    set_ = std::move(set);
    engine_ = std::move(engine);
    options_ = std::move(options);
}

// Until a frame has been measured, each frame's information rows are checked
// first: a wrong frame size shows there, before anything is measured.
namespace {
void checkUnmeasured(uint64_t measured, const Camera &camera, const uint16_t *frame, size_t words) {
    if (measured == 0 && frame != nullptr && words == camera.frameWords()) checkInformationRows(camera, frame, words);
}
} // namespace

const FrameResult &Session::push(const uint16_t *frame, size_t words) {
    checkUnmeasured(next_, *camera_, frame, words);
    camera_->push(frame, words);
    measure();
    return result_;
}

const FrameResult &Session::pushBorrowed(const uint16_t *frame, size_t words) {
    checkUnmeasured(next_, *camera_, frame, words);
    camera_->pushBorrowed(frame, words);
    measure();
    return result_;
}

const FrameResult &Session::pushSwap(std::vector<uint16_t> &frame) {
    checkUnmeasured(next_, *camera_, frame.data(), frame.size());
    camera_->pushSwap(frame);
    measure();
    return result_;
}

void Session::measure() {
    Camera &cam = *camera_;
    const int w = cam.width(), h = cam.height();
    FrameResult r;
    r.frame = next_++;
    // Without a frame rate the frames have no time (NaN); the rules, which
    // only need frames in order then, count frames.
    const bool timed = setup_.frameRate > 0.0;
    r.timeS = timed ? static_cast<double>(r.frame) / setup_.frameRate : std::numeric_limits<double>::quiet_NaN();
    const double ruleTime = timed ? r.timeS : static_cast<double>(r.frame);
    r.held = cam.held();
    const uint16_t *gray = cam.frameData();
    const ObjectParams own = cam.object();
    const Camera::GrayRange ownRange = cam.inRangeGrays(own);
    if (r.held || set_.empty()) {
        r.whole = summarise(cam.temperatureMap(), gray, w, h, ownRange.first, ownRange.last);
    } else {
        // Every table this frame needs first: a new one may rebuild the
        // camera's own, and its map must be the one of the final table.
        std::vector<ObjectParams> objects{own};
        for (const Region &reg : setup_.regions)
            if (reg.object && std::find(objects.begin(), objects.end(), *reg.object) == objects.end())
                objects.push_back(*reg.object);
        for (const ObjectParams &o : objects) cam.table(o);
        const std::vector<float> &ownMap = cam.temperatureMap();
        r.whole = summarise(ownMap, gray, w, h, ownRange.first, ownRange.last);

        // The tables' orders, made again whenever the camera built tables.
        if (cam.tableBuilds() != ordersBuilt_) {
            orders_.clear();
            ordersBuilt_ = cam.tableBuilds();
        }
        for (const ObjectParams &o : objects)
            if (std::none_of(orders_.begin(), orders_.end(), [&](const Order &x) { return x.object == o; }))
                orders_.push_back({o, TableOrder(cam.table(o))});
        auto orderOf = [&](const ObjectParams &o) -> const TableOrder & {
            return std::find_if(orders_.begin(), orders_.end(), [&](const Order &x) { return x.object == o; })->order;
        };
        // Without a factor map every map is its table looked up at the
        // frame's drift, the same for every table (all built at one frame):
        // the regions count table indices and need no map of their own.
        std::optional<int32_t> shift;
        if (!cam.options().factorMap) shift = orderOf(own).shiftOf(ownMap.data(), gray, ownMap.size());

        // One view and one in-range span per distinct set of object
        // parameters, shared by every region that has them.
        struct View {
            ObjectParams object;
            FrameView view;
        };
        std::vector<View> views;
        auto viewOf = [&](const ObjectParams &o) -> FrameView {
            for (const View &v : views)
                if (v.object == o) return v.view;
            const Camera::GrayRange g = o == own ? ownRange : cam.inRangeGrays(o);
            FrameView fv{nullptr, gray, w, h, g.first, g.last};
            if (shift) {
                fv.table = &orderOf(o);
                fv.shift = *shift;
            } else {
                fv.temperatureC = o == own ? ownMap.data() : cam.temperatureMap(o).data();
            }
            views.push_back({o, fv});
            return fv;
        };
        r.regions = set_.measure(r.frame, ruleTime, [&](const Region &reg) { return viewOf(reg.object ? *reg.object : own); },
                                 options_);
        r.events = engine_.feed(r.regions);
        r.regions.timeS = r.timeS;
        for (AlarmEvent &e : r.events) e.timeS = r.timeS;
        for (const AlarmEvent &e : r.events) {
            if (pending_.size() == setup_.eventWindow) {
                pending_.pop_front();
                ++dropped_;
            }
            pending_.push_back(e);
        }
    }
    if (r.held || set_.empty()) {
        r.regions.frame = r.frame;
        r.regions.timeS = r.timeS;
    }
    result_ = std::move(r);
}

void Session::setRegions(std::vector<Region> regions) {
    SessionSetup next = setup_;
    next.regions = std::move(regions);
    // compile reads setup_, so the new setup goes in first; a second swap brings the old one back
    // if it throws.
    std::swap(next, setup_);
    try {
        // A new region set starts the rules afresh (their history refers to
        // the old regions).
        compile();
    } catch (...) {
        std::swap(next, setup_);
        throw;
    }
}

void Session::setIsotherms(std::vector<Isotherm> isotherms) {
    // All are checked before anything is stored; NaN ends and equal ends fail as well.
    for (const Isotherm &i : isotherms)
        if (!(i.loC < i.hiC)) throw std::invalid_argument("an isotherm needs its low end below its high end");
    setup_.isotherms = std::move(isotherms);
    // No compile here, so the rules keep their history. The stored result changes with the next
    // push.
    options_.isotherms = setup_.isotherms;
}

std::vector<AlarmEvent> Session::takeEvents() {
    std::vector<AlarmEvent> out(std::make_move_iterator(pending_.begin()), std::make_move_iterator(pending_.end()));
    pending_.clear();
    return out;
}

std::vector<std::string> Session::activeAlarms() const {
    std::vector<std::string> out;
    for (size_t i = 0; i < engine_.rules().size(); ++i)
        if (engine_.active(i)) out.push_back(engine_.rules()[i].name);
    return out;
}

} // namespace qzrad
