// Library frame: the layout of the instance memory, the reset, the runtime
// parameters, the query answers and the host lens table. The exported entry
// points that reach these live in api/.
#pragma once

#include <cstdint>

#include "base/qz_param.h"

// Status of an operation whose code is not written yet; it never leaves a
// finished build of the library.
constexpr int32_t QZ_ERR_NOT_BUILT = -999;

// Layout of the second memory block. Sizing (QZ_GetMemSize) and carving
// (QZ_Create) both go through qz_layoutSecondBlock, so they cannot disagree.
constexpr uint64_t QZ_MAX_SECOND_BLOCK = 2147482623u;
struct QZ_SecondBlockLayout {
    uint64_t gray2TempTab, frameScratch, grayHist, grayCumHist, labelMap, fsMap, labelEqTab,
        labHist, labRect, interParam, lensParam, labSum;  // byte offsets
    uint64_t need;                                       // total bytes
};
QZ_SecondBlockLayout qz_layoutSecondBlock(uint32_t width, uint32_t height, uint32_t fsMapMemFlag);

// Points the instance's region pointers into a second block of layout l and
// clears its small tables, so nothing later reads caller memory the library
// never wrote.
void QZ_AttachSecondBlock(QZ_Param *p, uint8_t *block, const QZ_SecondBlockLayout &l);

void QZ_ResetDefaults(QZ_Param *p);   // configuration key 3 (and creation)
void QZ_PartialReset(QZ_Param *p);    // configuration key 4

// Runtime parameters (configuration keys 1, 2, 5; query keys 1, 2).
int32_t QZ_CheckParam(const QZ_Param *p, const QZ_ParamRec *rec);
int32_t QZ_ApplyParam(QZ_Param *p, const QZ_ParamRec *rec);
int32_t QZ_SetParamBatch(QZ_Param *p, const QZ_ParamBatch *batch);
int32_t QZ_GetParam(QZ_ParamRec *rec, const QZ_Param *p);
int32_t QZ_GetParamBatch(QZ_ParamBatch *batch, const QZ_Param *p);

// Queries (QZ_GetConfig keys 3 to 8), after the boundary's null/key/size checks.
int32_t QZ_QueryCalibVersionText(const QZ_Param *p, char *out256);
int32_t QZ_QueryModelText(const QZ_Param *p, char *out256);
int32_t QZ_QueryInterParam(const QZ_Param *p, QZ_InterParam *out);

// Configuration key 12: check and keep the host lens table.
int32_t QZ_SetLensParam(QZ_Param *p, const QZ_LensParam *table);
