// Frame-service dispatch: the argument checks in their order, the exact block
// sizes of every key, and the services that the dispatcher itself shapes
// (key 3's running-mean length, key 9's three branches).
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "frame/frame.h"
#include "support/calib_builder.h"
#include "support/instance.h"

namespace {

constexpr uint16_t kW = 64, kH = 48;

struct Fixture {
    qztest::Instance inst{kW, kH};
    QZ_Param *p = static_cast<QZ_Param *>(inst.handle());
    std::vector<uint16_t> frame = std::vector<uint16_t>(std::size_t{kW} * kH, 6000);
    // Replaces the whole calibration that the instance points to, so a diameter set through
    // setCalibObjDiameter has to come after construction or it would be overwritten.
    Fixture() { *p->pCalibParam = qztest::makeCalib(); }
    // The record is picked by qz_m(p) at the moment of the call, so anything qz_m depends on must
    // be settled before.
    void setCalibObjDiameter(float d) { p->pCalibParam->atmRec[qz_m(p)][QZ_ATM_CALIB_OBJ_DIAMETER] = d; }
};

// Byte comparison of the structure alone: the pointers in it are compared as addresses, so a
// change inside the calibration behind pCalibParam goes unnoticed. Unlike a comparison with ==, a
// NaN field equals its own copy.
bool sameInstance(const QZ_Param &a, const QZ_Param &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// ---- Checks -----------------------------------------------------------------

TEST(SubFunctionChecks, NullBeforeKeyBeforeSizes) {
    Fixture fx;
    uint8_t in[512] = {}, out[64] = {};
    // A null address wins over a bad key and bad sizes.
    EXPECT_EQ(QZ_SubFunction(nullptr, 0, in, 1, out, 1, 0), QZ_ERR_NULL);
    EXPECT_EQ(QZ_SubFunction(fx.p, 0, nullptr, 1, out, 1, 0), QZ_ERR_NULL);
    EXPECT_EQ(QZ_SubFunction(fx.p, 10, in, 1, nullptr, 1, 0), QZ_ERR_NULL);
    EXPECT_EQ(QZ_SubFunction(fx.p, QZ_SUB_SSE_COMP, in, 3, nullptr, 5, 0), QZ_ERR_NULL);
    // Key and sizes are right for this service, so the null input is the only reason left to
    // refuse.
    EXPECT_EQ(QZ_SubFunction(fx.p, QZ_SUB_POINT_GRAY, nullptr, 72, out, 60, 0), QZ_ERR_NULL);
    // A bad key wins over bad sizes.
    for (int32_t key : {0, 10, 11, -1, INT32_MIN, INT32_MAX}) {
        // 0 and 10 are the near misses, 10 following directly on key 9; the two extremes would
        // expose a key used as an index or narrowed before it is checked.
        EXPECT_EQ(QZ_SubFunction(fx.p, key, in, 1, out, 1, 0), QZ_ERR_SUB_KEY) << key;
        // 72 and 60 are the valid sizes of key 3, so here the refusal can come from the key alone.
        EXPECT_EQ(QZ_SubFunction_OL(fx.p, key, in, 72, out, 60, 0), QZ_ERR_SUB_KEY) << key;
    }
    // The input size 8 is right for this key and only the output size is wrong (8 instead of 4),
    // so one matching size is not enough.
    EXPECT_EQ(QZ_SubFunction(fx.p, QZ_SUB_BODY_OFFSET, in, 8, out, 8, 0), QZ_ERR_SUB_SIZE);
    EXPECT_EQ(QZ_SubFunction_OL(fx.p, QZ_SUB_BODY_OFFSET, in, 8, out, 8, 0), QZ_ERR_SUB_SIZE);
}

// An input block that lets each service run on harmless data: the frame
// address sits where the key's block has it.
std::vector<uint8_t> inputFor(int32_t key, Fixture &fx) {
    // 512 bytes exceed the largest block in the size table (296). Keys without a branch below get
    // the block as all zeros.
    std::vector<uint8_t> in(512, 0);
    const uint16_t *frame = fx.frame.data();
    if (key == QZ_SUB_POINT_GRAY) {
        QZ_PointTempInput b{};
        b.rec[0].x = b.rec[1].x = 1;
        b.rec[0].y = b.rec[1].y = 1;
        b.frame = frame;
        std::memcpy(in.data(), &b, sizeof b);
    } else if (key == QZ_SUB_REGION) {
        // Copies the address of the pixels, not the pixels, so the fixture must outlive the
        // returned block. memcpy at the field's offset avoids treating the byte vector as a
        // structure.
        std::memcpy(in.data() + offsetof(QZ_RegionInfo, frame), &frame, sizeof frame);
    } else if (key == QZ_SUB_BKG_TEMP) {
        std::memcpy(in.data() + offsetof(QZ_BkgTempInput, frame), &frame, sizeof frame);
    }
    return in;
}

TEST(SubFunctionChecks, ExactSizesOfEveryKey) {
    // Plain numbers instead of sizeof, so a structure whose layout changes no longer matches its
    // row and the test fails.
    const struct {
        int32_t key;
        uint32_t in;
        int32_t out;
    } sizes[] = {
        {QZ_SUB_POINT_GRAY, 72, 60}, {QZ_SUB_BODY_OFFSET, 8, 4}, {QZ_SUB_REGION, 40, 4}, {QZ_SUB_MANUAL_AGC, 84, 1},
        {QZ_SUB_TD_SMOOTH, 296, 1},  {QZ_SUB_BKG_TEMP, 16, 4},   {QZ_SUB_SSE_COMP, 160, 16},
    };
    for (const auto &s : sizes) {
        // One byte off on either side for both sizes, both zero, and two values that only pass if
        // a sign or top bit is dropped: for key 3 these are -60 for 60 and 0x80000048 for 72.
        const struct {
            uint32_t in;
            int32_t out;
        } wrong[] = {{s.in - 1, s.out}, {s.in + 1, s.out}, {s.in, s.out - 1}, {s.in, s.out + 1},
                     {0, 0},            {s.in, -s.out},    {s.in | 0x80000000u, s.out}};
        for (const auto &w : wrong) {
            // A new instance for each wrong pair, so a change made by one call cannot hide in the
            // starting state of the next.
            Fixture fx;
            std::vector<uint8_t> in = inputFor(s.key, fx);
            const std::vector<uint8_t> inBefore = in;
            std::vector<uint8_t> out(64, 0xEE);
            const QZ_Param before = *fx.p;
            EXPECT_EQ(QZ_SubFunction(fx.p, s.key, in.data(), w.in, out.data(), w.out, 1), QZ_ERR_SUB_SIZE)
                << "key " << s.key << " sizes " << w.in << "/" << w.out;
            // No part of the instance may change on a refused size, so the size check has to come
            // before any store into it, such as key 3's running-mean length.
            EXPECT_TRUE(sameInstance(before, *fx.p)) << "key " << s.key;
            EXPECT_EQ(in, inBefore);
            EXPECT_EQ(out, std::vector<uint8_t>(64, 0xEE));
        }
        Fixture fx;
        std::vector<uint8_t> in = inputFor(s.key, fx);
        std::vector<uint8_t> out(64, 0);
        const int32_t st = QZ_SubFunction(fx.p, s.key, in.data(), s.in, out.data(), s.out, 0);
        // With the exact sizes only the two dispatcher refusals are ruled out; the service may
        // still return an error of its own on the zeroed data.
        EXPECT_NE(st, QZ_ERR_SUB_SIZE) << "key " << s.key;
        EXPECT_NE(st, QZ_ERR_SUB_KEY) << "key " << s.key;
    }
}

TEST(SubFunctionChecks, TableAndMapKeysHaveNoSizeRule) {
    Fixture fx;
    std::vector<uint8_t> table(65536, 0);
    std::vector<float> map(std::size_t{kW} * kH, 0.0f);
    // Zero, negative and extreme sizes. The buffers keep their real size whatever is announced, so
    // a service that does run has room for a full frame.
    for (std::pair<uint32_t, int32_t> sz : {std::pair<uint32_t, int32_t>{0, 0}, {1, -1}, {0xFFFFFFFFu, INT32_MAX}}) {
        QZ_TableOutput tout{};
        tout.table = table.data();
        // Any other status is accepted, since only the absence of a size rule is under test.
        EXPECT_NE(QZ_SubFunction(fx.p, QZ_SUB_TABLE, fx.frame.data(), sz.first, &tout, sz.second, 0),
                  QZ_ERR_SUB_SIZE);
        QZ_TempMapInput min{fx.frame.data(), table.data()};
        EXPECT_NE(QZ_SubFunction(fx.p, QZ_SUB_TEMP_MAP, &min, sz.first, map.data(), sz.second, 0),
                  QZ_ERR_SUB_SIZE);
    }
}

// ---- Key 3 ------------------------------------------------------------------

struct Key3 {
    QZ_PointTempInput in{};
    uint8_t out[60];
    explicit Key3(const uint16_t *frame) {
        // The leading 8000 is the previous mean that the smoothing starts from. Points 0 and 1
        // take their new gray from the frame at (2,3) and (5,6); point 2 brings its own, 8020, and
        // its coordinates are left 0 for the service to fill.
        in.rec[0] = {8000, 0, 2, 3, 0.0f, 0};
        in.rec[1] = {8000, 0, 5, 6, 0.0f, 0};
        in.rec[2] = {8000, 8020, 0, 0, 0.0f, 0};
        // A recognisable pattern behind the 60 output bytes, so a write running past the three
        // records shows up.
        in.spare = 0x01020304;
        in.frame = frame;
        std::memset(out, 0xEE, sizeof out);
    }
};

TEST(SubFunctionKey3, RunningMeanOfFiveStaysSetAfterwards) {
    Fixture fx;
    // Pixels are stored row by row, so y = 3, x = 2 is element 3 * 64 + 2 = 194, the place named
    // by point 0.
    fx.frame[3 * kW + 2] = 8020;
    fx.frame[6 * kW + 5] = 8031;
    fx.p->refBBAvgLen = 1;  // as runtime parameter 30 may have set it
    Key3 k(fx.frame.data());
    ASSERT_EQ(QZ_SubFunction(fx.p, QZ_SUB_POINT_GRAY, &k.in, 72, k.out, 60, 1), QZ_OK);
    EXPECT_EQ(fx.p->refBBAvgLen, 5u);
    EXPECT_EQ(k.in.rec[0].gray, 8004);  // (4 x 8000 + 8020) / 5
    // Averaging would have given (4 x 8000 + 8031) / 5 = 8006 instead.
    EXPECT_EQ(k.in.rec[1].gray, 8031);  // a jump of 31 is taken at once
    // Comes from the 8020 in the block, not from the frame: the centre pixel holds 6000, and that
    // could not lead to 8004.
    EXPECT_EQ(k.in.rec[2].gray, 8004);
    EXPECT_EQ(k.in.rec[2].x, kW / 2u);
    EXPECT_EQ(k.in.rec[2].y, kH / 2u);
    EXPECT_EQ(std::memcmp(k.out, &k.in, 60), 0) << "output = the first 60 bytes of the updated block";
    EXPECT_EQ(k.in.spare, 0x01020304u);
    EXPECT_EQ(k.in.frame, fx.frame.data());

    // Mode 0: no smoothing, the length stays 5.
    Key3 k0(fx.frame.data());
    // A value other than 5, to show that the dispatcher sets the length in mode 0 as well,
    // although no smoothing uses it there.
    fx.p->refBBAvgLen = 200;
    ASSERT_EQ(QZ_SubFunction(fx.p, QZ_SUB_POINT_GRAY, &k0.in, 72, k0.out, 60, 0), QZ_OK);
    EXPECT_EQ(k0.in.rec[0].gray, 8020);
    EXPECT_EQ(k0.in.rec[2].gray, 8020);
    EXPECT_EQ(fx.p->refBBAvgLen, 5u);
}

// Input and output overlap completely here, so copying the result out must not disturb the records
// or the 12 bytes behind them.
TEST(SubFunctionKey3, OutputMayBeTheInputBlockItself) {
    Fixture fx;
    fx.frame[3 * kW + 2] = 8020;
    Key3 k(fx.frame.data());
    ASSERT_EQ(QZ_SubFunction(fx.p, QZ_SUB_POINT_GRAY, &k.in, 72, &k.in, 60, 1), QZ_OK);
    EXPECT_EQ(k.in.rec[0].gray, 8004);
    // The smoothed gray is also kept as the previous value, so a host that passes the same block
    // again continues the mean from 8004.
    EXPECT_EQ(k.in.rec[0].prevGray, 8004);
    EXPECT_EQ(k.in.frame, fx.frame.data());
}

TEST(SubFunctionKey3, FailingServiceLeavesTheOutput) {
    Fixture fx;
    Key3 outside(fx.frame.data());
    // Columns run from 0 to 63. Point 0 is still valid, so the unchanged block checked below shows
    // that no point is updated when another one is refused.
    outside.in.rec[1].x = kW;  // one column beyond the frame
    const QZ_PointTempInput before = outside.in;
    EXPECT_EQ(QZ_SubFunction(fx.p, QZ_SUB_POINT_GRAY, &outside.in, 72, outside.out, 60, 1), QZ_ERR_VALUE);
    EXPECT_EQ(std::memcmp(&outside.in, &before, sizeof before), 0);
    for (uint8_t b : outside.out) EXPECT_EQ(b, 0xEE);
    EXPECT_EQ(fx.p->refBBAvgLen, 5u) << "set before the service runs";

    // The block address itself is valid; the null sits in its frame field and gives the same
    // status as a null argument.
    Key3 noFrame(nullptr);
    EXPECT_EQ(QZ_SubFunction(fx.p, QZ_SUB_POINT_GRAY, &noFrame.in, 72, noFrame.out, 60, 1), QZ_ERR_NULL);
    for (uint8_t b : noFrame.out) EXPECT_EQ(b, 0xEE);
}

// ---- Key 9 ------------------------------------------------------------------

QZ_SSECompInput key9Input() {
    QZ_SSECompInput in{};
    // A negative, a large and a zero temperature, all different, so swapped points or a value
    // treated as "not set" would be noticed.
    const float temps[4] = {36.5f, -12.25f, 150.0f, 0.0f};
    for (int i = 0; i < 4; ++i) {
        in.points[i].gray = 8000 + 100 * i;
        in.points[i].x = 10 + i;
        in.points[i].y = 20 + i;
        in.points[i].temp = temps[i];
        in.points[i].emiss = 0.95f;
        in.points[i].distance = 1.0f;
        // Diameters 3, 4, 5 and 6. The first one differs from the 12.5 and the 5.0 used in the log
        // tests, so the logged number tells its source.
        in.preObjDiameter[i] = 3.0f + i;
    }
    return in;
}

TEST(SubFunctionKey9, FourTemperaturesPassThroughWhenNoCompensationApplies) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Compensation needs sseCompFlag to be exactly 1, livBodyFlag to be 0 or 1, and a real
    // calibration diameter. Each row breaks at least one of these: a flag of 2 does not count as
    // set, and a diameter that is zero, negative, NaN or exactly 1.1920929e-7 counts as none.
    const struct {
        uint8_t livBodyFlag, sseCompFlag;
        float diameter;
    } cases[] = {
        {0, 0, 5.0f}, {1, 0, 5.0f}, {2, 1, 5.0f}, {0, 1, 0.0f}, {1, 1, 0.0f},
        {0, 1, 1.1920929e-7f}, {1, 1, -5.0f}, {0, 1, nan}, {0, 2, 5.0f},
    };
    for (const auto &c : cases) {
        Fixture fx;
        fx.p->livBodyFlag = c.livBodyFlag;
        fx.p->sseCompFlag = c.sseCompFlag;
        fx.setCalibObjDiameter(c.diameter);
        QZ_SSECompInput in = key9Input();
        const QZ_SSECompInput inBefore = in;
        const QZ_Param before = *fx.p;
        uint8_t out[16 + 3];
        std::memset(out, 0xEE, sizeof out);
        ASSERT_EQ(QZ_SubFunction(fx.p, QZ_SUB_SSE_COMP, &in, 160, out + 3, 16, 0), QZ_OK);  // any alignment
        for (int i = 0; i < 4; ++i) {
            float t;
            // The floats start at an odd offset in the buffer, so they are copied out bytewise
            // instead of being read through a float pointer.
            std::memcpy(&t, out + 3 + 4 * i, sizeof t);
            EXPECT_EQ(t, inBefore.points[i].temp) << "point " << i << " flags " << int(c.livBodyFlag) << "/"
                                                  << int(c.sseCompFlag) << " diameter " << c.diameter;
        }
        EXPECT_EQ(std::memcmp(&in, &inBefore, sizeof in), 0);
        // The pass-through leaves even sseCompCopy alone; only the living-body branch is expected
        // to fill it.
        EXPECT_TRUE(sameInstance(before, *fx.p));
    }
}

TEST(SubFunctionKey9, LivingBodyBranchWorksOnTheInstanceCopy) {
    Fixture fx;
    fx.p->livBodyFlag = 1;
    fx.p->sseCompFlag = 1;
    fx.p->logLevel = 2;
    // Differs from the 3.0 in the host block, so the log line shows that this branch reports the
    // instance's target diameter.
    fx.p->sseTarget.preObjDiameter[0] = 12.5f;
    fx.setCalibObjDiameter(5.0f);
    QZ_SSECompInput in = key9Input();
    float out[4] = {};
    testing::internal::CaptureStdout();
    const int32_t s = QZ_SubFunction(fx.p, QZ_SUB_SSE_COMP, &in, 160, out, 16, 0);
    // Capturing ends before any check or skip, so their own messages are not swallowed.
    const std::string log = testing::internal::GetCapturedStdout();
    // The block is copied into the instance before the compensation runs.
    const QZ_SSECompInput given = key9Input();
    // Checked ahead of the skip below, because the copy has to be there even when the compensation
    // itself is not built.
    EXPECT_EQ(std::memcmp(&fx.p->sseCompCopy.preObjDiameter, &given.preObjDiameter, sizeof given.preObjDiameter),
              0);
    EXPECT_EQ(fx.p->sseCompCopy.points[1].temp, given.points[1].temp);
    EXPECT_EQ(fx.p->sseCompCopy.points[3].x, given.points[3].x);
    if (s == QZ_ERR_NOT_BUILT) GTEST_SKIP() << "needs the living-body size-of-source compensation";
    EXPECT_EQ(log.find("QZ_LIVBODY_DISENABLED"), std::string::npos) << log;
    const bool logged = log.find("QZ_SubFunction QZ_LIVBODY_ENABLED : preObjDiameter = 12.50\n") != std::string::npos;
    // The line must appear on success and must be absent on failure.
    EXPECT_EQ(logged, s == QZ_OK) << log;
}

TEST(SubFunctionKey9, OrdinaryBranchLogsTheHostBlockDiameter) {
    Fixture fx;
    fx.p->livBodyFlag = 0;
    fx.p->sseCompFlag = 1;
    fx.p->logLevel = 2;
    fx.setCalibObjDiameter(5.0f);
    QZ_SSECompInput in = key9Input();
    float out[4] = {};
    testing::internal::CaptureStdout();
    const int32_t s = QZ_SubFunction(fx.p, QZ_SUB_SSE_COMP, &in, 160, out, 16, 0);
    const std::string log = testing::internal::GetCapturedStdout();
    if (s == QZ_ERR_NOT_BUILT) GTEST_SKIP() << "needs the size-of-source compensation";
    EXPECT_EQ(log.find("QZ_LIVBODY_ENABLED"), std::string::npos) << log;
    char want[96];
    // The text has to match the dispatcher's output byte for byte, including the spelling of
    // DISENABLED. With this block the number is 3.00, from the host's own input.
    std::snprintf(want, sizeof want, "QZ_SubFunction QZ_LIVBODY_DISENABLED: preObjDiameter = %.2f\n",
                  static_cast<double>(in.preObjDiameter[0]));
    const bool logged = log.find(want) != std::string::npos;
    EXPECT_EQ(logged, s == QZ_OK) << log;
}

// ---- Outputs at any address ---------------------------------------------------

// A host may hand an output at any address. Keys 5 and 9 write the same bytes
// there as at an aligned address and nothing beside them (the sanitizer build
// also refuses any misaligned store on the way).
struct OddOutput {
    // The largest use is offset 3 plus 16 bytes, which leaves at least 13 guard bytes behind the
    // output and one or more in front of it.
    uint8_t bytes[32];
    uint8_t *at(std::size_t offset) { return bytes + offset; }
    OddOutput() { std::memset(bytes, 0xEE, sizeof bytes); }
    void expectGuards(std::size_t offset, std::size_t n) const {
        for (std::size_t i = 0; i < sizeof bytes; ++i)
            if (i < offset || i >= offset + n) {
                EXPECT_EQ(bytes[i], 0xEE) << "byte " << i;
            }
    }
};

TEST(SubFunctionOutputs, Key9CompensationsWriteAnyAddress) {
    for (uint8_t livBody : {0, 1}) {
        for (std::size_t offset : {1u, 3u}) {
            SCOPED_TRACE(testing::Message() << "livBodyFlag " << int(livBody) << " offset " << offset);
            float aligned[4];
            int32_t statuses[2];
            QZ_SSECompInput blocks[2];
            OddOutput odd;
            // Run 0 writes to a float array, run 1 to the odd address. Each has its own instance
            // and input block, so nothing left by the first run can influence the second.
            for (int run = 0; run < 2; ++run) {
                Fixture fx;
                fx.p->livBodyFlag = livBody;
                fx.p->sseCompFlag = 1;
                fx.p->livBodyK = 0.9f;                       // the living-body factor of key 8
                fx.p->sseTarget.compDeltaTempThrd = 100.0f;  // its correction limit
                fx.setCalibObjDiameter(5.0f);
                blocks[run] = key9Input();
                void *out = run == 0 ? static_cast<void *>(aligned) : static_cast<void *>(odd.at(offset));
                if (run == 0) std::memset(aligned, 0xEE, sizeof aligned);
                statuses[run] = QZ_SubFunction(fx.p, QZ_SUB_SSE_COMP, &blocks[run], 160, out, 16, 0);
            }
            ASSERT_EQ(statuses[0], QZ_OK);
            EXPECT_EQ(statuses[1], statuses[0]);
            EXPECT_EQ(std::memcmp(odd.at(offset), aligned, 16), 0);
            // The blocks are compared with each other, not with the original input: a service may
            // update its block, but in the same way for both addresses.
            EXPECT_EQ(std::memcmp(&blocks[0], &blocks[1], sizeof blocks[0]), 0);
            odd.expectGuards(offset, 16);
            const QZ_SSECompInput given = key9Input();
            if (livBody == 1) {
                // Living body: every point moves by the correction of point 0.
                const float T0 = given.points[0].temp;
                // Repeats the service's float arithmetic, small divisor term included, because the
                // comparison below is exact. 36.5 / 0.9 - 36.5 is about 4.06, well under the limit
                // of 100, so point 1 moves from -12.25 to about -8.19.
                const float shift = T0 / (0.9f + 1.1920929e-7f) - T0;
                for (int i = 0; i < 4; ++i) EXPECT_EQ(aligned[i], given.points[i].temp + shift) << i;
            }
        }
    }
}

TEST(SubFunctionOutputs, Key5WritesItsAnswerAtAnyAddress) {
    Fixture fx;
    // A fixed seed and wrapping 32-bit arithmetic give the same noisy frame on every run.
    uint32_t x = 7;
    for (uint16_t &v : fx.frame) {
        x = x * 1664525u + 1013904223u;
        // The low 8 bits are dropped because they vary least in such a generator. The result lies
        // in 1000..2999, inside the grayLow to grayHigh range set below.
        v = static_cast<uint16_t>(1000u + (x >> 8) % 2000u);
    }
    QZ_RegionInfo in{};
    // Covers columns 4 to 43 and rows 4 to 33, well inside the 64 x 48 frame.
    in.regionX = 4;
    in.regionY = 4;
    in.regionWidth = 40;
    in.regionHeight = 30;
    in.frame = fx.frame.data();
    in.grayLow = 1000;
    in.grayHigh = 3000;
    in.stdCoeff = 0.01f;
    in.gradCoeff = 0.01f;
    for (std::size_t offset : {1u, 2u, 3u}) {
        OddOutput odd;
        // Starts as neither 0 nor 1, so the 1 expected below can only have been written by the
        // service.
        uint32_t aligned = 0xDEADBEEFu;
        ASSERT_EQ(QZ_SubFunction(fx.p, QZ_SUB_REGION, &in, sizeof in, &aligned, 4, 0), QZ_OK);
        ASSERT_EQ(aligned, 1u);
        ASSERT_EQ(QZ_SubFunction(fx.p, QZ_SUB_REGION, &in, sizeof in, odd.at(offset), 4, 0), QZ_OK);
        EXPECT_EQ(std::memcmp(odd.at(offset), &aligned, 4), 0) << offset;
        odd.expectGuards(offset, 4);
        // A refused region still answers 0 there.
        QZ_RegionInfo bad = in;
        // Too narrow for this service. Unlike key 3, which leaves its output alone on failure, key
        // 5 writes a 0 along with the error status.
        bad.regionWidth = 2;
        OddOutput refused;
        EXPECT_EQ(QZ_SubFunction(fx.p, QZ_SUB_REGION, &bad, sizeof bad, refused.at(offset), 4, 0), QZ_ERR_VALUE);
        const uint32_t zero = 0;
        EXPECT_EQ(std::memcmp(refused.at(offset), &zero, 4), 0);
        refused.expectGuards(offset, 4);
    }
}

}  // namespace
