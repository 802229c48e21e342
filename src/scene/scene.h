// Scene compensation: background, size-of-source, target labelling.
#pragma once

#include <cstdint>

#include "base/qz_param.h"

// Background compensation.
int32_t QZ_CalcBkgGray(QZ_Param *p, const uint16_t *frame, uint16_t *pBkgGray, float trimRatio);
// The range scan of the background gray: OR of all grays (above 16383
// exactly when some gray is), lowest and highest gray of frame[0..n-1]
// (0xFFFF and 0 for an empty frame). The vector form and its scalar twin.
void qz_scanGrays(const uint16_t *frame, uint32_t n, uint32_t *orAll, uint32_t *lo, uint32_t *hi);
void qz_scanGraysScalar(const uint16_t *frame, uint32_t n, uint32_t *orAll, uint32_t *lo, uint32_t *hi);
int32_t QZ_CalcEnableGray(const QZ_Param *p, uint16_t *pEnableGray);
int32_t QZ_BkgTempProcess(QZ_Param *p, const QZ_BkgTempInput *in, float *pBkgCompValue);   // frame service key 8
int32_t FSQZ_BkgTempProcess(const QZ_Param *p, const QZ_BkgTempInput *target, const uint16_t *pBkgGray,
                            float *pBkgCompValue);

// Background compensation steps shared by QZ_BkgTempProcess,
// FSQZ_BkgTempProcess and the table builders of products/. The setup holds
// what depends only on the instance state, so a table build computes it once
// instead of per gray.
struct QZ_BkgCompSetup {
    uint16_t enableGray;    // pEnableGray: gray of a blackbody at enableTemp
    int32_t baseDiffGray;   // pBaseDiffGray: base difference in current gray units, after TempCoeff
    float tempCoeff;        // TempCoeff
};
// The enable gray, the base difference and TempCoeff.
int32_t QZ_PrepareBkgComp(const QZ_Param *p, QZ_BkgCompSetup *setup);
// The compensation of one target gray over a background gray, with the
// operation's log lines (prefix "QZ_BkgTempProcess" or "FSQZ_BkgTempProcess").
int32_t QZ_ApplyBkgComp(const QZ_Param *p, const QZ_BkgCompSetup *setup, uint16_t targetGray, uint16_t bkgGray,
                        const char *logPrefix, float *pBkgCompValue);

// Size-of-source compensation.
int32_t QZ_SetSSETarget(QZ_Param *p, QZ_SSETargetInfo *data);   // configuration key 8 sequence
int32_t QZ_SSECompParamCal(QZ_Param *p, uint8_t pointIndex, float *K);
int32_t QZ_SSECompProcess(QZ_Param *p, QZ_SSECompInput *in, float out[4]);
int32_t QZ_SubSSECompProcess(QZ_Param *p, const QZ_MeasPoint points[4], float out[4]);

// Target labelling.
int32_t QZ_TargetSizeCal(QZ_Param *p);
int32_t QZ_GetConnectedRegion(QZ_Param *p, const QZ_SSETargetInfo *block);
int32_t QZ_ConnectedRegionParamCal(const QZ_Param *p, float K[256]);
// Steps of the own labeller: the target mask of a frame (band or outlier
// test against the reference gray), sixteen pixels at a time, and its scalar
// twin; the first target byte of a mask row from x on, eight bytes at a time,
// and its bytewise twin.
void qz_buildTargetMask(uint8_t *mask, const uint16_t *frame, uint32_t n, uint16_t reference, uint16_t thr,
                        bool band);
void qz_buildTargetMaskScalar(uint8_t *mask, const uint16_t *frame, uint32_t n, uint16_t reference, uint16_t thr,
                              bool band);
uint32_t qz_skipBackground(const uint8_t *row, uint32_t x, uint32_t w);
uint32_t qz_skipBackgroundBytes(const uint8_t *row, uint32_t x, uint32_t w);
// Size-of-source factor K(D) of the current lens and range; withFloor applies
// the tagDiameter floor of the area mode.
float QZ_SSEFactor(const QZ_Param *p, float diameter, bool withFloor);
// Apparent diameter of a region: square root of its pixel count, taken in
// double precision and then rounded to float.
float qz_regionDiameter(uint32_t pixelCount);
