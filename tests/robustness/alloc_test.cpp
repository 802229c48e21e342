// No exported call allocates: malloc and operator new are replaced in this
// program and counted while the library runs a whole host session.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "session.h"
#include "support/instance.h"

#ifndef QZ_NO_ALLOC_COUNTER

// Interposes the C allocation functions for the whole program, forwarding each to its glibc entry
// point after a per-thread counter has had the chance to record it. The tests open a counting
// window around the code they measure: first a control that must register allocations, then a full
// session that must register none.
extern "C" void *__libc_malloc(size_t);
extern "C" void *__libc_calloc(size_t, size_t);
extern "C" void *__libc_realloc(void *, size_t);
extern "C" void *__libc_memalign(size_t, size_t);

namespace {
// Thread-local, so allocations made by other threads during a window are not counted.
thread_local bool tCounting = false;
thread_local long tAllocations = 0;
void count() {
    if (tCounting) ++tAllocations;
}
}  // namespace

// Forwarding to the glibc entry point avoids recursing into this replacement, and the unreplaced
// free can still release the block.
extern "C" void *malloc(size_t n) {
    count();
    return __libc_malloc(n);
}
extern "C" void *calloc(size_t n, size_t s) {
    count();
    return __libc_calloc(n, s);
}
extern "C" void *realloc(void *p, size_t n) {
    count();
    return __libc_realloc(p, n);
}
extern "C" void *aligned_alloc(size_t a, size_t n) {
    count();
    return __libc_memalign(a, n);
}
extern "C" int posix_memalign(void **out, size_t a, size_t n) {
    count();
    *out = __libc_memalign(a, n);
    return *out != nullptr ? 0 : 12;
}
// operator new of the C++ runtime allocates through malloc, so it is counted too.

namespace {

// Without this control, a zero count below could merely mean the replacements were not in effect.
TEST(NoAllocation, CounterSeesAllocations) {
    tCounting = true;
    tAllocations = 0;
    void *p = std::malloc(16);
    std::vector<int> v(10);
    tCounting = false;
    std::free(p);
    EXPECT_GE(tAllocations, 2) << "the counter must see malloc and operator new";
}

TEST(NoAllocation, WholeSessionThroughTheExportedCalls) {
    for (uint32_t fsMap : {0u, 1u}) {
        constexpr int32_t w = 64, h = 48;
        std::vector<uint16_t> frame(w * h);
        std::vector<uint8_t> table(65536);
        std::vector<float> map(w * h);
        qzrobust::SessionResult result;
        // Reserved before counting starts, so appending within these capacities does not
        // reallocate inside the window.
        result.statuses.reserve(1024);
        result.bytes.reserve(1u << 20);
        qztest::Instance inst(w, h, fsMap);
        tAllocations = 0;
        tCounting = true;
        qzrobust::runSession(inst.handle(), w, h, 1, &result, frame.data(), table.data(), map.data());
        // Closed before the assertions, whose own allocations would otherwise count.
        tCounting = false;
        EXPECT_EQ(tAllocations, 0) << "fsMapMemFlag " << fsMap;
        // Rules out a zero count from a session that recorded nothing.
        EXPECT_FALSE(result.statuses.empty());
    }
}

}  // namespace

#endif  // QZ_NO_ALLOC_COUNTER
