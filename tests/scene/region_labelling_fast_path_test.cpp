// The own labeller's run-wise first pass, run-wise relabelling and vector
// mask against the plain pixel-by-pixel labeller kept here as the reference:
// every output byte, every status and every log line must be the same, on
// seeded random masks and frames of every kind (odd sizes, empty and full,
// far beyond the one-byte label limit, extreme grays and thresholds), and the
// word-wise and vector steps against their plain forms on their own.
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/numeric.h"
#include "frame/frame.h"
#include "scene_support.h"

using namespace scenetest;

namespace {

// ---- The reference: the plain labeller, pixel by pixel ----------------------

uint8_t refFindRoot(uint8_t *eq, uint8_t label) {
    while (eq[label] != label) {
        eq[label] = eq[eq[label]];
        label = eq[label];
    }
    return label;
}

uint32_t refFirstPass(QZ_Param *p) {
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
                if (c >= 255) return count;
                count = c;
                row[x] = static_cast<uint8_t>(c);
                eq[c] = static_cast<uint8_t>(c);
                hist[c] = 1;
                continue;
            }
            uint8_t roots[4];
            uint8_t m = 255;
            for (int k = 0; k < n; ++k) {
                roots[k] = refFindRoot(eq, nb[k]);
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

int32_t refGetConnectedRegion(QZ_Param *p) {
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
    const uint32_t provisional = refFirstPass(p);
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
    if (geometry) {
        for (uint32_t L = 1; L <= regions; ++L) {
            uint16_t *r = p->pLabRect + 4 * (L - 1);
            r[0] = static_cast<uint16_t>(h - 1);
            r[1] = 0;
            r[2] = static_cast<uint16_t>(w - 1);
            r[3] = 0;
        }
    }
    uint8_t *map = p->pLabelMap;
    float *fs = p->fsMapMemFlag == 1 ? p->fsMap : nullptr;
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
                uint16_t *r = p->pLabRect + 4 * (L - 1);
                if (y < r[0]) r[0] = static_cast<uint16_t>(y);
                if (y > r[1]) r[1] = static_cast<uint16_t>(y);
                if (x < r[2]) r[2] = static_cast<uint16_t>(x);
                if (x > r[3]) r[3] = static_cast<uint16_t>(x);
                p->pLabSum[2 * (L - 1)] += y;
                p->pLabSum[2 * (L - 1) + 1] += x;
            }
        }
    }
    for (uint32_t i = 1; i <= provisional; ++i) eq[i] = 0;
    for (uint32_t L = 1; L <= regions; ++L) eq[L] = static_cast<uint8_t>(L);
    return QZ_OK;
}

// Configuration key 8 with the own labeller: the map cleared first, the
// background gray, the mask pixel by pixel, the labelling.
int32_t refTargetSizeCal(QZ_Param *p) {
    const QZ_SSETargetInfo &t = p->sseTarget;
    if (t.frame == nullptr) return QZ_ERR_NULL;
    const uint32_t pixels = uint32_t{p->width} * p->height;
    if (pixels > p->createPixels) return QZ_ERR_VALUE;
    const float *rec = qz_atmRec(p);
    const uint16_t segThrd = static_cast<uint16_t>(qz_trunc(rec[QZ_ATM_SEG_THRD]));
    const float tagDiameter = rec[QZ_ATM_TAG_DIAMETER];
    const uint16_t refGray = static_cast<uint16_t>(t.points[0].gray & 0xFFFFu);
    std::memset(p->pLabHist, 0, 256 * sizeof(uint32_t));
    std::memset(p->pLabRect, 0, 256 * 4 * sizeof(uint16_t));
    std::memset(p->pOwnLabelMap, 0, pixels);
    uint16_t bkgGray = 0;
    if (p->livBodyFlag != 1) {
        if (int32_t s = QZ_CalcBkgGray(p, t.frame, &bkgGray, 0.1f); s != QZ_OK) return s;
    }
    p->segBkgGray = bkgGray;
    const bool bandMode = p->livBodyFlag == 1 || tagDiameter <= 1.0f;
    const int32_t ref = bandMode ? refGray : bkgGray;
    const int32_t thr = segThrd;
    p->pLabelMap = p->pOwnLabelMap;
    const uint16_t *frame = t.frame;
    uint8_t *mask = p->pLabelMap;
    if (bandMode) {
        for (uint32_t i = 0; i < pixels; ++i) mask[i] = std::abs(int32_t{frame[i]} - ref) < thr ? 1 : 0;
    } else {
        for (uint32_t i = 0; i < pixels; ++i) mask[i] = std::abs(int32_t{frame[i]} - ref) > thr ? 1 : 0;
    }
    if (int32_t s = refGetConnectedRegion(p); s != QZ_OK) return s;
    QZ_LOG(p, QZ_LOG_SUMMARY,
           "QZ_TargetSizeCal: QZ_GetConnectedRegion labelNum = %d, QZ_pBkgGray = %d, QZ_pSegThrd = %d\n",
           static_cast<int>(p->pLabHist[0]), static_cast<int>(p->segBkgGray), static_cast<int>(segThrd));
    return QZ_OK;
}

// The whole configuration step around it, as the library runs it.
int32_t refSetSSETarget(QZ_Param *p, QZ_SSETargetInfo *data) {
    std::memcpy(&p->sseTarget, data, sizeof(QZ_SSETargetInfo));
    if (p->sseCompFlag != 1 || !(qz_atmRec(p)[QZ_ATM_CALIB_OBJ_DIAMETER] > QZ_EPS)) return QZ_OK;
    if (int32_t s = refTargetSizeCal(p); s != QZ_OK) return s;
    if (p->livBodyFlag != 1) return QZ_OK;
    float K = 1.0f;
    if (int32_t s = QZ_SSECompParamCal(p, 0, &K); s != QZ_OK) return s;
    p->livBodyK = K;
    if (p->fsMapMemFlag == 1 && p->fsMap != nullptr) p->fsMap[0] = K;
    std::memcpy(data, &p->sseTarget, sizeof(QZ_SSETargetInfo));
    QZ_LOG(p, QZ_LOG_SUMMARY, "QZ_SetConfig QZ_LIVBODY_ENABLED : preObjDiameter = %.2f\n",
           static_cast<double>(p->sseTarget.preObjDiameter[0]));
    return QZ_OK;
}

// ---- Two instances in the same state, one per labeller ------------------------

constexpr int kW = 96, kH = 64;

struct Pair {
    explicit Pair(uint32_t fsMem) : lib(kW, kH, fsMem), ref(kW, kH, fsMem), stale(8192), staleF(2 * kW * kH) {
        std::mt19937 rng(fsMem + 1u);
        for (auto &b : stale) b = static_cast<uint8_t>(rng());
        for (auto &f : staleF) f = static_cast<float>(rng() % 1000) * 0.25f;
    }
    SceneInstance lib, ref;
    std::vector<uint8_t> stale;
    std::vector<float> staleF;

    // The same frame size, calibration, flags and stale contents in both.
    void prepare(uint32_t w, uint32_t h, const SSECalib &c, uint8_t fsMapFlag, uint8_t livBody, uint8_t logLevel,
                 std::mt19937 &rng) {
        // Stale contents from a random place of the prepared patterns.
        const uint8_t *old = stale.data() + rng() % 2048;
        const float *oldF = staleF.data() + rng() % (kW * kH);
        for (SceneInstance *s : {&lib, &ref}) {
            QZ_Param *p = s->p;
            s->setCalib(c);
            p->width = static_cast<uint16_t>(w);
            p->height = static_cast<uint16_t>(h);
            p->fsMapFlag = fsMapFlag;
            p->livBodyFlag = livBody;
            p->logLevel = logLevel;
            p->segBkgGray = 0x1234;
            p->livBodyK = 0.5f;
            std::memcpy(p->pLabHist, old, 1024);
            std::memcpy(p->labelEqTab, old + 1024, 256);
            std::memcpy(p->pLabRect, old + 1280, 2048);
            std::memcpy(p->pLabSum, old + 3328, 2048);
            std::memcpy(p->pOwnLabelMap, old, p->createPixels);
            if (p->fsMap != nullptr) std::memcpy(p->fsMap, oldF, size_t{p->createPixels} * sizeof(float));
        }
    }
};

// Every byte either labeller writes: the whole label scratch and factor map
// (not just the frame's part), the four tables and the instance fields.
// Index of the first element that differs, or -1.
template <typename T>
long firstDifference(const T *a, const T *b, size_t n) {
    if (std::memcmp(a, b, n * sizeof(T)) == 0) return -1;
    size_t i = 0;
    while (std::memcmp(a + i, b + i, sizeof(T)) == 0) ++i;
    return static_cast<long>(i);
}

void expectSameState(const QZ_Param *a, const QZ_Param *b, const std::string &what) {
    ASSERT_EQ(firstDifference(a->pOwnLabelMap, b->pOwnLabelMap, a->createPixels), -1) << what << ": label map";
    ASSERT_EQ(firstDifference(a->pLabHist, b->pLabHist, 256), -1) << what << ": pLabHist";
    ASSERT_EQ(firstDifference(a->labelEqTab, b->labelEqTab, 256), -1) << what << ": labelEqTab";
    ASSERT_EQ(firstDifference(a->pLabRect, b->pLabRect, 1024), -1) << what << ": pLabRect";
    ASSERT_EQ(firstDifference(a->pLabSum, b->pLabSum, 512), -1) << what << ": pLabSum";
    ASSERT_EQ(a->fsMap == nullptr, b->fsMap == nullptr);
    if (a->fsMap != nullptr) {
        ASSERT_EQ(firstDifference(a->fsMap, b->fsMap, a->createPixels), -1) << what << ": factor map";
    }
    ASSERT_EQ(a->pLabelMap == a->pOwnLabelMap, b->pLabelMap == b->pOwnLabelMap) << what;
    ASSERT_EQ(a->segBkgGray, b->segBkgGray) << what;
    ASSERT_EQ(0, std::memcmp(&a->livBodyK, &b->livBodyK, sizeof(float))) << what << ": livBodyK";
    ASSERT_EQ(0, std::memcmp(&a->sseTarget, &b->sseTarget, sizeof(QZ_SSETargetInfo))) << what << ": target block";
}

// Frame sizes that fit the instance: narrow, wide, single rows and columns,
// widths on and off multiples of 8 and 16.
void pickSize(std::mt19937 &rng, uint32_t *w, uint32_t *h) {
    const uint32_t pixels = uint32_t{kW} * kH;
    switch (rng() % 6) {
    case 0: *w = 1 + rng() % 16; break;
    case 1: *w = 8 * (1 + rng() % 12); break;
    case 2: *w = 1 + rng() % 1000; break;
    case 3: *w = pixels; break;
    default: *w = 1 + rng() % kW; break;
    }
    const uint32_t maxH = pixels / *w;
    *h = rng() % 5 == 0 ? maxH : 1 + rng() % maxH;
}

// A mask of one of several kinds; most are 0/1 as the segmentation makes
// them, some hold other nonzero bytes (255 among them), which the labeller
// treats as target too and which stay where a stop leaves them.
std::vector<uint8_t> randomMask(std::mt19937 &rng, uint32_t w, uint32_t h, int *kind) {
    std::vector<uint8_t> m(size_t{w} * h, 0);
    const double density = static_cast<double>(rng() % 1001) / 1000.0;
    const uint32_t cut = static_cast<uint32_t>(density * 4294967295.0);
    *kind = static_cast<int>(rng() % 7);
    for (size_t i = 0; i < m.size(); ++i) {
        const size_t x = i % w, y = i / w;
        bool on = rng() < cut;
        switch (*kind) {
        case 1: on = (x + y) % 2 == 0; break;                              // diagonals
        case 2: on = x % 2 == 0 && y % 2 == 0; break;                      // isolated dots
        case 3: on = on && ((x / 3 + y / 5) % 2 == 1); break;              // blocks
        case 4: on = (x * x + 7 * y) % 11 < static_cast<size_t>(density * 11.0); break;
        case 5: on = true; break;
        default: break;
        }
        m[i] = on ? 1 : 0;
    }
    if (rng() % 4 == 0)
        for (auto &v : m)
            if (v != 0) v = static_cast<uint8_t>(rng() % 3 == 0 ? 255 : 1 + rng() % 255);
    return m;
}

// Target pixels whose visited neighbours (left, up-left, up, up-right) are
// all background: each opens a label, and the 255th stops the labelling.
uint32_t labelOpenings(const std::vector<uint8_t> &m, uint32_t w, uint32_t h) {
    auto on = [&](uint32_t x, uint32_t y) { return x < w && y < h && m[size_t{y} * w + x] != 0; };
    uint32_t n = 0;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            if (on(x, y) && !on(x - 1, y) && !on(x - 1, y - 1) && !on(x, y - 1) && !on(x + 1, y - 1)) ++n;
    return n;
}

struct Captured {
    int32_t status;
    std::string log;
};

template <typename F>
Captured capture(F &&f) {
    ::testing::internal::CaptureStdout();
    const int32_t s = f();
    std::fflush(stdout);
    return {s, ::testing::internal::GetCapturedStdout()};
}

}  // namespace

// The labeller alone on random masks of every kind, with and without the
// factor map and the region geometry.
TEST(OwnLabellerFastPath, SameAsPlainLabellerOnRandomMasks) {
    std::mt19937 rng(20261222u);
    int stopped = 0, complete = 0, wide = 0;
    for (uint32_t fsMem : {0u, 1u}) {
        Pair pair(fsMem);
        for (int it = 0; it < 700; ++it) {
            uint32_t w, h;
            pickSize(rng, &w, &h);
            SSECalib c;
            c.tagDiameter = rng() % 2 ? 0.5f : (rng() % 2 ? 1.0f : 2.0f);
            pair.prepare(w, h, c, static_cast<uint8_t>(rng() % 2), 0, rng() % 3 == 0 ? 2 : 6, rng);
            int kind = 0;
            const std::vector<uint8_t> mask = randomMask(rng, w, h, &kind);
            std::memcpy(pair.lib.p->pOwnLabelMap, mask.data(), mask.size());
            std::memcpy(pair.ref.p->pOwnLabelMap, mask.data(), mask.size());
            const Captured a = capture([&] { return QZ_GetConnectedRegion(pair.lib.p, &pair.lib.p->sseTarget); });
            const Captured b = capture([&] { return refGetConnectedRegion(pair.ref.p); });
            const std::string what = "fsMem " + std::to_string(fsMem) + " iteration " + std::to_string(it) + " " +
                                     std::to_string(w) + "x" + std::to_string(h) + " kind " + std::to_string(kind);
            ASSERT_EQ(a.status, QZ_OK) << what;
            ASSERT_EQ(a.status, b.status) << what;
            ASSERT_EQ(a.log, b.log) << what;
            expectSameState(pair.lib.p, pair.ref.p, what);
            (labelOpenings(mask, w, h) > 254 ? stopped : complete)++;
            if (w > 64) ++wide;
        }
    }
    EXPECT_GT(stopped, 100);
    EXPECT_GT(complete, 100);
    EXPECT_GT(wide, 100);
}

// Empty frame sizes and a mask that is all target or all background.
TEST(OwnLabellerFastPath, EmptySizesAndUniformMasks) {
    std::mt19937 rng(7u);
    Pair pair(1);
    const uint32_t sizes[][2] = {{0, 0}, {0, 64}, {96, 0}, {1, 1}, {1, 6144}, {6144, 1}, {95, 64}, {96, 64}};
    for (const auto &sz : sizes) {
        for (uint8_t v : {0, 1, 255}) {
            for (uint8_t fsFlag : {0, 1}) {
                SSECalib c;
                c.tagDiameter = 0.5f;
                pair.prepare(sz[0], sz[1], c, fsFlag, 0, 2, rng);
                const size_t n = size_t{sz[0]} * sz[1];
                std::memset(pair.lib.p->pOwnLabelMap, v, n);
                std::memset(pair.ref.p->pOwnLabelMap, v, n);
                const Captured a = capture([&] { return QZ_GetConnectedRegion(pair.lib.p, &pair.lib.p->sseTarget); });
                const Captured b = capture([&] { return refGetConnectedRegion(pair.ref.p); });
                const std::string what = std::to_string(sz[0]) + "x" + std::to_string(sz[1]) + " value " +
                                         std::to_string(v) + " fsMapFlag " + std::to_string(fsFlag);
                ASSERT_EQ(a.status, QZ_OK) << what;
                ASSERT_EQ(a.log, b.log) << what;
                expectSameState(pair.lib.p, pair.ref.p, what);
                if (n != 0) {
                    EXPECT_EQ(pair.lib.p->pLabHist[0], v != 0 ? 1u : 0u) << what;
                    EXPECT_EQ(pair.lib.p->pLabHist[1], v != 0 ? n : 0u) << what;
                }
            }
        }
    }
}

// Index sums taken once per run wrap modulo 2^32 as the per-pixel additions
// do: three full rows of 65535 pixels sum their column indices past 2^32.
TEST(OwnLabellerFastPath, IndexSumsWrapAsPerPixelAdditions) {
    SceneInstance lib(65535, 32), ref(65535, 32);
    for (SceneInstance *s : {&lib, &ref}) {
        SSECalib c;
        c.tagDiameter = 0.5f;
        s->setCalib(c);
        s->p->height = 3;
        std::memset(s->p->pOwnLabelMap, 1, 65535u * 3u);
    }
    ASSERT_EQ(QZ_GetConnectedRegion(lib.p, &lib.p->sseTarget), QZ_OK);
    ASSERT_EQ(refGetConnectedRegion(ref.p), QZ_OK);
    const uint64_t columns = 3u * (uint64_t{65534} * 65535u / 2u);
    ASSERT_GT(columns, uint64_t{0xFFFFFFFFu});
    EXPECT_EQ(lib.p->pLabSum[1], static_cast<uint32_t>(columns));
    EXPECT_EQ(lib.p->pLabSum[0], 3u * 65535u);
    expectSameState(lib.p, ref.p, "three full rows");
}

// Configuration key 8 end to end: band and outlier segmentation, living-body
// mode, grays and thresholds at their extremes, frames the background
// estimate rejects (grays above 14 bits), and the factor map.
TEST(OwnLabellerFastPath, ConfigurationStepSameAsPlainForm) {
    std::mt19937 rng(8u);
    int failed = 0, stopped = 0, living = 0;
    for (uint32_t fsMem : {0u, 1u}) {
        Pair pair(fsMem);
        for (int it = 0; it < 500; ++it) {
            uint32_t w, h;
            pickSize(rng, &w, &h);
            const size_t n = size_t{w} * h;
            SSECalib c;
            c.tagDiameter = rng() % 2 ? 0.5f : 3.0f;
            const float thresholds[] = {0.0f, 1.0f, 1.5f, 16383.0f, 65535.0f, 70000.0f, -3.0f};
            c.segThrd = rng() % 3 == 0 ? thresholds[rng() % 7]
                                       : static_cast<float>(rng() % 400) + static_cast<float>(rng() % 10) / 10.0f;
            const uint8_t liv = rng() % 3 == 0 ? 1 : 0;
            pair.prepare(w, h, c, static_cast<uint8_t>(rng() % 2), liv, rng() % 3 == 0 ? 2 : 6, rng);
            std::vector<uint16_t> frame(n + 1);
            const int32_t base = static_cast<int32_t>(rng() % 16384), spread = 1 + static_cast<int32_t>(rng() % 900);
            const int grays = static_cast<int>(rng() % 8);
            for (auto &g : frame) {
                int32_t v = base + static_cast<int32_t>(rng() % (2 * spread)) - spread;
                if (rng() % 20 == 0) v = static_cast<int32_t>(rng() % 16384);
                if (grays == 0) v = static_cast<int32_t>(rng() % 65536);  // all 16 bits
                if (grays == 1) v = rng() % 2 ? 0 : 16383;
                g = static_cast<uint16_t>(v < 0 ? 0 : (v > 16383 && grays != 0 ? 16383 : v));
            }
            if (rng() % 10 == 0 && n != 0) frame[rng() % n] = static_cast<uint16_t>(16384 + rng() % 49152);
            uint32_t refGray = static_cast<uint32_t>(base + static_cast<int32_t>(rng() % 200) - 100) & 0xFFFFu;
            if (rng() % 8 == 0) refGray = rng();  // only the low 16 bits count
            QZ_SSETargetInfo da = targetBlock(frame.data(), 0, 0, refGray), db = da;
            const Captured a = capture([&] { return QZ_SetSSETarget(pair.lib.p, &da); });
            const Captured b = capture([&] { return refSetSSETarget(pair.ref.p, &db); });
            const std::string what = "fsMem " + std::to_string(fsMem) + " iteration " + std::to_string(it) + " " +
                                     std::to_string(w) + "x" + std::to_string(h);
            ASSERT_EQ(a.status, b.status) << what;
            ASSERT_EQ(a.log, b.log) << what;
            ASSERT_EQ(0, std::memcmp(&da, &db, sizeof da)) << what;
            expectSameState(pair.lib.p, pair.ref.p, what);
            if (a.status != QZ_OK) {
                ASSERT_EQ(a.status, QZ_ERR_VALUE) << what;
                ++failed;
            }
            if (pair.lib.p->pLabHist[0] == 254) ++stopped;
            living += liv;
        }
    }
    EXPECT_GT(failed, 20);
    EXPECT_GT(stopped, 20);
    EXPECT_GT(living, 100);
}

// A frame handed in from the instance's own label scratch is read as the
// plain labeller reads it: the scratch cleared first, then pixel by pixel.
TEST(OwnLabellerFastPath, FrameSharingTheLabelScratch) {
    std::mt19937 rng(9u);
    Pair pair(1);
    int shared = 0;
    for (int it = 0; it < 200; ++it) {
        const uint32_t w = 1 + rng() % 60, h = 1 + rng() % 40;
        const size_t n = size_t{w} * h;
        SSECalib c;
        c.tagDiameter = rng() % 2 ? 0.5f : 3.0f;
        c.segThrd = static_cast<float>(rng() % 300);
        pair.prepare(w, h, c, static_cast<uint8_t>(rng() % 2), rng() % 2 ? 1 : 0, 2, rng);
        // Grays at an even byte offset from the scratch: inside it, or
        // beginning in the table before it (then mask bytes land on grays
        // not read yet), a few bytes before it most often.
        const long room = static_cast<long>(pair.lib.p->createPixels - 2 * n);
        const long before = 2 * static_cast<long>(n) - 2;
        long offset;
        switch (rng() % 3) {
        case 0: offset = -2 * static_cast<long>(1 + rng() % 16); break;
        case 1: offset = 2 * static_cast<long>(rng() % (room / 2 + 1)); break;
        default: offset = -before + 2 * static_cast<long>(rng() % ((before + room) / 2 + 1)); break;
        }
        ASSERT_GE(pair.lib.p->pOwnLabelMap + offset, reinterpret_cast<uint8_t *>(pair.lib.p->grayCumHist));
        std::vector<uint16_t> grays(n);
        for (auto &g : grays) g = static_cast<uint16_t>(5000 + rng() % 600);
        for (SceneInstance *s : {&pair.lib, &pair.ref})
            std::memcpy(s->p->pOwnLabelMap + offset, grays.data(), 2 * n);
        auto block = [&](SceneInstance &s) {
            return targetBlock(reinterpret_cast<const uint16_t *>(s.p->pOwnLabelMap + offset), 0, 0, 5300);
        };
        QZ_SSETargetInfo da = block(pair.lib), db = block(pair.ref);
        const Captured a = capture([&] { return QZ_SetSSETarget(pair.lib.p, &da); });
        const Captured b = capture([&] { return refSetSSETarget(pair.ref.p, &db); });
        const std::string what = "iteration " + std::to_string(it) + " offset " + std::to_string(offset);
        ASSERT_EQ(a.status, b.status) << what;
        ASSERT_EQ(a.log, b.log) << what;
        ASSERT_EQ(0, std::memcmp(pair.lib.p->pOwnLabelMap, pair.ref.p->pOwnLabelMap, pair.lib.p->createPixels))
            << what;
        ASSERT_EQ(0, std::memcmp(pair.lib.p->pLabHist, pair.ref.p->pLabHist, 1024)) << what;
        ASSERT_EQ(0, std::memcmp(pair.lib.p->pLabRect, pair.ref.p->pLabRect, 2048)) << what;
        ASSERT_EQ(0, std::memcmp(pair.lib.p->pLabSum, pair.ref.p->pLabSum, 2048)) << what;
        ASSERT_EQ(0, std::memcmp(pair.lib.p->labelEqTab, pair.ref.p->labelEqTab, 256)) << what;
        ASSERT_EQ(pair.lib.p->segBkgGray, pair.ref.p->segBkgGray) << what;
        if (offset < 0 && offset + 2 * static_cast<long>(n) > 0) ++shared;
    }
    EXPECT_GT(shared, 50);
}

// A rejected frame leaves the scratch cleared and nothing labelled, and the
// host's labelling leaves the own scratch cleared, whatever it held before.
TEST(OwnLabellerFastPath, ScratchClearedWhenNotLabelledByTheOwnLabeller) {
    SceneInstance s(40, 32);
    std::vector<uint16_t> frame(40 * 32, 3000);
    frame[77] = 20000;  // above 14 bits: no background gray
    s.p->sseTarget = targetBlock(frame.data(), 0, 0, 3000);
    std::memset(s.p->pOwnLabelMap, 0x5A, 40 * 32);
    std::memset(s.p->pLabHist, 0x11, 1024);
    ASSERT_EQ(QZ_TargetSizeCal(s.p), QZ_ERR_VALUE);
    for (int i = 0; i < 40 * 32; ++i) ASSERT_EQ(s.p->pOwnLabelMap[i], 0) << i;
    for (int i = 0; i < 256; ++i) ASSERT_EQ(s.p->pLabHist[i], 0u) << i;

    // A host labeller that labels nothing and reports no region.
    struct Host {
        static int32_t label(void *, void *, void *, void *) { return 0; }
    };
    std::vector<uint8_t> labels(40 * 32, 0), table(sizeof(QZ_IveRegionTable), 0);
    uint8_t words[3] = {};
    frame[77] = 3000;
    QZ_SSETargetInfo t = targetBlock(frame.data(), 0, 0, 3000);
    t.srcImage = &words[0];
    t.maskImage = &words[1];
    t.labelImage = labels.data();
    t.regionTableWord = &words[2];
    t.regionTable = table.data();
    s.p->sseTarget = t;
    s.p->iveCCLFlag = 1;
    s.p->pIveCallBack = &Host::label;
    for (uint8_t liv : {0, 1}) {
        s.p->livBodyFlag = liv;
        std::memset(s.p->pOwnLabelMap, 0x5A, 40 * 32);
        ASSERT_EQ(QZ_TargetSizeCal(s.p), QZ_OK);
        for (int i = 0; i < 40 * 32; ++i) ASSERT_EQ(s.p->pOwnLabelMap[i], 0) << "living " << int{liv} << " " << i;
        EXPECT_EQ(s.p->pLabelMap, labels.data());
    }
}

// The vector mask and its scalar form against the comparison written out in
// 64-bit arithmetic, for every length 0..70 (all tails of sixteen) and long
// frames, grays and references over all 16 bits, thresholds 0, 1 and 65535.
TEST(TargetMask, VectorAndScalarFormsMatchTheComparison) {
    std::mt19937 rng(11u);
    const uint16_t special[] = {0, 1, 2, 8191, 16383, 16384, 32767, 32768, 65534, 65535};
    for (int it = 0; it < 3000; ++it) {
        const uint32_t n = it < 710 ? static_cast<uint32_t>(it % 71) : 1 + rng() % 2000;
        std::vector<uint16_t> frame(n + 1);
        const uint16_t ref = rng() % 4 == 0 ? special[rng() % 10] : static_cast<uint16_t>(rng());
        const uint16_t thr = rng() % 4 == 0 ? special[rng() % 10] : static_cast<uint16_t>(rng() % 2000);
        for (auto &g : frame) {
            const uint32_t r = rng() % 5;
            g = r == 0   ? special[rng() % 10]
                : r == 1 ? static_cast<uint16_t>(rng())
                : r == 2 ? static_cast<uint16_t>(ref + thr)    // exactly at the threshold, both sides
                : r == 3 ? static_cast<uint16_t>(ref - thr)
                         : static_cast<uint16_t>(ref + static_cast<int>(rng() % (2 * thr + 3)) - thr - 1);
        }
        const bool band = rng() % 2 == 0;
        std::vector<uint8_t> want(n + 16, 0xEE), fast(n + 16, 0xEE), plain(n + 16, 0xEE);
        for (uint32_t i = 0; i < n; ++i) {
            const int64_t d = std::llabs(int64_t{frame[i]} - int64_t{ref});
            want[i] = (band ? d < int64_t{thr} : d > int64_t{thr}) ? 1 : 0;
        }
        qz_buildTargetMask(fast.data(), frame.data(), n, ref, thr, band);
        qz_buildTargetMaskScalar(plain.data(), frame.data(), n, ref, thr, band);
        ASSERT_EQ(fast, want) << "iteration " << it << " n " << n << " ref " << ref << " thr " << thr;
        ASSERT_EQ(plain, want) << "iteration " << it << " n " << n << " ref " << ref << " thr " << thr;
    }
}

// The word-wise background skip and the plain byte loop against a search
// written out here, from every start in rows of every length up to 70 with
// the first target byte anywhere (any nonzero value).
TEST(TargetMask, BackgroundSkipFindsTheFirstTargetPixel) {
    std::mt19937 rng(12u);
    const uint8_t values[] = {1, 2, 0x80, 0x7F, 0xFF};
    for (uint32_t w = 0; w <= 70; ++w) {
        for (int trial = 0; trial < 12; ++trial) {
            std::vector<uint8_t> row(w + 8, 0x33);  // bytes past the row are never looked at
            for (uint32_t i = 0; i < w; ++i) row[i] = 0;
            const int targets = trial % 4;
            for (int k = 0; k < targets && w > 0; ++k) row[rng() % w] = values[rng() % 5];
            for (uint32_t x = 0; x <= w; ++x) {
                uint32_t want = x;
                while (want < w && row[want] == 0) ++want;
                ASSERT_EQ(qz_skipBackground(row.data(), x, w), want) << "w " << w << " x " << x;
                ASSERT_EQ(qz_skipBackgroundBytes(row.data(), x, w), want) << "w " << w << " x " << x;
            }
        }
    }
}
