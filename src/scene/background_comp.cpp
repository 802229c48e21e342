// Background compensation.
#include "scene/scene.h"
#include "frame/frame.h"

int32_t QZ_CalcBkgGray(QZ_Param *, const uint16_t *, uint16_t *, float) { return QZ_ERR_NOT_BUILT; }
int32_t QZ_CalcEnableGray(const QZ_Param *, uint16_t *) { return QZ_ERR_NOT_BUILT; }
int32_t QZ_BkgTempProcess(QZ_Param *, const QZ_BkgTempInput *, float *) { return QZ_ERR_NOT_BUILT; }
int32_t FSQZ_BkgTempProcess(const QZ_Param *, const QZ_BkgTempInput *, const uint16_t *, float *) { return QZ_ERR_NOT_BUILT; }
