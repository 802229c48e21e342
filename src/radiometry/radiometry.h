// Radiometric model: transmittance, response, base gray, gray and
// temperature, point measurement, lens auto-calibration.
#pragma once

#include <cstdint>

#include "base/qz_param.h"

// Transmittance (atmosphere record of the instance or a working copy).
int32_t QZ_SetAtmTrsmit(const QZ_Param *p, QZ_AtmParam *atm);
// The model: atmRec is the lens/range record with the CO2 scale as the caller
// wants it in float 1.
int32_t QZ_CalcAtmTrsmit(float *tau, const QZ_AtmParam *atm, const float atmRec[8]);

// Response coefficients.
int32_t QZ_CalcRealRespnsCoeff(QZ_Param *p);
int32_t QZ_CalcRealRespnsCoeff_OL(QZ_Param *p);
int32_t QZ_AutoCalibLens(QZ_Param *p, float *pCalibCoeff_lens1, float *pCalibCoeff_lens0);

// Base gray.
int32_t QZ_CalcBaseGray(QZ_Param *p);
int32_t QZ_CalcBaseGray_OL(QZ_Param *p);
int32_t QZ_CompensateHEP(int32_t *gray, float cur, float calib, const float *table);
int32_t QZ_CompensateHEP_ZOR(int32_t *gray, float cur, float calib, const float *table, const QZ_Param *p);
int32_t QZ_CompensateZeroSet(int32_t *gray, const QZ_Param *p);
int32_t QZ_CompensateOptics(float calibOptTemp, float calibOptTrnsmit, float curOptTemp, float curOptTrnsmit,
                            float calibCavTemp, const float coeff[4] /* R, B, O, F */, bool useF, int32_t *gray);

// Gray and temperature (point record of the public header).
int32_t QZ_Gray2Temp(float *temp, const QZ_Param *p, const QZ_MeasPoint *pt, float atmTrsmit);
int32_t QZ_Temp2Gray(uint32_t *gray, const QZ_Param *p, const QZ_MeasPoint *pt, float atmTrsmit);
int32_t QZ_BBtemp2Objtemp(float *objTemp, const QZ_Param *p, const QZ_MeasPoint *pt, float bbTemp, float atmTrsmit);
int32_t QZ_Objtemp2BBtemp(float *bbTemp, const QZ_Param *p, const QZ_MeasPoint *pt, float atmTrsmit);

// Point measurement: the whole of QZ_Process (offline = QZ_Process_OL),
// including its null checks. Frame services that measure call this.
int32_t QZ_ProcessPoints(QZ_Param *p, uint32_t mode, QZ_MeasPoint *points, uint32_t count, bool offline);
int32_t QZ_CalcGainLevel(QZ_Param *p, const QZ_MeasPoint *points, uint32_t count);
