// Conversion of the alternative fixed-point block.
#include "calib/calib.h"
#include "frame/frame.h"

int32_t QZ_ConvertAltCalib(QZ_Param *, const uint8_t *) { return QZ_ERR_NOT_BUILT; }
