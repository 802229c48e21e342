/* A fixed measurement sequence through the plain C interface whose every
 * result is folded into a digest per product: memory sizes, queries, point
 * conversions both ways, float and 16-bit tables (plain, background
 * compensated, body mapped), temperature maps, and the frame services' aids.
 * The digests made on x86-64 are kept in digests.txt; the test programs of
 * every Linux target (tests/golden/digests_c_api.cpp) and the firmware
 * self-test (firmware/selftest.c) run the same sequence and must give the
 * same digests, bit for bit.
 *
 * Plain C and the caller's memory only, so that it runs on a microcontroller
 * as it does on a PC. */
#ifndef QZ_DIGEST_SEQUENCE_H
#define QZ_DIGEST_SEQUENCE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QzDigestRun {
    const uint8_t *calib;    /* calibration block */
    int32_t calibSize;
    const uint16_t *raw;     /* one raw frame: width x (height + 2) words */
    int32_t width, height;
    void *block[2];          /* the instance's blocks, 128-byte aligned */
    uint32_t blockSize[2];
    float *table;            /* 16384 floats of scratch */
    float *map;              /* width x height floats of scratch */
    uint16_t *frame;         /* width x (height + 2) words of scratch */
    /* Receives each product's digest, in a fixed order. */
    void (*emit)(void *ctx, const char *name, uint64_t digest);
    void *ctx;
} QzDigestRun;

/* Runs the sequence on a fresh process's library. Returns the number of
 * digests emitted, or a negative status when the instance could not be set
 * up (the product that failed is emitted as "setup"). */
int32_t qz_digest_sequence(const QzDigestRun *run);

/* An instance of a detector's size (width x height) in the caller's blocks
 * (sizes from QZ_GetMemSize with the factor map), the run's calibration, one
 * frame (a ramp under the run's information rows, written to `frame`:
 * width x (height + 2) words), a float table into `table` (16384 floats) and
 * the map into `map` (width x height floats). Emits the digest of the
 * statuses, the table and the map as "detector_<w>x<h>"; returns the first
 * failing status or 0. The run's own width, height and buffers are not used. */
int32_t qz_digest_detector(const QzDigestRun *run, int32_t width, int32_t height, void *block0, void *block1,
                           float *table, float *map, uint16_t *frame);

/* FNV-1a, 64 bits: the digest of the bytes. */
uint64_t qz_digest_bytes(uint64_t h, const void *data, uint32_t n);
#define QZ_DIGEST_INIT 0xcbf29ce484222325ull

#ifdef __cplusplus
}
#endif

#endif
