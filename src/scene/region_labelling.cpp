// Target segmentation and labelling.
#include "scene/scene.h"
#include "frame/frame.h"

int32_t QZ_TargetSizeCal(QZ_Param *) { return QZ_ERR_NOT_BUILT; }
int32_t QZ_GetConnectedRegion(QZ_Param *, const QZ_SSETargetInfo *) { return QZ_ERR_NOT_BUILT; }
int32_t QZ_ConnectedRegionParamCal(const QZ_Param *, float *) { return QZ_ERR_NOT_BUILT; }
