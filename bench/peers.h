// What a host would write itself in place of the library's fast paths: the
// plain passes and straightforward implementations the benchmark measures
// the library against. None of these is used by the library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "qzrad.h"

namespace qzbench {

// The memory-bandwidth floor of a temperature map: read every gray once and
// write the same output bytes as the map (4 per pixel), with no lookup.
void widenPass(const uint16_t *frame, float *out, std::size_t n);
void copyPassU16(const uint16_t *frame, uint16_t *out, std::size_t n);  // n codes, then n zero codes

// Trimmed mean of a frame through std::nth_element: the mean of the grays
// ranked from floor(p n) up to n - floor(p n) - 1. `work` must hold n grays.
uint16_t trimmedMeanNthElement(const uint16_t *frame, std::size_t n, double p, uint16_t *work);

// The measurement state a host would keep after one pass of the library:
// detector response, response rates, base gray, air temperature, range
// limits and the distance fit, all in double precision.
struct PointModel {
    double R, B, O, F;
    double rate1, rate2;
    double baseGray;
    double atmTemp;          // degC
    double tmin, tmax;       // degC
    double shortDist, long0, long1;
    double calibDistanceM;
};
PointModel pointModelOf(const void *handle);

// QZ_Process mode 0 and 1, written straight from the formulas in double
// precision: transmittance by the distance fit once per distinct distance,
// then every point converted; mode 0 also picks the largest temperature for
// the gain decision. Returns the number of points that failed.
int grayToTempDouble(const PointModel &m, QZ_MeasPoint *pts, std::size_t n, double *maxTemp);
int tempToGrayDouble(const PointModel &m, QZ_MeasPoint *pts, std::size_t n);

}  // namespace qzbench
