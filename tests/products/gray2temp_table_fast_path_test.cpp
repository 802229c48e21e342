// Table fill without per-gray compensation and the host copy of frame service
// key 1: the fill that writes several entries at a time against the
// entry-by-entry fill written here (clear, flat ends, segments, compensation
// per entry), on seeded random nodes and on chosen edge nodes, in both
// encodings and with every compensation flag; the segment helpers against
// their scalar forms (the form of builds without SSE2); and the host buffer
// of key 1 when it shares bytes with the output block or the instance table.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "base/numeric.h"
#include "frame/frame.h"
#include "products/products.h"
#include "radiometry/radiometry.h"
#include "scene/scene.h"
#include "support/calib_builder.h"
#include "support/instance.h"

namespace {

constexpr int kW = 64, kH = 48;
constexpr uint8_t kFill = 0x33;  // instance table bytes before a fill

using Nodes = std::vector<QZ_TableNode>;

// ---- The entry-by-entry fill -------------------------------------------------

// comp(v, g): with tableCompFlag 1, the background value of gray g added when
// bkgCompFlag is 1 (no hold flag is set in these tests), then the body
// mapping when tableBodyTempFlag is 1.
int32_t refComp(const QZ_Param *p, const uint16_t *frame, uint16_t bkgGray, float v, uint32_t gray, float *out) {
    if (p->tableCompFlag == 1) {
        if (p->bkgCompFlag == 1) {
            QZ_BkgTempInput target{frame, static_cast<uint16_t>(gray), {0, 0, 0}};
            float b = 0.0f;
            if (int32_t s = FSQZ_BkgTempProcess(p, &target, &bkgGray, &b); s != QZ_OK) return s;
            v = v + b;
        }
        if (p->tableBodyTempFlag == 1) {
            if (int32_t s = QZ_MapBodyTemp(p, &v, v); s != QZ_OK) return s;
        }
    }
    *out = v;
    return QZ_OK;
}

// The float table one entry at a time into tab (65536 bytes).
int32_t refFill(const QZ_Param *p, const uint16_t *frame, const Nodes &n, uint16_t bkgGray, float compValue,
                float *tab) {
    if (n[0].gray > 16383u) return QZ_ERR_DETECTOR_TYPE;
    std::memset(tab, 0, 65536);
    const float off = p->TempCRCOffset - compValue;
    auto put = [&](uint32_t g, float v, uint32_t cg) -> int32_t { return refComp(p, frame, bkgGray, v, cg, &tab[g]); };
    for (uint32_t g = 0; g < n[0].gray; ++g)
        if (int32_t s = put(g, n[0].temp - p->TempCRCOffset + compValue, n[0].gray); s != QZ_OK) return s;
    float prevT = n[0].temp, T = prevT;
    uint32_t prevG = n[0].gray, G = prevG;
    for (int k = 1; k < 256; ++k) {
        T = n[k].temp > 65535.0f ? 65535.0f : n[k].temp;
        G = n[k].gray > 16383u ? 16383u : n[k].gray;
        const float slope = (T - prevT) / static_cast<float>(G - prevG);
        if (prevG < G)
            for (uint32_t g = prevG; g < G; ++g)
                if (int32_t s = put(g, static_cast<float>(g - prevG) * slope + prevT - off, g); s != QZ_OK) return s;
        if (T >= 65535.0f) break;
        prevT = T;
        prevG = G;
    }
    for (uint32_t g = G; g < 16384; ++g)
        if (int32_t s = put(g, T - off, n[255].gray); s != QZ_OK) return s;
    return QZ_OK;
}

// The 16-bit table one entry at a time into tab (the first 32768 bytes).
int32_t refFillU16(const QZ_Param *p, const uint16_t *frame, const Nodes &n, uint16_t bkgGray, float compValue,
                   uint16_t *tab, uint32_t *scaleOut) {
    const uint32_t scale = p->frameInfo.rangeIndex == 1 ? 32u : p->frameInfo.rangeIndex == 2 ? 8u : 64u;
    *scaleOut = scale;
    if (n[0].gray > 16383u) return QZ_ERR_DETECTOR_TYPE;
    std::memset(tab, 0, 32768);
    const float s = static_cast<float>(scale);
    auto code = [s](float t) { return qz_trunc_u32((t + 273.15f) * s); };
    const float off = p->TempCRCOffset - compValue;
    const int64_t offCode = qz_trunc(off * s);
    auto put = [&](uint32_t g, int64_t c, uint32_t cg) -> int32_t {
        if (p->tableCompFlag == 1) {
            float t = static_cast<float>(c) * (1.0f / s) - 273.15f;
            if (int32_t st = refComp(p, frame, bkgGray, t, cg, &t); st != QZ_OK) return st;
            c = code(t);
        }
        tab[g] = static_cast<uint16_t>(c);
        return QZ_OK;
    };
    for (uint32_t g = 0; g < n[0].gray; ++g)
        if (int32_t st = put(g, code(n[0].temp - p->TempCRCOffset + compValue), n[0].gray); st != QZ_OK) return st;
    uint32_t prevCode = code(n[0].temp), C = prevCode;
    uint32_t prevG = n[0].gray, G = prevG;
    for (int k = 1; k < 256; ++k) {
        C = code(n[k].temp);
        if (C > 65535u) C = 65535u;
        G = n[k].gray > 16383u ? 16383u : n[k].gray;
        if (prevG < G) {
            const float slope = static_cast<float>(C - prevCode) / static_cast<float>(G - prevG);
            for (uint32_t g = prevG; g < G; ++g) {
                const float v = static_cast<float>(g - prevG) * slope + static_cast<float>(prevCode);
                if (int32_t st = put(g, int64_t{qz_trunc_u32(v)} - offCode, g); st != QZ_OK) return st;
            }
        }
        if (C >= 65535u) break;
        prevCode = C;
        prevG = G;
    }
    for (uint32_t g = G; g < 16384; ++g)
        if (int32_t st = put(g, int64_t{C} - offCode, n[255].gray); st != QZ_OK) return st;
    return QZ_OK;
}

// ---- Node sets ---------------------------------------------------------------

// Random nodes: mostly rising grays and temperatures with segments of any
// length, now and then a falling gray, a gray above 16383, a falling or huge
// temperature, one below absolute zero, a first node above the gray range.
Nodes randomNodes(std::mt19937_64 &rng) {
    auto uni = [&rng](uint64_t n) { return rng() % n; };
    Nodes n(256);
    uint32_t g = uni(4) == 0 ? 0u : static_cast<uint32_t>(uni(4000));
    float t = -60.0f - static_cast<float>(uni(100)) / 10.0f;
    if (uni(20) == 0) t = -300.0f;
    for (int k = 0; k < 256; ++k) {
        n[k] = QZ_TableNode{g, 32, 24, t, 0};
        const uint64_t r = uni(24);
        if (r == 0)
            g -= std::min<uint32_t>(g, static_cast<uint32_t>(uni(300)));
        else if (r == 1)
            g += static_cast<uint32_t>(uni(5000));
        else if (r == 2)
            g += 0;
        else
            g += static_cast<uint32_t>(uni(90));
        t += uni(20) == 0 ? -static_cast<float>(uni(50)) : static_cast<float>(uni(2000)) / 100.0f;
        if (uni(600) == 0) t = 70000.0f;
    }
    if (uni(60) == 0) n[0].gray = 16384 + static_cast<uint32_t>(uni(10));
    return n;
}

Nodes evenNodes(uint32_t g0, uint32_t step, float t0, float dt) {
    Nodes n(256);
    for (int k = 0; k < 256; ++k)
        n[k] = QZ_TableNode{g0 + step * static_cast<uint32_t>(k), 32, 24, t0 + dt * static_cast<float>(k), 0};
    return n;
}

struct EdgeCase {
    const char *name;
    Nodes nodes;
};

std::vector<EdgeCase> edgeCases() {
    std::vector<EdgeCase> c;
    c.push_back({"one degree per node", evenNodes(1000, 45, -60.0f, 1.0f)});
    c.push_back({"every node at gray 0", evenNodes(0, 0, -60.0f, 1.0f)});
    c.push_back({"every node at gray 16383", evenNodes(16383, 0, -60.0f, 1.0f)});
    c.push_back({"first node at 16383, then above the range", evenNodes(16383, 7, -60.0f, 1.0f)});
    c.push_back({"first node above the gray range", evenNodes(16384, 1, -60.0f, 1.0f)});
    c.push_back({"segments of one gray", evenNodes(0, 1, -60.0f, 0.5f)});
    for (uint32_t step : {2u, 3u, 5u, 7u, 9u, 13u, 17u, 63u, 64u, 65u})
        c.push_back({"segments of an odd or even length", evenNodes(step % 4, step, -60.0f, 0.75f)});
    c.push_back({"nodes reaching past 16383", evenNodes(100, 80, -60.0f, 2.0f)});
    Nodes ceil1 = evenNodes(500, 40, -60.0f, 1.0f);
    ceil1[1].temp = 70000.0f;
    c.push_back({"temperature ceiling at node 1", ceil1});
    Nodes exact = evenNodes(500, 40, -60.0f, 1.0f);
    exact[100].temp = 65535.0f;
    c.push_back({"temperature exactly at the ceiling", exact});
    // 16-bit codes: 1000 degC is above 65535 at scale 64, so the codes stop
    // at the ceiling early while the float table goes on.
    c.push_back({"code ceiling", evenNodes(200, 60, -60.0f, 8.0f)});
    c.push_back({"first code above the ceiling", evenNodes(300, 50, 2000.0f, -1.0f)});
    c.push_back({"falling temperatures", evenNodes(300, 50, 100.0f, -0.5f)});
    c.push_back({"below absolute zero", evenNodes(300, 50, -400.0f, 0.1f)});
    Nodes zigzag = evenNodes(2000, 40, -60.0f, 1.0f);
    for (int k = 1; k < 256; k += 2) zigzag[k].gray = zigzag[k - 1].gray - 25;
    c.push_back({"every second node lower", zigzag});
    Nodes dive = evenNodes(8000, 20, -60.0f, 1.0f);
    dive[128].gray = 0;
    c.push_back({"a node at gray 0 in the middle", dive});
    Nodes nan = evenNodes(700, 30, -60.0f, 1.0f);
    nan[50].temp = std::numeric_limits<float>::quiet_NaN();
    c.push_back({"a NaN temperature", nan});
    Nodes inf = evenNodes(700, 30, -60.0f, 1.0f);
    inf[60].temp = std::numeric_limits<float>::infinity();
    c.push_back({"an infinite temperature", inf});
    return c;
}

// ---- Fixture -----------------------------------------------------------------

class FastFill : public ::testing::Test {
protected:
    qztest::Instance inst{kW, kH, 1};
    QZ_Param *p = static_cast<QZ_Param *>(inst.handle());
    std::vector<uint16_t> frame = std::vector<uint16_t>(kW * kH, 4000);

    // Runs the library fill and the entry-by-entry fill on the same nodes and
    // compares the status, every byte of the instance table region (a 16-bit
    // fill leaves its second half alone) and the scale fields.
    void compare(const Nodes &n, bool u16, uint16_t bkgGray, float compValue, const std::string &what) {
        SCOPED_TRACE(what + (u16 ? " (16-bit)" : " (float)"));
        std::vector<uint8_t> expect(65536, kFill);
        uint32_t scale = 1;
        const int32_t se =
            u16 ? refFillU16(p, frame.data(), n, bkgGray, compValue, reinterpret_cast<uint16_t *>(expect.data()),
                             &scale)
                : refFill(p, frame.data(), n, bkgGray, compValue, reinterpret_cast<float *>(expect.data()));
        p->tableScale = 0xAAAAu;
        p->tableOffset = 0xBBBBu;
        std::memset(p->pGray2TempTab, kFill, 65536);
        const int32_t sl = u16 ? QZ_FillGray2TempTableU16(p, n.data(), bkgGray, compValue)
                               : QZ_FillGray2TempTable(p, n.data(), bkgGray, compValue);
        ASSERT_EQ(sl, se);
        if (u16) {
            EXPECT_EQ(p->tableScale, scale);
            EXPECT_EQ(p->tableOffset, 0u);
        } else {
            EXPECT_EQ(p->tableScale, 0xAAAAu) << "the float fill leaves the scale to its builder";
        }
        const auto *got = static_cast<const uint8_t *>(p->pGray2TempTab);
        for (std::size_t i = 0; i < 65536; ++i)
            if (got[i] != expect[i]) {
                const std::size_t entry = u16 ? i / 2 : i / 4;
                FAIL() << "entry " << entry << " differs (byte " << i << ")";
            }
    }
};

// ---- The fill against the entry-by-entry form --------------------------------

TEST_F(FastFill, RandomNodesWithoutCompensation) {
    std::mt19937_64 rng(20261222);
    const uint8_t compFlags[] = {0, 2, 255};
    for (int it = 0; it < 1500; ++it) {
        const Nodes n = randomNodes(rng);
        p->tableCompFlag = compFlags[rng() % 3];
        // Switches that count only with tableCompFlag 1.
        p->bkgCompFlag = static_cast<uint8_t>(rng() % 2);
        p->tableBodyTempFlag = static_cast<uint8_t>(rng() % 2);
        p->frameInfo.rangeIndex = static_cast<uint16_t>(rng() % 5);
        p->TempCRCOffset = static_cast<float>(static_cast<int>(rng() % 4001) - 2000) / 100.0f;
        const float compValue =
            rng() % 4 == 0 ? 0.0f : static_cast<float>(static_cast<int>(rng() % 2001) - 1000) / 100.0f;
        compare(n, it % 2 == 1, static_cast<uint16_t>(rng() % 16384), compValue, "random nodes " + std::to_string(it));
        if (HasFatalFailure() || HasFailure()) return;
    }
}

TEST_F(FastFill, EdgeNodesWithoutCompensation) {
    for (const EdgeCase &c : edgeCases())
        for (uint16_t range : {0, 1, 2, 7})
            for (float crc : {0.0f, 1.5f, -40.0f})
                for (bool u16 : {false, true}) {
                    p->frameInfo.rangeIndex = range;
                    p->TempCRCOffset = crc;
                    compare(c.nodes, u16, 0, crc == 0.0f ? 0.0f : 0.75f, c.name);
                    if (HasFailure()) return;
                }
}

// With tableCompFlag 1 every entry still goes through the compensation, one
// call per entry (see gray2temp_table_test.cpp for the count); the entries
// match the entry-by-entry form for every combination of the switches.
TEST_F(FastFill, CompensatedFillsAreUnchanged) {
    p->tableCompFlag = 1;
    p->slop = 0.002f;
    p->baseDiffGray = 300;
    p->bodyMapMode = 2;  // no band state: both fills map alike from any start
    p->bodyTempAdjust = 0.25f;
    std::mt19937_64 rng(77);
    std::vector<EdgeCase> cases = edgeCases();
    for (int i = 0; i < 6; ++i) cases.push_back({"random nodes", randomNodes(rng)});
    for (const EdgeCase &c : cases)
        for (int flags = 0; flags < 4; ++flags) {
            p->bkgCompFlag = static_cast<uint8_t>(flags & 1);
            p->tableBodyTempFlag = static_cast<uint8_t>(flags >> 1);
            p->frameInfo.rangeIndex = static_cast<uint16_t>(flags % 3);
            p->TempCRCOffset = flags == 3 ? 1.5f : 0.0f;
            for (bool u16 : {false, true}) {
                compare(c.nodes, u16, 3000, flags == 1 ? 0.5f : 0.0f,
                        std::string(c.name) + " flags " + std::to_string(flags));
                if (HasFailure()) return;
            }
        }
}

// The hysteresis mapping carries its band state from entry to entry, so the
// order of the entries shows: the library fill and the entry-by-entry one,
// each started from the state the other left, agree.
TEST_F(FastFill, CompensatedFillWithBandHysteresis) {
    p->tableCompFlag = 1;
    p->tableBodyTempFlag = 1;
    p->bodyMapMode = 1;
    const Nodes n = evenNodes(1000, 45, -60.0f, 0.4f);  // -60 .. 42 degC: through the band
    for (bool u16 : {false, true}) {
        // Leave the state where a fill of these nodes leaves it.
        ASSERT_EQ(u16 ? QZ_FillGray2TempTableU16(p, n.data(), 0, 0.0f) : QZ_FillGray2TempTable(p, n.data(), 0, 0.0f),
                  QZ_OK);
        compare(n, u16, 0, 0.0f, "band hysteresis");
    }
}

// ---- Segment helpers: vector and scalar forms ----------------------------------

TEST(TableSegments, FloatVectorAndScalarFormsAgree) {
    std::mt19937_64 rng(5);
    const float slopes[] = {0.0f,  0.01f, -0.37f, 1.0e-30f, 3.0e38f, -3.0e38f, std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN(), 1.0f / 3.0f};
    std::vector<float> a(16384 + 32), b(16384 + 32);
    for (int it = 0; it < 3000; ++it) {
        const uint32_t len = it < 200 ? static_cast<uint32_t>(it % 41) : static_cast<uint32_t>(rng() % 2000);
        const uint32_t g0 = static_cast<uint32_t>(rng() % (16384 - len + 1));
        const uint32_t g1 = g0 + len;
        const float slope = rng() % 3 == 0 ? slopes[rng() % 9] : static_cast<float>(rng() % 100000) / 7919.0f - 5.0f;
        const float t0 = static_cast<float>(static_cast<int>(rng() % 200000) - 100000) / 97.0f;
        const float off = rng() % 2 ? 0.0f : static_cast<float>(static_cast<int>(rng() % 2000) - 1000) / 33.0f;
        std::fill(a.begin(), a.end(), -1234.5f);
        std::fill(b.begin(), b.end(), -1234.5f);
        QZ_FillTableSegment(a.data() + 16, g0, g1, slope, t0, off);
        QZ_FillTableSegmentScalar(b.data() + 16, g0, g0, g1, slope, t0, off);
        ASSERT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0) << "segment " << g0 << ".." << g1;
        // The scalar form from the middle of a segment: the tail of the vector loop.
        const uint32_t from = g0 + (len ? static_cast<uint32_t>(rng() % len) : 0);
        std::fill(b.begin() + 16 + g0, b.begin() + 16 + from, -1234.5f);
        std::fill(a.begin() + 16 + from, a.begin() + 16 + g1, -1234.5f);
        QZ_FillTableSegmentScalar(a.data() + 16, g0, from, g1, slope, t0, off);
        for (uint32_t g = g0; g < from; ++g) ASSERT_EQ(b[16 + g], -1234.5f);
        for (uint32_t g = from; g < g1; ++g) {
            const float want = static_cast<float>(g - g0) * slope + t0 - off;
            ASSERT_EQ(std::memcmp(&a[16 + g], &want, 4), 0) << g;
        }
    }
}

TEST(TableSegments, SixteenBitVectorAndScalarFormsAgree) {
    std::mt19937_64 rng(6);
    const uint32_t codes[] = {0u, 1u, 17472u, 65534u, 65535u, 65536u, 100000u, 0x7FFFFFFFu, 0xFFFFFFFFu};
    const int64_t offCodes[] = {0, 1, -1, 96, -1280, 65536, -65537, INT32_MIN, INT32_MAX};
    std::vector<uint16_t> a(16384 + 32), b(16384 + 32);
    for (int it = 0; it < 4000; ++it) {
        const uint32_t len = it < 300 ? 1u + static_cast<uint32_t>(it % 40) : 1u + static_cast<uint32_t>(rng() % 3000);
        const uint32_t g0 = static_cast<uint32_t>(rng() % (16384 - len + 1));
        const uint32_t g1 = g0 + len;
        uint32_t c0 = static_cast<uint32_t>(rng() % 65536), c1 = c0 + static_cast<uint32_t>(rng() % 3000);
        if (rng() % 4 == 0) c0 = codes[rng() % 9];
        if (rng() % 4 == 0) c1 = codes[rng() % 9];
        const int64_t offCode = rng() % 3 == 0 ? offCodes[rng() % 9] : static_cast<int64_t>(rng() % 4001) - 2000;
        std::fill(a.begin(), a.end(), 0xBEEF);
        std::fill(b.begin(), b.end(), 0xBEEF);
        QZ_FillTableSegmentU16(a.data() + 16, g0, g1, c0, c1, offCode);
        const float slope = static_cast<float>(c1 - c0) / static_cast<float>(g1 - g0);
        QZ_FillTableSegmentU16Scalar(b.data() + 16, g0, g0, g1, slope, static_cast<float>(c0), offCode);
        ASSERT_EQ(a, b) << "segment " << g0 << ".." << g1 << " codes " << c0 << " -> " << c1 << " off " << offCode;
        // Each entry as written out here.
        for (uint32_t g = g0; g < g1; g += 1 + g % 5) {
            const float v = static_cast<float>(g - g0) * slope + static_cast<float>(c0);
            ASSERT_EQ(b[16 + g], static_cast<uint16_t>(int64_t{qz_trunc_u32(v)} - offCode)) << g;
        }
    }
}

// ---- Host buffer of frame service key 1 ------------------------------------------

class HostCopy : public ::testing::Test {
protected:
    qztest::Instance inst{kW, kH, 1};
    QZ_Param *p = static_cast<QZ_Param *>(inst.handle());
    std::vector<uint16_t> frame = std::vector<uint16_t>(kW * kH, 6000);

    void SetUp() override { *p->pCalibParam = qztest::makeCalib(); }
    int32_t measureOnce() {
        QZ_MeasPoint pt{};
        pt.gray = 8000;
        pt.emiss = 1.0f;
        pt.refTemp = 20.0f;
        pt.distance = 1.0f;
        return QZ_Process(p, QZ_MODE_GRAY2TEMP, &pt, 1);
    }
    // Key 1 with the 16-byte output block at `out` naming `table`.
    int32_t build(uint8_t *out, void *table) {
        const uint64_t words = 0xDDDDDDDDDDDDDDDDull;
        std::memcpy(out, &words, 8);
        std::memcpy(out + 8, &table, sizeof table);
        return QZ_SubFunction(p, QZ_SUB_TABLE, frame.data(), 0, out, 16, 0);
    }
    // The host buffer of a build into a separate buffer.
    std::vector<uint8_t> plainBuild() {
        std::vector<uint8_t> host(65536, 0xEE);
        uint8_t out[16];
        EXPECT_EQ(build(out, host.data()), QZ_OK);
        return host;
    }
};

// A 16-bit build after a float build into the same buffer: codes in the
// first half, zero behind them; a failed build after a good one clears it.
TEST_F(HostCopy, SeparateBufferHoldsTheTableAndZeroBehindIt) {
    if (measureOnce() == QZ_ERR_NOT_BUILT) GTEST_SKIP() << "needs the point measurement";
    ASSERT_EQ(measureOnce(), QZ_OK);
    std::vector<uint8_t> host(65536, 0xEE);
    uint8_t out[16];
    ASSERT_EQ(build(out, host.data()), QZ_OK);
    EXPECT_EQ(std::memcmp(host.data(), p->pGray2TempTab, 65536), 0);
    p->tableU16Flag = 1;
    ASSERT_EQ(build(out, host.data()), QZ_OK);
    EXPECT_EQ(std::memcmp(host.data(), p->pGray2TempTab, 32768), 0);
    for (std::size_t i = 32768; i < 65536; ++i) ASSERT_EQ(host[i], 0) << i;
    uint32_t words[2];
    std::memcpy(words, out, 8);
    EXPECT_EQ(words[0], 64u);
    EXPECT_EQ(words[1], 0u);
    // A gray above 16383 fails the background gray (nothing written) ...
    p->bkgCompFlag = 1;
    frame[5] = 16384;
    std::fill(host.begin(), host.end(), 0xEE);
    EXPECT_EQ(build(out, host.data()), QZ_ERR_VALUE);
    for (uint8_t b : host) ASSERT_EQ(b, 0xEE);
    // ... while a failing build clears the whole buffer.
    p->bkgCompFlag = 0;
    frame[5] = 6000;
    p->curBaseGray = 20000;
    EXPECT_NE(build(out, host.data()), QZ_OK);
    for (uint8_t b : host) ASSERT_EQ(b, 0);
}

// The output block inside the host buffer, at its start, in its middle, in
// the zero half of a 16-bit table, and straddling the start: the buffer holds
// what a separate buffer holds, with the scale and offset words written last
// where the block lies. A failed build leaves every byte of the buffer zero.
TEST_F(HostCopy, OutputBlockInsideTheHostBuffer) {
    if (measureOnce() == QZ_ERR_NOT_BUILT) GTEST_SKIP() << "needs the point measurement";
    ASSERT_EQ(measureOnce(), QZ_OK);
    for (uint8_t u16 : {0, 1}) {
        p->tableU16Flag = u16;
        const std::vector<uint8_t> expect = plainBuild();
        const uint32_t scale = u16 ? 64u : 1u;
        for (long at : {0L, 8L, 24000L, 40000L, 65528L, -8L}) {
            SCOPED_TRACE("block at " + std::to_string(at) + (u16 ? " (16-bit)" : " (float)"));
            std::vector<uint8_t> mem(65536 + 64, 0xEE);
            uint8_t *host = mem.data() + 32;
            uint8_t *out = host + at;
            ASSERT_EQ(build(out, host), QZ_OK);
            std::vector<uint8_t> want(expect);
            std::vector<uint8_t> got(host, host + 65536);
            // Bytes 0..7 of the block: the scale and offset words.
            for (long i = 0; i < 8; ++i) {
                const long k = at + i;
                const uint8_t w = i == 0 ? static_cast<uint8_t>(scale) : 0;
                if (k >= 0 && k < 65536)
                    want[static_cast<std::size_t>(k)] = w;
                else
                    EXPECT_EQ(out[i], w) << "output byte " << i;
            }
            EXPECT_EQ(got, want);
            // Outside the buffer and the block nothing is written.
            for (std::size_t i = 0; i < mem.size(); ++i) {
                const uint8_t *b = mem.data() + i;
                if ((b < host || b >= host + 65536) && (b < out || b >= out + 16)) {
                    ASSERT_EQ(*b, 0xEE) << "byte " << i << " of the memory around the buffer";
                }
            }
        }
    }
    // A failed build: the buffer, output block included, is cleared; bytes of
    // the block outside the buffer keep the first words (1 and 0).
    p->curBaseGray = 20000;
    for (long at : {0L, 40000L, -8L}) {
        std::vector<uint8_t> mem(65536 + 64, 0xEE);
        uint8_t *host = mem.data() + 32;
        ASSERT_NE(build(host + at, host), QZ_OK);
        for (std::size_t i = 0; i < 65536; ++i) ASSERT_EQ(host[i], 0) << "block at " << at << ", byte " << i;
        if (at < 0) {
            uint64_t first;
            std::memcpy(&first, host + at, 8);
            EXPECT_EQ(first, 1u);
        }
    }
}

// The instance table handed over as the host buffer: the same table, and
// zero behind a 16-bit one.
TEST_F(HostCopy, InstanceTableAsTheHostBuffer) {
    if (measureOnce() == QZ_ERR_NOT_BUILT) GTEST_SKIP() << "needs the point measurement";
    ASSERT_EQ(measureOnce(), QZ_OK);
    for (uint8_t u16 : {0, 1}) {
        p->tableU16Flag = u16;
        const std::vector<uint8_t> expect = plainBuild();
        std::memset(p->pGray2TempTab, 0x5A, 65536);
        uint8_t out[16];
        ASSERT_EQ(build(out, p->pGray2TempTab), QZ_OK);
        EXPECT_EQ(std::memcmp(p->pGray2TempTab, expect.data(), 65536), 0) << "16-bit " << int{u16};
    }
}

}  // namespace
