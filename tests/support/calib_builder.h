// Calibration blocks for tests: a plausible camera of the current form that a
// test adjusts field by field before loading it.
#pragma once

#include <cstdint>
#include <vector>

#include "base/calib_param.h"

namespace qztest {

// Standard response of the test camera: P(T) = R / (exp(B / T) - F) + O.
// With these values a blackbody from -20 to 150 degC spans grays of about
// 1380 to 15380.
constexpr float kStdR = 516800.0f;
constexpr float kStdB = 1500.0f;
constexpr float kStdO = 0.0f;
constexpr float kStdF = 1.0f;

// A current-form block (version 1028, detector type 32): ranges -20..150 and
// 100..650 degC, every lens/range record calibrated at 25 degC cavity and
// sensor temperature with unit gain and zero offset, unit optics
// transmittance, telemetry code scale 0.01 and offset -273.15 (codes in
// centikelvin), a neutral atmosphere fit, gain thresholds 140 / 130 degC.
QZ_CalibParam makeCalib();

// The block as bytes, for configuration key 6.
std::vector<uint8_t> calibBytes(const QZ_CalibParam &cal);

}  // namespace qztest
