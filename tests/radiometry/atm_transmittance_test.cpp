// Atmospheric transmittance: both models, the mirror rule, the CO2 table,
// the aerosol exponent, the size-of-source override and the log line.
#include <cstdio>

#include "radio_fixture.h"

namespace {

using radiotest::Radio;

QZ_AtmParam atmosphere(float atmTemp, float humidity, float distanceKm, float altitude, float visibility) {
    return QZ_AtmParam{atmTemp, humidity, distanceKm, altitude, visibility, -7.0f, 0.0f, 0.0f, 0.0f};
}

// waterPathCoeff, co2 scale, calibDistance (m), rest unused.
struct Rec {
    float f[8];
};
Rec rec(float water, float co2, float calibDistM) { return Rec{{water, co2, calibDistM, 0, 0, 0, 0, 0}}; }

float calc(const QZ_AtmParam &a, const Rec &r, int32_t expectStatus = QZ_OK) {
    float tau = -42.0f;
    EXPECT_EQ(QZ_CalcAtmTrsmit(&tau, &a, r.f), expectStatus);
    return tau;
}

TEST(AtmTrsmit, WorkedChecksOfThePhysicalModel) {
    EXPECT_NEAR(calc(atmosphere(20, 0.6f, 1, 0.03f, 10), rec(1, 1, 0)), 0.7920f, 5e-5f);
    EXPECT_NEAR(calc(atmosphere(20, 0.6f, 1, 0.03f, 10000), rec(1, 1, 0)), 0.7995f, 5e-5f);
}

// The physical model written out step by step in single precision (powers
// of t formed before their coefficients); true when it gives a transmittance.
bool physical(const QZ_AtmParam &a, const Rec &r, float *out, bool powerFirst = true) {
    const float d = a.distance - r.f[2] * 0.001f;
    float dw = d * r.f[0], dc = d * r.f[1];
    const bool mirror = dw <= 1.1920929e-7f;
    if (mirror) {
        dw = -dw;
        dc = -dc;
    }
    if (dc > 200.0f) dc = 200.0f;
    const float t = a.atmTemp;
    const float t2 = t * t, t3 = t2 * t, t4 = t3 * t;
    const float rho = powerFirst ? 4.7773213f + 0.34115455f * t + 0.009551351f * t2 + 0.0001643152f * t3 +
                                       2.4755598e-6f * t4
                                 : 4.7773213f + 0.34115455f * t + 0.009551351f * t * t + 0.0001643152f * t * t * t +
                                       2.4755598e-6f * t * t * t * t;
    const float w = rho * a.humidity;
    const float tauW = std::exp(-0.015912805f * w * dw * std::exp(-0.0654f * a.altitude));
    const float bp[10] = {0.2f, 0.5f, 1, 2, 5, 10, 20, 50, 100, 200};
    const float ic[10] = {1.0f, 0.9983333f, 0.989f, 0.981f, 0.9423333f, 0.892f, 0.85f, 0.7873333f, 0.698f, 0.623f};
    const float sl[10] = {-0.075f, -0.066667f, -0.048f, -0.04f, -0.020667f, -0.0106f, -0.0064f, -0.003267f, -0.00148f,
                          -0.00073f};
    int row = 9;
    for (int i = 9; i >= 0; --i)
        if (bp[i] >= dc) row = i;
    const float tauC = ic[row] + sl[row] * dc * std::exp(-0.19f * a.altitude);
    const float v = a.visibility;
    const float q = v < 6.0f ? 0.585f * std::pow(v, 0.33333334f) : (v <= 80.0f ? 1.3f : 1.6f);
    const float tauA = std::exp(std::pow(0.0569446f, q) * (-3.91f / v) * dw);
    float tau = tauA * (tauC * tauW);
    if (tau < 1.1920929e-7f || tau > 1.0f) return false;
    if (mirror) tau = (1.0f - tau) * 1.5f + 1.0f;
    *out = tau;
    return true;
}

TEST(AtmTrsmit, PhysicalModelStepByStep) {
    struct Case {
        QZ_AtmParam a;
        Rec r;
    };
    const Case cases[] = {
        {atmosphere(20, 0.6f, 1, 0.03f, 10), rec(1, 1, 0)},
        {atmosphere(-39.5f, 0.85f, 0.8f, 0.12f, 7.5f), rec(1.3f, 0.9f, 20)},
        {atmosphere(-27.5f, 0.85f, 0.8f, 0.12f, 7.5f), rec(1.3f, 0.9f, 20)},
        {atmosphere(35, 0.9f, 4, 0.5f, 3), rec(0.7f, 2.5f, 10)},
        {atmosphere(5, 0.3f, 12, 0.0f, 150), rec(1, 1, 0)},
        {atmosphere(28, 0.7f, 0.02f, 0.2f, 20), rec(1, 1.5f, 60)},  // mirrored
    };
    for (const Case &c : cases) {
        float expected = 0;
        ASSERT_TRUE(physical(c.a, c.r, &expected)) << c.a.atmTemp;
        EXPECT_EQ(calc(c.a, c.r), expected) << c.a.atmTemp << " " << c.a.distance;
    }
    // The cold cases are where coefficient-first products of t would round
    // the transmittance differently.
    float other = 0, expected = 0;
    ASSERT_TRUE(physical(cases[1].a, cases[1].r, &expected));
    ASSERT_TRUE(physical(cases[1].a, cases[1].r, &other, false));
    EXPECT_NE(other, expected);
}

TEST(AtmTrsmit, MirrorRuleIncludesAWaterPathOfEps) {
    // A huge humidity makes the vapour factor visible: mirrored at a water
    // path of exactly eps (the loss turns into a gain above 1: -305), not
    // mirrored just above it.
    QZ_AtmParam a = atmosphere(20, 1e5f, 1.1920929e-7f, 0.03f, 10);
    calc(a, rec(1, 1, 0), QZ_ERR_ATM_TRSMIT);
    a.distance = std::nextafter(1.1920929e-7f, 1.0f);
    float expected = 0;
    ASSERT_TRUE(physical(a, rec(1, 1, 0), &expected));
    EXPECT_EQ(calc(a, rec(1, 1, 0)), expected);
    EXPECT_LT(expected, 0.999f);
}

TEST(AtmTrsmit, MirrorRuleForTargetsInsideTheCalibrationDistance) {
    // At the calibration distance every factor is 1.
    EXPECT_EQ(calc(atmosphere(20, 0.6f, 0.1f, 0.03f, 10), rec(1, 1, 100)), 1.0f);
    // 50 m inside a 100 m calibration distance gives a gain above 1.
    EXPECT_NEAR(calc(atmosphere(20, 0.6f, 0.05f, 0.0f, 10), rec(1, 1, 100)), 1.0185f, 5e-5f);
    // A non-positive water path scale mirrors as well: the loss turns into a gain.
    const float mirrored = calc(atmosphere(20, 0.6f, 1, 0.03f, 10), rec(-1, -1, 0));
    EXPECT_NEAR(mirrored, (1.0f - 0.7920f) * 1.5f + 1.0f, 1e-4f);
}

TEST(AtmTrsmit, FittedModel) {
    QZ_AtmParam a = atmosphere(20, 0.6f, 1, 0.03f, 10);
    a.shortDistCoeff = -0.1f;
    a.longDistCoeff0 = -0.05f;
    a.longDistCoeff1 = 0.001f;
    EXPECT_FLOAT_EQ(calc(a, rec(1, 1, 0)), 0.951f);
    a.distance = 0.0f;  // at the calibration distance: short branch, 1.0
    EXPECT_EQ(calc(a, rec(1, 1, 0)), 1.0f);
    // Inside the calibration distance the short slope lifts above 1 (up to 1.5).
    a.distance = 0.0f;
    EXPECT_FLOAT_EQ(calc(a, rec(1, 1, 2000)), -0.1f * -2.0f + 1.0f);
    a.shortDistCoeff = -0.25f;  // exactly 1.5 is accepted
    EXPECT_EQ(calc(a, rec(1, 1, 2000)), 1.5f);
    a.shortDistCoeff = -1.0f;  // 3 at 2 km inside: above 1.5
    calc(a, rec(1, 1, 2000), QZ_ERR_ATM_TRSMIT);
    // An effective distance of exactly eps is still the short branch.
    a.distance = 1.1920929e-7f;
    a.shortDistCoeff = -1e5f;
    a.longDistCoeff0 = -2e5f;
    a.longDistCoeff1 = 0.0f;
    EXPECT_EQ(calc(a, rec(1, 1, 0)), -1e5f * 1.1920929e-7f + 1.0f);
    a.distance = std::nextafter(1.1920929e-7f, 1.0f);
    EXPECT_EQ(calc(a, rec(1, 1, 0)), (0.0f * a.distance * a.distance + -2e5f * a.distance) + 1.0f);
    a.longDistCoeff0 = -0.05f;
    a.longDistCoeff1 = 0.001f;
    a.shortDistCoeff = -0.1f;
    a.distance = 30.0f;  // -0.5 at 30 km: below zero
    a.longDistCoeff1 = 0.0f;
    calc(a, rec(1, 1, 0), QZ_ERR_ATM_TRSMIT);
}

TEST(AtmTrsmit, ModelChoiceIgnoresTheQuadraticTerm) {
    QZ_AtmParam a = atmosphere(20, 0.6f, 1, 0.03f, 10);
    a.shortDistCoeff = -0.1f;
    a.longDistCoeff0 = 0.0f;
    a.longDistCoeff1 = 0.5f;
    EXPECT_NEAR(calc(a, rec(1, 1, 0)), 0.7920f, 5e-5f);
    // A NaN coefficient counts as set: the fit applies (and its NaN value is
    // no transmittance).
    a.longDistCoeff0 = std::nanf("");
    calc(a, rec(1, 1, 0), QZ_ERR_ATM_TRSMIT);
}

// CO2 band: humidity 0, altitude 0 and a huge visibility isolate tau_c.
struct Co2Case {
    float path, intercept, slope;
};
class Co2Table : public ::testing::TestWithParam<Co2Case> {};

TEST_P(Co2Table, RowOfThePath) {
    const Co2Case c = GetParam();
    const QZ_AtmParam a = atmosphere(20, 0.0f, 1, 0.0f, 10000);
    const float tauW = std::exp(-0.015912805f * 0.0f * 1.0f * std::exp(-0.0654f * 0.0f));
    const float q = 1.6f;
    const float tauA = std::exp(std::pow(0.0569446f, q) * (-3.91f / 10000.0f) * 1.0f);
    const float clamped = c.path > 200.0f ? 200.0f : c.path;
    const float tauC = c.intercept + c.slope * clamped * std::exp(-0.19f * 0.0f);
    // Exact: at a breakpoint the neighbouring row differs in the last bits.
    EXPECT_EQ(calc(a, rec(1, c.path, 0)), tauA * (tauC * tauW)) << "path " << c.path;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Co2Table,
    ::testing::Values(Co2Case{0.1f, 1.0f, -0.075f}, Co2Case{0.2f, 1.0f, -0.075f},
                      Co2Case{0.3f, 0.9983333f, -0.066667f}, Co2Case{0.7f, 0.989f, -0.048f},
                      Co2Case{1.5f, 0.981f, -0.04f}, Co2Case{3.0f, 0.9423333f, -0.020667f},
                      Co2Case{7.0f, 0.892f, -0.0106f}, Co2Case{15.0f, 0.85f, -0.0064f},
                      Co2Case{30.0f, 0.7873333f, -0.003267f}, Co2Case{70.0f, 0.698f, -0.00148f},
                      Co2Case{150.0f, 0.623f, -0.00073f}, Co2Case{200.0f, 0.623f, -0.00073f},
                      Co2Case{350.0f, 0.623f, -0.00073f}));

TEST(AtmTrsmit, Co2PathAbove200IsHeldAt200) {
    const QZ_AtmParam a = atmosphere(20, 0.6f, 1, 0.03f, 10);
    EXPECT_EQ(calc(a, rec(1, 300, 0)), calc(a, rec(1, 200, 0)));
    EXPECT_NE(calc(a, rec(1, 199, 0)), calc(a, rec(1, 200, 0)));
}

// Aerosol exponent thresholds: the expected value with the right exponent,
// and a different value with the wrong one.
TEST(AtmTrsmit, AerosolExponentThresholds) {
    auto expected = [](float v, float q) {
        const float tauA = std::exp(std::pow(0.0569446f, q) * (-3.91f / v) * 1.0f);
        const float tauC = 0.989f + -0.048f * 1.0f * 1.0f;
        return tauA * (tauC * 1.0f);
    };
    struct Case {
        float v, q, wrongQ;
    };
    const Case cases[] = {
        {6.0f, 1.3f, 0.585f * std::pow(6.0f, 0.33333334f)},
        {80.0f, 1.3f, 1.6f},
        {80.01f, 1.6f, 1.3f},
        {5.99f, 0.585f * std::pow(5.99f, 0.33333334f), 1.3f},
        {1.0f, 0.585f, 1.3f},
    };
    for (const Case &c : cases) {
        const float tau = calc(atmosphere(20, 0.0f, 1, 0.0f, c.v), rec(1, 1, 0));
        EXPECT_FLOAT_EQ(tau, expected(c.v, c.q)) << "visibility " << c.v;
        EXPECT_NE(tau, expected(c.v, c.wrongQ)) << "visibility " << c.v;
    }
}

TEST(AtmTrsmit, ZeroVisibilityFails) {
    calc(atmosphere(20, 0.6f, 1, 0.03f, 0.0f), rec(1, 1, 0), QZ_ERR_ATM_TRSMIT);
}

TEST(AtmTrsmit, FailureWritesNothing) {
    float tau = 0.5f;
    const QZ_AtmParam a = atmosphere(20, 0.6f, 1, 0.03f, 0.0f);
    const Rec r = rec(1, 1, 0);
    EXPECT_EQ(QZ_CalcAtmTrsmit(&tau, &a, r.f), QZ_ERR_ATM_TRSMIT);
    EXPECT_EQ(tau, 0.5f);
}

// QZ_SetAtmTrsmit on the instance: fit coefficients of the range, the lens /
// range record, the size-of-source override of the CO2 scale.
TEST_F(Radio, SetAtmTrsmitCopiesTheRangeFitAndStoresTheResult) {
    cal.distRec[1][0] = -0.1f;
    cal.distRec[1][1] = -0.05f;
    cal.distRec[1][2] = 0.001f;
    install();
    p->frameInfo.rangeIndex = 1;
    QZ_AtmParam a = atmosphere(20, 0.6f, 1, 0.03f, 10);
    ASSERT_EQ(QZ_SetAtmTrsmit(p, &a), QZ_OK);
    EXPECT_EQ(a.shortDistCoeff, -0.1f);
    EXPECT_EQ(a.longDistCoeff0, -0.05f);
    EXPECT_EQ(a.longDistCoeff1, 0.001f);
    EXPECT_FLOAT_EQ(a.atmTrsmit, 0.951f);

    // Range 0 has no fit: the physical model with the record of lens 2, range 0.
    p->frameInfo.rangeIndex = 0;
    p->lensType = 2;
    const float lensRec[8] = {2.0f, 1.0f, 0.0f, 0, 0, 0, 0, 0};
    std::memcpy(cal.atmRec[10], lensRec, sizeof lensRec);
    install();
    QZ_AtmParam b = atmosphere(20, 0.6f, 1, 0.03f, 10);
    ASSERT_EQ(QZ_SetAtmTrsmit(p, &b), QZ_OK);
    EXPECT_EQ(b.shortDistCoeff, 0.0f);
    const QZ_AtmParam direct = atmosphere(20, 0.6f, 1, 0.03f, 10);
    const float expected = calc(direct, rec(2, 1, 0));
    EXPECT_EQ(b.atmTrsmit, expected);
    EXPECT_LT(expected, 0.7920f - 0.1f);
}

TEST_F(Radio, SetAtmTrsmitFailureKeepsTheResultButWritesTheFit) {
    cal.distRec[0][0] = -1.0f;
    cal.distRec[0][1] = -1.0f;
    install();
    QZ_AtmParam a = atmosphere(20, 0.6f, 5, 0.03f, 10);
    a.atmTrsmit = 0.25f;
    EXPECT_EQ(QZ_SetAtmTrsmit(p, &a), QZ_ERR_ATM_TRSMIT);
    EXPECT_EQ(a.atmTrsmit, 0.25f);
    EXPECT_EQ(a.shortDistCoeff, -1.0f);
    EXPECT_EQ(a.longDistCoeff0, -1.0f);
}

TEST_F(Radio, SizeOfSourceOverridesTheCo2ScaleForTheEvaluationOnly) {
    for (auto &r : cal.atmRec) {
        r[QZ_ATM_CALIB_DIST] = 0.0f;
        r[QZ_ATM_CO2] = 40.0f;
        r[QZ_ATM_CALIB_OBJ_DIAMETER] = 10.0f;
    }
    install();
    const QZ_AtmParam base = atmosphere(20, 0.6f, 1, 0.03f, 10);
    QZ_AtmParam a = base;
    ASSERT_EQ(QZ_SetAtmTrsmit(p, &a), QZ_OK);
    const float scaled = a.atmTrsmit;
    p->sseCompFlag = 1;
    a = base;
    ASSERT_EQ(QZ_SetAtmTrsmit(p, &a), QZ_OK);
    EXPECT_NEAR(a.atmTrsmit, 0.7920f, 5e-5f);
    EXPECT_NE(a.atmTrsmit, scaled);
    EXPECT_EQ(p->pCalibParam->atmRec[0][QZ_ATM_CO2], 40.0f);
    // No calibrated object diameter: the stored scale applies.
    cal.atmRec[0][QZ_ATM_CALIB_OBJ_DIAMETER] = 1e-7f;
    install();
    a = base;
    ASSERT_EQ(QZ_SetAtmTrsmit(p, &a), QZ_OK);
    EXPECT_EQ(a.atmTrsmit, scaled);
    // A failed evaluation leaves the calibration as loaded too.
    a = base;
    a.visibility = 0.0f;
    cal.atmRec[0][QZ_ATM_CALIB_OBJ_DIAMETER] = 10.0f;
    install();
    EXPECT_EQ(QZ_SetAtmTrsmit(p, &a), QZ_ERR_ATM_TRSMIT);
    EXPECT_EQ(p->pCalibParam->atmRec[0][QZ_ATM_CO2], 40.0f);
}

TEST_F(Radio, SetAtmTrsmitLogLine) {
    cal.atmRec[0][QZ_ATM_CALIB_DIST] = 0.0f;
    install();
    QZ_AtmParam a = atmosphere(20, 0.6f, 1, 0.03f, 10);
    p->logLevel = 3;
    EXPECT_EQ(captured([&] { QZ_SetAtmTrsmit(p, &a); }), "");
    p->logLevel = 2;
    EXPECT_EQ(captured([&] { QZ_SetAtmTrsmit(p, &a); }),
              "QZ_SetAtmTrsmit: distance = 1.0000,shortDistCoeff = 0.00,longDistCoeff0 = 0.00,"
              "longDistCoeff1 = 0.00, atmTrsmit = 0.7920\n");
    // No line for a failure.
    a.visibility = 0.0f;
    EXPECT_EQ(captured([&] { QZ_SetAtmTrsmit(p, &a); }), "");
}

}  // namespace
