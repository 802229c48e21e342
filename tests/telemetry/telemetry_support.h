// Shared pieces of the telemetry tests: an instance with the test camera's
// calibration in place, and a runner for checks that need the process-wide
// state of a freshly loaded library.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "base/qz_param.h"
#include "frame/frame.h"
#include "support/calib_builder.h"
#include "support/frame_builder.h"
#include "support/instance.h"

namespace telem {

// The test camera with temperature codes in centidegrees (the encoder's
// default codec).
inline QZ_CalibParam cameraCalib() {
    QZ_CalibParam cal = qztest::makeCalib();
    qztest::setCodec(cal);
    return cal;
}

// An instance whose calibration area holds `cal`, written directly (the
// calibration load is not under test here).
struct Camera {
    qztest::Instance inst;
    QZ_Param *p;
    explicit Camera(int32_t width = 64, int32_t height = 48, const QZ_CalibParam &cal = cameraCalib())
        : inst(width, height), p(static_cast<QZ_Param *>(inst.handle())) {
        *p->pCalibParam = cal;
    }
    int32_t setFrame(std::vector<uint16_t> &frame) {
        return QZ_SetConfig(p, QZ_CFG_FRAME, frame.data(), static_cast<int32_t>(frame.size() * 2));
    }
    int32_t setRows(std::vector<uint16_t> &rows) {
        return QZ_SetConfig(p, QZ_CFG_FRAME_INFO, rows.data(), static_cast<int32_t>(rows.size() * 2));
    }
};

// Runs `body` in a newly started copy of this test program (gtest's
// threadsafe death-test style re-executes the binary for this one test), so
// the process-wide values start as the library is loaded, whatever ran
// before. `body` returns true when every check held; it reports failures on
// stderr with FRESH_CHECK.
template <class F>
void runInFreshProcess(F body) {
#if QZ_TESTS_EMULATED
    // Under qemu-user the program cannot start itself again. CTest runs each
    // test in a process of its own, so a forked child also begins with the
    // values as loaded.
    GTEST_FLAG_SET(death_test_style, "fast");
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
#endif
    EXPECT_EXIT(
        {
            const bool ok = body();
            std::fflush(stderr);
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

#define FRESH_CHECK(ok, cond)                                                      \
    do {                                                                           \
        if (!(cond)) {                                                             \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            (ok) = false;                                                          \
        }                                                                          \
    } while (0)

}  // namespace telem
