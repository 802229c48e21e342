// Gray and temperature conversions of one point.
#include "radiometry/radiometry.h"
#include "frame/frame.h"

int32_t QZ_Gray2Temp(float *, const QZ_Param *, const QZ_MeasPoint *, float) { return QZ_ERR_NOT_BUILT; }
int32_t QZ_Temp2Gray(uint32_t *, const QZ_Param *, const QZ_MeasPoint *, float) { return QZ_ERR_NOT_BUILT; }
int32_t QZ_BBtemp2Objtemp(float *, const QZ_Param *, const QZ_MeasPoint *, float, float) { return QZ_ERR_NOT_BUILT; }
int32_t QZ_Objtemp2BBtemp(float *, const QZ_Param *, const QZ_MeasPoint *, float) { return QZ_ERR_NOT_BUILT; }
