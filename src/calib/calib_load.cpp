// Load of a calibration block into the instance.
#include "calib/calib.h"
#include "frame/frame.h"

int32_t QZ_LoadCalibParam(QZ_Param *, const uint8_t *, int32_t) { return QZ_ERR_NOT_BUILT; }
