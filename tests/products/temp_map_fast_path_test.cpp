// Temperature map without compensation: the eight-pixel lookup and the clear
// of the 16-bit map's second half against the pixel-by-pixel form written
// here, on seeded random frames, tables and drifts, the range ends, sizes
// that are not a multiple of eight and host buffers at odd addresses; the
// scalar helpers (the form of builds without SSE2) are checked directly too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <random>
#include <vector>

#include "products/products.h"
#include "support/instance.h"

namespace {

// The straightforward lookup: every gray shifted in 64 bits, held inside the
// 16384-entry table, one entry copied per pixel (as bytes: the outputs sit at
// any even address).
template <typename Entry>
void referenceLookup(const uint16_t *frame, const Entry *table, Entry *out, uint32_t n, int64_t shift) {
    for (uint32_t i = 0; i < n; ++i) {
        int64_t k = int64_t{frame[i]} - shift;
        k = k < 0 ? 0 : (k > 16383 ? 16383 : k);
        std::memcpy(reinterpret_cast<uint8_t *>(out) + std::size_t{i} * sizeof(Entry), &table[k], sizeof(Entry));
    }
}

// Drifts at the ends of every range: none, one step, the table span, the
// 16-bit span and beyond it, and the bound QZ_GetTempMap holds a drift to.
const int32_t kEdgeShifts[] = {0,      1,      -1,     2,      -2,     8191,   -8191,  16383,  -16383, 16384,
                               -16384, 32767,  -32768, 65534,  -65534, 65535,  -65535, 65536,  -65536, 70000,
                               -70000, 100000, -100000};

constexpr uint32_t kSentinel = 16;  // entries past the end that must stay untouched
constexpr uint8_t kFill = 0xC7;

struct Lookups {
    std::vector<float> table = std::vector<float>(16384);
    std::vector<uint16_t> codes = std::vector<uint16_t>(16384);
    explicit Lookups(std::mt19937_64 &rng) {
        // Arbitrary bit patterns (NaNs and infinities included): every entry
        // must arrive as the same four bytes.
        for (uint32_t g = 0; g < 16384; ++g) {
            const uint32_t bits = static_cast<uint32_t>(rng());
            std::memcpy(&table[g], &bits, 4);
            codes[g] = static_cast<uint16_t>(rng());
        }
    }
};

// Runs the fast lookup, the scalar lookup and the reference on the same
// grays and compares all bytes, the sentinel entries past n included.
// `skew` moves frame and outputs off their natural alignment.
void checkLookups(const Lookups &t, const std::vector<uint16_t> &grays, int32_t shift, uint32_t skew) {
    const uint32_t n = static_cast<uint32_t>(grays.size());
    std::vector<uint16_t> frameBuf(n + skew + 1);
    if (n != 0) std::memcpy(frameBuf.data() + skew, grays.data(), std::size_t{n} * 2);
    const uint16_t *frame = frameBuf.data() + skew;

    // Byte buffers so the outputs can start at any even address.
    const std::size_t fBytes = std::size_t{n + kSentinel} * 4 + 4, cBytes = std::size_t{n + kSentinel} * 2 + 2;
    std::vector<uint8_t> fast(fBytes, kFill), scalar(fBytes, kFill), ref(fBytes, kFill);
    std::vector<uint8_t> fastC(cBytes, kFill), scalarC(cBytes, kFill), refC(cBytes, kFill);
    const std::size_t off = skew % 2 == 0 ? 0 : 2;
    auto f32 = [off](std::vector<uint8_t> &b) { return reinterpret_cast<float *>(b.data() + off); };
    auto u16 = [off](std::vector<uint8_t> &b) { return reinterpret_cast<uint16_t *>(b.data() + off); };

    QZ_TempMapLookup(frame, t.table.data(), f32(fast), n, shift);
    QZ_TempMapLookupScalar(frame, t.table.data(), f32(scalar), 0, n, shift);
    referenceLookup(frame, t.table.data(), f32(ref), n, shift);
    QZ_TempMapLookup(frame, t.codes.data(), u16(fastC), n, shift);
    QZ_TempMapLookupScalar(frame, t.codes.data(), u16(scalarC), 0, n, shift);
    referenceLookup(frame, t.codes.data(), u16(refC), n, shift);

    ASSERT_EQ(fast, ref) << "float map, n " << n << " shift " << shift << " skew " << skew;
    ASSERT_EQ(scalar, ref) << "scalar float map, n " << n << " shift " << shift;
    ASSERT_EQ(fastC, refC) << "16-bit map, n " << n << " shift " << shift << " skew " << skew;
    ASSERT_EQ(scalarC, refC) << "scalar 16-bit map, n " << n << " shift " << shift;
}

TEST(TempMapFastPath, LookupEqualsThePixelByPixelFormOnRandomFrames) {
    std::mt19937_64 rng(20261222);
    auto uni = [&rng](uint64_t k) { return rng() % k; };
    const Lookups t(rng);
    for (int it = 0; it < 1500; ++it) {
        const uint32_t n = static_cast<uint32_t>(uni(3001));  // empty frames included
        std::vector<uint16_t> grays(n);
        // Mostly 14-bit grays, one in four anywhere in 16 bits.
        for (auto &g : grays) g = static_cast<uint16_t>(uni(4) == 0 ? rng() : uni(16384));
        const int32_t shift = uni(3) == 0 ? kEdgeShifts[uni(std::size(kEdgeShifts))]
                                          : static_cast<int32_t>(uni(40001)) - 20000;
        checkLookups(t, grays, shift, static_cast<uint32_t>(uni(8)));
        if (HasFatalFailure()) return;
    }
}

TEST(TempMapFastPath, LookupAtTheRangeEnds) {
    std::mt19937_64 rng(5);
    const Lookups t(rng);
    // Grays on and around every boundary the index arithmetic has: 0, the
    // top of the 14-bit table, the first gray above it, the 16-bit top, the
    // saturation points of a 16-bit subtraction.
    std::vector<uint16_t> edges = {0, 1, 2, 8191, 8192, 16382, 16383, 16384, 16385, 32767, 32768, 49151, 65534, 65535};
    std::vector<uint16_t> grays;
    for (int rep = 0; rep < 5; ++rep)
        for (std::size_t k = 0; k < edges.size(); ++k) grays.push_back(edges[(k * 5 + rep) % edges.size()]);
    for (uint32_t g = 0; g < 65536; g += 61) grays.push_back(static_cast<uint16_t>(g));
    for (uint32_t n : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, static_cast<uint32_t>(grays.size())}) {
        const std::vector<uint16_t> part(grays.begin(), grays.begin() + n);
        for (int32_t shift : kEdgeShifts)
            for (uint32_t skew : {0u, 1u, 3u}) {
                checkLookups(t, part, shift, skew);
                if (HasFatalFailure()) return;
            }
    }
    // Whole frames of one gray: all at the bottom, all at the top, all above.
    for (uint16_t g : {uint16_t{0}, uint16_t{16383}, uint16_t{16384}, uint16_t{65535}})
        for (int32_t shift : kEdgeShifts) {
            checkLookups(t, std::vector<uint16_t>(1000, g), shift, 0);
            if (HasFatalFailure()) return;
        }
}

TEST(TempMapFastPath, ScalarLookupStartsWhereItIsTold) {
    std::mt19937_64 rng(11);
    const Lookups t(rng);
    std::vector<uint16_t> frame(40);
    for (auto &g : frame) g = static_cast<uint16_t>(rng());
    for (uint32_t from : {0u, 1u, 8u, 39u, 40u}) {
        std::vector<float> out(40, -1.0f), ref(40);
        std::vector<uint16_t> codes(40, 0xBEEF), refC(40);
        QZ_TempMapLookupScalar(frame.data(), t.table.data(), out.data(), from, 40, -300);
        QZ_TempMapLookupScalar(frame.data(), t.codes.data(), codes.data(), from, 40, -300);
        referenceLookup(frame.data(), t.table.data(), ref.data(), 40, -300);
        referenceLookup(frame.data(), t.codes.data(), refC.data(), 40, -300);
        for (uint32_t i = 0; i < 40; ++i) {
            if (i < from) {
                ASSERT_EQ(out[i], -1.0f) << "from " << from << " pixel " << i;
                ASSERT_EQ(codes[i], 0xBEEF) << "from " << from << " pixel " << i;
            } else {
                ASSERT_EQ(std::memcmp(&out[i], &ref[i], 4), 0) << "from " << from << " pixel " << i;
                ASSERT_EQ(codes[i], refC[i]) << "from " << from << " pixel " << i;
            }
        }
    }
}

// Blocks whose shifted grays all stay in the table are looked up without the
// clamp, the others with it: every gray of the 16 bits in order (blocks
// inside, at and across both ends of the table for each drift), and camera
// frames of in-range grays where single pixels sit on, just inside and just
// outside either end, at every position of a block.
TEST(TempMapFastPath, ClampFreeBlocksEqualTheClampedLoopOnEveryGray) {
    std::mt19937_64 rng(26);
    const Lookups t(rng);
    std::vector<uint16_t> every(65536);
    for (uint32_t g = 0; g < 65536; ++g) every[g] = static_cast<uint16_t>(g);
    for (int32_t shift : kEdgeShifts) {
        checkLookups(t, every, shift, 0);
        checkLookups(t, every, shift, 1);
        if (HasFatalFailure()) return;
    }
    for (int32_t shift : {0, 1, -1, 37, -37, 5000, -5000}) {
        const int32_t lo = std::max(shift, 0), hi = std::min(16383 + shift, 65535);
        for (int32_t edge : {lo - 1, lo, lo + 1, hi - 1, hi, hi + 1}) {
            if (edge < 0 || edge > 65535) continue;
            std::vector<uint16_t> frame(64 * 9 + 5);
            for (auto &g : frame) g = static_cast<uint16_t>(lo + 1 + static_cast<int32_t>(rng() % static_cast<uint64_t>(hi - lo - 1)));
            for (std::size_t k = 0; k < 9; ++k) frame[k * 64 + (k * 7) % 64] = static_cast<uint16_t>(edge);
            checkLookups(t, frame, shift, 0);
            checkLookups(t, frame, shift, 2);
            if (HasFatalFailure()) return;
        }
    }
}

TEST(TempMapFastPath, ClearWritesExactlyTheCodesAskedFor) {
    for (uint32_t n : {0u, 1u, 7u, 8u, 9u, 23u, 64u, 1001u, 327680u})
        for (uint32_t skew : {0u, 1u}) {
            std::vector<uint16_t> fast(n + skew + kSentinel, 0x5A5A), scalar = fast;
            QZ_ClearCodes(fast.data() + skew, n);
            QZ_ClearCodesScalar(scalar.data() + skew, 0, n);
            for (std::size_t i = 0; i < fast.size(); ++i) {
                const uint16_t want = i >= skew && i < skew + n ? 0 : 0x5A5A;
                ASSERT_EQ(fast[i], want) << "n " << n << " skew " << skew << " at " << i;
                ASSERT_EQ(scalar[i], want) << "scalar, n " << n << " skew " << skew << " at " << i;
            }
        }
    std::vector<uint16_t> part(20, 0x5A5A);
    QZ_ClearCodesScalar(part.data(), 5, 12);
    for (uint32_t i = 0; i < 20; ++i) ASSERT_EQ(part[i], i >= 5 && i < 12 ? 0 : 0x5A5A) << i;
}

// The whole service on instances whose pixel counts are not multiples of
// eight, under every condition that leaves the compensation off: the map is
// the straightforward lookup (a 16-bit map followed by zeros) and nothing is
// written past the host's 4 bytes per pixel.
struct Size {
    int32_t w, h;
};

struct Inactive {
    const char *what;
    uint8_t sseCompFlag, livBodyFlag;
    uint32_t fsMapMemFlag;
    float calibObjDiameter, tagDiameter;
};

const Inactive kInactive[] = {
    {"compensation off", 0, 0, 1, 5.0f, 3.0f},    {"compensation flag 2", 2, 0, 1, 5.0f, 3.0f},
    {"living body", 1, 1, 1, 5.0f, 3.0f},         {"no calibration diameter", 1, 0, 1, 0.0f, 3.0f},
    {"no factor-map memory", 1, 0, 0, 5.0f, 3.0f}, {"cross-section mode", 1, 0, 1, 5.0f, 1.0f},
};

class TempMapFastPathService : public ::testing::TestWithParam<Size> {};

TEST_P(TempMapFastPathService, MapEqualsTheStraightforwardLookup) {
    const Size sz = GetParam();
    const uint32_t n = static_cast<uint32_t>(sz.w) * static_cast<uint32_t>(sz.h);
    std::mt19937_64 rng(static_cast<uint64_t>(n));
    const Lookups t(rng);
    std::vector<uint16_t> frame(n);
    for (auto &g : frame) g = static_cast<uint16_t>(rng() % 8 == 0 ? rng() : rng() % 16384);
    for (const Inactive &c : kInactive) {
        qztest::Instance inst(sz.w, sz.h, c.fsMapMemFlag);
        auto *p = static_cast<QZ_Param *>(inst.handle());
        p->sseCompFlag = c.sseCompFlag;
        p->livBodyFlag = c.livBodyFlag;
        p->atm.atmTemp = 20.0f;
        float *rec = p->pCalibParam->atmRec[qz_m(p)];
        rec[QZ_ATM_CALIB_OBJ_DIAMETER] = c.calibObjDiameter;
        rec[QZ_ATM_TAG_DIAMETER] = c.tagDiameter;
        p->tableBaseGray = 7000;
        for (int32_t shift : {0, 13, -13, 16383, -16384, 65535, -65536, 250000}) {
            p->curBaseGray = 7000 + shift;
            const int64_t held = shift > 100000 ? 100000 : shift;
            for (bool u16 : {false, true}) {
                p->tableU16Flag = u16 ? 1 : 0;
                std::vector<uint8_t> out(std::size_t{n} * 4 + 64, kFill);
                QZ_TempMapInput in{frame.data(), u16 ? static_cast<const void *>(t.codes.data()) : t.table.data()};
                ASSERT_EQ(QZ_GetTempMap(p, &in, out.data()), QZ_OK);
                std::vector<uint8_t> want(out.size(), kFill);
                if (u16) {
                    std::vector<uint16_t> c16(n);
                    referenceLookup(frame.data(), t.codes.data(), c16.data(), n, held);
                    std::memcpy(want.data(), c16.data(), std::size_t{n} * 2);
                    std::memset(want.data() + std::size_t{n} * 2, 0, std::size_t{n} * 2);
                } else {
                    std::vector<float> f(n);
                    referenceLookup(frame.data(), t.table.data(), f.data(), n, held);
                    std::memcpy(want.data(), f.data(), std::size_t{n} * 4);
                }
                ASSERT_EQ(out, want) << c.what << ", " << sz.w << "x" << sz.h << " shift " << shift << " u16 "
                                     << u16;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, TempMapFastPathService,
                         ::testing::Values(Size{32, 32}, Size{33, 35}, Size{37, 41}, Size{61, 33}, Size{384, 288},
                                           Size{641, 513}));

}  // namespace
