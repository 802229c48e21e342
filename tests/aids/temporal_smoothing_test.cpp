// Temporal smoothing (frame service key 7): the per-point recursive average,
// the strict threshold, the records copied from the current ones.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "aids/aids.h"
#include "frame/frame.h"
#include "support/instance.h"

namespace {

// Preset for the output byte. The smoothing writes 1 when at least one point was averaged and
// otherwise leaves the byte alone, so the preset must differ from 1.
constexpr uint8_t kUntouched = 0x5A;

// Most fields vary with k, so a record copied from the wrong point or the wrong array shows up in
// a byte comparison.
QZ_MeasPoint record(int k, float temp) {
    QZ_MeasPoint pt;
    pt.status = -300 - k;
    pt.gray = 5000u + 17u * static_cast<uint32_t>(k);
    pt.x = 3u + static_cast<uint32_t>(k);
    pt.y = 40u - static_cast<uint32_t>(k);
    pt.temp = temp;
    pt.emiss = 0.9f + 0.01f * static_cast<float>(k);
    pt.refTemp = 21.5f;
    pt.distance = 1.25f;
    pt.tempInt = 123456 + k;  // deliberately not temp x 10000: it must be copied, not recomputed
    return pt;
}

// The average written out in single precision, one operation at a time.
float average(float prev, float cur, uint32_t n) {
    // Storing each step in a float fixes where rounding happens. The length must be at least 1,
    // since n - 1 would wrap at 0. For 30 and 30.5 with length 4 the result is (90 + 30.5) / 4 =
    // 30.125; with length 1 the previous value drops out.
    const float a = static_cast<float>(n - 1u);
    const float b = a * prev;
    const float c = b + cur;
    return c / static_cast<float>(n);
}

// averaged is the expected decision, stated by hand and checked in the test against the threshold
// rule.
struct PointCase {
    float prev, cur;
    bool averaged;
};

struct Case {
    const char *what;
    float th;
    uint32_t n;
    PointCase pts[4];
};

// The entries for a difference exactly at the threshold use values such as 20.5 and 19.5, which
// binary floats hold exactly, so the difference is truly 0.5 and not a rounded neighbour.
const Case kCases[] = {
    {"slow drift on every point", 0.5f, 8,
     {{30.0f, 30.2f, true}, {31.0f, 30.9f, true}, {-5.25f, -5.0f, true}, {100.0f, 100.4f, true}}},
    {"points are independent: one jump does not reset the others", 0.5f, 8,
     {{30.0f, 35.0f, false}, {31.0f, 30.9f, true}, {20.0f, 10.0f, false}, {100.0f, 100.1f, true}}},
    {"difference exactly the threshold restarts at the reading", 0.5f, 4,
     {{20.0f, 20.5f, false}, {20.0f, 19.5f, false}, {20.0f, 20.25f, true}, {20.0f, 20.0f, true}}},
    {"length 1 passes the reading through but still counts as averaged", 1.0f, 1,
     {{25.0f, 25.5f, true}, {25.0f, 24.75f, true}, {25.0f, 27.0f, false}, {0.0f, 0.0f, true}}},
    {"threshold 0 never averages", 0.0f, 8,
     {{25.0f, 25.0f, false}, {25.0f, 25.1f, false}, {1.0f, 1.0f, false}, {0.0f, 0.0f, false}}},
    {"negative threshold never averages", -1.0f, 8,
     {{25.0f, 25.0f, false}, {25.0f, 25.1f, false}, {1.0f, 1.0f, false}, {0.0f, 0.0f, false}}},
    {"first call with the state equal to the readings", 0.1f, 16,
     {{36.6f, 36.6f, true}, {37.1f, 37.1f, true}, {-20.0f, -20.0f, true}, {0.3f, 0.3f, true}}},
    {"precision: the float formula, not double rounded once", 2.0f, 3,
     {{20.0f, 20.37f, true}, {33.3f, 33.7f, true}, {0.7f, 0.1f, true}, {1e4f, 1e4f + 1.0f, true}}},
};

class TempTDSmoothCases : public ::testing::TestWithParam<Case> {};

TEST_P(TempTDSmoothCases, DirectAndThroughTheService) {
    const Case &c = GetParam();
    QZ_TDSmoothInput in;
    std::memset(&in, 0, sizeof in);
    for (int k = 0; k < 4; ++k) {
        in.cur[k] = record(k, c.pts[k].cur);
        // Records numbered from 10 differ from the current ones in the numbered fields, so a stale
        // field left in the result is detected.
        in.smooth[k] = record(k + 10, c.pts[k].prev);  // stale fields everywhere but temp
    }
    in.diffTempTh = c.th;
    in.tempTimeSmoothLength = c.n;

    bool anyAveraged = false;
    QZ_TDSmoothInput expected = in;
    for (int k = 0; k < 4; ++k) {
        const PointCase &pc = c.pts[k];
        // Strictly greater, so a threshold of 0 rejects even identical readings, and a difference
        // equal to the threshold restarts the average.
        const bool below = c.th > std::fabs(pc.cur - pc.prev);
        ASSERT_EQ(below, pc.averaged) << c.what << ": table entry " << k;
        // The whole current record replaces the smoothed one, and only an averaged point then gets
        // a different temperature. A jump from 30 to 35 thus leaves 35, with no trace of the old
        // state.
        expected.smooth[k] = in.cur[k];
        if (pc.averaged) expected.smooth[k].temp = average(pc.prev, pc.cur, c.n);
        anyAveraged = anyAveraged || pc.averaged;
    }

    qztest::Instance inst;
    for (int route = 0; route < 2; ++route) {
        // Each route starts from a fresh copy, because the call updates the smoothed records in
        // place and the second route would otherwise begin from the first one's result.
        QZ_TDSmoothInput work = in;
        uint8_t out = kUntouched;
        const int32_t s = route == 0 ? QZ_TempTDSmooth(static_cast<QZ_Param *>(inst.handle()), &work, &out)
                                     : QZ_SubFunction(inst.handle(), QZ_SUB_TD_SMOOTH, &work, sizeof work, &out, 1, 0);
        const char *via = route == 0 ? "direct" : "QZ_SubFunction";
        ASSERT_EQ(s, QZ_OK) << c.what << " " << via;
        EXPECT_EQ(out, anyAveraged ? 1 : kUntouched) << c.what << " " << via;
        for (int k = 0; k < 4; ++k) {
            // Comparing bytes covers every field at once and demands the identical float, not a
            // close one.
            EXPECT_EQ(std::memcmp(&work.smooth[k], &expected.smooth[k], sizeof(QZ_MeasPoint)), 0)
                << c.what << " " << via << ": smoothed record " << k << " temp " << work.smooth[k].temp
                << " expected " << expected.smooth[k].temp;
            EXPECT_EQ(work.smooth[k].tempInt, in.cur[k].tempInt) << c.what;
        }
        EXPECT_EQ(std::memcmp(work.cur, in.cur, sizeof in.cur), 0) << c.what << ": current records are read only";
        EXPECT_EQ(work.diffTempTh, in.diffTempTh);
        EXPECT_EQ(work.tempTimeSmoothLength, in.tempTimeSmoothLength);
    }
}

// Names are built from the index because the descriptions contain spaces and punctuation, which
// GoogleTest does not allow in test names.
INSTANTIATE_TEST_SUITE_P(Table, TempTDSmoothCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &info) { return "case" + std::to_string(info.index); });

TEST(TempTDSmooth, PrecisionCaseDiffersFromDouble) {
    // Keeps the precision entry of the table meaningful: single precision step
    // by step gives a different float than the double average rounded once.
    const double exact = (2.0 * static_cast<double>(20.0f) + static_cast<double>(20.37f)) / 3.0;
    EXPECT_NE(average(20.0f, 20.37f, 3), static_cast<float>(exact));
}

TEST(TempTDSmooth, SmoothingOverSeveralFrames) {
    // The state carried by the host's block: a steady reading approaches it
    // geometrically; a jump then restarts at once.
    qztest::Instance inst;
    QZ_TDSmoothInput in;
    std::memset(&in, 0, sizeof in);
    for (int k = 0; k < 4; ++k) in.smooth[k] = in.cur[k] = record(k, 30.0f);
    in.diffTempTh = 1.0f;
    in.tempTimeSmoothLength = 4;
    // Tracks the expected state next to the block. With length 4 the gap to 30.5 shrinks by a
    // quarter per frame: 30, 30.125, 30.21875 and so on.
    float state = 30.0f;
    for (int frame = 0; frame < 6; ++frame) {
        // Only the readings are set again. The smoothed records stay as the last call left them,
        // which is what carries the state from frame to frame.
        for (int k = 0; k < 4; ++k) in.cur[k].temp = 30.5f;
        uint8_t out = 0;
        ASSERT_EQ(QZ_SubFunction(inst.handle(), QZ_SUB_TD_SMOOTH, &in, sizeof in, &out, 1, 0), QZ_OK);
        state = average(state, 30.5f, 4);
        EXPECT_EQ(out, 1);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(in.smooth[k].temp, state) << "frame " << frame;
    }
    // The jump is far beyond the threshold of 1, so point 2 takes the reading itself while point 0
    // continues its average.
    in.cur[2].temp = 40.0f;
    uint8_t out = 0;
    ASSERT_EQ(QZ_SubFunction(inst.handle(), QZ_SUB_TD_SMOOTH, &in, sizeof in, &out, 1, 0), QZ_OK);
    EXPECT_EQ(in.smooth[2].temp, 40.0f);
    EXPECT_EQ(in.smooth[0].temp, average(state, 30.5f, 4));
}

TEST(TempTDSmooth, FailuresWriteNothing) {
    qztest::Instance inst;
    auto *p = static_cast<QZ_Param *>(inst.handle());
    QZ_TDSmoothInput in;
    std::memset(&in, 0, sizeof in);
    for (int k = 0; k < 4; ++k) {
        in.cur[k] = record(k, 30.5f);
        in.smooth[k] = record(k, 30.0f);
    }
    in.diffTempTh = 1.0f;
    // The readings differ by 0.5 against a threshold of 1, so every point would qualify for
    // averaging and only the length can cause the failure.
    in.tempTimeSmoothLength = 0;  // no average of length 0
    const QZ_TDSmoothInput before = in;
    uint8_t out = kUntouched;
    EXPECT_EQ(QZ_TempTDSmooth(p, &in, &out), QZ_ERR_VALUE);
    EXPECT_EQ(QZ_SubFunction(inst.handle(), QZ_SUB_TD_SMOOTH, &in, sizeof in, &out, 1, 0), QZ_ERR_VALUE);
    EXPECT_EQ(out, kUntouched);
    EXPECT_EQ(std::memcmp(&in, &before, sizeof in), 0);

    // A valid length again, so each of the next failures is due to the null argument alone.
    in.tempTimeSmoothLength = 4;
    EXPECT_EQ(QZ_TempTDSmooth(nullptr, &in, &out), QZ_ERR_NULL);
    EXPECT_EQ(QZ_TempTDSmooth(p, nullptr, &out), QZ_ERR_NULL);
    EXPECT_EQ(QZ_TempTDSmooth(p, &in, nullptr), QZ_ERR_NULL);
    EXPECT_EQ(out, kUntouched);
    // Put back to the value in the snapshot, so the comparison can cover the whole block.
    in.tempTimeSmoothLength = 0;
    EXPECT_EQ(std::memcmp(&in, &before, sizeof in), 0);
}

}  // namespace

namespace {

TEST(TempTDSmooth, SummaryLine) {
    qztest::Instance inst;
    auto *p = static_cast<QZ_Param *>(inst.handle());
    QZ_TDSmoothInput in;
    std::memset(&in, 0, sizeof in);
    for (int k = 0; k < 4; ++k) {
        in.cur[k] = record(k, 30.5f);
        in.smooth[k] = record(k, 30.0f);
    }
    in.diffTempTh = 1.0f;
    in.tempTimeSmoothLength = 4;
    uint8_t out = 0;
    p->logLevel = 2;
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(QZ_TempTDSmooth(p, &in, &out), QZ_OK);
    // Text still held in the stdio buffer has to reach the captured stream before it is read.
    std::fflush(stdout);
    const std::string log = ::testing::internal::GetCapturedStdout();
    // curTemp is the smoothed value, (3 x 30 + 30.5) / 4 = 30.125, not the reading of 30.5. One
    // line is expected for the whole call, not one per point.
    EXPECT_EQ(log, "QZ_TempTDSmooth: preTemp = 30.000000, curTemp = 30.125000, diffTempTh = 1.000000, "
                   "tempTimeSmoothLength = 4\n");
    p->logLevel = 3;  // silent from 3 up
    ::testing::internal::CaptureStdout();
    // The state is now 30.125, still within the threshold of the reading, so the points are
    // averaged again and the silence comes from the log level.
    ASSERT_EQ(QZ_TempTDSmooth(p, &in, &out), QZ_OK);
    std::fflush(stdout);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

}  // namespace
