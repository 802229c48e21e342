/*
 * qzrad - radiometric temperature measurement for thermal-imaging camera cores.
 *
 * Plain C interface. A host asks for the two memory blocks an instance needs
 * (QZ_GetMemSize), allocates them, creates the instance in them (QZ_Create),
 * loads the camera's calibration block (QZ_SetConfig key 6), streams frames
 * (keys 7 or 10) and measures points (QZ_Process) and whole frames
 * (QZ_SubFunction keys 1 and 2). The library never allocates memory, starts
 * no threads and keeps no state outside the caller's blocks except the three
 * process-wide values of the telemetry warm-up, the reference blackbody and
 * the body mapping of the tables.
 *
 * Every function returns a 32-bit status: QZ_OK (0) or one of the negative
 * codes below. All records are little-endian with the fixed layouts given
 * here, the same bytes on every host: every address field is an 8-byte slot
 * (QZ_SLOT below), so a record filled on one processor means the same bytes
 * on every other.
 */
#ifndef QZRAD_H
#define QZRAD_H

#include <stddef.h>
#include <stdint.h>

/* The calibration block, the frames, their information rows and every record
 * are little-endian words read in place; a big-endian host would read them
 * byte-swapped. */
#if defined(__BYTE_ORDER__) && defined(__ORDER_LITTLE_ENDIAN__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "qzrad needs a little-endian host: the calibration block, frames, information rows and records are little-endian"
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* An address field of a record is an 8-byte slot on every host: QZ_SLOT
 * aligns each address field, and the first field after one, to 8 bytes. A
 * 64-bit host's address fills its slot; a 32-bit host's 4-byte address sits
 * in the slot's low bytes and the high bytes are padding that the library
 * neither reads nor writes. The fields keep their names and order, so a host
 * written for 64 bits compiles unchanged on 32 bits, initialisers included. */
#if defined(__cplusplus)
#define QZ_SLOT alignas(8)
#else
#define QZ_SLOT _Alignas(8)
#endif

#if defined(QZRAD_BUILDING)
#define QZ_API __attribute__((visibility("default")))
#else
#define QZ_API
#endif

/* Library version code returned by query key 3. */
#define QZ_VERSION_CODE 136720014u

/* ---- Status codes ------------------------------------------------------ */
enum {
    QZ_OK = 0,
    QZ_ERR_CREATE_PARAM = -2,    /* width/height below 32 (or above 65535), fsMapMemFlag not 0/1 */
    QZ_ERR_MEM_NULL_BASE = -3,   /* memory table entry with a null base */
    QZ_ERR_MEM_ALIGNMENT = -4,   /* memory table entry whose alignment is not 128 */
    QZ_ERR_MEM_TOO_SMALL = -5,   /* a memory block is smaller than the instance needs */
    QZ_ERR_MEM_SIZE = -6,        /* memory table entry whose size is not a multiple of 128 */
    QZ_ERR_MEM_BASE_ALIGN = -7,  /* memory table entry whose base is not 128-byte aligned */
    QZ_ERR_KEY = -12,            /* configuration or query key not recognised */
    QZ_ERR_SIZE = -13,           /* wrong data size for the configuration or query key */
    QZ_ERR_MODE = -14,           /* processing mode not recognised */
    QZ_ERR_SUB_KEY = -16,        /* frame service key not recognised */
    QZ_ERR_SUB_SIZE = -17,       /* wrong block size for the frame service key */
    QZ_ERR_PARAM_ID = -18,       /* runtime parameter id not recognised */
    QZ_ERR_VALUE = -19,          /* value out of range, or no valid result can be computed */
    QZ_ERR_BATCH_COUNT = -20,    /* batch count outside 1..256 */
    QZ_ERR_NULL = -21,           /* null address */
    QZ_ERR_MEM_NEED = -22,       /* second memory block would exceed 2147482623 bytes */
    QZ_ERR_ABOVE_RANGE = -300,   /* temperature above the upper limit of the current range */
    QZ_ERR_BELOW_RANGE = -301,   /* temperature below the lower limit of the current range */
    QZ_ERR_DETECTOR_TYPE = -302, /* calibration detector type differs; table node gray above 16383 */
    QZ_ERR_CALIB_VERSION = -303, /* calibration block version above the accepted maximum */
    QZ_ERR_ATM_TRSMIT = -305,    /* atmospheric transmittance out of its valid interval */
    QZ_ERR_HEP = -306,           /* rise-temperature compensation out of bounds */
    QZ_ERR_BASE_GRAY = -307,     /* base gray cannot be computed */
    QZ_ERR_ZERO_SET = -308,      /* zero-set compensation out of bounds */
    QZ_ERR_RESPONSE = -309       /* response coefficients cannot be computed; lens auto-calibration */
};

/* ---- Keys --------------------------------------------------------------- */
enum {
    QZ_CFG_SET_PARAM = 1,     /* QZ_ParamRec, 8 bytes */
    QZ_CFG_SET_PARAMS = 2,    /* QZ_ParamBatch, 2052 bytes */
    QZ_CFG_RESET = 3,         /* no data */
    QZ_CFG_PARTIAL_RESET = 4, /* no data */
    QZ_CFG_CHECK_PARAM = 5,   /* QZ_ParamRec, 8 bytes */
    QZ_CFG_CALIB = 6,         /* calibration block, at most 14336 bytes */
    QZ_CFG_FRAME = 7,         /* raw frame with its two information rows */
    QZ_CFG_SSE_TARGET = 8,    /* QZ_SSETargetInfo, 216 bytes */
    QZ_CFG_IVE_CALLBACK = 9,  /* 8-byte callback address */
    QZ_CFG_FRAME_INFO = 10,   /* the two information rows alone */
    QZ_CFG_INTER_PARAM = 11,  /* QZ_InterParam, 16 bytes */
    QZ_CFG_LENS_PARAM = 12    /* QZ_LensParam, 32 bytes */
};

enum {
    QZ_GET_PARAM = 1,        /* QZ_ParamRec, 8 bytes */
    QZ_GET_PARAMS = 2,       /* QZ_ParamBatch, 2052 bytes */
    QZ_GET_VERSION = 3,      /* uint32, 4 bytes */
    QZ_GET_CALIB = 5,        /* at least 14336 bytes */
    QZ_GET_CALIB_VER = 6,    /* 256 bytes of text */
    QZ_GET_MODEL = 7,        /* 256 bytes of text */
    QZ_GET_INTER_PARAM = 8   /* at least 16 bytes */
};

enum {
    QZ_SUB_TABLE = 1,        /* input: frame; output: QZ_TableOutput */
    QZ_SUB_TEMP_MAP = 2,     /* input: QZ_TempMapInput; output: width x height x 4 bytes */
    QZ_SUB_POINT_GRAY = 3,   /* QZ_PointTempInput (72) -> 60 bytes; extra = smoothing mode */
    QZ_SUB_BODY_OFFSET = 4,  /* QZ_BodyTempInput (8) -> float (4) */
    QZ_SUB_REGION = 5,       /* QZ_RegionInfo (40) -> uint32 (4) */
    QZ_SUB_MANUAL_AGC = 6,   /* QZ_AGCInput (84) -> uint8 (1) */
    QZ_SUB_TD_SMOOTH = 7,    /* QZ_TDSmoothInput (296) -> uint8 (1) */
    QZ_SUB_BKG_TEMP = 8,     /* QZ_BkgTempInput (16) -> float (4) */
    QZ_SUB_SSE_COMP = 9      /* QZ_SSECompInput (160) -> 4 floats (16) */
};

/* Processing modes of QZ_Process. */
enum { QZ_MODE_GRAY2TEMP = 0, QZ_MODE_TEMP2GRAY = 1 };

/* ---- Creation ----------------------------------------------------------- */
typedef struct QZ_CreateParam {
    int32_t width;         /* frame width in pixels, 32..65535 */
    int32_t height;        /* frame height in pixels, 32..65535 */
    uint32_t fsMapMemFlag; /* 1 reserves the per-pixel size-of-source factor map */
} QZ_CreateParam;

typedef struct QZ_MemTab {
    QZ_SLOT void *base;    /* filled by the caller: non-null, 128-byte aligned */
    QZ_SLOT uint32_t size; /* written by QZ_GetMemSize; the real size at QZ_Create */
    uint32_t alignment;    /* written as 128; QZ_Create requires 128 */
    uint32_t reserved;     /* neither read nor written */
    uint32_t memAttr;      /* written by QZ_GetMemSize, never read */
} QZ_MemTab;

/* ---- Runtime parameters ------------------------------------------------- */
typedef struct QZ_ParamRec {
    uint32_t paramId; /* 1..62 */
    int32_t paramValue;
} QZ_ParamRec;

typedef struct QZ_ParamBatch {
    int32_t paramCount; /* 1..256 */
    QZ_ParamRec params[256];
} QZ_ParamBatch;

/* ---- Measurement point -------------------------------------------------- */
typedef struct QZ_MeasPoint {
    int32_t status;   /* per-point status: 0, -300, -301 or -19 */
    uint32_t gray;    /* 0..16383: mode 0 input, mode 1 output */
    uint32_t x;       /* pixel column (not used by the measurement) */
    uint32_t y;       /* pixel row */
    float temp;       /* degC: mode 0 output, mode 1 input */
    float emiss;      /* 0.01..1 */
    float refTemp;    /* reflected temperature, degC, at least -273.15 */
    float distance;   /* metres, at least 0 */
    int32_t tempInt;  /* degC x 10000 */
} QZ_MeasPoint;

/* Offline base-gray record (configuration key 11, query key 8). */
typedef struct QZ_InterParam {
    int32_t BaseGray_inter;
    int32_t reviseRate1; /* response rate 1 x 10000000 */
    int32_t reviseRate2; /* response rate 2 x 10000000 */
    int32_t spare;
} QZ_InterParam;

/* Host lens table (configuration key 12). */
typedef struct QZ_LensParam {
    int32_t k_lens[4];  /* lens gain x 100000, 0..100000 */
    uint32_t b_lens[4]; /* lens offset in gray, 0..16383 */
} QZ_LensParam;

/* ---- Frame service blocks ----------------------------------------------- */

/* Key 1 output. */
typedef struct QZ_TableOutput {
    uint32_t tableScale;  /* 1 for float tables, steps per kelvin for 16-bit */
    uint32_t tableOffset; /* always 0 */
    QZ_SLOT void *table;  /* host buffer of at least 65536 bytes (supplied by the host) */
} QZ_TableOutput;

/* Key 2 input. */
typedef struct QZ_TempMapInput {
    QZ_SLOT const uint16_t *frame; /* width x height grays */
    QZ_SLOT const void *table;     /* 16384 floats or 16384 uint16 codes from key 1 */
} QZ_TempMapInput;

/* Key 3: one point of the smoothed gray service. */
typedef struct QZ_GrayTempRec {
    uint16_t prevGray; /* in: gray returned last time; out: this call's gray */
    uint16_t gray;     /* record 2: input; all: output */
    uint32_t x;        /* records 0, 1: position; record 2: width/2 on output */
    uint32_t y;
    float temp;        /* output, degC; -273.15 when the conversion failed */
    int32_t status;    /* output */
} QZ_GrayTempRec;

typedef struct QZ_PointTempInput {
    QZ_GrayTempRec rec[3]; /* two frame positions and one host-given gray */
    uint32_t spare;
    QZ_SLOT const uint16_t *frame; /* width x height grays */
} QZ_PointTempInput;

/* Key 4 input. */
typedef struct QZ_BodyTempInput {
    float ambientTemp; /* degC */
    float surfaceTemp; /* degC */
} QZ_BodyTempInput;

/* Key 5 input. */
typedef struct QZ_RegionInfo {
    int32_t regionX;
    int32_t regionY;
    int32_t regionWidth;  /* 3..384 */
    int32_t regionHeight; /* 3..384 */
    QZ_SLOT const uint16_t *frame; /* row stride = instance width */
    QZ_SLOT uint16_t grayHigh;
    uint16_t grayLow;
    float stdCoeff;
    float gradCoeff;
    uint32_t spare;
} QZ_RegionInfo;

/* Key 6 input. */
typedef struct QZ_AGCInput {
    QZ_MeasPoint maxPoint; /* upper bound of the display span */
    QZ_MeasPoint minPoint; /* lower bound */
    int32_t deltagrayThrd;
    uint32_t premaxGray;
    uint32_t preminGray;
} QZ_AGCInput;

/* Key 7 input. */
typedef struct QZ_TDSmoothInput {
    QZ_MeasPoint cur[4];    /* as just measured */
    QZ_MeasPoint smooth[4]; /* smoothed state, rewritten by every call */
    float diffTempTh;
    uint32_t tempTimeSmoothLength;
} QZ_TDSmoothInput;

/* Key 8 input. */
typedef struct QZ_BkgTempInput {
    QZ_SLOT const uint16_t *frame;
    QZ_SLOT uint16_t pTargetGray;
    uint16_t spare[3];
} QZ_BkgTempInput;

/* Key 9 input. */
typedef struct QZ_SSECompInput {
    QZ_MeasPoint points[4];
    float preObjDiameter[4];
} QZ_SSECompInput;

/* Configuration key 8 target block. */
typedef struct QZ_SSETargetInfo {
    QZ_SLOT void *srcImage;        /* passed to the host labelling callback only */
    QZ_SLOT const uint16_t *frame; /* width x height grays */
    QZ_SLOT void *maskImage;       /* callback only */
    QZ_SLOT uint8_t *labelImage;   /* host label image, width x height bytes (callback mode) */
    QZ_SLOT void *regionTableWord; /* callback only */
    QZ_SLOT void *regionTable;     /* host region table, 3052 bytes (callback mode) */
    QZ_SLOT float compDeltaTempThrd;
    uint32_t spare;
    QZ_MeasPoint points[4];
    float preObjDiameter[4];
} QZ_SSETargetInfo;

/* ---- Host labelling callback (configuration key 9) ---------------------- */
typedef struct QZ_IveImage {
    uint32_t type;       /* 9 source, 0 mask and region table */
    uint32_t pad0;
    uint64_t addrWord;   /* block byte 0, 16 or 32 */
    uint8_t pad1[16];
    uint64_t addr;       /* the frame, label image or region table */
    uint8_t pad2[16];
    uint32_t stride;     /* width */
    uint8_t pad3[8];
    uint32_t width;
    uint32_t height;
    uint32_t bytes;      /* 2 x width x height, width x height or 3052 */
    uint32_t zero;
    uint32_t pad4;
} QZ_IveImage;

typedef struct QZ_IveSegCtrl {
    uint32_t mode;  /* 9 */
    uint32_t zero;
    uint16_t low;
    uint16_t high;
    uint8_t below;  /* mask value for grays below low */
    uint8_t inside; /* between low and high */
    uint8_t above;  /* above high */
    uint8_t pad;
} QZ_IveSegCtrl;

typedef struct QZ_IveLabelCtrl {
    uint32_t mode; /* 15 */
    uint32_t one;  /* 1 */
    uint16_t nine; /* 9 */
    uint16_t two;  /* 2 */
} QZ_IveLabelCtrl;

typedef struct QZ_IveRegion {
    uint32_t IVE_Area; /* pixel count; 0 = empty entry */
    uint16_t IVE_AxisLeft;
    uint16_t IVE_AxisRight;
    uint16_t IVE_AxisTop;
    uint16_t IVE_AxisBottom;
} QZ_IveRegion;

typedef struct QZ_IveRegionTable {
    uint16_t curAreaThr;
    int8_t labelStatus;
    uint8_t labelNum;
    QZ_IveRegion region[254];
} QZ_IveRegionTable;

/* Called as (first record, 0, second record, third record); the result is ignored. */
typedef int32_t (*IVE_CallBackIveCcl)(void *rec1, void *zero, void *rec2, void *rec3);

/* Configuration key 9 data: the callback's address in an 8-byte slot, set
 * as QZ_CallbackSlot s = {0}; s.fn = labeller; QZ_SetConfig(h, 9, &s, 8). */
typedef union QZ_CallbackSlot {
    IVE_CallBackIveCcl fn;
    uint64_t slot;
} QZ_CallbackSlot;

/* ---- Exported functions ------------------------------------------------- */
QZ_API int32_t QZ_GetMemSize(const QZ_CreateParam *createParam, QZ_MemTab memTab[2]);
QZ_API int32_t QZ_GetMemSize_OL(const QZ_CreateParam *createParam, QZ_MemTab memTab[2]);
QZ_API int32_t QZ_Create(const QZ_CreateParam *createParam, QZ_MemTab memTab[2], void **handle);
QZ_API int32_t QZ_Create_OL(const QZ_CreateParam *createParam, QZ_MemTab memTab[2], void **handle);
QZ_API int32_t QZ_SetConfig(void *handle, int32_t key, void *data, int32_t size);
QZ_API int32_t QZ_SetConfig_OL(void *handle, int32_t key, void *data, int32_t size);
QZ_API int32_t QZ_GetConfig(void *handle, int32_t key, void *data, int32_t size);
QZ_API int32_t QZ_GetConfig_OL(void *handle, int32_t key, void *data, int32_t size);
QZ_API int32_t QZ_Process(void *handle, uint32_t mode, QZ_MeasPoint *points, uint32_t count);
QZ_API int32_t QZ_Process_OL(void *handle, uint32_t mode, QZ_MeasPoint *points, uint32_t count);
QZ_API int32_t QZ_SubFunction(void *handle, int32_t key, void *input, uint32_t inSize,
                              void *output, int32_t outSize, uint32_t extra);
QZ_API int32_t QZ_SubFunction_OL(void *handle, int32_t key, void *input, uint32_t inSize,
                                 void *output, int32_t outSize, uint32_t extra);

/* ---- Layout checks ------------------------------------------------------ */
#if defined(__cplusplus)
#define QZ_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define QZ_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif
QZ_STATIC_ASSERT(sizeof(void *) <= 8, "an address fits its 8-byte slot");
QZ_STATIC_ASSERT(sizeof(QZ_CallbackSlot) == 8, "configuration key 9 data layout");
QZ_STATIC_ASSERT(sizeof(QZ_CreateParam) == 12, "QZ_CreateParam layout");
QZ_STATIC_ASSERT(sizeof(QZ_MemTab) == 24, "QZ_MemTab layout");
QZ_STATIC_ASSERT(sizeof(QZ_ParamRec) == 8, "QZ_ParamRec layout");
QZ_STATIC_ASSERT(sizeof(QZ_ParamBatch) == 2052, "QZ_ParamBatch layout");
QZ_STATIC_ASSERT(sizeof(QZ_MeasPoint) == 36, "QZ_MeasPoint layout");
QZ_STATIC_ASSERT(sizeof(QZ_InterParam) == 16, "QZ_InterParam layout");
QZ_STATIC_ASSERT(sizeof(QZ_LensParam) == 32, "QZ_LensParam layout");
QZ_STATIC_ASSERT(sizeof(QZ_TableOutput) == 16, "key 1 output layout");
QZ_STATIC_ASSERT(sizeof(QZ_TempMapInput) == 16, "key 2 input layout");
QZ_STATIC_ASSERT(sizeof(QZ_GrayTempRec) == 20, "key 3 record layout");
QZ_STATIC_ASSERT(sizeof(QZ_PointTempInput) == 72, "key 3 input layout");
QZ_STATIC_ASSERT(sizeof(QZ_BodyTempInput) == 8, "key 4 input layout");
QZ_STATIC_ASSERT(sizeof(QZ_RegionInfo) == 40, "key 5 input layout");
QZ_STATIC_ASSERT(sizeof(QZ_AGCInput) == 84, "key 6 input layout");
QZ_STATIC_ASSERT(sizeof(QZ_TDSmoothInput) == 296, "key 7 input layout");
QZ_STATIC_ASSERT(sizeof(QZ_BkgTempInput) == 16, "key 8 input layout");
QZ_STATIC_ASSERT(sizeof(QZ_SSECompInput) == 160, "key 9 input layout");
QZ_STATIC_ASSERT(sizeof(QZ_SSETargetInfo) == 216, "configuration key 8 layout");
QZ_STATIC_ASSERT(sizeof(QZ_IveImage) == 88, "callback image record layout");
QZ_STATIC_ASSERT(sizeof(QZ_IveSegCtrl) == 16, "callback segmentation control layout");
QZ_STATIC_ASSERT(sizeof(QZ_IveLabelCtrl) == 12, "callback labelling control layout");
QZ_STATIC_ASSERT(sizeof(QZ_IveRegion) == 12, "callback region entry layout");
QZ_STATIC_ASSERT(sizeof(QZ_IveRegionTable) == 3052, "callback region table layout");
/* The address slots sit where the records give them on 32- and 64-bit hosts. */
QZ_STATIC_ASSERT(offsetof(QZ_MemTab, base) == 0 && offsetof(QZ_MemTab, size) == 8, "QZ_MemTab address slot");
QZ_STATIC_ASSERT(offsetof(QZ_TableOutput, table) == 8, "key 1 output address slot");
QZ_STATIC_ASSERT(offsetof(QZ_TempMapInput, table) == 8, "key 2 input address slots");
QZ_STATIC_ASSERT(offsetof(QZ_PointTempInput, frame) == 64, "key 3 input address slot");
QZ_STATIC_ASSERT(offsetof(QZ_RegionInfo, frame) == 16 && offsetof(QZ_RegionInfo, grayHigh) == 24,
                 "key 5 input address slot");
QZ_STATIC_ASSERT(offsetof(QZ_BkgTempInput, pTargetGray) == 8, "key 8 input address slot");
QZ_STATIC_ASSERT(offsetof(QZ_SSETargetInfo, regionTable) == 40 && offsetof(QZ_SSETargetInfo, compDeltaTempThrd) == 48,
                 "configuration key 8 address slots");

#ifdef __cplusplus
}
#endif

#endif /* QZRAD_H */
