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
static void digests(void) {
    const int32_t w = 32, h = 32;
    QZ_CreateParam cp = {w, h, 1};
    QZ_MemTab tab[2];
    memset(tab, 0, sizeof tab);
    if (QZ_GetMemSize(&cp, tab) != QZ_OK) {
        g_failed = 1;
        return;
    }
    char *mark = g_next;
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
    g_next = mark;
}

/* An instance of a detector's size: calibration, one frame (a ramp under the
 * fixture's information rows), a float table and the map. */
static void detector(int32_t w, int32_t h) {
    char *mark = g_next;
    QZ_CreateParam cp = {w, h, 1};
    QZ_MemTab tab[2];
    memset(tab, 0, sizeof tab);
    int32_t s = QZ_GetMemSize(&cp, tab);
    const uint32_t pixels = (uint32_t)w * (uint32_t)h;
    tab[0].base = take(tab[0].size);
    tab[1].base = take(tab[1].size);
    float *table = (float *)take(16384u * 4u);
    float *map = (float *)take(pixels * 4u);
    uint16_t *frame = (uint16_t *)take((pixels + 2u * (uint32_t)w) * 2u);
    putText("instance ");
    putSigned(w);
    putText("x");
    putSigned(h);
    if (!tab[0].base || !tab[1].base || !table || !map || !frame) {
        putText(": does not fit the board's memory\n");
        g_failed = 1;
        g_next = mark;
        return;
    }
    const uint16_t *raw = (const uint16_t *)(const void *)qz_selftest_frame;
    for (uint32_t i = 0; i < pixels; ++i) frame[i] = (uint16_t)(4000u + (i * 7u) % 8000u);
    memset(frame + pixels, 0, 2u * (uint32_t)w * 2u);
    memcpy(frame + pixels, raw + 32 * 32, 32 * 2);          /* row 0 */
    memcpy(frame + pixels + w, raw + 32 * 32 + 32, 32 * 2); /* row 1 */
    void *handle = 0;
    if (s == QZ_OK) s = QZ_Create(&cp, tab, &handle);
    if (s == QZ_OK) s = QZ_SetConfig(handle, QZ_CFG_CALIB, (void *)qz_selftest_calib, (int32_t)qz_selftest_calib_size);
    if (s == QZ_OK) s = QZ_SetConfig(handle, QZ_CFG_FRAME, frame, (int32_t)((pixels + 2u * (uint32_t)w) * 2u));
    QZ_TableOutput out;
    memset(&out, 0, sizeof out);
    out.table = table;
    if (s == QZ_OK) s = QZ_SubFunction(handle, QZ_SUB_TABLE, frame, 0, &out, sizeof out, 0);
    QZ_TempMapInput in;
    memset(&in, 0, sizeof in);
    in.frame = frame;
    in.table = table;
    if (s == QZ_OK) s = QZ_SubFunction(handle, QZ_SUB_TEMP_MAP, &in, sizeof in, map, (int32_t)(pixels * 4u), 0);
    uint64_t d = qz_digest_bytes(QZ_DIGEST_INIT, map, pixels * 4u);
    putText(": status ");
    putSigned(s);
    putText(", map digest ");
    putHex64(d);
    putText(", blocks ");
    putUnsigned(tab[0].size);
    putText(" + ");
    putUnsigned(tab[1].size);
    putText(" bytes\n");
    if (s != QZ_OK) g_failed = 1;
    g_next = mark;
}

int main(void) {
    g_next = __psram_start;
    g_end = __psram_start + (uintptr_t)__psram_size;
    putText("qzrad self-test on a Cortex-M7\n");
    memoryBlocks();
    digests();
    for (int i = 0; i < 3; ++i) detector(kSizes[i][0], kSizes[i][1]);
    putText(g_failed ? "qzrad self-test: FAILED\n" : "qzrad self-test: passed\n");
    return g_failed;
}
