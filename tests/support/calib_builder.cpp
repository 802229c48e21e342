/*
 * Builds one complete calibration block in memory and turns it into bytes. makeCalib starts from
 * all zeros and then fills in its fields, so a test can change single values before calibBytes
 * copies the struct as it stands. Nothing is checked on the way: an inconsistent field reaches the
 * bytes unchanged.
 */
#include "support/calib_builder.h"

#include <cstring>

namespace qztest {

QZ_CalibParam makeCalib() {
    QZ_CalibParam c;
    // c has no initializer, so every field not assigned below depends on this fill for its value
    // of 0.
    std::memset(static_cast<void *>(&c), 0, sizeof c);
    c.version = 1028;
    c.calibSize = QZ_CALIB_SIZE;
    c.detectorType = 32;
    std::strcpy(c.model, "QZT-640 test core");
    // The two lists pair up by index: entry 1 spans 100 to 650 degC, the other four -20 to 150.
    const float rangeMin[5] = {-20.0f, 100.0f, -20.0f, -20.0f, -20.0f};
    const float rangeMax[5] = {150.0f, 650.0f, 150.0f, 150.0f, 150.0f};
    std::memcpy(c.rangeMinTemp, rangeMin, sizeof rangeMin);
    std::memcpy(c.rangeMaxTemp, rangeMax, sizeof rangeMax);
    for (unsigned k = 0; k < QZ_CASES_K; ++k) {
        c.calibSensorTemp[k] = 25.0f;
        c.calibCavTemp[k] = 25.0f;
        c.calibAtmTemp[k] = 25.0f;
        c.calibHepRefTemp[k] = 25.0f;
        c.lensRangeRec[k][QZ_LR_COEFF0] = 0.0f;
        c.lensRangeRec[k][QZ_LR_COEFF1] = 1.0f;
    }
    for (unsigned j = 0; j < QZ_CASES_J; ++j) {
        c.planckStd[j][0] = kStdR;
        c.planckStd[j][1] = kStdB;
        c.planckStd[j][2] = kStdO;
        c.planckStd[j][3] = kStdF;
    }
    for (unsigned m = 0; m < QZ_CASES_M; ++m) {
        c.atmRec[m][QZ_ATM_WATER_PATH] = 1.0f;
        c.atmRec[m][QZ_ATM_CO2] = 1.0f;
        c.atmRec[m][QZ_ATM_CALIB_DIST] = 0.001f;
    }
    c.tempCodeScale = 0.01f;
    c.tempCodeOffset = -273.15f;
    c.calibOptTrnsmit = 1.0f;
    c.calibVerNum[0] = 1;
    c.calibVerYear = 2026;
    c.calibVerMonth = 12;
    c.calibVerDay = 1;
    for (unsigned i = 0; i < 5; ++i) {
        c.distRec[i][0] = 0.0f;
        c.distRec[i][1] = 0.0f;
        c.distRec[i][2] = 0.0f;
    }
    c.gainSwitchTemp[0] = 130.0f;
    c.gainTemp[0] = 140.0f;
    return c;
}

std::vector<uint8_t> calibBytes(const QZ_CalibParam &cal) {
    std::vector<uint8_t> v(sizeof cal);
    std::memcpy(v.data(), &cal, sizeof cal);
    return v;
}

}  // namespace qztest
