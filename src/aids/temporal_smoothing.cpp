// Temporal smoothing of up to four point temperatures: a first-order
// recursive average that follows a slowly varying reading but lets a real
// change (at least diffTempTh away from the smoothed value) through at once.
// The smoothed state is the second half of the host's block.
#include <cmath>
#include <cstring>

#include "aids/aids.h"
#include "base/log.h"

int32_t QZ_TempTDSmooth(const QZ_Param *p, QZ_TDSmoothInput *in, uint8_t *smoothFlag) {
    if (p == nullptr || in == nullptr || smoothFlag == nullptr) return QZ_ERR_NULL;
    const uint32_t n = in->tempTimeSmoothLength;
    // An averaging length of 0 has no average; the state is left as it was.
    if (n == 0) return QZ_ERR_VALUE;

    const float th = in->diffTempTh;
    const float nMinus1 = static_cast<float>(n - 1u);
    const float nF = static_cast<float>(n);
    float prePoint0 = 0.0f;
    for (int k = 0; k < 4; ++k) {
        const QZ_MeasPoint &cur = in->cur[k];
        QZ_MeasPoint &sm = in->smooth[k];
        const float t = cur.temp;
        const float prev = sm.temp;
        if (k == 0) prePoint0 = prev;
        // Every other field, tempInt included, follows the current record;
        // a reading far from the smoothed value restarts the average at it.
        if (th > std::fabs(t - prev)) {
            *smoothFlag = 1;
            std::memcpy(&sm, &cur, sizeof sm);
            sm.temp = (nMinus1 * prev + t) / nF;
        } else {
            std::memcpy(&sm, &cur, sizeof sm);
        }
    }
    QZ_LOG(p, QZ_LOG_SUMMARY,
           "QZ_TempTDSmooth: preTemp = %f, curTemp = %f, diffTempTh = %f, tempTimeSmoothLength = %d\n",
           static_cast<double>(prePoint0), static_cast<double>(in->smooth[0].temp), static_cast<double>(th),
           static_cast<int32_t>(n));
    return QZ_OK;
}
