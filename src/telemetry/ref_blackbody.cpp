// Reference blackbody and smoothed point grays.
//
// A radiator of known temperature, emissivity and distance seen at a known
// pixel gives the base of the measurement: its blackbody-equivalent
// temperature becomes the base temperature, and the gray it shows in the
// frame, smoothed over frames, the current base gray. Frame service key 3
// smooths the grays of two frame positions and one host gray the same way and
// converts them to temperatures.
#include <cstring>

#include "base/log.h"
#include "base/numeric.h"
#include "radiometry/radiometry.h"
#include "telemetry/telemetry.h"

namespace {

// Set by the first measured reference gray of the process, never cleared;
// shared by every instance. Only that very first frame is taken unsmoothed.
uint8_t refBBFirstDone = 0;

// A gray that moves by more than this between frames is taken at once; a
// smaller change enters the running mean.
constexpr int32_t kSmoothJump = 30;

// Bound of the zero-set compensation gray, either way.
constexpr int32_t kZeroSetMax = 600;

// Running mean of N grays, kept as one previous value: ((N - 1) p + g) / N in
// unsigned integers. A jump above kSmoothJump is taken unsmoothed.
uint32_t smoothGray(uint32_t g, uint32_t prev, uint32_t n) {
    const int32_t diff = static_cast<int32_t>(g) - static_cast<int32_t>(prev);
    if (diff < -kSmoothJump || diff > kSmoothJump) return g;
    if (n == 0) n = 1;  // the parameter range starts at 1; never divide by zero
    return ((n - 1u) * prev + g) / n;
}

}  // namespace

bool QZ_PosInFrame(uint16_t width, uint16_t height, int32_t x, int32_t y) {
    return x >= 0 && y >= 0 && x < int32_t{width} && y < int32_t{height};
}

uint32_t QZ_GetPosGray(const uint16_t *frame, uint16_t width, uint16_t height, int32_t x, int32_t y) {
    // The window is one pixel wide and high, clamped to the frame; a position
    // outside the frame covers no pixel and gives 0 (callers refuse it first).
    const int32_t c0 = x > 0 ? x : 0;
    const int32_t c1 = x < width - 1 ? x : width - 1;
    const int32_t r0 = y > 0 ? y : 0;
    const int32_t r1 = y < height - 1 ? y : height - 1;
    uint32_t sum = 0, count = 0;
    for (int32_t r = r0; r <= r1; ++r)
        for (int32_t c = c0; c <= c1; ++c) {
            sum += frame[std::size_t(r) * width + std::size_t(c)];
            ++count;
        }
    return count == 0 ? 0u : sum / count;
}

int32_t QZ_CalcRefBBBaseTemp(QZ_Param *p) {
    const QZ_CalibParam *cal = p->pCalibParam;
    QZ_AtmParam atm = p->atm;
    atm.distance = p->refBBDistance * 0.001f;
    const float *fit = cal->distRec[p->frameInfo.rangeIndex];
    atm.shortDistCoeff = fit[0];
    atm.longDistCoeff0 = fit[1];
    atm.longDistCoeff1 = fit[2];
    if (p->lensType > 4) p->lensType = 0;

    float tau = 0.0f;
    if (int32_t s = QZ_CalcAtmTrsmit(&tau, &atm, qz_atmRec(p)); s != QZ_OK) return s;

    QZ_MeasPoint pt{};
    pt.temp = p->refBBTemp;
    pt.tempInt = qz_trunc(p->refBBTemp * 10000.0f);
    pt.emiss = p->refBBEmiss;
    pt.refTemp = p->atm.atmTemp;
    pt.distance = p->refBBDistance;
    float bb = 0.0f;
    if (int32_t s = QZ_Objtemp2BBtemp(&bb, p, &pt, tau); s != QZ_OK) return s;
    p->baseTemp = bb;
    return QZ_OK;
}

int32_t QZ_SetBaseGray(QZ_Param *p, const uint16_t *frame) {
    if (p->refBBflag == 1) {
        if (int32_t s = QZ_CalcRefBBBaseTemp(p); s != QZ_OK) return s;
        if (int32_t s = QZ_CalcRealRespnsCoeff(p); s != QZ_OK) return s;
        // The position comes from parameters checked against the size at the
        // time; a later, smaller frame size can leave it outside.
        const int32_t x = static_cast<int32_t>(p->refBBPosX), y = static_cast<int32_t>(p->refBBPosY);
        if (!QZ_PosInFrame(p->width, p->height, x, y)) return QZ_ERR_VALUE;
        uint32_t g = QZ_GetPosGray(frame, p->width, p->height, x, y) & 0xFFFFu;
        if (refBBFirstDone == 0) {
            refBBFirstDone = 1;
        } else {
            const uint32_t prev = static_cast<uint32_t>(p->curBaseGray) & 0xFFFFu;
            g = smoothGray(g, prev, p->refBBAvgLen);
        }
        if (g > static_cast<uint32_t>(QZ_GRAY_MAX)) return QZ_ERR_BASE_GRAY;
        p->refBBGray = static_cast<uint16_t>(g);
        p->curBaseGray = static_cast<int32_t>(g);
    } else if (p->refBBflag == 2) {
        if (int32_t s = QZ_CalcRefBBBaseTemp(p); s != QZ_OK) return s;
        if (int32_t s = QZ_CalcRealRespnsCoeff(p); s != QZ_OK) return s;
        p->zeroSetCoeff = p->pCalibParam->pHEPCoeff[qz_j(p)][6];
        int32_t z = 0;
        if (int32_t s = QZ_CompensateZeroSet(&z, p); s != QZ_OK) return s;
        // The compensation is held to kZeroSetMax gray either way; a value
        // outside (a NaN coefficient or temperature truncates to INT32_MIN)
        // is no compensation at all and is refused like one out of bounds,
        // nothing written. The difference is formed in 64 bits.
        if (z < -kZeroSetMax || z > kZeroSetMax) return QZ_ERR_ZERO_SET;
        p->curBaseGray = static_cast<int32_t>(int64_t{p->refBBGray} - z);
    } else {
        if (int32_t s = QZ_CalcRealRespnsCoeff(p); s != QZ_OK) return s;
        if (int32_t s = QZ_CalcBaseGray(p); s != QZ_OK) return s;
    }
    QZ_LOG(p, QZ_LOG_SUMMARY, "QZ_SetBaseGray:  refBBflag = %d\n", p->refBBflag);
    return QZ_OK;
}

int32_t QZ_PointTempProcess(QZ_Param *p, const uint16_t *frame, QZ_PointTempInput *block, uint32_t mode) {
    if (p == nullptr || frame == nullptr || block == nullptr) return QZ_ERR_NULL;
    // The host's block may sit at any address: work on a copy.
    QZ_GrayTempRec rec[3];
    std::memcpy(rec, block, sizeof rec);

    // Both frame positions come from the host unchecked: a position outside
    // the frame has no gray, and the call answers -19 writing nothing.
    uint32_t g[3];
    for (int k = 0; k < 2; ++k) {
        const int32_t x = static_cast<int32_t>(rec[k].x), y = static_cast<int32_t>(rec[k].y);
        if (!QZ_PosInFrame(p->width, p->height, x, y)) return QZ_ERR_VALUE;
        g[k] = QZ_GetPosGray(frame, p->width, p->height, x, y);
    }
    g[2] = rec[2].gray;

    if (mode == 1u)
        for (int k = 0; k < 3; ++k) g[k] = smoothGray(g[k], rec[k].prevGray, p->refBBAvgLen);

    rec[2].x = p->width / 2u;
    rec[2].y = p->height / 2u;
    for (int k = 0; k < 3; ++k) {
        rec[k].prevGray = static_cast<uint16_t>(g[k]);
        rec[k].gray = static_cast<uint16_t>(g[k]);
        QZ_MeasPoint pt{};
        pt.gray = rec[k].gray;
        pt.x = rec[k].x;
        pt.y = rec[k].y;
        pt.emiss = p->tableEmiss;
        pt.refTemp = p->tableRefTemp;
        pt.distance = p->atm.distance;
        float t = 0.0f;
        const int32_t s = QZ_Gray2Temp(&t, p, &pt, p->atm.atmTrsmit);
        const bool written = s == QZ_OK || s == QZ_ERR_ABOVE_RANGE || s == QZ_ERR_BELOW_RANGE;
        rec[k].temp = written ? t : -273.15f;
        rec[k].status = s;
    }
    std::memcpy(block, rec, sizeof rec);
    return QZ_OK;
}
