// Calibration data: the load of configuration key 6 and its conversions.
#pragma once

#include <cstdint>

#include "frame/qz_param.h"

// Loads an incoming block of `size` bytes (the configuration size) into the
// instance's calibration area, converting legacy and alternative forms.
int32_t QZ_LoadCalibParam(QZ_Param *p, const uint8_t *block, int32_t size);
// Legacy block (version below 1026) into the calibration area; rewrites the
// re-based Planck offsets in the legacy block.
int32_t QZ_ConvertLegacyCalib(QZ_CalibParam *area, uint8_t *legacy);
// Alternative fixed-point block into the calibration area.
int32_t QZ_ConvertAltCalib(QZ_Param *p, const uint8_t *alt);
// Rebuilds the placeholder block that the reset writes.
void QZ_WriteDefaultCalib(QZ_CalibParam *area);
