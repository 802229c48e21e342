// QZ_SetConfig: key and size checks, then the operation of the key.
#include <cstring>

#include "calib/calib.h"
#include "frame/frame.h"
#include "scene/scene.h"
#include "telemetry/telemetry.h"

namespace {

// Signed like the size argument, so the size rules compare without a conversion to unsigned.
constexpr int32_t kParamRecSize = sizeof(QZ_ParamRec);
constexpr int32_t kBatchSize = sizeof(QZ_ParamBatch);

// Size rule of each key; false means -13.
bool sizeAccepted(const QZ_Param *p, int32_t key, int32_t size) {
    switch (key) {
    case QZ_CFG_SET_PARAM:
    case QZ_CFG_CHECK_PARAM: return size == kParamRecSize;
    case QZ_CFG_SET_PARAMS: return size == kBatchSize;
    // A negative byte count is no block at all.
    case QZ_CFG_CALIB: return size >= 0 && size <= static_cast<int32_t>(QZ_CALIB_SIZE);
    // The block holds height + 2 rows of 16-bit values: 640 x 512 needs 514 x 640 x 2 = 657920
    // bytes. The product is taken in 64 bits because the largest instance gives 8589934590, which
    // would overflow 32.
    case QZ_CFG_FRAME: return int64_t{size} >= (int64_t{p->height} + 2) * p->width * 2;
    case QZ_CFG_SSE_TARGET: return size == static_cast<int32_t>(sizeof(QZ_SSETargetInfo));
    case QZ_CFG_IVE_CALLBACK: return size == 8;
    // Four bytes per column make two rows of 16-bit values, 2560 bytes at width 640.
    case QZ_CFG_FRAME_INFO: return int64_t{size} >= int64_t{p->width} * 4;
    // The library reads 16 and 32 bytes of these two: a smaller declared
    // size would let it read past the caller's data.
    case QZ_CFG_INTER_PARAM: return size >= 16 && size <= 32;
    case QZ_CFG_LENS_PARAM: return size >= 32 && size <= 128;
    // A key without a rule passes here and is settled by the switch in QZ_SetConfig.
    default: return true;
    }
}

}  // namespace

extern "C" QZ_API int32_t QZ_SetConfig(void *handle, int32_t key, void *data, int32_t size) {
    if (handle == nullptr) return QZ_ERR_NULL;
    if (key < 1 || key > 12) return QZ_ERR_KEY;
    auto *p = static_cast<QZ_Param *>(handle);
    // The two resets take no block, so their data may be null and their size is ignored.
    if (key != QZ_CFG_RESET && key != QZ_CFG_PARTIAL_RESET) {
        if (data == nullptr) return QZ_ERR_NULL;
        if (!sizeAccepted(p, key, size)) return QZ_ERR_SIZE;
    }
    switch (key) {
    case QZ_CFG_SET_PARAM: {
        const auto *rec = static_cast<const QZ_ParamRec *>(data);
        // The record is applied only after the check accepts it; QZ_CFG_CHECK_PARAM runs the same
        // check alone, as a trial.
        if (int32_t s = QZ_CheckParam(p, rec); s != QZ_OK) return s;
        return QZ_ApplyParam(p, rec);
    }
    case QZ_CFG_SET_PARAMS: return QZ_SetParamBatch(p, static_cast<const QZ_ParamBatch *>(data));
    case QZ_CFG_RESET: QZ_ResetDefaults(p); return QZ_OK;
    case QZ_CFG_PARTIAL_RESET: QZ_PartialReset(p); return QZ_OK;
    case QZ_CFG_CHECK_PARAM: return QZ_CheckParam(p, static_cast<const QZ_ParamRec *>(data));
    case QZ_CFG_CALIB: return QZ_LoadCalibParam(p, static_cast<const uint8_t *>(data), size);
    // The size is not handed on, so the rule in sizeAccepted is what ensures the rows are there.
    // The same holds for QZ_CFG_FRAME_INFO.
    case QZ_CFG_FRAME: return QZ_SetFrameData(p, static_cast<const uint16_t *>(data));
    case QZ_CFG_SSE_TARGET: return QZ_SetSSETarget(p, static_cast<QZ_SSETargetInfo *>(data));
    case QZ_CFG_IVE_CALLBACK: {
        IVE_CallBackIveCcl cb;
        // The pointer is copied as bytes because the host's data may sit at any address.
        std::memcpy(&cb, data, sizeof cb);
        p->pIveCallBack = cb;
        return QZ_OK;
    }
    case QZ_CFG_FRAME_INFO: return QZ_SetFrameInfoRows(p, static_cast<const uint16_t *>(data));
    // Bytes past the structure are ignored when the host declares a longer block.
    case QZ_CFG_INTER_PARAM: std::memcpy(p->interParam, data, sizeof(QZ_InterParam)); return QZ_OK;
    case QZ_CFG_LENS_PARAM: {
        // This aligned copy ends with the call, so QZ_SetLensParam must not keep its address.
        QZ_LensParam table;
        std::memcpy(&table, data, sizeof table);
        return QZ_SetLensParam(p, &table);
    }
    default: return QZ_ERR_KEY;
    }
}

extern "C" QZ_API int32_t QZ_SetConfig_OL(void *, int32_t, void *, int32_t) __attribute__((alias("QZ_SetConfig")));
