// Load of a calibration block into the instance (configuration key 6).
//
// The incoming block belongs to the host and is only read. Everything that
// can refuse the block is checked before the calibration area is touched, so
// a refused block leaves the previously loaded one in place.
#include <cstring>

#include "calib/calib.h"

namespace {

uint32_t readU32(const uint8_t *b, std::size_t at) {
    uint32_t v;
    std::memcpy(&v, b + at, sizeof v);
    return v;
}

static_assert(QZ_FRAME_SCRATCH_BYTES >= QZ_LEGACY_CALIB_MIN_SIZE, "scratch copy of a legacy block");

}  // namespace

void QZ_CalibHighTempTest(QZ_Param *p) {
    const QZ_CalibParam *cal = p->pCalibParam;
    p->highTempRangeFlag = 0;
    for (int r = 0; r < 5; ++r) {
        if (cal->rangeMaxTemp[r] >= QZ_HIGH_TEMP_RANGE_MAX) {
            p->highTempRangeFlag = 1;
            break;
        }
    }
}

void QZ_CalibDeriveLenses(QZ_CalibParam *cal) {
    if (qz_lensHepSel(cal) == 0.0f) return;
    // Lenses 1..4 take the calibration temperatures of the standard lens,
    // shifted by the lens's internal temperature offset, for sub-ranges 1
    // and 2 of ranges 0 and 1.
    for (unsigned lens = 1; lens <= 4; ++lens) {
        const float offset = cal->lensTempOffset[lens - 1];
        for (unsigned r = 0; r < 2; ++r) {
            for (unsigned s = 1; s <= 2; ++s) {
                const unsigned k0 = 5 * r + s;
                const unsigned kL = 25 * lens + k0;
                cal->calibSensorTemp[kL] = cal->calibSensorTemp[k0] - offset;
                cal->calibCavTemp[kL] = cal->calibCavTemp[k0] - offset;
                cal->calibHepRefTemp[kL] = cal->calibHepRefTemp[k0] - offset;
                cal->calibAtmTemp[kL] = cal->calibAtmTemp[k0];
            }
        }
    }
}

int32_t QZ_LoadCalibParam(QZ_Param *p, const uint8_t *block, int32_t size) {
    if (p == nullptr || block == nullptr) return QZ_ERR_NULL;
    // The header words must lie inside the data the host handed over.
    if (size < 8) return QZ_ERR_SIZE;
    const uint32_t have = static_cast<uint32_t>(size);

    // Form test. A block that ends before the marker word cannot be of the
    // alternative form (that form is always a whole 14336-byte frame).
    bool alt = false;
    if (have >= QZ_ALT_MARKER_OFFSET + 4) {
        alt = qz_isAltMarker(static_cast<int32_t>(readU32(block, QZ_ALT_MARKER_OFFSET)));
    }

    if (alt) {
        // The conversion reads the whole frame.
        if (have < QZ_CALIB_SIZE) return QZ_ERR_SIZE;
        p->altCalibFlag = 1;
        if (int32_t s = QZ_ConvertAltCalib(p, block); s != QZ_OK) return s;
    } else {
        const uint32_t version = readU32(block, 0);
        if (version > p->maxCalibVersion) {
            p->altCalibFlag = 0;
            return QZ_ERR_CALIB_VERSION;
        }
        if (version < QZ_CALIB_FIRST_CURRENT_VERSION) {
            if (have < QZ_LEGACY_CALIB_MIN_SIZE) return QZ_ERR_SIZE;
            p->altCalibFlag = 0;
            // The conversion writes the re-based Planck offsets back into
            // the block it converts; it works on a copy in the instance's
            // scratch memory so that the host's block stays as it was.
            uint8_t *copy = p->pFrameScratch;
            std::memcpy(copy, block, QZ_LEGACY_CALIB_MIN_SIZE);
            if (int32_t s = QZ_ConvertLegacyCalib(p->pCalibParam, copy); s != QZ_OK) return s;
        } else {
            // The block's own size word says how much to copy; it must stay
            // inside both the calibration area and the host's data.
            const uint32_t calibSize = readU32(block, 4);
            if (calibSize > QZ_CALIB_SIZE || calibSize > have) return QZ_ERR_SIZE;
            p->altCalibFlag = 0;
            std::memcpy(static_cast<void *>(p->pCalibParam), block, calibSize);
        }
    }

    QZ_CalibHighTempTest(p);
    QZ_CalibDeriveLenses(p->pCalibParam);
    return QZ_OK;
}
