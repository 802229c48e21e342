// Every exported function at the edges of its input: a null address (each
// pointer argument and the addresses embedded in host blocks), a key just
// outside the range, a size one off the exact or limit size, and a block
// field just outside its range. Each case runs on an instance in a real
// measuring state (test camera calibration loaded, a raw frame applied) and
// checks the status and, byte for byte, that nothing changed in the two
// instance blocks and the host buffers except the bytes the call may write.
//
// One table per entry point. A case starts from a fresh valid call of its
// key, changes what it tests, and names the bytes that may change.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "base/qz_param.h"
#include "frame/frame.h"
#include "qzrad.h"
#include "support/calib_builder.h"
#include "support/frame_builder.h"
#include "support/instance.h"

namespace {

constexpr int32_t kW = 64;
constexpr int32_t kH = 48;
constexpr uint32_t kPixels = static_cast<uint32_t>(kW * kH);

uint64_t round128(uint64_t n) { return (n + 127u) & ~uint64_t{127}; }

// Second block need of a creation record, from the block layout.
uint64_t secondBlockNeed(uint64_t w, uint64_t h, uint32_t fsMap) {
    return 1376384u + round128(w * h) + (fsMap == 1 ? round128(4u * w * h) : 0u) + 5632u;
}

// ---- Watching memory ------------------------------------------------------

// A byte range that a case allows the call to write.
struct Span {
    const void *at;
    std::size_t size;
};
template <class T>
Span of(const T &x) {
    return {&x, sizeof x};
}
using Spans = std::vector<Span>;

bool inside(const uint8_t *b, const Spans &allowed) {
    const auto a = reinterpret_cast<uintptr_t>(b);
    for (const Span &s : allowed) {
        const auto lo = reinterpret_cast<uintptr_t>(s.at);
        if (a >= lo && a < lo + s.size) return true;
    }
    return false;
}

// Named buffers, copied before the call and compared after it.
class Watch {
public:
    void add(const std::string &name, const void *at, std::size_t size) {
        items_.push_back({name, static_cast<const uint8_t *>(at), size, {}});
    }
    void take() {
        for (Item &i : items_) i.before.assign(i.at, i.at + i.size);
    }
    testing::AssertionResult unchangedExcept(const Spans &allowed) const {
        for (const Item &i : items_) {
            if (std::memcmp(i.at, i.before.data(), i.size) == 0) continue;
            for (std::size_t k = 0; k < i.size; ++k) {
                if (i.at[k] == i.before[k] || inside(i.at + k, allowed)) continue;
                return testing::AssertionFailure() << i.name << " byte " << k << " changed from "
                                                   << int{i.before[k]} << " to " << int{i.at[k]};
            }
        }
        return testing::AssertionSuccess();
    }

private:
    struct Item {
        std::string name;
        const uint8_t *at;
        std::size_t size;
        std::vector<uint8_t> before;
    };
    std::vector<Item> items_;
};

// ---- The measuring instance ------------------------------------------------

int32_t noLabeller(void *, void *, void *, void *) { return 0; }

// The test camera with telemetry codes the frame encoder writes, and a
// size-of-source record for lens 0, range 0 (used only when a case switches
// the compensation on).
QZ_CalibParam benchCalib() {
    QZ_CalibParam cal = qztest::makeCalib();
    qztest::setCodec(cal);
    cal.atmRec[0][QZ_ATM_SSE_SCALE] = 1.0f;
    cal.atmRec[0][QZ_ATM_SSE_POWER] = 0.5f;
    cal.atmRec[0][QZ_ATM_TAG_DIAMETER] = 5.0f;
    cal.atmRec[0][QZ_ATM_CALIB_OBJ_DIAMETER] = 10.0f;
    cal.atmRec[0][QZ_ATM_SEG_THRD] = 300.0f;
    return cal;
}

// An instance of kW x kH with factor-map memory, calibrated, fed one raw
// frame, with the offline base-gray record taken from its own state, and
// the host buffers that blocks point at.
struct Bench {
    qztest::Instance inst{kW, kH, 1};
    QZ_Param *p = static_cast<QZ_Param *>(inst.handle());
    QZ_CalibParam cal = benchCalib();
    std::vector<uint16_t> raw = qztest::makeFrame(kW, kH, 8000);
    std::vector<uint16_t> image = std::vector<uint16_t>(kPixels);  // the scene the services look at
    std::vector<uint8_t> hostLabels = std::vector<uint8_t>(kPixels, 0);
    std::vector<uint8_t> hostMask = std::vector<uint8_t>(kPixels, 0);
    std::vector<uint8_t> hostRegions = std::vector<uint8_t>(sizeof(QZ_IveRegionTable), 0);

    testing::AssertionResult init() {
        for (uint32_t i = 0; i < kPixels; ++i) image[i] = static_cast<uint16_t>(7000 + (i * 37u) % 2000u);
        // A warm square target in the middle.
        for (int32_t y = 20; y < 28; ++y)
            for (int32_t x = 28; x < 36; ++x) image[static_cast<std::size_t>(y * kW + x)] = 12000;
        if (int32_t s = inst.loadCalib(&cal, sizeof cal); s != QZ_OK)
            return testing::AssertionFailure() << "calibration load: " << s;
        if (int32_t s = QZ_SetConfig(p, QZ_CFG_FRAME, raw.data(), qztest::frameBytes(kW, kH)); s != QZ_OK)
            return testing::AssertionFailure() << "frame: " << s;
        QZ_InterParam inter{};
        if (int32_t s = QZ_GetConfig(p, QZ_GET_INTER_PARAM, &inter, sizeof inter); s != QZ_OK)
            return testing::AssertionFailure() << "query 8: " << s;
        if (int32_t s = QZ_SetConfig(p, QZ_CFG_INTER_PARAM, &inter, sizeof inter); s != QZ_OK)
            return testing::AssertionFailure() << "key 11: " << s;
        return testing::AssertionSuccess();
    }
    testing::AssertionResult set(uint32_t id, int32_t value) {
        if (int32_t s = inst.set(id, value); s != QZ_OK)
            return testing::AssertionFailure() << "parameter " << id << " = " << value << ": " << s;
        return testing::AssertionSuccess();
    }
    // A valid target block on the scene.
    QZ_SSETargetInfo target() {
        QZ_SSETargetInfo t;
        std::memset(&t, 0, sizeof t);
        t.srcImage = image.data();
        t.frame = image.data();
        t.maskImage = hostMask.data();
        t.labelImage = hostLabels.data();
        t.regionTableWord = hostRegions.data();
        t.regionTable = hostRegions.data();
        t.compDeltaTempThrd = 2.0f;
        for (int i = 0; i < 4; ++i) {
            t.points[i].x = 30u + static_cast<uint32_t>(i);
            t.points[i].y = 22u;
            t.points[i].gray = 12000;
            t.points[i].emiss = 0.95f;
            t.points[i].refTemp = 20.0f;
            t.points[i].distance = 1.0f;
        }
        return t;
    }
    // Size-of-source compensation on, with the scene labelled by key 8.
    testing::AssertionResult labelled() {
        if (auto r = set(55, 1); !r) return r;
        QZ_SSETargetInfo t = target();
        if (int32_t s = QZ_SetConfig(p, QZ_CFG_SSE_TARGET, &t, sizeof t); s != QZ_OK)
            return testing::AssertionFailure() << "key 8: " << s;
        return testing::AssertionSuccess();
    }

    Spans record() const { return {{p, sizeof(QZ_Param)}}; }
    Span histograms() const { return {p->grayHist, 2u * QZ_HIST_BYTES}; }  // regions 3 and 4 are adjacent
    void watch(Watch &w) {
        w.add("first block", inst.first().data(), inst.first().size());
        w.add("second block", inst.second().data(), inst.second().size());
        w.add("scene", image.data(), image.size() * 2);
        w.add("raw frame", raw.data(), raw.size() * 2);
        w.add("host labels", hostLabels.data(), hostLabels.size());
        w.add("host mask", hostMask.data(), hostMask.size());
        w.add("host regions", hostRegions.data(), hostRegions.size());
    }
};

Spans join(Spans a, const Spans &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Fields of points [0, n) at the given offsets.
Spans pointFields(const QZ_MeasPoint *pts, uint32_t n, const std::vector<std::size_t> &offsets) {
    Spans s;
    for (uint32_t i = 0; i < n; ++i)
        for (std::size_t off : offsets) s.push_back({reinterpret_cast<const uint8_t *>(&pts[i]) + off, 4});
    return s;
}

// ---- Case tables ---------------------------------------------------------

template <class Args>
struct Case {
    std::string name;
    int32_t key;                                     // key (or mode) of the fresh valid call
    std::function<void(Bench &)> prepare;            // instance state, before anything is watched
    std::function<void(Bench &, Args &)> setup;      // what the case changes in the valid call
    int32_t expected;
    std::function<Spans(Bench &, Args &)> mayChange;  // bytes the call may write
    std::function<void(Bench &, Args &)> verify;      // further checks on what it wrote
    bool secondName = true;                          // also run through the _OL name
};

template <class Args>
std::string caseName(const testing::TestParamInfo<Case<Args>> &info) {
    return info.param.name;
}
template <class Args>
void PrintTo(const Case<Args> &c, std::ostream *os) {
    *os << c.name;
}

// The fresh valid call of a key, unchanged: the starting point of every case
// must itself succeed, or the cases would prove nothing.
template <class Args, class Call>
void expectValid(int32_t key, Call call) {
    SCOPED_TRACE("valid call of key " + std::to_string(key));
    Bench b;
    ASSERT_TRUE(b.init());
    Args a(b, key);
    EXPECT_EQ(call(a), QZ_OK);
}

// Runs one case through one entry point name.
template <class Args, class Call>
void runCase(const Case<Args> &c, Call call, const char *entry) {
    SCOPED_TRACE(std::string(entry) + " " + c.name);
    Bench b;
    ASSERT_TRUE(b.init());
    if (c.prepare) {
        c.prepare(b);
        if (testing::Test::HasFailure()) return;
    }
    Args a(b, c.key);
    if (c.setup) c.setup(b, a);
    Watch w;
    b.watch(w);
    a.watch(w);
    w.take();
    EXPECT_EQ(call(a), c.expected);
    EXPECT_TRUE(w.unchangedExcept(c.mayChange ? c.mayChange(b, a) : Spans{}));
    if (c.verify) c.verify(b, a);
}

// ==== QZ_SetConfig ===========================================================

struct CfgArgs {
    void *handle;
    int32_t key;
    void *data = nullptr;
    int32_t size = 0;
    QZ_ParamRec rec{19, 950};
    QZ_ParamBatch batch;
    std::vector<uint8_t> calib;
    std::vector<uint16_t> frame;
    std::vector<uint16_t> rows = qztest::makeInfoRows(kW);
    QZ_SSETargetInfo target;
    uint64_t callback = reinterpret_cast<uintptr_t>(&noLabeller);
    alignas(8) uint8_t inter[32];
    alignas(8) uint8_t lens[128];

    CfgArgs(Bench &b, int32_t k) : handle(b.p), key(k), calib(qztest::calibBytes(b.cal)), frame(b.raw) {
        std::memset(&batch, 0, sizeof batch);
        batch.paramCount = 2;
        batch.params[0] = {19, 950};
        batch.params[1] = {34, 21000};
        target = b.target();
        QZ_InterParam ip{};
        EXPECT_EQ(QZ_GetConfig(b.p, QZ_GET_INTER_PARAM, &ip, sizeof ip), QZ_OK);
        std::memset(inter, 0x3C, sizeof inter);
        std::memcpy(inter, &ip, sizeof ip);
        std::memset(lens, 0x3C, sizeof lens);
        QZ_LensParam lp{{50000, 60000, 70000, 80000}, {100, 200, 300, 400}};
        std::memcpy(lens, &lp, sizeof lp);
        switch (k) {
        case QZ_CFG_SET_PARAM:
        case QZ_CFG_CHECK_PARAM: data = &rec; size = sizeof rec; break;
        case QZ_CFG_SET_PARAMS: data = &batch; size = sizeof batch; break;
        case QZ_CFG_CALIB: data = calib.data(); size = static_cast<int32_t>(calib.size()); break;
        case QZ_CFG_FRAME: data = frame.data(); size = qztest::frameBytes(kW, kH); break;
        case QZ_CFG_SSE_TARGET: data = &target; size = sizeof target; break;
        case QZ_CFG_IVE_CALLBACK: data = &callback; size = sizeof callback; break;
        case QZ_CFG_FRAME_INFO: data = rows.data(); size = kW * 4; break;
        case QZ_CFG_INTER_PARAM: data = inter; size = 16; break;
        case QZ_CFG_LENS_PARAM: data = lens; size = 32; break;
        default: data = &rec; size = sizeof rec; break;  // keys outside the range: a plausible record
        }
    }
    CfgArgs(const CfgArgs &) = delete;
    CfgArgs &operator=(const CfgArgs &) = delete;
    void watch(Watch &w) {
        w.add("parameter record", &rec, sizeof rec);
        w.add("batch", &batch, sizeof batch);
        w.add("calibration data", calib.data(), calib.size());
        w.add("frame data", frame.data(), frame.size() * 2);
        w.add("information rows", rows.data(), rows.size() * 2);
        w.add("target block", &target, sizeof target);
        w.add("callback value", &callback, sizeof callback);
        w.add("offline record", inter, sizeof inter);
        w.add("lens table", lens, sizeof lens);
    }
    QZ_CalibParam *calibBlock() { return reinterpret_cast<QZ_CalibParam *>(calib.data()); }
};

using CfgCase = Case<CfgArgs>;

std::vector<CfgCase> setConfigCases() {
    std::vector<CfgCase> v;
    auto add = [&v](std::string name, int32_t key, std::function<void(CfgArgs &)> setup, int32_t expected,
                    std::function<Spans(Bench &, CfgArgs &)> may = nullptr,
                    std::function<void(Bench &)> prepare = nullptr) {
        v.push_back({std::move(name), key, std::move(prepare),
                     [setup](Bench &, CfgArgs &a) {
                         if (setup) setup(a);
                     },
                     expected, std::move(may), nullptr});
    };

    // Null instance: refused before the key is looked at.
    add("nullHandle", QZ_CFG_SET_PARAM, [](CfgArgs &a) { a.handle = nullptr; }, QZ_ERR_NULL);
    add("nullHandleKey0", 0, [](CfgArgs &a) { a.handle = nullptr; }, QZ_ERR_NULL);
    add("nullHandleKey3", QZ_CFG_RESET, [](CfgArgs &a) { a.handle = nullptr; }, QZ_ERR_NULL);

    // Keys just outside 1..12, with data and without: the key comes before the data.
    for (int32_t key : {0, 13}) {
        add("key" + std::to_string(key), key, nullptr, QZ_ERR_KEY);
        add("key" + std::to_string(key) + "NullData", key, [](CfgArgs &a) { a.data = nullptr; }, QZ_ERR_KEY);
    }

    // Null data for every key that takes data.
    for (int32_t key : {1, 2, 5, 6, 7, 8, 9, 10, 11, 12})
        add("key" + std::to_string(key) + "NullData", key, [](CfgArgs &a) { a.data = nullptr; }, QZ_ERR_NULL);

    // Sizes one off the exact or limit size.
    struct Sizes {
        int32_t key;
        std::vector<int32_t> refused;
    };
    const int32_t frame = qztest::frameBytes(kW, kH);
    const std::vector<Sizes> sizes = {
        {1, {7, 9}},
        {2, {2051, 2053}},
        {5, {7, 9}},
        {6, {-1, 14337}},  // a negative byte count is no block
        {7, {frame - 1}},
        {8, {215, 217}},
        {9, {7, 9}},
        {10, {kW * 4 - 1}},
        {11, {15, 33}},    // 16..32: below 16 the copy would read past the data
        {12, {31, 129}},   // 32..128 likewise
    };
    for (const Sizes &s : sizes)
        for (int32_t size : s.refused)
            add("key" + std::to_string(s.key) + "Size" + (size < 0 ? "Minus" + std::to_string(-size)
                                                                    : std::to_string(size)),
                s.key, [size](CfgArgs &a) { a.size = size; }, QZ_ERR_SIZE);

    // The limit sizes themselves and one beyond on the open side are taken.
    add("key7SizeAboveFrame", QZ_CFG_FRAME, [frame](CfgArgs &a) { a.size = frame + 1; }, QZ_OK,
        [](Bench &b, CfgArgs &) { return b.record(); });
    add("key10SizeAboveRows", QZ_CFG_FRAME_INFO, [](CfgArgs &a) { a.size = kW * 4 + 1; }, QZ_OK,
        [](Bench &b, CfgArgs &) { return b.record(); });
    add("key11Size32", QZ_CFG_INTER_PARAM, [](CfgArgs &a) { a.size = 32; }, QZ_OK,
        [](Bench &b, CfgArgs &) { return Spans{{b.p->interParam, 16}}; });
    add("key12Size128", QZ_CFG_LENS_PARAM, [](CfgArgs &a) { a.size = 128; }, QZ_OK,
        [](Bench &b, CfgArgs &) { return Spans{{b.p->pLensParam, 32}}; });

    // Batch count just outside 1..256.
    for (int32_t n : {0, 257})
        add("key2Count" + std::to_string(n), QZ_CFG_SET_PARAMS, [n](CfgArgs &a) { a.batch.paramCount = n; },
            QZ_ERR_BATCH_COUNT);

    // Calibration block: version above 1031, and sizes that do not fit.
    add("key6Version1032", QZ_CFG_CALIB, [](CfgArgs &a) { a.calibBlock()->version = 1032; },
        QZ_ERR_CALIB_VERSION);
    add("key6CalibSizeAboveArea", QZ_CFG_CALIB, [](CfgArgs &a) { a.calibBlock()->calibSize = 14337; },
        QZ_ERR_SIZE);
    add("key6CalibSizeAboveData", QZ_CFG_CALIB,
        [](CfgArgs &a) {
            a.calibBlock()->calibSize = 14000;
            a.size = 13999;
        },
        QZ_ERR_SIZE);
    add("key6DataOneShortOfBlock", QZ_CFG_CALIB, [](CfgArgs &a) { a.size = 14335; }, QZ_ERR_SIZE);
    add("key6LegacyBelowItsLength", QZ_CFG_CALIB,
        [](CfgArgs &a) {
            a.calibBlock()->version = 1025;
            a.size = 13411;
        },
        QZ_ERR_SIZE);
    add("key6LegacyAtItsLength", QZ_CFG_CALIB,
        [](CfgArgs &a) {
            a.calibBlock()->version = 1025;
            a.size = 13412;
        },
        QZ_OK, [](Bench &b, CfgArgs &) {
            return join(b.record(), {{b.p->pCalibParam, QZ_CALIB_SIZE}, {b.p->pFrameScratch, QZ_FRAME_SCRATCH_BYTES}});
        });

    // Lens table: every gain and offset just outside its range; the previous
    // table stays.
    for (int i = 0; i < 4; ++i) {
        const std::string n = std::to_string(i);
        auto lensAt = [](CfgArgs &a) { return reinterpret_cast<QZ_LensParam *>(a.lens); };
        add("key12Gain" + n + "Minus1", QZ_CFG_LENS_PARAM, [=](CfgArgs &a) { lensAt(a)->k_lens[i] = -1; },
            QZ_ERR_VALUE);
        add("key12Gain" + n + "100001", QZ_CFG_LENS_PARAM, [=](CfgArgs &a) { lensAt(a)->k_lens[i] = 100001; },
            QZ_ERR_VALUE);
        add("key12Offset" + n + "16384", QZ_CFG_LENS_PARAM, [=](CfgArgs &a) { lensAt(a)->b_lens[i] = 16384; },
            QZ_ERR_VALUE);
    }
    add("key12AllAtTheirLimits", QZ_CFG_LENS_PARAM,
        [](CfgArgs &a) {
            QZ_LensParam lp{{100000, 100000, 0, 0}, {16383, 16383, 0, 0}};
            std::memcpy(a.lens, &lp, sizeof lp);
        },
        QZ_OK, [](Bench &b, CfgArgs &) { return Spans{{b.p->pLensParam, 32}}; });

    // Target block with the compensation on: the frame address inside it, and
    // the host labeller that callback mode needs. The block is kept in the
    // instance; nothing else may change.
    auto keptBlock = [](Bench &b, CfgArgs &) { return Spans{of(b.p->sseTarget)}; };
    add("key8NullFrame", QZ_CFG_SSE_TARGET, [](CfgArgs &a) { a.target.frame = nullptr; }, QZ_ERR_NULL, keptBlock,
        [](Bench &b) { EXPECT_TRUE(b.set(55, 1)); });
    add("key8CallbackModeWithoutCallback", QZ_CFG_SSE_TARGET, nullptr, QZ_ERR_NULL, keptBlock, [](Bench &b) {
        EXPECT_TRUE(b.set(55, 1));
        EXPECT_TRUE(b.set(56, 1));
    });
    // Callback mode with a labeller stored: the host images it is handed.
    auto callbackMode = [](Bench &b) {
        EXPECT_TRUE(b.set(55, 1));
        EXPECT_TRUE(b.set(56, 1));
        uint64_t cb = reinterpret_cast<uintptr_t>(&noLabeller);
        EXPECT_EQ(QZ_SetConfig(b.p, QZ_CFG_IVE_CALLBACK, &cb, sizeof cb), QZ_OK);
    };
    add("key8CallbackNullLabelImage", QZ_CFG_SSE_TARGET, [](CfgArgs &a) { a.target.labelImage = nullptr; },
        QZ_ERR_NULL, keptBlock, callbackMode);
    add("key8CallbackNullRegionTable", QZ_CFG_SSE_TARGET, [](CfgArgs &a) { a.target.regionTable = nullptr; },
        QZ_ERR_NULL, keptBlock, callbackMode);
    // Living-body mode: the first point just outside the frame has no
    // diameter. The labelling of the scene has run; the caller's block is
    // not written back.
    add("key8LivingBodyPointAtWidth", QZ_CFG_SSE_TARGET, [](CfgArgs &a) { a.target.points[0].x = kW; },
        QZ_ERR_VALUE,
        [](Bench &b, CfgArgs &) {
            return join(b.record(), {{b.p->pOwnLabelMap, static_cast<size_t>(round128(kPixels))},
                                     {b.p->labelEqTab, 256 + 1024 + 2048},  // regions 7 to 9
                                     {b.p->pLabSum, 2048},
                                     {b.p->fsMap, static_cast<size_t>(round128(4u * kPixels))}});
        },
        [](Bench &b) {
            EXPECT_TRUE(b.set(55, 1));
            EXPECT_TRUE(b.set(58, 1));
        });
    // Compensation off: the block with a null frame is only stored.
    add("key8NullFrameStoredOnly", QZ_CFG_SSE_TARGET, [](CfgArgs &a) { a.target.frame = nullptr; }, QZ_OK,
        keptBlock);
    return v;
}

class SetConfigBoundary : public testing::TestWithParam<CfgCase> {};

TEST_P(SetConfigBoundary, StatusAndUntouchedMemory) {
    const CfgCase &c = GetParam();
    runCase(c, [](CfgArgs &a) { return QZ_SetConfig(a.handle, a.key, a.data, a.size); }, "QZ_SetConfig");
    if (c.secondName)
        runCase(c, [](CfgArgs &a) { return QZ_SetConfig_OL(a.handle, a.key, a.data, a.size); }, "QZ_SetConfig_OL");
}

TEST(BoundaryStart, SetConfigValidCallsOfEveryKeySucceed) {
    for (int32_t key = 1; key <= 12; ++key)
        expectValid<CfgArgs>(key, [](CfgArgs &a) { return QZ_SetConfig(a.handle, a.key, a.data, a.size); });
}

INSTANTIATE_TEST_SUITE_P(Robustness, SetConfigBoundary, testing::ValuesIn(setConfigCases()), caseName<CfgArgs>);

// ==== QZ_GetConfig ===========================================================

struct GetArgs {
    void *handle;
    int32_t key;
    void *data;
    int32_t size = 0;
    std::vector<uint8_t> out = std::vector<uint8_t>(16384, 0x5A);

    GetArgs(Bench &b, int32_t k) : handle(b.p), key(k), data(nullptr) {
        data = out.data();
        switch (k) {
        case QZ_GET_PARAM: {
            QZ_ParamRec rec{19, 0x5A5A5A5A};
            std::memcpy(out.data(), &rec, sizeof rec);
            size = sizeof rec;
            break;
        }
        case QZ_GET_PARAMS: {
            const QZ_ParamRec recs[2] = {{19, 0x5A5A5A5A}, {34, 0x5A5A5A5A}};
            const int32_t n = 2;
            std::memcpy(out.data(), &n, sizeof n);
            std::memcpy(out.data() + 4, recs, sizeof recs);
            size = sizeof(QZ_ParamBatch);
            break;
        }
        case QZ_GET_VERSION: size = 4; break;
        case QZ_GET_CALIB: size = 14336; break;
        case QZ_GET_CALIB_VER:
        case QZ_GET_MODEL: size = 256; break;
        case QZ_GET_INTER_PARAM: size = 16; break;
        default: size = 8; break;
        }
    }
    GetArgs(const GetArgs &) = delete;
    GetArgs &operator=(const GetArgs &) = delete;
    void watch(Watch &w) { w.add("query output", out.data(), out.size()); }
};

using GetCase = Case<GetArgs>;

std::vector<GetCase> getConfigCases() {
    std::vector<GetCase> v;
    auto add = [&v](std::string name, int32_t key, std::function<void(GetArgs &)> setup, int32_t expected,
                    std::function<Spans(Bench &, GetArgs &)> may = nullptr) {
        v.push_back({std::move(name), key, nullptr,
                     [setup](Bench &, GetArgs &a) {
                         if (setup) setup(a);
                     },
                     expected, std::move(may), nullptr});
    };
    add("nullHandle", QZ_GET_PARAM, [](GetArgs &a) { a.handle = nullptr; }, QZ_ERR_NULL);
    // A null output comes before the key.
    for (int32_t key : {1, 2, 3, 4, 5, 6, 7, 8, 9})
        add("key" + std::to_string(key) + "NullData", key, [](GetArgs &a) { a.data = nullptr; }, QZ_ERR_NULL);
    for (int32_t key : {0, 4, 9}) add("key" + std::to_string(key), key, nullptr, QZ_ERR_KEY);

    struct Sizes {
        int32_t key;
        std::vector<int32_t> refused;
    };
    const std::vector<Sizes> sizes = {{1, {7, 9}},     {2, {2051, 2053}}, {3, {3, 5}}, {5, {14335}},
                                      {6, {255, 257}}, {7, {255, 257}},   {8, {15}}};
    for (const Sizes &s : sizes)
        for (int32_t size : s.refused)
            add("key" + std::to_string(s.key) + "Size" + std::to_string(size), s.key,
                [size](GetArgs &a) { a.size = size; }, QZ_ERR_SIZE);

    // Open-ended sizes: one above the least is taken, and only the key's
    // own bytes are written.
    add("key5Size14337", QZ_GET_CALIB, [](GetArgs &a) { a.size = 14337; }, QZ_OK,
        [](Bench &, GetArgs &a) { return Spans{{a.out.data(), 14336}}; });
    add("key8Size17", QZ_GET_INTER_PARAM, [](GetArgs &a) { a.size = 17; }, QZ_OK,
        [](Bench &, GetArgs &a) { return Spans{{a.out.data(), 12}}; });

    for (int32_t n : {0, 257})
        add("key2Count" + std::to_string(n), QZ_GET_PARAMS, [n](GetArgs &a) { std::memcpy(a.out.data(), &n, 4); },
            QZ_ERR_BATCH_COUNT);
    return v;
}

class GetConfigBoundary : public testing::TestWithParam<GetCase> {};

TEST_P(GetConfigBoundary, StatusAndUntouchedMemory) {
    const GetCase &c = GetParam();
    runCase(c, [](GetArgs &a) { return QZ_GetConfig(a.handle, a.key, a.data, a.size); }, "QZ_GetConfig");
    runCase(c, [](GetArgs &a) { return QZ_GetConfig_OL(a.handle, a.key, a.data, a.size); }, "QZ_GetConfig_OL");
}

TEST(BoundaryStart, GetConfigValidCallsOfEveryKeySucceed) {
    for (int32_t key : {1, 2, 3, 5, 6, 7, 8})
        expectValid<GetArgs>(key, [](GetArgs &a) { return QZ_GetConfig(a.handle, a.key, a.data, a.size); });
}

INSTANTIATE_TEST_SUITE_P(Robustness, GetConfigBoundary, testing::ValuesIn(getConfigCases()), caseName<GetArgs>);

// ==== QZ_Process / QZ_Process_OL =============================================

constexpr uint32_t kPoints = 3;

struct ProcArgs {
    void *handle;
    uint32_t mode;
    QZ_MeasPoint pts[kPoints];
    QZ_MeasPoint *points = pts;
    uint32_t count = kPoints;

    ProcArgs(Bench &b, int32_t m) : handle(b.p), mode(static_cast<uint32_t>(m)) {
        for (uint32_t i = 0; i < kPoints; ++i) {
            std::memset(&pts[i], 0, sizeof pts[i]);
            pts[i].status = 0x5A5A5A5A;
            pts[i].gray = 7000 + 1000 * i;
            pts[i].x = 10 + i;
            pts[i].y = 12;
            pts[i].temp = 30.0f + 10.0f * static_cast<float>(i);
            pts[i].emiss = 0.95f;
            pts[i].refTemp = 20.0f;
            pts[i].distance = 2.0f;
            pts[i].tempInt = 300000 + 100000 * static_cast<int32_t>(i);
        }
    }
    ProcArgs(const ProcArgs &) = delete;
    ProcArgs &operator=(const ProcArgs &) = delete;
    void watch(Watch &w) { w.add("points", pts, sizeof pts); }
};

using ProcCase = Case<ProcArgs>;

// What a pass writes: the instance record, and per point the outputs of its mode.
Spans passWrites(Bench &b, ProcArgs &a) {
    const std::vector<std::size_t> outputs =
        a.mode == QZ_MODE_GRAY2TEMP
            ? std::vector<std::size_t>{offsetof(QZ_MeasPoint, status), offsetof(QZ_MeasPoint, temp),
                                       offsetof(QZ_MeasPoint, tempInt)}
            : std::vector<std::size_t>{offsetof(QZ_MeasPoint, status), offsetof(QZ_MeasPoint, gray)};
    return join(b.record(), pointFields(a.pts, kPoints, outputs));
}

std::vector<ProcCase> processCases() {
    std::vector<ProcCase> v;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (int32_t mode : {0, 1}) {
        const std::string m = "Mode" + std::to_string(mode);
        v.push_back({"nullHandle" + m, mode, nullptr, [](Bench &, ProcArgs &a) { a.handle = nullptr; },
                     QZ_ERR_NULL, nullptr, nullptr});
        v.push_back({"nullPoints" + m, mode, nullptr, [](Bench &, ProcArgs &a) { a.points = nullptr; },
                     QZ_ERR_NULL, nullptr, nullptr});

        // A field just outside its range in the last point: the call is
        // refused before any point or the instance is touched.
        struct Bad {
            const char *name;
            std::size_t offset;
            float value;
        };
        const Bad bad[] = {
            {"EmissBelow", offsetof(QZ_MeasPoint, emiss), std::nextafter(0.01f, 0.0f)},
            {"EmissAbove", offsetof(QZ_MeasPoint, emiss), std::nextafter(1.0f, 2.0f)},
            {"EmissNaN", offsetof(QZ_MeasPoint, emiss), nan},
            {"RefTempBelow", offsetof(QZ_MeasPoint, refTemp), std::nextafter(-273.15f, -inf)},
            {"RefTempNaN", offsetof(QZ_MeasPoint, refTemp), nan},
            {"DistanceBelow", offsetof(QZ_MeasPoint, distance), -std::numeric_limits<float>::denorm_min()},
            {"DistanceNaN", offsetof(QZ_MeasPoint, distance), nan},
        };
        for (const Bad &f : bad) {
            const std::size_t off = f.offset;
            const float value = f.value;
            v.push_back({std::string(f.name) + m, mode, nullptr,
                         [off, value](Bench &, ProcArgs &a) {
                             std::memcpy(reinterpret_cast<uint8_t *>(&a.pts[kPoints - 1]) + off, &value, 4);
                         },
                         QZ_ERR_VALUE, nullptr, nullptr});
        }
        // The range limits themselves are measured.
        v.push_back({"FieldsAtTheirLimits" + m, mode, nullptr,
                     [](Bench &, ProcArgs &a) {
                         a.pts[0].emiss = 0.01f;
                         a.pts[1].emiss = 1.0f;
                         a.pts[1].refTemp = -273.15f;
                         a.pts[2].distance = 0.0f;
                     },
                     QZ_OK, passWrites, [](Bench &, ProcArgs &a) {
                         for (uint32_t i = 0; i < kPoints; ++i) EXPECT_NE(a.pts[i].status, 0x5A5A5A5A) << i;
                     }});

        // Modes just outside 0..1: the pass has run (the instance may be
        // rewritten), no point is written.
        const uint32_t badMode = mode == 0 ? 2u : 0xFFFFFFFFu;
        v.push_back({"ModeOutside" + std::to_string(mode), mode, nullptr,
                     [badMode](Bench &, ProcArgs &a) { a.mode = badMode; }, QZ_ERR_MODE,
                     [](Bench &b, ProcArgs &) { return b.record(); }, nullptr});
    }

    // Temperature to gray for a temperature at or below absolute zero: the
    // point fails on its own (gray 0, status -19), the others convert.
    auto pointFails = [](Bench &, ProcArgs &a) {
        EXPECT_EQ(a.pts[1].status, QZ_ERR_VALUE);
        EXPECT_EQ(a.pts[1].gray, 0u);
        EXPECT_NE(a.pts[0].status, QZ_ERR_VALUE);
        EXPECT_NE(a.pts[2].status, QZ_ERR_VALUE);
    };
    v.push_back({"TempAtAbsoluteZeroMode1", 1, nullptr, [](Bench &, ProcArgs &a) { a.pts[1].temp = -273.15f; },
                 QZ_OK, passWrites, pointFails});
    v.push_back({"TempBelowAbsoluteZeroMode1", 1, nullptr,
                 [inf](Bench &, ProcArgs &a) { a.pts[1].temp = std::nextafter(-273.15f, -inf); }, QZ_OK, passWrites,
                 pointFails});
    v.push_back({"TempIntBelowAbsoluteZeroMode1", 1, [](Bench &b) { EXPECT_TRUE(b.set(61, 1)); },
                 [](Bench &, ProcArgs &a) { a.pts[1].tempInt = -2731501; }, QZ_OK, passWrites, pointFails});

    // Gray above 16383 is not refused: it converts like any gray, at or above
    // the temperature of 16383.
    v.push_back({"GrayAbove16383Mode0", 0, nullptr,
                 [](Bench &, ProcArgs &a) {
                     a.pts[0].gray = 16383;
                     a.pts[1].gray = 16384;
                 },
                 QZ_OK, passWrites, [](Bench &, ProcArgs &a) {
                     EXPECT_TRUE(a.pts[1].status == QZ_OK || a.pts[1].status == QZ_ERR_ABOVE_RANGE) << a.pts[1].status;
                     EXPECT_GE(a.pts[1].temp, a.pts[0].temp);
                 }});
    // The largest u32 gray is a negative difference to the base gray, which
    // the response cannot invert: the point fails on its own.
    v.push_back({"GrayMaxU32Mode0", 0, nullptr, [](Bench &, ProcArgs &a) { a.pts[1].gray = 0xFFFFFFFFu; }, QZ_OK,
                 passWrites, [](Bench &, ProcArgs &a) {
                     EXPECT_EQ(a.pts[1].status, QZ_ERR_VALUE);
                     EXPECT_EQ(a.pts[1].temp, -273.15f);
                     EXPECT_EQ(a.pts[1].tempInt, -2731500);
                 }});

    // Detector type of the instance differs from the calibration's: only the
    // online pass tests it.
    ProcCase detector{"DetectorTypeDiffers", 0, [](Bench &b) { EXPECT_TRUE(b.set(15, 33)); }, nullptr,
                      QZ_ERR_DETECTOR_TYPE, nullptr, nullptr};
    detector.secondName = false;
    v.push_back(detector);
    return v;
}

class ProcessBoundary : public testing::TestWithParam<ProcCase> {};

TEST_P(ProcessBoundary, StatusAndUntouchedMemory) {
    const ProcCase &c = GetParam();
    runCase(c, [](ProcArgs &a) { return QZ_Process(a.handle, a.mode, a.points, a.count); }, "QZ_Process");
    if (c.secondName)
        runCase(c, [](ProcArgs &a) { return QZ_Process_OL(a.handle, a.mode, a.points, a.count); }, "QZ_Process_OL");
}

TEST(BoundaryStart, ProcessValidCallsMeasureEveryPoint) {
    for (int32_t mode : {0, 1}) {
        for (bool offline : {false, true}) {
            SCOPED_TRACE(std::string(offline ? "QZ_Process_OL" : "QZ_Process") + " mode " + std::to_string(mode));
            Bench b;
            ASSERT_TRUE(b.init());
            ProcArgs a(b, mode);
            EXPECT_EQ(offline ? QZ_Process_OL(a.handle, a.mode, a.points, a.count)
                              : QZ_Process(a.handle, a.mode, a.points, a.count),
                      QZ_OK);
            for (uint32_t i = 0; i < kPoints; ++i) EXPECT_EQ(a.pts[i].status, QZ_OK) << "point " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Robustness, ProcessBoundary, testing::ValuesIn(processCases()), caseName<ProcArgs>);

// ==== QZ_SubFunction =========================================================

struct SubArgs {
    void *handle;
    int32_t key;
    alignas(16) uint8_t in[512];
    alignas(16) uint8_t out[64];
    std::vector<uint8_t> table = std::vector<uint8_t>(65536, 0);
    std::vector<uint8_t> map = std::vector<uint8_t>(std::size_t{kPixels} * 4, 0x5A);
    void *input = in;
    uint32_t inSize = 0;
    void *output = out;
    int32_t outSize = 0;
    uint32_t extra = 0;

    template <class T>
    T &inAs() {
        return *reinterpret_cast<T *>(in);
    }

    SubArgs(Bench &b, int32_t k) : handle(b.p), key(k) {
        std::memset(in, 0, sizeof in);
        std::memset(out, 0x5A, sizeof out);
        auto point = [](float temp, uint32_t x, uint32_t y) {
            QZ_MeasPoint pt{};
            pt.temp = temp;
            pt.tempInt = static_cast<int32_t>(temp * 10000.0f);
            pt.x = x;
            pt.y = y;
            pt.emiss = 0.95f;
            pt.refTemp = 20.0f;
            pt.distance = 1.0f;
            return pt;
        };
        switch (k) {
        case QZ_SUB_TABLE: {
            input = b.image.data();
            QZ_TableOutput o{0x5A5A5A5A, 0x5A5A5A5A, table.data()};
            std::memcpy(out, &o, sizeof o);
            outSize = sizeof o;
            break;
        }
        case QZ_SUB_TEMP_MAP: {
            inAs<QZ_TempMapInput>() = {b.image.data(), table.data()};
            inSize = sizeof(QZ_TempMapInput);
            output = map.data();
            outSize = static_cast<int32_t>(map.size());
            break;
        }
        case QZ_SUB_POINT_GRAY: {
            auto &pt = inAs<QZ_PointTempInput>();
            pt.rec[0].x = 10;
            pt.rec[0].y = 10;
            pt.rec[1].x = 30;
            pt.rec[1].y = 22;
            pt.rec[2].gray = 8000;
            pt.frame = b.image.data();
            inSize = sizeof pt;
            outSize = 60;
            extra = 1;
            break;
        }
        case QZ_SUB_BODY_OFFSET:
            inAs<QZ_BodyTempInput>() = {22.0f, 34.0f};
            inSize = sizeof(QZ_BodyTempInput);
            outSize = 4;
            break;
        case QZ_SUB_REGION: {
            auto &r = inAs<QZ_RegionInfo>();
            r.regionX = 24;
            r.regionY = 16;
            r.regionWidth = 16;
            r.regionHeight = 16;
            r.frame = b.image.data();
            r.grayHigh = 13000;
            r.grayLow = 7500;
            r.stdCoeff = 0.1f;
            r.gradCoeff = 0.1f;
            inSize = sizeof r;
            outSize = 4;
            break;
        }
        case QZ_SUB_MANUAL_AGC: {
            auto &g = inAs<QZ_AGCInput>();
            g.maxPoint = point(100.0f, 0, 0);
            g.minPoint = point(0.0f, 0, 0);
            g.deltagrayThrd = 10;
            g.premaxGray = 12000;
            g.preminGray = 3000;
            inSize = sizeof g;
            outSize = 1;
            break;
        }
        case QZ_SUB_TD_SMOOTH: {
            auto &t = inAs<QZ_TDSmoothInput>();
            for (int i = 0; i < 4; ++i) {
                t.cur[i] = point(30.0f + static_cast<float>(i), 0, 0);
                t.smooth[i] = point(30.5f + static_cast<float>(i), 0, 0);
            }
            t.diffTempTh = 1.0f;
            t.tempTimeSmoothLength = 4;
            inSize = sizeof t;
            outSize = 1;
            break;
        }
        case QZ_SUB_BKG_TEMP:
            inAs<QZ_BkgTempInput>().frame = b.image.data();
            inAs<QZ_BkgTempInput>().pTargetGray = 9000;
            inSize = sizeof(QZ_BkgTempInput);
            outSize = 4;
            break;
        case QZ_SUB_SSE_COMP: {
            auto &s = inAs<QZ_SSECompInput>();
            // Point 0 on the warm target, far from the air temperature; the
            // others near it.
            s.points[0] = point(200.0f, 31, 23);
            for (int i = 1; i < 4; ++i) s.points[i] = point(21.0f, 5, 5);
            for (int i = 0; i < 4; ++i) s.preObjDiameter[i] = 8.0f;
            inSize = sizeof s;
            outSize = 16;
            break;
        }
        default:
            inSize = 8;
            outSize = 4;
            break;
        }
    }
    SubArgs(const SubArgs &) = delete;
    SubArgs &operator=(const SubArgs &) = delete;
    void watch(Watch &w) {
        w.add("service input", in, sizeof in);
        w.add("service output", out, sizeof out);
        w.add("host table", table.data(), table.size());
        w.add("map output", map.data(), map.size());
    }
};

using SubCase = Case<SubArgs>;

std::vector<SubCase> subFunctionCases() {
    std::vector<SubCase> v;
    auto add = [&v](std::string name, int32_t key, std::function<void(Bench &, SubArgs &)> setup, int32_t expected,
                    std::function<Spans(Bench &, SubArgs &)> may = nullptr,
                    std::function<void(Bench &)> prepare = nullptr,
                    std::function<void(Bench &, SubArgs &)> verify = nullptr) {
        v.push_back({std::move(name), key, std::move(prepare), std::move(setup), expected, std::move(may),
                     std::move(verify)});
    };
    const std::string k = "key";

    // Null handle, input and output of every key: refused before the key
    // and the sizes.
    for (int32_t key = 1; key <= 9; ++key) {
        const std::string n = k + std::to_string(key);
        add(n + "NullHandle", key, [](Bench &, SubArgs &a) { a.handle = nullptr; }, QZ_ERR_NULL);
        add(n + "NullInput", key, [](Bench &, SubArgs &a) { a.input = nullptr; }, QZ_ERR_NULL);
        add(n + "NullOutput", key, [](Bench &, SubArgs &a) { a.output = nullptr; }, QZ_ERR_NULL);
    }
    add("key9NullOutputWrongSize", 9,
        [](Bench &, SubArgs &a) {
            a.output = nullptr;
            a.inSize = 161;
        },
        QZ_ERR_NULL);
    add("key0NullOutput", 0, [](Bench &, SubArgs &a) { a.output = nullptr; }, QZ_ERR_NULL);
    for (int32_t key : {0, 10}) add(k + std::to_string(key), key, nullptr, QZ_ERR_SUB_KEY);

    // Exact sizes of keys 3 to 9, one off on either side. Nothing changes,
    // not even the running-mean length key 3 sets when it runs.
    struct Sizes {
        int32_t key;
        uint32_t in;
        int32_t out;
    };
    const Sizes sizes[] = {{3, 72, 60}, {4, 8, 4}, {5, 40, 4}, {6, 84, 1}, {7, 296, 1}, {8, 16, 4}, {9, 160, 16}};
    for (const Sizes &s : sizes) {
        const std::string n = k + std::to_string(s.key);
        for (uint32_t in : {s.in - 1, s.in + 1})
            add(n + "InSize" + std::to_string(in), s.key, [in](Bench &, SubArgs &a) { a.inSize = in; },
                QZ_ERR_SUB_SIZE);
        for (int32_t out : {s.out - 1, s.out + 1})
            add(n + "OutSize" + std::to_string(out), s.key, [out](Bench &, SubArgs &a) { a.outSize = out; },
                QZ_ERR_SUB_SIZE);
    }

    // Keys 1 and 2 have no size rule.
    add("key1AnySize", 1,
        [](Bench &, SubArgs &a) {
            a.inSize = 1;
            a.outSize = -1;
        },
        QZ_OK,
        [](Bench &b, SubArgs &a) {
            return join(b.record(), {{b.p->pGray2TempTab, QZ_TABLE_BYTES}, b.histograms(),
                                     {a.table.data(), a.table.size()}, {a.out, sizeof(QZ_TableOutput)}});
        });
    add("key2AnySize", 2,
        [](Bench &, SubArgs &a) {
            a.inSize = 3;
            a.outSize = 5;
        },
        QZ_OK, [](Bench &, SubArgs &a) { return Spans{{a.map.data(), a.map.size()}}; });

    // Key 1: the host table address, and a frame gray above 16383 when the
    // background compensation reads the frame (only the histogram scratch
    // is written before the refusal).
    add("key1NullTable", 1, [](Bench &, SubArgs &a) { reinterpret_cast<QZ_TableOutput *>(a.out)->table = nullptr; },
        QZ_ERR_NULL);
    add("key1FrameGrayAbove16383", 1, [](Bench &b, SubArgs &) { b.image[100] = 16384; }, QZ_ERR_VALUE,
        [](Bench &b, SubArgs &) { return Spans{b.histograms()}; }, [](Bench &b) { EXPECT_TRUE(b.set(39, 1)); });

    // Key 2: the two addresses of its block; the output is not even cleared.
    add("key2NullFrame", 2, [](Bench &, SubArgs &a) { a.inAs<QZ_TempMapInput>().frame = nullptr; }, QZ_ERR_NULL);
    add("key2NullTable", 2, [](Bench &, SubArgs &a) { a.inAs<QZ_TempMapInput>().table = nullptr; }, QZ_ERR_NULL);

    // Key 2: a frame gray above the table's last entry is looked up inside it.
    add("key2FrameGrayAbove16383", 2, [](Bench &b, SubArgs &) { b.image[7] = 0xFFFF; }, QZ_OK,
        [](Bench &, SubArgs &a) { return Spans{{a.map.data(), a.map.size()}}; });

    // Key 3: the frame address and positions just outside the frame. The
    // running-mean length is set to 5 before the service runs.
    auto avgLen = [](Bench &b, SubArgs &) { return Spans{of(b.p->refBBAvgLen)}; };
    add("key3NullFrame", 3, [](Bench &, SubArgs &a) { a.inAs<QZ_PointTempInput>().frame = nullptr; }, QZ_ERR_NULL,
        avgLen);
    struct Pos {
        const char *name;
        int rec;
        uint32_t x, y;
    };
    const Pos positions[] = {{"Rec0XAtWidth", 0, kW, 10},         {"Rec0YAtHeight", 0, 10, kH},
                             {"Rec1XAtWidth", 1, kW, 10},         {"Rec1YAtHeight", 1, 10, kH},
                             {"Rec0XMinus1", 0, 0xFFFFFFFFu, 10}, {"Rec1YMinus1", 1, 10, 0xFFFFFFFFu}};
    for (const Pos &pos : positions) {
        const Pos q = pos;
        add(std::string("key3") + q.name, 3,
            [q](Bench &, SubArgs &a) {
                a.inAs<QZ_PointTempInput>().rec[q.rec].x = q.x;
                a.inAs<QZ_PointTempInput>().rec[q.rec].y = q.y;
            },
            QZ_ERR_VALUE, avgLen);
    }
    add("key3LastPixel", 3,
        [](Bench &, SubArgs &a) {
            a.inAs<QZ_PointTempInput>().rec[0].x = kW - 1;
            a.inAs<QZ_PointTempInput>().rec[0].y = kH - 1;
        },
        QZ_OK,
        [](Bench &b, SubArgs &a) { return Spans{of(b.p->refBBAvgLen), {a.in, 60}, {a.out, 60}}; },
        nullptr, [](Bench &b, SubArgs &a) {
            EXPECT_EQ(a.inAs<QZ_PointTempInput>().rec[0].gray, b.image[kPixels - 1]);
        });

    // Key 5: region sides just outside 3..384 and regions reaching just
    // past the frame; the answer is cleared to 0 before the refusal.
    auto answer = [](Bench &, SubArgs &a) { return Spans{{a.out, 4}}; };
    auto answerZero = [](Bench &, SubArgs &a) {
        uint32_t flag;
        std::memcpy(&flag, a.out, 4);
        EXPECT_EQ(flag, 0u);
    };
    struct Region {
        const char *name;
        int32_t x, y, w, h;
        int32_t expected;
    };
    const Region regions[] = {
        {"Width2", 24, 16, 2, 16, QZ_ERR_VALUE},
        {"Width385", 0, 0, 385, 16, QZ_ERR_VALUE},
        {"Height2", 24, 16, 16, 2, QZ_ERR_VALUE},
        {"Height385", 0, 0, 16, 385, QZ_ERR_VALUE},
        {"XMinus1", -1, 16, 16, 16, QZ_ERR_VALUE},      // reaches outside the frame
        {"YMinus1", 24, -1, 16, 16, QZ_ERR_VALUE},
        {"RightEdgePlus1", kW - 15, 16, 16, 16, QZ_ERR_VALUE},
        {"BottomEdgePlus1", 24, kH - 15, 16, 16, QZ_ERR_VALUE},
        {"Width3", 24, 16, 3, 16, QZ_OK},               // the smallest sides answer 0 without analysis
        {"Height3", 24, 16, 16, 3, QZ_OK},
    };
    for (const Region &r : regions) {
        const Region q = r;
        add(std::string("key5") + q.name, 5,
            [q](Bench &, SubArgs &a) {
                auto &ri = a.inAs<QZ_RegionInfo>();
                ri.regionX = q.x;
                ri.regionY = q.y;
                ri.regionWidth = q.w;
                ri.regionHeight = q.h;
            },
            q.expected, answer, nullptr, answerZero);
    }
    add("key5AtRightAndBottomEdge", 5,
        [](Bench &, SubArgs &a) {
            a.inAs<QZ_RegionInfo>().regionX = kW - 16;
            a.inAs<QZ_RegionInfo>().regionY = kH - 16;
        },
        QZ_OK, [](Bench &b, SubArgs &a) { return Spans{{a.out, 4}, {b.p->pFrameScratch, QZ_FRAME_SCRATCH_BYTES}}; });
    add("key5NullFrame", 5, [](Bench &, SubArgs &a) { a.inAs<QZ_RegionInfo>().frame = nullptr; }, QZ_ERR_NULL,
        answer, nullptr, answerZero);

    // Key 6: a bound point outside the point ranges fails its conversion
    // before anything is written. The lower bound converts after the upper
    // one, whose pass may have refreshed the instance.
    add("key6UpperEmissBelow", 6, [](Bench &, SubArgs &a) { a.inAs<QZ_AGCInput>().maxPoint.emiss = 0.0099f; },
        QZ_ERR_VALUE);
    add("key6UpperRefTempBelow", 6,
        [](Bench &, SubArgs &a) { a.inAs<QZ_AGCInput>().maxPoint.refTemp = std::nextafter(-273.15f, -300.0f); },
        QZ_ERR_VALUE);
    add("key6LowerEmissAbove", 6,
        [](Bench &, SubArgs &a) { a.inAs<QZ_AGCInput>().minPoint.emiss = std::nextafter(1.0f, 2.0f); },
        QZ_ERR_VALUE, [](Bench &b, SubArgs &) { return b.record(); });
    add("key6LowerDistanceBelow", 6, [](Bench &, SubArgs &a) { a.inAs<QZ_AGCInput>().minPoint.distance = -0.001f; },
        QZ_ERR_VALUE, [](Bench &b, SubArgs &) { return b.record(); });
    // A bound below absolute zero converts to no gray: the service refuses it
    // rather than hand the host gray 0 as the new bound.
    add("key6LowerBelowAbsoluteZero", 6, [](Bench &, SubArgs &a) { a.inAs<QZ_AGCInput>().minPoint.temp = -274.0f; },
        QZ_ERR_VALUE, [](Bench &b, SubArgs &) { return b.record(); });

    // Key 7: an averaging length of 0 (refused, state untouched); 1 is
    // the shortest.
    add("key7Length0", 7, [](Bench &, SubArgs &a) { a.inAs<QZ_TDSmoothInput>().tempTimeSmoothLength = 0; },
        QZ_ERR_VALUE);
    add("key7Length1", 7, [](Bench &, SubArgs &a) { a.inAs<QZ_TDSmoothInput>().tempTimeSmoothLength = 1; }, QZ_OK,
        [](Bench &, SubArgs &a) { return Spans{{a.in, sizeof(QZ_TDSmoothInput)}, {a.out, 1}}; });

    // Key 8: the frame address, and a frame gray above 16383 (only the
    // histogram scratch is written before the refusal).
    add("key8NullFrame", 8, [](Bench &, SubArgs &a) { a.inAs<QZ_BkgTempInput>().frame = nullptr; }, QZ_ERR_NULL);
    add("key8FrameGrayAbove16383", 8, [](Bench &b, SubArgs &) { b.image[kPixels - 1] = 16384; }, QZ_ERR_VALUE,
        [](Bench &b, SubArgs &) { return Spans{b.histograms()}; });

    // Key 9, ordinary compensation on a labelled scene: a point position
    // just outside the frame is refused; the host block is not written back
    // and no output is written (only the instance's copy of the block).
    auto labelled = [](Bench &b) { EXPECT_TRUE(b.labelled()); };
    auto blockCopy = [](Bench &b, SubArgs &) { return Spans{of(b.p->sseCompCopy)}; };
    add("key9XAtWidth", 9, [](Bench &, SubArgs &a) { a.inAs<QZ_SSECompInput>().points[0].x = kW; }, QZ_ERR_VALUE,
        blockCopy, labelled);
    add("key9YAtHeight", 9, [](Bench &, SubArgs &a) { a.inAs<QZ_SSECompInput>().points[0].y = kH; }, QZ_ERR_VALUE,
        blockCopy, labelled);
    add("key9LastPixel", 9,
        [](Bench &, SubArgs &a) {
            a.inAs<QZ_SSECompInput>().points[0].x = kW - 1;
            a.inAs<QZ_SSECompInput>().points[0].y = kH - 1;
        },
        QZ_OK,
        [](Bench &b, SubArgs &a) {
            return Spans{of(b.p->sseCompCopy), {a.in, sizeof(QZ_SSECompInput)}, {a.out, 16}};
        },
        labelled);
    return v;
}

class SubFunctionBoundary : public testing::TestWithParam<SubCase> {};

TEST_P(SubFunctionBoundary, StatusAndUntouchedMemory) {
    const SubCase &c = GetParam();
    runCase(c,
            [](SubArgs &a) { return QZ_SubFunction(a.handle, a.key, a.input, a.inSize, a.output, a.outSize, a.extra); },
            "QZ_SubFunction");
    runCase(c,
            [](SubArgs &a) {
                return QZ_SubFunction_OL(a.handle, a.key, a.input, a.inSize, a.output, a.outSize, a.extra);
            },
            "QZ_SubFunction_OL");
}

TEST(BoundaryStart, SubFunctionValidCallsOfEveryKeySucceed) {
    for (int32_t key = 1; key <= 9; ++key)
        expectValid<SubArgs>(key, [](SubArgs &a) {
            return QZ_SubFunction(a.handle, a.key, a.input, a.inSize, a.output, a.outSize, a.extra);
        });
}

INSTANTIATE_TEST_SUITE_P(Robustness, SubFunctionBoundary, testing::ValuesIn(subFunctionCases()),
                         caseName<SubArgs>);

// ==== QZ_GetMemSize and QZ_Create ============================================

// Tallest frame of width 65535 whose second block stays within the limit.
int32_t tallestAccepted(uint32_t fsMap) {
    int32_t h = 65535;
    while (h > 32 && secondBlockNeed(65535, static_cast<uint64_t>(h), fsMap) > QZ_MAX_SECOND_BLOCK) --h;
    return h;
}

struct MemArgs {
    QZ_CreateParam cp{kW, kH, 0};
    const QZ_CreateParam *createParam = &cp;
    QZ_MemTab tab[2];
    QZ_MemTab *memTab = tab;
    void *slot = reinterpret_cast<void *>(uintptr_t{0xDEADBEEF});
    void **handle = &slot;
    qztest::GuardedBlock first{QZ_FIRST_BLOCK_SIZE};
    qztest::GuardedBlock second{static_cast<size_t>(secondBlockNeed(kW, kH, 0))};

    MemArgs() {
        // A table as a host fills it for QZ_Create; QZ_GetMemSize must leave
        // base and reserved alone.
        std::memset(tab, 0xEE, sizeof tab);
        tab[0] = {first.data(), QZ_FIRST_BLOCK_SIZE, 128, 0x11111111, 1};
        tab[1] = {second.data(), static_cast<uint32_t>(second.size()), 128, 0x22222222, 0};
    }
    ~MemArgs() {
        EXPECT_TRUE(first.guardsIntact());
        EXPECT_TRUE(second.guardsIntact());
    }
    MemArgs(const MemArgs &) = delete;
    MemArgs &operator=(const MemArgs &) = delete;
    void watch(Watch &w) {
        w.add("creation record", &cp, sizeof cp);
        w.add("memory table", tab, sizeof tab);
        w.add("handle slot", &slot, sizeof slot);
        w.add("first block", first.data(), first.size());
        w.add("second block", second.data(), second.size());
    }
};

struct MemCase {
    std::string name;
    std::function<void(MemArgs &)> setup;
    int32_t expected;
    std::function<Spans(MemArgs &)> mayChange;
    std::function<void(MemArgs &)> verify;
};

std::string memCaseName(const testing::TestParamInfo<MemCase> &info) { return info.param.name; }
void PrintTo(const MemCase &c, std::ostream *os) { *os << c.name; }

template <class Call>
void runMemCase(const MemCase &c, Call call, const char *entry) {
    SCOPED_TRACE(std::string(entry) + " " + c.name);
    MemArgs a;
    if (c.setup) c.setup(a);
    Watch w;
    a.watch(w);
    w.take();
    EXPECT_EQ(call(a), c.expected);
    EXPECT_TRUE(w.unchangedExcept(c.mayChange ? c.mayChange(a) : Spans{}));
    if (c.verify) c.verify(a);
}

// The fields QZ_GetMemSize writes: size, alignment and memAttr of both
// entries, or all but entry 1's size when the need is refused.
Spans memSizeWrites(MemArgs &a, bool entry1Size) {
    Spans s = {of(a.tab[0].size), of(a.tab[0].alignment), of(a.tab[0].memAttr), of(a.tab[1].alignment),
               of(a.tab[1].memAttr)};
    if (entry1Size) s.push_back(of(a.tab[1].size));
    return s;
}

// Creation records just outside (and at) their ranges, shared by both functions.
void addCreateParamCases(std::vector<MemCase> &v, bool create) {
    struct Rec {
        const char *name;
        int32_t w, h;
        uint32_t fs;
    };
    const Rec refused[] = {{"Width31", 31, kH, 0},         {"Height31", kW, 31, 0}, {"Width65536", 65536, kH, 0},
                           {"Height65536", kW, 65536, 0}, {"FsMapFlag2", kW, kH, 2}};
    for (const Rec &r : refused) {
        const Rec q = r;
        v.push_back({q.name, [q](MemArgs &a) { a.cp = {q.w, q.h, q.fs}; }, QZ_ERR_CREATE_PARAM, nullptr, nullptr});
    }
    for (uint32_t fs : {0u, 1u}) {
        const int32_t h = tallestAccepted(fs);
        const std::string f = "FsMap" + std::to_string(fs);
        if (create) {
            // The need is refused after the record has been laid out in the
            // first block; the handle stays untouched.
            v.push_back({"NeedAboveLimit" + f, [=](MemArgs &a) { a.cp = {65535, h + 1, fs}; }, QZ_ERR_MEM_NEED,
                         [](MemArgs &a) { return Spans{{a.first.data(), sizeof(QZ_Param)}}; }, nullptr});
        } else {
            v.push_back({"NeedAboveLimit" + f, [=](MemArgs &a) { a.cp = {65535, h + 1, fs}; }, QZ_ERR_MEM_NEED,
                         [](MemArgs &a) { return memSizeWrites(a, false); }, nullptr});
            v.push_back({"NeedAtLimit" + f, [=](MemArgs &a) { a.cp = {65535, h, fs}; }, QZ_OK,
                         [](MemArgs &a) { return memSizeWrites(a, true); }, [=](MemArgs &a) {
                             EXPECT_EQ(a.tab[1].size, secondBlockNeed(65535, static_cast<uint64_t>(h), fs));
                             EXPECT_EQ(a.tab[0].size, QZ_FIRST_BLOCK_SIZE);
                         }});
            v.push_back({"SmallestAndLargestSides" + f, [=](MemArgs &a) { a.cp = {32, 65535, fs}; }, QZ_OK,
                         [](MemArgs &a) { return memSizeWrites(a, true); }, [=](MemArgs &a) {
                             EXPECT_EQ(a.tab[1].size, secondBlockNeed(32, 65535, fs));
                         }});
        }
    }
}

std::vector<MemCase> getMemSizeCases() {
    std::vector<MemCase> v;
    v.push_back({"NullCreateParam", [](MemArgs &a) { a.createParam = nullptr; }, QZ_ERR_NULL, nullptr, nullptr});
    v.push_back({"NullMemTab", [](MemArgs &a) { a.memTab = nullptr; }, QZ_ERR_NULL, nullptr, nullptr});
    addCreateParamCases(v, false);
    return v;
}

std::vector<MemCase> createCases() {
    std::vector<MemCase> v;
    v.push_back({"NullCreateParam", [](MemArgs &a) { a.createParam = nullptr; }, QZ_ERR_NULL, nullptr, nullptr});
    v.push_back({"NullMemTab", [](MemArgs &a) { a.memTab = nullptr; }, QZ_ERR_NULL, nullptr, nullptr});
    v.push_back({"NullHandleSlot", [](MemArgs &a) { a.handle = nullptr; }, QZ_ERR_NULL, nullptr, nullptr});
    addCreateParamCases(v, true);

    // Each memory table entry: alignment, size and base just off.
    for (int e = 0; e < 2; ++e) {
        const std::string n = "Entry" + std::to_string(e);
        v.push_back({n + "Alignment127", [e](MemArgs &a) { a.tab[e].alignment = 127; }, QZ_ERR_MEM_ALIGNMENT,
                     nullptr, nullptr});
        v.push_back({n + "Alignment129", [e](MemArgs &a) { a.tab[e].alignment = 129; }, QZ_ERR_MEM_ALIGNMENT,
                     nullptr, nullptr});
        v.push_back({n + "SizePlus1", [e](MemArgs &a) { a.tab[e].size += 1; }, QZ_ERR_MEM_SIZE, nullptr, nullptr});
        v.push_back({n + "SizeMinus1", [e](MemArgs &a) { a.tab[e].size -= 1; }, QZ_ERR_MEM_SIZE, nullptr, nullptr});
        v.push_back({n + "NullBase", [e](MemArgs &a) { a.tab[e].base = nullptr; }, QZ_ERR_MEM_NULL_BASE, nullptr,
                     nullptr});
        v.push_back({n + "BaseOff64", [e](MemArgs &a) { a.tab[e].base = static_cast<uint8_t *>(a.tab[e].base) + 64; },
                     QZ_ERR_MEM_BASE_ALIGN, nullptr, nullptr});
    }
    // First block below the instance record: nothing written; below 15360:
    // the record is laid out first. Second block one step below its need.
    v.push_back({"Entry0BelowRecord",
                 [](MemArgs &a) {
                     a.tab[0].size = static_cast<uint32_t>(sizeof(QZ_Param) & ~std::size_t{127});
                     if (a.tab[0].size == sizeof(QZ_Param)) a.tab[0].size -= 128;
                 },
                 QZ_ERR_MEM_TOO_SMALL, nullptr, nullptr});
    auto recordOnly = [](MemArgs &a) { return Spans{{a.first.data(), sizeof(QZ_Param)}}; };
    v.push_back({"Entry0Size15232", [](MemArgs &a) { a.tab[0].size = 15232; }, QZ_ERR_MEM_TOO_SMALL, recordOnly,
                 nullptr});
    v.push_back({"Entry1OneStepBelowNeed", [](MemArgs &a) { a.tab[1].size -= 128; }, QZ_ERR_MEM_TOO_SMALL,
                 recordOnly, nullptr});
    return v;
}

class GetMemSizeBoundary : public testing::TestWithParam<MemCase> {};
class CreateBoundary : public testing::TestWithParam<MemCase> {};

TEST_P(GetMemSizeBoundary, StatusAndUntouchedMemory) {
    runMemCase(GetParam(), [](MemArgs &a) { return QZ_GetMemSize(a.createParam, a.memTab); }, "QZ_GetMemSize");
    runMemCase(GetParam(), [](MemArgs &a) { return QZ_GetMemSize_OL(a.createParam, a.memTab); },
               "QZ_GetMemSize_OL");
}

TEST_P(CreateBoundary, StatusAndUntouchedMemory) {
    runMemCase(GetParam(), [](MemArgs &a) { return QZ_Create(a.createParam, a.memTab, a.handle); }, "QZ_Create");
    runMemCase(GetParam(), [](MemArgs &a) { return QZ_Create_OL(a.createParam, a.memTab, a.handle); },
               "QZ_Create_OL");
}

INSTANTIATE_TEST_SUITE_P(Robustness, GetMemSizeBoundary, testing::ValuesIn(getMemSizeCases()), memCaseName);
INSTANTIATE_TEST_SUITE_P(Robustness, CreateBoundary, testing::ValuesIn(createCases()), memCaseName);

}  // namespace
