// The placeholder calibration block that a reset leaves in the instance until
// the host loads the camera's own block.
#include <cstring>

#include "calib/calib.h"

void QZ_WriteDefaultCalib(QZ_CalibParam *area) {
    std::memset(static_cast<void *>(area), 0, sizeof(QZ_CalibParam));
    area->version = 1028;
    area->calibSize = QZ_CALIB_SIZE;
    area->detectorType = 32;
    area->rangeMinTemp[0] = -60;
    area->rangeMinTemp[1] = -60;
    area->rangeMaxTemp[0] = 180;
    area->rangeMaxTemp[1] = 650;
}
