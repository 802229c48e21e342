// Frame telemetry and reference blackbody.
#pragma once

#include <cstdint>

#include "base/qz_param.h"

int32_t QZ_SetFrameData(QZ_Param *p, const uint16_t *frame);       // configuration key 7
int32_t QZ_SetFrameInfoRows(QZ_Param *p, const uint16_t *rows);     // configuration key 10
int32_t QZ_ParseFrameInfo(const uint16_t *row0, QZ_FrameInfo *info, uint32_t detectorType, const char *model,
                          float tempCodeScale, float tempCodeOffset);
int32_t QZ_ParseEnvInfo(const int32_t *row1, QZ_Param *p, uint8_t lensType);
void QZ_EstimateRiseTemp(float *rise, float curCavTemp, float *estAtmTemp, const float riseEstRec[7]);

int32_t QZ_SetBaseGray(QZ_Param *p, const uint16_t *frame);
int32_t QZ_CalcRefBBBaseTemp(QZ_Param *p);
uint32_t QZ_GetPosGray(const uint16_t *frame, uint16_t width, uint16_t height, int32_t x, int32_t y);
// True when pixel (x, y) lies inside a width x height frame; QZ_GetPosGray has
// no gray for a position outside (it answers 0), so its callers check first.
bool QZ_PosInFrame(uint16_t width, uint16_t height, int32_t x, int32_t y);
int32_t QZ_PointTempProcess(QZ_Param *p, const uint16_t *frame, QZ_PointTempInput *block, uint32_t mode);
