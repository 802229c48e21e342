// Candidate fast paths for the library's hot loops, written to the
// library's rules (no allocation, only the caller's and the instance's
// memory) so they can move into src/ as they are. The benchmark measures
// them beside the library's current code (QZ_BENCH_CANDIDATES=1) and checks
// that their results are bit-identical to it before timing.
#pragma once

#include <cstdint>

#include "frame/qz_param.h"
#include "products/products.h"

namespace qzcand {

// Temperature map lookup without compensation: out[i] = table[clamp(gray[i]
// - shift, 0, 16383)], eight grays at a time.
void lookupF32(const uint16_t *frame, const float *table, float *out, uint32_t n, int32_t shift);
void lookupU16(const uint16_t *frame, const uint16_t *table, uint16_t *out, uint32_t n, int32_t shift);
// The zero second half of a 16-bit map.
void zeroCodes(uint16_t *out, uint32_t n);

// Table fill of the builds without per-gray compensation (tableCompFlag not
// 1): the same entries as QZ_FillGray2TempTable / ...U16.
int32_t fillTable(QZ_Param *p, const QZ_TableNode nodes[QZ_TABLE_NODES], float compValue);
int32_t fillTableU16(QZ_Param *p, const QZ_TableNode nodes[QZ_TABLE_NODES], float compValue);

// QZ_CalcBkgGray with the counting split over the two histograms of the
// instance.
int32_t calcBkgGray(QZ_Param *p, const uint16_t *frame, uint16_t *pBkgGray, float trimRatio);

// The own-labeller path of configuration key 8 (QZ_TargetSizeCal with
// iveCCLFlag 0, fsMapFlag 0): background gray, mask, labelling.
int32_t targetSizeCal(QZ_Param *p);
// QZ_GetConnectedRegion for the case without the factor map (fsMapFlag 0).
int32_t connectedRegion(QZ_Param *p);

}  // namespace qzcand
