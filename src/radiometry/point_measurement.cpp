// Point measurement: QZ_Process and the gain level.
#include "radiometry/radiometry.h"
#include "frame/frame.h"

int32_t QZ_ProcessPoints(QZ_Param *, uint32_t, QZ_MeasPoint *, uint32_t, bool) { return QZ_ERR_NOT_BUILT; }
int32_t QZ_CalcGainLevel(QZ_Param *, const QZ_MeasPoint *, uint32_t) { return QZ_ERR_NOT_BUILT; }

extern "C" QZ_API int32_t QZ_Process(void *handle, uint32_t mode, QZ_MeasPoint *points, uint32_t count) {
    return QZ_ProcessPoints(static_cast<QZ_Param *>(handle), mode, points, count, false);
}
extern "C" QZ_API int32_t QZ_Process_OL(void *handle, uint32_t mode, QZ_MeasPoint *points, uint32_t count) {
    return QZ_ProcessPoints(static_cast<QZ_Param *>(handle), mode, points, count, true);
}
