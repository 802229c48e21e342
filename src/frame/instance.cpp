// Instance and memory: the two caller blocks, their checks, the layout of the
// second block and the reset to defaults.
#include <cstring>

#include "calib/calib.h"
#include "frame/frame.h"

namespace {

constexpr uint32_t kAlign = 128;

uint64_t round128(uint64_t n) { return (n + 127u) & ~uint64_t{127}; }

bool isMultiple128(uint64_t v) { return (v & 127u) == 0; }

// The creation record: width and height at least 32, fsMapMemFlag 0 or 1.
// The instance keeps width and height in 16 bits, so a size above 65535 is
// refused as well instead of being cut to its low bits.
int32_t checkCreateParam(const QZ_CreateParam *cp) {
    if (cp->width < 32 || cp->height < 32 || cp->fsMapMemFlag > 1u) return QZ_ERR_CREATE_PARAM;
    if (cp->width > 65535 || cp->height > 65535) return QZ_ERR_CREATE_PARAM;
    return QZ_OK;
}

int32_t checkMemTabEntry(const QZ_MemTab &e) {
    if (e.alignment != kAlign) return QZ_ERR_MEM_ALIGNMENT;
    if (!isMultiple128(e.size)) return QZ_ERR_MEM_SIZE;
    if (e.base == nullptr) return QZ_ERR_MEM_NULL_BASE;
    if (!isMultiple128(reinterpret_cast<uintptr_t>(e.base))) return QZ_ERR_MEM_BASE_ALIGN;
    return QZ_OK;
}

}  // namespace

QZ_SecondBlockLayout qz_layoutSecondBlock(uint32_t width, uint32_t height, uint32_t fsMapMemFlag) {
    const uint64_t pixels = uint64_t{width} * height;
    QZ_SecondBlockLayout l{};
    uint64_t at = 0;
    l.gray2TempTab = at;  at += QZ_TABLE_BYTES;
    l.frameScratch = at;  at += QZ_FRAME_SCRATCH_BYTES;
    l.grayHist = at;      at += QZ_HIST_BYTES;
    l.grayCumHist = at;   at += QZ_HIST_BYTES;
    l.labelMap = at;      at += round128(pixels);
    l.fsMap = at;         at += fsMapMemFlag == 1 ? round128(4 * pixels) : 0;
    l.labelEqTab = at;    at += 256;
    l.labHist = at;       at += 1024;
    l.labRect = at;       at += 2048;
    l.interParam = at;    at += 128;
    l.lensParam = at;     at += 128;
    l.labSum = at;        at += 2048;
    l.need = at;
    return l;
}

void QZ_ResetDefaults(QZ_Param *p) {
    p->lensType = 0;
    p->tableU16Flag = 0;
    p->logLevel = 6;
    p->maxCalibVersion = 1031;
    p->autoAtmTempFlag = 1;
    p->tableScale = 1;
    p->tableOffset = 0;
    p->refBBAvgLen = 1;
    p->detectorType = 32;
    p->hepGray = 0;
    p->zerosetGray = 0;
    p->curBaseGray = 8192;
    p->tableBaseGray = 8192;
    p->nGainLevel = 0;
    p->curRiseTemp = 0.0f;
    p->tableEmiss = 0.97f;
    p->tableRefTemp = 20.0f;
    p->curOptTrnsmit = 1.0f;
    p->curOptTemp = 20.0f;
    p->rspnsRate1 = 1.0f;
    p->rspnsRate2 = 0.0f;
    p->zeroSetCoeff = 0.0f;
    p->atm = QZ_AtmParam{20.0f, 0.6f, 0.01f, 0.03f, 10000.0f, 1.0f, 0.0f, 0.0f, 0.0f};
    QZ_FrameInfo &fi = p->frameInfo;
    fi.subRangeIndex = 2;
    fi.rangeIndex = 0;
    fi.measHoldFlag1 = 0;
    fi.measHoldFlag2 = 0;
    fi.curSensorTemp = 25.0f;
    fi.curHepRefTemp = 25.0f;
    fi.curCavTemp = 25.0f;
    fi.curAuxTemp = 25.0f;
    fi.curZeroSetTemp = 25.0f;
    p->refBBflag = 0;
    p->refBBPosX = p->width / 2u;
    p->refBBPosY = p->height / 2u;
    p->refBBTemp = 40.0f;
    p->refBBEmiss = 0.97f;
    p->refBBDistance = 2.0f;
    p->bodyTempTabIdx = 1;
    p->pDtCompFlag = 0;
    p->bkgCompFlag = 0;
    p->slop = 0.0f;
    p->weight = 0.0f;
    p->pDisCoeff = 1.0f;
    p->baseDiffGray = 844;
    p->enableTemp = 35.0f;
    p->tableBodyTempFlag = 0;
    p->bodyAmbientTemp = 25.0f;
    p->TempCRCOffset = 0.0f;
    p->bodyTempAdjust = 0.0f;
    p->bodyOffsetFlag = 0;
    p->tableCompFlag = 0;
    p->bodyMapMode = 1;
    p->sseCompFlag = 0;
    p->iveCCLFlag = 0;
    p->fsMapFlag = 0;
    p->livBodyFlag = 0;
    p->highTempRangeFlag = 0;
    p->intTempInputFlag = 0;
    p->lensDiffGray = 0;
    p->transmitLens = 1.0f;
    p->extAtmTempFlag = 0;
    p->altCalibFlag = 0;
    p->livBodyK = 1.0f;
    // The label map is the instance's own scratch again, cleared, and every
    // factor of the map is 1, so no later step reads memory it never wrote.
    p->pLabelMap = p->pOwnLabelMap;
    const uint32_t pixels = p->createPixels;
    std::memset(p->pOwnLabelMap, 0, pixels);
    if (p->fsMap != nullptr)
        for (uint32_t i = 0; i < pixels; ++i) p->fsMap[i] = 1.0f;
    QZ_WriteDefaultCalib(p->pCalibParam);
}

void QZ_PartialReset(QZ_Param *p) {
    p->autoSubRangeIndex = 2;
    p->hepGray = 0;
    p->zerosetGray = 0;
    p->outOptDiffGray = 0;
    p->zeroSetCoeff = 0.0f;
    p->curRiseTemp = 0.0f;
}

extern "C" QZ_API int32_t QZ_GetMemSize(const QZ_CreateParam *createParam, QZ_MemTab memTab[2]) {
    if (createParam == nullptr || memTab == nullptr) return QZ_ERR_NULL;
    if (int32_t s = checkCreateParam(createParam); s != QZ_OK) return s;
    memTab[0].size = QZ_FIRST_BLOCK_SIZE;
    memTab[0].alignment = kAlign;
    memTab[0].memAttr = 1;
    memTab[1].alignment = kAlign;
    memTab[1].memAttr = 0;
    const QZ_SecondBlockLayout l = qz_layoutSecondBlock(static_cast<uint32_t>(createParam->width),
                                                        static_cast<uint32_t>(createParam->height),
                                                        createParam->fsMapMemFlag);
    if (l.need > QZ_MAX_SECOND_BLOCK) return QZ_ERR_MEM_NEED;
    memTab[1].size = static_cast<uint32_t>(l.need);
    return QZ_OK;
}

extern "C" QZ_API int32_t QZ_Create(const QZ_CreateParam *createParam, QZ_MemTab memTab[2], void **handle) {
    if (createParam == nullptr || handle == nullptr) return QZ_ERR_NULL;
    if (memTab == nullptr) return QZ_ERR_NULL;
    for (int i = 0; i < 2; ++i)
        if (int32_t s = checkMemTabEntry(memTab[i]); s != QZ_OK) return s;
    if (int32_t s = checkCreateParam(createParam); s != QZ_OK) return s;
    if (memTab[0].size < sizeof(QZ_Param)) return QZ_ERR_MEM_TOO_SMALL;

    auto *p = static_cast<QZ_Param *>(memTab[0].base);
    std::memset(static_cast<void *>(p), 0, sizeof(QZ_Param));
    p->width = static_cast<uint16_t>(createParam->width);
    p->height = static_cast<uint16_t>(createParam->height);
    p->fsMapMemFlag = createParam->fsMapMemFlag;
    p->createPixels = uint32_t{p->width} * p->height;
    p->pCalibParam = reinterpret_cast<QZ_CalibParam *>(static_cast<uint8_t *>(memTab[0].base) + QZ_CALIB_AREA_OFFSET);
    if (memTab[0].size < QZ_FIRST_BLOCK_SIZE) return QZ_ERR_MEM_TOO_SMALL;

    const QZ_SecondBlockLayout l = qz_layoutSecondBlock(p->width, p->height, p->fsMapMemFlag);
    if (l.need > QZ_MAX_SECOND_BLOCK) return QZ_ERR_MEM_NEED;
    if (l.need > memTab[1].size) return QZ_ERR_MEM_TOO_SMALL;
    uint8_t *b = static_cast<uint8_t *>(memTab[1].base);
    p->pGray2TempTab = b + l.gray2TempTab;
    p->pFrameScratch = b + l.frameScratch;
    p->grayHist = reinterpret_cast<uint32_t *>(b + l.grayHist);
    p->grayCumHist = reinterpret_cast<uint32_t *>(b + l.grayCumHist);
    p->pOwnLabelMap = b + l.labelMap;
    p->pLabelMap = p->pOwnLabelMap;
    p->fsMap = p->fsMapMemFlag == 1 ? reinterpret_cast<float *>(b + l.fsMap) : nullptr;
    p->labelEqTab = b + l.labelEqTab;
    p->pLabHist = reinterpret_cast<uint32_t *>(b + l.labHist);
    p->pLabRect = reinterpret_cast<uint16_t *>(b + l.labRect);
    p->interParam = reinterpret_cast<QZ_InterParam *>(b + l.interParam);
    p->pLensParam = reinterpret_cast<QZ_LensParam *>(b + l.lensParam);
    p->pLabSum = reinterpret_cast<uint32_t *>(b + l.labSum);
    // The small tables start cleared: nothing later reads caller memory that
    // the library never wrote.
    std::memset(b + l.labelEqTab, 0, l.need - l.labelEqTab);

    QZ_ResetDefaults(p);
    QZ_PartialReset(p);
    *handle = p;
    return QZ_OK;
}

extern "C" QZ_API int32_t QZ_GetMemSize_OL(const QZ_CreateParam *, QZ_MemTab *)
    __attribute__((alias("QZ_GetMemSize")));
extern "C" QZ_API int32_t QZ_Create_OL(const QZ_CreateParam *, QZ_MemTab *, void **)
    __attribute__((alias("QZ_Create")));
