// Target labelling: the own two-pass labeller against an independent flood
// fill, the shapes whose parts only join late in the scan, the one-byte label
// limit, region statistics and the factor map, and the segmentation of the
// configuration step.
#include <random>

#include "frame/frame.h"
#include "scene_support.h"

using namespace scenetest;

namespace {

// Compares the map, the histogram and both geometry tables with the reference. With geometry
// false, every rectangle and sum entry must be zero, so values left from an earlier call are
// caught too. An ASSERT that fails here leaves only this helper, and the calling test runs on.
void expectSameLabelling(const SceneInstance &s, const RefLabelling &ref, bool geometry, const std::string &what) {
    const QZ_Param *p = s.p;
    // The label numbers must agree, not just the grouping of pixels, so the reference has to
    // number its regions in the same order as the labeller.
    ASSERT_EQ(s.map(), ref.map) << what;
    for (int L = 0; L < 256; ++L) ASSERT_EQ(p->pLabHist[L], ref.hist[L]) << what << " pLabHist[" << L << "]";
    for (int e = 0; e < 256; ++e) {
        for (int k = 0; k < 4; ++k) {
            const uint16_t want = geometry ? ref.rect[e][k] : 0;
            ASSERT_EQ(p->pLabRect[4 * e + k], want) << what << " pLabRect entry " << e << "/" << k;
        }
        for (int k = 0; k < 2; ++k) {
            const uint32_t want = geometry ? ref.sum[e][k] : 0;
            ASSERT_EQ(p->pLabSum[2 * e + k], want) << what << " pLabSum entry " << e << "/" << k;
        }
    }
}

}  // namespace

TEST(OwnLabeller, MatchesFloodFillOnRandomMasks) {
    // One generator supplies the frame sizes and all the masks. An added, removed or reordered
    // draw changes every later mask and can upset the two counts checked at the end.
    std::mt19937 rng(20260707u);
    const double densities[] = {0.05, 0.2, 0.45, 0.6, 0.8};
    int limited = 0, complete = 0;
    for (int round = 0; round < 8; ++round) {
        // Widths run from 32 to 69 and heights from 32 to 55, so most frames are not square and a
        // swap of row and column steps shows up.
        const int w = 32 + static_cast<int>(rng() % 40);
        const int h = 32 + static_cast<int>(rng() % 24);
        SceneInstance s(w, h);
        SSECalib c;
        c.tagDiameter = 0.5f;  // geometry collected
        s.setCalib(c);
        for (double d : densities) {
            std::bernoulli_distribution on(d);
            std::vector<uint8_t> mask(static_cast<size_t>(w) * h);
            for (auto &m : mask) m = on(rng) ? 1 : 0;
            const RefLabelling ref = refLabel(mask, w, h);
            (ref.stopped ? limited : complete)++;
            ASSERT_EQ(s.label(mask), QZ_OK);
            expectSameLabelling(s, ref, ref.regions > 0, "round " + std::to_string(round) + " density " +
                                                              std::to_string(d));
        }
    }
    // The seed gives masks on both sides of the label limit.
    EXPECT_GT(limited, 0);
    EXPECT_GT(complete, 0);
}

// A drawn mask, one string per row with '#' for a target pixel, and the number of regions counted
// by hand.
struct ShapeCase {
    const char *name;
    std::vector<std::string> rows;
    uint32_t regions;
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// ShapeCase. Without it a failure prints the parameter as raw bytes.
void PrintTo(const ShapeCase &c, std::ostream *os) { *os << c.name; }

class LabelShapes : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(LabelShapes, OneLabelPerConnectedRegion) {
    const ShapeCase &c = GetParam();
    SceneInstance s(32, 32);
    SSECalib cal;
    cal.tagDiameter = 1.0f;  // the bound itself still collects geometry
    s.setCalib(cal);
    const std::vector<uint8_t> mask = drawMask(32, 32, c.rows, 5, 7);
    const RefLabelling ref = refLabel(mask, 32, 32);
    // Checks the reference against the hand count first, so a mistake in a drawing is not mistaken
    // for a labeller error.
    ASSERT_EQ(ref.regions, c.regions) << "the drawn shape itself";
    ASSERT_EQ(s.label(mask), QZ_OK);
    EXPECT_EQ(s.p->pLabHist[0], c.regions);
    expectSameLabelling(s, ref, c.regions > 0, c.name);
}

// The two corner cases fix the connectivity: pixels that touch only diagonally belong to one
// region. The case names become test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Shapes, LabelShapes,
    ::testing::Values(
        ShapeCase{"empty", {"....", "...."}, 0},
        ShapeCase{"corner_down", {"#.", ".#"}, 1},
        ShapeCase{"corner_up", {".#", "#."}, 1},
        ShapeCase{"separate", {"#.#", "...", "#.#"}, 4},
        ShapeCase{"u", {"#...#", "#...#", "#...#", "#####"}, 1},
        ShapeCase{"w", {"#...#...#", "#...#...#", ".#.#.#.#.", "..#...#.."}, 1},
        ShapeCase{"spiral",
                  {"#########", "........#", "#######.#", "#.....#.#", "#.###.#.#", "#.#...#.#", "#.#####.#",
                   "#.......#", "#########"},
                  1},
        ShapeCase{"comb", {"#.#.#.#.#", "#.#.#.#.#", "#########"}, 1},
        // Parts that join only late, through labels that were already lowered
        // once: a labelling that lowers equivalences a single level deep
        // splits one of these regions in two.
        ShapeCase{"late_chains",
                  {".##..#...##..#..#..", "#.....##.##..#.#.##", "##.....###..#.###..", ".......#..#.#...##.",
                   "..##...#.##..#.####", "....#.##.###...##.#", ".##.#..###.#..##.##", ".........#....#...#",
                   ".#....#.#..##.#.###", "#.#.##.#...###.###.", ".###...###.#.....#.", ".####..##.#..#####.",
                   "#.###...#.#...#..#."},
                  4}),
    [](const ::testing::TestParamInfo<ShapeCase> &i) { return std::string(i.param.name); });

TEST(OwnLabeller, NoTargetLeavesEmptyMapAndTables) {
    SceneInstance s(32, 32, 1);
    SSECalib cal;
    cal.tagDiameter = 0.5f;
    s.setCalib(cal);
    // Fills all 512 sums (256 entries of two 32-bit values, 2048 bytes) with a non-zero pattern,
    // so the zeros below prove that the call clears the table even when it finds no region.
    std::memset(s.p->pLabSum, 0x5A, 2048);
    ASSERT_EQ(s.label(std::vector<uint8_t>(32 * 32, 0)), QZ_OK);
    EXPECT_EQ(s.p->pLabHist[0], 0u);
    EXPECT_EQ(s.map(), std::vector<uint8_t>(32 * 32, 0));
    for (int i = 0; i < 512; ++i) ASSERT_EQ(s.p->pLabSum[i], 0u);
    for (int i = 0; i < 32 * 32; ++i) ASSERT_EQ(s.p->fsMap[i], 1.0f);
}

// Isolated pixels on every second row and column of a 32 x 32 frame: 256
// places, each opening its own label.
TEST(OwnLabeller, LabelLimitStopsAtTheTwoHundredFiftyFifthLabel) {
    // 254 dots just fit, 255 is the first count past the limit, and 256 shows that further dots
    // are treated the same way.
    for (int dots : {254, 255, 256}) {
        SceneInstance s(32, 32);
        SSECalib cal;
        cal.tagDiameter = 0.5f;
        s.setCalib(cal);
        std::vector<uint8_t> mask(32 * 32, 0);
        std::vector<int> where;
        // Filled in scan order, 16 dots to a row, so dot k lies at row 2 * (k / 16), column 2 * (k
        // % 16), and must receive label k + 1.
        for (int y = 0; y < 32 && static_cast<int>(where.size()) < dots; y += 2)
            for (int x = 0; x < 32 && static_cast<int>(where.size()) < dots; x += 2) where.push_back(y * 32 + x);
        for (int i : where) mask[i] = 1;
        ASSERT_EQ(s.label(mask), QZ_OK);
        const std::vector<uint8_t> map = s.map();
        EXPECT_EQ(s.p->pLabHist[0], 254u) << dots;
        for (int k = 0; k < 254; ++k) {
            ASSERT_EQ(map[where[k]], k + 1) << dots << " dot " << k;
            ASSERT_EQ(s.p->pLabHist[k + 1], 1u) << dots << " dot " << k;
        }
        // Dots after the limit join region 1 without being counted.
        for (int k = 254; k < dots; ++k) EXPECT_EQ(map[where[k]], 1) << dots << " dot " << k;
        EXPECT_EQ(s.p->pLabHist[255], 0u);
        if (dots > 254) {
            // Region 1's bounds span the dot after the limit as well.
            EXPECT_EQ(s.p->pLabRect[1], where.back() / 32);
            // Label 1 uses entry 0 of the geometry tables, while its histogram count is at index
            // 1. Its own dot in row 0 adds nothing to the row sum. Dots 254 and 255 both lie in
            // row 30, so the sum is 30 for 255 dots and 60 for 256.
            EXPECT_EQ(s.p->pLabSum[0], static_cast<uint32_t>(where.back() / 32) * (dots - 254));
        }
        expectSameLabelling(s, refLabel(mask, 32, 32), true, "dots " + std::to_string(dots));
    }
}

TEST(OwnLabeller, AreaModeCollectsNoGeometry) {
    SceneInstance s(32, 32);
    SSECalib cal;
    // Just above the bound of 1.0, at which LabelShapes still expects geometry. Only the pixel
    // counts remain, here 5 * 6 = 30 and 2 * 2 = 4.
    cal.tagDiameter = 1.01f;
    s.setCalib(cal);
    std::memset(s.p->pLabRect, 0x33, 2048);
    std::memset(s.p->pLabSum, 0x44, 2048);
    std::vector<uint8_t> mask(32 * 32, 0);
    fillRect(mask, 32, 3, 4, 5, 6);
    fillRect(mask, 32, 20, 20, 2, 2);
    ASSERT_EQ(s.label(mask), QZ_OK);
    EXPECT_EQ(s.p->pLabHist[0], 2u);
    EXPECT_EQ(s.p->pLabHist[1], 30u);
    EXPECT_EQ(s.p->pLabHist[2], 4u);
    for (int i = 0; i < 1024; ++i) ASSERT_EQ(s.p->pLabRect[i], 0u);
    for (int i = 0; i < 512; ++i) ASSERT_EQ(s.p->pLabSum[i], 0u);
}

TEST(OwnLabeller, FactorMapHoldsEachRegionsFactor) {
    SceneInstance s(40, 32, 1);
    SSECalib cal;
    cal.tagDiameter = 0.5f;
    s.setCalib(cal);
    std::vector<uint8_t> mask(40 * 32, 0);
    fillRect(mask, 40, 1, 1, 4, 4);     // 16 pixels
    fillRect(mask, 40, 10, 2, 12, 12);  // 144 pixels
    fillRect(mask, 40, 30, 25, 1, 1);   // 1 pixel: floored to tagDiameter
    // A value no result uses, so a pixel the call fails to write is noticed.
    for (int i = 0; i < 40 * 32; ++i) s.p->fsMap[i] = 7.0f;

    s.p->fsMapFlag = 0;
    ASSERT_EQ(s.label(mask), QZ_OK);
    for (int i = 0; i < 40 * 32; ++i) ASSERT_EQ(s.p->fsMap[i], 1.0f) << i;
    EXPECT_EQ(s.p->pLabRect[0], 1u) << "geometry collected without the factor map";

    // The second run starts with the rectangles the first one filled, so the zeros checked at the
    // end also show that they are cleared.
    s.p->fsMapFlag = 1;
    s.p->logLevel = 2;
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(s.label(mask), QZ_OK);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "QZ_ConnectedRegionParamCal: qzLabelNum = 3\n");
    // Indexed by label, with 1.0 for the background. The size passed on is the square root of the
    // pixel count: 16 gives 4 and 144 gives 12.
    const float want[4] = {1.0f, refFactor(cal, 4.0f, true), refFactor(cal, 12.0f, true), refFactor(cal, 1.0f, true)};
    // If these two factors were equal, a map with the labels mixed up would still pass.
    EXPECT_NE(want[1], want[2]);
    const std::vector<uint8_t> map = s.map();
    for (int i = 0; i < 40 * 32; ++i) ASSERT_EQ(s.p->fsMap[i], want[map[i]]) << i;
    // With the factor map no geometry is collected.
    for (int i = 0; i < 1024; ++i) ASSERT_EQ(s.p->pLabRect[i], 0u);
}

TEST(RegionFactor, OwnAndCallbackTables) {
    SceneInstance s(32, 32);
    const SSECalib cal = s.cal;
    ASSERT_EQ(QZ_ConnectedRegionParamCal(s.p, nullptr), QZ_ERR_NULL);
    ASSERT_EQ(QZ_ConnectedRegionParamCal(nullptr, nullptr), QZ_ERR_NULL);
    // Own mode: regions 1..count, a zero count floored to tagDiameter.
    s.p->pLabHist[0] = 3;
    s.p->pLabHist[1] = 100;
    s.p->pLabHist[2] = 0;
    s.p->pLabHist[3] = 49;
    s.p->pLabHist[4] = 25;  // beyond the count
    // Zeroed so that an entry the call leaves alone can be told from one it writes. Entry 4 has 25
    // pixels but lies beyond the count of 3, and must stay 0.
    float K[256] = {};
    ASSERT_EQ(QZ_ConnectedRegionParamCal(s.p, K), QZ_OK);
    EXPECT_EQ(K[0], 1.0f);
    EXPECT_EQ(K[1], refFactor(cal, 10.0f, true));
    EXPECT_EQ(K[2], refFactor(cal, 3.0f, false));
    EXPECT_EQ(K[3], refFactor(cal, 7.0f, true));
    EXPECT_EQ(K[4], 0.0f);
    // Callback mode: every non-empty entry 1..254, whatever the count says.
    s.p->iveCCLFlag = 1;
    // The count now says 1, yet entries 4 and 254 must still get factors, from the roots of 25 and
    // 64.
    s.p->pLabHist[0] = 1;
    s.p->pLabHist[254] = 64;
    float KC[256] = {};
    KC[2] = -5.0f;
    ASSERT_EQ(QZ_ConnectedRegionParamCal(s.p, KC), QZ_OK);
    EXPECT_EQ(KC[1], refFactor(cal, 10.0f, true));
    EXPECT_EQ(KC[2], -5.0f) << "an empty entry keeps the caller's value";
    EXPECT_EQ(KC[4], refFactor(cal, 5.0f, true));
    EXPECT_EQ(KC[254], refFactor(cal, 8.0f, true));
    EXPECT_EQ(KC[255], 0.0f);
}

// Band segmentation in the configuration step (living-body mode: no
// background estimate): a pixel exactly pSegThrd from the reference is
// background. The threshold is truncated, not rounded: 100.9 counts as 100.
TEST(TargetSizeCal, BandModeThresholdIsStrict) {
    SceneInstance s(32, 32);
    SSECalib cal;
    // With the reference at 9000, the truncated threshold makes 8901 to 9099 target. If the
    // fraction were kept, 8900 and 9100 would be target as well.
    cal.segThrd = 100.9f;
    s.setCalib(cal);
    s.p->livBodyFlag = 1;
    std::vector<uint16_t> frame(32 * 32, 5000);
    const uint16_t grays[6] = {9100, 8900, 9099, 8901, 9000, 9101};
    const uint8_t target[6] = {0, 0, 1, 1, 1, 0};
    // The pixels stand four columns apart in row 5, so no two touch and each target pixel is a
    // region of its own.
    for (int k = 0; k < 6; ++k) frame[5 * 32 + 4 * k + 2] = grays[k];
    QZ_SSETargetInfo t = targetBlock(frame.data(), 18, 5, 0x70000u | 9000u);  // only the low 16 bits count
    // A stale value that the call must reset to 0, since this mode has no background estimate.
    s.p->segBkgGray = 77;
    ASSERT_EQ(QZ_SetConfig(s.p, QZ_CFG_SSE_TARGET, &t, sizeof t), QZ_OK);
    EXPECT_EQ(s.p->segBkgGray, 0u);
    EXPECT_EQ(s.p->pLabelMap, s.p->pOwnLabelMap);
    const std::vector<uint8_t> map = s.map();
    int label = 0;
    for (int k = 0; k < 6; ++k) {
        const uint8_t v = map[5 * 32 + 4 * k + 2];
        EXPECT_EQ(v != 0, target[k] != 0) << "gray " << grays[k];
        if (v != 0) {
            // Labels follow the scan from left to right, so the three target pixels carry 1, 2 and
            // 3.
            EXPECT_EQ(v, ++label);
        }
    }
    EXPECT_EQ(s.p->pLabHist[0], 3u);
}

// Outlier segmentation around the frame's background gray.
TEST(TargetSizeCal, OutlierModeThresholdIsStrict) {
    SceneInstance s(32, 32);
    std::vector<uint16_t> frame(32 * 32, 5000);
    // Two grays exactly 100 from the background of 5000 and two at 101. Only the latter pair may
    // be labelled, whether brighter or darker.
    const uint16_t grays[4] = {5100, 4900, 5101, 4899};
    for (int k = 0; k < 4; ++k) frame[10 * 32 + 5 * k + 3] = grays[k];
    QZ_SSETargetInfo t = targetBlock(frame.data(), 0, 0, 0);
    // The status is kept rather than asserted at once, so that a build without the background
    // estimate skips the test while any other error still fails it.
    const int32_t st = QZ_SetConfig(s.p, QZ_CFG_SSE_TARGET, &t, sizeof t);
    if (st == QZ_ERR_NOT_BUILT) GTEST_SKIP() << "needs QZ_CalcBkgGray (background compensation)";
    ASSERT_EQ(st, QZ_OK);
    ASSERT_EQ(s.p->segBkgGray, 5000u);
    const std::vector<uint8_t> map = s.map();
    EXPECT_EQ(map[10 * 32 + 3], 0);
    EXPECT_EQ(map[10 * 32 + 8], 0);
    EXPECT_EQ(map[10 * 32 + 13], 1);
    EXPECT_EQ(map[10 * 32 + 18], 2);
    EXPECT_EQ(s.p->pLabHist[0], 2u);
}

TEST(TargetSizeCal, MissingAddressesAndOversizedFrame) {
    SceneInstance s(32, 32);
    s.p->livBodyFlag = 1;
    EXPECT_EQ(QZ_TargetSizeCal(nullptr), QZ_ERR_NULL);
    EXPECT_EQ(QZ_GetConnectedRegion(s.p, nullptr), QZ_ERR_NULL);
    s.p->sseTarget = targetBlock(nullptr, 0, 0, 0);
    // A marker in the histogram that shows whether the failing call had already begun to clear its
    // tables.
    s.p->pLabHist[3] = 9;
    EXPECT_EQ(QZ_TargetSizeCal(s.p), QZ_ERR_NULL);
    EXPECT_EQ(s.p->pLabHist[3], 9u) << "nothing cleared before the check";
    // A frame size above the one the instance was laid out for.
    std::vector<uint16_t> frame(64 * 64, 5000);
    s.p->sseTarget = targetBlock(frame.data(), 0, 0, 5000);
    // One row more than the instance was laid out for. The 64 x 64 buffer is larger than either
    // size, so the frame data itself does not run short.
    s.p->height = 33;
    s.p->sseTarget.frame = nullptr;
    EXPECT_EQ(QZ_TargetSizeCal(s.p), QZ_ERR_NULL) << "a missing address comes first";
    s.p->sseTarget.frame = frame.data();
    EXPECT_EQ(QZ_TargetSizeCal(s.p), QZ_ERR_VALUE);
    // The region step checks the size itself and does not rely on its caller.
    EXPECT_EQ(QZ_GetConnectedRegion(s.p, &s.p->sseTarget), QZ_ERR_VALUE);
    s.p->height = 32;
    EXPECT_EQ(QZ_TargetSizeCal(s.p), QZ_OK);
    EXPECT_EQ(s.p->pLabHist[0], 1u);
    // Every pixel equals the reference gray, so the whole frame forms one region of 1024 pixels.
    EXPECT_EQ(s.p->pLabHist[1], 32u * 32u);
}
