/*
 * Scalar counterparts for benchmark comparison: two frame passes, a trimmed mean by selection, and
 * point conversion between gray and temperature in both directions. pointModelOf copies state out
 * of a live handle, and the two converters then work from that copy without touching the handle.
 * Both write results and status back into the caller's points and recompute the transmittance when
 * the distance differs from the previous point's. The handle needs its calibration loaded first,
 * since the copy reads through its calibration pointer.
 */
#include "peers.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/calib_param.h"
#include "base/qz_param.h"

namespace qzbench {

namespace {
constexpr double kKelvin = 273.15;
constexpr double kEps = 1.1920929e-7;
constexpr double kBlackbodyShare = 0.97;
constexpr double kAmbientShare = 0.029999971;
}  // namespace

void widenPass(const uint16_t *__restrict frame, float *__restrict out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<float>(frame[i]);
}

// Plain loops, not memcpy and memset: the C library switches to streaming
// stores above a size threshold, which would make this floor depend on it.
void copyPassU16(const uint16_t *__restrict frame, uint16_t *__restrict out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) out[i] = frame[i];
    // out must hold 2 n codes. The zero tail brings the bytes written to 4 per pixel, as in
    // widenPass.
    for (std::size_t i = 0; i < n; ++i) out[n + i] = 0;
}

uint16_t trimmedMeanNthElement(const uint16_t *frame, std::size_t n, double p, uint16_t *work) {
    std::copy(frame, frame + n, work);
    const std::size_t lo = static_cast<std::size_t>(p * static_cast<double>(n));
    const std::size_t hi = n - lo;  // ranks lo .. hi - 1 are kept
    std::nth_element(work, work + lo, work + n);
    // The first call leaves the lo smallest grays in front, so this one partitions only the rest.
    // Ranks lo to hi - 1 then sit together, unsorted, which is enough for a sum. With n = 100 and
    // p = 0.05, lo is 5, hi is 95 and 90 grays are averaged. A positive n and p below 0.5 keep the
    // divisor above zero.
    std::nth_element(work + lo, work + (hi - 1), work + n);
    uint64_t sum = 0;
    for (std::size_t i = lo; i < hi; ++i) sum += work[i];
    return static_cast<uint16_t>(sum / (hi - lo));
}

PointModel pointModelOf(const void *handle) {
    const auto *p = static_cast<const QZ_Param *>(handle);
    const QZ_CalibParam *c = p->pCalibParam;
    const uint32_t r = p->frameInfo.rangeIndex;
    PointModel m{};
    m.R = p->R;
    m.B = p->B;
    m.O = p->O;
    // Calibrations before version 1027 use 1.0 here in place of the handle's value.
    m.F = c->version >= 1027u ? p->F : 1.0;
    m.rate1 = p->rspnsRate1;
    m.rate2 = p->rspnsRate2;
    m.baseGray = p->curBaseGray;
    m.atmTemp = p->atm.atmTemp;
    m.tmin = c->rangeMinTemp[r];
    m.tmax = c->rangeMaxTemp[r];
    m.shortDist = c->distRec[r][0];
    m.long0 = c->distRec[r][1];
    m.long1 = c->distRec[r][2];
    m.calibDistanceM = qz_atmRec(p)[2];
    return m;
}

namespace {

double transmittance(const PointModel &m, double distanceM) {
    const double d = distanceM * 0.001 - m.calibDistanceM * 0.001;
    // Both branches give 1.0 at the calibration distance, where d is 0. Beyond it the fit is
    // quadratic; nearer, it is linear with a negative d.
    return d > kEps ? m.long1 * d * d + m.long0 * d + 1.0 : m.shortDist * d + 1.0;
}

double pow4(double x) { return x * x * x * x; }

}  // namespace

int grayToTempDouble(const PointModel &m, QZ_MeasPoint *pts, std::size_t n, double *maxTemp) {
    int failed = 0;
    double lastDistance = -1.0, tau = 1.0, best = -kKelvin;
    const double ta4 = pow4(m.atmTemp + kKelvin);
    for (std::size_t i = 0; i < n; ++i) {
        QZ_MeasPoint &pt = pts[i];
        if (pt.distance != lastDistance) {
            tau = transmittance(m, pt.distance);
            lastDistance = pt.distance;
        }
        const double delta = static_cast<double>(pt.gray) - m.baseGray;
        // Solves rate2 g^2 + rate1 g = delta for g. A rate2 near zero would divide by almost
        // nothing, so the linear form takes over. With rate1 = 1, rate2 = 0.001 and delta = 110,
        // the square root is 1.2 and g is 100.
        const double g = std::fabs(m.rate2) < kEps
                             ? delta / m.rate1
                             : (std::sqrt(m.rate2 * 4.0 * delta + m.rate1 * m.rate1) - m.rate1) / (2.0 * m.rate2);
        const double x = m.R / (std::trunc(g) - m.O) + m.F;
        bool ok = std::trunc(g) > m.O && x > 1.0;
        double bb = ok ? m.B / std::log(x) - kKelvin : 0.0;
        int32_t status = 0;
        // An out-of-range value is clamped and still converted, so the point carries a status
        // without counting as failed.
        if (bb > m.tmax) {
            bb = m.tmax;
            status = QZ_ERR_ABOVE_RANGE;
        } else if (bb < m.tmin) {
            bb = m.tmin;
            status = QZ_ERR_BELOW_RANGE;
        }
        const double e = pt.emiss;
        const double rest = ta4 * kAmbientShare + pow4(bb + kKelvin) * kBlackbodyShare -
                            pow4(pt.refTemp + kKelvin) * (tau - e * tau) - ta4 * (1.0 - tau);
        ok = ok && rest >= kEps;
        if (!ok) {
            pt.status = QZ_ERR_VALUE;
            pt.temp = -273.15f;
            pt.tempInt = -2731500;
            ++failed;
            continue;
        }
        const double t = std::pow(rest / (e * tau), 0.25) - kKelvin;
        pt.status = status;
        pt.temp = static_cast<float>(t);
        pt.tempInt = static_cast<int32_t>(t * 10000.0);
        best = std::max(best, t);
    }
    *maxTemp = best;
    return failed;
}

int tempToGrayDouble(const PointModel &m, QZ_MeasPoint *pts, std::size_t n) {
    int failed = 0;
    double lastDistance = -1.0, tau = 1.0;
    const double ta4 = pow4(m.atmTemp + kKelvin);
    for (std::size_t i = 0; i < n; ++i) {
        QZ_MeasPoint &pt = pts[i];
        if (pt.distance != lastDistance) {
            tau = transmittance(m, pt.distance);
            lastDistance = pt.distance;
        }
        const double e = pt.emiss;
        const double w = pow4(pt.temp + kKelvin) * (tau * e) - ta4 * kAmbientShare +
                         pow4(pt.refTemp + kKelvin) * (tau - tau * e) + ta4 * (1.0 - tau);
        if (w < kEps) {
            pt.status = QZ_ERR_VALUE;
            pt.gray = 0;
            ++failed;
            continue;
        }
        const double bb = std::pow(w / kBlackbodyShare, 0.25) - kKelvin;
        pt.status = bb >= m.tmax ? QZ_ERR_ABOVE_RANGE : (bb < m.tmin ? QZ_ERR_BELOW_RANGE : 0);
        const double g = std::trunc(m.R / (std::exp(m.B / (bb + kKelvin)) - m.F) + m.O);
        const double gray = std::trunc(g * m.rate2 * g + g * m.rate1) + m.baseGray;
        // Limits the result to the 14-bit gray range, since a temperature outside the measuring
        // range still gets a gray.
        pt.gray = static_cast<uint32_t>(std::clamp(gray, 0.0, 16383.0));
    }
    return failed;
}

}  // namespace qzbench
