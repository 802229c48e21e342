// Every frame service key with blocks of the exact size, whose embedded
// addresses point at buffers of this target (exactly the size the library may
// use, so AddressSanitizer sees any access beyond them); configuration key 8
// with its target block as well. The instance starts from the valid
// calibration (with a few fuzzed words) and, unless the input asks for raw
// values, frame grays lie in the 14-bit range and positions and regions
// inside the frame, so the services get past their input checks.
#include <algorithm>
#include <vector>

#include "fuzz_common.h"

namespace {

constexpr int32_t kW = 48, kH = 40;
constexpr size_t kPixels = static_cast<size_t>(kW) * kH;

// A frame position from the input: inside the frame unless raw.
uint32_t fold(uint32_t v, uint32_t n, bool raw) { return raw ? v : v % n; }

void foldPoint(QZ_MeasPoint &pt, bool raw) {
    pt.x = fold(pt.x, kW, raw);
    pt.y = fold(pt.y, kH, raw);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    qzfuzz::Reader in(data, size);
    const uint8_t mode = in.get<uint8_t>();
    qzfuzz::Instance inst(kW, kH, mode & 1u);
    const bool raw = (mode & 6u) == 6u;  // grays, positions and regions as the input gives them
    void *h = inst.handle();
    qzfuzz::loadValidCalib(h, in);
    for (int i = 0; i < 6; ++i) qzfuzz::setParam(h, in);
    // The frame is drawn from a few input bytes (a noisy background and one
    // round target), so that short inputs already reach the services.
    // The buffers are the process's, cleared for every input: fresh ones
    // (through the sanitizer's quarantine, new pages every time) cost more
    // than most inputs. Each keeps its exact size for AddressSanitizer.
    static std::vector<uint16_t> frame(kPixels);
    static std::vector<uint8_t> table(65536);
    static std::vector<float> map(kPixels);
    static std::vector<uint8_t> labels(kPixels);
    static std::vector<uint8_t> regionTable(sizeof(QZ_IveRegionTable));
    std::fill(table.begin(), table.end(), uint8_t{0});
    std::fill(map.begin(), map.end(), 0.0f);
    std::fill(labels.begin(), labels.end(), uint8_t{0});
    std::fill(regionTable.begin(), regionTable.end(), uint8_t{0});
    qzfuzz::drawImage(in, kW, kH, raw, frame.data());

    while (in.left() > 0) {
        const int32_t key = in.get<uint8_t>() % 11u;  // 0 and 10 are not keys
        switch (key) {
        case QZ_SUB_TABLE: {
            QZ_TableOutput out{};
            out.table = table.data();
            QZ_SubFunction(h, key, frame.data(), 0, &out, sizeof out, 0);
            break;
        }
        case QZ_SUB_TEMP_MAP: {
            QZ_TempMapInput mi{frame.data(), table.data()};
            QZ_SubFunction(h, key, &mi, sizeof mi, map.data(), static_cast<int32_t>(map.size() * 4), 0);
            break;
        }
        case QZ_SUB_POINT_GRAY: {
            QZ_PointTempInput pi;
            in.bytes(&pi, sizeof pi);
            for (QZ_GrayTempRec &r : pi.rec) {
                r.x = fold(r.x, kW, raw);
                r.y = fold(r.y, kH, raw);
            }
            pi.frame = frame.data();
            uint8_t out[60];
            QZ_SubFunction(h, key, &pi, sizeof pi, out, sizeof out, in.get<uint32_t>());
            break;
        }
        case QZ_SUB_BODY_OFFSET: {
            QZ_BodyTempInput bi;
            in.bytes(&bi, sizeof bi);
            float out;
            QZ_SubFunction(h, key, &bi, sizeof bi, &out, sizeof out, 0);
            break;
        }
        case QZ_SUB_REGION: {
            QZ_RegionInfo ri;
            in.bytes(&ri, sizeof ri);
            if (!raw) {
                ri.regionWidth = 3 + static_cast<int32_t>(static_cast<uint32_t>(ri.regionWidth) % (kW - 2));
                ri.regionHeight = 3 + static_cast<int32_t>(static_cast<uint32_t>(ri.regionHeight) % (kH - 2));
                ri.regionX = static_cast<int32_t>(static_cast<uint32_t>(ri.regionX) % (kW - ri.regionWidth + 1));
                ri.regionY = static_cast<int32_t>(static_cast<uint32_t>(ri.regionY) % (kH - ri.regionHeight + 1));
            }
            ri.frame = frame.data();
            uint32_t out;
            QZ_SubFunction(h, key, &ri, sizeof ri, &out, sizeof out, 0);
            break;
        }
        case QZ_SUB_MANUAL_AGC: {
            QZ_AGCInput ai;
            in.bytes(&ai, sizeof ai);
            foldPoint(ai.maxPoint, raw);
            foldPoint(ai.minPoint, raw);
            uint8_t out;
            QZ_SubFunction(h, key, &ai, sizeof ai, &out, 1, 0);
            break;
        }
        case QZ_SUB_TD_SMOOTH: {
            QZ_TDSmoothInput ti;
            in.bytes(&ti, sizeof ti);
            uint8_t out;
            QZ_SubFunction(h, key, &ti, sizeof ti, &out, 1, 0);
            break;
        }
        case QZ_SUB_BKG_TEMP: {
            QZ_BkgTempInput bi;
            in.bytes(&bi, sizeof bi);
            bi.frame = frame.data();
            float out;
            QZ_SubFunction(h, key, &bi, sizeof bi, &out, sizeof out, 0);
            break;
        }
        case QZ_SUB_SSE_COMP: {
            QZ_SSECompInput si;
            in.bytes(&si, sizeof si);
            for (QZ_MeasPoint &pt : si.points) foldPoint(pt, raw);
            float out[4];
            QZ_SubFunction(h, key, &si, sizeof si, out, sizeof out, 0);
            break;
        }
        case 10: {  // configuration key 8: segment and label a target
            QZ_SSETargetInfo ti;
            in.bytes(&ti, sizeof ti);
            for (QZ_MeasPoint &pt : ti.points) foldPoint(pt, raw);
            ti.srcImage = frame.data();
            ti.frame = frame.data();
            ti.maskImage = labels.data();
            ti.labelImage = labels.data();
            ti.regionTableWord = regionTable.data();
            ti.regionTable = regionTable.data();
            QZ_SetConfig(h, QZ_CFG_SSE_TARGET, &ti, sizeof ti);
            break;
        }
        default: {
            uint8_t junk[16] = {};
            QZ_SubFunction(h, key, junk, sizeof junk, junk, sizeof junk, 0);
            break;
        }
        }
    }
    return 0;
}
