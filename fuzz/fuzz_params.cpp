// A sequence of runtime-parameter sets, checks, batches, resets, queries and
// measurements, on the valid calibration with a few fuzzed words.
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    qzfuzz::Reader in(data, size);
    qzfuzz::Instance inst(40, 32, 0);
    void *h = inst.handle();
    qzfuzz::loadValidCalib(h, in);
    static QZ_ParamBatch batch;
    // Each pass takes at least six bytes (operation, id, four of value) or whatever is left, so
    // the loop ends; fields past the end read as zero.
    while (in.left() > 0) {
        const uint8_t op = in.get<uint8_t>() % 8u;
        QZ_ParamRec rec{in.get<uint8_t>(), in.get<int32_t>()};
        switch (op) {
        case 0: QZ_SetConfig(h, QZ_CFG_SET_PARAM, &rec, sizeof rec); break;
        case 1: QZ_SetConfig(h, QZ_CFG_CHECK_PARAM, &rec, sizeof rec); break;
        case 2: QZ_GetConfig(h, QZ_GET_PARAM, &rec, sizeof rec); break;
        case 3:
        case 4: {
            // The remainder keeps the sign, so the count lies in -299..299 and can be negative,
            // zero or above the 256 records filled below: -301 gives -1, 556 gives 256.
            batch.paramCount = rec.paramValue % 300;
            // All 256 records are refilled whatever the count, so none keeps a value from an
            // earlier batch or input.
            for (int i = 0; i < 256; ++i) batch.params[i] = QZ_ParamRec{in.get<uint8_t>(), in.get<int32_t>()};
            if (op == 3)
                QZ_SetConfig(h, QZ_CFG_SET_PARAMS, &batch, sizeof batch);
            else
                QZ_GetConfig(h, QZ_GET_PARAMS, &batch, sizeof batch);
            break;
        }
        case 5: QZ_SetConfig(h, rec.paramId % 2u ? QZ_CFG_RESET : QZ_CFG_PARTIAL_RESET, nullptr, 0); break;
        case 6: {
            int32_t inter[8];
            in.bytes(inter, sizeof inter);
            // This call passes the first four words of the buffer, the lens call all eight.
            QZ_SetConfig(h, QZ_CFG_INTER_PARAM, inter, 16);
            QZ_SetConfig(h, QZ_CFG_LENS_PARAM, inter, 32);
            QZ_GetConfig(h, QZ_GET_INTER_PARAM, inter, 16);
            break;
        }
        default: {
            QZ_MeasPoint pt{};
            in.bytes(&pt, sizeof pt);
            QZ_Process(h, rec.paramId & 1u, &pt, 1);
            break;
        }
        }
    }
    return 0;
}
