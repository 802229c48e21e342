// Conversion of the legacy block layout.
#include "calib/calib.h"
#include "frame/frame.h"

int32_t QZ_ConvertLegacyCalib(QZ_CalibParam *, uint8_t *) { return QZ_ERR_NOT_BUILT; }
