// The diagnostic log gate: a line prints only while the instance's logLevel
// (runtime parameter 35) is below the line's threshold.
#include <gtest/gtest.h>

#include <string>

#include "base/log.h"
#include "frame/frame.h"
#include "support/instance.h"

namespace {

// One line of each threshold, printed through the gate of `p`.
std::string printAllLevels(const QZ_Param *p) {
    // A capture must be ended before the next one begins, so no caller may hold one open around
    // this function.
    testing::internal::CaptureStdout();
    QZ_LOG(p, QZ_LOG_TRACE, "QZ_Trace: gray = %d\n", 8192);
    QZ_LOG(p, QZ_LOG_SUMMARY, "QZ_Summary: temp = %.2f\n", static_cast<double>(36.5f));
    QZ_LOG(p, QZ_LOG_ERROR, "QZ_Error: status = %d\n", -19);
    return testing::internal::GetCapturedStdout();
}

// A log level with the complete output expected at it, in the order of the three calls above.
struct GateCase {
    int32_t level;
    const char *printed;
};

// The rows pin the thresholds from both sides. Trace prints at 1 but not at 2, so its threshold is
// 2; summary prints up to 2, so 3; error prints up to 4, so 5. Levels 5 and 6 are silent.
const GateCase kGate[] = {
    {0, "QZ_Trace: gray = 8192\nQZ_Summary: temp = 36.50\nQZ_Error: status = -19\n"},
    {1, "QZ_Trace: gray = 8192\nQZ_Summary: temp = 36.50\nQZ_Error: status = -19\n"},
    {2, "QZ_Summary: temp = 36.50\nQZ_Error: status = -19\n"},
    {3, "QZ_Error: status = -19\n"},
    {4, "QZ_Error: status = -19\n"},
    {5, ""},
    {6, ""},
};

class LogGate : public ::testing::TestWithParam<GateCase> {};

TEST_P(LogGate, ThresholdsOfTheThreeKinds) {
    qztest::Instance inst;
    ASSERT_EQ(inst.set(35, GetParam().level), QZ_OK);
    EXPECT_EQ(printAllLevels(static_cast<const QZ_Param *>(inst.handle())), GetParam().printed);
}

INSTANTIATE_TEST_SUITE_P(Frame, LogGate, ::testing::ValuesIn(kGate));

// The default level is 6. The gate is opened in between, so the last check shows that the reset
// restored the level.
TEST(Log, DefaultIsSilentAndAResetSilencesAgain) {
    qztest::Instance inst;
    const auto *p = static_cast<const QZ_Param *>(inst.handle());
    EXPECT_EQ(printAllLevels(p), "");
    ASSERT_EQ(inst.set(35, 0), QZ_OK);
    EXPECT_NE(printAllLevels(p), "");
    ASSERT_EQ(QZ_SetConfig(inst.handle(), QZ_CFG_RESET, nullptr, 0), QZ_OK);
    EXPECT_EQ(printAllLevels(p), "");
}

// The frame's own operations print nothing at any level: no stray output
// ever reaches the host's standard output from them.
TEST(Log, FrameOperationsPrintNothing) {
    // Level 0 opens the gate for all three kinds, so silence there means that no line is issued at
    // all, not that it was held back.
    for (int32_t level : {6, 0}) {
        testing::internal::CaptureStdout();
        {
            // The inner scope ends the instance's life before the capture ends, so its creation
            // and destruction are covered too.
            qztest::Instance inst;
            void *h = inst.handle();
            inst.set(35, level);
            inst.set(22, 1);
            // Failing calls belong to the test: 9 is out of range, 99 is an unknown id, and 13
            // below is an unknown key.
            inst.set(22, 9);
            inst.set(99, 0);
            QZ_ParamBatch batch{};
            batch.paramCount = 2;
            batch.params[0] = {19, 900};
            // Repeats the current level, so that applying the batch does not close the gate for
            // the calls after it.
            batch.params[1] = {35, level};
            QZ_SetConfig(h, QZ_CFG_SET_PARAMS, &batch, sizeof batch);
            QZ_GetConfig(h, QZ_GET_PARAMS, &batch, sizeof batch);
            QZ_LensParam lens{{100001, 0, 0, 0}, {0, 0, 0, 0}};
            QZ_SetConfig(h, QZ_CFG_LENS_PARAM, &lens, 32);
            QZ_SetConfig(h, QZ_CFG_PARTIAL_RESET, nullptr, 0);
            char text[256];
            QZ_GetConfig(h, QZ_GET_CALIB_VER, text, 256);
            QZ_GetConfig(h, QZ_GET_MODEL, text, 256);
            QZ_SetConfig(h, 13, nullptr, 0);
            // Placed last because it puts the level back to 6, which would mute the calls after
            // it.
            QZ_SetConfig(h, QZ_CFG_RESET, nullptr, 0);
        }
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "level " << level;
    }
}

}  // namespace
