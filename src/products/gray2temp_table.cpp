// Gray-to-temperature tables and body temperature mapping.
#include "products/products.h"
#include "frame/frame.h"

int32_t QZ_Gray2TempTableService(QZ_Param *, const uint16_t *, QZ_TableOutput *) { return QZ_ERR_NOT_BUILT; }
int32_t QZ_GetGray2TempTable(QZ_Param *, const uint16_t *, const uint16_t *, const float *) { return QZ_ERR_NOT_BUILT; }
int32_t QZ_GetGray2TempTableU16(QZ_Param *, const uint16_t *, const uint16_t *, const float *) { return QZ_ERR_NOT_BUILT; }
