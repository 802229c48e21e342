// Answers of the queries that format or derive something: the calibration
// version and model texts and the inter-parameter words.
#include <cstring>

#include "base/numeric.h"
#include "frame/frame.h"

namespace {

constexpr int32_t kTextSize = 256;

// Writes v in decimal with at least `digits` digits (leading zeros) and a
// terminating zero; returns the number of digits. The texts are short and
// their buffer holds 256 bytes, so no room is checked. Written out rather
// than formatted so that the library needs no formatted output (a firmware
// build has none).
int putDecimal(char *out, unsigned v, int digits) {
    char rev[10];
    int n = 0;
    do {
        rev[n++] = static_cast<char>('0' + v % 10u);
        v /= 10u;
    } while (v != 0);
    while (n < digits) rev[n++] = '0';
    for (int i = 0; i < n; ++i) out[i] = rev[n - 1 - i];
    out[n] = '\0';
    return n;
}

int putText(char *out, const char *text) {
    const std::size_t n = std::strlen(text);
    std::memcpy(out, text, n + 1);
    return static_cast<int>(n);
}

}  // namespace

int32_t QZ_QueryCalibVersionText(const QZ_Param *p, char *out) {
    const QZ_CalibParam *cal = p->pCalibParam;
    const uint16_t *n = cal->calibVerNum;
    if (n[0] == 0 && n[1] == 0 && n[2] == 0 && n[3] == 0) {
        std::memcpy(out, "V1.0.0.0 build191210", sizeof "V1.0.0.0 build191210");
        return QZ_OK;
    }
    // At most "V65535.65535.65535.65535 build65535255255": 42 bytes with the zero.
    static_assert(kTextSize >= 42, "the longest version text fits");
    int at = putText(out, "V");
    for (int i = 0; i < 4; ++i) {
        at += putDecimal(out + at, unsigned{n[i]}, 1);
        at += putText(out + at, i < 3 ? "." : " build");
    }
    at += putDecimal(out + at, cal->calibVerYear, 2);
    at += putDecimal(out + at, cal->calibVerMonth, 2);
    putDecimal(out + at, cal->calibVerDay, 2);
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
