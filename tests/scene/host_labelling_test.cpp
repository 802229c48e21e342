// Labelling by the host callback: a small host labeller of the test stands in
// for the platform's. It segments the frame into the mask with the three mask
// values of the segmentation control, labels the mask's 8-connected regions
// into the host label image and fills the region table, leaving empty entries
// where the test asks for gaps.
#include <tuple>

#include "frame/frame.h"
#include "scene_support.h"

using namespace scenetest;

namespace {

// The records are read and the region table written byte by byte at their
// documented offsets, independently of the library's record types.
template <typename T>
T at(const uint8_t *rec, size_t byte) {
    T v;
    std::memcpy(&v, rec + byte, sizeof v);
    return v;
}

template <typename T>
void put(uint8_t *rec, size_t byte, T v) {
    std::memcpy(rec + byte, &v, sizeof v);
}

struct ImageRec {
    uint32_t type;
    uint64_t word, addr;
    uint32_t stride, width, height, bytes, zero;
};

ImageRec readImage(const void *p) {
    const auto *b = static_cast<const uint8_t *>(p);
    return ImageRec{at<uint32_t>(b, 0),  at<uint64_t>(b, 8),  at<uint64_t>(b, 32),
                    at<uint32_t>(b, 56), at<uint32_t>(b, 68), at<uint32_t>(b, 72),
                    at<uint32_t>(b, 76), at<uint32_t>(b, 80)};
}

struct HostCall {
    ImageRec a, b;
    void *zero;
    uint8_t ctrl[16];  // 16 bytes of segmentation control, 12 of labelling control
    uint32_t ctrlMode() const { return at<uint32_t>(ctrl, 0); }
    uint16_t low() const { return at<uint16_t>(ctrl, 8); }
    uint16_t high() const { return at<uint16_t>(ctrl, 10); }
};

struct HostState {
    std::vector<HostCall> calls;
    int gap = 0;               // empty table entries before each region
    uint8_t labelNum = 0xFF;   // reported count; 0xFF = the true count
    uint16_t curAreaThr = 3;
} g_host;

int32_t testHostLabeller(void *rec1, void *zero, void *rec2, void *rec3) {
    HostCall c{};
    c.a = readImage(rec1);
    c.b = readImage(rec2);
    c.zero = zero;
    std::memcpy(c.ctrl, rec3, 12);
    if (c.ctrlMode() == 9) std::memcpy(c.ctrl, rec3, 16);
    const uint32_t w = c.a.width, h = c.a.height;
    if (c.ctrlMode() == 9) {
        const auto *src = reinterpret_cast<const uint16_t *>(c.a.addr);
        auto *mask = reinterpret_cast<uint8_t *>(c.b.addr);
        for (uint32_t i = 0; i < w * h; ++i) {
            const uint16_t g = src[i];
            mask[i] = g < c.low() ? c.ctrl[12] : g > c.high() ? c.ctrl[14] : c.ctrl[13];
        }
    } else {
        auto *img = reinterpret_cast<uint8_t *>(c.a.addr);
        std::vector<uint8_t> mask(img, img + w * h);
        const RefLabelling ref = refLabel(mask, static_cast<int>(w), static_cast<int>(h));
        std::memcpy(img, ref.map.data(), w * h);
        auto *t = reinterpret_cast<uint8_t *>(c.b.addr);
        std::memset(t, 0, 3052);
        put<uint16_t>(t, 0, g_host.curAreaThr);
        put<int8_t>(t, 2, -1);
        put<uint8_t>(t, 3, g_host.labelNum == 0xFF ? static_cast<uint8_t>(ref.regions) : g_host.labelNum);
        int e = 0;
        for (uint32_t L = 1; L <= ref.regions; ++L) {
            e += g_host.gap;
            uint8_t *r = t + 4 + 12 * e++;
            put<uint32_t>(r, 0, ref.hist[L]);
            put<uint16_t>(r, 4, ref.rect[L - 1][2]);   // left
            put<uint16_t>(r, 6, ref.rect[L - 1][3]);   // right
            put<uint16_t>(r, 8, ref.rect[L - 1][0]);   // top
            put<uint16_t>(r, 10, ref.rect[L - 1][1]);  // bottom
        }
    }
    g_host.calls.push_back(c);
    return -77;  // ignored by the library
}

class HostLabelling : public ::testing::Test {
protected:
    void SetUp() override { g_host = HostState{}; }

    // Configuration key 9 with the test's host labeller, then key 8.
    int32_t run(SceneInstance &s, QZ_SSETargetInfo &t) {
        QZ_CallbackSlot cb{};
        cb.fn = &testHostLabeller;
        EXPECT_EQ(QZ_SetConfig(s.p, QZ_CFG_IVE_CALLBACK, &cb, 8), QZ_OK);
        s.p->iveCCLFlag = 1;
        return QZ_SetConfig(s.p, QZ_CFG_SSE_TARGET, &t, sizeof t);
    }

    // Host-side buffers of one frame.
    struct Buffers {
        explicit Buffers(int w, int h) : frame(w * h, 3000), labels(w * h, 0xEE), table(sizeof(QZ_IveRegionTable)) {}
        std::vector<uint16_t> frame;
        std::vector<uint8_t> labels;
        std::vector<uint8_t> table;
        uint8_t srcWord = 0, maskWord = 0, tableWord = 0;
        QZ_SSETargetInfo block(uint32_t x, uint32_t y, uint32_t gray) {
            QZ_SSETargetInfo t = targetBlock(frame.data(), x, y, gray);
            t.srcImage = &srcWord;
            t.maskImage = &maskWord;
            t.labelImage = labels.data();
            t.regionTableWord = &tableWord;
            t.regionTable = table.data();
            return t;
        }
    };
};

}  // namespace

TEST_F(HostLabelling, RecordsAndCallOrder) {
    SceneInstance s(40, 32);
    s.p->livBodyFlag = 1;
    Buffers b(40, 32);
    QZ_SSETargetInfo t = b.block(3, 3, 200);
    for (int y = 2; y < 6; ++y)
        for (int x = 2; x < 6; ++x) b.frame[y * 40 + x] = 210;
    ASSERT_EQ(run(s, t), QZ_OK);
    ASSERT_EQ(g_host.calls.size(), 2u);
    const HostCall &seg = g_host.calls[0];
    const HostCall &lab = g_host.calls[1];
    EXPECT_EQ(seg.ctrlMode(), 9u);
    EXPECT_EQ(lab.ctrlMode(), 15u);
    EXPECT_EQ(seg.zero, nullptr);
    EXPECT_EQ(lab.zero, nullptr);
    struct Want {
        const ImageRec &rec;
        uint32_t type;
        const void *word, *addr;
        uint32_t bytes;
    } want[] = {{seg.a, 9, &b.srcWord, b.frame.data(), 2 * 40 * 32},
                {seg.b, 0, &b.maskWord, b.labels.data(), 40 * 32},
                {lab.a, 0, &b.maskWord, b.labels.data(), 40 * 32},
                {lab.b, 0, &b.tableWord, b.table.data(), 3052}};
    for (const Want &x : want) {
        EXPECT_EQ(x.rec.type, x.type);
        EXPECT_EQ(x.rec.word, reinterpret_cast<uint64_t>(x.word));
        EXPECT_EQ(x.rec.addr, uint64_t{reinterpret_cast<uintptr_t>(x.addr)});
        EXPECT_EQ(x.rec.stride, 40u);
        EXPECT_EQ(x.rec.width, 40u);
        EXPECT_EQ(x.rec.height, 32u);
        EXPECT_EQ(x.rec.bytes, x.bytes);
        EXPECT_EQ(x.rec.zero, 0u);
    }
    // Band mode: reference = point 0's gray 200, pSegThrd 100.
    EXPECT_EQ(at<uint32_t>(seg.ctrl, 4), 0u);
    EXPECT_EQ(seg.low(), 100);
    EXPECT_EQ(seg.high(), 300);
    EXPECT_EQ(seg.ctrl[12], 0);
    EXPECT_EQ(seg.ctrl[13], 1);
    EXPECT_EQ(seg.ctrl[14], 0);
    EXPECT_EQ(at<uint32_t>(lab.ctrl, 4), 1u);
    EXPECT_EQ(at<uint16_t>(lab.ctrl, 8), 9);
    EXPECT_EQ(at<uint16_t>(lab.ctrl, 10), 2);
    // The library reads the host's results.
    EXPECT_EQ(s.p->pLabelMap, b.labels.data());
    EXPECT_EQ(s.p->pLabHist[0], 1u);
    EXPECT_EQ(s.p->pLabHist[1], 16u);
    EXPECT_EQ(t.preObjDiameter[0], 4.0f);
    EXPECT_EQ(s.p->livBodyK, refFactor(s.cal, 4.0f, true));

    // The bounds wrap as 16-bit values.
    g_host = HostState{};
    t = b.block(3, 3, 65500);
    ASSERT_EQ(run(s, t), QZ_OK);
    ASSERT_EQ(g_host.calls.size(), 2u);
    EXPECT_EQ(g_host.calls[0].low(), 65400);
    EXPECT_EQ(g_host.calls[0].high(), static_cast<uint16_t>(65500 + 100));
}

TEST_F(HostLabelling, OutlierModeMaskValues) {
    SceneInstance s(32, 32);
    Buffers b(32, 32);
    b.frame[40] = 9000;
    QZ_SSETargetInfo t = b.block(0, 0, 0);
    const int32_t st = run(s, t);
    if (st == QZ_ERR_NOT_BUILT) GTEST_SKIP() << "needs QZ_CalcBkgGray (background compensation)";
    ASSERT_EQ(st, QZ_OK);
    ASSERT_EQ(g_host.calls.size(), 2u);
    const HostCall &seg = g_host.calls[0];
    EXPECT_EQ(seg.low(), 2900);
    EXPECT_EQ(seg.high(), 3100);
    EXPECT_EQ(seg.ctrl[12], 1);
    EXPECT_EQ(seg.ctrl[13], 0);
    EXPECT_EQ(seg.ctrl[14], 1);
    EXPECT_EQ(s.p->pLabHist[0], 1u);
    EXPECT_EQ(b.labels[40], 1);
}

// Regions are numbered by the non-empty table entries only; the factor map
// follows the host's label image.
TEST_F(HostLabelling, GapsInTheRegionTableAndTheFactorMap) {
    SceneInstance s(32, 32, 1);
    s.p->livBodyFlag = 1;
    s.p->fsMapFlag = 1;
    Buffers b(32, 32);
    const int rects[3][4] = {{1, 1, 3, 3}, {10, 2, 5, 6}, {20, 20, 8, 8}};  // x, y, w, h
    for (const auto &r : rects)
        for (int y = r[1]; y < r[1] + r[3]; ++y)
            for (int x = r[0]; x < r[0] + r[2]; ++x) b.frame[y * 32 + x] = 8000;
    g_host.gap = 2;
    g_host.labelNum = 7;
    QZ_SSETargetInfo t = b.block(12, 4, 8000);
    s.p->logLevel = 2;
    ::testing::internal::CaptureStdout();
    const int32_t st = run(s, t);
    const std::string log = ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(st, QZ_OK);
    // Table entries 2, 5 and 8; region 2 (30 pixels, D = 5.477) under the point.
    EXPECT_EQ(log,
              "QZ_TargetSizeCal: number = 2, curAreaThr = 3, labelStatus = -1, IVE_Area = 9, IVE_AxisTop = 1, "
              "IVE_AxisBottom = 3, IVE_AxisLeft = 1, IVE_AxisRight = 3\n"
              "QZ_TargetSizeCal: number = 5, curAreaThr = 3, labelStatus = -1, IVE_Area = 30, IVE_AxisTop = 2, "
              "IVE_AxisBottom = 7, IVE_AxisLeft = 10, IVE_AxisRight = 14\n"
              "QZ_TargetSizeCal: number = 8, curAreaThr = 3, labelStatus = -1, IVE_Area = 64, IVE_AxisTop = 20, "
              "IVE_AxisBottom = 27, IVE_AxisLeft = 20, IVE_AxisRight = 27\n"
              "QZ_ConnectedRegionParamCal: iveLabelNum = 7\n"
              "QZ_TargetSizeCal: IVE_CallBackIveCcl labelNum = 7, pBkgGray = 0, pSegThrd = 100\n"
              "QZ_SSECompParamCal: pCurObjDiameter = 5.48, preObjDiameter = 0.00\n"
              "QZ_SSECompParamCal: pLabHist0 = 7, qzPoint x = 12, y = 4, Label = 2, pCurObjDiameter = 5.48, "
              "preObjDiameter = 5.48, tagDiameter = 3.00, pDiameterThrd = 2, K1 = 0.9548, K = 0.9548\n"
              "QZ_SetConfig QZ_LIVBODY_ENABLED : preObjDiameter = 5.48\n");
    EXPECT_EQ(s.p->pLabHist[0], 7u) << "the host's count, as reported";
    const uint32_t areas[3] = {9, 30, 64};
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(s.p->pLabHist[k + 1], areas[k]) << k;
        const uint16_t *r = s.p->pLabRect + 4 * k;
        EXPECT_EQ(r[0], rects[k][1]);
        EXPECT_EQ(r[1], rects[k][1] + rects[k][3] - 1);
        EXPECT_EQ(r[2], rects[k][0]);
        EXPECT_EQ(r[3], rects[k][0] + rects[k][2] - 1);
    }
    EXPECT_EQ(s.p->pLabHist[4], 0u);
    const float K[4] = {1.0f, refFactor(s.cal, 3.0f, true), refFactor(s.cal, refDiameter(30), true),
                        refFactor(s.cal, 8.0f, true)};
    const float Kliv = refFactor(s.cal, refDiameter(30), true);
    for (int i = 1; i < 32 * 32; ++i) ASSERT_EQ(s.p->fsMap[i], K[b.labels[i]]) << i;
    EXPECT_EQ(s.p->fsMap[0], Kliv) << "living-body factor in element 0";
    EXPECT_EQ(t.preObjDiameter[0], refDiameter(30));
    // The own label scratch is left cleared.
    for (int i = 0; i < 32 * 32; ++i) ASSERT_EQ(s.p->pOwnLabelMap[i], 0) << i;
}

TEST_F(HostLabelling, FactorMapUntouchedWithoutTheFlag) {
    SceneInstance s(32, 32, 1);
    s.p->livBodyFlag = 1;
    Buffers b(32, 32);
    for (int i = 0; i < 32 * 32; ++i) s.p->fsMap[i] = 3.0f;
    QZ_SSETargetInfo t = b.block(30, 30, 9000);  // point 0 on background
    ASSERT_EQ(run(s, t), QZ_OK);
    EXPECT_EQ(s.p->pLabHist[0], 0u);
    EXPECT_EQ(s.p->livBodyK, 1.0f);
    EXPECT_EQ(s.p->fsMap[0], 1.0f);
    for (int i = 1; i < 32 * 32; ++i) ASSERT_EQ(s.p->fsMap[i], 3.0f) << i;
}

// Cross-section mode needs the regions' index sums: they come from the host's
// label image.
TEST_F(HostLabelling, CrossSectionModeWorksOnTheHostLabels) {
    SceneInstance s(32, 32);
    SSECalib c;
    c.tagDiameter = 0.9f;
    s.setCalib(c);
    s.p->livBodyFlag = 1;
    Buffers b(32, 32);
    std::memset(s.p->pLabSum, 0x77, 2048);
    for (int y = 4; y < 9; ++y)
        for (int x = 3; x < 29; ++x) b.frame[y * 32 + x] = 7000;  // 26 x 5
    for (int y = 15; y < 22; ++y)
        for (int x = 10; x < 17; ++x) b.frame[y * 32 + x] = 7000;  // 7 x 7
    for (auto [x, y, D] : {std::tuple<uint32_t, uint32_t, float>{3, 4, 5.0f}, {12, 17, 7.0f}}) {
        g_host = HostState{};
        QZ_SSETargetInfo t = b.block(x, y, 7000);
        ASSERT_EQ(run(s, t), QZ_OK);
        EXPECT_EQ(s.p->pLabSum[0], (4u + 5 + 6 + 7 + 8) * 26);
        EXPECT_EQ(s.p->pLabSum[3], (10u + 11 + 12 + 13 + 14 + 15 + 16) * 7);
        EXPECT_EQ(s.p->pLabSum[4], 0u);
        EXPECT_EQ(t.preObjDiameter[0], D);
        EXPECT_EQ(s.p->livBodyK, refFactor(c, D, false));
    }
}

TEST_F(HostLabelling, MissingCallbackOrHostAddresses) {
    SceneInstance s(32, 32);
    s.p->livBodyFlag = 1;
    s.p->iveCCLFlag = 1;
    Buffers b(32, 32);
    QZ_SSETargetInfo t = b.block(1, 1, 3000);
    s.p->pLabHist[5] = 123;
    EXPECT_EQ(QZ_SetConfig(s.p, QZ_CFG_SSE_TARGET, &t, sizeof t), QZ_ERR_NULL) << "no callback stored";
    QZ_CallbackSlot none{};
    ASSERT_EQ(QZ_SetConfig(s.p, QZ_CFG_IVE_CALLBACK, &none, 8), QZ_OK);
    EXPECT_EQ(QZ_SetConfig(s.p, QZ_CFG_SSE_TARGET, &t, sizeof t), QZ_ERR_NULL);
    // The addresses the library reads or writes itself stay checked.
    for (int field = 0; field < 3; ++field) {
        QZ_SSETargetInfo bad = b.block(1, 1, 3000);
        switch (field) {
        case 0: bad.frame = nullptr; break;
        case 1: bad.labelImage = nullptr; break;
        default: bad.regionTable = nullptr; break;
        }
        EXPECT_EQ(run(s, bad), QZ_ERR_NULL) << field;
    }
    EXPECT_TRUE(g_host.calls.empty());
    EXPECT_EQ(s.p->pLabHist[5], 123u) << "nothing cleared before the checks";
    EXPECT_EQ(run(s, t), QZ_OK);
    EXPECT_EQ(g_host.calls.size(), 2u);
}

// The source and mask words only travel to the host's callback: a null one
// reaches it as a zero word, and a callback that ignores them labels as usual.
TEST_F(HostLabelling, NullSourceOrMaskWordIsPassedThrough) {
    for (int field = 0; field < 3; ++field) {
        SCOPED_TRACE(field);
        g_host = HostState{};
        SceneInstance s(32, 32);
        s.p->livBodyFlag = 1;
        Buffers b(32, 32);
        for (int y = 4; y < 9; ++y)
            for (int x = 4; x < 9; ++x) b.frame[y * 32 + x] = 3400;
        QZ_SSETargetInfo t = b.block(6, 6, 3400);
        if (field != 1) t.srcImage = nullptr;
        if (field != 0) t.maskImage = nullptr;
        ASSERT_EQ(run(s, t), QZ_OK);
        ASSERT_EQ(g_host.calls.size(), 2u);
        const HostCall &seg = g_host.calls[0], &lab = g_host.calls[1];
        EXPECT_EQ(seg.a.word, field == 1 ? reinterpret_cast<uint64_t>(&b.srcWord) : 0u);
        EXPECT_EQ(seg.b.word, field == 0 ? reinterpret_cast<uint64_t>(&b.maskWord) : 0u);
        EXPECT_EQ(lab.a.word, seg.b.word);
        EXPECT_EQ(seg.a.addr, uint64_t{reinterpret_cast<uintptr_t>(b.frame.data())});
        EXPECT_EQ(seg.b.addr, uint64_t{reinterpret_cast<uintptr_t>(b.labels.data())});
        EXPECT_EQ(s.p->pLabHist[0], 1u);
        EXPECT_EQ(s.p->pLabHist[1], 25u);
        EXPECT_EQ(t.preObjDiameter[0], 5.0f);
    }
}

// Labels of the host image that its table does not count give no finite
// centroid; the measurement stays inside the frame.
TEST_F(HostLabelling, InconsistentHostLabelsStayInsideTheFrame) {
    SceneInstance s(32, 32);
    SSECalib c;
    c.tagDiameter = 0.9f;
    s.setCalib(c);
    Buffers b(32, 32);
    // Label 255 in the image, and huge bounds in the table.
    std::fill(b.labels.begin(), b.labels.end(), 255);
    QZ_IveRegionTable tab{};
    tab.labelNum = 1;
    tab.region[0] = QZ_IveRegion{50, 0, 60000, 0, 60000};
    std::memcpy(b.table.data(), &tab, sizeof tab);
    s.p->sseTarget = b.block(5, 5, 0);
    s.p->pLabelMap = b.labels.data();
    s.p->pLabHist[255] = 0;
    std::memset(s.p->pLabSum, 0, 2048);
    s.p->pLabRect[4 * 254 + 1] = 60000;
    s.p->pLabRect[4 * 254 + 3] = 60000;
    s.p->livBodyFlag = 1;
    float K = 0.0f;
    ASSERT_EQ(QZ_SSECompParamCal(s.p, 0, &K), QZ_OK);
    // Centroid (0 / 0) held at row/column 0; the sections count the whole first row and column.
    EXPECT_EQ(s.p->sseTarget.preObjDiameter[0], 0.0f);
    EXPECT_EQ(K, c.tagDiameter);

    // Index sums without a pixel count: the centroid lies past the last row
    // and column and is held there. Label 255 only on row 31 and column 31:
    // 32 pixels in either section (a centroid at 0 would find one in each).
    std::fill(b.labels.begin(), b.labels.end(), 0);
    for (int i = 0; i < 32; ++i) b.labels[31 * 32 + i] = b.labels[i * 32 + 31] = 255;
    s.p->pLabSum[2 * 254] = 1000;
    s.p->pLabSum[2 * 254 + 1] = 1000;
    s.p->sseTarget = b.block(31, 5, 0);
    s.p->sseTarget.preObjDiameter[0] = 9.0f;
    ASSERT_EQ(QZ_SSECompParamCal(s.p, 0, &K), QZ_OK);
    EXPECT_EQ(s.p->sseTarget.preObjDiameter[0], 0.0f) << "square root of the zero count, not min(1, 1)";
    EXPECT_EQ(K, c.tagDiameter);
}
