// Shared fixture of the radiometric tests: an instance whose calibration area
// holds a test block, with helpers for the reference formulas the tests
// compute on their own.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/qz_param.h"
#include "qzrad.h"
#include "radiometry/radiometry.h"
#include "support/calib_builder.h"
#include "support/instance.h"

namespace radiotest {

class Radio : public ::testing::Test {
protected:
    qztest::Instance inst;
    QZ_Param *p = nullptr;
    QZ_CalibParam cal = qztest::makeCalib();

    void SetUp() override {
        p = static_cast<QZ_Param *>(inst.handle());
        install();
    }
    // Puts `cal` into the calibration area as it stands (the tests of single
    // operations bypass the load and its lens derivation).
    void install() { std::memcpy(static_cast<void *>(p->pCalibParam), &cal, sizeof cal); }

    // Output of fn() on standard output.
    template <typename Fn>
    static std::string captured(Fn fn) {
        testing::internal::CaptureStdout();
        fn();
        return testing::internal::GetCapturedStdout();
    }
};

inline bool contains(const std::string &s, const std::string &part) { return s.find(part) != std::string::npos; }
inline int occurrences(const std::string &s, const std::string &part) {
    int n = 0;
    for (std::size_t at = s.find(part); at != std::string::npos; at = s.find(part, at + part.size())) ++n;
    return n;
}

inline QZ_MeasPoint point(uint32_t gray, float emiss = 1.0f, float refTemp = 20.0f, float distanceM = 10.0f) {
    QZ_MeasPoint pt{};
    pt.gray = gray;
    pt.emiss = emiss;
    pt.refTemp = refTemp;
    pt.distance = distanceM;
    return pt;
}

// The response written out in single precision: trunc(R / (exp(B/T) - F) + O).
inline int32_t refResponseGray(float R, float B, float O, float F, float T) {
    const float den = std::exp(B / T) - F;
    return static_cast<int32_t>(R / den + O);
}

}  // namespace radiotest
