// Gray-to-temperature tables. The temperature of the highest gray fixes a
// span from -60 degC up; 256 evenly spaced temperatures of that span are
// converted to grays exactly and the grays between those nodes are filled by
// linear interpolation. Every entry then takes the fixed offset, the
// living-body size-of-source shift and, when switched on, the background
// compensation and the body mapping of its gray.
#include <cstddef>
#include <cstring>

#include "frame/frame.h"
#include "frame/log.h"
#include "products/products.h"
#include "radiometry/numeric.h"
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
    bool on() const { return on_; }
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

// Float entries: comp of the value, or the value itself.
class FloatSink {
public:
    FloatSink(float *tab, const TableComp &comp) : tab_(tab), comp_(comp) {}
    int32_t put(uint32_t g, float v, uint16_t compGray) {
        if (comp_.on()) {
            if (int32_t s = comp_.apply(v, compGray, &v); s != QZ_OK) return s;
        }
        tab_[g] = v;
        return QZ_OK;
    }
    // One value for the entries first..last-1. With compensation it still
    // runs once for every entry, as in the segments (one pair of background
    // log lines per entry); each run gives the same value and leaves the body
    // band state where the first left it. Without it, a plain fill.
    int32_t fill(uint32_t first, uint32_t last, float v, uint16_t compGray) {
        if (comp_.on()) {
            for (uint32_t g = first; g < last; ++g)
                if (int32_t s = put(g, v, compGray); s != QZ_OK) return s;
            return QZ_OK;
        }
        for (uint32_t g = first; g < last; ++g) tab_[g] = v;
        return QZ_OK;
    }

private:
    float *tab_;
    const TableComp &comp_;
};

// 16-bit entries: comp works on the temperature of the code and converts the
// result back; entries keep the low 16 bits.
class CodeSink {
public:
    CodeSink(uint16_t *tab, const TableComp &comp, float scale) : tab_(tab), comp_(comp), scale_(scale) {}
    uint32_t code(float t) const { return qz_trunc_u32((t + QZ_KELVIN) * scale_); }
    int32_t convert(int64_t c, uint16_t compGray, uint16_t *out) const {
        if (comp_.on()) {
            float t = static_cast<float>(c) * (1.0f / scale_) - QZ_KELVIN;
            if (int32_t s = comp_.apply(t, compGray, &t); s != QZ_OK) return s;
            c = code(t);
        }
        *out = static_cast<uint16_t>(c);
        return QZ_OK;
    }
    int32_t put(uint32_t g, int64_t c, uint16_t compGray) { return convert(c, compGray, &tab_[g]); }
    // As FloatSink::fill: the compensation once per entry, else a plain fill.
    int32_t fill(uint32_t first, uint32_t last, int64_t c, uint16_t compGray) {
        if (comp_.on()) {
            for (uint32_t g = first; g < last; ++g)
                if (int32_t s = put(g, c, compGray); s != QZ_OK) return s;
            return QZ_OK;
        }
        const uint16_t v = static_cast<uint16_t>(c);
        for (uint32_t g = first; g < last; ++g) tab_[g] = v;
        return QZ_OK;
    }

private:
    uint16_t *tab_;
    const TableComp &comp_;
    float scale_;
};

uint32_t clampGray(uint32_t g) { return g > static_cast<uint32_t>(QZ_GRAY_MAX) ? QZ_GRAY_MAX : g; }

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
    std::memset(tab, 0, QZ_TABLE_ENTRIES * sizeof(float));
    QZ_LOG(p, QZ_LOG_SUMMARY, "QZ_GetGray2TempTable: TempCRCOffset = %.2f, pCompValue = %.2f\n",
           static_cast<double>(p->TempCRCOffset), static_cast<double>(compValue));

    TableComp comp;
    if (int32_t s = comp.init(p, bkgGray); s != QZ_OK) return s;
    FloatSink sink(tab, comp);
    const float off = p->TempCRCOffset - compValue;

    // Grays below the -60 degC node.
    const uint32_t g0 = nodes[0].gray;
    if (int32_t s = sink.fill(0, g0, nodes[0].temp - p->TempCRCOffset + compValue, static_cast<uint16_t>(g0));
        s != QZ_OK)
        return s;

    float prevT = nodes[0].temp;
    uint32_t prevG = g0;
    float lastT = prevT;
    uint32_t lastG = prevG;
    for (int k = 1; k < QZ_TABLE_NODES; ++k) {
        float T = nodes[k].temp;
        if (T > kTempCeiling) T = kTempCeiling;
        const uint32_t G = clampGray(nodes[k].gray);
        if (prevG < G) {
            const float slope = (T - prevT) / static_cast<float>(G - prevG);
            for (uint32_t g = prevG; g < G; ++g) {
                const float v = static_cast<float>(g - prevG) * slope + prevT - off;
                if (int32_t s = sink.put(g, v, static_cast<uint16_t>(g)); s != QZ_OK) return s;
            }
        }
        lastT = T;
        lastG = G;
        if (T >= kTempCeiling) break;
        // A node with a lower gray moves the start of the next segment down.
        prevT = T;
        prevG = G;
    }

    // Grays from the last node up.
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
    std::memset(tab, 0, QZ_TABLE_ENTRIES * sizeof(uint16_t));
    QZ_LOG(p, QZ_LOG_SUMMARY, "QZ_GetGray2TempTableU16:  TempCRCOffset = %.2f, pCompValue = %.2f\n",
           static_cast<double>(p->TempCRCOffset), static_cast<double>(compValue));

    TableComp comp;
    if (int32_t s = comp.init(p, bkgGray); s != QZ_OK) return s;
    const float s = static_cast<float>(scale);
    CodeSink sink(tab, comp, s);
    const float off = p->TempCRCOffset - compValue;
    const int64_t offCode = qz_trunc(off * s);

    const uint32_t g0 = nodes[0].gray;
    if (int32_t st = sink.fill(0, g0, sink.code(nodes[0].temp - p->TempCRCOffset + compValue),
                               static_cast<uint16_t>(g0));
        st != QZ_OK)
        return st;

    uint32_t prevCode = sink.code(nodes[0].temp);
    uint32_t prevG = g0;
    uint32_t lastCode = prevCode;
    uint32_t lastG = prevG;
    for (int k = 1; k < QZ_TABLE_NODES; ++k) {
        uint32_t nodeCode = sink.code(nodes[k].temp);
        if (nodeCode > kCodeCeiling) nodeCode = kCodeCeiling;
        const uint32_t G = clampGray(nodes[k].gray);
        if (prevG < G) {
            // The code difference is taken unsigned.
            const float slope = static_cast<float>(nodeCode - prevCode) / static_cast<float>(G - prevG);
            const float base = static_cast<float>(prevCode);
            for (uint32_t g = prevG; g < G; ++g) {
                const int64_t c = int64_t{qz_trunc_u32(static_cast<float>(g - prevG) * slope + base)} - offCode;
                if (int32_t st = sink.put(g, c, static_cast<uint16_t>(g)); st != QZ_OK) return st;
            }
        }
        lastCode = nodeCode;
        lastG = G;
        if (nodeCode >= kCodeCeiling) break;
        prevCode = nodeCode;
        prevG = G;
    }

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
    std::memset(hostTable, 0, QZ_TABLE_BYTES);
    const bool u16 = p->tableU16Flag == 1;
    const int32_t s = u16 ? QZ_GetGray2TempTableU16(p, frame, &bkgGray, &compValue)
                          : QZ_GetGray2TempTable(p, frame, &bkgGray, &compValue);
    if (s != QZ_OK) return s;
    p->tableBaseGray = p->curBaseGray;
    std::memcpy(hostTable, p->pGray2TempTab, u16 ? QZ_TABLE_ENTRIES * sizeof(uint16_t) : QZ_TABLE_BYTES);
    std::memcpy(outBytes + offsetof(QZ_TableOutput, tableScale), &p->tableScale, sizeof p->tableScale);
    std::memcpy(outBytes + offsetof(QZ_TableOutput, tableOffset), &p->tableOffset, sizeof p->tableOffset);
    return QZ_OK;
}
