// Atmospheric transmittance.
#include "radiometry/radiometry.h"
#include "frame/frame.h"

int32_t QZ_SetAtmTrsmit(const QZ_Param *, QZ_AtmParam *) { return QZ_ERR_NOT_BUILT; }
int32_t QZ_CalcAtmTrsmit(float *, const QZ_AtmParam *, const float *) { return QZ_ERR_NOT_BUILT; }
