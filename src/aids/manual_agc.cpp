// Manual AGC span.
#include "aids/aids.h"
#include "frame/frame.h"

int32_t QZ_ManualAGCProcess(QZ_Param *, QZ_AGCInput *, uint8_t *) { return QZ_ERR_NOT_BUILT; }
