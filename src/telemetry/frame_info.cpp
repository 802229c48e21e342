// Frame telemetry: the two information rows behind every raw frame, the
// warm-up rise estimation, and the refresh of the measurement state that
// follows each frame.
//
// Row 0 carries the camera's internal temperatures as 14-bit temperature
// codes (bit 13 a sign, the low 13 bits a magnitude), the range selection and
// the two hold flags. Row 1 carries 32-bit words: the air temperature and
// humidity measured by the camera and two lens values.
#include <cstring>

#include "base/numeric.h"
#include "radiometry/radiometry.h"
#include "telemetry/telemetry.h"

namespace {

// Warm-up rise estimation, shared by every instance of the process. All zero
// when the library is loaded; QZ_Create never resets them.
uint32_t riseFrameCount = 0;  // telemetry updates since the last estimation step
int32_t riseStep = 0;         // step of the estimation, 0..51
float startCavTemp = 0.0f;    // sum, then mean, of the cavity temperatures of steps 10..19
float cavSum2 = 0.0f;         // steps 20..29
float cavSum3 = 0.0f;         // steps 30..39
float cavSum4 = 0.0f;         // steps 40..49
float minRiseTemp = 0.0f;     // rise floor chosen at steps 30, 40 and 50

constexpr uint16_t kWordMask = 0x3FFF;
constexpr char kSensorCavityModel[] = "RV-9KM5407LP-28";  // reports its cavity in the sensor word

// Bytes of each information row the library reads.
constexpr std::size_t kRowBytesRead = 56;

// Row-0 words of the standard layout.
enum : int {
    kWSensor = 0, kWCav = 1, kWAux = 2, kWSubRange = 5, kWHold1 = 6, kWHold2 = 7, kWAux8 = 8, kWAux9 = 9,
    kWAux11 = 11, kWAux12 = 12, kWRange = 13, kWZeroSet = 20, kWHepRef = 27
};
// Row-1 dwords.
enum : int { kDAtmTemp = 4, kDHumidity = 5, kDLensTrans = 12, kDLensDiffGray = 13 };

// Sub-range hysteresis of detector type 178 in automatic mode, on the raw
// sensor reading: up to 2 above 6765, back to 1 at or below 6417.
constexpr uint16_t kSubRangeKeep2Above = 6417;
constexpr uint16_t kSubRangeTo2Above = 6765;

float decodeTemp(uint16_t word, float scale, float offset) {
    const int32_t t = word & kWordMask;
    const int32_t s = t < 8192 ? t : 8192 - t;
    return static_cast<float>(s) * scale + offset;
}

bool isSensorCavityModel(uint32_t detectorType, const char *model) {
    return detectorType == 48u && std::strncmp(model, kSensorCavityModel, sizeof kSensorCavityModel) == 0;
}

int32_t parseType178(const uint16_t *row0, QZ_FrameInfo *info, float scale, float offset) {
    info->curCavTemp = decodeTemp(row0[0], scale, offset);
    const uint16_t raw = row0[1] & kWordMask;
    info->curSensorTemp = static_cast<float>(raw);
    const uint16_t w = row0[2] & kWordMask;
    if (w > 4) return QZ_ERR_VALUE;
    if (w != 0) {
        info->subRangeIndex = static_cast<uint8_t>(w);
        info->rangeIndex = 0;
        return QZ_OK;
    }
    info->rangeIndex = 1;
    if (info->subRangeIndex == 2)
        info->subRangeIndex = raw > kSubRangeKeep2Above ? 2 : 1;
    else
        info->subRangeIndex = raw > kSubRangeTo2Above ? 2 : 1;
    return QZ_OK;
}

// Floor class of a warming rate (degC per block of ten samples).
float riseFloor(float rate, const float *R) {
    if (rate > R[QZ_RISE_RATE_TH1]) return R[QZ_RISE_FAST];
    if (rate > R[QZ_RISE_RATE_TH2]) return R[QZ_RISE_MID];
    return R[QZ_RISE_SLOW];
}

// The rise is at least the floor m; the air temperature is the start
// temperature, or below it by the floor.
void applyFloor(float m, float c, float *rise, float *estAtmTemp) {
    const float d = c - startCavTemp;
    if (d > m) {
        *rise = d;
        *estAtmTemp = startCavTemp;
    } else {
        *rise = m;
        *estAtmTemp = startCavTemp - m;
    }
}

// Steps 1 to 5 of both entries; frame is null for the information rows alone.
int32_t refresh(QZ_Param *p, const uint16_t *row0, const uint16_t *frame) {
    // Row 1 follows row 0 at 4 x floor(width / 2) bytes; with width >= 32 the
    // 56 bytes read from each row lie inside the 2 x width words of the rows.
    int32_t row1[kRowBytesRead / 4];
    std::memcpy(row1, reinterpret_cast<const uint8_t *>(row0) + 4u * (p->width / 2u), sizeof row1);
    uint16_t words[kRowBytesRead / 2];
    std::memcpy(words, row0, sizeof words);

    const QZ_CalibParam *cal = p->pCalibParam;
    if (int32_t s = QZ_ParseFrameInfo(words, &p->frameInfo, p->detectorType, cal->model, cal->tempCodeScale,
                                      cal->tempCodeOffset);
        s != QZ_OK)
        return s;
    if (int32_t s = QZ_ParseEnvInfo(row1, p, p->lensType); s != QZ_OK) return s;
    if (frame != nullptr) {
        if (int32_t s = QZ_SetBaseGray(p, frame); s != QZ_OK) return s;
    } else {
        if (int32_t s = QZ_CalcRealRespnsCoeff(p); s != QZ_OK) return s;
        if (int32_t s = QZ_CalcBaseGray(p); s != QZ_OK) return s;
    }
    return QZ_SetAtmTrsmit(p, &p->atm);
}

}  // namespace

int32_t QZ_SetFrameData(QZ_Param *p, const uint16_t *frame) {
    if (p == nullptr || frame == nullptr) return QZ_ERR_NULL;
    return refresh(p, frame + std::size_t{p->width} * p->height, frame);
}

int32_t QZ_SetFrameInfoRows(QZ_Param *p, const uint16_t *rows) {
    if (p == nullptr || rows == nullptr) return QZ_ERR_NULL;
    return refresh(p, rows, nullptr);
}

int32_t QZ_ParseFrameInfo(const uint16_t *row0, QZ_FrameInfo *info, uint32_t detectorType, const char *model,
                          float tempCodeScale, float tempCodeOffset) {
    if (row0 == nullptr || info == nullptr || model == nullptr) return QZ_ERR_NULL;
    if (detectorType == 178u) return parseType178(row0, info, tempCodeScale, tempCodeOffset);

    // Each check comes just before its field: a bad word leaves the fields
    // before it written and everything after it as it was.
    info->curSensorTemp = decodeTemp(row0[kWSensor], tempCodeScale, tempCodeOffset);
    info->curCavTemp = isSensorCavityModel(detectorType, model)
                           ? info->curSensorTemp
                           : decodeTemp(row0[kWCav], tempCodeScale, tempCodeOffset);
    info->curAuxTemp = decodeTemp(row0[kWAux], tempCodeScale, tempCodeOffset);
    const uint16_t subRange = row0[kWSubRange] & kWordMask;
    if (subRange > 4) return QZ_ERR_VALUE;
    info->subRangeIndex = static_cast<uint8_t>(subRange);
    const uint16_t hold1 = row0[kWHold1] & kWordMask;
    if (hold1 > 1) return QZ_ERR_VALUE;
    info->measHoldFlag1 = static_cast<uint8_t>(hold1);
    const uint16_t hold2 = row0[kWHold2] & kWordMask;
    if (hold2 > 1) return QZ_ERR_VALUE;
    info->measHoldFlag2 = static_cast<uint8_t>(hold2);
    info->auxWord9 = row0[kWAux9] & kWordMask;
    info->auxWord8 = row0[kWAux8] & kWordMask;
    info->auxWord11 = row0[kWAux11] & kWordMask;
    info->auxWord12 = row0[kWAux12] & kWordMask;
    const uint16_t range = row0[kWRange] & kWordMask;
    if (range > 4) return QZ_ERR_VALUE;
    info->rangeIndex = static_cast<uint8_t>(range);
    info->curZeroSetTemp = decodeTemp(row0[kWZeroSet], tempCodeScale, tempCodeOffset);
    info->curHepRefTemp = decodeTemp(row0[kWHepRef], tempCodeScale, tempCodeOffset);
    return QZ_OK;
}

int32_t QZ_ParseEnvInfo(const int32_t *row1, QZ_Param *p, uint8_t lensType) {
    QZ_FrameInfo &fi = p->frameInfo;
    if (p->autoAtmTempFlag == 1u) {
        // The air temperature follows the cavity, lowered by the warm-up rise.
        ++riseFrameCount;
        if (riseFrameCount == 3u * p->riseEstPeriod) {
            riseFrameCount = 0;
            QZ_EstimateRiseTemp(&p->curRiseTemp, fi.curCavTemp, &p->estAtmTemp, p->pCalibParam->riseEstRec);
        }
        p->atm.atmTemp = fi.curCavTemp - p->curRiseTemp;
    } else {
        // Bounds on the integers: the single-precision product of 100000 and
        // 0.001 lies just above 100 and would refuse exactly 100 degC or 100 %.
        const int32_t hm = row1[kDHumidity];
        if (hm < 0 || hm > 100000) return QZ_ERR_VALUE;
        const float h = static_cast<float>(hm) * 0.001f;
        if (p->extAtmTempFlag == 0) {
            const int32_t am = row1[kDAtmTemp];
            if (am < -273000 || am > 100000) return QZ_ERR_VALUE;
            const float a = static_cast<float>(am) * 0.001f;
            p->atm.atmTemp = a;
            p->atm.humidity = h * 0.01f;
            p->curRiseTemp = fi.curCavTemp - a;
        } else {
            // The host sets the air temperature; the camera's is not read.
            p->atm.humidity = h * 0.01f;
            p->curRiseTemp = fi.curCavTemp - p->atm.atmTemp;
        }
    }

    // An unknown lens (above 4) is the standard lens, as everywhere else in
    // the library: its per-lens calibration record does not exist.
    if (lensType == 0 || lensType > 4) return QZ_OK;
    const QZ_CalibParam *cal = p->pCalibParam;
    if (qz_lensHepSel(cal) != 0.0f) {  // a NaN selects as well
        const uint32_t t = static_cast<uint32_t>(row1[kDLensTrans]);
        if (t > 1000u) return QZ_ERR_VALUE;
        p->transmitLens = static_cast<float>(t) * 0.001f;
    }
    if (qz_lensFlag(cal, lensType) != 0.0f) {
        const int32_t d = row1[kDLensDiffGray];
        if (d < -600 || d > 600) return QZ_ERR_VALUE;
        p->lensDiffGray = d;
    }
    return QZ_OK;
}

void QZ_EstimateRiseTemp(float *rise, float curCavTemp, float *estAtmTemp, const float riseEstRec[7]) {
    const float c = curCavTemp;
    const float *R = riseEstRec;
    if (riseStep < 10) {
        *estAtmTemp = c;
        *rise = 0.0f;
        minRiseTemp = 0.0f;
        ++riseStep;
    } else if (riseStep < 20) {
        startCavTemp += c;
        *estAtmTemp = c;
        *rise = 0.0f;
        minRiseTemp = 0.0f;
        ++riseStep;
    } else if (riseStep == 20) {
        startCavTemp /= 10.0f;
        *estAtmTemp = startCavTemp;
        *rise = 0.0f;
        minRiseTemp = 0.0f;
        cavSum2 += c;
        riseStep = 21;
    } else if (riseStep < 30) {
        cavSum2 += c;
        *estAtmTemp = startCavTemp;
        *rise = c - startCavTemp;
        ++riseStep;
    } else if (riseStep == 30) {
        cavSum2 /= 10.0f;
        const float rate = cavSum2 - startCavTemp;
        minRiseTemp = riseFloor(rate, R);
        applyFloor(minRiseTemp, c, rise, estAtmTemp);
        cavSum3 += c;
        riseStep = 31;
    } else if (riseStep < 40) {
        applyFloor(minRiseTemp, c, rise, estAtmTemp);
        cavSum3 += c;
        ++riseStep;
    } else if (riseStep == 40) {
        cavSum3 /= 10.0f;
        const float rate = (cavSum3 - startCavTemp) * 0.5f;
        minRiseTemp = riseFloor(rate, R);
        applyFloor(minRiseTemp, c, rise, estAtmTemp);
        cavSum4 += c;
        riseStep = 41;
    } else if (riseStep < 50) {
        applyFloor(minRiseTemp, c, rise, estAtmTemp);
        cavSum4 += c;
        ++riseStep;
    } else if (riseStep == 50) {
        cavSum4 /= 10.0f;
        const float rate = (cavSum4 - startCavTemp) / 3.0f;
        minRiseTemp = riseFloor(rate, R);
        applyFloor(minRiseTemp, c, rise, estAtmTemp);
        riseStep = 51;
    } else {
        // Settled: the rise never decreases and never exceeds maxRiseTemp.
        float x = c - *estAtmTemp;
        if (*rise > x) x = *rise;
        if (x > R[QZ_RISE_MAX]) x = R[QZ_RISE_MAX];
        *rise = x;
    }
}
