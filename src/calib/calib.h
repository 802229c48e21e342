// Calibration data: the load of configuration key 6 and its conversions.
#pragma once

#include <cstdint>

#include "base/qz_param.h"

// Loads an incoming block of `size` bytes (the configuration size) into the
// instance's calibration area, converting legacy and alternative forms.
int32_t QZ_LoadCalibParam(QZ_Param *p, const uint8_t *block, int32_t size);
// Legacy block (version below 1026, at least 13412 bytes) into the
// calibration area; rewrites the re-based Planck offsets in the legacy block
// it is given, so the load hands it a scratch copy, never the host's block.
int32_t QZ_ConvertLegacyCalib(QZ_CalibParam *area, uint8_t *legacy);
// Alternative fixed-point block (14336 bytes) into the calibration area,
// through two scratch copies in the instance's frame scratch.
int32_t QZ_ConvertAltCalib(QZ_Param *p, const uint8_t *alt);
// Rebuilds the placeholder block that the reset writes.
void QZ_WriteDefaultCalib(QZ_CalibParam *area);

// Steps of the load after the block is in the area: the high-temperature
// range test (sets highTempRangeFlag) and the derivation of the lens 1..4
// calibration temperatures from the standard lens when lensHepSel is set.
void QZ_CalibHighTempTest(QZ_Param *p);
void QZ_CalibDeriveLenses(QZ_CalibParam *area);
