// QZ_GetConfig: key and size checks, then the answer of the key; it reads an
// instance back without changing it.
#include <cstring>

#include "frame/frame.h"

namespace {

// A named constant rather than a bare macro, because the version query copies from its address.
constexpr uint32_t kVersionCode = QZ_VERSION_CODE;
constexpr int32_t kTextSize = 256;

// Size rule of each query key; false means -13.
bool sizeAccepted(int32_t key, int32_t size) {
    switch (key) {
    case QZ_GET_PARAM: return size == static_cast<int32_t>(sizeof(QZ_ParamRec));
    case QZ_GET_PARAMS: return size == static_cast<int32_t>(sizeof(QZ_ParamBatch));
    case QZ_GET_VERSION: return size == 4;
    // A larger buffer is accepted, but only 14336 bytes are written. The cast keeps the comparison
    // signed: as unsigned, a size of -1 would become 4294967295 and pass.
    case QZ_GET_CALIB: return size >= static_cast<int32_t>(QZ_CALIB_SIZE);
    case QZ_GET_CALIB_VER:
    case QZ_GET_MODEL: return size == kTextSize;
    case QZ_GET_INTER_PARAM: return size >= 16;
    default: return false;
    }
}

}  // namespace

extern "C" QZ_API int32_t QZ_GetConfig(void *handle, int32_t key, void *data, int32_t size) {
    if (handle == nullptr || data == nullptr) return QZ_ERR_NULL;
    // Keys are judged before sizes, so an unknown key such as 4 gives QZ_ERR_KEY; sizeAccepted
    // alone would turn it into a size error.
    if (key < 1 || key > 8 || key == 4) return QZ_ERR_KEY;
    if (!sizeAccepted(key, size)) return QZ_ERR_SIZE;
    // The const view makes the compiler reject a direct write to the record from a query.
    const auto *p = static_cast<const QZ_Param *>(handle);
    switch (key) {
    case QZ_GET_PARAM: return QZ_GetParam(static_cast<QZ_ParamRec *>(data), p);
    case QZ_GET_PARAMS: return QZ_GetParamBatch(static_cast<QZ_ParamBatch *>(data), p);
    // Copied as bytes, so the host's buffer needs no particular alignment for this key.
    case QZ_GET_VERSION: std::memcpy(data, &kVersionCode, 4); return QZ_OK;
    case QZ_GET_CALIB: std::memcpy(data, p->pCalibParam, QZ_CALIB_SIZE); return QZ_OK;
    case QZ_GET_CALIB_VER: return QZ_QueryCalibVersionText(p, static_cast<char *>(data));
    case QZ_GET_MODEL: return QZ_QueryModelText(p, static_cast<char *>(data));
    case QZ_GET_INTER_PARAM: return QZ_QueryInterParam(p, static_cast<QZ_InterParam *>(data));
    default: return QZ_ERR_KEY;
    }
}

extern "C" QZ_API int32_t QZ_GetConfig_OL(void *, int32_t, void *, int32_t) __attribute__((alias("QZ_GetConfig")));
