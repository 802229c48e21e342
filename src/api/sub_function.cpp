// QZ_SubFunction: argument and block-size checks, then the frame service of
// the key. Key 9 (size-of-source compensation of four points) chooses its
// branch here.
#include <cstddef>
#include <cstring>

#include "aids/aids.h"
#include "base/log.h"
#include "base/numeric.h"
#include "products/products.h"
#include "scene/scene.h"
#include "telemetry/telemetry.h"

namespace {

struct SizeRule {
    uint32_t input;
    int32_t output;
};

// Exact sizes of keys 3 to 9; keys 1 and 2 have none.
constexpr SizeRule kSizes[10] = {
    {0, 0}, {0, 0}, {0, 0},
    {sizeof(QZ_PointTempInput), 60},
    {sizeof(QZ_BodyTempInput), 4},
    {sizeof(QZ_RegionInfo), 4},
    {sizeof(QZ_AGCInput), 1},
    {sizeof(QZ_TDSmoothInput), 1},
    {sizeof(QZ_BkgTempInput), 4},
    {sizeof(QZ_SSECompInput), 16},
};
static_assert(sizeof(QZ_PointTempInput) == 72 && sizeof(QZ_BodyTempInput) == 8 && sizeof(QZ_RegionInfo) == 40 &&
                  sizeof(QZ_AGCInput) == 84 && sizeof(QZ_TDSmoothInput) == 296 && sizeof(QZ_BkgTempInput) == 16 &&
                  sizeof(QZ_SSECompInput) == 160,
              "frame service block sizes");

// Key 3: the running mean of the smoothed grays has a fixed length of 5 for
// this service, kept in the instance afterwards. The output is the first 60
// bytes of the updated input block; a host may hand the same memory for both.
int32_t pointGrayService(QZ_Param *p, QZ_PointTempInput *in, void *out, uint32_t mode) {
    p->refBBAvgLen = 5;
    const uint16_t *frame;
    std::memcpy(&frame, reinterpret_cast<const uint8_t *>(in) + offsetof(QZ_PointTempInput, frame), sizeof frame);
    if (int32_t s = QZ_PointTempProcess(p, frame, in, mode); s != QZ_OK) return s;
    std::memmove(out, in, 60);
    return QZ_OK;
}

// The compensating branches of key 9, living-body flag 1 or 0, writing the
// four temperatures to out.
int32_t compensateSizeOfSource(QZ_Param *p, QZ_SSECompInput *in, float out[4]) {
    if (p->livBodyFlag == 1) {
        std::memcpy(&p->sseCompCopy, in, sizeof(QZ_SSECompInput));
        if (int32_t s = QZ_SubSSECompProcess(p, p->sseCompCopy.points, out); s != QZ_OK) return s;
        QZ_LOG(p, QZ_LOG_SUMMARY, "QZ_SubFunction QZ_LIVBODY_ENABLED : preObjDiameter = %.2f\n",
               static_cast<double>(p->sseTarget.preObjDiameter[0]));
        return QZ_OK;
    }
    // The service updates the host's block in place (its diameters).
    if (int32_t s = QZ_SSECompProcess(p, in, out); s != QZ_OK) return s;
    float diameter;
    std::memcpy(&diameter, reinterpret_cast<const uint8_t *>(in) + offsetof(QZ_SSECompInput, preObjDiameter),
                sizeof diameter);
    QZ_LOG(p, QZ_LOG_SUMMARY, "QZ_SubFunction QZ_LIVBODY_DISENABLED: preObjDiameter = %.2f\n",
           static_cast<double>(diameter));
    return QZ_OK;
}

// Key 9: living-body compensation, ordinary size-of-source compensation, or
// the four measured temperatures unchanged. Host blocks may sit at any
// address, so every branch writes the output as bytes: the compensations
// work on an aligned copy of it (entries a failing one leaves unwritten keep
// the host's bytes).
int32_t sizeOfSourceService(QZ_Param *p, QZ_SSECompInput *in, void *output) {
    const float calibObjDiameter = qz_atmRec(p)[QZ_ATM_CALIB_OBJ_DIAMETER];
    const bool active = p->sseCompFlag == 1 && calibObjDiameter > QZ_EPS;
    if (active && (p->livBodyFlag == 1 || p->livBodyFlag == 0)) {
        float out[4];
        std::memcpy(out, output, sizeof out);
        const int32_t s = compensateSizeOfSource(p, in, out);
        std::memcpy(output, out, sizeof out);
        return s;
    }
    const uint8_t *src = reinterpret_cast<const uint8_t *>(in);
    uint8_t *dst = static_cast<uint8_t *>(output);
    for (std::size_t i = 0; i < 4; ++i)
        std::memcpy(dst + 4 * i, src + i * sizeof(QZ_MeasPoint) + offsetof(QZ_MeasPoint, temp), sizeof(float));
    return QZ_OK;
}

int32_t dispatch(QZ_Param *p, int32_t key, void *input, uint32_t inSize, void *output, int32_t outSize,
                 uint32_t extra) {
    if (key < 1 || key > 9) return QZ_ERR_SUB_KEY;
    if (key >= 3 && (inSize != kSizes[key].input || outSize != kSizes[key].output)) return QZ_ERR_SUB_SIZE;
    switch (key) {
    case QZ_SUB_TABLE:
        return QZ_Gray2TempTableService(p, static_cast<const uint16_t *>(input), static_cast<QZ_TableOutput *>(output));
    case QZ_SUB_TEMP_MAP: return QZ_GetTempMap(p, static_cast<const QZ_TempMapInput *>(input), output);
    case QZ_SUB_POINT_GRAY: return pointGrayService(p, static_cast<QZ_PointTempInput *>(input), output, extra);
    case QZ_SUB_BODY_OFFSET: {
        const auto *in = static_cast<const QZ_BodyTempInput *>(input);
        float result;
        const int32_t s = QZ_GetBodyTempOffset(in->ambientTemp, in->surfaceTemp, p->bodyTempTabIdx, &result);
        if (s == QZ_OK) std::memcpy(output, &result, sizeof result);
        return s;
    }
    case QZ_SUB_REGION: {
        // The analysis writes its answer even when it fails (0 then).
        uint32_t flag = 0;
        const int32_t s = QZ_RegionAnalysis(static_cast<const QZ_RegionInfo *>(input),
                                            reinterpret_cast<double *>(p->pFrameScratch), p->width, p->height, &flag);
        std::memcpy(output, &flag, sizeof flag);
        return s;
    }
    case QZ_SUB_MANUAL_AGC:
        return QZ_ManualAGCProcess(p, static_cast<QZ_AGCInput *>(input), static_cast<uint8_t *>(output));
    case QZ_SUB_TD_SMOOTH:
        return QZ_TempTDSmooth(p, static_cast<QZ_TDSmoothInput *>(input), static_cast<uint8_t *>(output));
    case QZ_SUB_BKG_TEMP:
        return QZ_BkgTempProcess(p, static_cast<const QZ_BkgTempInput *>(input), static_cast<float *>(output));
    case QZ_SUB_SSE_COMP:
        return sizeOfSourceService(p, static_cast<QZ_SSECompInput *>(input), output);
    default: return QZ_ERR_SUB_KEY;
    }
}

}  // namespace

extern "C" QZ_API int32_t QZ_SubFunction(void *handle, int32_t key, void *input, uint32_t inSize, void *output,
                                         int32_t outSize, uint32_t extra) {
    if (handle == nullptr || input == nullptr || output == nullptr) return QZ_ERR_NULL;
    return dispatch(static_cast<QZ_Param *>(handle), key, input, inSize, output, outSize, extra);
}

extern "C" QZ_API int32_t QZ_SubFunction_OL(void *, int32_t, void *, uint32_t, void *, int32_t, uint32_t)
    __attribute__((alias("QZ_SubFunction")));
