// Response coefficients and the lens auto-calibration.
#include <cstdio>

#include "radio_fixture.h"

namespace {

using radiotest::contains;
using radiotest::Radio;
using radiotest::refResponseGray;

// Checks the response coefficients and the lens gain and offset by writing the same formulas out
// in the test and comparing with what the calls store. A test edits cal, installs it, sets lens,
// range and temperatures through p, makes the call and reads the instance fields. Many comparisons
// are exact, so the grouping of float operations in the expected values is part of the test and
// must not be simplified. The lens tests also cover how a fitted pair, or its failure, reaches the
// coefficients. kK converts degrees Celsius to kelvin.
constexpr float kK = 273.15f;

class Response : public Radio {
protected:
    // calibBaseGray of the standard response at the calibration cavity
    // temperature, written out.
    int32_t stdBaseGray(float gain = 1.0f, float offset = 0.0f, float T = 25.0f + kK) const {
        // The gain acts on both R and O, the offset is added afterwards, and the cast cuts the sum
        // toward zero. The parentheses fix the order of rounding.
        const float den = std::exp(qztest::kStdB / T) - qztest::kStdF;
        return static_cast<int32_t>(gain * qztest::kStdR / den + (gain * qztest::kStdO + offset));
    }
};

TEST_F(Response, StandardLensCoefficients) {
    p->curOptTrnsmit = 0.8f;
    cal.calibOptTrnsmit = 0.5f;
    // The records used in these tests sit at 25 x lens + 5 x range + sub-range, so 2 is the
    // standard lens in range 0, sub-range 2.
    cal.lensRangeRec[2][QZ_LR_COEFF1] = 1.25f;
    cal.lensRangeRec[2][QZ_LR_COEFF0] = 30.0f;
    install();
    ASSERT_EQ(QZ_CalcRealRespnsCoeff(p), QZ_OK);
    // The optics ratio is left out: the base gray belongs to the calibration state, and the ratio
    // enters with R and O.
    const int32_t cbg = stdBaseGray(1.25f, 30.0f);
    // Current over calibration transmittance, 1.6 here.
    const float opt = 0.8f / 0.5f;
    EXPECT_EQ(p->calibBaseGray, cbg);
    EXPECT_EQ(p->baseTemp, 25.0f);
    EXPECT_EQ(p->R, 1.25f * qztest::kStdR * opt);
    EXPECT_EQ(p->B, qztest::kStdB);
    // O is taken relative to the base gray before scaling, so the response is a difference from
    // the base and not an absolute gray.
    EXPECT_EQ(p->O, ((1.25f * qztest::kStdO + 30.0f) - static_cast<float>(cbg)) * opt);
    EXPECT_EQ(p->F, qztest::kStdF);
    EXPECT_EQ(p->minimumGray, static_cast<int32_t>(p->O + 1.0f));
    EXPECT_EQ(p->rspnsRate1, 1.0f);
    EXPECT_EQ(p->rspnsRate2, 0.0f);
}

TEST_F(Response, MinimumGrayTruncatesTowardZero) {
    p->curOptTrnsmit = 0.5f;
    ASSERT_EQ(QZ_CalcRealRespnsCoeff(p), QZ_OK);
    const float O = (0.0f - static_cast<float>(stdBaseGray())) * 0.5f;
    // Halving an odd base gray leaves .5. With an even one both roundings would agree and the test
    // would prove nothing, so it stops here instead.
    ASSERT_NE(O, std::floor(O));  // a half gray: floor and truncation differ
    // For O = -1234.5 the sum is -1233.5 and the result -1233; floor would give -1234.
    EXPECT_EQ(p->minimumGray, static_cast<int32_t>(std::trunc(O + 1.0f)));
}

TEST_F(Response, VersionBelow1027UsesOneInPlaceOfF) {
    // Index 3 of a row is F. A value other than 1 makes the two version rules give different base
    // grays.
    for (auto &r : cal.planckStd) r[3] = 0.5f;
    cal.version = 1026;
    install();
    ASSERT_EQ(QZ_CalcRealRespnsCoeff(p), QZ_OK);
    EXPECT_EQ(p->calibBaseGray, stdBaseGray());
    // The old version ignores the stored F in the base gray alone; the coefficient handed on is
    // still 0.5.
    EXPECT_EQ(p->F, 0.5f);
    cal.version = 1027;
    install();
    ASSERT_EQ(QZ_CalcRealRespnsCoeff(p), QZ_OK);
    EXPECT_EQ(p->calibBaseGray, refResponseGray(qztest::kStdR, qztest::kStdB, 0, 0.5f, 25.0f + kK));
}

TEST_F(Response, ZeroCalibrationOpticsTransmittanceCountsAs001) {
    cal.calibOptTrnsmit = 0.0f;
    install();
    p->curOptTrnsmit = 0.02f;
    ASSERT_EQ(QZ_CalcRealRespnsCoeff(p), QZ_OK);
    // The substitute 0.01 avoids a division by zero and gives a ratio of 2.
    EXPECT_EQ(p->R, qztest::kStdR * (0.02f / 0.01f));
}

// Response rates by detector type: (type, subRange, cavity - calibration,
// expected rate1, expected rate2), with c0 0.01, c1 0.001, c2 0.02, c3 0.003.
struct RateCase {
    uint32_t type;
    // Decides for types 32 and 33 whether the quadratic applies; the other types disregard it.
    uint8_t subRange;
    float dCav;   // curCavTemp - calibCavTemp
    float dSens;  // curSensorTemp - calibSensorTemp
};
// The parameter carries the detector case, so each row of the list below becomes a test of its
// own.
class Rates : public Radio, public ::testing::WithParamInterface<RateCase> {};

TEST_P(Rates, FollowTheDetectorRule) {
    const RateCase c = GetParam();
    cal.detectorType = c.type;
    // Filled in all rows, so the test does not depend on which row the current range selects.
    for (auto &r : cal.rspnsCoeff) {
        r[0] = 0.01f;
        r[1] = 0.001f;
        r[2] = 0.02f;
        r[3] = 0.003f;
    }
    install();
    p->frameInfo.subRangeIndex = c.subRange;
    p->frameInfo.curCavTemp = 25.0f + c.dCav;
    p->frameInfo.curSensorTemp = 25.0f + c.dSens;
    // c1 x^2: the square first, then its coefficient.
    float r1 = 1.0f, r2 = 0.0f;
    if (c.type == 178u) {
        // Sensor temperature, scaled by 100000: a difference of 5000 gives 0.05 and a rate of
        // 1.0005025. The stored temperature is read back so that it carries the same rounding as
        // in the call.
        const float x = (p->frameInfo.curSensorTemp - 25.0f) / 100000.0f;
        const float x2 = x * x;
        r1 = (0.001f * x2 + 0.01f * x) + 1.0f;
    } else if (c.type == 32u || c.type == 33u) {
        // Not scaled: 4 degrees warmer gives 1 + 0.04 + 0.016 = 1.056, and 6 degrees cooler in
        // sub-range 3 gives 0.976.
        const float x = p->frameInfo.curCavTemp - 25.0f;
        const float x2 = x * x;
        if (c.subRange == 3 || (c.subRange == 2 && x > 0.0f)) r1 = (0.001f * x2 + 0.01f * x) + 1.0f;
    } else {
        // 300 degrees give x = 0.03, rate1 1.0003009 and rate2 0.0006027.
        const float x = (p->frameInfo.curCavTemp - 25.0f) / 10000.0f;
        const float x2 = x * x;
        r1 = (0.001f * x2 + 0.01f * x) + 1.0f;
        r2 = 0.003f * x2 + 0.02f * x;
    }
    ASSERT_EQ(QZ_CalcRealRespnsCoeff(p), QZ_OK);
    // Exact on purpose: a different grouping of the square would change the last bit in some of
    // the cases.
    EXPECT_EQ(p->rspnsRate1, r1);
    EXPECT_EQ(p->rspnsRate2, r2);
}

// The row for type 178 also moves the cavity by 9 degrees, which must leave no trace in the
// result.
INSTANTIATE_TEST_SUITE_P(
    ByDetector, Rates,
    ::testing::Values(RateCase{32, 2, 0.0f, 0.0f},    // at calibration: 1, 0
                      RateCase{32, 2, -3.0f, 0.0f},   // cooler, sub-range 2: 1, 0
                      RateCase{32, 2, 4.0f, 0.0f},    // warmer, sub-range 2: quadratic, unscaled
                      RateCase{33, 3, -6.0f, 0.0f},   // sub-range 3: always quadratic
                      RateCase{32, 1, 8.0f, 0.0f},    // sub-range 1: 1, 0
                      RateCase{178, 2, 9.0f, 5000.0f},  // sensor based, rate2 0
                      RateCase{81, 2, 300.0f, 0.0f},    // x / 10000 with rate2
                      // Where (c1 x) x and c1 (x x) round apart: rate2 here,
                      // rate1 of the unscaled rule below.
                      RateCase{81, 2, 184.0f, 0.0f}, RateCase{33, 3, -42.0f, 0.0f}));

TEST_F(Response, Detector32SubRange2CoolerKeepsUnitRates) {
    // The sentinel proves the rates are written, not left.
    p->rspnsRate1 = 3.0f;
    p->rspnsRate2 = 3.0f;
    // Five degrees below calibration: in sub-range 2 the quadratic applies to a warmer cavity
    // alone.
    p->frameInfo.curCavTemp = 20.0f;
    ASSERT_EQ(QZ_CalcRealRespnsCoeff(p), QZ_OK);
    EXPECT_EQ(p->rspnsRate1, 1.0f);
    EXPECT_EQ(p->rspnsRate2, 0.0f);
}

TEST_F(Response, TinyRate2IsStoredAsZero) {
    cal.detectorType = 81;
    // With this c2 and x the rate comes to about 1e-8, small enough to be replaced by an exact 0.
    for (auto &r : cal.rspnsCoeff) r[2] = 1e-4f;
    install();
    p->frameInfo.curCavTemp = 26.0f;  // x = 1e-4, rate2 = 1e-8
    ASSERT_EQ(QZ_CalcRealRespnsCoeff(p), QZ_OK);
    EXPECT_EQ(p->rspnsRate2, 0.0f);
    for (auto &r : cal.rspnsCoeff) r[2] = 1.0f;  // rate2 1e-4 stays
    install();
    ASSERT_EQ(QZ_CalcRealRespnsCoeff(p), QZ_OK);
    // Compared with tolerance, since neither x nor the product is exact in float.
    EXPECT_FLOAT_EQ(p->rspnsRate2, 1e-4f);
}

TEST_F(Response, RateOutOfBoundsFailsBeforeStoringTheRates) {
    cal.detectorType = 81;
    for (auto &r : cal.rspnsCoeff) r[0] = -100000.0f;  // x = 0.1: rate1 -9999
    install();
    p->frameInfo.curCavTemp = 1025.0f;
    // Sentinels for the rate, the base gray and the base temperature: the bounds test on the rate
    // comes before any of them is stored.
    p->rspnsRate1 = 2.5f;
    p->calibBaseGray = 77;
    p->baseTemp = -5.0f;
    EXPECT_EQ(QZ_CalcRealRespnsCoeff(p), QZ_ERR_RESPONSE);
    EXPECT_EQ(p->rspnsRate1, 2.5f);
    EXPECT_EQ(p->baseTemp, -5.0f);
    EXPECT_EQ(p->calibBaseGray, 77);
    // 5 passes, just above fails.
    for (auto &r : cal.rspnsCoeff) r[0] = 40.0f;  // 1 + 4 = 5
    install();
    EXPECT_EQ(QZ_CalcRealRespnsCoeff(p), QZ_OK);
    EXPECT_EQ(p->rspnsRate1, 5.0f);
    for (auto &r : cal.rspnsCoeff) r[0] = 40.01f;
    install();
    EXPECT_EQ(QZ_CalcRealRespnsCoeff(p), QZ_ERR_RESPONSE);
}

TEST_F(Response, UnknownLensBecomesTheStandardLens) {
    cal.lensRangeRec[2][QZ_LR_COEFF1] = 1.1f;
    install();
    // The call writes the replacement back, so lensType itself changes to 0 and later steps see
    // the standard lens. The gain of 1.1 shows that its record was used.
    p->lensType = 7;
    ASSERT_EQ(QZ_CalcRealRespnsCoeff(p), QZ_OK);
    EXPECT_EQ(p->lensType, 0);
    EXPECT_EQ(p->calibBaseGray, stdBaseGray(1.1f));
}

TEST_F(Response, HighRangeUsesItsAlternativeBaseTemperature) {
    cal.rangeMaxTemp[1] = 1500.0f;
    // Record 7 is range 1, sub-range 2 of the standard lens, matching the range index set below.
    cal.lensRangeRec[7][QZ_LR_ALT_BASE_TEMP] = 100.0f;  // within the 14 bits of this response
    install();
    p->frameInfo.rangeIndex = 1;
    ASSERT_EQ(QZ_CalcRealRespnsCoeff(p), QZ_OK);
    EXPECT_EQ(p->baseTemp, 100.0f);
    EXPECT_EQ(p->calibBaseGray, stdBaseGray(1.0f, 0.0f, 100.0f + kK));
    // Below 1100 the cavity temperature stays the base.
    cal.rangeMaxTemp[1] = 1099.0f;
    install();
    ASSERT_EQ(QZ_CalcRealRespnsCoeff(p), QZ_OK);
    EXPECT_EQ(p->baseTemp, 25.0f);
    // The reference blackbody keeps its own.
    cal.rangeMaxTemp[1] = 1500.0f;
    install();
    // The flag outranks the high-range rule: the 40 degrees given by the caller stay, although the
    // record offers 100.
    p->refBBflag = 1;
    p->baseTemp = 40.0f;
    ASSERT_EQ(QZ_CalcRealRespnsCoeff(p), QZ_OK);
    EXPECT_EQ(p->baseTemp, 40.0f);
    EXPECT_EQ(p->calibBaseGray, stdBaseGray(1.0f, 0.0f, 40.0f + kK));
}

TEST_F(Response, FailuresLeaveLaterFieldsUnchanged) {
    // Sentinels that persist through all three failures; R is stored after the base gray has been
    // accepted.
    p->R = 11.0f;
    p->calibBaseGray = 12;
    // Base temperature below 0 K: stored, then the failure.
    for (auto &t : cal.calibCavTemp) t = -300.0f;
    install();
    EXPECT_EQ(QZ_CalcRealRespnsCoeff(p), QZ_ERR_RESPONSE);
    EXPECT_EQ(p->baseTemp, -300.0f);
    EXPECT_EQ(p->R, 11.0f);
    EXPECT_EQ(p->calibBaseGray, 12);

    // A base gray above 16383.
    cal = qztest::makeCalib();
    for (auto &r : cal.lensRangeRec) r[QZ_LR_COEFF0] = 20000.0f;
    install();
    EXPECT_EQ(QZ_CalcRealRespnsCoeff(p), QZ_ERR_RESPONSE);
    EXPECT_EQ(p->calibBaseGray, 12);
    // The base temperature is written before the base gray is tested, so a failed call can leave a
    // new temperature next to an old gray.
    EXPECT_EQ(p->baseTemp, 25.0f);

    // A vanishing denominator: B 0 and F 1.
    cal = qztest::makeCalib();
    // From version 1027 on the stored F is used. With B = 0 the exponential is 1, and 1 - 1 leaves
    // nothing to divide by.
    cal.version = 1028;
    for (auto &r : cal.planckStd) r[1] = 0.0f;
    install();
    EXPECT_EQ(QZ_CalcRealRespnsCoeff(p), QZ_ERR_RESPONSE);
    EXPECT_EQ(p->R, 11.0f);
}

// calibBaseGray is truncated toward zero before its range test: a response
// just below 0 still gives gray 0; 16383 is the last gray accepted.
TEST_F(Response, CalibBaseGrayRangeAfterTruncation) {
    // The response without any offset, from which each case finds the offset that moves it to its
    // target.
    const float q = qztest::kStdR / (std::exp(qztest::kStdB / (25.0f + kK)) - qztest::kStdF);
    struct Case {
        float target;  // wanted R'/den + O'
        int32_t lo, hi;  // the value must land in (lo, hi)
        int32_t gray;    // -1: fails
    };
    const Case cases[] = {{-0.5f, -1, 0, 0}, {-1.5f, -2, -1, -1}, {16383.75f, 16383, 16384, 16383},
                          {16384.25f, 16384, 16385, -1}};
    for (const Case &c : cases) {
        const float g0 = c.target - q;
        cal.lensRangeRec[2][QZ_LR_COEFF0] = g0;
        install();
        // Adding the offset back in float can miss the target slightly, so the two assertions make
        // sure the value still falls between the intended whole numbers.
        const float value = q + (1.0f * qztest::kStdO + g0);
        ASSERT_GT(value, static_cast<float>(c.lo));
        ASSERT_LT(value, static_cast<float>(c.hi));
        // Sentinel: a refused gray must not be stored.
        p->calibBaseGray = 4242;
        if (c.gray < 0) {
            EXPECT_EQ(QZ_CalcRealRespnsCoeff(p), QZ_ERR_RESPONSE) << c.target;
            EXPECT_EQ(p->calibBaseGray, 4242);
        } else {
            EXPECT_EQ(QZ_CalcRealRespnsCoeff(p), QZ_OK) << c.target;
            EXPECT_EQ(p->calibBaseGray, c.gray);
        }
    }
}

// The whole trace of a pass, line by line, for the standard lens and for the
// offline twin.
TEST_F(Response, TraceLinesInOrder) {
    p->curOptTrnsmit = 0.5f;
    p->interParam->reviseRate1 = 7;
    p->interParam->reviseRate2 = -8;
    p->logLevel = 1;
    // The first round is online, the second offline; the expected text is the same apart from the
    // parts added under the offline condition.
    for (int offline = 0; offline < 2; ++offline) {
        const std::string out = captured([&] {
            ASSERT_EQ(offline ? QZ_CalcRealRespnsCoeff_OL(p) : QZ_CalcRealRespnsCoeff(p), QZ_OK);
        });
        char rbof[160], minimum[80], base[120];
        std::snprintf(base, sizeof base, "QZ_CalcRealRespnsCoeff: baseTemp = 25.00,\t\tcalibBaseGray = %d \n",
                      stdBaseGray());
        // The single precision results are widened just for printing, so they are computed in
        // float first, as the call does.
        std::snprintf(rbof, sizeof rbof, "QZ_CalcRealRespnsCoeff: R = %.2f,\tB = %.2f,\tO = %.2f\tF = %.2f \n",
                      static_cast<double>(qztest::kStdR * 0.5f), static_cast<double>(qztest::kStdB),
                      static_cast<double>((qztest::kStdO - static_cast<float>(stdBaseGray())) * 0.5f),
                      static_cast<double>(qztest::kStdF));
        // Takes the value from the instance, so it has to come after the captured call.
        std::snprintf(minimum, sizeof minimum, "QZ_CalcRealRespnsCoeff: minimumGray = %d\n", p->minimumGray);
        std::string expected;
        if (offline)
            expected += "\n\nCome in QZ_CalcRealRespnsCoeff_OL\n\n"
                        "QZ_CalcRealRespnsCoeff: qzParam->interParam->reviseRate1 = 7\t\n"
                        "QZ_CalcRealRespnsCoeff: qzParam->interParam->reviseRate2 = -8\t\n";
        expected += "QZ_CalcRealRespnsCoeff: rspnsRate1 = 1.00\n"
                    "QZ_CalcRealRespnsCoeff: rspnsRate2 = 0.00\n"
                    "QZ_CalcRealRespnsCoeff: lensType = 0\n"
                    "QZ_CalcRealRespnsCoeff: pCalibCoeff[1] = 1.00,\t\tpCalibCoeff[0] = 0.00 \n";
        expected += base;
        // The transmittance line is not part of the offline heading: it stands between the base
        // line and the coefficient line.
        if (offline) expected += "QZ_CalcRealRespnsCoeff: optTrsmit = 0.50\n";
        expected += rbof;
        expected += minimum;
        // Compares the complete output, so an extra line or a changed order fails as well.
        EXPECT_EQ(out, expected) << "offline " << offline;
    }
}

TEST_F(Response, GmLensLogsTheFullWidthComma) {
    cal.lensRangeRec[27][QZ_LR_COEFF1] = 2.0f;  // lens 1, range 0, sub-range 2
    install();
    p->lensType = 1;  // lensFlag 0: stored coefficients of the lens
    p->logLevel = 1;
    const std::string out = captured([&] { ASSERT_EQ(QZ_CalcRealRespnsCoeff(p), QZ_OK); });
    // The literal is split after the second byte because b is a hexadecimal digit: written in one
    // piece, the escape would swallow it.
    EXPECT_TRUE(contains(out, "QZ_CalcRealRespnsCoeff: lensType != 0\xA3\xAC" "but device is GM\n")) << out;
    EXPECT_TRUE(contains(out, "QZ_CalcRealRespnsCoeff: pCalibCoeff[1] = 2.00,\t\tpCalibCoeff[0] = 0.00 \n"));
    EXPECT_EQ(p->calibBaseGray, stdBaseGray(2.0f));
    p->lensType = 0;
    const std::string std0 = captured([&] { QZ_CalcRealRespnsCoeff(p); });
    EXPECT_TRUE(contains(std0, "QZ_CalcRealRespnsCoeff: lensType = 0\n"));
    EXPECT_TRUE(contains(std0, "QZ_CalcRealRespnsCoeff: rspnsRate1 = 1.00\n"));
    EXPECT_TRUE(contains(std0, "QZ_CalcRealRespnsCoeff: baseTemp = 25.00,\t\tcalibBaseGray = "));
    // The same call must now print nothing.
    p->logLevel = 2;  // trace lines only below 2
    EXPECT_EQ(captured([&] { QZ_CalcRealRespnsCoeff(p); }), "");
}

TEST_F(Response, OfflineTwinComputesTheSameWithThreeMoreLines) {
    p->interParam->reviseRate1 = 10000000;
    p->interParam->reviseRate2 = -3;
    p->curOptTrnsmit = 0.9f;
    p->logLevel = 0;
    const std::string online = captured([&] { ASSERT_EQ(QZ_CalcRealRespnsCoeff(p), QZ_OK); });
    const float R = p->R, O = p->O;
    const int32_t cbg = p->calibBaseGray;
    // Cleared so that the equal R below proves the offline call computed it and did not just leave
    // the online result.
    p->R = 0;
    const std::string offline = captured([&] { ASSERT_EQ(QZ_CalcRealRespnsCoeff_OL(p), QZ_OK); });
    EXPECT_EQ(p->R, R);
    EXPECT_EQ(p->O, O);
    EXPECT_EQ(p->calibBaseGray, cbg);
    EXPECT_FALSE(contains(online, "Come in"));
    // The heading must be the first thing printed, ahead of the lines shared with the online call.
    EXPECT_EQ(offline.rfind("\n\nCome in QZ_CalcRealRespnsCoeff_OL\n\n", 0), 0u);
    EXPECT_TRUE(contains(offline, "QZ_CalcRealRespnsCoeff: qzParam->interParam->reviseRate1 = 10000000\t\n"
                                  "QZ_CalcRealRespnsCoeff: qzParam->interParam->reviseRate2 = -3\t\n"
                                  "QZ_CalcRealRespnsCoeff: rspnsRate1 = 1.00\n"));
    EXPECT_TRUE(contains(offline, "QZ_CalcRealRespnsCoeff: optTrsmit = 0.90\n"));
}

// ---- Lens auto-calibration --------------------------------------------------

class LensCalib : public Radio {
protected:
    // Lens 1 calibrated, range 0, sub-range 1 (k = 26, j = 1).
    void SetUp() override {
        // Comes first because it obtains p, which the lines below write through.
        Radio::SetUp();
        // A set flag sends the lens through the auto-calibration; with 0 its stored coefficients
        // are used.
        cal.lensHepRec[26][5] = 1.0f;  // lensFlag of lens 1
        p->lensType = 1;
        p->frameInfo.subRangeIndex = 1;
        install();
    }
    // Changes cal alone, so the caller has to install() before the next call. The temperatures are
    // in kelvin.
    void setTargets(float t0, float t1, float t2) {
        cal.lensRangeRec[26][QZ_LR_BBTEMPK + 0] = t0;
        cal.lensRangeRec[26][QZ_LR_BBTEMPK + 1] = t1;
        cal.lensRangeRec[26][QZ_LR_BBTEMPK + 2] = t2;
    }
    // The gray the standard response gives at T kelvin, cut to a whole number; it is the abscissa
    // of the fit.
    int32_t target(float T) const { return refResponseGray(qztest::kStdR, qztest::kStdB, 0, 1, T); }
    // Grays of the lens at the three temperatures, before the host gain and offset. Needs
    // install() afterwards, like the targets.
    void setGrayStd(float g0, float g1, float g2) {
        cal.lensRangeRec[26][QZ_LR_GRAYSTD + 0] = g0;
        cal.lensRangeRec[26][QZ_LR_GRAYSTD + 1] = g1;
        cal.lensRangeRec[26][QZ_LR_GRAYSTD + 2] = g2;
    }
    // Gains are in units of 1/100000, so 100000 is 1. Written through p, the values act without
    // install().
    void setHostLens(int32_t k, uint32_t b) {
        for (int i = 0; i < 4; ++i) {
            p->pLensParam->k_lens[i] = k;
            p->pLensParam->b_lens[i] = b;
        }
    }
};

TEST_F(LensCalib, K3UnitLensOnItsTargetsIsTheIdentity) {
    setTargets(290, 320, 360);
    setGrayStd(target(290), target(320), target(360));
    install();
    setHostLens(100000, 0);
    float g1 = 0, g0 = 0;
    ASSERT_EQ(QZ_AutoCalibLens(p, &g1, &g0), QZ_OK);
    // Lens grays equal to the targets lie on the line y = x, hence gain 1 and offset 0.
    EXPECT_NEAR(g1, 1.0f, 1e-6f);
    EXPECT_NEAR(g0, 0.0f, 1e-3f);
}

TEST_F(LensCalib, K3FitsTheLeastSquaresLine) {
    setTargets(280, 320, 370);
    const int32_t t[3] = {target(280), target(320), target(370)};
    // Lens grays 100 below the targets: slope 1, offset -100.
    setGrayStd(static_cast<float>(t[0] - 100), static_cast<float>(t[1] - 100), static_cast<float>(t[2] - 100));
    install();
    setHostLens(100000, 0);
    float g1 = 0, g0 = 0;
    ASSERT_EQ(QZ_AutoCalibLens(p, &g1, &g0), QZ_OK);
    EXPECT_NEAR(g1, 1.0f, 1e-6f);
    EXPECT_NEAR(g0, -100.0f, 1e-3f);

    // Host gain 0.8 and offset 50 on uneven points: the normal equations in
    // double against the fit.
    setGrayStd(1000.0f, 4100.0f, 9000.0f);
    install();
    // Just the entry for this range and sub-range is changed; the others keep gain 1 and offset 0,
    // so reading the wrong one would alter the fit.
    p->pLensParam->k_lens[0] = 80000;  // entry i = 2 x (1 - 1) + 0
    p->pLensParam->b_lens[0] = 50;
    double L[3];
    const double gs[3] = {1000, 4100, 9000};
    // Lens grays are whole numbers as well: 850, 3330 and 7250.
    for (int n = 0; n < 3; ++n) L[n] = static_cast<int32_t>(static_cast<float>(gs[n]) * 0.8f + 50.0f);
    const double mt = (t[0] + t[1] + t[2]) / 3.0, ml = (L[0] + L[1] + L[2]) / 3.0;
    double sxy = 0, sxx = 0;
    for (int n = 0; n < 3; ++n) {
        sxy += (t[n] - mt) * (L[n] - ml);
        // Deviations of the targets alone form the divisor, because the targets are the
        // independent variable.
        sxx += (t[n] - mt) * (t[n] - mt);
    }
    ASSERT_EQ(QZ_AutoCalibLens(p, &g1, &g0), QZ_OK);
    EXPECT_NEAR(g1, sxy / sxx, 1e-5);
    // Wider than the slope tolerance, since a slope error is multiplied by the mean target gray.
    EXPECT_NEAR(g0, ml - sxy / sxx * mt, 0.05);

    // And the response coefficients use the fitted pair.
    ASSERT_EQ(QZ_CalcRealRespnsCoeff(p), QZ_OK);
    const float den = std::exp(qztest::kStdB / (25.0f + kK)) - 1.0f;
    // The fitted pair takes the place that the stored gain and offset have for the standard lens,
    // with the same grouping of the products.
    EXPECT_EQ(p->calibBaseGray, static_cast<int32_t>(g1 * qztest::kStdR / den + (g1 * qztest::kStdO + g0)));
}

TEST_F(LensCalib, K3Failures) {
    setTargets(290, 320, 360);
    setGrayStd(1000, 2000, 3000);
    install();
    setHostLens(100000, 0);
    // Outputs preset so that the checks further down can show that none of the failed calls wrote
    // them.
    float g1 = -5, g0 = -5;
    // Equal targets: no slope.
    setTargets(300, 300, 300);
    install();
    EXPECT_EQ(QZ_AutoCalibLens(p, &g1, &g0), QZ_ERR_RESPONSE);
    // The failure of the fit becomes the result of the coefficient calculation.
    EXPECT_EQ(QZ_CalcRealRespnsCoeff(p), QZ_ERR_RESPONSE);
    // A blackbody temperature of 0 K.
    setTargets(290, 0, 360);
    install();
    EXPECT_EQ(QZ_AutoCalibLens(p, &g1, &g0), QZ_ERR_RESPONSE);
    // No host table entry outside sub-ranges 1, 2 of ranges 0, 1.
    setTargets(290, 320, 360);
    install();
    // The host table has four entries, for two sub-ranges in two ranges, and each index is taken
    // past that in turn.
    p->frameInfo.subRangeIndex = 3;
    EXPECT_EQ(QZ_AutoCalibLens(p, &g1, &g0), QZ_ERR_RESPONSE);
    p->frameInfo.subRangeIndex = 0;
    EXPECT_EQ(QZ_AutoCalibLens(p, &g1, &g0), QZ_ERR_RESPONSE);
    p->frameInfo.subRangeIndex = 2;
    p->frameInfo.rangeIndex = 2;
    EXPECT_EQ(QZ_AutoCalibLens(p, &g1, &g0), QZ_ERR_RESPONSE);
    EXPECT_EQ(g1, -5.0f);
    EXPECT_EQ(g0, -5.0f);
    // Range 1, sub-range 2 has one (k = 25 + 7).
    p->frameInfo.rangeIndex = 1;
    // Record 32 needs its own data, as the fixture's setters fill record 26: 290, 320 and 350 K
    // with grays 1000, 2000 and 3000.
    for (int n = 0; n < 3; ++n) {
        cal.lensRangeRec[32][QZ_LR_BBTEMPK + n] = 290.0f + 30.0f * n;
        cal.lensRangeRec[32][QZ_LR_GRAYSTD + n] = 1000.0f * (n + 1);
    }
    install();
    EXPECT_EQ(QZ_AutoCalibLens(p, &g1, &g0), QZ_OK);
}

TEST_F(LensCalib, K3LogLines) {
    setTargets(290, 320, 360);
    setGrayStd(1000, 2000, 3000);
    install();
    // Gain 0.5 and offset 7 turn the grays 1000, 2000 and 3000 into 507, 1007 and 1507.
    setHostLens(50000, 7);
    p->logLevel = 1;
    float g1 = 0, g0 = 0;
    const std::string out = captured([&] { ASSERT_EQ(QZ_AutoCalibLens(p, &g1, &g0), QZ_OK); });
    EXPECT_EQ(out.rfind("QZ_CalcRealRespnsCoeff: Come in QL58_K3 AutoCalib\n\n"
                        "QZ_CalcRealRespnsCoeff: lensType != 0, but device is QL58_K3\n"
                        "QZ_CalcRealRespnsCoeff: GrayStd[0] = 1000, GrayStd[1] = 2000, GrayStd[2] = 3000, \n"
                        "QZ_CalcRealRespnsCoeff: k_lens_f = 0.50000,\t\tb_lens_f = 7 \n"
                        "QZ_CalcRealRespnsCoeff: GrayLens[0] = 507, GrayLens[1] = 1007, GrayLens[2] = 1507, \n",
                        0),
              0u)
        << out;
    // Targets and the fit, the fit written out as its steps: integer sums,
    // the mean in float, Sxx in float, the products in float summed in double.
    const int32_t t[3] = {target(290), target(320), target(360)};
    const int32_t lensGray[3] = {507, 1007, 1507};
    // The grays are added as integers, so no rounding enters before the division.
    const float mean = static_cast<float>(t[0] + t[1] + t[2]) / 3.0f;
    float sxx = 0.0f;
    double sxy = 0.0;
    for (int n = 0; n < 3; ++n) {
        const float dev = static_cast<float>(t[n]) - mean;
        sxx += dev * dev;
        // The product is rounded to float before it is widened; multiplying in double would shift
        // the last digits of the slope.
        sxy += static_cast<double>(static_cast<float>(lensGray[n]) * dev);
    }
    const double slope = sxy / static_cast<double>(sxx);
    // 3021 is the sum of the three lens grays, so this is the mean lens gray minus the slope times
    // the mean target.
    const double offset = (3021.0 - slope * static_cast<double>(t[0] + t[1] + t[2])) / 3.0;
    char tail[400];
    std::snprintf(tail, sizeof tail,
                  "QZ_CalcRealRespnsCoeff: targetGrayLens[0] = %d, targetGrayLens[1] = %d, targetGrayLens[2] = %d, \n"
                  "QZ_CalcRealRespnsCoeff: slop = %.5f,\t\toffset = %d \n",
                  t[0], t[1], t[2], slope, static_cast<int32_t>(offset));
    // Takes everything from the target line to the end, so nothing may follow the fit line.
    EXPECT_EQ(out.substr(out.find("QZ_CalcRealRespnsCoeff: targetGrayLens")), tail);
    EXPECT_EQ(g1, static_cast<float>(slope));
    // Both results are computed in double and narrowed once, at the output.
    EXPECT_EQ(g0, static_cast<float>(offset));
}

TEST_F(LensCalib, QL58LogLines) {
    cal.lensHepRec[26][0] = 1.0f;  // lensHepSel; x0 = 25 - 1
    // Record 1 is the standard lens in the same range and sub-range, from which the gain of lens 1
    // is derived.
    cal.lensRangeRec[1][QZ_LR_COEFF1] = 1.2f;
    cal.lensRangeRec[1][QZ_LR_COEFF0] = -40.0f;
    install();
    p->transmitLens = 0.9f;
    p->logLevel = 1;
    float g1 = 0, g0 = 0;
    const std::string out = captured([&] { ASSERT_EQ(QZ_AutoCalibLens(p, &g1, &g0), QZ_OK); });
    // The standard response at 24 degC, where the two lenses are matched.
    const int32_t fx0 = refResponseGray(qztest::kStdR, qztest::kStdB, 0, 1, (25.0f - 1.0f) + kK);
    // The zero factor is the second rate, which vanishes at equal calibration temperatures; what
    // remains is 1.2 x 0.9 = 1.08.
    const float gain = 1.2f * 0.9f * 0.0f * (1.2f * 0.9f) + 1.2f * 0.9f * 1.0f;
    // The offset makes up for what the lower gain loses at fx0, here 0.12 of it, so both lenses
    // agree at that point.
    const float deltaB = static_cast<float>(fx0) * 1.2f - static_cast<float>(fx0) * gain;
    char expected[1000];
    std::snprintf(expected, sizeof expected,
                  "QZ_CalcRealRespnsCoeff: Come in QL58 AutoCalib\n\n"
                  "QZ_CalcRealRespnsCoeff: lensType != 0, but device is QL58\n"
                  "QZ_CalcRealRespnsCoeff: Transmit_lens = 0.90,\tx0 = 24.00\t \n"
                  "QZ_CalcRealRespnsCoeff: pCalibCoeff_STD1 = 1.20,\t\tpCalibCoeff_STD0 = -40.00 \n"
                  "QZ_CalcRealRespnsCoeff: delta_CAV_STD_lens = 0.00 ,for_Rv\n"
                  "QZ_CalcRealRespnsCoeff: Rv1 = 1.00,\t\tRv2 = 0.00 \n"
                  "QZ_CalcRealRespnsCoeff: fx0 = %d,\t\tdelta_b_STD_lens = %.2f \n"
                  "QZ_CalcRealRespnsCoeff: pCalibCoeff_lens1 = %.2f,\t\tpCalibCoeff_lens0 = %.2f \n",
                  fx0, static_cast<double>(deltaB), static_cast<double>(gain),
                  static_cast<double>(deltaB + -40.0f));
    EXPECT_EQ(out, expected);
}

TEST_F(LensCalib, QL58DerivesGainFromTheStandardLens) {
    cal.lensHepRec[26][0] = 1.0f;  // lensHepSel (also x0 of this record)
    cal.lensRangeRec[1][QZ_LR_COEFF1] = 1.2f;   // standard lens record j0 = 1
    cal.lensRangeRec[1][QZ_LR_COEFF0] = -40.0f;
    install();
    // Without loss in the lens the derived pair is that of the standard lens, unchanged.
    p->transmitLens = 1.0f;
    float g1 = 0, g0 = 0;
    ASSERT_EQ(QZ_AutoCalibLens(p, &g1, &g0), QZ_OK);
    EXPECT_EQ(g1, 1.2f);
    EXPECT_EQ(g0, -40.0f);

    // Transmittance 0.9: gain 0.9 STD1, offset up by 0.1 STD1 fx0.
    p->transmitLens = 0.9f;
    const int32_t fx0 = refResponseGray(qztest::kStdR, qztest::kStdB, 0, 1, (25.0f - 1.0f) + kK);
    ASSERT_EQ(QZ_AutoCalibLens(p, &g1, &g0), QZ_OK);
    EXPECT_FLOAT_EQ(g1, 0.9f * 1.2f);
    EXPECT_NEAR(g0, -40.0f + 0.1f * 1.2f * static_cast<float>(fx0), 0.01f);

    // A lens calibrated 26 degrees warmer: the response rates carry the gain
    // (the squares of x are formed before their coefficients; here the other
    // grouping would round the gain differently).
    cal.calibCavTemp[26] = 51.0f;
    for (auto &r : cal.rspnsCoeff) {
        r[0] = 20.0f;
        r[1] = 700.0f;
        r[2] = 5.0f;
        r[3] = 900.0f;
    }
    install();
    p->transmitLens = 1.0f;
    const float x = 26.0f / 10000.0f;
    const float x2 = x * x;
    // With x = 0.0026 the rates are about 1.056732 and 0.019084.
    const float rv1 = (700.0f * x2 + 20.0f * x) + 1.0f, rv2 = (900.0f * x2 + 5.0f * x) + 0.0f;
    const float g = 1.2f * 1.0f;
    ASSERT_EQ(QZ_AutoCalibLens(p, &g1, &g0), QZ_OK);
    // Quadratic in g, about 1.2956 for g = 1.2; the order of the factors matters for the exact
    // comparison.
    const float gain = g * rv2 * g + g * rv1;
    EXPECT_EQ(g1, gain);
    // The matching temperature follows the lens calibration: 51 - 1 = 50 degC instead of 24.
    const float f50 = static_cast<float>(refResponseGray(qztest::kStdR, qztest::kStdB, 0, 1, (51.0f - 1.0f) + kK));
    EXPECT_EQ(g0, (f50 * 1.2f - f50 * gain) + -40.0f);
    // x0 below 0 K fails.
    cal.lensHepRec[26][0] = 400.0f;
    install();
    EXPECT_EQ(QZ_AutoCalibLens(p, &g1, &g0), QZ_ERR_RESPONSE);
    // As with the three-point fit, the coefficient calculation reports the failure of the lens
    // step.
    EXPECT_EQ(QZ_CalcRealRespnsCoeff(p), QZ_ERR_RESPONSE);
}

}  // namespace
