// QZ_Process and QZ_Process_OL: point measurement of an array of points. The
// operation checks its own arguments because the frame services that measure
// call it too.
#include "radiometry/radiometry.h"

extern "C" QZ_API int32_t QZ_Process(void *handle, uint32_t mode, QZ_MeasPoint *points, uint32_t count) {
    return QZ_ProcessPoints(static_cast<QZ_Param *>(handle), mode, points, count, false);
}
extern "C" QZ_API int32_t QZ_Process_OL(void *handle, uint32_t mode, QZ_MeasPoint *points, uint32_t count) {
    return QZ_ProcessPoints(static_cast<QZ_Param *>(handle), mode, points, count, true);
}
