// Reuse of the host library's large blocks in the host fuzz targets.
//
// The host library gives every library instance two blocks of its own (the
// second about 1.4 MB) and zeroes them. Under AddressSanitizer a block that
// large is a fresh mapping each time, whose pages fault in again as they are
// zeroed: two instances per input (the calibration's reader and the camera)
// made that the main cost of an input. Linked with --wrap=aligned_alloc and
// --wrap=free (fuzz/CMakeLists.txt), the host code's large blocks are kept
// when freed and handed out again for the same size and alignment, so the
// zeroing touches pages already mapped. Blocks keep their exact size: an
// access beyond one is still caught. Everything else passes straight through.
#include <cstddef>
#include <mutex>

extern "C" void *__real_aligned_alloc(std::size_t alignment, std::size_t size);
extern "C" void __real_free(void *p);

namespace {

constexpr std::size_t kLarge = 256 * 1024;
constexpr int kSlots = 8;

struct Slot {
    void *base;
    std::size_t size, alignment;
    bool free;
};

std::mutex &lock() {
    static std::mutex m;
    return m;
}
Slot slots[kSlots];
int slotsUsed = 0;

} // namespace

extern "C" void *__wrap_aligned_alloc(std::size_t alignment, std::size_t size) {
    if (size < kLarge) return __real_aligned_alloc(alignment, size);
    std::lock_guard<std::mutex> g(lock());
    for (int i = 0; i < slotsUsed; ++i)
        if (slots[i].free && slots[i].size == size && slots[i].alignment == alignment) {
            slots[i].free = false;
            return slots[i].base;
        }
    void *p = __real_aligned_alloc(alignment, size);
    if (p != nullptr && slotsUsed < kSlots) slots[slotsUsed++] = Slot{p, size, alignment, false};
    return p;
}

extern "C" void __wrap_free(void *p) {
    if (p != nullptr) {
        std::lock_guard<std::mutex> g(lock());
        for (int i = 0; i < slotsUsed; ++i)
            if (slots[i].base == p) {
                if (slots[i].free) break;  // a second free: let the sanitizer report it
                slots[i].free = true;
                return;
            }
    }
    __real_free(p);
}
