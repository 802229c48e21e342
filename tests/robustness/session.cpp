/*
 * Drives one handle through a fixed sequence of library calls and appends each status and the raw
 * output bytes to the result, so two runs compare byte for byte. Later steps feed on earlier ones:
 * the measured points fill the AGC, smoothing and SSE inputs, and the table built from the frame
 * goes into the temperature map. A failing status is recorded and the session carries on.
 */
#include "session.h"

#include <cstring>

#include "qzrad.h"
#include "support/calib_builder.h"

namespace qzrobust {

namespace {

// With null data and n of 0 only the status is appended.
void keep(SessionResult *out, int32_t status, const void *data, std::size_t n) {
    out->statuses.push_back(status);
    const auto *b = static_cast<const uint8_t *>(data);
    out->bytes.insert(out->bytes.end(), b, b + n);
}

}  // namespace

void runSession(void *h, int32_t width, int32_t height, int variant, SessionResult *out, uint16_t *frame,
                uint8_t *table, float *map) {
    // Shared by all threads: C++ runs this initialisation once. The object is const, so the callee
    // must not write through the cast pointer.
    static const QZ_CalibParam cal = qztest::makeCalib();
    keep(out, QZ_SetConfig(h, QZ_CFG_CALIB, const_cast<QZ_CalibParam *>(&cal), sizeof cal), nullptr, 0);
    // Variant 3 gives 92, 23 and 1300.
    const QZ_ParamRec params[] = {{19, 95 - variant}, {34, 20 + variant}, {7, 1000 + 100 * variant}};
    for (const QZ_ParamRec &r : params) {
        QZ_ParamRec rec = r;
        keep(out, QZ_SetConfig(h, QZ_CFG_SET_PARAM, &rec, sizeof rec), nullptr, 0);
    }

    QZ_MeasPoint pts[32];
    for (int i = 0; i < 32; ++i) {
        // Whole structs are recorded, so padding must start as zero too.
        std::memset(&pts[i], 0, sizeof pts[i]);
        pts[i].gray = static_cast<uint32_t>(4000 + 300 * i + 17 * variant);
        pts[i].emiss = 0.9f + 0.002f * static_cast<float>(i);
        pts[i].refTemp = 20.0f + static_cast<float>(variant);
        pts[i].distance = static_cast<float>(1 + i / 8);
    }
    // The call finishes before keep reads pts, so the points are recorded as the call left them.
    keep(out, QZ_Process(h, QZ_MODE_GRAY2TEMP, pts, 32), pts, sizeof pts);
    for (int i = 0; i < 32; ++i) pts[i].temp = -10.0f + 5.0f * static_cast<float>(i) + static_cast<float>(variant);
    keep(out, QZ_Process(h, QZ_MODE_TEMP2GRAY, pts, 32), pts, sizeof pts);
    keep(out, QZ_Process_OL(h, QZ_MODE_GRAY2TEMP, pts, 32), pts, sizeof pts);

    const std::size_t pixels = static_cast<std::size_t>(width) * height;
    // Grays stay within 6000 to 8999; pixel 0 of variant 1 gets 6131.
    for (std::size_t i = 0; i < pixels; ++i)
        frame[i] = static_cast<uint16_t>(6000 + (i * 7 + static_cast<std::size_t>(variant) * 131) % 3000);
    QZ_TableOutput tab{};
    tab.table = table;
    // Recording all of tab would include the table pointer, which differs between runs with
    // separate buffers.
    keep(out, QZ_SubFunction(h, QZ_SUB_TABLE, frame, 0, &tab, sizeof tab, 0), &tab, 8);
    keep(out, 0, table, 65536);
    QZ_TempMapInput mi{frame, table};
    keep(out, QZ_SubFunction(h, QZ_SUB_TEMP_MAP, &mi, sizeof mi, map, static_cast<int32_t>(pixels * 4), 0), map,
         pixels * 4);

    QZ_BodyTempInput bi{22.0f + static_cast<float>(variant), 34.0f};
    float f = 0;
    keep(out, QZ_SubFunction(h, QZ_SUB_BODY_OFFSET, &bi, sizeof bi, &f, sizeof f, 0), &f, sizeof f);

    QZ_RegionInfo ri;
    std::memset(&ri, 0, sizeof ri);
    ri.regionWidth = 16;
    ri.regionHeight = 16;
    // At most 3, so the 16-wide region ends by column 19.
    ri.regionX = variant % 4;
    ri.frame = frame;
    uint32_t flag = 0;
    keep(out, QZ_SubFunction(h, QZ_SUB_REGION, &ri, sizeof ri, &flag, sizeof flag, 0), &flag, sizeof flag);

    QZ_AGCInput ai;
    std::memset(&ai, 0, sizeof ai);
    ai.maxPoint = pts[20];
    ai.minPoint = pts[2];
    ai.deltagrayThrd = 10;
    uint8_t changed = 0;
    keep(out, QZ_SubFunction(h, QZ_SUB_MANUAL_AGC, &ai, sizeof ai, &changed, 1, 0), &ai, sizeof ai);

    QZ_TDSmoothInput ti;
    std::memset(&ti, 0, sizeof ti);
    // Current and smoothed points start equal.
    for (int i = 0; i < 4; ++i) ti.cur[i] = ti.smooth[i] = pts[i];
    ti.diffTempTh = 1.0f;
    ti.tempTimeSmoothLength = 4;
    uint8_t smoothed = 0;
    keep(out, QZ_SubFunction(h, QZ_SUB_TD_SMOOTH, &ti, sizeof ti, &smoothed, 1, 0), &ti, sizeof ti);

    QZ_BkgTempInput bk;
    std::memset(&bk, 0, sizeof bk);
    bk.frame = frame;
    bk.pTargetGray = 8000;
    // Reusing f is fine because keep has already copied the body offset.
    keep(out, QZ_SubFunction(h, QZ_SUB_BKG_TEMP, &bk, sizeof bk, &f, sizeof f, 0), &f, sizeof f);

    QZ_SSECompInput si;
    std::memset(&si, 0, sizeof si);
    for (int i = 0; i < 4; ++i) si.points[i] = pts[i];
    float comp[4] = {};
    keep(out, QZ_SubFunction(h, QZ_SUB_SSE_COMP, &si, sizeof si, comp, sizeof comp, 0), comp, sizeof comp);

    uint8_t calOut[14336];
    keep(out, QZ_GetConfig(h, QZ_GET_CALIB, calOut, sizeof calOut), calOut, sizeof calOut);
    // Zeroed, so elements left unwritten still compare equal.
    int32_t inter[4] = {};
    keep(out, QZ_GetConfig(h, QZ_GET_INTER_PARAM, inter, sizeof inter), inter, sizeof inter);
    QZ_ParamRec rec{32, 0};
    keep(out, QZ_GetConfig(h, QZ_GET_PARAM, &rec, sizeof rec), &rec, sizeof rec);
}

}  // namespace qzrobust
