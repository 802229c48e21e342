// The instance record: one plain struct at the start of the caller's first
// memory block. The handle the host holds is its address.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/calib_param.h"
#include "qzrad.h"

// Atmosphere record: the inputs of the transmittance and its result.
struct QZ_AtmParam {
    float atmTemp;        // degC
    float humidity;       // fraction 0..1
    float distance;       // km
    float altitude;       // km
    float visibility;     // km
    float atmTrsmit;      // result
    float shortDistCoeff; // fit coefficients, copied from the calibration on every evaluation
    float longDistCoeff0;
    float longDistCoeff1;
};
static_assert(sizeof(QZ_AtmParam) == 36, "QZ_AtmParam layout");

// Telemetry fields decoded from the first information row.
struct QZ_FrameInfo {
    uint8_t subRangeIndex;
    uint8_t rangeIndex;
    uint8_t measHoldFlag1;
    uint8_t measHoldFlag2;
    uint16_t auxWord8;
    uint16_t auxWord9;
    uint32_t auxWord11;
    uint32_t auxWord12;
    float curSensorTemp;  // degC (detector type 178: raw reading)
    float curHepRefTemp;
    float curCavTemp;
    float curAuxTemp;
    float curZeroSetTemp;
};
static_assert(sizeof(QZ_FrameInfo) == 36, "QZ_FrameInfo layout");

struct QZ_Param {
    uint8_t autoSubRangeIndex;   // automatic sub-range state of detector type 178 (param 11)
    uint8_t lensType;            // param 13
    uint8_t tableU16Flag;        // param 33
    uint8_t logLevel;            // param 35
    uint8_t optTempMode;         // param 36
    uint16_t width;              // param 46
    uint16_t height;             // param 47
    uint32_t maxCalibVersion;
    uint32_t autoAtmTempFlag;    // param 14
    uint32_t riseEstPeriod;      // param 29
    uint32_t tableScale;
    uint32_t tableOffset;
    uint32_t refBBAvgLen;        // param 30
    uint32_t detectorType;       // param 15
    int32_t hepGray;
    int32_t zerosetGray;
    int32_t outOptDiffGray;
    int32_t calibBaseGray;
    int32_t curBaseGray;
    int32_t tableBaseGray;
    int32_t minimumGray;
    int32_t nGainLevel;          // query id 32
    float baseTemp;
    float estAtmTemp;
    float curRiseTemp;
    float tableEmiss;            // param 19
    float tableRefTemp;          // param 34
    float curOptTrnsmit;         // param 20
    float curOptTemp;            // param 21
    float cavOptTempDiff;        // param 37
    float rspnsRate1;
    float rspnsRate2;
    float R, B, O, F;
    float zeroSetCoeff;
    QZ_AtmParam atm;             // params 5 to 9 and the transmittance
    QZ_FrameInfo frameInfo;      // params 1 to 4, 11, 12, 16 to 18 and the telemetry
    uint8_t refBBflag;           // param 22
    uint32_t refBBPosX;          // param 23
    uint32_t refBBPosY;          // param 24
    uint16_t refBBGray;          // param 28
    float refBBTemp;             // param 25
    float refBBEmiss;            // param 26
    float refBBDistance;         // param 27, metres
    QZ_CalibParam *pCalibParam;  // first block + 1024
    void *pGray2TempTab;         // second block region 1
    uint8_t *pFrameScratch;      // second block region 2
    uint8_t bodyTempTabIdx;      // param 38
    uint8_t pDtCompFlag;         // param 45
    uint8_t bkgCompFlag;         // param 39
    float slop;                  // param 40
    float weight;                // param 43
    float pDisCoeff;             // param 44
    int32_t baseDiffGray;        // param 41 (signed: the accepted range reaches -8192)
    float enableTemp;            // param 42
    uint16_t segBkgGray;
    uint32_t *grayHist;          // second block region 3
    uint32_t *grayCumHist;       // second block region 4
    uint8_t tableBodyTempFlag;   // param 48
    float bodyAmbientTemp;       // param 50
    float TempCRCOffset;         // param 49
    float bodyTempAdjust;        // param 51
    uint8_t bodyOffsetFlag;      // param 52
    uint8_t tableCompFlag;       // param 53
    uint8_t bodyMapMode;         // param 54
    uint8_t sseCompFlag;         // param 55
    uint8_t iveCCLFlag;          // param 56
    uint8_t fsMapFlag;           // param 57
    uint8_t livBodyFlag;         // param 58
    uint8_t *pLabelMap;          // current label map: own scratch or the host's label image
    float *fsMap;                // second block region 6, null without factor-map memory
    uint8_t *labelEqTab;         // region 7
    uint32_t *pLabHist;          // region 8: [0] region count, [L] pixel count
    uint16_t *pLabRect;          // region 9: entry L-1 = row min, row max, column min, column max
    uint32_t *pLabSum;           // region 12: entry L-1 = row sum, column sum
    IVE_CallBackIveCcl pIveCallBack;  // configuration key 9
    QZ_SSETargetInfo sseTarget;  // copy of configuration key 8
    QZ_SSECompInput sseCompCopy; // copy of the frame service key 9 block
    uint32_t fsMapMemFlag;       // creation mode
    uint32_t highTempRangeFlag;  // param 60
    uint8_t intTempInputFlag;    // param 61
    int32_t lensDiffGray;
    float transmitLens;
    QZ_InterParam *interParam;   // region 10
    uint8_t extAtmTempFlag;      // param 62
    uint8_t altCalibFlag;
    QZ_LensParam *pLensParam;    // region 11
    // Kept by the implementation beside the fields above:
    uint8_t *pOwnLabelMap;       // region 5, the instance's own label scratch
    uint32_t createPixels;       // width x height at creation: the second block was laid out for it
    float livBodyK;              // living-body size-of-source factor measured by configuration key 8
    // Further fields, grouped by the code that owns them (append inside the group):
    // [frame]
    // [calib]
    // [radiometry]
    // [telemetry]
    // [products]
    // [scene]
    // [aids]
};

constexpr std::size_t QZ_CALIB_AREA_OFFSET = 1024;
// Sizes of the fixed regions at the start of the second block (the table,
// the frame scratch and the two gray histograms); the frame layer lays the
// whole block out.
constexpr uint32_t QZ_TABLE_BYTES = 65536;
constexpr uint32_t QZ_FRAME_SCRATCH_BYTES = 1179776;
constexpr uint32_t QZ_HIST_BYTES = 65536;
constexpr uint32_t QZ_FIRST_BLOCK_SIZE = 15360;
static_assert(sizeof(QZ_Param) <= QZ_CALIB_AREA_OFFSET, "the instance record must fit before the calibration area");
static_assert(QZ_CALIB_AREA_OFFSET + sizeof(QZ_CalibParam) == QZ_FIRST_BLOCK_SIZE, "first block layout");

// Index helpers of the per-case calibration arrays. A lens index above 4 is
// treated as the standard lens (the response coefficients also reset it).
inline unsigned qz_lens(const QZ_Param *p) { return p->lensType > 4 ? 0u : p->lensType; }
inline unsigned qz_j(const QZ_Param *p) {
    return 5u * p->frameInfo.rangeIndex + p->frameInfo.subRangeIndex;
}
inline unsigned qz_k(const QZ_Param *p) { return 25u * qz_lens(p) + qz_j(p); }
inline unsigned qz_m(const QZ_Param *p) { return 5u * qz_lens(p) + p->frameInfo.rangeIndex; }

// atmRec of the current lens and range.
inline const float *qz_atmRec(const QZ_Param *p) { return p->pCalibParam->atmRec[qz_m(p)]; }
