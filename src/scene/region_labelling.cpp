// Target segmentation and labelling: the frame is cut into a two-valued target
// mask, its 8-connected regions are labelled (by the library's own two-pass
// labeller or by the host's callback) and per-region pixel counts, bounds and
// index sums are kept in the instance's fixed tables.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "frame/frame.h"
#include "frame/log.h"
#include "radiometry/numeric.h"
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

// First pass: provisional labels with the equivalences as a forest whose
// parents are smaller labels. Returns the number of provisional labels (at
// most 254); the pixels from the first one that would need label 255 onwards
// are left with their mask value 1.
uint32_t firstPass(QZ_Param *p) {
    const uint32_t w = p->width, h = p->height;
    uint8_t *map = p->pLabelMap;
    uint8_t *eq = p->labelEqTab;
    uint32_t *hist = p->pLabHist;
    uint32_t count = 0;
    for (uint32_t y = 0; y < h; ++y) {
        uint8_t *row = map + size_t{y} * w;
        const uint8_t *up = y > 0 ? row - w : nullptr;
        for (uint32_t x = 0; x < w; ++x) {
            if (row[x] == 0) continue;
            uint8_t nb[4];
            int n = 0;
            if (x > 0 && row[x - 1] != 0) nb[n++] = row[x - 1];
            if (up != nullptr) {
                if (x > 0 && up[x - 1] != 0) nb[n++] = up[x - 1];
                if (up[x] != 0) nb[n++] = up[x];
                if (x + 1 < w && up[x + 1] != 0) nb[n++] = up[x + 1];
            }
            if (n == 0) {
                const uint32_t c = count + 1;
                if (c >= kLabelLimit) return count;
                count = c;
                row[x] = static_cast<uint8_t>(c);
                eq[c] = static_cast<uint8_t>(c);
                hist[c] = 1;
                continue;
            }
            uint8_t roots[4];
            uint8_t m = 255;
            for (int k = 0; k < n; ++k) {
                roots[k] = findRoot(eq, nb[k]);
                if (roots[k] < m) m = roots[k];
            }
            row[x] = m;
            ++hist[m];
            for (int k = 0; k < n; ++k)
                if (roots[k] > m) eq[roots[k]] = m;
        }
    }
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

void fillImageRecord(QZ_IveImage *rec, uint32_t type, const void *addrWord, const void *addr, const QZ_Param *p,
                     uint32_t bytes) {
    std::memset(rec, 0, sizeof *rec);
    rec->type = type;
    rec->addrWord = reinterpret_cast<uint64_t>(addrWord);
    rec->addr = reinterpret_cast<uint64_t>(addr);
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

float qz_regionDiameter(uint32_t pixelCount) {
    return static_cast<float>(std::sqrt(static_cast<double>(pixelCount)));
}

int32_t QZ_TargetSizeCal(QZ_Param *p) {
    if (p == nullptr || p->pOwnLabelMap == nullptr) return QZ_ERR_NULL;
    if (p->pLabHist == nullptr || p->pLabRect == nullptr || p->pLabSum == nullptr || p->labelEqTab == nullptr)
        return QZ_ERR_NULL;
    const QZ_SSETargetInfo &t = p->sseTarget;
    const bool callback = p->iveCCLFlag == 1;
    // Every address that this labelling hands on or reads is checked before
    // anything is cleared.
    if (t.frame == nullptr) return QZ_ERR_NULL;
    if (callback && (p->pIveCallBack == nullptr || t.srcImage == nullptr || t.maskImage == nullptr ||
                     t.labelImage == nullptr || t.regionTable == nullptr))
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
    std::memset(p->pOwnLabelMap, 0, pixels);

    uint16_t bkgGray = 0;
    if (p->livBodyFlag != 1) {
        if (int32_t s = QZ_CalcBkgGray(p, t.frame, &bkgGray, 0.1f); s != QZ_OK) return s;
    }
    p->segBkgGray = bkgGray;

    const bool bandMode = p->livBodyFlag == 1 || tagDiameter <= 1.0f;
    const uint16_t reference = bandMode ? refGray : bkgGray;

    if (callback) return labelWithHost(p, reference, segThrd, bandMode, bkgGray, tagDiameter);

    p->pLabelMap = p->pOwnLabelMap;
    const int32_t thr = segThrd;
    const int32_t ref = reference;
    const uint16_t *frame = t.frame;
    uint8_t *mask = p->pLabelMap;
    if (bandMode) {
        for (uint32_t i = 0; i < pixels; ++i) mask[i] = std::abs(int32_t{frame[i]} - ref) < thr ? 1 : 0;
    } else {
        for (uint32_t i = 0; i < pixels; ++i) mask[i] = std::abs(int32_t{frame[i]} - ref) > thr ? 1 : 0;
    }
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

    // One relabelling pass: compact labels (pixels left with the mask value 1
    // after a stop go with label 1), the factor map and the region geometry.
    if (geometry) initGeometry(p, regions);
    const uint32_t w = p->width, h = p->height;
    uint8_t *map = p->pLabelMap;
    float *fs = p->fsMapMemFlag == 1 ? p->fsMap : nullptr;
    uint16_t *rect = p->pLabRect;
    uint32_t *sum = p->pLabSum;
    for (uint32_t y = 0; y < h; ++y) {
        uint8_t *row = map + size_t{y} * w;
        float *fsRow = fs != nullptr ? fs + size_t{y} * w : nullptr;
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t L = row[x];
            if (L != 0) {
                L = eq[L];
                row[x] = L;
            }
            if (fsRow != nullptr) fsRow[x] = factorMap ? K[L] : 1.0f;
            if (geometry && L != 0) {
                uint16_t *r = rect + 4 * (L - 1);
                if (y < r[0]) r[0] = static_cast<uint16_t>(y);
                if (y > r[1]) r[1] = static_cast<uint16_t>(y);
                if (x < r[2]) r[2] = static_cast<uint16_t>(x);
                if (x > r[3]) r[3] = static_cast<uint16_t>(x);
                sum[2 * (L - 1)] += y;
                sum[2 * (L - 1) + 1] += x;
            }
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
