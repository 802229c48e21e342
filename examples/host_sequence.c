/* The calling sequence of a camera integrator, in plain C:
 *
 *   host_sequence CALIB FRAMES WIDTH HEIGHT [EMISSIVITY REFLECTED DISTANCE]
 *
 * CALIB is the camera's factory calibration block (at most 14336 bytes),
 * FRAMES a file of raw frames, each WIDTH x (HEIGHT + 2) little-endian 16-bit
 * words: the image, then the camera's two information rows. `qzrad simulate`
 * writes both for a simulated camera core.
 *
 * For every frame the program hands the frame to the library (telemetry and
 * base gray follow the camera), turns it into a temperature map through a
 * gray-to-temperature table, and measures the centre pixel as a point.
 * EMISSIVITY, REFLECTED (the reflected apparent temperature, degC) and
 * DISTANCE (m) describe the scene, for the table and the point alike; they
 * default to the scene `qzrad simulate` writes (1.0, 23 degC, 2 m), and the
 * program prints the ones it uses. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qzrad.h"
#include "qzrad_status.h"

/* Reports a failed call and tells the caller to stop. */
static int failed(const char *call, int32_t status) {
    if (status == QZ_OK) return 0;
    fprintf(stderr, "host_sequence: %s: %s (%d)\n", call, qzrad_status_name(status), (int)status);
    return 1;
}

static long readFile(const char *path, void *buf, long max) {
    FILE *f = fopen(path, "rb");
    if (f == NULL) return -1;
    long n = (long)fread(buf, 1, (size_t)max, f);
    fclose(f);
    return n;
}

int main(int argc, char **argv) {
    if (argc != 5 && argc != 8) {
        fprintf(stderr, "usage: %s CALIB FRAMES WIDTH HEIGHT [EMISSIVITY REFLECTED DISTANCE]\n", argv[0]);
        return 2;
    }
    const int32_t w = atoi(argv[3]), h = atoi(argv[4]);
    const float emiss = argc == 8 ? (float)atof(argv[5]) : 1.0f;
    const float refTemp = argc == 8 ? (float)atof(argv[6]) : 23.0f;
    const float distance = argc == 8 ? (float)atof(argv[7]) : 2.0f;
    if (!(emiss >= 0.01f && emiss <= 1.0f) || !(refTemp >= -273.0f) || !(distance >= 0.0f)) {
        fprintf(stderr, "host_sequence: emissivity must be 0.01..1, reflected at least -273 degC, distance at least 0 m\n");
        return 1;
    }
    if (w < 32 || h < 32 || w > 4096 || h > 4096) {
        fprintf(stderr, "host_sequence: width and height must be 32..4096\n");
        return 2;
    }

    /* 1. Ask for the memory the instance needs and hand it over: two blocks,
     *    128-byte aligned. The library never allocates; freeing the blocks
     *    ends the instance. */
    QZ_CreateParam cp = {w, h, 0};
    QZ_MemTab tab[2];
    void *inst = NULL;
    if (failed("QZ_GetMemSize", QZ_GetMemSize(&cp, tab))) return 1;
    for (int i = 0; i < 2; ++i)
        if ((tab[i].base = aligned_alloc(128, tab[i].size)) == NULL) return 1;
    if (failed("QZ_Create", QZ_Create(&cp, tab, &inst))) return 1;

    /* 2. Load the factory calibration block once. */
    static uint8_t calib[14336];
    long calibSize = readFile(argv[1], calib, sizeof calib);
    if (calibSize <= 0) {
        fprintf(stderr, "host_sequence: cannot read %s\n", argv[1]);
        return 1;
    }
    if (failed("QZ_SetConfig(calibration)", QZ_SetConfig(inst, QZ_CFG_CALIB, calib, (int32_t)calibSize))) return 1;

    /* 3. Scene settings: air temperature from the information rows (runtime
     *    parameter 14 off); the table's emissivity (parameter 19, in
     *    thousandths), reflected temperature (34, milli-degC) and distance
     *    (7, millimetres). */
    QZ_ParamRec params[4] = {{14, 0},
                             {19, (int32_t)(emiss * 1000.0f + 0.5f)},
                             {34, (int32_t)(refTemp * 1000.0f + (refTemp < 0 ? -0.5f : 0.5f))},
                             {7, (int32_t)(distance * 1000.0f + 0.5f)}};
    printf("measuring with emissivity %.2f, reflected %.1f degC, distance %.1f m\n", emiss, refTemp, distance);
    for (int i = 0; i < 4; ++i)
        if (failed("QZ_SetConfig(parameter)", QZ_SetConfig(inst, QZ_CFG_SET_PARAM, &params[i], sizeof params[i])))
            return 1;

    const size_t frameWords = (size_t)w * (size_t)(h + 2);
    uint16_t *raw = malloc(frameWords * 2);
    float *map = malloc((size_t)w * (size_t)h * sizeof(float));
    void *table = aligned_alloc(128, 65536);
    FILE *frames = fopen(argv[2], "rb");
    if (raw == NULL || map == NULL || table == NULL || frames == NULL) {
        fprintf(stderr, "host_sequence: cannot read %s\n", argv[2]);
        return 1;
    }

    int frameNo = 0, tableBuilt = 0;
    while (fread(raw, 2, frameWords, frames) == frameWords) {
        /* 4. Every frame: the library reads the telemetry rows and follows the
         *    camera's internal temperatures. */
        if (failed("QZ_SetConfig(frame)", QZ_SetConfig(inst, QZ_CFG_FRAME, raw, (int32_t)(frameWords * 2)))) return 1;

        /* 5. A gray-to-temperature table for the current state; one table
         *    serves many frames, as the map follows the base-gray drift. */
        if (!tableBuilt) {
            QZ_TableOutput out = {0, 0, table};
            if (failed("QZ_SubFunction(table)", QZ_SubFunction(inst, QZ_SUB_TABLE, raw, 0, &out, sizeof out, 0)))
                return 1;
            tableBuilt = 1;
        }

        /* 6. The whole frame as degC. */
        QZ_TempMapInput in = {raw, table};
        if (failed("QZ_SubFunction(map)",
                   QZ_SubFunction(inst, QZ_SUB_TEMP_MAP, &in, sizeof in, map, (int32_t)((size_t)w * h * 4), 0)))
            return 1;
        float lo = map[0], hi = map[0];
        for (size_t i = 1; i < (size_t)w * (size_t)h; ++i) {
            if (map[i] < lo) lo = map[i];
            if (map[i] > hi) hi = map[i];
        }

        /* 7. One point with its own emissivity, reflected temperature and
         *    distance (metres). */
        QZ_MeasPoint pt;
        memset(&pt, 0, sizeof pt);
        pt.x = (uint32_t)(w / 2);
        pt.y = (uint32_t)(h / 2);
        pt.gray = raw[(size_t)pt.y * (size_t)w + pt.x];
        pt.emiss = emiss;
        pt.refTemp = refTemp;
        pt.distance = distance;
        if (failed("QZ_Process", QZ_Process(inst, QZ_MODE_GRAY2TEMP, &pt, 1))) return 1;
        printf("frame %d: map %.2f..%.2f degC, centre %.2f degC (point status %d)\n", frameNo, lo, hi, pt.temp,
               (int)pt.status);
        ++frameNo;
    }
    fclose(frames);
    free(table);
    free(map);
    free(raw);
    free(tab[0].base);
    free(tab[1].base);
    printf("%d frames measured\n", frameNo);
    return frameNo > 0 ? 0 : 1;
}
