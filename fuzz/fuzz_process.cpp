// QZ_Process and QZ_Process_OL in both modes after a random calibration and
// random parameters, on up to 16 random points.
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    qzfuzz::Reader in(data, size);
    qzfuzz::Instance inst(32, 32, 0);
    void *h = inst.handle();
    static uint8_t block[14336];
    in.bytes(block, sizeof block);
    QZ_SetConfig(h, QZ_CFG_CALIB, block, sizeof block);
    for (int i = 0; i < 8; ++i) {
        QZ_ParamRec rec{in.get<uint8_t>() % 64u, in.get<int32_t>()};
        QZ_SetConfig(h, QZ_CFG_SET_PARAM, &rec, sizeof rec);
    }
    int32_t inter[4];
    in.bytes(inter, sizeof inter);
    QZ_SetConfig(h, QZ_CFG_INTER_PARAM, inter, sizeof inter);
    QZ_MeasPoint pts[16];
    in.bytes(pts, sizeof pts);
    const uint32_t count = in.get<uint8_t>() % 17u;
    const uint32_t mode = in.get<uint8_t>() % 3u;  // 2 is not a mode
    QZ_Process(h, mode, pts, count);
    QZ_Process_OL(h, mode, pts, count);
    return 0;
}
