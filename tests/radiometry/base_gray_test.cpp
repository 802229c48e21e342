// Base gray and its four compensations.
#include <cstdio>

#include "radio_fixture.h"

namespace {

using radiotest::contains;
using radiotest::Radio;

// Checks the compensations one at a time against hand-worked numbers, then the whole base gray
// calculation against the same steps written out in BaseGray::chain(). refOptics serves both
// halves as the independent optics formula. Edits to cal are followed by install() before the next
// call, and changes of detector type, version or response coefficients also by
// QZ_CalcRealRespnsCoeff, since the expected values read the resulting R, B, O, F and rates from
// the instance. Many cases preset outputs with marker values to tell a result that was written
// from one that was left alone.
constexpr float kK = 273.15f;

// ---- QZ_CompensateHEP / _ZOR / ZeroSet ---------------------------------------

struct HepCase {
    // The calibration value comes first here, while QZ_CompensateHEP takes the current value
    // first.
    float calib, cur;
    int32_t expected;
    int32_t status;
};
class Hep : public ::testing::TestWithParam<HepCase> {};

TEST_P(Hep, TwoSlopeIntegral) {
    const HepCase c = GetParam();
    const float table[4] = {0.0f, 10.0f, 2.0f, 4.0f};  // knee 10, slope 2 below, 4 above
    // The preset shows that a failure really writes 0 instead of leaving the output as it was.
    int32_t gray = 999;
    EXPECT_EQ(QZ_CompensateHEP(&gray, c.cur, c.calib, table), c.status);
    EXPECT_EQ(gray, c.expected);
}

// From 5 to 15 the parts on each side of the knee add up: (10 - 5) * 2 + (15 - 10) * 4 = 30. The
// limit applies before truncation: 150.125 * 4 = 600.5 fails although it would truncate to 600.
INSTANTIATE_TEST_SUITE_P(Cases, Hep,
                         ::testing::Values(HepCase{5, 15, 30, QZ_OK},     // across the knee upwards
                                           HepCase{15, 5, -30, QZ_OK},    // and downwards
                                           HepCase{2, 7.9f, 11, QZ_OK},   // below: trunc(11.8)
                                           HepCase{12, 11, -4, QZ_OK},    // above
                                           HepCase{10, 10, 0, QZ_OK},     // at the knee
                                           HepCase{20, 170, 600, QZ_OK},  // 600 passes
                                           HepCase{20, 170.125f, 0, QZ_ERR_HEP},   // 600.5 fails, 0 out
                                           HepCase{170, 20, -600, QZ_OK},
                                           HepCase{170.125f, 20, 0, QZ_ERR_HEP}));

class Compensation : public Radio {};

// The gray is delta * c3 * delta + delta * c2, here 8 + 12 = 20 for a delta of 4. One camera model
// replaces both coefficients, but only in range 0, sub-range 1, and only when the whole name
// matches.
TEST_F(Compensation, HepZorQuadraticAndTheModelException) {
    const float table[4] = {0.0f, 0.0f, 3.0f, 0.5f};
    int32_t gray = 0;
    ASSERT_EQ(QZ_CompensateHEP_ZOR(&gray, 14.0f, 10.0f, table, p), QZ_OK);
    EXPECT_EQ(gray, static_cast<int32_t>(4.0f * 0.5f * 4.0f + 4.0f * 3.0f));  // 20
    std::strcpy(cal.model, "RV-8KN47-36WB");
    install();
    p->frameInfo.rangeIndex = 0;
    p->frameInfo.subRangeIndex = 1;
    p->logLevel = 1;
    const std::string out = captured([&] { ASSERT_EQ(QZ_CompensateHEP_ZOR(&gray, 14.0f, 10.0f, table, p), QZ_OK); });
    // With the replaced coefficients, -48 + 34 = -14. The table passed in is the same as before,
    // so the change of sign comes from the model name alone.
    EXPECT_EQ(gray, static_cast<int32_t>(4.0f * -3.0f * 4.0f + 4.0f * 8.5f));  // -14
    EXPECT_EQ(out, "QZ_CompensateHEP_ZOR: pHEPCoeff[2] = 8.50,\tpHEPCoeff[3] = -3.00\n");
    // Other sub-ranges and ranges use the table.
    p->frameInfo.subRangeIndex = 2;
    ASSERT_EQ(QZ_CompensateHEP_ZOR(&gray, 14.0f, 10.0f, table, p), QZ_OK);
    EXPECT_EQ(gray, 20);
    p->frameInfo.subRangeIndex = 1;
    p->frameInfo.rangeIndex = 1;
    ASSERT_EQ(QZ_CompensateHEP_ZOR(&gray, 14.0f, 10.0f, table, p), QZ_OK);
    EXPECT_EQ(gray, 20);
    // A longer name is another camera.
    std::strcpy(cal.model, "RV-8KN47-36WBX");
    // From here on the name no longer matches, so the bounds cases below use their own tables even
    // though range 0, sub-range 1 is selected again.
    install();
    p->frameInfo.rangeIndex = 0;
    ASSERT_EQ(QZ_CompensateHEP_ZOR(&gray, 14.0f, 10.0f, table, p), QZ_OK);
    EXPECT_EQ(gray, 20);
    // Bounds.
    const float big[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    // Set to a non-zero value so that the 0 after the failure must come from the call.
    gray = 5;
    // 24.5 * 24.5 = 600.25 is refused although it would truncate to 600, as in the two-slope form.
    EXPECT_EQ(QZ_CompensateHEP_ZOR(&gray, 40.0f, 15.5f, big, p), QZ_ERR_HEP);  // 600.25
    EXPECT_EQ(gray, 0);
    // 600 and -600 themselves pass (delta 10 on a linear term of +-60).
    const float plus[4] = {0.0f, 0.0f, 60.0f, 0.0f}, minus[4] = {0.0f, 0.0f, -60.0f, 0.0f};
    EXPECT_EQ(QZ_CompensateHEP_ZOR(&gray, 30.0f, 20.0f, plus, p), QZ_OK);
    EXPECT_EQ(gray, 600);
    EXPECT_EQ(QZ_CompensateHEP_ZOR(&gray, 30.0f, 20.0f, minus, p), QZ_OK);
    EXPECT_EQ(gray, -600);
    const float over[4] = {0.0f, 0.0f, -60.0625f, 0.0f};
    gray = 5;
    EXPECT_EQ(QZ_CompensateHEP_ZOR(&gray, 30.0f, 20.0f, over, p), QZ_ERR_HEP);  // -600.625
    EXPECT_EQ(gray, 0);
}

// The gray is the coefficient times cavity minus zero-set temperature, truncated. Unlike the HEP
// forms, a result beyond 600 is held at the limit instead of failing, and a failure leaves the
// output alone.
TEST_F(Compensation, ZeroSet) {
    struct Case {
        float coeff, cav, zeroSet;
        // A non-zero value switches the compensation off.
        uint8_t dtOff;
        int32_t status, gray;
    };
    // The rows also fix the order of the tests: a coefficient within 0.0001 returns 0 before the
    // temperatures are compared, so a difference of 15 passes there. The difference is then
    // checked before the switch, so 6 fails even when switched off.
    const Case cases[] = {
        {10.0f, 28.0f, 25.0f, 0, QZ_OK, 30},
        {-2.5f, 27.0f, 25.0f, 0, QZ_OK, -5},
        {140.18f, 30.0f, 25.0f, 0, QZ_OK, 600},      // 700.9 held at 600
        {-130.0f, 30.0f, 25.0f, 0, QZ_OK, -600},     // -650 held at -600
        {10.0f, 30.0f, 25.0f, 0, QZ_OK, 50},         // a difference of 5 is still near
        {10.0f, 31.0f, 25.0f, 0, QZ_ERR_ZERO_SET, 77},
        {10.0f, 31.0f, 25.0f, 1, QZ_ERR_ZERO_SET, 77},  // switched off, still checked
        {10.0f, 29.0f, 25.0f, 1, QZ_OK, 0},          // switched off: 0
        {0.0001f, 40.0f, 25.0f, 0, QZ_OK, 0},        // coefficient within 0.0001: no test
    };
    for (const Case &c : cases) {
        p->zeroSetCoeff = c.coeff;
        p->frameInfo.curCavTemp = c.cav;
        p->frameInfo.curZeroSetTemp = c.zeroSet;
        p->pDtCompFlag = c.dtOff;
        // 77 is no valid result of any row, so finding it afterwards means that nothing was
        // written.
        int32_t gray = 77;
        EXPECT_EQ(QZ_CompensateZeroSet(&gray, p), c.status) << c.coeff << " " << c.cav;
        EXPECT_EQ(gray, c.gray) << c.coeff << " " << c.cav;
    }
    p->zeroSetCoeff = 10.0f;
    p->frameInfo.curCavTemp = 28.0f;
    // Switched off, the log line shows the coefficient as 0.00, not the 10 that is configured.
    p->pDtCompFlag = 1;
    p->logLevel = 2;
    int32_t gray;
    EXPECT_EQ(captured([&] { QZ_CompensateZeroSet(&gray, p); }),
              "QZ_CompensateZeroSet: pDtCompFlag = 1, zeroSetCoeff = 0.00\n");
    // The line appears at level 2 and is gone at level 3: a higher level means less output.
    p->logLevel = 3;
    EXPECT_EQ(captured([&] { QZ_CompensateZeroSet(&gray, p); }), "");
}

// Optics gray written out: effective temperatures as two square roots.
int32_t refOptics(float calibOptTemp, float calibT, float curOptTemp, float curT, float cav, float R, float B,
                  float O, float F) {
    // The lower bound keeps the final division by curT away from zero; the upper one keeps 1 - t
    // from going negative.
    auto clamp = [](float t) { return t < 0.01f ? 0.01f : (t > 1.0f ? 1.0f : t); };
    calibT = clamp(calibT);
    curT = clamp(curT);
    const float tc = cav + kK;
    const float tc4 = tc * tc * tc * tc;
    const float a = calibOptTemp + kK, b = curOptTemp + kK;
    // Optics and cavity radiation are mixed as fourth powers, weighted by the transmittance, and
    // two square roots take the fourth root. At transmittance 1 only the cavity term is left, so
    // T1 equals T2 and the difference is 0.
    const float T1 = std::sqrt(std::sqrt(a * a * a * a * (1.0f - calibT) + tc4 * calibT));
    const float T2 = std::sqrt(std::sqrt(b * b * b * b * (1.0f - curT) + tc4 * curT));
    // Each gray is truncated before the subtraction and the quotient once more. Merging these
    // steps could move the result by a count.
    const int32_t g1 = static_cast<int32_t>(R / (std::exp(B / T1) - F) + O);
    const int32_t g2 = static_cast<int32_t>(R / (std::exp(B / T2) - F) + O);
    return static_cast<int32_t>(static_cast<float>(g2 - g1) / curT);
}

TEST(CompensateOptics, EffectiveTemperatureDifference) {
    // Order is R, B, O, F, as the reference call below unpacks it.
    const float c[4] = {qztest::kStdR, qztest::kStdB, -3000.0f, 1.0f};
    struct Case {
        float calibOptTemp, calibT, curOptTemp, curT;
    };
    const Case cases[] = {
        {25, 0.9f, 35, 0.9f}, {25, 0.9f, 10, 0.8f}, {25, 1.0f, 60, 1.0f},  // full transmittance: 0
        {25, 0.9f, 40, 0.0f},                                              // 0 counts as 0.01
        {25, 1.7f, 40, -2.0f},                                             // clamped both ways
    };
    for (const Case &k : cases) {
        // Reset for each case, so a call that returned OK without writing could not pass on the
        // previous result.
        int32_t gray = 12345;
        ASSERT_EQ(QZ_CompensateOptics(k.calibOptTemp, k.calibT, k.curOptTemp, k.curT, 25.0f, c, true, &gray), QZ_OK);
        EXPECT_EQ(gray, refOptics(k.calibOptTemp, k.calibT, k.curOptTemp, k.curT, 25.0f, c[0], c[1], c[2], c[3]));
    }
    int32_t gray = 0;
    ASSERT_EQ(QZ_CompensateOptics(25, 1.0f, 60, 1.0f, 25.0f, c, true, &gray), QZ_OK);
    EXPECT_EQ(gray, 0);
    // The use-F flag: F 0.5 against 1.
    const float half[4] = {qztest::kStdR, qztest::kStdB, 0.0f, 0.5f};
    ASSERT_EQ(QZ_CompensateOptics(25, 0.5f, 50, 0.5f, 25.0f, half, false, &gray), QZ_OK);
    // With the flag false the record's F of 0.5 is ignored, so the reference is given 1.0 in its
    // place.
    EXPECT_EQ(gray, refOptics(25, 0.5f, 50, 0.5f, 25.0f, half[0], half[1], half[2], 1.0f));
    // An effective temperature of 0 K (optics and cavity at absolute zero)
    // and a vanishing denominator.
    EXPECT_EQ(QZ_CompensateOptics(-273.15f, 0.5f, 50, 0.5f, -273.15f, c, true, &gray), QZ_ERR_BASE_GRAY);
    // B of 0 makes the exponential 1, and subtracting an F of 1 leaves a denominator of 0.
    const float flat[4] = {1.0f, 0.0f, 0.0f, 1.0f};
    EXPECT_EQ(QZ_CompensateOptics(25, 0.5f, 50, 0.5f, 25.0f, flat, true, &gray), QZ_ERR_BASE_GRAY);
}

// ---- QZ_CalcBaseGray ---------------------------------------------------------

// A camera of the default detector type with every effect switched on: cavity
// drift, two-slope HEP, zero set, optics and an optics transmittance.
class BaseGray : public Radio {
protected:
    void SetUp() override {
        Radio::SetUp();
        // All records get the same values, so the expected numbers do not depend on which range or
        // sub-range is selected.
        for (auto &h : cal.pHEPCoeff) {
            h[0] = 0.02f;   // drift base
            h[1] = 8.0f;    // knee
            h[2] = 3.0f;    // slope below
            h[3] = 1.5f;    // slope above
            h[4] = 0.004f;  // drift per degree
            h[6] = 2.0f;    // zero set
        }
        // The two reference temperatures differ on purpose: the calibration rise is 25 - 22 = 3 up
        // to version 1028 and 25 - 21 = 4 above it, so using the wrong one shows.
        for (unsigned k = 0; k < QZ_CASES_K; ++k) {
            cal.calibAtmTemp[k] = 22.0f;
            cal.calibHepRefTemp[k] = 21.0f;
        }
        cal.calibOptTrnsmit = 0.9f;
        install();
        // These give a cavity drift of 31 - 25 = 6 and a zero-set gray of 2 * (31 - 29) = 4.
        p->frameInfo.curCavTemp = 31.0f;
        p->frameInfo.curZeroSetTemp = 29.0f;
        p->frameInfo.curHepRefTemp = 24.0f;
        p->curRiseTemp = 12.0f;
        p->curOptTemp = 27.0f;
        p->curOptTrnsmit = 0.85f;
        // Has to come after install(), because chain() reads the response values this call derives
        // from the installed calibration.
        ASSERT_EQ(QZ_CalcRealRespnsCoeff(p), QZ_OK);
    }

    // Holds the intermediate grays as well as the result, because the trace test prints them one
    // by one.
    struct Chain {
        int32_t deltaCavGray, baseGray0, hep, zs, o, opt, baseGray;
    };
    // The chain written out for the current state (version up to 1028).
    Chain chain() const {
        // The calibration cavity temperature of 25 is written in here, like the coefficients
        // below, so changing the calibration values in SetUp means changing this function too.
        const float cav = p->frameInfo.curCavTemp, calibCav = 25.0f;
        const float d = cav - calibCav;
        const float T = cav + kK;
        const int32_t g = static_cast<int32_t>(p->R / (std::exp(p->B / T) - p->F) + p->O);
        const float gf = static_cast<float>(g);
        // Keeps the order gray * rate2 * gray: regrouping a float product can round differently
        // and shift the truncated gray.
        const int32_t dcg = static_cast<int32_t>(gf * p->rspnsRate2 * gf + gf * p->rspnsRate1);
        // At 6 degrees of drift the factor is 6 * 0.004 + 0.02 = 0.044 of the corrected cavity
        // gray.
        const int32_t bg0 =
            static_cast<int32_t>(static_cast<float>(p->calibBaseGray) - (d * 0.004f + 0.02f) * static_cast<float>(dcg));
        const float calibRise = calibCav - 22.0f;
        int32_t hep;  // knee 8: calib 3 below, cur 12 above
        // Holds only while the calibration rise lies below the knee and the current rise above it:
        // 4 * 1.5 + 5 * 3 = 21.
        hep = static_cast<int32_t>((p->curRiseTemp - 8.0f) * 1.5f + (8.0f - calibRise) * 3.0f);
        const int32_t zs = static_cast<int32_t>(2.0f * (cav - p->frameInfo.curZeroSetTemp));
        // The calibration optics temperature is taken half the rise below the cavity: 25 - 3 * 0.5
        // = 23.5.
        const int32_t o = refOptics(calibCav - calibRise * 0.5f, 0.9f, p->curOptTemp, p->curOptTrnsmit, calibCav, p->R,
                                    p->B, p->O, p->F);
        const float of = static_cast<float>(o);
        const int32_t opt = static_cast<int32_t>(of * p->rspnsRate2 * of + of * p->rspnsRate1);
        // The 0 is the lens difference gray, which does not count here. Optics gray is added,
        // while zero set and HEP are subtracted.
        return Chain{dcg, bg0, hep, zs, o, opt, bg0 + (opt - 0 - zs - hep)};
    }
    int32_t expected() const { return chain().baseGray; }
};

TEST_F(BaseGray, FollowsEveryCompensation) {
    ASSERT_EQ(QZ_CalcBaseGray(p), QZ_OK);
    EXPECT_EQ(p->curBaseGray, expected());
    EXPECT_EQ(p->hepGray, static_cast<int32_t>((12.0f - 8.0f) * 1.5f + (8.0f - 3.0f) * 3.0f));
    EXPECT_EQ(p->zerosetGray, 4);
    EXPECT_EQ(p->zeroSetCoeff, 2.0f);
    EXPECT_NE(p->outOptDiffGray, 0);
    EXPECT_EQ(p->lensDiffGray, 0);
    // The curOptTemp of mode 0 is the instance's own.
    EXPECT_EQ(p->curOptTemp, 27.0f);
}

TEST_F(BaseGray, ResponseRatesScaleTheCavityAndOpticsGrays) {
    cal.detectorType = 81;
    for (auto &r : cal.rspnsCoeff) {
        r[0] = 300.0f;
        r[2] = 40.0f;
    }
    install();
    ASSERT_EQ(QZ_CalcRealRespnsCoeff(p), QZ_OK);
    // With a zero quadratic rate the test would not exercise the second-order term, so this guards
    // the setup itself.
    ASSERT_NE(p->rspnsRate2, 0.0f);
    p->detectorType = 81;
    ASSERT_EQ(QZ_CalcBaseGray(p), QZ_OK);
    EXPECT_EQ(p->curBaseGray, expected());
}

TEST_F(BaseGray, QuadraticHepAboveVersion1028) {
    // The first version number that takes the quadratic form and the HEP reference temperatures
    // instead of curRiseTemp.
    cal.version = 1029;
    install();
    ASSERT_EQ(QZ_CalcRealRespnsCoeff(p), QZ_OK);
    ASSERT_EQ(QZ_CalcBaseGray(p), QZ_OK);
    // calib rise 25 - 21 = 4, current 31 - 24 = 7: delta 3 on 3.0 + 1.5 delta.
    const int32_t h = static_cast<int32_t>(3.0f * 1.5f * 3.0f + 3.0f * 3.0f);
    // 13.5 + 9 truncates to 22, and the response rates are applied to that whole number, not to
    // 22.5.
    const int32_t hep = static_cast<int32_t>(static_cast<float>(h * h) * p->rspnsRate2 + static_cast<float>(h) * p->rspnsRate1);
    EXPECT_EQ(p->hepGray, hep);
    // The optics use the redefined calibration rise: 25 - 4 x 0.5.
    const int32_t o = refOptics(25.0f - 4.0f * 0.5f, 0.9f, 27.0f, 0.85f, 25.0f, p->R, p->B, p->O, p->F);
    EXPECT_EQ(p->outOptDiffGray, o);
}

TEST_F(BaseGray, LensHepRecordsForLensesWhenSelected) {
    // Lens 1, range 0, sub-range 2 is k = 27: a one-slope HEP record.
    cal.lensHepRec[27][1] = 0.0f;
    // With the knee at 0 and slope 1 the gray is simply the difference of the two rises, easily
    // told from the 21 of the range table.
    cal.lensHepRec[27][2] = 1.0f;
    cal.lensHepRec[27][3] = 1.0f;
    install();
    p->lensType = 1;
    ASSERT_EQ(QZ_CalcBaseGray(p), QZ_OK);
    EXPECT_EQ(p->hepGray, 21);  // lensHepSel 0: the range table
    // The selector is read from record 26, although the slopes in use come from record 27.
    cal.lensHepRec[26][0] = 1.0f;  // lensHepSel
    install();
    ASSERT_EQ(QZ_CalcBaseGray(p), QZ_OK);
    EXPECT_EQ(p->hepGray, 9);  // 12 - 3 on slope 1
    EXPECT_EQ(p->zeroSetCoeff, 2.0f);  // drift and zero set stay with the range table
    // Lens 0 goes back to the range table even though the selector is still set.
    p->lensType = 0;
    ASSERT_EQ(QZ_CalcBaseGray(p), QZ_OK);
    EXPECT_EQ(p->hepGray, 21);
}

TEST_F(BaseGray, Detector16HasNoHep) {
    cal.detectorType = 16;
    // For this detector entry 1 is the quadratic drift coefficient, not a knee.
    for (auto &h : cal.pHEPCoeff) h[1] = 0.5f;  // quadratic drift term
    install();
    ASSERT_EQ(QZ_CalcRealRespnsCoeff(p), QZ_OK);
    p->logLevel = 1;
    const std::string out = captured([&] { ASSERT_EQ(QZ_CalcBaseGray(p), QZ_OK); });
    EXPECT_FALSE(contains(out, "deltaCavGray"));
    EXPECT_FALSE(contains(out, "calibRiseTemp"));
    EXPECT_EQ(p->hepGray, 0);
    const float d = 6.0f;
    // 6 * 0.5 * 6 + 6 * 0.02 = 18.12, truncated to 18 before the calibration gray is added. The
    // cavity gray plays no part.
    const int32_t bg0 = static_cast<int32_t>(d * 0.5f * d + d * 0.02f) + p->calibBaseGray;
    const int32_t opt = refOptics(25.0f - 3.0f * 0.5f, 0.9f, 27.0f, 0.85f, 25.0f, p->R, p->B, p->O, p->F);
    // The optics gray goes in as computed, without the response rate correction that chain()
    // applies.
    EXPECT_EQ(p->curBaseGray, bg0 + (opt - 0 - 4 - 0));
}

TEST_F(BaseGray, Detector178SubtractsTheCavityGray) {
    cal.detectorType = 178;
    install();
    ASSERT_EQ(QZ_CalcRealRespnsCoeff(p), QZ_OK);
    ASSERT_EQ(QZ_CalcBaseGray(p), QZ_OK);
    const float T = 31.0f + kK;
    const int32_t cavGray = static_cast<int32_t>(p->R / (std::exp(p->B / T) - p->F) + p->O);
    // The drift term is only 6 * 0.02 here, without the per-degree coefficient, and the whole
    // cavity gray is then subtracted.
    const int32_t bg0 = static_cast<int32_t>(6.0f * 0.02f + static_cast<float>(p->calibBaseGray)) - cavGray;
    const int32_t hep = static_cast<int32_t>((12.0f - 8.0f) * 1.5f + (8.0f - 3.0f) * 3.0f);
    const int32_t opt = refOptics(25.0f - 3.0f * 0.5f, 0.9f, 27.0f, 0.85f, 25.0f, p->R, p->B, p->O, p->F);
    EXPECT_EQ(p->hepGray, hep);
    EXPECT_EQ(p->curBaseGray, bg0 + (opt - 0 - 4 - hep));
}

// Above the usual range the alternative base of 30 applies: the cavity is moved up by 30 - 25 = 5
// to 36, and the drift stays at 6. The trace line is where the moved temperature can be seen.
TEST_F(BaseGray, HighRangeShiftsTheCavityTemperature) {
    cal.rangeMaxTemp[0] = 1200.0f;
    for (auto &r : cal.lensRangeRec) r[QZ_LR_ALT_BASE_TEMP] = 30.0f;
    install();
    ASSERT_EQ(QZ_CalcRealRespnsCoeff(p), QZ_OK);
    p->logLevel = 1;
    const std::string out = captured([&] { ASSERT_EQ(QZ_CalcBaseGray(p), QZ_OK); });
    EXPECT_TRUE(contains(out, "QZ_CalcBaseGray: curCavTemp = 36.00,\t\tdeltaTemp = 6.00\n")) << out;
}

TEST_F(BaseGray, OpticsTemperatureFromTheCavity) {
    // In mode 1 the optics temperature is derived as cavity minus cavOptTempDiff and written back
    // to curOptTemp; in mode 0 it is left as set.
    p->optTempMode = 1;
    p->cavOptTempDiff = 4.0f;
    ASSERT_EQ(QZ_CalcBaseGray(p), QZ_OK);
    EXPECT_EQ(p->curOptTemp, 27.0f);  // 31 - 4
    // 260 degC is out of range: message at level 4, -307, curOptTemp kept.
    p->curOptTemp = 19.0f;
    p->frameInfo.curCavTemp = 30.0f;
    p->frameInfo.curZeroSetTemp = 30.0f;
    // 30 - (-230) gives 260, beyond the upper limit of 250.
    p->cavOptTempDiff = -230.0f;
    const int32_t before = p->curBaseGray;
    p->logLevel = 4;
    const std::string out = captured([&] { EXPECT_EQ(QZ_CalcBaseGray(p), QZ_ERR_BASE_GRAY); });
    EXPECT_EQ(out, "curOptcTemp is error! OptcTemp = 260.00\n");
    EXPECT_EQ(p->curOptTemp, 19.0f);
    EXPECT_EQ(p->curBaseGray, before);
    // The message belongs to level 4, so one level higher the same failure is silent.
    p->logLevel = 5;
    EXPECT_EQ(captured([&] { QZ_CalcBaseGray(p); }), "");
    // -40 and 250 are inside.
    p->cavOptTempDiff = -220.0f;
    EXPECT_EQ(QZ_CalcBaseGray(p), QZ_OK);
    EXPECT_EQ(p->curOptTemp, 250.0f);
}

TEST_F(BaseGray, FailuresAndWhatTheyLeaveWritten) {
    ASSERT_EQ(QZ_CalcBaseGray(p), QZ_OK);
    // A copy of the whole structure keeps the values of the last good run for comparison after
    // each failure.
    const QZ_Param good = *p;
    // Zero-set failure: the coefficient is already taken, nothing else.
    for (auto &h : cal.pHEPCoeff) h[6] = 3.0f;
    install();
    // 31 - 20 = 11 exceeds the permitted difference of 5.
    p->frameInfo.curZeroSetTemp = 20.0f;
    EXPECT_EQ(QZ_CalcBaseGray(p), QZ_ERR_ZERO_SET);
    EXPECT_EQ(p->zeroSetCoeff, 3.0f);
    EXPECT_EQ(p->curBaseGray, good.curBaseGray);
    EXPECT_EQ(p->zerosetGray, good.zerosetGray);
    EXPECT_EQ(p->hepGray, good.hepGray);
    // HEP failure: -306.
    p->frameInfo.curZeroSetTemp = 29.0f;
    // (500 - 8) * 1.5 + 15 = 753, beyond the limit of 600. The zero-set temperature was put back
    // first, because otherwise that check would fail ahead of this one.
    p->curRiseTemp = 500.0f;
    EXPECT_EQ(QZ_CalcBaseGray(p), QZ_ERR_HEP);
    EXPECT_EQ(p->hepGray, good.hepGray);
    // Cavity below 0 K: -307.
    p->curRiseTemp = 12.0f;
    // This is also far outside the zero-set tolerance, so the -307 shows that the cavity
    // temperature is checked before the zero set.
    p->frameInfo.curCavTemp = -300.0f;
    EXPECT_EQ(QZ_CalcBaseGray(p), QZ_ERR_BASE_GRAY);
    EXPECT_EQ(p->curBaseGray, good.curBaseGray);
}

TEST_F(BaseGray, FinalGrayRange) {
    // Detector 16 with unit transmittances: the base gray is calibBaseGray +
    // pHEPCoeff[0] at one degree of drift, nothing else.
    cal = qztest::makeCalib();
    cal.detectorType = 16;
    install();
    // Together with the calibration transmittance of 1 this makes the optics gray 0, whatever the
    // optics temperature.
    p->curOptTrnsmit = 1.0f;
    p->curOptTemp = 20.0f;
    p->curRiseTemp = 0.0f;
    // One degree above the calibration cavity temperature, so the drift gray equals the
    // coefficient itself. The equal zero-set temperature below keeps that term at 0.
    p->frameInfo.curCavTemp = 26.0f;
    p->frameInfo.curZeroSetTemp = 26.0f;
    ASSERT_EQ(QZ_CalcRealRespnsCoeff(p), QZ_OK);
    const int32_t cbg = p->calibBaseGray;
    struct Case {
        float drift;
        int32_t status;
    };
    // The resulting base grays are -1, 0, 16383 and 16384: both ends of the 14-bit range pass and
    // the values next to them fail.
    const Case cases[] = {{static_cast<float>(-cbg - 1), QZ_ERR_BASE_GRAY},
                          {static_cast<float>(-cbg), QZ_OK},
                          {static_cast<float>(16383 - cbg), QZ_OK},
                          {static_cast<float>(16384 - cbg), QZ_ERR_BASE_GRAY}};
    for (const Case &c : cases) {
        for (auto &h : cal.pHEPCoeff) h[0] = c.drift;
        install();
        // A failure must leave this marker in place, which the last branch checks.
        p->curBaseGray = 4242;
        EXPECT_EQ(QZ_CalcBaseGray(p), c.status) << c.drift;
        if (c.status == QZ_OK)
            EXPECT_EQ(p->curBaseGray, cbg + static_cast<int32_t>(c.drift));
        else
            EXPECT_EQ(p->curBaseGray, 4242);
    }
}

TEST_F(BaseGray, CalibratedLensSubtractsItsDifferenceGray) {
    ASSERT_EQ(QZ_CalcBaseGray(p), QZ_OK);
    // Taken with lens 0 as the reference; lens 1 gives the same gray until its difference is
    // subtracted.
    const int32_t plain = p->curBaseGray;
    // Lens 1 with its flag: the lens difference gray from the telemetry is
    // subtracted; without the flag it is cleared.
    cal.lensHepRec[26][5] = 1.0f;
    install();
    p->lensType = 1;
    p->lensDiffGray = 40;
    ASSERT_EQ(QZ_CalcBaseGray(p), QZ_OK);
    EXPECT_EQ(p->curBaseGray, plain - 40);
    EXPECT_EQ(p->lensDiffGray, 40);
    cal.lensHepRec[26][5] = 0.0f;
    install();
    // A run without the flag does more than ignore the 40: it overwrites the stored field with 0,
    // so the value has to be set again before the flag is used once more.
    ASSERT_EQ(QZ_CalcBaseGray(p), QZ_OK);
    EXPECT_EQ(p->curBaseGray, plain);
    EXPECT_EQ(p->lensDiffGray, 0);
}

// The offline form replaces the cavity drift with the host's gray and leaves out the zero set, so
// only HEP and optics are applied: 8000 - 21 + optics gray.
TEST_F(BaseGray, OfflineStartsFromTheHostBaseGray) {
    // Lens 1 calibrated, lens difference 40: stored but not subtracted.
    cal.lensHepRec[26][5] = 1.0f;
    install();
    p->lensType = 1;
    p->lensDiffGray = 40;
    p->interParam->BaseGray_inter = 8000;
    // Markers for the zero-set fields, which the offline form must neither use nor write.
    p->zeroSetCoeff = -9.0f;
    p->zerosetGray = 55;
    p->logLevel = 1;
    const std::string out = captured([&] { ASSERT_EQ(QZ_CalcBaseGray_OL(p), QZ_OK); });
    const int32_t hep = static_cast<int32_t>((12.0f - 8.0f) * 1.5f + (8.0f - 3.0f) * 3.0f);
    EXPECT_EQ(p->hepGray, hep);
    EXPECT_EQ(p->curBaseGray, 8000 - hep + p->outOptDiffGray);
    EXPECT_EQ(p->lensDiffGray, 40);
    EXPECT_EQ(p->zeroSetCoeff, -9.0f);
    EXPECT_EQ(p->zerosetGray, 55);
    // Searching backwards from position 0 can match only at the start, so this tests that the
    // output begins with these lines.
    EXPECT_EQ(out.rfind("\n\nCome in QZ_CalcBaseGray_OL\n\nQZ_CalcBaseGray: curCAV - curAtm = 12.00\n", 0), 0u)
        << out;
    EXPECT_TRUE(contains(out, "QZ_CalcBaseGray: hepDiffGray = 21\t\t\n"));
    // The lens gray of 40 is logged although it did not enter the result.
    EXPECT_TRUE(contains(out, "QZ_CalcBaseGray: baseGray = " + std::to_string(p->curBaseGray) +
                                  ",\tBaseGray_inter = 8000,\t LensdiffGray = 40\n"));
    // Out of range: -307, nothing stored.
    p->interParam->BaseGray_inter = 16383 + hep - p->outOptDiffGray + 1;
    const int32_t before = p->curBaseGray;
    // Undoing the HEP and optics terms in the host gray puts the result at exactly 16384, one
    // above the range.
    EXPECT_EQ(QZ_CalcBaseGray_OL(p), QZ_ERR_BASE_GRAY);
    EXPECT_EQ(p->curBaseGray, before);
}

TEST_F(BaseGray, TraceLines) {
    // Response rates that make the optics gray and its corrected form differ.
    cal.detectorType = 81;
    for (auto &r : cal.rspnsCoeff) r[0] = 300.0f;
    install();
    p->detectorType = 81;
    ASSERT_EQ(QZ_CalcRealRespnsCoeff(p), QZ_OK);
    // Computed before the run from the same inputs; with optics mode 0 the run leaves curOptTemp
    // as it was.
    const Chain c = chain();
    // The trace prints the optics gray before and after the rate correction under the same label,
    // so equal values would hide a swap of the two lines.
    ASSERT_NE(c.o, c.opt);
    p->logLevel = 1;
    // A failed ASSERT inside the lambda leaves only the lambda, so the comparison below would
    // still run.
    const std::string out = captured([&] { ASSERT_EQ(QZ_CalcBaseGray(p), QZ_OK); });
    char expected[1500];
    std::snprintf(expected, sizeof expected,
                  "QZ_CalcBaseGray: deltaCavGray = %d,\t\tbaseGray = %d\n"
                  "QZ_CalcBaseGray: curCavTemp = 31.00,\t\tdeltaTemp = 6.00\n"
                  "QZ_CalcBaseGray: calibRiseTemp = 3.00,\t\tcurRiseTemp = 12.00\n"
                  "QZ_CompensateZeroSet: pDtCompFlag = 0, zeroSetCoeff = 2.00\n"
                  "QZ_CalcBaseGray: hepDiffGray = 21\t\tzeroSetDiffGray = 4\n"
                  "QZ_CalcBaseGray: calibOptTemp = 23.50\t\tcalibOptTrnsmit = 0.90\n"
                  "QZ_CalcBaseGray: curOptTemp = 27.00\t\tcurOptTrnsmit = 0.85\n"
                  "QZ_CalcBaseGray: optDiffGray = %d\n"
                  "QZ_CalcBaseGray: optDiffGray = %d\n"
                  "QZ_CalcBaseGray: baseGray = %d\n"
                  "QZ_CalcBaseGray: R = %.2f,\tB = %.2f,\tO = %.2f\tF = %.2f \n",
                  c.deltaCavGray, c.baseGray0, c.o, c.opt, c.baseGray, static_cast<double>(p->R),
                  static_cast<double>(p->B), static_cast<double>(p->O), static_cast<double>(p->F));
    // Compares the complete text, so the order of the lines, the tabs and the space before the
    // last newline are all part of the expected format.
    EXPECT_EQ(out, expected);
    EXPECT_EQ(p->curBaseGray, c.baseGray);
    // The zero-set line alone at the summary level.
    p->logLevel = 2;
    EXPECT_EQ(captured([&] { ASSERT_EQ(QZ_CalcBaseGray(p), QZ_OK); }),
              "QZ_CompensateZeroSet: pDtCompFlag = 0, zeroSetCoeff = 2.00\n");
}

}  // namespace
