// Temporal smoothing of point temperatures.
#include "aids/aids.h"
#include "frame/frame.h"

int32_t QZ_TempTDSmooth(const QZ_Param *, QZ_TDSmoothInput *, uint8_t *) { return QZ_ERR_NOT_BUILT; }
