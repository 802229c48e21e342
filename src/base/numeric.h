// Numeric helpers shared by the radiometric operations. All arithmetic is
// single precision unless a step says otherwise; conversions to integers
// truncate toward zero.
#pragma once

#include <cmath>
#include <cstdint>

#include "base/calib_param.h"

// Bound for treating a value as zero.
constexpr float QZ_EPS = 1.1920929e-7f;
// Bound for a temperature in kelvin.
constexpr float QZ_TEMP_EPS = 0.0001f;
constexpr float QZ_KELVIN = 273.15f;
constexpr int32_t QZ_GRAY_MAX = 16383;

// Truncation toward zero to a 32-bit integer. A value outside the 32-bit
// range (or NaN) gives INT32_MIN, the integer-indefinite value of the x86
// conversion instruction, instead of undefined behaviour.
inline int32_t qz_trunc(float v) {
    if (v > -2147483904.0f && v < 2147483648.0f) return static_cast<int32_t>(v);
    return INT32_MIN;
}
inline int32_t qz_trunc(double v) {
    if (v > -2147483649.0 && v < 2147483648.0) return static_cast<int32_t>(v);
    return INT32_MIN;
}
// Truncation toward zero to an unsigned 32-bit integer, wrapping like the
// 64-bit conversion a C compiler emits; out-of-range values and NaN give 0.
inline uint32_t qz_trunc_u32(float v) {
    if (v > -9.2233720e18f && v < 9.2233720e18f) return static_cast<uint32_t>(static_cast<int64_t>(v));
    return 0u;
}
inline uint32_t qz_trunc_u32(double v) {
    if (v > -9.2233720368547748e18 && v < 9.2233720368547748e18)
        return static_cast<uint32_t>(static_cast<int64_t>(v));
    return 0u;
}

// Fourth root taken as two single-precision square roots.
inline float qz_root4(float x) { return std::sqrt(std::sqrt(x)); }
inline float qz_pow4(float x) { return x * x * x * x; }

inline bool qz_nearZero(float v) { return v > -QZ_EPS && v < QZ_EPS; }

// The response uses F from calibration version 1027 on; below it, 1.
inline bool qz_useF(const QZ_CalibParam *cal) { return cal->version >= 1027u; }

// Denominator of the response P(T) = R / (exp(B / T) - F) + O, T in kelvin.
// Returns false when it lies within QZ_EPS of zero.
inline bool qz_planckDen(float B, float F, bool useF, float T, float *den) {
    *den = std::exp(B / T) - (useF ? F : 1.0f);
    return !qz_nearZero(*den);
}
inline float qz_planck(float R, float den, float O) { return R / den + O; }
