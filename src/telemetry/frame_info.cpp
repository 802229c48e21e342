// Frame telemetry: information rows and the rise estimation.
#include "telemetry/telemetry.h"
#include "frame/frame.h"

int32_t QZ_SetFrameData(QZ_Param *, const uint16_t *) { return QZ_ERR_NOT_BUILT; }
int32_t QZ_SetFrameInfoRows(QZ_Param *, const uint16_t *) { return QZ_ERR_NOT_BUILT; }
int32_t QZ_ParseFrameInfo(const uint16_t *, QZ_FrameInfo *, uint32_t, const char *, float, float) { return QZ_ERR_NOT_BUILT; }
int32_t QZ_ParseEnvInfo(const int32_t *, QZ_Param *, uint8_t) { return QZ_ERR_NOT_BUILT; }
void QZ_EstimateRiseTemp(float *, float, float *, const float *) {}
