/*
 * Short texts for the qzrad status codes, for host tools and logs.
 * Header-only (nothing here is exported by the library).
 */
#ifndef QZRAD_STATUS_H
#define QZRAD_STATUS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Turns a numeric status code into a fixed string, once as a symbolic name for logs and once as a
   sentence for people. Both lookups are plain switches over the same set of codes, so a new code
   needs a case in each or one of them will report it as unknown. The result is never null and
   points to a string literal, so callers must not free or modify it. Gaps in the numbering, such
   as -1, -15 and -304, get the default text. */
static inline const char *qzrad_status_name(int32_t code) {
    switch (code) {
    case 0: return "QZ_OK";
    case -2: return "QZ_ERR_CREATE_PARAM";
    case -3: return "QZ_ERR_MEM_NULL_BASE";
    case -4: return "QZ_ERR_MEM_ALIGNMENT";
    case -5: return "QZ_ERR_MEM_TOO_SMALL";
    case -6: return "QZ_ERR_MEM_SIZE";
    case -7: return "QZ_ERR_MEM_BASE_ALIGN";
    case -12: return "QZ_ERR_KEY";
    case -13: return "QZ_ERR_SIZE";
    case -14: return "QZ_ERR_MODE";
    case -16: return "QZ_ERR_SUB_KEY";
    case -17: return "QZ_ERR_SUB_SIZE";
    case -18: return "QZ_ERR_PARAM_ID";
    case -19: return "QZ_ERR_VALUE";
    case -20: return "QZ_ERR_BATCH_COUNT";
    case -21: return "QZ_ERR_NULL";
    case -22: return "QZ_ERR_MEM_NEED";
    case -300: return "QZ_ERR_ABOVE_RANGE";
    case -301: return "QZ_ERR_BELOW_RANGE";
    case -302: return "QZ_ERR_DETECTOR_TYPE";
    case -303: return "QZ_ERR_CALIB_VERSION";
    case -305: return "QZ_ERR_ATM_TRSMIT";
    case -306: return "QZ_ERR_HEP";
    case -307: return "QZ_ERR_BASE_GRAY";
    case -308: return "QZ_ERR_ZERO_SET";
    case -309: return "QZ_ERR_RESPONSE";
    default: return "unknown status";
    }
}

/* Static inline gives each translation unit its own copy, so compare results by content and not by
   pointer. */
static inline const char *qzrad_status_text(int32_t code) {
    switch (code) {
    case 0: return "success";
    case -2: return "creation record refused (width or height out of range, or fsMapMemFlag not 0 or 1)";
    case -3: return "memory table entry with a null base";
    /* Three codes separate the 128-byte rules of a table entry: this one is about the alignment
       field, -6 about the size (200 is no multiple of 128) and -7 about the base address itself. */
    case -4: return "memory table entry whose alignment is not 128";
    case -5: return "memory block too small";
    case -6: return "memory table entry whose size is not a multiple of 128";
    case -7: return "memory table entry whose base is not 128-byte aligned";
    case -12: return "key not recognised";
    case -13: return "wrong data size for the key";
    case -14: return "processing mode not recognised";
    case -16: return "frame service key not recognised";
    case -17: return "wrong block size for the frame service key";
    case -18: return "runtime parameter id not recognised";
    /* One code covers two causes, so the text names both and a log line alone cannot tell them
       apart. */
    case -19: return "value out of range or no valid result";
    /* Both ends are included: by this text 1 and 256 are accepted, while 0 and 257 are refused. */
    case -20: return "batch count outside 1..256";
    case -21: return "null address";
    case -22: return "second memory block need too large";
    case -300: return "temperature above the upper limit of the range";
    case -301: return "temperature below the lower limit of the range";
    case -302: return "calibration detector type differs, or table node gray above 16383";
    case -303: return "calibration block version too new";
    case -305: return "atmospheric transmittance out of its valid interval";
    case -306: return "rise-temperature compensation out of bounds";
    case -307: return "base gray cannot be computed";
    case -308: return "zero-set compensation out of bounds";
    case -309: return "response coefficients cannot be computed";
    default: return "unknown status";
    }
}

#ifdef __cplusplus
}
#endif

#endif /* QZRAD_STATUS_H */
