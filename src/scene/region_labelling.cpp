// Target segmentation and labelling: the frame is cut into a two-valued target
// mask, its 8-connected regions are labelled (by the library's own two-pass
// labeller or by the host's callback) and per-region pixel counts, bounds and
// index sums are kept in the instance's fixed tables.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/log.h"
#include "base/numeric.h"
#include "scene/scene.h"

namespace {

constexpr uint32_t kRegionTableBytes = sizeof(QZ_IveRegionTable);   // 3052
constexpr uint32_t kTableEntries = 254;
// One-byte labels: label 255 is never opened by the own labeller.
constexpr uint32_t kLabelLimit = 255;

uint32_t framePixels(const QZ_Param *p) { return uint32_t{p->width} * p->height; }

// Root of a provisional label. Every entry points to itself or to a smaller
// label of the same region, so the walk ends; halving keeps the chains short.
uint8_t findRoot(uint8_t *eq, uint8_t label) {
    while (eq[label] != label) {
        eq[label] = eq[eq[label]];
        label = eq[label];
    }
    return label;
}

void clearStatistics(QZ_Param *p) {
    std::memset(p->pLabHist, 0, 256 * sizeof(uint32_t));
    std::memset(p->pLabRect, 0, 256 * 4 * sizeof(uint16_t));
}

inline uint32_t skipBackgroundBytes(const uint8_t *row, uint32_t x, uint32_t w) {
    while (x < w && row[x] == 0) ++x;
    return x;
}

// Index of the first target pixel of row[x..w-1], or w when there is none.
// Targets are usually small against the background, so the background is
// passed eight mask bytes at a time.
inline uint32_t skipBackground(const uint8_t *row, uint32_t x, uint32_t w) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // The lowest set byte of a little-endian word is the first in memory.
    while (x + 8 <= w) {
        uint64_t v;
        std::memcpy(&v, row + x, 8);
        if (v != 0) return x + static_cast<uint32_t>(__builtin_ctzll(v) >> 3);
        x += 8;
    }
#endif
    return skipBackgroundBytes(row, x, w);
}

// First pass: provisional labels with the equivalences as a forest whose
// parents are smaller labels, so every root is the smallest label of its
// set. Each pixel takes the root of its visited neighbours (left, up-left,
// up, up-right). The scan walks runs of target pixels, and few neighbours
// need a look:
// - at the start of a run the left neighbour is background; a labelled upper
//   neighbour already shares one root with the up-left and up-right ones
//   (they touch it in the row above), otherwise only up-left and up-right
//   can be two regions that this pixel joins;
// - inside a run the left neighbour holds the current root, which already
//   joins up-left and up; only an up-right neighbour beside a background
//   upper pixel can bring in another region.
// Pixel counts go to the root of each run of one label. Returns the number
// of provisional labels (at most 254); the pixels from the first one that
// would need label 255 onwards are left with their mask value 1.
uint32_t firstPass(QZ_Param *p) {
    const uint32_t w = p->width, h = p->height;
    uint8_t *map = p->pLabelMap;
    uint8_t *eq = p->labelEqTab;
    uint32_t *hist = p->pLabHist;
    uint32_t count = 0;
    uint32_t runLabel = 0, runCount = 0;
    for (uint32_t y = 0; y < h; ++y) {
        uint8_t *row = map + size_t{y} * w;
        const uint8_t *up = y > 0 ? row - w : nullptr;
        uint32_t x = 0;
        while (true) {
            x = skipBackground(row, x, w);
            if (x >= w) break;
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

// Starting bounds of every region before the geometry pass.
void initGeometry(QZ_Param *p, uint32_t regions) {
    for (uint32_t L = 1; L <= regions; ++L) {
        uint16_t *r = p->pLabRect + 4 * (L - 1);
        r[0] = static_cast<uint16_t>(p->height - 1);
        r[1] = 0;
        r[2] = static_cast<uint16_t>(p->width - 1);
        r[3] = 0;
    }
}

// Row and column index sums of a host label image (labels 1..255).
void sumHostLabels(QZ_Param *p, const uint8_t *labels) {
    const uint32_t w = p->width, h = p->height;
    uint32_t *sum = p->pLabSum;
    std::memset(sum, 0, 256 * 2 * sizeof(uint32_t));
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t *row = labels + size_t{y} * w;
        for (uint32_t x = 0; x < w; ++x) {
            const uint32_t L = row[x];
            if (L == 0) continue;
            sum[2 * (L - 1)] += y;
            sum[2 * (L - 1) + 1] += x;
        }
    }
}

inline uint8_t targetBit(uint16_t gray, int32_t ref, int32_t thr, bool band) {
    const int32_t d = std::abs(int32_t{gray} - ref);
    return (band ? d < thr : d > thr) ? 1 : 0;
}

void buildMaskScalar(uint8_t *mask, const uint16_t *frame, uint32_t from, uint32_t n, uint16_t reference,
                     uint16_t thr, bool band) {
    for (uint32_t i = from; i < n; ++i) mask[i] = targetBit(frame[i], reference, thr, band);
}

// The two-valued target mask, sixteen pixels at a time where the processor
// has SSE2. The distance |gray - reference| of two 16-bit values is exact in
// 16 bits as the OR of both saturating differences, and the strict test
// against the threshold is a saturating difference that is zero exactly when
// the pixel is background.
void buildMask(uint8_t *mask, const uint16_t *frame, uint32_t n, uint16_t reference, uint16_t thr, bool band) {
    uint32_t i = 0;
#if defined(__SSE2__)
    const __m128i ref = _mm_set1_epi16(static_cast<short>(reference));
    const __m128i lim = _mm_set1_epi16(static_cast<short>(thr));
    const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi8(1);
    for (; i + 16 <= n; i += 16) {
        const __m128i g0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(frame + i));
        const __m128i g1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(frame + i + 8));
        const __m128i d0 = _mm_or_si128(_mm_subs_epu16(g0, ref), _mm_subs_epu16(ref, g0));
        const __m128i d1 = _mm_or_si128(_mm_subs_epu16(g1, ref), _mm_subs_epu16(ref, g1));
        const __m128i t0 = band ? _mm_subs_epu16(lim, d0) : _mm_subs_epu16(d0, lim);
        const __m128i t1 = band ? _mm_subs_epu16(lim, d1) : _mm_subs_epu16(d1, lim);
        const __m128i background = _mm_packs_epi16(_mm_cmpeq_epi16(t0, zero), _mm_cmpeq_epi16(t1, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(mask + i), _mm_andnot_si128(background, one));
    }
#endif
    buildMaskScalar(mask, frame, i, n, reference, thr, band);
}

// True when the frame's grays and the label scratch share bytes (a host that
// passes the instance's own memory as its frame).
bool frameSharesLabelMap(const uint16_t *frame, const uint8_t *map, uint32_t pixels) {
    const uintptr_t f0 = reinterpret_cast<uintptr_t>(frame), f1 = f0 + uintptr_t{2} * pixels;
    const uintptr_t m0 = reinterpret_cast<uintptr_t>(map), m1 = m0 + pixels;
    return pixels != 0 && f0 < m1 && m0 < f1;
}

void fillImageRecord(QZ_IveImage *rec, uint32_t type, const void *addrWord, const void *addr, const QZ_Param *p,
                     uint32_t bytes) {
    std::memset(rec, 0, sizeof *rec);
    rec->type = type;
    // Zero-extended: a 32-bit host's address fills the low word, as in the
    // 8-byte address slots of the target block.
    rec->addrWord = uint64_t{reinterpret_cast<uintptr_t>(addrWord)};
    rec->addr = uint64_t{reinterpret_cast<uintptr_t>(addr)};
    rec->stride = p->width;
    rec->width = p->width;
    rec->height = p->height;
    rec->bytes = bytes;
    rec->zero = 0;
}

// Labelling by the host's callback: segmentation, labelling, then the
// statistics from the host's region table.
int32_t labelWithHost(QZ_Param *p, uint16_t reference, uint16_t segThrd, bool bandMode, uint16_t bkgGray,
                      float tagDiameter) {
    QZ_SSETargetInfo &t = p->sseTarget;
    const uint32_t pixels = framePixels(p);

    QZ_IveImage srcRec, maskRec, tableRec;
    fillImageRecord(&srcRec, 9, t.srcImage, t.frame, p, 2u * pixels);
    fillImageRecord(&maskRec, 0, t.maskImage, t.labelImage, p, pixels);
    fillImageRecord(&tableRec, 0, t.regionTableWord, t.regionTable, p, kRegionTableBytes);

    QZ_IveSegCtrl seg;
    std::memset(&seg, 0, sizeof seg);
    seg.mode = 9;
    seg.zero = 0;
    seg.low = static_cast<uint16_t>(reference - segThrd);
    seg.high = static_cast<uint16_t>(reference + segThrd);
    seg.below = bandMode ? 0 : 1;
    seg.inside = bandMode ? 1 : 0;
    seg.above = bandMode ? 0 : 1;

    QZ_IveLabelCtrl lab;
    std::memset(&lab, 0, sizeof lab);
    lab.mode = 15;
    lab.one = 1;
    lab.nine = 9;
    lab.two = 2;

    (void)p->pIveCallBack(&srcRec, nullptr, &maskRec, &seg);
    (void)p->pIveCallBack(&maskRec, nullptr, &tableRec, &lab);

    QZ_IveRegionTable table;
    std::memcpy(&table, t.regionTable, sizeof table);
    uint32_t k = 0;
    for (uint32_t e = 0; e < kTableEntries; ++e) {
        const QZ_IveRegion &r = table.region[e];
        if (r.IVE_Area == 0) continue;
        ++k;
        p->pLabHist[k] = r.IVE_Area;
        uint16_t *rect = p->pLabRect + 4 * (k - 1);
        rect[0] = r.IVE_AxisTop;
        rect[1] = r.IVE_AxisBottom;
        rect[2] = r.IVE_AxisLeft;
        rect[3] = r.IVE_AxisRight;
        QZ_LOG(p, QZ_LOG_SUMMARY,
               "QZ_TargetSizeCal: number = %d, curAreaThr = %d, labelStatus = %d, IVE_Area = %d, IVE_AxisTop = %d, "
               "IVE_AxisBottom = %d, IVE_AxisLeft = %d, IVE_AxisRight = %d\n",
               static_cast<int>(e), static_cast<int>(table.curAreaThr), static_cast<int>(table.labelStatus),
               static_cast<int>(r.IVE_Area), static_cast<int>(r.IVE_AxisTop), static_cast<int>(r.IVE_AxisBottom),
               static_cast<int>(r.IVE_AxisLeft), static_cast<int>(r.IVE_AxisRight));
    }
    p->pLabHist[0] = table.labelNum;

    p->pLabelMap = t.labelImage;
    if (p->fsMapFlag == 1 && p->fsMapMemFlag == 1 && p->fsMap != nullptr) {
        float K[256] = {};
        if (int32_t s = QZ_ConnectedRegionParamCal(p, K); s != QZ_OK) return s;
        const uint8_t *labels = t.labelImage;
        for (uint32_t i = 0; i < pixels; ++i) p->fsMap[i] = K[labels[i]];
    }
    // The cross-section measurement reads the regions' index sums; the host
    // reports none, so they are taken from its label image.
    if (tagDiameter <= 1.0f) sumHostLabels(p, t.labelImage);

    QZ_LOG(p, QZ_LOG_SUMMARY, "QZ_TargetSizeCal: IVE_CallBackIveCcl labelNum = %d, pBkgGray = %d, pSegThrd = %d\n",
           static_cast<int>(table.labelNum), static_cast<int>(bkgGray), static_cast<int>(segThrd));
    return QZ_OK;
}

}  // namespace

// The mask and row-scan steps of the own labeller, reachable on their own so
// that the word-wise and vector forms can be checked against the plain ones.
void qz_buildTargetMask(uint8_t *mask, const uint16_t *frame, uint32_t n, uint16_t reference, uint16_t thr,
                        bool band) {
    buildMask(mask, frame, n, reference, thr, band);
}
void qz_buildTargetMaskScalar(uint8_t *mask, const uint16_t *frame, uint32_t n, uint16_t reference, uint16_t thr,
                              bool band) {
    buildMaskScalar(mask, frame, 0, n, reference, thr, band);
}
uint32_t qz_skipBackground(const uint8_t *row, uint32_t x, uint32_t w) { return skipBackground(row, x, w); }
uint32_t qz_skipBackgroundBytes(const uint8_t *row, uint32_t x, uint32_t w) {
    return skipBackgroundBytes(row, x, w);
}

float qz_regionDiameter(uint32_t pixelCount) {
    return static_cast<float>(std::sqrt(static_cast<double>(pixelCount)));
}

int32_t QZ_TargetSizeCal(QZ_Param *p) {
    if (p == nullptr || p->pOwnLabelMap == nullptr) return QZ_ERR_NULL;
    if (p->pLabHist == nullptr || p->pLabRect == nullptr || p->pLabSum == nullptr || p->labelEqTab == nullptr)
        return QZ_ERR_NULL;
    const QZ_SSETargetInfo &t = p->sseTarget;
    const bool callback = p->iveCCLFlag == 1;
    // Every address that this labelling reads or writes is checked before
    // anything is cleared. The source and mask words are only handed to the
    // host's callback, never read here: they pass through as given.
    if (t.frame == nullptr) return QZ_ERR_NULL;
    if (callback && (p->pIveCallBack == nullptr || t.labelImage == nullptr || t.regionTable == nullptr))
        return QZ_ERR_NULL;
    // The label scratch and the factor map were laid out for the frame size
    // at creation; a larger frame set later cannot be labelled in them.
    if (framePixels(p) > p->createPixels) return QZ_ERR_VALUE;

    const float *rec = qz_atmRec(p);
    const uint16_t segThrd = static_cast<uint16_t>(qz_trunc(rec[QZ_ATM_SEG_THRD]));
    const float tagDiameter = rec[QZ_ATM_TAG_DIAMETER];
    const uint16_t refGray = static_cast<uint16_t>(t.points[0].gray & 0xFFFFu);
    const uint32_t pixels = framePixels(p);

    clearStatistics(p);
    // The own labeller overwrites every pixel of its scratch with the mask,
    // so the scratch is cleared up front only where nothing else will write
    // it: under the host's labelling, and when a frame sharing memory with
    // the scratch must be read in the plain order (cleared first, then pixel
    // by pixel). A failed background estimate clears it below.
    const bool plainOrder = !callback && frameSharesLabelMap(t.frame, p->pOwnLabelMap, pixels);
    const bool clearedFirst = callback || plainOrder;
    if (clearedFirst) std::memset(p->pOwnLabelMap, 0, pixels);

    uint16_t bkgGray = 0;
    if (p->livBodyFlag != 1) {
        if (int32_t s = QZ_CalcBkgGray(p, t.frame, &bkgGray, 0.1f); s != QZ_OK) {
            if (!clearedFirst) std::memset(p->pOwnLabelMap, 0, pixels);
            return s;
        }
    }
    p->segBkgGray = bkgGray;

    const bool bandMode = p->livBodyFlag == 1 || tagDiameter <= 1.0f;
    const uint16_t reference = bandMode ? refGray : bkgGray;

    if (callback) return labelWithHost(p, reference, segThrd, bandMode, bkgGray, tagDiameter);

    p->pLabelMap = p->pOwnLabelMap;
    if (plainOrder)
        buildMaskScalar(p->pLabelMap, t.frame, 0, pixels, reference, segThrd, bandMode);
    else
        buildMask(p->pLabelMap, t.frame, pixels, reference, segThrd, bandMode);
    if (int32_t s = QZ_GetConnectedRegion(p, &p->sseTarget); s != QZ_OK) return s;

    QZ_LOG(p, QZ_LOG_SUMMARY,
           "QZ_TargetSizeCal: QZ_GetConnectedRegion labelNum = %d, QZ_pBkgGray = %d, QZ_pSegThrd = %d\n",
           static_cast<int>(p->pLabHist[0]), static_cast<int>(p->segBkgGray), static_cast<int>(segThrd));
    return QZ_OK;
}

int32_t QZ_GetConnectedRegion(QZ_Param *p, const QZ_SSETargetInfo *block) {
    if (p == nullptr || block == nullptr) return QZ_ERR_NULL;
    if (p->pOwnLabelMap == nullptr || p->pLabHist == nullptr || p->labelEqTab == nullptr || p->pLabRect == nullptr ||
        p->pLabSum == nullptr)
        return QZ_ERR_NULL;
    if (framePixels(p) > p->createPixels) return QZ_ERR_VALUE;
    // The own labeller works in the instance's own scratch, never in a host
    // label image.
    p->pLabelMap = p->pOwnLabelMap;

    std::memset(p->pLabHist, 0, 1024);
    std::memset(p->labelEqTab, 0, 256);
    std::memset(p->pLabRect, 0, 2048);
    std::memset(p->pLabSum, 0, 2048);

    uint8_t *eq = p->labelEqTab;
    uint32_t *hist = p->pLabHist;
    const uint32_t provisional = firstPass(p);

    // Resolution: roots get compact labels in increasing order, which is the
    // raster order of each region's first pixel; every other label takes the
    // compact label of its parent, a smaller label already resolved.
    uint32_t regions = 0;
    for (uint32_t i = 1; i <= provisional; ++i) {
        if (eq[i] == i)
            eq[i] = static_cast<uint8_t>(++regions);
        else
            eq[i] = eq[eq[i]];
    }
    // Counts move to their compact labels. A compact label is never above the
    // provisional label it comes from, so one ascending sweep adds every
    // count exactly once.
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

    // One relabelling pass over runs of one compact label (pixels left with
    // the mask value 1 after a stop go with label 1, so a run of target
    // pixels may hold several): compact labels, the region geometry once per
    // run, then the factor map row by row.
    if (geometry) initGeometry(p, regions);
    const uint32_t w = p->width, h = p->height;
    uint8_t *map = p->pLabelMap;
    float *fs = p->fsMapMemFlag == 1 ? p->fsMap : nullptr;
    uint16_t *rect = p->pLabRect;
    uint32_t *sum = p->pLabSum;
    for (uint32_t y = 0; y < h; ++y) {
        uint8_t *row = map + size_t{y} * w;
        uint32_t x = 0;
        while (true) {
            x = skipBackground(row, x, w);
            if (x >= w) break;
            const uint8_t L = eq[row[x]];
            const uint32_t x0 = x;
            row[x] = L;
            ++x;
            while (x < w && row[x] != 0 && eq[row[x]] == L) row[x++] = L;
            // A mask byte 255 left after a stop has no compact label.
            if (geometry && L != 0) {
                // Sums wrap modulo 2^32 as the per-pixel additions would.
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
            float *fsRow = fs + size_t{y} * w;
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

int32_t QZ_ConnectedRegionParamCal(const QZ_Param *p, float K[256]) {
    if (p == nullptr || K == nullptr || p->pLabHist == nullptr) return QZ_ERR_NULL;
    K[0] = 1.0f;
    if (p->iveCCLFlag == 1) {
        for (uint32_t i = 1; i <= kTableEntries; ++i)
            if (p->pLabHist[i] != 0) K[i] = QZ_SSEFactor(p, qz_regionDiameter(p->pLabHist[i]), true);
        QZ_LOG(p, QZ_LOG_SUMMARY, "QZ_ConnectedRegionParamCal: iveLabelNum = %d\n",
               static_cast<int>(p->pLabHist[0] & 0xFFu));
        return QZ_OK;
    }
    const uint32_t n = p->pLabHist[0] & 0xFFu;
    for (uint32_t L = 1; L <= n; ++L) K[L] = QZ_SSEFactor(p, qz_regionDiameter(p->pLabHist[L]), true);
    QZ_LOG(p, QZ_LOG_SUMMARY, "QZ_ConnectedRegionParamCal: qzLabelNum = %d\n", static_cast<int>(n));
    return QZ_OK;
}
