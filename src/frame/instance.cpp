// Instance memory: the layout of the second block, the attachment of the
// instance to it, and the reset to defaults.
#include <cstring>

#include "calib/calib.h"
#include "frame/frame.h"

namespace {

// Turns a frame size into byte offsets, those offsets into pointers, and puts the instance's state
// back to known values. A running cursor lays the regions end to end, so the final cursor value is
// the total size needed. Attachment has to precede the full reset, which writes through the label
// and factor map pointers and also relies on width, height, createPixels and pCalibParam being
// set. The partial reset changes a few measurement scalars and no memory region.
uint64_t round128(uint64_t n) { return (n + 127u) & ~uint64_t{127}; }

}  // namespace

QZ_SecondBlockLayout qz_layoutSecondBlock(uint32_t width, uint32_t height, uint32_t fsMapMemFlag) {
    // Widened before multiplying, because a 32-bit product would wrap.
    const uint64_t pixels = uint64_t{width} * height;
    QZ_SecondBlockLayout l{};
    uint64_t at = 0;
    l.gray2TempTab = at;  at += QZ_TABLE_BYTES;
    l.frameScratch = at;  at += QZ_FRAME_SCRATCH_BYTES;
    l.grayHist = at;      at += QZ_HIST_BYTES;
    l.grayCumHist = at;   at += QZ_HIST_BYTES;
    l.labelMap = at;      at += round128(pixels);
    // One float per pixel: 100 x 50 gives 20000 bytes, rounded to 20096. Without the flag the
    // region is empty and its offset equals that of labelEqTab.
    l.fsMap = at;         at += fsMapMemFlag == 1 ? round128(4 * pixels) : 0;
    // The attachment clears from this offset to the end, so a region placed after it is zeroed
    // too.
    l.labelEqTab = at;    at += 256;
    l.labHist = at;       at += 1024;
    l.labRect = at;       at += 2048;
    l.interParam = at;    at += 128;
    l.lensParam = at;     at += 128;
    l.labSum = at;        at += 2048;
    l.need = at;
    return l;
}

void QZ_AttachSecondBlock(QZ_Param *p, uint8_t *block, const QZ_SecondBlockLayout &l) {
    uint8_t *b = block;
    p->pGray2TempTab = b + l.gray2TempTab;
    p->pFrameScratch = b + l.frameScratch;
    p->grayHist = reinterpret_cast<uint32_t *>(b + l.grayHist);
    p->grayCumHist = reinterpret_cast<uint32_t *>(b + l.grayCumHist);
    p->pOwnLabelMap = b + l.labelMap;
    p->pLabelMap = p->pOwnLabelMap;
    // The flag must match the one given to the layout; otherwise this pointer would land on
    // labelEqTab.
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
}

void QZ_ResetDefaults(QZ_Param *p) {
    p->lensType = 0;
    p->tableU16Flag = 0;
    p->logLevel = 6;
    p->maxCalibVersion = 1031;
    // While this is set, writing id 5 ignores the host value and takes cavity minus rise: 25 - 0 =
    // 25 from these defaults.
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
    // The creation size is used because ids 46 and 47 may have changed width and height since.
    const uint32_t pixels = p->createPixels;
    std::memset(p->pOwnLabelMap, 0, pixels);
    if (p->fsMap != nullptr)
        for (uint32_t i = 0; i < pixels; ++i) p->fsMap[i] = 1.0f;
    // Bypasses the load, so highTempRangeFlag keeps the 0 set above.
    QZ_WriteDefaultCalib(p->pCalibParam);
}

void QZ_PartialReset(QZ_Param *p) {
    // Starts the hysteresis in its upper state: a reading of 6600 stays at 2, and only 6417 or
    // less drops it to 1.
    p->autoSubRangeIndex = 2;
    p->hepGray = 0;
    p->zerosetGray = 0;
    p->outOptDiffGray = 0;
    p->zeroSetCoeff = 0.0f;
    p->curRiseTemp = 0.0f;
}
