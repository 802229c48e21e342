/* The fixed sequence of digest_sequence.h. Every call's status goes into the
 * digest of its product along with what the call wrote, so a status that
 * differs on one processor shows as well as a number that does. */
#include "digest_sequence.h"

#include <string.h>

#include "qzrad.h"

uint64_t qz_digest_bytes(uint64_t h, const void *data, uint32_t n) {
    const uint8_t *b = (const uint8_t *)data;
    for (uint32_t i = 0; i < n; ++i) {
        h ^= b[i];
        h *= 0x100000001b3ull;
    }
    return h;
}

typedef struct Digest {
    uint64_t h;
} Digest;

static void addBytes(Digest *d, const void *data, uint32_t n) { d->h = qz_digest_bytes(d->h, data, n); }
static void addI32(Digest *d, int32_t v) { addBytes(d, &v, sizeof v); }

/* Points of one direction in batches of 256, the status of every batch. */
static void convert(Digest *d, void *h, uint32_t mode, QZ_MeasPoint *pts, uint32_t n) {
    for (uint32_t at = 0; at < n; at += 256) {
        const uint32_t count = n - at < 256 ? n - at : 256;
        addI32(d, QZ_Process(h, mode, pts + at, count));
        addBytes(d, pts + at, count * (uint32_t)sizeof(QZ_MeasPoint));
    }
}

static int32_t setParam(void *h, uint32_t id, int32_t value) {
    QZ_ParamRec rec;
    rec.paramId = id;
    rec.paramValue = value;
    return QZ_SetConfig(h, QZ_CFG_SET_PARAM, &rec, (int32_t)sizeof rec);
}

/* Key 1 into the run's table buffer, then its bytes (floats or codes). */
static void table(Digest *d, void *h, const QzDigestRun *r, const uint16_t *frame, int u16) {
    QZ_TableOutput out;
    memset(&out, 0, sizeof out);
    out.table = r->table;
    addI32(d, QZ_SubFunction(h, QZ_SUB_TABLE, (void *)frame, 0, &out, (int32_t)sizeof out, 0));
    addBytes(d, &out.tableScale, 8);
    addBytes(d, r->table, u16 ? 16384u * 2u : 16384u * 4u);
}

/* Key 2 of `frame` through the table last built, then the map's bytes. */
static void map(Digest *d, void *h, const QzDigestRun *r, const uint16_t *frame) {
    const uint32_t pixels = (uint32_t)r->width * (uint32_t)r->height;
    QZ_TempMapInput in;
    memset(&in, 0, sizeof in);
    in.frame = frame;
    in.table = r->table;
    addI32(d, QZ_SubFunction(h, QZ_SUB_TEMP_MAP, &in, sizeof in, r->map, (int32_t)(pixels * 4u), 0));
    addBytes(d, r->map, pixels * 4u);
}

static void point(QZ_MeasPoint *p, uint32_t gray, float temp, float emiss, float refTemp, float distance) {
    memset(p, 0, sizeof *p);
    p->gray = gray;
    p->temp = temp;
    p->emiss = emiss;
    p->refTemp = refTemp;
    p->distance = distance;
}

static void emit(const QzDigestRun *r, const char *name, const Digest *d, int32_t *count) {
    r->emit(r->ctx, name, d->h);
    ++*count;
}

int32_t qz_digest_sequence(const QzDigestRun *r) {
    const int32_t w = r->width, hgt = r->height;
    const uint32_t pixels = (uint32_t)w * (uint32_t)hgt;
    const uint32_t words = (uint32_t)w * (uint32_t)(hgt + 2);
    int32_t count = 0;
    Digest d;

    /* Memory the instance asks for at the sizes of common detectors. */
    {
        static const int32_t sizes[][3] = {{32, 32, 0}, {32, 32, 1}, {160, 120, 0}, {256, 192, 1}, {640, 512, 1},
                                           {65535, 65535, 1}, {31, 32, 0}};
        d.h = QZ_DIGEST_INIT;
        for (unsigned i = 0; i < sizeof sizes / sizeof sizes[0]; ++i) {
            QZ_CreateParam cp;
            QZ_MemTab tab[2];
            memset(tab, 0, sizeof tab);
            cp.width = sizes[i][0];
            cp.height = sizes[i][1];
            cp.fsMapMemFlag = (uint32_t)sizes[i][2];
            addI32(&d, QZ_GetMemSize(&cp, tab));
            for (int b = 0; b < 2; ++b) {
                addBytes(&d, &tab[b].size, 4);
                addBytes(&d, &tab[b].alignment, 4);
                addBytes(&d, &tab[b].memAttr, 4);
            }
        }
        emit(r, "memory", &d, &count);
    }

    /* The instance, the calibration block, air from the rows, the frame. */
    void *h = 0;
    {
        QZ_CreateParam cp;
        QZ_MemTab tab[2];
        memset(tab, 0, sizeof tab);
        cp.width = w;
        cp.height = hgt;
        cp.fsMapMemFlag = 1;
        int32_t s = QZ_GetMemSize(&cp, tab);
        if (s == QZ_OK && (tab[0].size > r->blockSize[0] || tab[1].size > r->blockSize[1])) s = QZ_ERR_MEM_TOO_SMALL;
        for (int b = 0; b < 2; ++b) tab[b].base = r->block[b];
        if (s == QZ_OK) s = QZ_Create(&cp, tab, &h);
        if (s == QZ_OK) s = QZ_SetConfig(h, QZ_CFG_CALIB, (void *)r->calib, r->calibSize);
        if (s == QZ_OK) s = setParam(h, 14, 0);
        if (s == QZ_OK) s = QZ_SetConfig(h, QZ_CFG_FRAME, (void *)r->raw, (int32_t)(words * 2u));
        if (s != QZ_OK) {
            d.h = QZ_DIGEST_INIT;
            addI32(&d, s);
            emit(r, "setup", &d, &count);
            return s;
        }
    }

    /* What the queries give back after the load and the first frame. */
    {
        char text[256];
        uint32_t version = 0;
        QZ_InterParam inter;
        QZ_ParamBatch batch;
        d.h = QZ_DIGEST_INIT;
        addI32(&d, QZ_GetConfig(h, QZ_GET_VERSION, &version, 4));
        addBytes(&d, &version, 4);
        memset(text, 0, sizeof text);
        addI32(&d, QZ_GetConfig(h, QZ_GET_CALIB_VER, text, 256));
        addBytes(&d, text, sizeof text);
        memset(text, 0, sizeof text);
        addI32(&d, QZ_GetConfig(h, QZ_GET_MODEL, text, 256));
        addBytes(&d, text, sizeof text);
        memset(&inter, 0, sizeof inter);
        addI32(&d, QZ_GetConfig(h, QZ_GET_INTER_PARAM, &inter, sizeof inter));
        addBytes(&d, &inter, sizeof inter);
        /* Every runtime parameter, one at a time (a refused id gives its
         * status and leaves its value as it was). */
        for (uint32_t id = 1; id <= 62; ++id) {
            QZ_ParamRec rec;
            rec.paramId = id;
            rec.paramValue = 0;
            addI32(&d, QZ_GetConfig(h, QZ_GET_PARAM, &rec, sizeof rec));
            addBytes(&d, &rec, sizeof rec);
        }
        memset(&batch, 0, sizeof batch);
        batch.paramCount = 3;
        batch.params[0].paramId = 5;
        batch.params[1].paramId = 20;
        batch.params[2].paramId = 32;
        addI32(&d, QZ_GetConfig(h, QZ_GET_PARAMS, &batch, sizeof batch));
        addBytes(&d, &batch, 4 + 3 * 8);
        emit(r, "queries", &d, &count);
    }

    /* Every gray to temperature, at emissivities and distances that reach
     * the range limits and the atmosphere model. The map buffer holds the
     * points (it is at least 32 x 32 floats = 113 points; batches reuse it). */
    {
        static const float emiss[] = {1.0f, 0.97f, 0.5f, 0.1f};
        static const float dist[] = {0.0f, 5.0f, 1000.0f};
        QZ_MeasPoint *pts = (QZ_MeasPoint *)(void *)r->map;
        const uint32_t room = pixels * 4u / (uint32_t)sizeof(QZ_MeasPoint);
        const uint32_t batch = room < 256u ? room : 256u;
        d.h = QZ_DIGEST_INIT;
        for (unsigned e = 0; e < 4; ++e)
            for (unsigned k = 0; k < 3; ++k)
                for (uint32_t g0 = 0; g0 < 16384; g0 += batch) {
                    const uint32_t n = 16384 - g0 < batch ? 16384 - g0 : batch;
                    for (uint32_t i = 0; i < n; ++i) point(&pts[i], g0 + i, 0.0f, emiss[e], 20.0f, dist[k]);
                    convert(&d, h, QZ_MODE_GRAY2TEMP, pts, n);
                }
        emit(r, "gray2temp", &d, &count);

        /* Temperature to gray from -80 to 720 degC. */
        d.h = QZ_DIGEST_INIT;
        uint32_t n = 0;
        for (int32_t t = -8000; t <= 72000; t += 37) {
            point(&pts[n++], 0, (float)t * 0.01f, 0.95f, 23.0f, 2.0f);
            if (n == batch) {
                convert(&d, h, QZ_MODE_TEMP2GRAY, pts, n);
                n = 0;
            }
        }
        convert(&d, h, QZ_MODE_TEMP2GRAY, pts, n);
        /* The integer temperature input (runtime parameter 61). */
        addI32(&d, setParam(h, 61, 1));
        n = 0;
        for (int32_t t = -400000; t <= 3000000 && n < batch; t += 41113) {
            point(&pts[n], 0, 0.0f, 0.9f, 20.0f, 1.0f);
            pts[n++].tempInt = t;
        }
        convert(&d, h, QZ_MODE_TEMP2GRAY, pts, n);
        addI32(&d, setParam(h, 61, 0));
        emit(r, "temp2gray", &d, &count);
    }

    /* A second frame: the same information rows under a ramp over the
     * whole 14-bit range. */
    memcpy(r->frame, r->raw, words * 2u);
    for (uint32_t i = 0; i < pixels; ++i) r->frame[i] = (uint16_t)((i * 16383u) / (pixels - 1u));

    /* Tables and maps: float, 16-bit codes, background compensated, body
     * mapped; each map of both frames. */
    {
        d.h = QZ_DIGEST_INIT;
        table(&d, h, r, r->raw, 0);
        emit(r, "table_f32", &d, &count);
        d.h = QZ_DIGEST_INIT;
        map(&d, h, r, r->raw);
        map(&d, h, r, r->frame);
        emit(r, "map_f32", &d, &count);

        d.h = QZ_DIGEST_INIT;
        addI32(&d, setParam(h, 33, 1));
        addI32(&d, setParam(h, 34, 20000));
        table(&d, h, r, r->raw, 1);
        map(&d, h, r, r->raw);
        map(&d, h, r, r->frame);
        addI32(&d, setParam(h, 33, 0));
        emit(r, "table_map_u16", &d, &count);

        d.h = QZ_DIGEST_INIT;
        addI32(&d, setParam(h, 39, 1));
        table(&d, h, r, r->frame, 0);
        map(&d, h, r, r->frame);
        addI32(&d, setParam(h, 39, 0));
        emit(r, "table_bkg", &d, &count);

        d.h = QZ_DIGEST_INIT;
        addI32(&d, setParam(h, 48, 1));
        addI32(&d, setParam(h, 54, 1));
        table(&d, h, r, r->raw, 0);
        addI32(&d, setParam(h, 54, 2));
        table(&d, h, r, r->raw, 0);
        addI32(&d, setParam(h, 48, 0));
        emit(r, "table_body", &d, &count);
    }

    /* The frame services around measurement. The float table of the plain
     * state is rebuilt first. */
    {
        QZ_TableOutput out;
        memset(&out, 0, sizeof out);
        out.table = r->table;
        QZ_SubFunction(h, QZ_SUB_TABLE, (void *)r->raw, 0, &out, sizeof out, 0);

        /* Key 3: two positions and a host gray, smoothed over calls. */
        QZ_PointTempInput pt;
        uint8_t ptOut[60];
        memset(&pt, 0, sizeof pt);
        pt.frame = r->frame;
        pt.rec[0].x = 3;
        pt.rec[0].y = 4;
        pt.rec[1].x = (uint32_t)w - 2u;
        pt.rec[1].y = (uint32_t)hgt - 3u;
        d.h = QZ_DIGEST_INIT;
        for (uint32_t call = 0; call < 8; ++call) {
            pt.rec[2].gray = (uint16_t)(3000u + 1100u * call);
            addI32(&d, QZ_SubFunction(h, QZ_SUB_POINT_GRAY, &pt, sizeof pt, ptOut, 60, call % 3u));
            addBytes(&d, ptOut, 60);
        }
        emit(r, "point_gray", &d, &count);

        /* Key 4: body temperature offsets over the ambient and skin range. */
        d.h = QZ_DIGEST_INIT;
        for (int32_t a = -200; a <= 450; a += 13)
            for (int32_t s = 250; s <= 430; s += 7) {
                QZ_BodyTempInput in;
                float off = 0.0f;
                in.ambientTemp = (float)a * 0.1f;
                in.surfaceTemp = (float)s * 0.1f;
                addI32(&d, QZ_SubFunction(h, QZ_SUB_BODY_OFFSET, &in, sizeof in, &off, 4, (uint32_t)(a & 3)));
                addBytes(&d, &off, 4);
            }
        emit(r, "body_offset", &d, &count);

        /* Key 5: flat, ramp and out-of-frame regions. */
        d.h = QZ_DIGEST_INIT;
        for (int32_t k = 0; k < 12; ++k) {
            QZ_RegionInfo in;
            uint32_t flag = 7;
            memset(&in, 0, sizeof in);
            in.regionX = k;
            in.regionY = k / 2;
            in.regionWidth = 3 + 2 * k;
            in.regionHeight = 3 + k;
            in.frame = (k & 1) ? r->frame : r->raw;
            in.grayHigh = (uint16_t)(16383 - 500 * k);
            in.grayLow = (uint16_t)(200 * k);
            in.stdCoeff = 0.5f + 0.25f * (float)k;
            in.gradCoeff = 2.0f - 0.125f * (float)k;
            addI32(&d, QZ_SubFunction(h, QZ_SUB_REGION, &in, sizeof in, &flag, 4, 0));
            addBytes(&d, &flag, 4);
        }
        emit(r, "region", &d, &count);

        /* Key 6: the display span moving by steps around its threshold. */
        d.h = QZ_DIGEST_INIT;
        {
            QZ_AGCInput in;
            memset(&in, 0, sizeof in);
            point(&in.maxPoint, 0, 60.0f, 0.95f, 20.0f, 1.0f);
            point(&in.minPoint, 0, 10.0f, 0.95f, 20.0f, 1.0f);
            in.deltagrayThrd = 40;
            for (int32_t k = 0; k < 10; ++k) {
                uint8_t flag = 0;
                in.maxPoint.temp = 60.0f + 0.7f * (float)k;
                in.minPoint.temp = 10.0f - 0.3f * (float)k;
                addI32(&d, QZ_SubFunction(h, QZ_SUB_MANUAL_AGC, &in, sizeof in, &flag, 1, 0));
                addBytes(&d, &flag, 1);
                addBytes(&d, &in, sizeof in);
            }
        }
        emit(r, "manual_agc", &d, &count);

        /* Key 7: four points smoothed over twenty frames. */
        d.h = QZ_DIGEST_INIT;
        {
            QZ_TDSmoothInput in;
            memset(&in, 0, sizeof in);
            in.diffTempTh = 0.8f;
            in.tempTimeSmoothLength = 5;
            for (int32_t f = 0; f < 20; ++f) {
                uint8_t flag = 0;
                for (int i = 0; i < 4; ++i)
                    point(&in.cur[i], (uint32_t)(5000 + 100 * i), 30.0f + (float)i + 0.37f * (float)((f * (i + 1)) % 7),
                          0.95f, 20.0f, 1.0f);
                addI32(&d, QZ_SubFunction(h, QZ_SUB_TD_SMOOTH, &in, sizeof in, &flag, 1, 0));
                addBytes(&d, &flag, 1);
                addBytes(&d, &in, sizeof in);
            }
        }
        emit(r, "td_smooth", &d, &count);

        /* Key 8: background compensation of target grays. */
        d.h = QZ_DIGEST_INIT;
        for (uint32_t g = 500; g < 16383; g += 997) {
            QZ_BkgTempInput in;
            float comp = 0.0f;
            memset(&in, 0, sizeof in);
            in.frame = (g & 1) ? r->frame : r->raw;
            in.pTargetGray = (uint16_t)g;
            addI32(&d, QZ_SubFunction(h, QZ_SUB_BKG_TEMP, &in, sizeof in, &comp, 4, 0));
            addBytes(&d, &comp, 4);
        }
        emit(r, "bkg_temp", &d, &count);

        /* Key 9: size-of-source compensation of four points. */
        d.h = QZ_DIGEST_INIT;
        {
            QZ_SSECompInput in;
            float temps[4];
            memset(&in, 0, sizeof in);
            for (int i = 0; i < 4; ++i) {
                point(&in.points[i], (uint32_t)(4000 + 2500 * i), 36.0f + (float)i, 0.98f, 23.0f, 1.5f);
                in.preObjDiameter[i] = 4.0f + (float)i;
            }
            addI32(&d, setParam(h, 55, 1));
            memset(temps, 0, sizeof temps);
            addI32(&d, QZ_SubFunction(h, QZ_SUB_SSE_COMP, &in, sizeof in, temps, 16, 0));
            addBytes(&d, temps, sizeof temps);
            addBytes(&d, &in, sizeof in);
            addI32(&d, setParam(h, 55, 0));
        }
        emit(r, "sse_comp", &d, &count);
    }

    /* The telemetry path over frames whose rows stay, whose image changes:
     * base gray, response and transmittance followed per frame, measured
     * through the points. */
    {
        QZ_MeasPoint pts[4];
        d.h = QZ_DIGEST_INIT;
        for (uint32_t f = 0; f < 6; ++f) {
            for (uint32_t i = 0; i < pixels; ++i) r->frame[i] = (uint16_t)((r->raw[i] + 211u * f) & 0x3FFFu);
            addI32(&d, QZ_SetConfig(h, f % 2 ? QZ_CFG_FRAME : QZ_CFG_FRAME_INFO,
                                    f % 2 ? (void *)r->frame : (void *)(r->frame + pixels),
                                    (int32_t)((f % 2 ? words : 2u * (uint32_t)w) * 2u)));
            for (int i = 0; i < 4; ++i) point(&pts[i], (uint32_t)(6000 + 1500 * i), 0.0f, 0.96f, 21.0f, 3.0f);
            convert(&d, h, QZ_MODE_GRAY2TEMP, pts, 4);
            QZ_InterParam inter;
            memset(&inter, 0, sizeof inter);
            addI32(&d, QZ_GetConfig(h, QZ_GET_INTER_PARAM, &inter, sizeof inter));
            addBytes(&d, &inter, sizeof inter);
        }
        emit(r, "telemetry", &d, &count);
    }
    return count;
}

int32_t qz_digest_detector(const QzDigestRun *r, int32_t w, int32_t hgt, void *block0, void *block1, float *tab,
                           float *map, uint16_t *frame) {
    const uint32_t pixels = (uint32_t)w * (uint32_t)hgt;
    const uint32_t rowWords = (uint32_t)r->width; /* the run's rows, of its own width */
    const uint16_t *rows = r->raw + (uint32_t)r->width * (uint32_t)r->height;
    QZ_CreateParam cp;
    QZ_MemTab mt[2];
    Digest d;
    void *h = 0;
    char name[32];
    d.h = QZ_DIGEST_INIT;
    cp.width = w;
    cp.height = hgt;
    cp.fsMapMemFlag = 1;
    memset(mt, 0, sizeof mt);
    int32_t s = QZ_GetMemSize(&cp, mt);
    mt[0].base = block0;
    mt[1].base = block1;
    /* Row 0 and row 1 of the run's frame at the start of the new rows, the
     * rest zero; a ramp of grays above. */
    for (uint32_t i = 0; i < pixels; ++i) frame[i] = (uint16_t)(4000u + (i * 7u) % 8000u);
    memset(frame + pixels, 0, 2u * (uint32_t)w * 2u);
    memcpy(frame + pixels, rows, rowWords * 2u);
    memcpy(frame + pixels + w, rows + rowWords, rowWords * 2u);
    if (s == QZ_OK) s = QZ_Create(&cp, mt, &h);
    if (s == QZ_OK) s = QZ_SetConfig(h, QZ_CFG_CALIB, (void *)r->calib, r->calibSize);
    if (s == QZ_OK) s = QZ_SetConfig(h, QZ_CFG_FRAME, frame, (int32_t)((pixels + 2u * (uint32_t)w) * 2u));
    QZ_TableOutput out;
    memset(&out, 0, sizeof out);
    out.table = tab;
    if (s == QZ_OK) s = QZ_SubFunction(h, QZ_SUB_TABLE, frame, 0, &out, sizeof out, 0);
    QZ_TempMapInput in;
    memset(&in, 0, sizeof in);
    in.frame = frame;
    in.table = tab;
    if (s == QZ_OK) s = QZ_SubFunction(h, QZ_SUB_TEMP_MAP, &in, sizeof in, map, (int32_t)(pixels * 4u), 0);
    addI32(&d, s);
    if (s == QZ_OK) {
        addBytes(&d, tab, 16384u * 4u);
        addBytes(&d, map, pixels * 4u);
    }
    /* "detector_<w>x<h>" without formatted output. */
    {
        char *at = name;
        const char *prefix = "detector_";
        while (*prefix) *at++ = *prefix++;
        for (int k = 0; k < 2; ++k) {
            char rev[8];
            int n = 0;
            uint32_t v = (uint32_t)(k == 0 ? w : hgt);
            do {
                rev[n++] = (char)('0' + v % 10u);
                v /= 10u;
            } while (v != 0 && n < 8);
            while (n > 0) *at++ = rev[--n];
            if (k == 0) *at++ = 'x';
        }
        *at = '\0';
    }
    r->emit(r->ctx, name, d.h);
    return s;
}
