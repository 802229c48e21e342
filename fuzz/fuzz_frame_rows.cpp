// Configuration keys 7 (raw frame with its information rows) and 10 (the
// rows alone) with random content, after a random calibration choice.
#include <vector>

#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    qzfuzz::Reader in(data, size);
    constexpr int32_t w = 64, h = 48;
    qzfuzz::Instance inst(w, h, 0);
    void *handle = inst.handle();
    // A few parameters first: the row decoding depends on the detector type and model.
    for (int i = 0; i < 4; ++i) {
        QZ_ParamRec rec{in.get<uint8_t>() % 64u, in.get<int32_t>()};
        QZ_SetConfig(handle, QZ_CFG_SET_PARAM, &rec, sizeof rec);
    }
    std::vector<uint16_t> frame(static_cast<size_t>(w) * (h + 2));
    in.bytes(frame.data(), frame.size() * 2);
    QZ_SetConfig(handle, QZ_CFG_FRAME, frame.data(), static_cast<int32_t>(frame.size() * 2));
    std::vector<uint16_t> rows(static_cast<size_t>(w) * 2);
    in.bytes(rows.data(), rows.size() * 2);
    QZ_SetConfig(handle, QZ_CFG_FRAME_INFO, rows.data(), static_cast<int32_t>(rows.size() * 2));
    QZ_MeasPoint pt{};
    in.bytes(&pt, sizeof pt);
    QZ_Process(handle, in.get<uint8_t>() & 1u, &pt, 1);
    return 0;
}
