// Calibration load (all three forms) with a random configuration size, then
// everything that reads the loaded block.
#include "fuzz_common.h"

// No status is checked, so a refused load does not end the run: the reads and both conversions
// then meet an instance without that block.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    qzfuzz::Reader in(data, size);
    qzfuzz::Instance inst(64, 48, 1);
    void *h = inst.handle();
    const int32_t cfgSize = in.get<int32_t>();
    static uint8_t block[14336];
    in.bytes(block, sizeof block);
    QZ_SetConfig(h, QZ_CFG_CALIB, block, cfgSize);
    // The mask folds any size into 0..16383, so a negative or huge one still gives a second load
    // with a small size: -16000 becomes 384.
    QZ_SetConfig(h, QZ_CFG_CALIB, block, cfgSize & 0x3FFF);

    static uint8_t out[14336];
    QZ_GetConfig(h, QZ_GET_CALIB, out, sizeof out);
    char text[256];
    QZ_GetConfig(h, QZ_GET_CALIB_VER, text, sizeof text);
    QZ_GetConfig(h, QZ_GET_MODEL, text, sizeof text);
    QZ_MeasPoint pt{};
    pt.gray = 8000;
    pt.emiss = 0.95f;
    pt.refTemp = 20.0f;
    pt.distance = 1.0f;
    QZ_Process(h, QZ_MODE_GRAY2TEMP, &pt, 1);
    pt.temp = 36.5f;
    QZ_Process(h, QZ_MODE_TEMP2GRAY, &pt, 1);
    return 0;
}
