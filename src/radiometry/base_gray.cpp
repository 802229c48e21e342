// Base gray and its compensations.
#include "radiometry/radiometry.h"
#include "frame/frame.h"

int32_t QZ_CalcBaseGray(QZ_Param *) { return QZ_ERR_NOT_BUILT; }
int32_t QZ_CalcBaseGray_OL(QZ_Param *) { return QZ_ERR_NOT_BUILT; }
int32_t QZ_CompensateHEP(int32_t *, float, float, const float *) { return QZ_ERR_NOT_BUILT; }
int32_t QZ_CompensateHEP_ZOR(int32_t *, float, float, const float *, const QZ_Param *) { return QZ_ERR_NOT_BUILT; }
int32_t QZ_CompensateZeroSet(int32_t *, const QZ_Param *) { return QZ_ERR_NOT_BUILT; }
int32_t QZ_CompensateOptics(float, float, float, float, float, const float *, bool, int32_t *) { return QZ_ERR_NOT_BUILT; }
