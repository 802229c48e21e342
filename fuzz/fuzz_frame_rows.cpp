// Configuration keys 7 (raw frame with its information rows) and 10 (the
// rows alone) with random rows, on the valid calibration with a few fuzzed
// words, then a measurement.
#include <vector>

#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    qzfuzz::Reader in(data, size);
    constexpr int32_t w = 32, h = 32;
    qzfuzz::Instance inst(w, h, 0);
    void *handle = inst.handle();
    qzfuzz::loadValidCalib(handle, in);
    // A few parameters first: the row decoding depends on the detector type and model.
    for (int i = 0; i < 4; ++i) qzfuzz::setParam(handle, in);
    // The information rows come from the input as they are; the image above
    // them is drawn from a few bytes.
    std::vector<uint16_t> frame(static_cast<size_t>(w) * (h + 2));
    in.bytes(frame.data() + static_cast<size_t>(w) * h, static_cast<size_t>(w) * 2 * 2);
    std::vector<uint16_t> rows(static_cast<size_t>(w) * 2);
    in.bytes(rows.data(), rows.size() * 2);
    const bool raw = (in.get<uint8_t>() & 1u) != 0;
    qzfuzz::drawImage(in, w, h, raw, frame.data());
    QZ_SetConfig(handle, QZ_CFG_FRAME, frame.data(), static_cast<int32_t>(frame.size() * 2));
    QZ_SetConfig(handle, QZ_CFG_FRAME_INFO, rows.data(), static_cast<int32_t>(rows.size() * 2));
    QZ_MeasPoint pt{};
    in.bytes(&pt, sizeof pt);
    QZ_Process(handle, in.get<uint8_t>() & 1u, &pt, 1);
    return 0;
}
