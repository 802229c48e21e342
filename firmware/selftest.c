/* The library's self-test on a Cortex-M7 board (QEMU's mps2-an500), output
 * through semihosting:
 *   - the two memory blocks an instance asks for at 160 x 120, 256 x 192 and
 *     640 x 512, without and with the size-of-source factor map;
 *   - the digests of the fixed sequence over the golden calibration block
 *     and frame (tests/golden/digest_sequence.c), which scripts/cross.sh
 *     compares with tests/golden/digests.txt, made on x86-64;
 *   - an instance of each of the three detector sizes created in the board's
 *     memory, its calibration loaded, a frame, a table and a map measured.
 * Exits with status 0 when every step succeeded. */
#include <stdint.h>
#include <string.h>

#include "digest_sequence.h"
#include "qzrad.h"
#include "selftest_data.h"
#include "semihosting.h"

extern char __psram_start[], __psram_size[];

static char *g_next;    /* free memory of the board's PSRAM */
static char *g_end;
static int g_failed;

static void *take(uint32_t bytes) {
    char *at = (char *)(((uintptr_t)g_next + 127u) & ~(uintptr_t)127u);
    if (at > g_end || (uint32_t)(g_end - at) < bytes) return 0;
    g_next = at + bytes;
    return at;
}

static void putText(const char *t) { qz_semihost_write(t); }

static void putUnsigned(uint32_t v) {
    char b[11];
    int n = 10;
    b[n] = '\0';
    do {
        b[--n] = (char)('0' + v % 10u);
        v /= 10u;
    } while (v != 0);
    putText(b + n);
}

static void putSigned(int32_t v) {
    if (v < 0) {
        putText("-");
        putUnsigned(0u - (uint32_t)v);
    } else {
        putUnsigned((uint32_t)v);
    }
}

static void putHex64(uint64_t v) {
    static const char digits[] = "0123456789abcdef";
    char b[17];
    for (int i = 15; i >= 0; --i) {
        b[i] = digits[v & 15u];
        v >>= 4;
    }
    b[16] = '\0';
    putText(b);
}

static void emitDigest(void *ctx, const char *name, uint64_t digest) {
    (void)ctx;
    putText("digest ");
    putText(name);
    putText(" ");
    putHex64(digest);
    putText("\n");
}

static const int32_t kSizes[3][2] = {{160, 120}, {256, 192}, {640, 512}};

/* The blocks at the three detector sizes. */
static void memoryBlocks(void) {
    for (int i = 0; i < 3; ++i)
        for (uint32_t fs = 0; fs < 2; ++fs) {
            QZ_CreateParam cp = {kSizes[i][0], kSizes[i][1], fs};
            QZ_MemTab tab[2];
            memset(tab, 0, sizeof tab);
            const int32_t s = QZ_GetMemSize(&cp, tab);
            putText("memory ");
            putSigned(cp.width);
            putText("x");
            putSigned(cp.height);
            putText(fs ? " with factor map" : "");
            putText(": first block ");
            putUnsigned(tab[0].size);
            putText(" bytes, second block ");
            putUnsigned(tab[1].size);
            putText(" bytes, status ");
            putSigned(s);
            putText("\n");
            if (s != QZ_OK) g_failed = 1;
        }
}

/* The digest sequence at the golden fixture's 32 x 32. */
static QzDigestRun g_run;

static void digests(void) {
    const int32_t w = 32, h = 32;
    QZ_CreateParam cp = {w, h, 1};
    QZ_MemTab tab[2];
    memset(tab, 0, sizeof tab);
    if (QZ_GetMemSize(&cp, tab) != QZ_OK) {
        g_failed = 1;
        return;
    }
    QzDigestRun run;
    memset(&run, 0, sizeof run);
    run.calib = qz_selftest_calib;
    run.calibSize = (int32_t)qz_selftest_calib_size;
    run.raw = (const uint16_t *)(const void *)qz_selftest_frame;
    run.width = w;
    run.height = h;
    run.block[0] = take(tab[0].size);
    run.block[1] = take(tab[1].size);
    run.blockSize[0] = tab[0].size;
    run.blockSize[1] = tab[1].size;
    run.table = (float *)take(16384u * 4u);
    run.map = (float *)take((uint32_t)(w * h) * 4u);
    run.frame = (uint16_t *)take((uint32_t)(w * (h + 2)) * 2u);
    run.emit = emitDigest;
    if (!run.block[0] || !run.block[1] || !run.table || !run.map || !run.frame) {
        putText("digests: no room\n");
        g_failed = 1;
        return;
    }
    const int32_t n = qz_digest_sequence(&run);
    putText("digests: ");
    putSigned(n);
    putText("\n");
    if (n <= 0) g_failed = 1;
    g_run = run;
}

/* An instance of a detector's size in the board's memory: calibration, one
 * frame, a float table and the map, digested as on Linux
 * (tests/golden/digest_sequence.c). */
static void detector(const QzDigestRun *run, int32_t w, int32_t h) {
    char *mark = g_next;
    QZ_CreateParam cp = {w, h, 1};
    QZ_MemTab tab[2];
    memset(tab, 0, sizeof tab);
    const uint32_t pixels = (uint32_t)w * (uint32_t)h;
    int32_t s = QZ_GetMemSize(&cp, tab);
    void *b0 = take(tab[0].size), *b1 = take(tab[1].size);
    float *table = (float *)take(16384u * 4u);
    float *map = (float *)take(pixels * 4u);
    uint16_t *frame = (uint16_t *)take((pixels + 2u * (uint32_t)w) * 2u);
    putText("instance ");
    putSigned(w);
    putText("x");
    putSigned(h);
    if (s != QZ_OK || !b0 || !b1 || !table || !map || !frame) {
        putText(": does not fit the board's memory\n");
        g_failed = 1;
        g_next = mark;
        return;
    }
    putText(": blocks ");
    putUnsigned(tab[0].size);
    putText(" + ");
    putUnsigned(tab[1].size);
    putText(" bytes, with table, map and frame ");
    putUnsigned((uint32_t)(g_next - mark));
    putText(" bytes of the board's memory\n");
    s = qz_digest_detector(run, w, h, b0, b1, table, map, frame);
    if (s != QZ_OK) {
        putText("instance: status ");
        putSigned(s);
        putText("\n");
        g_failed = 1;
    }
    g_next = mark;
}

int main(void) {
    g_next = __psram_start;
    g_end = __psram_start + (uintptr_t)__psram_size;
    putText("qzrad self-test on a Cortex-M7\n");
    memoryBlocks();
    digests();
    for (int i = 0; i < 3; ++i) detector(&g_run, kSizes[i][0], kSizes[i][1]);
    putText(g_failed ? "qzrad self-test: FAILED\n" : "qzrad self-test: passed\n");
    return g_failed;
}
