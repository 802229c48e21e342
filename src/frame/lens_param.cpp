// Configuration key 12: the host's lens table, checked entry by entry and
// kept in the instance only when every entry is in range.
#include <cstring>

#include "frame/frame.h"

int32_t QZ_SetLensParam(QZ_Param *p, const QZ_LensParam *table) {
    for (int i = 0; i < 4; ++i) {
        const float k = static_cast<float>(table->k_lens[i]) / 100000.0f;
        if (!(k >= 0.0f && k <= 1.0f)) return QZ_ERR_VALUE;
        if (table->b_lens[i] > 16383u) return QZ_ERR_VALUE;
    }
    std::memcpy(p->pLensParam, table, sizeof(QZ_LensParam));
    return QZ_OK;
}
