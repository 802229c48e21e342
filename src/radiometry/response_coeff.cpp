// Response coefficients of the current state.
#include "radiometry/radiometry.h"
#include "frame/frame.h"

int32_t QZ_CalcRealRespnsCoeff(QZ_Param *) { return QZ_ERR_NOT_BUILT; }
int32_t QZ_CalcRealRespnsCoeff_OL(QZ_Param *) { return QZ_ERR_NOT_BUILT; }
