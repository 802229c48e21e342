// QZ_GetMemSize and QZ_Create: the checks of the creation record and the two
// caller blocks, then the layout, the attachment and the reset of the frame.
#include <cstring>

#include "frame/frame.h"

namespace {

// QZ_GetMemSize reports this value and QZ_Create demands it back exactly, so an alignment field of
// 256 is refused too. The mask in isMultiple128 has to change with it.
constexpr uint32_t kAlign = 128;

// Masking with 127 works because 128 is a power of two. Zero passes as a multiple, so an empty
// block is caught later, by the size comparisons in QZ_Create.
bool isMultiple128(uint64_t v) { return (v & 127u) == 0; }

// The creation record: width and height at least 32, fsMapMemFlag 0 or 1.
// The instance keeps width and height in 16 bits, so a size above 65535 is
// refused as well instead of being cut to its low bits.
int32_t checkCreateParam(const QZ_CreateParam *cp) {
    if (cp->width < 32 || cp->height < 32 || cp->fsMapMemFlag > 1u) return QZ_ERR_CREATE_PARAM;
    if (cp->width > 65535 || cp->height > 65535) return QZ_ERR_CREATE_PARAM;
    return QZ_OK;
}

int32_t checkMemTabEntry(const QZ_MemTab &e) {
    if (e.alignment != kAlign) return QZ_ERR_MEM_ALIGNMENT;
    if (!isMultiple128(e.size)) return QZ_ERR_MEM_SIZE;
    if (e.base == nullptr) return QZ_ERR_MEM_NULL_BASE;
    if (!isMultiple128(reinterpret_cast<uintptr_t>(e.base))) return QZ_ERR_MEM_BASE_ALIGN;
    return QZ_OK;
}

}  // namespace

// The base fields are left for the host to fill in before QZ_Create.
extern "C" QZ_API int32_t QZ_GetMemSize(const QZ_CreateParam *createParam, QZ_MemTab memTab[2]) {
    if (createParam == nullptr || memTab == nullptr) return QZ_ERR_NULL;
    if (int32_t s = checkCreateParam(createParam); s != QZ_OK) return s;
    memTab[0].size = QZ_FIRST_BLOCK_SIZE;
    memTab[0].alignment = kAlign;
    memTab[0].memAttr = 1;
    memTab[1].alignment = kAlign;
    memTab[1].memAttr = 0;
    const QZ_SecondBlockLayout l = qz_layoutSecondBlock(static_cast<uint32_t>(createParam->width),
                                                        static_cast<uint32_t>(createParam->height),
                                                        createParam->fsMapMemFlag);
    // The limit is tested on the full value, before the cast to 32 bits. On this error the size of
    // the second entry keeps what the host had there.
    if (l.need > QZ_MAX_SECOND_BLOCK) return QZ_ERR_MEM_NEED;
    memTab[1].size = static_cast<uint32_t>(l.need);
    return QZ_OK;
}

extern "C" QZ_API int32_t QZ_Create(const QZ_CreateParam *createParam, QZ_MemTab memTab[2], void **handle) {
    if (createParam == nullptr || handle == nullptr) return QZ_ERR_NULL;
    if (memTab == nullptr) return QZ_ERR_NULL;
    for (int i = 0; i < 2; ++i)
        if (int32_t s = checkMemTabEntry(memTab[i]); s != QZ_OK) return s;
    if (int32_t s = checkCreateParam(createParam); s != QZ_OK) return s;
    // This guards the memset and the field writes below. The full first-block size is tested only
    // after them, so a 1024-byte block is refused with its record already overwritten; *handle
    // stays untouched on every error.
    if (memTab[0].size < sizeof(QZ_Param)) return QZ_ERR_MEM_TOO_SMALL;

    auto *p = static_cast<QZ_Param *>(memTab[0].base);
    std::memset(static_cast<void *>(p), 0, sizeof(QZ_Param));
    p->width = static_cast<uint16_t>(createParam->width);
    p->height = static_cast<uint16_t>(createParam->height);
    p->fsMapMemFlag = createParam->fsMapMemFlag;
    // Widening first matters: two 16-bit operands would multiply as signed int, and 65535 x 65535
    // = 4294836225 fits only the unsigned type.
    p->createPixels = uint32_t{p->width} * p->height;
    p->pCalibParam = reinterpret_cast<QZ_CalibParam *>(static_cast<uint8_t *>(memTab[0].base) + QZ_CALIB_AREA_OFFSET);
    if (memTab[0].size < QZ_FIRST_BLOCK_SIZE) return QZ_ERR_MEM_TOO_SMALL;

    // These are the same three inputs as in QZ_GetMemSize, so the size reported there is enough
    // here; a larger block is accepted.
    const QZ_SecondBlockLayout l = qz_layoutSecondBlock(p->width, p->height, p->fsMapMemFlag);
    if (l.need > QZ_MAX_SECOND_BLOCK) return QZ_ERR_MEM_NEED;
    if (l.need > memTab[1].size) return QZ_ERR_MEM_TOO_SMALL;
    // Attachment waits for both size checks, so the region pointers are set only for a block that
    // holds the whole layout.
    QZ_AttachSecondBlock(p, static_cast<uint8_t *>(memTab[1].base), l);
    QZ_ResetDefaults(p);
    QZ_PartialReset(p);
    *handle = p;
    return QZ_OK;
}

// An alias names a linker symbol defined in the same source file, so the target must stay here and
// keep its unmangled extern "C" name.
extern "C" QZ_API int32_t QZ_GetMemSize_OL(const QZ_CreateParam *, QZ_MemTab *)
    __attribute__((alias("QZ_GetMemSize")));
extern "C" QZ_API int32_t QZ_Create_OL(const QZ_CreateParam *, QZ_MemTab *, void **)
    __attribute__((alias("QZ_Create")));
