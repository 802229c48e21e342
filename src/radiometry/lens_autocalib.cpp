// Lens auto-calibration.
#include "radiometry/radiometry.h"
#include "frame/frame.h"

int32_t QZ_AutoCalibLens(QZ_Param *, float *, float *) { return QZ_ERR_NOT_BUILT; }
