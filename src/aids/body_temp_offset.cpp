// Body temperature offset tables.
#include "aids/aids.h"
#include "frame/frame.h"

int32_t QZ_GetBodyTempOffset(float, float, uint8_t, float *) { return QZ_ERR_NOT_BUILT; }
