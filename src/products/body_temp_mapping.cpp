// Body temperature mapping of table temperatures.
#include "products/products.h"
#include "frame/frame.h"

int32_t QZ_MapBodyTemp(const QZ_Param *, float *, float) { return QZ_ERR_NOT_BUILT; }
int32_t QZ_MapBodyTempHyst(float, float *) { return QZ_ERR_NOT_BUILT; }
