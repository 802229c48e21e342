// Manual AGC span: the host maps a fixed temperature span to its display and
// needs to know when the grays of the span's two bounds have moved under the
// current measurement state (base gray, response, atmosphere) far enough to
// rebuild its mapping.
#include <cstdlib>

#include "aids/aids.h"
#include "base/log.h"
#include "radiometry/radiometry.h"

namespace {

// Temperature to gray for one bound, on a copy so that the conversion's gray
// and status never reach the host's record.
int32_t boundGray(QZ_Param *p, const QZ_MeasPoint &bound, uint32_t *gray) {
    QZ_MeasPoint copy = bound;
    copy.status = QZ_OK;  // an output of the conversion; never the host's leftover
    if (int32_t s = QZ_ProcessPoints(p, QZ_MODE_TEMP2GRAY, &copy, 1, false); s != QZ_OK) return s;
    // A point the conversion could not convert comes back with gray 0 under a
    // successful pass; handing that to the host as the bound's new gray would
    // wreck its display mapping, so the call fails instead.
    if (copy.status == QZ_ERR_VALUE) return QZ_ERR_VALUE;
    *gray = copy.gray;
    return QZ_OK;
}

}  // namespace

uint8_t QZ_AGCChangeFlag(uint32_t curGray, uint32_t preGray, int32_t deltagrayThrd) {
    // The difference wraps as a 32-bit signed value; its magnitude is taken
    // in 64 bits so that the most negative difference has one too.
    const int32_t diff = static_cast<int32_t>(curGray - preGray);
    const int64_t magnitude = std::llabs(static_cast<int64_t>(diff));
    return magnitude >= deltagrayThrd ? 1u : 0u;
}

void QZ_AGCCommit(QZ_AGCInput *in, uint32_t curmaxGray, uint32_t curminGray, uint8_t maxChange, uint8_t minChange,
                  uint8_t *grayChangeFlag) {
    if (maxChange != 1 && minChange != 1) return;
    *grayChangeFlag = 1;
    // Both bounds are stored together: the host rebuilds its mapping from
    // the pair, even when only one of them moved.
    in->preminGray = curminGray;
    in->premaxGray = curmaxGray;
}

int32_t QZ_ManualAGCProcess(QZ_Param *p, QZ_AGCInput *in, uint8_t *grayChangeFlag) {
    if (p == nullptr || in == nullptr || grayChangeFlag == nullptr) return QZ_ERR_NULL;

    uint32_t curmaxGray = 0;
    if (int32_t s = boundGray(p, in->maxPoint, &curmaxGray); s != QZ_OK) return s;
    const uint8_t pmaxGrayChangeFlag = QZ_AGCChangeFlag(curmaxGray, in->premaxGray, in->deltagrayThrd);
    QZ_LOG(p, QZ_LOG_SUMMARY,
           "QZ_ManualAGCProcess: premaxGray = %d,\t\tcurmaxGray = %d,\t\tpmaxGrayChangeFlag = %d,  deltagrayThrd = %d\n",
           static_cast<int32_t>(in->premaxGray), static_cast<int32_t>(curmaxGray),
           static_cast<int32_t>(pmaxGrayChangeFlag), in->deltagrayThrd);

    uint32_t curminGray = 0;
    if (int32_t s = boundGray(p, in->minPoint, &curminGray); s != QZ_OK) return s;
    const uint8_t pminGrayChangeFlag = QZ_AGCChangeFlag(curminGray, in->preminGray, in->deltagrayThrd);
    QZ_LOG(p, QZ_LOG_SUMMARY,
           "QZ_ManualAGCProcess: preminGray = %d,\t\tcurminGray = %d,\t\tpminGrayChangeFlag = %d,  deltagrayThrd = %d\n",
           static_cast<int32_t>(in->preminGray), static_cast<int32_t>(curminGray),
           static_cast<int32_t>(pminGrayChangeFlag), in->deltagrayThrd);

    QZ_AGCCommit(in, curmaxGray, curminGray, pmaxGrayChangeFlag, pminGrayChangeFlag, grayChangeFlag);
    return QZ_OK;
}
