// QZ_GetConfig: reads an instance back without changing it.
#include <cstdio>
#include <cstring>

#include "frame/frame.h"
#include "radiometry/numeric.h"

namespace {

constexpr uint32_t kVersionCode = QZ_VERSION_CODE;
constexpr int32_t kTextSize = 256;

// Size rule of each query key; false means -13.
bool sizeAccepted(int32_t key, int32_t size) {
    switch (key) {
    case QZ_GET_PARAM: return size == static_cast<int32_t>(sizeof(QZ_ParamRec));
    case QZ_GET_PARAMS: return size == static_cast<int32_t>(sizeof(QZ_ParamBatch));
    case QZ_GET_VERSION: return size == 4;
    case QZ_GET_CALIB: return size >= static_cast<int32_t>(QZ_CALIB_SIZE);
    case QZ_GET_CALIB_VER:
    case QZ_GET_MODEL: return size == kTextSize;
    case QZ_GET_INTER_PARAM: return size >= 16;
    default: return false;
    }
}

// Decimal with one leading zero for a single digit.
int printPadded(char *out, std::size_t room, unsigned v) { return std::snprintf(out, room, "%02u", v); }

}  // namespace

int32_t QZ_QueryCalibVersionText(const QZ_Param *p, char *out) {
    const QZ_CalibParam *cal = p->pCalibParam;
    const uint16_t *n = cal->calibVerNum;
    if (n[0] == 0 && n[1] == 0 && n[2] == 0 && n[3] == 0) {
        std::memcpy(out, "V1.0.0.0 build191210", sizeof "V1.0.0.0 build191210");
        return QZ_OK;
    }
    // At most "V65535.65535.65535.65535 build65535255255": 42 bytes with the zero.
    int at = std::snprintf(out, kTextSize, "V%u.%u.%u.%u build", unsigned{n[0]}, unsigned{n[1]}, unsigned{n[2]},
                           unsigned{n[3]});
    at += printPadded(out + at, kTextSize - at, cal->calibVerYear);
    at += printPadded(out + at, kTextSize - at, cal->calibVerMonth);
    printPadded(out + at, kTextSize - at, cal->calibVerDay);
    return QZ_OK;
}

int32_t QZ_QueryModelText(const QZ_Param *p, char *out) {
    // The model field has no guaranteed terminator: the copy stops at its 64 bytes.
    const char *model = p->pCalibParam->model;
    std::size_t n = 0;
    while (n < sizeof p->pCalibParam->model && model[n] != '\0') ++n;
    std::memcpy(out, model, n);
    out[n] = '\0';
    return QZ_OK;
}

int32_t QZ_QueryInterParam(const QZ_Param *p, QZ_InterParam *out) {
    const int32_t words[3] = {
        static_cast<int32_t>(static_cast<uint32_t>(p->curBaseGray) - static_cast<uint32_t>(p->outOptDiffGray) +
                             static_cast<uint32_t>(p->hepGray)),
        qz_trunc(p->rspnsRate1 * 10000000.0f),
        qz_trunc(p->rspnsRate2 * 10000000.0f),
    };
    std::memcpy(out, words, sizeof words);  // the fourth word is not written
    return QZ_OK;
}

extern "C" QZ_API int32_t QZ_GetConfig(void *handle, int32_t key, void *data, int32_t size) {
    if (handle == nullptr || data == nullptr) return QZ_ERR_NULL;
    if (key < 1 || key > 8 || key == 4) return QZ_ERR_KEY;
    if (!sizeAccepted(key, size)) return QZ_ERR_SIZE;
    const auto *p = static_cast<const QZ_Param *>(handle);
    switch (key) {
    case QZ_GET_PARAM: return QZ_GetParam(static_cast<QZ_ParamRec *>(data), p);
    case QZ_GET_PARAMS: return QZ_GetParamBatch(static_cast<QZ_ParamBatch *>(data), p);
    case QZ_GET_VERSION: std::memcpy(data, &kVersionCode, 4); return QZ_OK;
    case QZ_GET_CALIB: std::memcpy(data, p->pCalibParam, QZ_CALIB_SIZE); return QZ_OK;
    case QZ_GET_CALIB_VER: return QZ_QueryCalibVersionText(p, static_cast<char *>(data));
    case QZ_GET_MODEL: return QZ_QueryModelText(p, static_cast<char *>(data));
    case QZ_GET_INTER_PARAM: return QZ_QueryInterParam(p, static_cast<QZ_InterParam *>(data));
    default: return QZ_ERR_KEY;
    }
}

extern "C" QZ_API int32_t QZ_GetConfig_OL(void *, int32_t, void *, int32_t) __attribute__((alias("QZ_GetConfig")));
