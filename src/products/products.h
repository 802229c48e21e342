// Frame products: gray-to-temperature tables, temperature map.
#pragma once

#include <cstdint>

#include "base/qz_param.h"

// Frame service key 1: builds the table of the current state and copies it to the host.
int32_t QZ_Gray2TempTableService(QZ_Param *p, const uint16_t *frame, QZ_TableOutput *out);
int32_t QZ_GetGray2TempTable(QZ_Param *p, const uint16_t *frame, const uint16_t *pBkgGray, const float *pCompValue);
int32_t QZ_GetGray2TempTableU16(QZ_Param *p, const uint16_t *frame, const uint16_t *pBkgGray,
                                const float *pCompValue);
int32_t QZ_MapBodyTemp(const QZ_Param *p, float *out, float temp);
int32_t QZ_MapBodyTempHyst(float temp, float *out);

// Frame service key 2.
int32_t QZ_GetTempMap(const QZ_Param *p, const QZ_TempMapInput *in, void *out);
int32_t QZ_PixelSSEComp(const QZ_Param *p, float temp, uint8_t label, int32_t index, float *out);
int32_t QZ_PixelSSECompU16(const QZ_Param *p, uint16_t code, uint8_t label, int32_t index, uint16_t *out);
// The map lookup without compensation: out[i] = table[clamp(frame[i] - shift)],
// eight pixels at a time, and its scalar twin from pixel `from` on; the
// clearing of the 16-bit map's second half likewise.
void QZ_TempMapLookup(const uint16_t *frame, const float *table, float *out, uint32_t n, int32_t shift);
void QZ_TempMapLookup(const uint16_t *frame, const uint16_t *table, uint16_t *out, uint32_t n, int32_t shift);
void QZ_TempMapLookupScalar(const uint16_t *frame, const float *table, float *out, uint32_t from, uint32_t n,
                            int32_t shift);
void QZ_TempMapLookupScalar(const uint16_t *frame, const uint16_t *table, uint16_t *out, uint32_t from,
                            uint32_t n, int32_t shift);
void QZ_ClearCodes(uint16_t *codes, uint32_t n);
void QZ_ClearCodesScalar(uint16_t *codes, uint32_t from, uint32_t n);

// Working data of one table build: the 256 interpolation nodes, each the
// exact conversion of one temperature of the span from -60 degC to the
// temperature of gray 16383.
struct QZ_TableNode {
    uint32_t gray;     // gray of the node temperature
    uint32_t x, y;     // pixel of the conversion (the image centre)
    float temp;        // degC
    int32_t status;    // status of the conversion
};
constexpr int QZ_TABLE_NODES = 256;
constexpr uint32_t QZ_TABLE_ENTRIES = 16384;

// The 257 exact conversions of a build (the top gray and the nodes).
int32_t QZ_CalcTableNodes(const QZ_Param *p, QZ_TableNode nodes[QZ_TABLE_NODES]);
// Fill of the instance table from the nodes: the node check, the flat ends,
// the linear segments, TempCRCOffset and pCompValue, and the per-gray
// compensations (with compensation on, the table is cleared first). The table
// builders run QZ_CalcTableNodes and then these.
int32_t QZ_FillGray2TempTable(QZ_Param *p, const QZ_TableNode nodes[QZ_TABLE_NODES], uint16_t bkgGray,
                              float compValue);
int32_t QZ_FillGray2TempTableU16(QZ_Param *p, const QZ_TableNode nodes[QZ_TABLE_NODES], uint16_t bkgGray,
                                 float compValue);
// One linear segment of a table, grays g0..g1, several entries at a time,
// and its scalar twin from gray `from` on (the fallback and the tail).
void QZ_FillTableSegment(float *tab, uint32_t g0, uint32_t g1, float slope, float t0, float off);
void QZ_FillTableSegmentScalar(float *tab, uint32_t g0, uint32_t from, uint32_t g1, float slope, float t0,
                               float off);
void QZ_FillTableSegmentU16(uint16_t *tab, uint32_t g0, uint32_t g1, uint32_t prevCode, uint32_t nodeCode,
                            int64_t offCode);
void QZ_FillTableSegmentU16Scalar(uint16_t *tab, uint32_t g0, uint32_t from, uint32_t g1, float slope, float base,
                                  int64_t offCode);
// Steps per kelvin of the 16-bit table for the current range.
uint32_t QZ_TableScaleU16(const QZ_Param *p);
