// Temperature map of a whole frame.
#include "products/products.h"
#include "frame/frame.h"

int32_t QZ_GetTempMap(const QZ_Param *, const QZ_TempMapInput *, void *) { return QZ_ERR_NOT_BUILT; }
int32_t QZ_PixelSSEComp(const QZ_Param *, float, uint8_t, int32_t, float *) { return QZ_ERR_NOT_BUILT; }
int32_t QZ_PixelSSECompU16(const QZ_Param *, uint16_t, uint8_t, int32_t, uint16_t *) { return QZ_ERR_NOT_BUILT; }
