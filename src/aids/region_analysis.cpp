// Region analysis.
#include "aids/aids.h"
#include "frame/frame.h"

int32_t QZ_RegionAnalysis(const QZ_RegionInfo *, double *, uint16_t, uint32_t *) { return QZ_ERR_NOT_BUILT; }
