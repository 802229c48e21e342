// Manual AGC (frame service key 6): the change rule of the two span bounds,
// the host block written only on a change, and the conversion through
// QZ_Process on copies of the host's bound records.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "aids/aids.h"
#include "frame/frame.h"
#include "support/calib_builder.h"
#include "support/instance.h"

namespace {

// Preset for the output byte. It differs from both 0 and 1, so a byte that was left alone can be
// told from one that was written with either value.
constexpr uint8_t kUntouched = 0x5A;

TEST(ManualAGCRule, ChangeFlagTable) {
    struct Case {
        // Both grays are unsigned here, but the rule compares them as signed 32-bit values, which
        // is why 0xFFFFFFFF stands for -1 in the table.
        uint32_t cur, pre;
        int32_t thrd;
        uint8_t change;
    } const cases[] = {
        {1000, 990, 10, 1},            // rise exactly the threshold
        {990, 1000, 10, 1},            // fall exactly the threshold
        {1000, 991, 10, 0},            // one below it, either way
        {991, 1000, 10, 0},
        {1234, 1234, 0, 1},            // threshold 0: every call is a change
        {0, 0, 0, 1},
        {1234, 1234, -1, 1},
        {50, 0, 50, 1},                // first call with stored grays 0
        {49, 0, 50, 0},
        {16383, 0, 16383, 1},
        {0, 0xFFFFFFFFu, 2, 0},        // stored gray read as the signed value -1: difference 1
        {0, 0x80000000u, 2147483647, 1},  // most negative difference: magnitude 2^31
    };
    for (const Case &c : cases) {
        // Independent form: the signed 32-bit difference, its magnitude in 64 bits.
        int64_t diff = static_cast<int64_t>(static_cast<int32_t>(c.cur)) - static_cast<int64_t>(static_cast<int32_t>(c.pre));
        // The difference wraps to 32 bits. With cur 0 and pre 0x80000000 the 64-bit result is 0 -
        // (-2147483648) = 2147483648, which becomes -2147483648; its magnitude, 2147483648, still
        // reaches the threshold 2147483647.
        if (diff > INT32_MAX) diff -= 4294967296LL;
        if (diff < INT32_MIN) diff += 4294967296LL;
        const int64_t magnitude = diff < 0 ? -diff : diff;
        // The table is checked against the independent form first, so a wrong entry stops the test
        // before it can be blamed on QZ_AGCChangeFlag. A threshold of 0 or -1 is reached by every
        // magnitude, since none is negative.
        ASSERT_EQ(magnitude >= c.thrd ? 1 : 0, c.change) << "table entry " << c.cur << " " << c.pre;
        EXPECT_EQ(QZ_AGCChangeFlag(c.cur, c.pre, c.thrd), c.change)
            << "cur " << c.cur << " pre " << c.pre << " thrd " << c.thrd;
    }
}

// A block with a known byte pattern in the fields the tests do not set, so that a stray write by
// the call shows up in a memcmp of the whole block.
QZ_AGCInput sampleBlock() {
    QZ_AGCInput in;
    std::memset(&in, 0x3C, sizeof in);
    in.deltagrayThrd = 7;
    in.premaxGray = 9000;
    in.preminGray = 3000;
    return in;
}

TEST(ManualAGCRule, CommitWritesBothGraysOnlyOnAChange) {
    struct Case {
        uint8_t maxChange, minChange;
    } const cases[] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    for (const Case &c : cases) {
        QZ_AGCInput in = sampleBlock();
        const QZ_AGCInput before = in;
        uint8_t out = kUntouched;
        // Both new grays are passed whatever the flags say. One flag is enough to store both, so
        // the stored pair stays from the same call.
        QZ_AGCCommit(&in, 9100, 2900, c.maxChange, c.minChange, &out);
        QZ_AGCInput expected = before;
        if (c.maxChange || c.minChange) {
            expected.premaxGray = 9100;
            expected.preminGray = 2900;
        }
        // Without a change the byte is not cleared to 0 but keeps what the caller put there, so a
        // host has to preset it to read "no change".
        EXPECT_EQ(out, (c.maxChange || c.minChange) ? 1 : kUntouched) << int(c.maxChange) << int(c.minChange);
        EXPECT_EQ(std::memcmp(&in, &expected, sizeof in), 0) << int(c.maxChange) << int(c.minChange);
    }
}

TEST(ManualAGC, MissingAddressesGiveNullStatus) {
    qztest::Instance inst;
    auto *p = static_cast<QZ_Param *>(inst.handle());
    QZ_AGCInput in = sampleBlock();
    uint8_t out = kUntouched;
    EXPECT_EQ(QZ_ManualAGCProcess(nullptr, &in, &out), QZ_ERR_NULL);
    EXPECT_EQ(QZ_ManualAGCProcess(p, nullptr, &out), QZ_ERR_NULL);
    EXPECT_EQ(QZ_ManualAGCProcess(p, &in, nullptr), QZ_ERR_NULL);
    EXPECT_EQ(out, kUntouched);
}

// A calibrated instance and a 20..100 degC span.
class ManualAGCService : public ::testing::Test {
protected:
    // Runs before each test of the fixture. The calibration has to be loaded before any bound can
    // be converted.
    void SetUp() override {
        const std::vector<uint8_t> cal = qztest::calibBytes(qztest::makeCalib());
        ASSERT_EQ(inst.loadCalib(cal.data(), static_cast<int32_t>(cal.size())), QZ_OK);
        block.maxPoint = bound(100.0f);
        block.minPoint = bound(20.0f);
    }

    static QZ_MeasPoint bound(float temp) {
        QZ_MeasPoint pt;
        pt.status = 77;  // the host's own values: the service must leave them
        pt.gray = 4321;
        pt.x = 10;
        pt.y = 11;
        pt.temp = temp;
        pt.emiss = 0.95f;
        pt.refTemp = 20.0f;
        pt.distance = 2.0f;
        // The same temperature in units of 1/10000 degree: 100.0 gives 1000000.
        pt.tempInt = static_cast<int32_t>(temp * 10000.0f);
        return pt;
    }

    // The bound's gray as QZ_Process gives it in mode 1, or a skip status.
    int32_t referenceGray(const QZ_MeasPoint &pt, uint32_t *gray) {
        // QZ_Process writes its status and gray into the record it is given. Working on a copy
        // keeps the fixture's block as the host would have filled it.
        QZ_MeasPoint copy = pt;
        const int32_t s = QZ_Process(inst.handle(), QZ_MODE_TEMP2GRAY, &copy, 1);
        if (s == QZ_OK) {
            EXPECT_EQ(copy.status, QZ_OK);
            *gray = copy.gray;
        }
        return s;
    }

    // Sends the block through the frame service by address, so changes made by the service land in
    // the caller's own copy; the output is one byte.
    int32_t run(QZ_AGCInput *in, uint8_t *out) {
        return QZ_SubFunction(inst.handle(), QZ_SUB_MANUAL_AGC, in, sizeof *in, out, 1, 0);
    }

    qztest::Instance inst;
    // Starts zeroed and gets its two points in SetUp. Tests copy it and set the threshold and
    // stored grays on the copy.
    QZ_AGCInput block{};
};

TEST_F(ManualAGCService, ChangeRuleOnConvertedBounds) {
    uint32_t maxGray = 0, minGray = 0;
    int32_t s = referenceGray(block.maxPoint, &maxGray);
    if (s == QZ_ERR_NOT_BUILT) GTEST_SKIP() << "needs QZ_Process";
    ASSERT_EQ(s, QZ_OK);
    ASSERT_EQ(referenceGray(block.minPoint, &minGray), QZ_OK);
    // Distinct grays make a mix-up of the two bounds visible. The margin of 20 also exceeds the
    // largest offset in the table below, 9.
    ASSERT_GT(maxGray, minGray + 20u) << "the span must convert to distinct grays";

    struct Case {
        const char *what;
        int32_t maxOffset, minOffset;  // stored gray = converted gray - offset
        int32_t thrd;
        bool change;
    } const cases[] = {
        {"threshold 0, unchanged grays", 0, 0, 0, true},
        {"unchanged grays", 0, 0, 1, false},
        {"upper bound moved exactly the threshold", 5, 0, 5, true},
        {"lower bound moved exactly the threshold, downward", 0, -5, 5, true},
        {"only the lower bound moved", 0, 9, 5, true},
        {"both moved less than the threshold", 4, -4, 5, false},
    };
    for (const Case &c : cases) {
        QZ_AGCInput in = block;
        in.deltagrayThrd = c.thrd;
        // Signed arithmetic lets an offset be negative: a minOffset of -5 stores minGray + 5, so
        // the converted gray lies 5 below the stored one.
        in.premaxGray = static_cast<uint32_t>(static_cast<int32_t>(maxGray) - c.maxOffset);
        in.preminGray = static_cast<uint32_t>(static_cast<int32_t>(minGray) - c.minOffset);
        const QZ_AGCInput before = in;
        uint8_t out = kUntouched;
        ASSERT_EQ(run(&in, &out), QZ_OK) << c.what;
        QZ_AGCInput expected = before;
        if (c.change) {
            // Both stored grays are renewed even if one bound alone moved, as with offsets 0 and 9
            // against threshold 5.
            expected.premaxGray = maxGray;
            expected.preminGray = minGray;
        }
        EXPECT_EQ(out, c.change ? 1 : kUntouched) << c.what;
        EXPECT_EQ(std::memcmp(&in, &expected, sizeof in), 0) << c.what << ": the host block (its point records included)";
    }
}

TEST_F(ManualAGCService, FirstCallFromZeroReportsTheSpan) {
    uint32_t maxGray = 0, minGray = 0;
    int32_t s = referenceGray(block.maxPoint, &maxGray);
    if (s == QZ_ERR_NOT_BUILT) GTEST_SKIP() << "needs QZ_Process";
    ASSERT_EQ(s, QZ_OK);
    ASSERT_EQ(referenceGray(block.minPoint, &minGray), QZ_OK);
    QZ_AGCInput in = block;
    // With stored grays of 0 each difference is the converted gray itself, so the upper one equals
    // the threshold exactly.
    in.deltagrayThrd = static_cast<int32_t>(maxGray);  // only the upper bound reaches it
    in.premaxGray = 0;
    in.preminGray = 0;
    uint8_t out = 0;
    ASSERT_EQ(run(&in, &out), QZ_OK);
    EXPECT_EQ(out, 1);
    EXPECT_EQ(in.premaxGray, maxGray);
    EXPECT_EQ(in.preminGray, minGray);
}

TEST_F(ManualAGCService, FailedConversionWritesNothing) {
    struct Case {
        const char *what;
        bool upper;
        float emiss, temp;
        int32_t status;
    } const cases[] = {
        {"upper bound with emissivity 0", true, 0.0f, 100.0f, QZ_ERR_VALUE},
        {"lower bound with emissivity 0", false, 0.0f, 20.0f, QZ_ERR_VALUE},
        // Below absolute zero: the pass succeeds but the point does not convert.
        {"lower bound below absolute zero", false, 0.95f, -300.0f, QZ_ERR_VALUE},
        {"upper bound below absolute zero", true, 0.95f, -300.0f, QZ_ERR_VALUE},
    };
    for (const Case &c : cases) {
        QZ_AGCInput in = block;
        // A reference into the block, so the edits below must come before the snapshot that the
        // final comparison uses.
        QZ_MeasPoint &pt = c.upper ? in.maxPoint : in.minPoint;
        pt.emiss = c.emiss;
        pt.temp = c.temp;
        pt.tempInt = static_cast<int32_t>(c.temp * 10000.0f);
        in.deltagrayThrd = 0;  // any converted pair would be a change
        in.premaxGray = 1;
        in.preminGray = 2;
        // Here QZ_Process returns QZ_OK and reports the failure in the record's status alone, with
        // gray 0. A service that looked at the return value only would store that 0 as a bound.
        if (c.emiss > 0.0f) {
            // This case is the conversion that fails inside a successful pass.
            QZ_MeasPoint copy = pt;
            const int32_t pass = QZ_Process(inst.handle(), QZ_MODE_TEMP2GRAY, &copy, 1);
            if (pass == QZ_ERR_NOT_BUILT) GTEST_SKIP() << "needs QZ_Process";
            ASSERT_EQ(pass, QZ_OK) << c.what;
            ASSERT_EQ(copy.status, QZ_ERR_VALUE) << c.what;
            ASSERT_EQ(copy.gray, 0u) << c.what;
        }
        const QZ_AGCInput before = in;
        uint8_t out = kUntouched;
        const int32_t s = run(&in, &out);
        // The cases with emissivity 0 have not called QZ_Process before this point, so the skip is
        // needed here too.
        if (s == QZ_ERR_NOT_BUILT) GTEST_SKIP() << "needs QZ_Process";
        EXPECT_EQ(s, c.status) << c.what;
        EXPECT_EQ(out, kUntouched) << c.what;
        // The other bound is valid in each case, yet its gray must not be stored either.
        EXPECT_EQ(std::memcmp(&in, &before, sizeof in), 0) << c.what;
    }
}

TEST_F(ManualAGCService, SummaryLines) {
    uint32_t maxGray = 0, minGray = 0;
    int32_t s = referenceGray(block.maxPoint, &maxGray);
    if (s == QZ_ERR_NOT_BUILT) GTEST_SKIP() << "needs QZ_Process";
    ASSERT_EQ(s, QZ_OK);
    ASSERT_EQ(referenceGray(block.minPoint, &minGray), QZ_OK);
    QZ_AGCInput in = block;
    in.deltagrayThrd = 3;
    in.premaxGray = maxGray;      // unchanged
    in.preminGray = minGray - 3;  // moved exactly the threshold
    uint8_t out = 0;
    static_cast<QZ_Param *>(inst.handle())->logLevel = 2;
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(run(&in, &out), QZ_OK);
    std::fflush(stdout);
    const std::string log = ::testing::internal::GetCapturedStdout();
    const std::string maxLine = "QZ_ManualAGCProcess: premaxGray = " + std::to_string(maxGray) +
                                ",\t\tcurmaxGray = " + std::to_string(maxGray) +
                                ",\t\tpmaxGrayChangeFlag = 0,  deltagrayThrd = 3\n";
    // The line shows the stored gray from before the call, minGray - 3, although the same call
    // then replaces it with minGray.
    const std::string minLine = "QZ_ManualAGCProcess: preminGray = " + std::to_string(minGray - 3) +
                                ",\t\tcurminGray = " + std::to_string(minGray) +
                                ",\t\tpminGrayChangeFlag = 1,  deltagrayThrd = 3\n";
    // A search rather than a comparison of the whole text, so other output around the two lines
    // does not matter.
    const size_t atMax = log.find(maxLine);
    const size_t atMin = log.find(minLine);
    ASSERT_NE(atMax, std::string::npos) << log;
    ASSERT_NE(atMin, std::string::npos) << log;
    EXPECT_LT(atMax, atMin);
    EXPECT_EQ(out, 1);

    // Summary lines only below level 3: from 3 up the call prints nothing.
    static_cast<QZ_Param *>(inst.handle())->logLevel = 3;
    ::testing::internal::CaptureStdout();
    // The block now holds the grays stored by the first run, so this call finds no change. The
    // empty capture covers anything printed during the conversion as well.
    ASSERT_EQ(run(&in, &out), QZ_OK);
    std::fflush(stdout);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

}  // namespace
