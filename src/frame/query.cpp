// Answers of the queries that format or derive something: the calibration
// version and model texts and the inter-parameter words.
#include <cstdio>
#include <cstring>

#include "base/numeric.h"
#include "frame/frame.h"

namespace {

constexpr int32_t kTextSize = 256;

// Decimal with one leading zero for a single digit.
int printPadded(char *out, std::size_t room, unsigned v) { return std::snprintf(out, room, "%02u", v); }

}  // namespace

int32_t QZ_QueryCalibVersionText(const QZ_Param *p, char *out) {
    const QZ_CalibParam *cal = p->pCalibParam;
    const uint16_t *n = cal->calibVerNum;
    if (n[0] == 0 && n[1] == 0 && n[2] == 0 && n[3] == 0) {
        std::memcpy(out, "V1.0.0.0 build191210", sizeof "V1.0.0.0 build191210");
        return QZ_OK;
    }
    // At most "V65535.65535.65535.65535 build65535255255": 42 bytes with the zero.
    int at = std::snprintf(out, kTextSize, "V%u.%u.%u.%u build", unsigned{n[0]}, unsigned{n[1]}, unsigned{n[2]},
                           unsigned{n[3]});
    at += printPadded(out + at, kTextSize - at, cal->calibVerYear);
    at += printPadded(out + at, kTextSize - at, cal->calibVerMonth);
    printPadded(out + at, kTextSize - at, cal->calibVerDay);
    return QZ_OK;
}

int32_t QZ_QueryModelText(const QZ_Param *p, char *out) {
    // The model field has no guaranteed terminator: the copy stops at its 64 bytes.
    const char *model = p->pCalibParam->model;
    std::size_t n = 0;
    while (n < sizeof p->pCalibParam->model && model[n] != '\0') ++n;
    std::memcpy(out, model, n);
    out[n] = '\0';
    return QZ_OK;
}

int32_t QZ_QueryInterParam(const QZ_Param *p, QZ_InterParam *out) {
    const int32_t words[3] = {
        static_cast<int32_t>(static_cast<uint32_t>(p->curBaseGray) - static_cast<uint32_t>(p->outOptDiffGray) +
                             static_cast<uint32_t>(p->hepGray)),
        qz_trunc(p->rspnsRate1 * 10000000.0f),
        qz_trunc(p->rspnsRate2 * 10000000.0f),
    };
    std::memcpy(out, words, sizeof words);  // the fourth word is not written
    return QZ_OK;
}
