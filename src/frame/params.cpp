// Runtime parameters: range checks, writes and reads of the parameter ids.
//
// Every id is described by one row of kParams: the instance field it sets
// (byte offset and storage type), how the 32-bit integer value is scaled on
// the way in and out, and its accepted range. The few ids whose behaviour
// depends on the calibration block or on other fields (1, 3, 5, 10, 11, 32,
// 46, 47, 59) are handled explicitly around the table.
#include <cstddef>
#include <cstring>

#include "base/numeric.h"
#include "frame/frame.h"

namespace {

// Storage type of the instance field.
enum class Store : uint8_t { None, U8, U16, U32, I32, F32 };

// Conversion between the transported integer and the stored field.
enum class Scale : uint8_t {
    None,    // id without a field: accepted and ignored, or refused
    Raw,     // integer stored unscaled (u8/u16 keep the low bits)
    Code,    // camera temperature code: value x tempCodeScale + tempCodeOffset
    Milli,   // value x 0.001, read back as field x 1000
    Hum,     // value x 0.01 x 0.001, read back as field x 100 x 1000
    Micro,   // value x 0.001 x 0.001, read back as field x 1000 x 1000
};

enum : uint8_t {
    kRefused = 1,      // a set gives -18 (ids 31 and 32)
    kFloatCompare = 2, // the range is compared after conversion to f32
    kMaxWidth = 4,     // upper bound is the current width - 1 (id 23)
    kMaxHeight = 8,    // upper bound is the current height - 1 (id 24)
};

struct ParamDesc {
    uint8_t id;
    Store store;
    uint16_t offset;  // byte offset of the field inside QZ_Param
    Scale scale;
    uint8_t flags;
    int32_t min, max; // accepted values, inclusive
};

template <typename T> constexpr Store storeOf();
template <> constexpr Store storeOf<uint8_t>() { return Store::U8; }
template <> constexpr Store storeOf<uint16_t>() { return Store::U16; }
template <> constexpr Store storeOf<uint32_t>() { return Store::U32; }
template <> constexpr Store storeOf<int32_t>() { return Store::I32; }
template <> constexpr Store storeOf<float>() { return Store::F32; }

// The storage type always follows the field's declared type.
#define QZ_FIELD(member) \
    storeOf<decltype(static_cast<QZ_Param *>(nullptr)->member)>(), static_cast<uint16_t>(offsetof(QZ_Param, member))

constexpr int32_t kMax = INT32_MAX;  // "and above"
constexpr int32_t kCodeMin = -8192, kCodeMax = 16383;

constexpr ParamDesc kParams[] = {
    {0, Store::None, 0, Scale::None, kRefused, 0, 0},
    {1, QZ_FIELD(frameInfo.curSensorTemp), Scale::Code, 0, kCodeMin, kCodeMax},
    {2, QZ_FIELD(frameInfo.curHepRefTemp), Scale::Code, 0, kCodeMin, kCodeMax},
    {3, QZ_FIELD(frameInfo.curCavTemp), Scale::Code, 0, kCodeMin, kCodeMax},
    {4, QZ_FIELD(frameInfo.curAuxTemp), Scale::Code, 0, kCodeMin, kCodeMax},
    {5, QZ_FIELD(atm.atmTemp), Scale::Milli, 0, -273000, 100000},
    {6, QZ_FIELD(atm.humidity), Scale::Hum, 0, 0, 100000},
    {7, QZ_FIELD(atm.distance), Scale::Micro, 0, 0, 100000000},
    {8, QZ_FIELD(atm.altitude), Scale::Milli, 0, -400, 2147000},
    {9, QZ_FIELD(atm.visibility), Scale::Milli, 0, 0, 300000},
    {10, Store::None, 0, Scale::None, 0, 0, 16383},
    {11, QZ_FIELD(frameInfo.subRangeIndex), Scale::Raw, 0, 0, 4},
    {12, QZ_FIELD(frameInfo.rangeIndex), Scale::Raw, 0, 0, 4},
    {13, QZ_FIELD(lensType), Scale::Raw, 0, 0, kMax},
    {14, QZ_FIELD(autoAtmTempFlag), Scale::Raw, 0, 0, 1},
    {15, QZ_FIELD(detectorType), Scale::Raw, 0, 16, 178},
    {16, QZ_FIELD(frameInfo.curZeroSetTemp), Scale::Code, 0, kCodeMin, kCodeMax},
    {17, QZ_FIELD(frameInfo.measHoldFlag1), Scale::Raw, 0, 0, 1},
    {18, QZ_FIELD(frameInfo.measHoldFlag2), Scale::Raw, 0, 0, 1},
    {19, QZ_FIELD(tableEmiss), Scale::Milli, kFloatCompare, 10, 1000},
    {20, QZ_FIELD(curOptTrnsmit), Scale::Milli, kFloatCompare, 10, 1000},
    {21, QZ_FIELD(curOptTemp), Scale::Milli, kFloatCompare, -40000, 250000},
    {22, QZ_FIELD(refBBflag), Scale::Raw, 0, 0, 2},
    {23, QZ_FIELD(refBBPosX), Scale::Raw, kMaxWidth, 0, 0},
    {24, QZ_FIELD(refBBPosY), Scale::Raw, kMaxHeight, 0, 0},
    {25, QZ_FIELD(refBBTemp), Scale::Milli, kFloatCompare, 0, 60000},
    {26, QZ_FIELD(refBBEmiss), Scale::Milli, kFloatCompare, 10, 1000},
    {27, QZ_FIELD(refBBDistance), Scale::Milli, kFloatCompare, 0, 10000},
    {28, QZ_FIELD(refBBGray), Scale::Raw, 0, 0, 16383},
    {29, QZ_FIELD(riseEstPeriod), Scale::Raw, 0, 0, kMax},
    {30, QZ_FIELD(refBBAvgLen), Scale::Raw, 0, 1, 256},
    {31, Store::None, 0, Scale::None, kRefused, 0, 0},
    {32, QZ_FIELD(nGainLevel), Scale::Raw, kRefused, 0, 0},
    {33, QZ_FIELD(tableU16Flag), Scale::Raw, 0, 0, 1},
    {34, QZ_FIELD(tableRefTemp), Scale::Milli, 0, -273000, kMax},
    {35, QZ_FIELD(logLevel), Scale::Raw, 0, 0, 6},
    {36, QZ_FIELD(optTempMode), Scale::Raw, 0, 0, 1},
    {37, QZ_FIELD(cavOptTempDiff), Scale::Milli, 0, 0, 50000},
    {38, QZ_FIELD(bodyTempTabIdx), Scale::Raw, 0, 0, 2},
    {39, QZ_FIELD(bkgCompFlag), Scale::Raw, 0, 0, 1},
    {40, QZ_FIELD(slop), Scale::Micro, 0, -1000000, 1000000},
    {41, QZ_FIELD(baseDiffGray), Scale::Raw, 0, -8192, 16383},
    {42, QZ_FIELD(enableTemp), Scale::Milli, kFloatCompare, 0, 50000},
    {43, QZ_FIELD(weight), Scale::Milli, kFloatCompare, 0, 1000},
    {44, QZ_FIELD(pDisCoeff), Scale::Milli, kFloatCompare, 0, 5000},
    {45, QZ_FIELD(pDtCompFlag), Scale::Raw, 0, 0, 1},
    // The frame size lives in 16 bits; ids 46 and 47 also keep width x height
    // within what the second block was laid out for (checked explicitly).
    {46, QZ_FIELD(width), Scale::Raw, 0, 32, 65535},
    {47, QZ_FIELD(height), Scale::Raw, 0, 32, 65535},
    {48, QZ_FIELD(tableBodyTempFlag), Scale::Raw, 0, 0, 1},
    {49, QZ_FIELD(TempCRCOffset), Scale::Milli, 0, -99000, 99000},
    {50, QZ_FIELD(bodyAmbientTemp), Scale::Milli, 0, -273000, 100000},
    {51, QZ_FIELD(bodyTempAdjust), Scale::Milli, 0, -99000, 99000},
    {52, QZ_FIELD(bodyOffsetFlag), Scale::Raw, 0, 0, 1},
    {53, QZ_FIELD(tableCompFlag), Scale::Raw, 0, 0, 1},
    {54, QZ_FIELD(bodyMapMode), Scale::Raw, 0, 0, 2},
    {55, QZ_FIELD(sseCompFlag), Scale::Raw, 0, 0, 1},
    {56, QZ_FIELD(iveCCLFlag), Scale::Raw, 0, 0, 1},
    {57, QZ_FIELD(fsMapFlag), Scale::Raw, 0, 0, 1},
    {58, QZ_FIELD(livBodyFlag), Scale::Raw, 0, 0, 1},
    {59, Store::None, 0, Scale::None, 0, 0, 1},
    {60, QZ_FIELD(highTempRangeFlag), Scale::Raw, 0, 0, 1},
    {61, QZ_FIELD(intTempInputFlag), Scale::Raw, 0, 0, 1},
    {62, QZ_FIELD(extAtmTempFlag), Scale::Raw, 0, 0, 1},
};
#undef QZ_FIELD

constexpr uint32_t kParamCount = sizeof kParams / sizeof kParams[0];
static_assert(kParamCount == 63, "one row per id 0..62");

constexpr bool rowsInIdOrder() {
    for (uint32_t i = 0; i < kParamCount; ++i)
        if (kParams[i].id != i) return false;
    return true;
}
static_assert(rowsInIdOrder(), "row i describes id i");

constexpr uint32_t kIdSensor = 1, kIdCav = 3, kIdAtm = 5, kIdZeroSetGray = 10, kIdSubRange = 11,
                   kIdWidth = 46, kIdHeight = 47, kIdSseCalib = 59;

// The calibration marks a raw sensor reading (id 1) and the automatic
// sub-range (id 11) with this detector type.
constexpr uint32_t kRawSensorType = 178;
// This camera reports no cavity temperature of its own: its cavity follows
// the sensor temperature.
constexpr uint32_t kSensorCavType = 48;
constexpr char kSensorCavModel[] = "RV-9KM5407LP-28";

// Hysteresis of the automatic sub-range of detector type 178.
constexpr float kSubRangeDown = 6417.0f;
constexpr float kSubRangeUp = 6765.0f;

const ParamDesc *findParam(uint32_t id) { return id >= 1 && id < kParamCount ? &kParams[id] : nullptr; }

void storeInt(QZ_Param *p, const ParamDesc &d, int32_t v) {
    uint8_t *at = reinterpret_cast<uint8_t *>(p) + d.offset;
    switch (d.store) {
    case Store::U8: { const uint8_t x = static_cast<uint8_t>(v); std::memcpy(at, &x, 1); break; }
    case Store::U16: { const uint16_t x = static_cast<uint16_t>(v); std::memcpy(at, &x, 2); break; }
    case Store::U32: { const uint32_t x = static_cast<uint32_t>(v); std::memcpy(at, &x, 4); break; }
    case Store::I32: std::memcpy(at, &v, 4); break;
    default: break;
    }
}

int32_t loadInt(const QZ_Param *p, const ParamDesc &d) {
    const uint8_t *at = reinterpret_cast<const uint8_t *>(p) + d.offset;
    switch (d.store) {
    case Store::U8: { uint8_t x; std::memcpy(&x, at, 1); return x; }
    case Store::U16: { uint16_t x; std::memcpy(&x, at, 2); return x; }
    case Store::U32: { uint32_t x; std::memcpy(&x, at, 4); return static_cast<int32_t>(x); }
    case Store::I32: { int32_t x; std::memcpy(&x, at, 4); return x; }
    default: return 0;
    }
}

void storeFloat(QZ_Param *p, const ParamDesc &d, float v) {
    std::memcpy(reinterpret_cast<uint8_t *>(p) + d.offset, &v, sizeof v);
}

float loadFloat(const QZ_Param *p, const ParamDesc &d) {
    float v;
    std::memcpy(&v, reinterpret_cast<const uint8_t *>(p) + d.offset, sizeof v);
    return v;
}

bool sensorCavityCamera(const QZ_CalibParam *cal) {
    return cal->detectorType == kSensorCavType &&
           std::strncmp(cal->model, kSensorCavModel, sizeof kSensorCavModel) == 0;
}

// Range check of one record. `width` and `height` are the frame size the
// record is checked against for the memory rule of ids 46 and 47 (in a batch,
// the size that the records before it will leave).
int32_t checkRecord(const QZ_Param *p, const QZ_ParamRec *rec, uint32_t width, uint32_t height) {
    const ParamDesc *d = findParam(rec->paramId);
    if (d == nullptr || (d->flags & kRefused) != 0) return QZ_ERR_PARAM_ID;
    const int32_t v = rec->paramValue;
    int32_t max = d->max;
    if ((d->flags & kMaxWidth) != 0) max = static_cast<int32_t>(p->width) - 1;
    if ((d->flags & kMaxHeight) != 0) max = static_cast<int32_t>(p->height) - 1;
    if ((d->flags & kFloatCompare) != 0) {
        const float f = static_cast<float>(v);
        if (!(f >= static_cast<float>(d->min) && f <= static_cast<float>(max))) return QZ_ERR_VALUE;
    } else if (v < d->min || v > max) {
        return QZ_ERR_VALUE;
    }
    // The second block holds the label map (and the factor map) for the
    // pixel count of the creation; a larger frame would run past it.
    if (rec->paramId == kIdWidth && uint64_t{static_cast<uint32_t>(v)} * height > p->createPixels)
        return QZ_ERR_VALUE;
    if (rec->paramId == kIdHeight && uint64_t{width} * static_cast<uint32_t>(v) > p->createPixels)
        return QZ_ERR_VALUE;
    return QZ_OK;
}

// Id 11 on detector type 178: the value 0 selects the sub-range from the
// sensor reading, rising to 2 above 6765 and falling back to 1 only at or
// below 6417.
void autoSubRange(QZ_Param *p) {
    const float sensor = p->frameInfo.curSensorTemp;
    if (p->autoSubRangeIndex == 2 && sensor <= kSubRangeDown) p->autoSubRangeIndex = 1;
    if (p->autoSubRangeIndex != 2 && sensor > kSubRangeUp) p->autoSubRangeIndex = 2;
    p->frameInfo.subRangeIndex = p->autoSubRangeIndex;
}

}  // namespace

int32_t QZ_CheckParam(const QZ_Param *p, const QZ_ParamRec *rec) { return checkRecord(p, rec, p->width, p->height); }

int32_t QZ_ApplyParam(QZ_Param *p, const QZ_ParamRec *rec) {
    const ParamDesc *d = findParam(rec->paramId);
    if (d == nullptr || (d->flags & kRefused) != 0) return QZ_ERR_PARAM_ID;
    const QZ_CalibParam *cal = p->pCalibParam;
    const int32_t v = rec->paramValue;
    const float fv = static_cast<float>(v);
    QZ_FrameInfo &fi = p->frameInfo;

    // A label map describes the frame size it was made for; the host's label
    // image in particular holds only that many pixels. A new size drops it
    // for the instance's own map, cleared (no target), until the next labelling.
    // The map's callback-mode label image goes with it: a map with the
    // per-pixel compensation then answers -21 until the scene is labelled again.
    if ((rec->paramId == kIdWidth && v != p->width) || (rec->paramId == kIdHeight && v != p->height)) {
        p->pLabelMap = p->pOwnLabelMap;
        std::memset(p->pOwnLabelMap, 0, p->createPixels);
        p->sseTarget.labelImage = nullptr;
    }

    switch (rec->paramId) {
    case kIdSensor:
        if (cal->detectorType == kRawSensorType) {
            fi.curSensorTemp = fv;  // a raw sensor reading, unscaled
            return QZ_OK;
        }
        break;
    case kIdCav:
        if (sensorCavityCamera(cal))
            fi.curCavTemp = fi.curSensorTemp;
        else
            fi.curCavTemp = fv * cal->tempCodeScale + cal->tempCodeOffset;
        p->curRiseTemp = fi.curCavTemp - p->atm.atmTemp;
        return QZ_OK;
    case kIdAtm:
        if (p->autoAtmTempFlag != 0) {
            // The atmosphere follows the cavity: the host value is ignored.
            const float cav = sensorCavityCamera(cal) ? fi.curSensorTemp : fi.curCavTemp;
            p->atm.atmTemp = cav - p->curRiseTemp;
        } else {
            p->atm.atmTemp = fv * 0.001f;
            if (p->extAtmTempFlag == 1) p->curRiseTemp = fi.curCavTemp - p->atm.atmTemp;
        }
        return QZ_OK;
    case kIdSubRange:
        if (cal->detectorType == kRawSensorType) {
            if (v == 0) autoSubRange(p);
            return QZ_OK;  // a fixed sub-range is ignored on this detector
        }
        break;
    default: break;
    }

    switch (d->scale) {
    case Scale::None: break;  // ids 10 and 59: accepted, no effect
    case Scale::Raw: storeInt(p, *d, v); break;
    case Scale::Code: storeFloat(p, *d, fv * cal->tempCodeScale + cal->tempCodeOffset); break;
    case Scale::Milli: storeFloat(p, *d, fv * 0.001f); break;
    case Scale::Hum: storeFloat(p, *d, fv * 0.01f * 0.001f); break;
    case Scale::Micro: storeFloat(p, *d, fv * 0.001f * 0.001f); break;
    }
    return QZ_OK;
}

int32_t QZ_SetParamBatch(QZ_Param *p, const QZ_ParamBatch *batch) {
    const int32_t n = batch->paramCount;
    if (n <= 0 || n > 256) return QZ_ERR_BATCH_COUNT;
    // Check everything first: a refused record leaves the instance unchanged.
    // The frame size the memory rule checks against follows the width and
    // height records met so far, so a batch cannot grow both past the
    // creation size one step at a time.
    uint32_t width = p->width, height = p->height;
    for (int32_t i = 0; i < n; ++i) {
        const QZ_ParamRec &rec = batch->params[i];
        if (int32_t s = checkRecord(p, &rec, width, height); s != QZ_OK) return s;
        if (rec.paramId == kIdWidth) width = static_cast<uint32_t>(rec.paramValue);
        if (rec.paramId == kIdHeight) height = static_cast<uint32_t>(rec.paramValue);
    }
    for (int32_t i = 0; i < n; ++i)
        if (int32_t s = QZ_ApplyParam(p, &batch->params[i]); s != QZ_OK) return s;
    return QZ_OK;
}

int32_t QZ_GetParam(QZ_ParamRec *rec, const QZ_Param *p) {
    const ParamDesc *d = findParam(rec->paramId);
    if (d == nullptr || rec->paramId == 31) return QZ_ERR_PARAM_ID;
    const QZ_CalibParam *cal = p->pCalibParam;

    switch (rec->paramId) {
    case kIdSensor:
        if (cal->detectorType == kRawSensorType) {
            rec->paramValue = qz_trunc(p->frameInfo.curSensorTemp);
            return QZ_OK;
        }
        break;
    case kIdZeroSetGray: rec->paramValue = p->zerosetGray; return QZ_OK;
    case kIdSseCalib: rec->paramValue = qz_atmRec(p)[QZ_ATM_CALIB_OBJ_DIAMETER] > QZ_EPS ? 1 : 0; return QZ_OK;
    default: break;
    }

    int32_t out = 0;
    switch (d->scale) {
    case Scale::None: break;
    case Scale::Raw: out = loadInt(p, *d); break;
    case Scale::Code: out = qz_trunc((loadFloat(p, *d) - cal->tempCodeOffset) / cal->tempCodeScale + 0.5f); break;
    case Scale::Milli: out = qz_trunc(loadFloat(p, *d) * 1000.0f); break;
    case Scale::Hum: out = qz_trunc(loadFloat(p, *d) * 100.0f * 1000.0f); break;
    case Scale::Micro: out = qz_trunc(loadFloat(p, *d) * 1000.0f * 1000.0f); break;
    }
    rec->paramValue = out;
    return QZ_OK;
}

int32_t QZ_GetParamBatch(QZ_ParamBatch *batch, const QZ_Param *p) {
    const uint32_t n = static_cast<uint32_t>(batch->paramCount);
    if (n == 0 || n > 256) return QZ_ERR_BATCH_COUNT;
    for (uint32_t i = 0; i < n; ++i)
        if (int32_t s = QZ_GetParam(&batch->params[i], p); s != QZ_OK) return s;
    return QZ_OK;
}
