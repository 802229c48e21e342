/* Every field of every record of qzrad.h with the byte offset the records
 * are specified with, and the slot it occupies (an address: 8 bytes on
 * every host). Included by a C and a C++ translation unit, so that both
 * languages are held to the same bytes, on 32- and 64-bit hosts.
 *
 * QZ_FIELD(record, field, offset, slot bytes, is an address) */
#define QZ_LAYOUT_FIELDS(QZ_FIELD)                                  \
    QZ_FIELD(QZ_CreateParam, width, 0, 4, 0)                        \
    QZ_FIELD(QZ_CreateParam, height, 4, 4, 0)                       \
    QZ_FIELD(QZ_CreateParam, fsMapMemFlag, 8, 4, 0)                 \
    QZ_FIELD(QZ_MemTab, base, 0, 8, 1)                              \
    QZ_FIELD(QZ_MemTab, size, 8, 4, 0)                              \
    QZ_FIELD(QZ_MemTab, alignment, 12, 4, 0)                        \
    QZ_FIELD(QZ_MemTab, reserved, 16, 4, 0)                         \
    QZ_FIELD(QZ_MemTab, memAttr, 20, 4, 0)                          \
    QZ_FIELD(QZ_ParamRec, paramId, 0, 4, 0)                         \
    QZ_FIELD(QZ_ParamRec, paramValue, 4, 4, 0)                      \
    QZ_FIELD(QZ_ParamBatch, paramCount, 0, 4, 0)                    \
    QZ_FIELD(QZ_ParamBatch, params, 4, 2048, 0)                     \
    QZ_FIELD(QZ_MeasPoint, status, 0, 4, 0)                         \
    QZ_FIELD(QZ_MeasPoint, gray, 4, 4, 0)                           \
    QZ_FIELD(QZ_MeasPoint, x, 8, 4, 0)                              \
    QZ_FIELD(QZ_MeasPoint, y, 12, 4, 0)                             \
    QZ_FIELD(QZ_MeasPoint, temp, 16, 4, 0)                          \
    QZ_FIELD(QZ_MeasPoint, emiss, 20, 4, 0)                         \
    QZ_FIELD(QZ_MeasPoint, refTemp, 24, 4, 0)                       \
    QZ_FIELD(QZ_MeasPoint, distance, 28, 4, 0)                      \
    QZ_FIELD(QZ_MeasPoint, tempInt, 32, 4, 0)                       \
    QZ_FIELD(QZ_InterParam, BaseGray_inter, 0, 4, 0)                \
    QZ_FIELD(QZ_InterParam, reviseRate1, 4, 4, 0)                   \
    QZ_FIELD(QZ_InterParam, reviseRate2, 8, 4, 0)                   \
    QZ_FIELD(QZ_InterParam, spare, 12, 4, 0)                        \
    QZ_FIELD(QZ_LensParam, k_lens, 0, 16, 0)                        \
    QZ_FIELD(QZ_LensParam, b_lens, 16, 16, 0)                       \
    QZ_FIELD(QZ_TableOutput, tableScale, 0, 4, 0)                   \
    QZ_FIELD(QZ_TableOutput, tableOffset, 4, 4, 0)                  \
    QZ_FIELD(QZ_TableOutput, table, 8, 8, 1)                        \
    QZ_FIELD(QZ_TempMapInput, frame, 0, 8, 1)                       \
    QZ_FIELD(QZ_TempMapInput, table, 8, 8, 1)                       \
    QZ_FIELD(QZ_GrayTempRec, prevGray, 0, 2, 0)                     \
    QZ_FIELD(QZ_GrayTempRec, gray, 2, 2, 0)                         \
    QZ_FIELD(QZ_GrayTempRec, x, 4, 4, 0)                            \
    QZ_FIELD(QZ_GrayTempRec, y, 8, 4, 0)                            \
    QZ_FIELD(QZ_GrayTempRec, temp, 12, 4, 0)                        \
    QZ_FIELD(QZ_GrayTempRec, status, 16, 4, 0)                      \
    QZ_FIELD(QZ_PointTempInput, rec, 0, 60, 0)                      \
    QZ_FIELD(QZ_PointTempInput, spare, 60, 4, 0)                    \
    QZ_FIELD(QZ_PointTempInput, frame, 64, 8, 1)                    \
    QZ_FIELD(QZ_BodyTempInput, ambientTemp, 0, 4, 0)                \
    QZ_FIELD(QZ_BodyTempInput, surfaceTemp, 4, 4, 0)                \
    QZ_FIELD(QZ_RegionInfo, regionX, 0, 4, 0)                       \
    QZ_FIELD(QZ_RegionInfo, regionY, 4, 4, 0)                       \
    QZ_FIELD(QZ_RegionInfo, regionWidth, 8, 4, 0)                   \
    QZ_FIELD(QZ_RegionInfo, regionHeight, 12, 4, 0)                 \
    QZ_FIELD(QZ_RegionInfo, frame, 16, 8, 1)                        \
    QZ_FIELD(QZ_RegionInfo, grayHigh, 24, 2, 0)                     \
    QZ_FIELD(QZ_RegionInfo, grayLow, 26, 2, 0)                      \
    QZ_FIELD(QZ_RegionInfo, stdCoeff, 28, 4, 0)                     \
    QZ_FIELD(QZ_RegionInfo, gradCoeff, 32, 4, 0)                    \
    QZ_FIELD(QZ_RegionInfo, spare, 36, 4, 0)                        \
    QZ_FIELD(QZ_AGCInput, maxPoint, 0, 36, 0)                       \
    QZ_FIELD(QZ_AGCInput, minPoint, 36, 36, 0)                      \
    QZ_FIELD(QZ_AGCInput, deltagrayThrd, 72, 4, 0)                  \
    QZ_FIELD(QZ_AGCInput, premaxGray, 76, 4, 0)                     \
    QZ_FIELD(QZ_AGCInput, preminGray, 80, 4, 0)                     \
    QZ_FIELD(QZ_TDSmoothInput, cur, 0, 144, 0)                      \
    QZ_FIELD(QZ_TDSmoothInput, smooth, 144, 144, 0)                 \
    QZ_FIELD(QZ_TDSmoothInput, diffTempTh, 288, 4, 0)               \
    QZ_FIELD(QZ_TDSmoothInput, tempTimeSmoothLength, 292, 4, 0)     \
    QZ_FIELD(QZ_BkgTempInput, frame, 0, 8, 1)                       \
    QZ_FIELD(QZ_BkgTempInput, pTargetGray, 8, 2, 0)                 \
    QZ_FIELD(QZ_BkgTempInput, spare, 10, 6, 0)                      \
    QZ_FIELD(QZ_SSECompInput, points, 0, 144, 0)                    \
    QZ_FIELD(QZ_SSECompInput, preObjDiameter, 144, 16, 0)           \
    QZ_FIELD(QZ_SSETargetInfo, srcImage, 0, 8, 1)                   \
    QZ_FIELD(QZ_SSETargetInfo, frame, 8, 8, 1)                      \
    QZ_FIELD(QZ_SSETargetInfo, maskImage, 16, 8, 1)                 \
    QZ_FIELD(QZ_SSETargetInfo, labelImage, 24, 8, 1)                \
    QZ_FIELD(QZ_SSETargetInfo, regionTableWord, 32, 8, 1)           \
    QZ_FIELD(QZ_SSETargetInfo, regionTable, 40, 8, 1)               \
    QZ_FIELD(QZ_SSETargetInfo, compDeltaTempThrd, 48, 4, 0)         \
    QZ_FIELD(QZ_SSETargetInfo, spare, 52, 4, 0)                     \
    QZ_FIELD(QZ_SSETargetInfo, points, 56, 144, 0)                  \
    QZ_FIELD(QZ_SSETargetInfo, preObjDiameter, 200, 16, 0)          \
    QZ_FIELD(QZ_IveImage, type, 0, 4, 0)                            \
    QZ_FIELD(QZ_IveImage, pad0, 4, 4, 0)                            \
    QZ_FIELD(QZ_IveImage, addrWord, 8, 8, 0)                        \
    QZ_FIELD(QZ_IveImage, pad1, 16, 16, 0)                          \
    QZ_FIELD(QZ_IveImage, addr, 32, 8, 0)                           \
    QZ_FIELD(QZ_IveImage, pad2, 40, 16, 0)                          \
    QZ_FIELD(QZ_IveImage, stride, 56, 4, 0)                         \
    QZ_FIELD(QZ_IveImage, pad3, 60, 8, 0)                           \
    QZ_FIELD(QZ_IveImage, width, 68, 4, 0)                          \
    QZ_FIELD(QZ_IveImage, height, 72, 4, 0)                         \
    QZ_FIELD(QZ_IveImage, bytes, 76, 4, 0)                          \
    QZ_FIELD(QZ_IveImage, zero, 80, 4, 0)                           \
    QZ_FIELD(QZ_IveImage, pad4, 84, 4, 0)                           \
    QZ_FIELD(QZ_IveSegCtrl, mode, 0, 4, 0)                          \
    QZ_FIELD(QZ_IveSegCtrl, zero, 4, 4, 0)                          \
    QZ_FIELD(QZ_IveSegCtrl, low, 8, 2, 0)                           \
    QZ_FIELD(QZ_IveSegCtrl, high, 10, 2, 0)                         \
    QZ_FIELD(QZ_IveSegCtrl, below, 12, 1, 0)                        \
    QZ_FIELD(QZ_IveSegCtrl, inside, 13, 1, 0)                       \
    QZ_FIELD(QZ_IveSegCtrl, above, 14, 1, 0)                        \
    QZ_FIELD(QZ_IveSegCtrl, pad, 15, 1, 0)                          \
    QZ_FIELD(QZ_IveLabelCtrl, mode, 0, 4, 0)                        \
    QZ_FIELD(QZ_IveLabelCtrl, one, 4, 4, 0)                         \
    QZ_FIELD(QZ_IveLabelCtrl, nine, 8, 2, 0)                        \
    QZ_FIELD(QZ_IveLabelCtrl, two, 10, 2, 0)                        \
    QZ_FIELD(QZ_IveRegion, IVE_Area, 0, 4, 0)                       \
    QZ_FIELD(QZ_IveRegion, IVE_AxisLeft, 4, 2, 0)                   \
    QZ_FIELD(QZ_IveRegion, IVE_AxisRight, 6, 2, 0)                  \
    QZ_FIELD(QZ_IveRegion, IVE_AxisTop, 8, 2, 0)                    \
    QZ_FIELD(QZ_IveRegion, IVE_AxisBottom, 10, 2, 0)                \
    QZ_FIELD(QZ_IveRegionTable, curAreaThr, 0, 2, 0)                \
    QZ_FIELD(QZ_IveRegionTable, labelStatus, 2, 1, 0)               \
    QZ_FIELD(QZ_IveRegionTable, labelNum, 3, 1, 0)                  \
    QZ_FIELD(QZ_IveRegionTable, region, 4, 3048, 0)                 \
    QZ_FIELD(QZ_CallbackSlot, fn, 0, 8, 1)                          \
    QZ_FIELD(QZ_CallbackSlot, slot, 0, 8, 0)

/* Every record with its size in bytes. QZ_RECORD(record, size) */
#define QZ_LAYOUT_RECORDS(QZ_RECORD)                                \
    QZ_RECORD(QZ_CreateParam, 12) QZ_RECORD(QZ_MemTab, 24)          \
    QZ_RECORD(QZ_ParamRec, 8) QZ_RECORD(QZ_ParamBatch, 2052)        \
    QZ_RECORD(QZ_MeasPoint, 36) QZ_RECORD(QZ_InterParam, 16)        \
    QZ_RECORD(QZ_LensParam, 32) QZ_RECORD(QZ_TableOutput, 16)       \
    QZ_RECORD(QZ_TempMapInput, 16) QZ_RECORD(QZ_GrayTempRec, 20)    \
    QZ_RECORD(QZ_PointTempInput, 72) QZ_RECORD(QZ_BodyTempInput, 8) \
    QZ_RECORD(QZ_RegionInfo, 40) QZ_RECORD(QZ_AGCInput, 84)         \
    QZ_RECORD(QZ_TDSmoothInput, 296) QZ_RECORD(QZ_BkgTempInput, 16) \
    QZ_RECORD(QZ_SSECompInput, 160) QZ_RECORD(QZ_SSETargetInfo, 216) \
    QZ_RECORD(QZ_IveImage, 88) QZ_RECORD(QZ_IveSegCtrl, 16)         \
    QZ_RECORD(QZ_IveLabelCtrl, 12) QZ_RECORD(QZ_IveRegion, 12)      \
    QZ_RECORD(QZ_IveRegionTable, 3052) QZ_RECORD(QZ_CallbackSlot, 8)

/* What a translation unit measured: one entry per field, then per record. */
typedef struct QzLayoutEntry {
    const char *record;
    const char *field; /* null for a record's size */
    unsigned long specOffset, specBytes, isAddress;
    unsigned long offset, bytes; /* as compiled */
} QzLayoutEntry;

#ifdef __cplusplus
extern "C" {
#endif
/* The C compiler's measurement (layout_c.c): the number of entries. */
unsigned qz_layout_c(const QzLayoutEntry **entries);
#ifdef __cplusplus
}
#endif
