// Reference blackbody and smoothed point grays.
#include "telemetry/telemetry.h"
#include "frame/frame.h"

int32_t QZ_SetBaseGray(QZ_Param *, const uint16_t *) { return QZ_ERR_NOT_BUILT; }
int32_t QZ_CalcRefBBBaseTemp(QZ_Param *) { return QZ_ERR_NOT_BUILT; }
uint32_t QZ_GetPosGray(const uint16_t *, uint16_t, uint16_t, int32_t, int32_t) { return 0; }
int32_t QZ_PointTempProcess(QZ_Param *, const uint16_t *, QZ_PointTempInput *, uint32_t) { return QZ_ERR_NOT_BUILT; }
