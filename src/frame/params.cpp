// Runtime parameters: range checks, writes and reads of the parameter ids.
#include "frame/frame.h"
#include "frame/frame.h"

int32_t QZ_CheckParam(const QZ_Param *, const QZ_ParamRec *) { return QZ_ERR_NOT_BUILT; }
int32_t QZ_ApplyParam(QZ_Param *, const QZ_ParamRec *) { return QZ_ERR_NOT_BUILT; }
int32_t QZ_SetParamBatch(QZ_Param *, const QZ_ParamBatch *) { return QZ_ERR_NOT_BUILT; }
int32_t QZ_GetParam(QZ_ParamRec *, const QZ_Param *) { return QZ_ERR_NOT_BUILT; }
int32_t QZ_GetParamBatch(QZ_ParamBatch *, const QZ_Param *) { return QZ_ERR_NOT_BUILT; }
