#include "candidates.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "frame/frame.h"
#include "radiometry/numeric.h"
#include "scene/scene.h"

namespace qzcand {

namespace {

inline uint32_t tableIndex(uint32_t gray, int32_t shift) {
    const int32_t i = static_cast<int32_t>(gray) - shift;
    if (i < 0) return 0;
    if (i > QZ_GRAY_MAX) return QZ_GRAY_MAX;
    return static_cast<uint32_t>(i);
}

#if defined(__SSE2__)
// Eight table indices clamp(gray - shift, 0, 16383) with saturating 16-bit
// arithmetic. A shift is held to +-65535 first: beyond that every index is
// 0 or 16383 either way.
struct IndexVec {
    __m128i down, up, top;
    explicit IndexVec(int32_t shift) {
        const int32_t s = shift > 65535 ? 65535 : (shift < -65535 ? -65535 : shift);
        down = _mm_set1_epi16(static_cast<short>(static_cast<uint16_t>(s > 0 ? s : 0)));
        up = _mm_set1_epi16(static_cast<short>(static_cast<uint16_t>(s < 0 ? -s : 0)));
        top = _mm_set1_epi16(static_cast<short>(QZ_GRAY_MAX));
    }
    __m128i operator()(const uint16_t *g8) const {
        __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i *>(g8));
        g = _mm_adds_epu16(_mm_subs_epu16(g, down), up);   // gray - shift, held to 0..65535
        return _mm_sub_epi16(g, _mm_subs_epu16(g, top));   // min(., 16383)
    }
};
#endif

}  // namespace

void lookupF32(const uint16_t *frame, const float *table, float *out, uint32_t n, int32_t shift) {
    uint32_t i = 0;
#if defined(__SSE2__)
    const IndexVec index(shift);
    for (; i + 8 <= n; i += 8) {
        const __m128i g = index(frame + i);
        const uint64_t lo = static_cast<uint64_t>(_mm_cvtsi128_si64(g));
        const uint64_t hi = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(g, g)));
        out[i + 0] = table[lo & 0xFFFFu];
        out[i + 1] = table[(lo >> 16) & 0xFFFFu];
        out[i + 2] = table[(lo >> 32) & 0xFFFFu];
        out[i + 3] = table[lo >> 48];
        out[i + 4] = table[hi & 0xFFFFu];
        out[i + 5] = table[(hi >> 16) & 0xFFFFu];
        out[i + 6] = table[(hi >> 32) & 0xFFFFu];
        out[i + 7] = table[hi >> 48];
    }
#endif
    for (; i < n; ++i) out[i] = table[tableIndex(frame[i], shift)];
}

void lookupU16(const uint16_t *frame, const uint16_t *table, uint16_t *out, uint32_t n, int32_t shift) {
    uint32_t i = 0;
#if defined(__SSE2__)
    const IndexVec index(shift);
    for (; i + 8 <= n; i += 8) {
        const __m128i g = index(frame + i);
        const uint64_t lo = static_cast<uint64_t>(_mm_cvtsi128_si64(g));
        const uint64_t hi = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(g, g)));
        // Eight codes gathered into one 16-byte store.
        __m128i v = _mm_cvtsi32_si128(table[lo & 0xFFFFu]);
        v = _mm_insert_epi16(v, table[(lo >> 16) & 0xFFFFu], 1);
        v = _mm_insert_epi16(v, table[(lo >> 32) & 0xFFFFu], 2);
        v = _mm_insert_epi16(v, table[lo >> 48], 3);
        v = _mm_insert_epi16(v, table[hi & 0xFFFFu], 4);
        v = _mm_insert_epi16(v, table[(hi >> 16) & 0xFFFFu], 5);
        v = _mm_insert_epi16(v, table[(hi >> 32) & 0xFFFFu], 6);
        v = _mm_insert_epi16(v, table[hi >> 48], 7);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), v);
    }
#endif
    for (; i < n; ++i) out[i] = table[tableIndex(frame[i], shift)];
}

void zeroCodes(uint16_t *out, uint32_t n) {
    uint32_t i = 0;
#if defined(__SSE2__)
    // Plain stores, as the map's own: the C library's memset turns to
    // streaming stores for blocks this large, which is slower here.
    const __m128i z = _mm_setzero_si128();
    for (; i + 8 <= n; i += 8) _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), z);
#endif
    for (; i < n; ++i) out[i] = 0;
}

// ---- Table fill without per-gray compensation --------------------------------

namespace {

constexpr float kTempCeiling = 65535.0f;
constexpr uint32_t kCodeCeiling = 65535u;

uint32_t clampGray(uint32_t g) { return g > static_cast<uint32_t>(QZ_GRAY_MAX) ? QZ_GRAY_MAX : g; }

// entry g = (g - g0) x slope + t0 - off for g = g0 .. g1 - 1, in the order of
// the straightforward loop; four entries per step.
void fillSegment(float *tab, uint32_t g0, uint32_t g1, float slope, float t0, float off) {
    uint32_t g = g0;
#if defined(__SSE2__)
    const __m128 vs = _mm_set1_ps(slope), vt = _mm_set1_ps(t0), vo = _mm_set1_ps(off);
    __m128i k = _mm_setr_epi32(0, 1, 2, 3);
    const __m128i four = _mm_set1_epi32(4);
    for (; g + 4 <= g1; g += 4) {
        const __m128 x = _mm_cvtepi32_ps(k);  // exact: g - g0 < 2^24
        _mm_storeu_ps(tab + g, _mm_sub_ps(_mm_add_ps(_mm_mul_ps(x, vs), vt), vo));
        k = _mm_add_epi32(k, four);
    }
#endif
    for (; g < g1; ++g) tab[g] = static_cast<float>(g - g0) * slope + t0 - off;
}

// entry g = low 16 bits of trunc((g - g0) x slope + base) - offCode. The
// vector form needs every value inside the 32-bit conversion range, which
// holds when the node codes rise (the unsigned difference does not wrap).
void fillSegmentU16(uint16_t *tab, uint32_t g0, uint32_t g1, float slope, float base, int64_t offCode,
                    bool rising) {
    uint32_t g = g0;
#if defined(__SSE2__)
    if (rising) {
        const __m128 vs = _mm_set1_ps(slope), vb = _mm_set1_ps(base);
        const __m128i vo = _mm_set1_epi32(static_cast<int32_t>(offCode));
        __m128i k = _mm_setr_epi32(0, 1, 2, 3);
        const __m128i four = _mm_set1_epi32(4);
        for (; g + 8 <= g1; g += 8) {
            const __m128i k1 = _mm_add_epi32(k, four);
            __m128i c0 = _mm_sub_epi32(_mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(k), vs), vb)), vo);
            __m128i c1 = _mm_sub_epi32(_mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(k1), vs), vb)), vo);
            // Low 16 bits of each: sign-extend them, then the signed pack is exact.
            c0 = _mm_srai_epi32(_mm_slli_epi32(c0, 16), 16);
            c1 = _mm_srai_epi32(_mm_slli_epi32(c1, 16), 16);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(tab + g), _mm_packs_epi32(c0, c1));
            k = _mm_add_epi32(k1, four);
        }
    }
#else
    (void)rising;
#endif
    for (; g < g1; ++g) {
        const int64_t c = int64_t{qz_trunc_u32(static_cast<float>(g - g0) * slope + base)} - offCode;
        tab[g] = static_cast<uint16_t>(c);
    }
}

template <typename T>
void fillValue(T *tab, uint32_t first, uint32_t last, T v) {
    for (uint32_t g = first; g < last; ++g) tab[g] = v;
}

}  // namespace

int32_t fillTable(QZ_Param *p, const QZ_TableNode nodes[QZ_TABLE_NODES], float compValue) {
    if (p == nullptr || nodes == nullptr) return QZ_ERR_NULL;
    if (p->tableCompFlag == 1) return QZ_ERR_VALUE;  // not this path
    if (nodes[0].gray > static_cast<uint32_t>(QZ_GRAY_MAX)) return QZ_ERR_DETECTOR_TYPE;
    auto *tab = static_cast<float *>(p->pGray2TempTab);
    // Without compensation every entry is written below, so the table needs
    // no clearing first.
    const float off = p->TempCRCOffset - compValue;
    const uint32_t g0 = nodes[0].gray;
    fillValue(tab, 0, g0, nodes[0].temp - p->TempCRCOffset + compValue);
    float prevT = nodes[0].temp, lastT = prevT;
    uint32_t prevG = g0, lastG = g0;
    for (int k = 1; k < QZ_TABLE_NODES; ++k) {
        float T = nodes[k].temp;
        if (T > kTempCeiling) T = kTempCeiling;
        const uint32_t G = clampGray(nodes[k].gray);
        if (prevG < G) fillSegment(tab, prevG, G, (T - prevT) / static_cast<float>(G - prevG), prevT, off);
        lastT = T;
        lastG = G;
        if (T >= kTempCeiling) break;
        prevT = T;
        prevG = G;
    }
    fillValue(tab, lastG, QZ_TABLE_ENTRIES, lastT - off);
    return QZ_OK;
}

int32_t fillTableU16(QZ_Param *p, const QZ_TableNode nodes[QZ_TABLE_NODES], float compValue) {
    if (p == nullptr || nodes == nullptr) return QZ_ERR_NULL;
    if (p->tableCompFlag == 1) return QZ_ERR_VALUE;
    const uint32_t scale = QZ_TableScaleU16(p);
    p->tableScale = scale;
    p->tableOffset = 0;
    if (nodes[0].gray > static_cast<uint32_t>(QZ_GRAY_MAX)) return QZ_ERR_DETECTOR_TYPE;
    auto *tab = static_cast<uint16_t *>(p->pGray2TempTab);
    const float s = static_cast<float>(scale);
    auto code = [s](float t) { return qz_trunc_u32((t + QZ_KELVIN) * s); };
    const float off = p->TempCRCOffset - compValue;
    const int64_t offCode = qz_trunc(off * s);
    const uint32_t g0 = nodes[0].gray;
    fillValue(tab, 0, g0, static_cast<uint16_t>(code(nodes[0].temp - p->TempCRCOffset + compValue)));
    uint32_t prevCode = code(nodes[0].temp), lastCode = prevCode;
    uint32_t prevG = g0, lastG = g0;
    for (int k = 1; k < QZ_TABLE_NODES; ++k) {
        uint32_t nodeCode = code(nodes[k].temp);
        if (nodeCode > kCodeCeiling) nodeCode = kCodeCeiling;
        const uint32_t G = clampGray(nodes[k].gray);
        if (prevG < G) {
            const float slope = static_cast<float>(nodeCode - prevCode) / static_cast<float>(G - prevG);
            fillSegmentU16(tab, prevG, G, slope, static_cast<float>(prevCode), offCode,
                           nodeCode >= prevCode && prevCode <= kCodeCeiling);
        }
        lastCode = nodeCode;
        lastG = G;
        if (nodeCode >= kCodeCeiling) break;
        prevCode = nodeCode;
        prevG = G;
    }
    fillValue(tab, lastG, QZ_TABLE_ENTRIES, static_cast<uint16_t>(int64_t{lastCode} - offCode));
    return QZ_OK;
}

// ---- Background gray ------------------------------------------------------

namespace {

// OR of all grays (above 16383 exactly when some gray is) and the lowest and
// highest gray, eight at a time.
void scanGrays(const uint16_t *frame, uint32_t n, uint32_t *orAll, uint32_t *lo, uint32_t *hi) {
    uint32_t i = 0, o = 0, mn = 0xFFFFu, mx = 0;
#if defined(__SSE2__)
    if (n >= 8) {
        // Signed 16-bit minimum and maximum of the grays offset by 0x8000.
        const __m128i bias = _mm_set1_epi16(static_cast<short>(0x8000));
        __m128i vo = _mm_setzero_si128();
        __m128i vmn = _mm_set1_epi16(0x7FFF), vmx = _mm_set1_epi16(static_cast<short>(0x8000));
        for (; i + 8 <= n; i += 8) {
            const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i *>(frame + i));
            vo = _mm_or_si128(vo, g);
            const __m128i b = _mm_xor_si128(g, bias);
            vmn = _mm_min_epi16(vmn, b);
            vmx = _mm_max_epi16(vmx, b);
        }
        alignas(16) uint16_t ov[8], mnv[8], mxv[8];
        _mm_store_si128(reinterpret_cast<__m128i *>(ov), vo);
        _mm_store_si128(reinterpret_cast<__m128i *>(mnv), _mm_xor_si128(vmn, bias));
        _mm_store_si128(reinterpret_cast<__m128i *>(mxv), _mm_xor_si128(vmx, bias));
        for (int k = 0; k < 8; ++k) {
            o |= ov[k];
            if (mnv[k] < mn) mn = mnv[k];
            if (mxv[k] > mx) mx = mxv[k];
        }
    }
#endif
    for (; i < n; ++i) {
        const uint32_t g = frame[i];
        o |= g;
        if (g < mn) mn = g;
        if (g > mx) mx = g;
    }
    *orAll = o;
    *lo = mn;
    *hi = mx;
}

// hist[g] += 1 for every gray. The grays are read eight at a time into two
// general registers: fewer loads among the counter updates, which keeps the
// processor from stalling loads behind the stores of the increments.
void countGrays(const uint16_t *frame, uint32_t n, uint32_t *hist) {
    uint32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t a, b;
        std::memcpy(&a, frame + i, 8);
        std::memcpy(&b, frame + i + 4, 8);
        ++hist[a & 0xFFFFu];
        ++hist[(a >> 16) & 0xFFFFu];
        ++hist[(a >> 32) & 0xFFFFu];
        ++hist[a >> 48];
        ++hist[b & 0xFFFFu];
        ++hist[(b >> 16) & 0xFFFFu];
        ++hist[(b >> 32) & 0xFFFFu];
        ++hist[b >> 48];
    }
    for (; i < n; ++i) ++hist[frame[i]];
}

// Smallest count c in 0..n whose ratio float(c) / total passes the test
// (ratio > p, or ratio >= p); n + 1 when none does. The ratio does not
// decrease with c (rounded conversion and division keep the order), so the
// test turns from false to true once and a bisection finds the turn.
template <bool Strict>
uint64_t countThreshold(uint32_t n, float total, float p) {
    auto passes = [total, p](uint64_t c) {
        const float r = static_cast<float>(c) / total;
        return Strict ? r > p : r >= p;
    };
    if (!passes(n)) return uint64_t{n} + 1u;
    uint64_t lo = 0, hi = n;  // passes(hi)
    while (lo < hi) {
        const uint64_t mid = lo + (hi - lo) / 2;
        if (passes(mid))
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

// First gray g in first..16383 with cum[g] >= c (cum does not decrease);
// false when there is none.
bool firstGrayReaching(const uint32_t *cum, uint32_t first, uint64_t c, uint32_t *g) {
    uint32_t lo = first, hi = static_cast<uint32_t>(QZ_GRAY_MAX) + 1u;
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (cum[mid] >= c)
            hi = mid;
        else
            lo = mid + 1;
    }
    *g = lo;
    return lo <= static_cast<uint32_t>(QZ_GRAY_MAX);
}

}  // namespace

int32_t calcBkgGray(QZ_Param *p, const uint16_t *frame, uint16_t *pBkgGray, float trimRatio) {
    if (p == nullptr || frame == nullptr || pBkgGray == nullptr) return QZ_ERR_NULL;
    const uint32_t n = uint32_t{p->width} * p->height;
    uint32_t *hist = p->grayHist;
    uint32_t *cum = p->grayCumHist;
    std::memset(hist, 0, QZ_HIST_BYTES);
    std::memset(cum, 0, QZ_HIST_BYTES);

    // The range check and the lowest gray in a vector pass first, so the
    // counting loop is nothing but increments.
    uint32_t orAll = 0, gmin = 0, gmax = 0;
    scanGrays(frame, n, &orAll, &gmin, &gmax);
    if (orAll > static_cast<uint32_t>(QZ_GRAY_MAX)) return QZ_ERR_VALUE;
    if (n == 0 || gmin > static_cast<uint32_t>(QZ_GRAY_MAX)) gmin = QZ_GRAY_MAX;
    if (gmax < gmin) gmax = gmin;
    countGrays(frame, n, hist);
    // Above the highest gray the cumulative count stays at its last value.
    for (uint32_t g = gmin; g <= gmax; ++g) cum[g] = g == gmin ? hist[g] : hist[g] + cum[g - 1];
    const uint32_t top = cum[gmax];
    for (uint32_t g = gmax + 1; g <= static_cast<uint32_t>(QZ_GRAY_MAX); ++g) cum[g] = top;

    // The bounds: the first grays whose cumulative ratio passes p and 1 - p,
    // found through the counts at which the ratio first passes.
    const float total = static_cast<float>(n);
    const float highRatio = 1.0f - trimRatio;
    uint32_t low = 0, high = 0;
    if (!firstGrayReaching(cum, gmin, countThreshold<true>(n, total, trimRatio), &low)) low = 0;
    if (!firstGrayReaching(cum, gmin, countThreshold<false>(n, total, highRatio), &high)) high = 0;

    double sum = 0.0;
    for (uint32_t g = low; g <= high; ++g) sum += static_cast<double>(g * hist[g]);
    const uint32_t count = low == 0 ? cum[high] : cum[high] - cum[low - 1];
    const double denom = static_cast<double>(static_cast<float>(count) + QZ_EPS);
    uint32_t bkg = qz_trunc_u32(sum / denom);
    if (bkg > static_cast<uint32_t>(QZ_GRAY_MAX)) bkg = QZ_GRAY_MAX;
    *pBkgGray = static_cast<uint16_t>(bkg);
    return QZ_OK;
}

// ---- Labelling --------------------------------------------------------------

namespace {

constexpr uint32_t kLabelLimit = 255;

uint8_t findRoot(uint8_t *eq, uint8_t label) {
    while (eq[label] != label) {
        eq[label] = eq[eq[label]];
        label = eq[label];
    }
    return label;
}

// Index of the first nonzero byte of row[x..w-1], eight bytes at a time; w
// if none.
inline uint32_t skipZeros(const uint8_t *row, uint32_t x, uint32_t w) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // The lowest set byte of the little-endian word is the first in memory.
    while (x + 8 <= w) {
        uint64_t v;
        std::memcpy(&v, row + x, 8);
        if (v != 0) return x + static_cast<uint32_t>(__builtin_ctzll(v) >> 3);
        x += 8;
    }
#endif
    while (x < w && row[x] == 0) ++x;
    return x;
}

// First pass with the 8-neighbourhood decision tree: the upper neighbour,
// when labelled, is in one region with the other three (they touch it), and
// a labelled left neighbour is always a root and in one region with the
// upper-left one. Only the left/upper-left against the upper-right pair can
// join two regions. Pixel counts are kept per run of equal labels.
uint32_t firstPass(QZ_Param *p) {
    const uint32_t w = p->width, h = p->height;
    uint8_t *map = p->pLabelMap;
    uint8_t *eq = p->labelEqTab;
    uint32_t *hist = p->pLabHist;
    uint32_t count = 0;
    uint32_t runLabel = 0, runCount = 0;
    for (uint32_t y = 0; y < h; ++y) {
        uint8_t *row = map + std::size_t{y} * w;
        const uint8_t *up = y > 0 ? row - w : nullptr;
        uint32_t x = 0;
        while (true) {
            x = skipZeros(row, x, w);
            if (x >= w) break;
            // A run of target pixels starting at x: its left neighbour is background.
            uint8_t m;
            const uint8_t u = up != nullptr ? up[x] : 0;
            if (u != 0) {
                m = findRoot(eq, u);
            } else {
                const uint8_t a = up != nullptr && x > 0 ? up[x - 1] : 0;
                const uint8_t c = up != nullptr && x + 1 < w ? up[x + 1] : 0;
                if (a != 0 && c != 0) {
                    const uint8_t ra = findRoot(eq, a), rc = findRoot(eq, c);
                    m = ra < rc ? ra : rc;
                    if (ra > m) eq[ra] = m;
                    if (rc > m) eq[rc] = m;
                } else if (a != 0 || c != 0) {
                    m = findRoot(eq, a != 0 ? a : c);
                } else {
                    const uint32_t nc = count + 1;
                    if (nc >= kLabelLimit) {
                        if (runCount != 0) hist[runLabel] += runCount;
                        return count;
                    }
                    count = nc;
                    m = static_cast<uint8_t>(nc);
                    eq[nc] = m;
                }
            }
            for (;;) {
                row[x] = m;
                if (m == runLabel) {
                    ++runCount;
                } else {
                    if (runCount != 0) hist[runLabel] += runCount;
                    runLabel = m;
                    runCount = 1;
                }
                ++x;
                if (x >= w || row[x] == 0) break;
                // Next pixel of the run: its left neighbour m is a root.
                if (up != nullptr && up[x] == 0 && x + 1 < w && up[x + 1] != 0) {
                    const uint8_t rc = findRoot(eq, up[x + 1]);
                    if (rc < m) {
                        eq[m] = rc;
                        m = rc;
                    } else if (rc > m) {
                        eq[rc] = m;
                    }
                }
            }
        }
    }
    if (runCount != 0) hist[runLabel] += runCount;
    return count;
}

}  // namespace

int32_t connectedRegion(QZ_Param *p) {
    if (p == nullptr) return QZ_ERR_NULL;
    if (p->pOwnLabelMap == nullptr || p->pLabHist == nullptr || p->labelEqTab == nullptr || p->pLabRect == nullptr ||
        p->pLabSum == nullptr)
        return QZ_ERR_NULL;
    if (uint32_t{p->width} * p->height > p->createPixels) return QZ_ERR_VALUE;
    p->pLabelMap = p->pOwnLabelMap;
    std::memset(p->pLabHist, 0, 1024);
    std::memset(p->labelEqTab, 0, 256);
    std::memset(p->pLabRect, 0, 2048);
    std::memset(p->pLabSum, 0, 2048);

    uint8_t *eq = p->labelEqTab;
    uint32_t *hist = p->pLabHist;
    const uint32_t provisional = firstPass(p);
    uint32_t regions = 0;
    for (uint32_t i = 1; i <= provisional; ++i) {
        if (eq[i] == i)
            eq[i] = static_cast<uint8_t>(++regions);
        else
            eq[i] = eq[eq[i]];
    }
    for (uint32_t i = 1; i <= provisional; ++i) {
        const uint32_t v = hist[i];
        hist[i] = 0;
        hist[eq[i]] += v;
    }
    hist[0] = regions;

    const bool factorMap = p->fsMapFlag == 1 && p->fsMapMemFlag == 1 && p->fsMap != nullptr;
    float K[256] = {};
    if (factorMap) {
        if (int32_t s = QZ_ConnectedRegionParamCal(p, K); s != QZ_OK) return s;
    }
    const bool geometry = !factorMap && qz_atmRec(p)[QZ_ATM_TAG_DIAMETER] <= 1.0f && regions > 0;
    const uint32_t w = p->width, h = p->height;
    uint16_t *rect = p->pLabRect;
    uint32_t *sum = p->pLabSum;
    if (geometry) {
        for (uint32_t L = 1; L <= regions; ++L) {
            uint16_t *r = rect + 4 * (L - 1);
            r[0] = static_cast<uint16_t>(h - 1);
            r[1] = 0;
            r[2] = static_cast<uint16_t>(w - 1);
            r[3] = 0;
        }
    }
    uint8_t *map = p->pLabelMap;
    float *fs = p->fsMapMemFlag == 1 ? p->fsMap : nullptr;
    for (uint32_t y = 0; y < h; ++y) {
        uint8_t *row = map + std::size_t{y} * w;
        uint32_t x = 0;
        while (true) {
            x = skipZeros(row, x, w);
            if (x >= w) break;
            // A run of one compact label (provisional labels may change
            // inside a run of target pixels; each stretch is one run here).
            const uint8_t L = eq[row[x]];
            const uint32_t x0 = x;
            row[x] = L;
            ++x;
            while (x < w && row[x] != 0 && eq[row[x]] == L) row[x++] = L;
            if (geometry && L != 0) {
                uint16_t *r = rect + 4 * (L - 1);
                const uint32_t len = x - x0, x1 = x - 1;
                if (y < r[0]) r[0] = static_cast<uint16_t>(y);
                if (y > r[1]) r[1] = static_cast<uint16_t>(y);
                if (x0 < r[2]) r[2] = static_cast<uint16_t>(x0);
                if (x1 > r[3]) r[3] = static_cast<uint16_t>(x1);
                sum[2 * (L - 1)] += y * len;
                sum[2 * (L - 1) + 1] += static_cast<uint32_t>((uint64_t{x0} + x1) * len / 2);
            }
        }
        if (fs != nullptr) {
            float *fsRow = fs + std::size_t{y} * w;
            if (factorMap)
                for (uint32_t i = 0; i < w; ++i) fsRow[i] = K[row[i]];
            else
                for (uint32_t i = 0; i < w; ++i) fsRow[i] = 1.0f;
        }
    }
    for (uint32_t i = 1; i <= provisional; ++i) eq[i] = 0;
    for (uint32_t L = 1; L <= regions; ++L) eq[L] = static_cast<uint8_t>(L);
    return QZ_OK;
}

int32_t targetSizeCal(QZ_Param *p) {
    if (p == nullptr || p->pOwnLabelMap == nullptr) return QZ_ERR_NULL;
    if (p->pLabHist == nullptr || p->pLabRect == nullptr || p->pLabSum == nullptr || p->labelEqTab == nullptr)
        return QZ_ERR_NULL;
    const uint32_t pixels = uint32_t{p->width} * p->height;
    if (pixels > p->createPixels) return QZ_ERR_VALUE;
    const QZ_SSETargetInfo &t = p->sseTarget;
    if (p->iveCCLFlag == 1) return QZ_ERR_VALUE;  // not this path
    if (t.frame == nullptr) return QZ_ERR_NULL;
    const float *rec = qz_atmRec(p);
    const uint16_t segThrd = static_cast<uint16_t>(qz_trunc(rec[QZ_ATM_SEG_THRD]));
    const float tagDiameter = rec[QZ_ATM_TAG_DIAMETER];
    const uint16_t refGray = static_cast<uint16_t>(t.points[0].gray & 0xFFFFu);
    std::memset(p->pLabHist, 0, 256 * sizeof(uint32_t));
    std::memset(p->pLabRect, 0, 256 * 4 * sizeof(uint16_t));
    // The label map is overwritten by the mask below; it needs clearing
    // only when the background estimate fails.
    uint16_t bkgGray = 0;
    if (p->livBodyFlag != 1) {
        if (int32_t s = calcBkgGray(p, t.frame, &bkgGray, 0.1f); s != QZ_OK) {
            std::memset(p->pOwnLabelMap, 0, pixels);
            return s;
        }
    }
    p->segBkgGray = bkgGray;
    const bool bandMode = p->livBodyFlag == 1 || tagDiameter <= 1.0f;
    const uint16_t reference = bandMode ? refGray : bkgGray;
    p->pLabelMap = p->pOwnLabelMap;
    const uint16_t *frame = t.frame;
    uint8_t *mask = p->pLabelMap;
    uint32_t i = 0;
#if defined(__SSE2__)
    {
        const __m128i ref = _mm_set1_epi16(static_cast<short>(reference));
        const __m128i thr = _mm_set1_epi16(static_cast<short>(segThrd));
        const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi8(1);
        for (; i + 16 <= pixels; i += 16) {
            const __m128i g0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(frame + i));
            const __m128i g1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(frame + i + 8));
            // |gray - reference| exactly, as 16-bit values.
            const __m128i d0 = _mm_or_si128(_mm_subs_epu16(g0, ref), _mm_subs_epu16(ref, g0));
            const __m128i d1 = _mm_or_si128(_mm_subs_epu16(g1, ref), _mm_subs_epu16(ref, g1));
            // Nonzero exactly where the pixel is a target (d < thr, or d > thr).
            const __m128i t0 = bandMode ? _mm_subs_epu16(thr, d0) : _mm_subs_epu16(d0, thr);
            const __m128i t1 = bandMode ? _mm_subs_epu16(thr, d1) : _mm_subs_epu16(d1, thr);
            const __m128i notTarget = _mm_packs_epi16(_mm_cmpeq_epi16(t0, zero), _mm_cmpeq_epi16(t1, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(mask + i), _mm_andnot_si128(notTarget, one));
        }
    }
#endif
    const int32_t thr = segThrd, ref = reference;
    if (bandMode) {
        for (; i < pixels; ++i) mask[i] = std::abs(int32_t{frame[i]} - ref) < thr ? 1 : 0;
    } else {
        for (; i < pixels; ++i) mask[i] = std::abs(int32_t{frame[i]} - ref) > thr ? 1 : 0;
    }
    return connectedRegion(p);
}

}  // namespace qzcand
