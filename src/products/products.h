// Frame products: frame-service dispatch, gray-to-temperature tables,
// temperature map.
#pragma once

#include <cstdint>

#include "frame/qz_param.h"

// QZ_SubFunction after the boundary's null checks.
int32_t QZ_DispatchFrameService(QZ_Param *p, int32_t key, void *input, uint32_t inSize, void *output,
                                int32_t outSize, uint32_t extra);

// Frame service key 1: builds the table of the current state and copies it to the host.
int32_t QZ_Gray2TempTableService(QZ_Param *p, const uint16_t *frame, QZ_TableOutput *out);
int32_t QZ_GetGray2TempTable(QZ_Param *p, const uint16_t *frame, const uint16_t *pBkgGray, const float *pCompValue);
int32_t QZ_GetGray2TempTableU16(QZ_Param *p, const uint16_t *frame, const uint16_t *pBkgGray,
                                const float *pCompValue);
int32_t QZ_MapBodyTemp(const QZ_Param *p, float *out, float temp);
int32_t QZ_MapBodyTempHyst(float temp, float *out);

// Frame service key 2.
int32_t QZ_GetTempMap(const QZ_Param *p, const QZ_TempMapInput *in, void *out);
int32_t QZ_PixelSSEComp(const QZ_Param *p, float temp, uint8_t label, int32_t index, float *out);
int32_t QZ_PixelSSECompU16(const QZ_Param *p, uint16_t code, uint8_t label, int32_t index, uint16_t *out);
