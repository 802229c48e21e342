// Gray-to-temperature tables. The temperature of the highest gray fixes a
// span from -60 degC up; 256 evenly spaced temperatures of that span are
// converted to grays exactly and the grays between those nodes are filled by
// linear interpolation. Every entry then takes the fixed offset, the
// living-body size-of-source shift and, when switched on, the background
// compensation and the body mapping of its gray.
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/log.h"
#include "base/numeric.h"
#include "products/products.h"
#include "radiometry/radiometry.h"
#include "scene/scene.h"

namespace {

constexpr float kSpanBottom = -60.0f;     // degC, temperature of node 0
constexpr float kTempCeiling = 65535.0f;  // node temperatures are held below it
constexpr uint32_t kCodeCeiling = 65535u; // largest 16-bit code

bool isConversionResult(int32_t s) { return s == QZ_OK || s == QZ_ERR_ABOVE_RANGE || s == QZ_ERR_BELOW_RANGE; }

// Point record of the table conversions: image centre, table emissivity and
// reflected temperature, the instance distance as stored.
QZ_MeasPoint tablePoint(const QZ_Param *p) {
    QZ_MeasPoint pt{};
    pt.x = p->width / 2u;
    pt.y = p->height / 2u;
    pt.emiss = p->tableEmiss;
    pt.refTemp = p->tableRefTemp;
    pt.distance = p->atm.distance;
    return pt;
}

// The per-gray compensation comp(v, g): the background value of gray g added,
// then the body mapping. The background steps that depend only on the
// instance state (enable gray, base difference, TempCoeff) are prepared once
// per build; they are the same for every gray of it.
class TableComp {
public:
    int32_t init(const QZ_Param *p, uint16_t bkgGray) {
        p_ = p;
        bkgGray_ = bkgGray;
        on_ = p->tableCompFlag == 1;
        body_ = on_ && p->tableBodyTempFlag == 1;
        bkg_ = false;
        if (on_ && p->bkgCompFlag == 1) {
            // With a hold flag set the compensation writes nothing: it adds 0.
            const bool held = p->frameInfo.measHoldFlag1 != 0 || p->frameInfo.measHoldFlag2 != 0;
            if (!held) {
                if (int32_t s = QZ_PrepareBkgComp(p, &setup_); s != QZ_OK) return s;
                bkg_ = true;
            }
        }
        return QZ_OK;
    }
    int32_t apply(float v, uint16_t gray, float *out) const {
        if (bkg_) {
            float value = 0.0f;
            if (int32_t s = QZ_ApplyBkgComp(p_, &setup_, gray, bkgGray_, "FSQZ_BkgTempProcess", &value); s != QZ_OK)
                return s;
            v = v + value;
        }
        if (body_) {
            if (int32_t s = QZ_MapBodyTemp(p_, &v, v); s != QZ_OK) return s;
        }
        *out = v;
        return QZ_OK;
    }

private:
    const QZ_Param *p_ = nullptr;
    QZ_BkgCompSetup setup_{};
    uint16_t bkgGray_ = 0;
    bool on_ = false, bkg_ = false, body_ = false;
};

// The 16-bit code of a temperature: trunc((t + 273.15) x scale).
uint32_t tableCode(float t, float scale) { return qz_trunc_u32((t + QZ_KELVIN) * scale); }

// Float entries of a build with compensation: comp of the value.
class FloatSink {
public:
    FloatSink(float *tab, const TableComp &comp) : tab_(tab), comp_(comp) {}
    int32_t put(uint32_t g, float v, uint16_t compGray) {
        if (int32_t s = comp_.apply(v, compGray, &v); s != QZ_OK) return s;
        tab_[g] = v;
        return QZ_OK;
    }
    // One value for the entries first..last-1. The compensation still runs
    // once for every entry, as in the segments (one pair of background log
    // lines per entry); each run gives the same value and leaves the body
    // band state where the first left it.
    int32_t fill(uint32_t first, uint32_t last, float v, uint16_t compGray) {
        for (uint32_t g = first; g < last; ++g)
            if (int32_t s = put(g, v, compGray); s != QZ_OK) return s;
        return QZ_OK;
    }

private:
    float *tab_;
    const TableComp &comp_;
};

// 16-bit entries of a build with compensation: comp works on the temperature
// of the code and converts the result back; entries keep the low 16 bits.
class CodeSink {
public:
    CodeSink(uint16_t *tab, const TableComp &comp, float scale) : tab_(tab), comp_(comp), scale_(scale) {}
    int32_t put(uint32_t g, int64_t c, uint16_t compGray) {
        float t = static_cast<float>(c) * (1.0f / scale_) - QZ_KELVIN;
        if (int32_t s = comp_.apply(t, compGray, &t); s != QZ_OK) return s;
        tab_[g] = static_cast<uint16_t>(tableCode(t, scale_));
        return QZ_OK;
    }
    // As FloatSink::fill: the compensation once per entry.
    int32_t fill(uint32_t first, uint32_t last, int64_t c, uint16_t compGray) {
        for (uint32_t g = first; g < last; ++g)
            if (int32_t s = put(g, c, compGray); s != QZ_OK) return s;
        return QZ_OK;
    }

private:
    uint16_t *tab_;
    const TableComp &comp_;
    float scale_;
};

uint32_t clampGray(uint32_t g) { return g > static_cast<uint32_t>(QZ_GRAY_MAX) ? QZ_GRAY_MAX : g; }

// Entry g of a float segment that starts at gray g0 with temperature t0.
inline float segmentEntry(uint32_t g, uint32_t g0, float slope, float t0, float off) {
    return static_cast<float>(g - g0) * slope + t0 - off;
}

// Code of entry g of a 16-bit segment that starts at gray g0 with code base,
// before the low 16 bits are kept.
inline int64_t segmentCode(uint32_t g, uint32_t g0, float slope, float base, int64_t offCode) {
    return int64_t{qz_trunc_u32(static_cast<float>(g - g0) * slope + base)} - offCode;
}

template <typename T>
void fillValue(T *tab, uint32_t first, uint32_t last, T v) {
    for (uint32_t g = first; g < last; ++g) tab[g] = v;
}

// The walk over the nodes shared by both encodings. value(k) is the
// temperature or the code of node k, held to the ceiling except at node 0.
// segment(prevG, G, prevValue, value) fills the entries prevG .. G - 1 and
// runs only when prevG < G. The walk stops after the first node at the
// ceiling and leaves the node it ended at in *lastValue and *lastGray.
template <typename V, typename NodeValue, typename Segment>
int32_t walkNodes(const QZ_TableNode nodes[QZ_TABLE_NODES], V ceiling, NodeValue value, Segment segment,
                  V *lastValue, uint32_t *lastGray) {
    V prev = value(0);
    uint32_t prevG = nodes[0].gray;
    *lastValue = prev;
    *lastGray = prevG;
    for (int k = 1; k < QZ_TABLE_NODES; ++k) {
        V v = value(k);
        if (v > ceiling) v = ceiling;
        const uint32_t G = clampGray(nodes[k].gray);
        if (prevG < G) {
            if (int32_t s = segment(prevG, G, prev, v); s != QZ_OK) return s;
        }
        *lastValue = v;
        *lastGray = G;
        if (v >= ceiling) break;
        // A node with a lower gray moves the start of the next segment down.
        prev = v;
        prevG = G;
    }
    return QZ_OK;
}

// Whether [a, a + n) and [b, b + m) share a byte. Ranges that would run past
// the end of the address space count as shared.
bool rangesShare(uintptr_t a, std::size_t n, uintptr_t b, std::size_t m) {
    if (a > UINTPTR_MAX - n || b > UINTPTR_MAX - m) return true;
    return a < b + m && b < a + n;
}

// Whether the host's table buffer shares bytes with the 16-byte output block,
// the instance record, its calibration area or the instance table.
bool hostBufferShared(const QZ_Param *p, const uint8_t *outBytes, const void *hostTable) {
    const auto host = reinterpret_cast<uintptr_t>(hostTable);
    const auto at = [](const void *q) { return reinterpret_cast<uintptr_t>(q); };
    return rangesShare(host, QZ_TABLE_BYTES, at(outBytes), sizeof(QZ_TableOutput)) ||
           rangesShare(host, QZ_TABLE_BYTES, at(p), sizeof(QZ_Param)) ||
           rangesShare(host, QZ_TABLE_BYTES, at(p->pCalibParam), sizeof(QZ_CalibParam)) ||
           rangesShare(host, QZ_TABLE_BYTES, at(p->pGray2TempTab), QZ_TABLE_BYTES);
}

// Frame service key 1 step 3: the size-of-source shift of a living body,
// measured at the four points of the stored target block.
int32_t livingBodyShift(QZ_Param *p, float *compValue) {
    QZ_MeasPoint *pts = p->sseTarget.points;
    for (int i = 0; i < 4; ++i) {
        QZ_MeasPoint &pt = pts[i];
        const float emiss = pt.emiss, refTemp = pt.refTemp, distance = pt.distance;
        pt.emiss = p->tableEmiss;
        pt.refTemp = p->tableRefTemp;
        pt.distance = p->atm.distance * 1000.0f;
        const int32_t s = QZ_ProcessPoints(p, QZ_MODE_GRAY2TEMP, &pt, 1, false);
        // The block keeps the host's settings even when the measurement fails.
        pt.emiss = emiss;
        pt.refTemp = refTemp;
        pt.distance = distance;
        if (s != QZ_OK) return s;
    }
    float result[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    if (int32_t s = QZ_SubSSECompProcess(p, pts, result); s != QZ_OK) return s;
    *compValue = result[0] - pts[0].temp;
    return QZ_OK;
}

}  // namespace

// ---- Segments of the builds without per-gray compensation -------------------
//
// Without compensation a segment is a plain linear fill, computed several
// entries at a time with the same operations in the same order as one at a
// time. The scalar forms are the ones of builds without SSE2 and the tails of
// the vector loops.

// Entries g = from .. g1 - 1 of the float segment that starts at gray g0:
// (g - g0) x slope + t0 - off.
void QZ_FillTableSegmentScalar(float *tab, uint32_t g0, uint32_t from, uint32_t g1, float slope, float t0,
                               float off) {
    for (uint32_t g = from; g < g1; ++g) tab[g] = segmentEntry(g, g0, slope, t0, off);
}

// Entries g0 .. g1 - 1 of the float segment, four per step.
void QZ_FillTableSegment(float *tab, uint32_t g0, uint32_t g1, float slope, float t0, float off) {
    uint32_t g = g0;
#if defined(__SSE2__)
    const __m128 vs = _mm_set1_ps(slope), vt = _mm_set1_ps(t0), vo = _mm_set1_ps(off);
    const __m128i four = _mm_set1_epi32(4);
    __m128i k = _mm_setr_epi32(0, 1, 2, 3);  // g - g0 of the four lanes
    for (; g + 4 <= g1; g += 4) {
        const __m128 x = _mm_cvtepi32_ps(k);  // exact: g - g0 < 16384
        _mm_storeu_ps(tab + g, _mm_sub_ps(_mm_add_ps(_mm_mul_ps(x, vs), vt), vo));
        k = _mm_add_epi32(k, four);
    }
#endif
    QZ_FillTableSegmentScalar(tab, g0, g, g1, slope, t0, off);
}

// Entries g = from .. g1 - 1 of the 16-bit segment that starts at gray g0
// with code base: the low 16 bits of trunc((g - g0) x slope + base) - offCode.
void QZ_FillTableSegmentU16Scalar(uint16_t *tab, uint32_t g0, uint32_t from, uint32_t g1, float slope, float base,
                                  int64_t offCode) {
    for (uint32_t g = from; g < g1; ++g) tab[g] = static_cast<uint16_t>(segmentCode(g, g0, slope, base, offCode));
}

// Entries g0 .. g1 - 1 of the 16-bit segment from code prevCode at gray g0
// towards nodeCode at gray g1, eight per step when the codes rise.
void QZ_FillTableSegmentU16(uint16_t *tab, uint32_t g0, uint32_t g1, uint32_t prevCode, uint32_t nodeCode,
                            int64_t offCode) {
    // The code difference is taken unsigned.
    const float slope = static_cast<float>(nodeCode - prevCode) / static_cast<float>(g1 - g0);
    const float base = static_cast<float>(prevCode);
    uint32_t g = g0;
#if defined(__SSE2__)
    // With rising codes up to 65535 every value lies between the two codes
    // (up to rounding), inside the range where the vector truncation equals
    // the scalar one. Falling codes wrap the difference to a slope of the
    // order of 2^32 per gray; those segments are filled one entry at a time.
    if (nodeCode >= prevCode && nodeCode <= kCodeCeiling) {
        const __m128 vs = _mm_set1_ps(slope), vb = _mm_set1_ps(base);
        const __m128i vo = _mm_set1_epi32(static_cast<int32_t>(offCode));  // the low 16 bits are what counts
        const __m128i four = _mm_set1_epi32(4);
        __m128i k = _mm_setr_epi32(0, 1, 2, 3);
        for (; g + 8 <= g1; g += 8) {
            const __m128i k1 = _mm_add_epi32(k, four);
            __m128i c0 = _mm_sub_epi32(_mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(k), vs), vb)), vo);
            __m128i c1 = _mm_sub_epi32(_mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(k1), vs), vb)), vo);
            // Low 16 bits of each code, sign-extended, so that the signed pack keeps them unchanged.
            c0 = _mm_srai_epi32(_mm_slli_epi32(c0, 16), 16);
            c1 = _mm_srai_epi32(_mm_slli_epi32(c1, 16), 16);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(tab + g), _mm_packs_epi32(c0, c1));
            k = _mm_add_epi32(k1, four);
        }
    }
#endif
    QZ_FillTableSegmentU16Scalar(tab, g0, g, g1, slope, base, offCode);
}

uint32_t QZ_TableScaleU16(const QZ_Param *p) {
    switch (p->frameInfo.rangeIndex) {
    case 0: return 64;
    case 1: return 32;
    case 2: return 8;
    default: return 64;
    }
}

int32_t QZ_CalcTableNodes(const QZ_Param *p, QZ_TableNode nodes[QZ_TABLE_NODES]) {
    if (p == nullptr || nodes == nullptr) return QZ_ERR_NULL;
    QZ_MeasPoint pt = tablePoint(p);
    const float tau = p->atm.atmTrsmit;

    // The top of the span: gray 16383. Above or below the range it yields the
    // limit-based temperature, which is accepted.
    pt.gray = QZ_GRAY_MAX;
    float top = 0.0f;
    if (int32_t s = QZ_Gray2Temp(&top, p, &pt, tau); !isConversionResult(s)) return s;

    const float step = (top - kSpanBottom) / 255.0f;
    for (int k = 0; k < QZ_TABLE_NODES; ++k) {
        const float t = static_cast<float>(k) * step + kSpanBottom;
        pt.temp = t;
        pt.tempInt = qz_trunc(t * 10000.0f);
        uint32_t gray = 0;
        const int32_t s = QZ_Temp2Gray(&gray, p, &pt, tau);
        if (s == QZ_ERR_VALUE)
            gray = 0;
        else if (!isConversionResult(s))
            return s;
        nodes[k] = QZ_TableNode{gray, pt.x, pt.y, t, s};
    }
    return QZ_OK;
}

int32_t QZ_FillGray2TempTable(QZ_Param *p, const QZ_TableNode nodes[QZ_TABLE_NODES], uint16_t bkgGray,
                              float compValue) {
    if (p == nullptr || nodes == nullptr) return QZ_ERR_NULL;
    if (nodes[0].gray > static_cast<uint32_t>(QZ_GRAY_MAX)) return QZ_ERR_DETECTOR_TYPE;
    float *tab = static_cast<float *>(p->pGray2TempTab);
    // Without per-gray compensation the fill cannot fail and writes every
    // entry; with it a failure leaves the entries not reached cleared.
    const bool perGray = p->tableCompFlag == 1;
    if (perGray) std::memset(tab, 0, QZ_TABLE_ENTRIES * sizeof(float));
    QZ_LOG(p, QZ_LOG_SUMMARY, "QZ_GetGray2TempTable: TempCRCOffset = %.2f, pCompValue = %.2f\n",
           static_cast<double>(p->TempCRCOffset), static_cast<double>(compValue));

    const float off = p->TempCRCOffset - compValue;
    const uint32_t g0 = nodes[0].gray;
    // Grays below the -60 degC node.
    const float below = nodes[0].temp - p->TempCRCOffset + compValue;
    auto nodeTemp = [nodes](int k) { return nodes[k].temp; };
    float lastT = 0.0f;
    uint32_t lastG = 0;

    if (!perGray) {
        fillValue(tab, 0, g0, below);
        walkNodes(
            nodes, kTempCeiling, nodeTemp,
            [tab, off](uint32_t prevG, uint32_t G, float prevT, float T) -> int32_t {
                QZ_FillTableSegment(tab, prevG, G, (T - prevT) / static_cast<float>(G - prevG), prevT, off);
                return QZ_OK;
            },
            &lastT, &lastG);
        // Grays from the last node up.
        fillValue(tab, lastG, QZ_TABLE_ENTRIES, lastT - off);
        return QZ_OK;
    }

    TableComp comp;
    if (int32_t s = comp.init(p, bkgGray); s != QZ_OK) return s;
    FloatSink sink(tab, comp);
    if (int32_t s = sink.fill(0, g0, below, static_cast<uint16_t>(g0)); s != QZ_OK) return s;
    const int32_t s = walkNodes(
        nodes, kTempCeiling, nodeTemp,
        [&sink, off](uint32_t prevG, uint32_t G, float prevT, float T) -> int32_t {
            const float slope = (T - prevT) / static_cast<float>(G - prevG);
            for (uint32_t g = prevG; g < G; ++g)
                if (int32_t st = sink.put(g, segmentEntry(g, prevG, slope, prevT, off), static_cast<uint16_t>(g));
                    st != QZ_OK)
                    return st;
            return QZ_OK;
        },
        &lastT, &lastG);
    if (s != QZ_OK) return s;
    return sink.fill(lastG, QZ_TABLE_ENTRIES, lastT - off, static_cast<uint16_t>(nodes[QZ_TABLE_NODES - 1].gray));
}

int32_t QZ_FillGray2TempTableU16(QZ_Param *p, const QZ_TableNode nodes[QZ_TABLE_NODES], uint16_t bkgGray,
                                 float compValue) {
    if (p == nullptr || nodes == nullptr) return QZ_ERR_NULL;
    const uint32_t scale = QZ_TableScaleU16(p);
    p->tableScale = scale;
    p->tableOffset = 0;
    if (nodes[0].gray > static_cast<uint32_t>(QZ_GRAY_MAX)) return QZ_ERR_DETECTOR_TYPE;
    auto *tab = static_cast<uint16_t *>(p->pGray2TempTab);
    // As in the float table; the second half of the region is not touched.
    const bool perGray = p->tableCompFlag == 1;
    if (perGray) std::memset(tab, 0, QZ_TABLE_ENTRIES * sizeof(uint16_t));
    QZ_LOG(p, QZ_LOG_SUMMARY, "QZ_GetGray2TempTableU16:  TempCRCOffset = %.2f, pCompValue = %.2f\n",
           static_cast<double>(p->TempCRCOffset), static_cast<double>(compValue));

    const float sc = static_cast<float>(scale);
    auto code = [sc](float t) { return tableCode(t, sc); };
    const float off = p->TempCRCOffset - compValue;
    const int64_t offCode = qz_trunc(off * sc);
    const uint32_t g0 = nodes[0].gray;
    const uint32_t below = code(nodes[0].temp - p->TempCRCOffset + compValue);
    // The interpolation runs on codes; the first one is not held to 65535.
    auto nodeCode = [nodes, code](int k) { return code(nodes[k].temp); };
    uint32_t lastCode = 0, lastG = 0;

    if (!perGray) {
        fillValue(tab, 0, g0, static_cast<uint16_t>(below));
        walkNodes(
            nodes, kCodeCeiling, nodeCode,
            [tab, offCode](uint32_t prevG, uint32_t G, uint32_t prevCode, uint32_t c) -> int32_t {
                QZ_FillTableSegmentU16(tab, prevG, G, prevCode, c, offCode);
                return QZ_OK;
            },
            &lastCode, &lastG);
        fillValue(tab, lastG, QZ_TABLE_ENTRIES, static_cast<uint16_t>(int64_t{lastCode} - offCode));
        return QZ_OK;
    }

    TableComp comp;
    if (int32_t s = comp.init(p, bkgGray); s != QZ_OK) return s;
    CodeSink sink(tab, comp, sc);
    if (int32_t s = sink.fill(0, g0, below, static_cast<uint16_t>(g0)); s != QZ_OK) return s;
    const int32_t s = walkNodes(
        nodes, kCodeCeiling, nodeCode,
        [&sink, offCode](uint32_t prevG, uint32_t G, uint32_t prevCode, uint32_t c) -> int32_t {
            // The code difference is taken unsigned.
            const float slope = static_cast<float>(c - prevCode) / static_cast<float>(G - prevG);
            const float base = static_cast<float>(prevCode);
            for (uint32_t g = prevG; g < G; ++g)
                if (int32_t st = sink.put(g, segmentCode(g, prevG, slope, base, offCode), static_cast<uint16_t>(g));
                    st != QZ_OK)
                    return st;
            return QZ_OK;
        },
        &lastCode, &lastG);
    if (s != QZ_OK) return s;
    return sink.fill(lastG, QZ_TABLE_ENTRIES, int64_t{lastCode} - offCode,
                     static_cast<uint16_t>(nodes[QZ_TABLE_NODES - 1].gray));
}

int32_t QZ_GetGray2TempTable(QZ_Param *p, const uint16_t *frame, const uint16_t *pBkgGray, const float *pCompValue) {
    if (p == nullptr || frame == nullptr || pBkgGray == nullptr || pCompValue == nullptr) return QZ_ERR_NULL;
    p->tableScale = 1;
    p->tableOffset = 0;
    QZ_TableNode nodes[QZ_TABLE_NODES];
    if (int32_t s = QZ_CalcTableNodes(p, nodes); s != QZ_OK) return s;
    return QZ_FillGray2TempTable(p, nodes, *pBkgGray, *pCompValue);
}

int32_t QZ_GetGray2TempTableU16(QZ_Param *p, const uint16_t *frame, const uint16_t *pBkgGray,
                                const float *pCompValue) {
    if (p == nullptr || frame == nullptr || pBkgGray == nullptr || pCompValue == nullptr) return QZ_ERR_NULL;
    p->tableScale = QZ_TableScaleU16(p);
    p->tableOffset = 0;
    QZ_TableNode nodes[QZ_TABLE_NODES];
    if (int32_t s = QZ_CalcTableNodes(p, nodes); s != QZ_OK) return s;
    return QZ_FillGray2TempTableU16(p, nodes, *pBkgGray, *pCompValue);
}

int32_t QZ_Gray2TempTableService(QZ_Param *p, const uint16_t *frame, QZ_TableOutput *out) {
    if (p == nullptr || frame == nullptr || out == nullptr) return QZ_ERR_NULL;
    // The host's block may sit at any address: it is read and written bytewise.
    auto *outBytes = reinterpret_cast<uint8_t *>(out);
    void *hostTable;
    std::memcpy(&hostTable, outBytes + offsetof(QZ_TableOutput, table), sizeof hostTable);
    // A missing table buffer is refused before anything is written.
    if (hostTable == nullptr) return QZ_ERR_NULL;

    uint16_t bkgGray = 0;
    if (p->bkgCompFlag == 1) {
        if (int32_t s = QZ_CalcBkgGray(p, frame, &bkgGray, 0.05f); s != QZ_OK) return s;
    }
    QZ_LOG(p, QZ_LOG_SUMMARY, "QZ_SubFunction: pBkgGray = %d\n", int32_t{bkgGray});

    float compValue = 0.0f;
    if (p->livBodyFlag == 1 && p->sseCompFlag == 1 && qz_atmRec(p)[QZ_ATM_CALIB_OBJ_DIAMETER] > QZ_EPS) {
        if (int32_t s = livingBodyShift(p, &compValue); s != QZ_OK) return s;
    }

    const uint64_t scaleAndOffset = 1;  // tableScale 1, tableOffset 0
    std::memcpy(outBytes, &scaleAndOffset, sizeof scaleAndOffset);
    // The host buffer ends up cleared on a failure and holding the table,
    // zero behind a 16-bit one, on success. Clearing it before the build is
    // needed only when it shares bytes with the output block or with the
    // instance memory the build works on; otherwise the build cannot see the
    // buffer, and it is written once after the build.
    const bool clearFirst = hostBufferShared(p, outBytes, hostTable);
    if (clearFirst) std::memset(hostTable, 0, QZ_TABLE_BYTES);
    const bool u16 = p->tableU16Flag == 1;
    const int32_t s = u16 ? QZ_GetGray2TempTableU16(p, frame, &bkgGray, &compValue)
                          : QZ_GetGray2TempTable(p, frame, &bkgGray, &compValue);
    if (s != QZ_OK) {
        if (!clearFirst) std::memset(hostTable, 0, QZ_TABLE_BYTES);
        return s;
    }
    p->tableBaseGray = p->curBaseGray;
    const std::size_t bytes = u16 ? QZ_TABLE_ENTRIES * sizeof(uint16_t) : QZ_TABLE_BYTES;
    std::memcpy(hostTable, p->pGray2TempTab, bytes);
    if (!clearFirst) std::memset(static_cast<uint8_t *>(hostTable) + bytes, 0, QZ_TABLE_BYTES - bytes);
    std::memcpy(outBytes + offsetof(QZ_TableOutput, tableScale), &p->tableScale, sizeof p->tableScale);
    std::memcpy(outBytes + offsetof(QZ_TableOutput, tableOffset), &p->tableOffset, sizeof p->tableOffset);
    return QZ_OK;
}
