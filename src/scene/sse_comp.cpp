// Size-of-source compensation.
#include "scene/scene.h"
#include "frame/frame.h"

int32_t QZ_SetSSETarget(QZ_Param *, QZ_SSETargetInfo *) { return QZ_ERR_NOT_BUILT; }
int32_t QZ_SSECompParamCal(QZ_Param *, uint8_t, float *) { return QZ_ERR_NOT_BUILT; }
int32_t QZ_SSECompProcess(QZ_Param *, QZ_SSECompInput *, float *) { return QZ_ERR_NOT_BUILT; }
int32_t QZ_SubSSECompProcess(QZ_Param *, const QZ_MeasPoint *, float *) { return QZ_ERR_NOT_BUILT; }
float QZ_SSEFactor(const QZ_Param *, float, bool) { return 1.0f; }
