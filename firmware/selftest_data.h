/* The golden calibration block and frame (tests/golden), built in. */
#ifndef QZ_SELFTEST_DATA_H
#define QZ_SELFTEST_DATA_H

#include <stdint.h>

extern const uint8_t qz_selftest_calib[];
extern const uint32_t qz_selftest_calib_size;
extern const uint8_t qz_selftest_frame[];
extern const uint32_t qz_selftest_frame_size;

#endif
