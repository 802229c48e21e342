// Measurement aids: manual AGC, temporal smoothing, body temperature
// mapping, region analysis.
#pragma once

#include <cstdint>

#include "base/qz_param.h"

int32_t QZ_ManualAGCProcess(QZ_Param *p, QZ_AGCInput *in, uint8_t *grayChangeFlag);         // key 6
int32_t QZ_TempTDSmooth(const QZ_Param *p, QZ_TDSmoothInput *in, uint8_t *smoothFlag);      // key 7
int32_t QZ_GetBodyTempOffset(float ambientTemp, float surfaceTemp, uint8_t tableSet, float *out);  // key 4
int32_t QZ_RegionAnalysis(const QZ_RegionInfo *in, double *scratch, uint16_t width, uint32_t *regionFlag);  // key 5

// Manual AGC steps, exposed so the change rule can be checked apart from the
// conversion. QZ_AGCChangeFlag: 1 when |cur - pre| (signed 32-bit difference)
// is at least the threshold. QZ_AGCCommit: on a change of either bound, sets
// the output byte and stores both new grays in the host block; otherwise
// writes nothing.
uint8_t QZ_AGCChangeFlag(uint32_t curGray, uint32_t preGray, int32_t deltagrayThrd);
void QZ_AGCCommit(QZ_AGCInput *in, uint32_t curmaxGray, uint32_t curminGray, uint8_t maxChange, uint8_t minChange,
                  uint8_t *grayChangeFlag);

// Region analysis with the frame height: the region must lie inside a frame of
// width x height pixels. The form without the height can only bound the
// region's columns and bounds its rows by the largest frame height (65535).
int32_t QZ_RegionAnalysis(const QZ_RegionInfo *in, double *scratch, uint16_t width, uint16_t height,
                          uint32_t *regionFlag);

// The two passes of an analysed region (sides 5..384, inside the frame), on
// their own so that they can be checked against the plain computation.
// qz_regionSmooth writes the (w - 2) x (h - 2) smoothed grid to the scratch
// row by row and gives its sum (added in row order) and the count of values
// strictly inside the gray band. qz_regionSpread gives the sum of the squared
// deviations from the mean (in row order) and the count of grid points with
// all 8 neighbours whose gradient magnitude lies below flatThrd.
void qz_regionSmooth(const QZ_RegionInfo *in, double *scratch, uint16_t width, double *sum, uint32_t *inBand);
void qz_regionSpread(const double *grid, int32_t gw, int32_t gh, double mean, float flatThrd, double *sq,
                     uint32_t *flat);
