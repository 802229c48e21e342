// Measurement aids: manual AGC, temporal smoothing, body temperature
// mapping, region analysis.
#pragma once

#include <cstdint>

#include "frame/qz_param.h"

int32_t QZ_ManualAGCProcess(QZ_Param *p, QZ_AGCInput *in, uint8_t *grayChangeFlag);         // key 6
int32_t QZ_TempTDSmooth(const QZ_Param *p, QZ_TDSmoothInput *in, uint8_t *smoothFlag);      // key 7
int32_t QZ_GetBodyTempOffset(float ambientTemp, float surfaceTemp, uint8_t tableSet, float *out);  // key 4
int32_t QZ_RegionAnalysis(const QZ_RegionInfo *in, double *scratch, uint16_t width, uint32_t *regionFlag);  // key 5
