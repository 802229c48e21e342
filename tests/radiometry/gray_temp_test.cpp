// Gray and temperature of one point, both directions.
#include <cstdio>
#include <limits>

#include "radio_fixture.h"

namespace {

using radiotest::contains;
using radiotest::point;
using radiotest::Radio;

constexpr float kK = 273.15f;

float pow4(float x) { return x * x * x * x; }

// Radiance balance solved for the object, written out.
float refObjTemp(float bb, float e, float t, float refTemp, float atmTemp) {
    const float Ta = atmTemp + kK, Tr = refTemp + kK, Tb = bb + kK;
    const float et = e * t;
    const float v = pow4(Ta) * 0.029999971f + pow4(Tb) * 0.97f - pow4(Tr) * (t - et) - pow4(Ta) * (1.0f - t);
    return std::sqrt(std::sqrt(v / et)) - kK;
}
float refBBTemp(float obj, float e, float t, float refTemp, float atmTemp) {
    const float Ta = atmTemp + kK, Tr = refTemp + kK;
    const float W = pow4(obj + kK) * (t * e) - pow4(Ta) * 0.029999971f + pow4(Tr) * (t - t * e) + pow4(Ta) * (1.0f - t);
    return std::sqrt(std::sqrt(W / 0.97f)) - kK;
}

class GrayTemp : public Radio {
protected:
    void SetUp() override {
        Radio::SetUp();
        prepare();
    }
    void prepare() {
        ASSERT_EQ(QZ_CalcRealRespnsCoeff(p), QZ_OK);
        ASSERT_EQ(QZ_CalcBaseGray(p), QZ_OK);
    }
    // A drifted camera: response rates, optics transmittance, zero set.
    void drifted() {
        cal.detectorType = 81;
        // About 1.08 and 1.6e-6 at 8 degrees above calibration.
        for (auto &r : cal.rspnsCoeff) {
            r[0] = 100.0f;
            r[1] = 2000.0f;
            r[2] = 0.002f;
            r[3] = 0.0f;
        }
        for (auto &h : cal.pHEPCoeff) {
            h[0] = 0.01f;
            h[4] = 0.002f;
        }
        install();
        p->detectorType = 81;
        p->frameInfo.curCavTemp = 33.0f;
        p->frameInfo.curZeroSetTemp = 33.0f;
        p->curOptTrnsmit = 0.93f;
        p->curOptTemp = 30.0f;
        prepare();
        ASSERT_GT(p->rspnsRate1, 1.0f);
        ASSERT_GT(p->rspnsRate2, 0.0f);
    }
    int32_t g2t(uint32_t gray, float *temp, float e = 1.0f, float refTemp = 20.0f, float t = 1.0f) {
        const QZ_MeasPoint pt = point(gray, e, refTemp);
        return QZ_Gray2Temp(temp, p, &pt, t);
    }
    int32_t t2g(float temp, uint32_t *gray, float e = 1.0f, float refTemp = 20.0f, float t = 1.0f) {
        QZ_MeasPoint pt = point(0, e, refTemp);
        pt.temp = temp;
        return QZ_Temp2Gray(gray, p, &pt, t);
    }
};

TEST_F(GrayTemp, BaseGrayMeasuresTheBaseTemperature) {
    for (int drift = 0; drift < 2; ++drift) {
        if (drift) drifted();
        // Emissivity 1, transmittance 1 and air at the base temperature make
        // the radiance balance the identity.
        p->atm.atmTemp = p->baseTemp;
        float temp = 0;
        ASSERT_EQ(g2t(static_cast<uint32_t>(p->curBaseGray), &temp), QZ_OK);
        // Within the truncation of calibBaseGray: less than one step of the
        // rate-compensated gray (the next gray that measures higher).
        float above = temp;
        for (uint32_t g = static_cast<uint32_t>(p->curBaseGray) + 1; above == temp; ++g)
            ASSERT_EQ(g2t(g, &above), QZ_OK);
        EXPECT_NEAR(temp, p->baseTemp, (above - temp) * 1.01f) << "drift " << drift;
        EXPECT_LE(temp, p->baseTemp + 1e-4f);
    }
}

TEST_F(GrayTemp, TemperatureRisesWithGray) {
    for (int drift = 0; drift < 2; ++drift) {
        if (drift) drifted();
        // Non-decreasing everywhere; inside the range it rises with every
        // step of the rate-compensated gray (with rates above 1 two grays
        // may share one).
        float prev = -1000.0f;
        int rises = 0;
        for (uint32_t g = 0; g <= 16383; ++g) {
            float temp = 0;
            const int32_t s = g2t(g, &temp, 0.95f, 20.0f, 0.9f);
            if (s == QZ_ERR_VALUE) continue;  // below the response
            EXPECT_GE(temp, prev) << "gray " << g;
            if (s == QZ_OK && temp > prev) ++rises;
            prev = temp;
        }
        EXPECT_GT(rises, drift ? 8000 : 10000) << "the range spans most of the 14 bits";
    }
}

TEST_F(GrayTemp, RoundTripsWithinOneGrayStep) {
    struct Setting {
        float e, refTemp, t;
    };
    const Setting settings[] = {{1.0f, 20.0f, 1.0f}, {0.95f, 20.0f, 0.9f}, {0.7f, 40.0f, 0.8f},
                                {0.5f, -10.0f, 1.05f}, {0.98f, 80.0f, 0.6f}};
    for (int drift = 0; drift < 2; ++drift) {
        if (drift) drifted();
        // With unit rates the gray is the compensated gray and one truncation
        // separates the directions; drifting rates add the truncation of the
        // rate polynomial, a second compensated step.
        const int32_t grayTol = drift ? 1 + static_cast<int32_t>(std::ceil(p->rspnsRate1 + 2.0f * p->rspnsRate2 * 16383.0f)) : 1;
        const float stepTol = drift ? 2.02f : 1.01f;
        int checked = 0;
        for (const Setting &s : settings) {
            // gray -> temperature -> gray
            for (uint32_t g = 0; g <= 16383; g += 7) {
                float temp;
                if (g2t(g, &temp, s.e, s.refTemp, s.t) != QZ_OK) continue;
                uint32_t back = 0;
                ASSERT_EQ(t2g(temp, &back, s.e, s.refTemp, s.t), QZ_OK) << g;
                ++checked;
                EXPECT_LE(std::abs(static_cast<int32_t>(back) - static_cast<int32_t>(g)), grayTol) << "gray " << g;
            }
            // temperature -> gray -> temperature, against the temperature
            // step to the next gray that measures higher
            for (float T = -20.0f; T <= 150.0f; T += 2.5f) {
                uint32_t g;
                if (t2g(T, &g, s.e, s.refTemp, s.t) != QZ_OK || g >= 16380) continue;
                float back;
                ASSERT_EQ(g2t(g, &back, s.e, s.refTemp, s.t), QZ_OK) << T;
                float next = back;
                for (uint32_t n = g + 1; next == back && n <= 16383; ++n)
                    if (g2t(n, &next, s.e, s.refTemp, s.t) != QZ_OK) break;
                const float step = next > back ? next - back : 0.05f;
                EXPECT_NEAR(back, T, step * stepTol + 1e-4f) << "temperature " << T << " e " << s.e;
                ++checked;
            }
        }
        EXPECT_GT(checked, 5000);
    }
}

TEST_F(GrayTemp, RangeLimitsHoldTheBlackbodyTemperature) {
    p->atm.atmTemp = 15.0f;
    // A gray whose inverse is 10 degC above the range: -300, from the limit.
    uint32_t g160 = 0;
    cal.rangeMaxTemp[0] = 200.0f;
    install();
    ASSERT_EQ(t2g(160.0f, &g160), QZ_OK);
    cal.rangeMaxTemp[0] = 150.0f;
    install();
    float temp = 0;
    EXPECT_EQ(g2t(g160, &temp, 0.9f, 25.0f, 0.95f), QZ_ERR_ABOVE_RANGE);
    EXPECT_EQ(temp, refObjTemp(150.0f, 0.9f, 0.95f, 25.0f, 15.0f));
    // A gray far below: -301 at the lower limit.
    EXPECT_EQ(g2t(10, &temp, 0.9f, 25.0f, 0.95f), QZ_ERR_BELOW_RANGE);
    EXPECT_EQ(temp, refObjTemp(-20.0f, 0.9f, 0.95f, 25.0f, 15.0f));
    // In range the result is the balance of the inverted response.
    const uint32_t g = 9000;
    ASSERT_EQ(g2t(g, &temp, 0.9f, 25.0f, 0.95f), QZ_OK);
    const int32_t cg = static_cast<int32_t>(static_cast<float>(int32_t(g) - p->curBaseGray) / p->rspnsRate1);
    const float x = p->R / (static_cast<float>(cg) - p->O) + p->F;
    const float bb = static_cast<float>(static_cast<double>(p->B) / std::log(static_cast<double>(x))) - kK;
    EXPECT_EQ(temp, refObjTemp(bb, 0.9f, 0.95f, 25.0f, 15.0f));
}

TEST_F(GrayTemp, UnitEmissivityAndTransmittance) {
    // The reflection plays no part: To^4 = 0.97 Tb^4 + 0.029999971 Ta^4.
    const QZ_MeasPoint pt = point(0, 1.0f, 77.0f);
    float obj = 0;
    p->atm.atmTemp = 20.0f;
    ASSERT_EQ(QZ_BBtemp2Objtemp(&obj, p, &pt, 60.0f, 1.0f), QZ_OK);
    const float Tb = 60.0f + kK, Ta = 20.0f + kK;
    EXPECT_EQ(obj, std::sqrt(std::sqrt(pow4(Ta) * 0.029999971f + pow4(Tb) * 0.97f - pow4(77.0f + kK) * 0.0f -
                                       pow4(Ta) * 0.0f)) -
                       kK);
    EXPECT_LT(obj, 60.0f);
    // Air at the blackbody temperature: the object is at it too.
    p->atm.atmTemp = 60.0f;
    ASSERT_EQ(QZ_BBtemp2Objtemp(&obj, p, &pt, 60.0f, 1.0f), QZ_OK);
    EXPECT_NEAR(obj, 60.0f, 2e-4f);
}

TEST_F(GrayTemp, RadianceBalanceBothWays) {
    p->atm.atmTemp = 12.0f;
    const QZ_MeasPoint pt = point(0, 0.85f, 35.0f);
    float obj = 0, bb = 0;
    ASSERT_EQ(QZ_BBtemp2Objtemp(&obj, p, &pt, 70.0f, 0.8f), QZ_OK);
    EXPECT_EQ(obj, refObjTemp(70.0f, 0.85f, 0.8f, 35.0f, 12.0f));
    QZ_MeasPoint back = pt;
    back.temp = obj;
    ASSERT_EQ(QZ_Objtemp2BBtemp(&bb, p, &back, 0.8f), QZ_OK);
    EXPECT_EQ(bb, refBBTemp(obj, 0.85f, 0.8f, 35.0f, 12.0f));
    EXPECT_NEAR(bb, 70.0f, 1e-3f);
}

TEST_F(GrayTemp, IntegerTemperatureInput) {
    QZ_MeasPoint pt = point(0, 0.95f, 20.0f);
    pt.temp = 999.0f;  // ignored
    pt.tempInt = 365000;
    p->intTempInputFlag = 1;
    uint32_t gInt = 0, gFloat = 0;
    float bb = 0;
    ASSERT_EQ(QZ_Temp2Gray(&gInt, p, &pt, 0.9f), QZ_OK);
    ASSERT_EQ(QZ_Objtemp2BBtemp(&bb, p, &pt, 0.9f), QZ_OK);
    EXPECT_EQ(bb, refBBTemp(36.5f, 0.95f, 0.9f, 20.0f, 20.0f));
    p->intTempInputFlag = 0;
    pt.temp = 36.5f;
    ASSERT_EQ(QZ_Temp2Gray(&gFloat, p, &pt, 0.9f), QZ_OK);
    EXPECT_EQ(gInt, gFloat);
}

TEST_F(GrayTemp, TemperatureToGrayClampsTheGrayScale) {
    uint32_t g = 5;
    EXPECT_EQ(t2g(1000.0f, &g), QZ_ERR_ABOVE_RANGE);
    EXPECT_EQ(g, 16383u);
    // Far beyond the 32-bit gray range the gray still ends at the top.
    for (auto &r : cal.planckStd) r[3] = 0.9999f;
    cal.version = 1029;
    install();
    prepare();
    EXPECT_EQ(t2g(1.0e7f, &g), QZ_ERR_ABOVE_RANGE);
    EXPECT_EQ(g, 16383u);
    // A negative gray is 0, with the status of the blackbody temperature.
    cal = qztest::makeCalib();
    install();
    prepare();
    p->curBaseGray = 100;
    EXPECT_EQ(t2g(-60.0f, &g), QZ_ERR_BELOW_RANGE);
    EXPECT_EQ(g, 0u);
    // In range: the response with the rates, plus the base gray.
    p->curBaseGray = 3000;
    ASSERT_EQ(t2g(50.0f, &g, 0.9f, 30.0f, 0.85f), QZ_OK);
    const float T = refBBTemp(50.0f, 0.9f, 0.85f, 30.0f, 20.0f) + kK;
    const float gf = static_cast<float>(static_cast<int32_t>(p->R / (std::exp(p->B / T) - p->F) + p->O));
    EXPECT_EQ(g, static_cast<uint32_t>(static_cast<int32_t>(gf * p->rspnsRate2 * gf + gf * p->rspnsRate1) + 3000));
}

TEST_F(GrayTemp, UpperLimitIsInclusiveOnlyForTemperatureToGray) {
    const float bb = refBBTemp(100.0f, 1.0f, 1.0f, 20.0f, 20.0f);
    cal.rangeMaxTemp[0] = bb;
    install();
    uint32_t g = 0;
    EXPECT_EQ(t2g(100.0f, &g), QZ_ERR_ABOVE_RANGE);
    cal.rangeMaxTemp[0] = std::nextafter(bb, 1000.0f);
    install();
    EXPECT_EQ(t2g(100.0f, &g), QZ_OK);
    cal.rangeMinTemp[0] = bb;
    install();
    EXPECT_EQ(t2g(100.0f, &g), QZ_OK);  // not below the lower limit

    // Gray to temperature flags only a blackbody temperature above the limit.
    cal = qztest::makeCalib();
    install();
    const uint32_t gray = 12000;
    const int32_t cg = static_cast<int32_t>(static_cast<float>(int32_t(gray) - p->curBaseGray) / p->rspnsRate1);
    const float x = p->R / (static_cast<float>(cg) - p->O) + p->F;
    const float gbb = static_cast<float>(static_cast<double>(p->B) / std::log(static_cast<double>(x))) - kK;
    cal.rangeMaxTemp[0] = gbb;
    install();
    float temp = 0;
    EXPECT_EQ(g2t(gray, &temp), QZ_OK);
    cal.rangeMaxTemp[0] = std::nextafter(gbb, -1000.0f);
    install();
    EXPECT_EQ(g2t(gray, &temp), QZ_ERR_ABOVE_RANGE);
    cal.rangeMinTemp[0] = gbb;
    cal.rangeMaxTemp[0] = 150.0f;
    install();
    EXPECT_EQ(g2t(gray, &temp), QZ_OK);
    cal.rangeMinTemp[0] = std::nextafter(gbb, 1000.0f);
    install();
    EXPECT_EQ(g2t(gray, &temp), QZ_ERR_BELOW_RANGE);
}

TEST_F(GrayTemp, Detector178UpperLimitFollowsTheCavity) {
    cal.detectorType = 178;
    install();
    p->frameInfo.curCavTemp = 30.0f;  // 5 above calibration: limit 155
    prepare();
    uint32_t g = 0;
    EXPECT_EQ(t2g(152.0f, &g), QZ_OK);
    EXPECT_EQ(t2g(156.0f, &g), QZ_ERR_ABOVE_RANGE);
    cal.detectorType = 32;
    install();
    EXPECT_EQ(t2g(152.0f, &g), QZ_ERR_ABOVE_RANGE);
}

TEST_F(GrayTemp, Version1026UsesOneInBothDirections) {
    uint32_t gRef = 0;
    float tRef = 0;
    ASSERT_EQ(t2g(60.0f, &gRef), QZ_OK);
    ASSERT_EQ(g2t(9000, &tRef), QZ_OK);
    p->F = 0.5f;  // ignored below 1027
    cal.version = 1026;
    install();
    uint32_t g = 0;
    float t = 0;
    ASSERT_EQ(t2g(60.0f, &g), QZ_OK);
    ASSERT_EQ(g2t(9000, &t), QZ_OK);
    EXPECT_EQ(g, gRef);
    EXPECT_EQ(t, tRef);
    cal.version = 1027;  // now F counts
    install();
    ASSERT_EQ(t2g(60.0f, &g), QZ_OK);
    EXPECT_NE(g, gRef);
}

TEST_F(GrayTemp, FailuresWriteNothing) {
    p->logLevel = 4;
    float temp = 123.0f;
    uint32_t g = 77;
    // Zero discriminant (exact in binary): no message.
    p->rspnsRate1 = 1.0f;
    p->rspnsRate2 = -1.0f / 4096.0f;
    std::string out = captured([&] { EXPECT_EQ(g2t(static_cast<uint32_t>(p->curBaseGray + 1024), &temp), QZ_ERR_VALUE); });
    EXPECT_EQ(out, "");
    // Negative discriminant: the inverse fails, with its message.
    out = captured([&] { EXPECT_EQ(g2t(static_cast<uint32_t>(p->curBaseGray + 2048), &temp), QZ_ERR_VALUE); });
    EXPECT_EQ(out, "QZ_ResponseEXPInv is Error!\n");
    p->rspnsRate2 = 0.0f;
    // A gray at or below the response offset.
    out = captured([&] { EXPECT_EQ(g2t(0, &temp), QZ_ERR_VALUE); });
    EXPECT_EQ(out, "QZ_ResponseEXPInv is Error!\n");
    // The balance below zero: a hot reflection on a black-less object.
    out = captured([&] { EXPECT_EQ(g2t(9000, &temp, 0.01f, 1000.0f, 1.0f), QZ_ERR_VALUE); });
    EXPECT_EQ(out, "QZ_BBtemp2Objtemp is Error!\n");
    EXPECT_EQ(temp, 123.0f);
    // Temperature to gray: below 0 K, a balance below zero (no message), a
    // vanishing denominator.
    out = captured([&] {
        EXPECT_EQ(t2g(-300.0f, &g), QZ_ERR_VALUE);
        EXPECT_EQ(t2g(-273.0f, &g), QZ_ERR_VALUE);
        EXPECT_EQ(t2g(std::numeric_limits<float>::quiet_NaN(), &g), QZ_ERR_VALUE);
    });
    EXPECT_EQ(out, "");
    p->B = 0.0f;
    EXPECT_EQ(t2g(50.0f, &g), QZ_ERR_VALUE);
    EXPECT_EQ(g, 77u);
}

// With drifting rates the gray difference goes through the quadratic
// inversion; both directions against the steps written out.
TEST_F(GrayTemp, DriftedRatesExactBothWays) {
    drifted();
    p->atm.atmTemp = 18.0f;
    const float r1 = p->rspnsRate1, r2 = p->rspnsRate2;
    for (uint32_t gray : {6000u, 9000u, 13000u}) {
        const float delta = static_cast<float>(static_cast<int32_t>(gray) - p->curBaseGray);
        const float disc = r2 * 4.0f * delta + r1 * r1;
        const int32_t cg = static_cast<int32_t>((std::sqrt(disc) - r1) / (2.0f * r2));
        const float x = p->R / (static_cast<float>(cg) - p->O) + p->F;
        const float bb = static_cast<float>(static_cast<double>(p->B) / std::log(static_cast<double>(x))) - kK;
        ASSERT_GT(bb, -20.0f);
        ASSERT_LT(bb, 150.0f);
        float temp = 0;
        ASSERT_EQ(g2t(gray, &temp, 0.9f, 30.0f, 0.85f), QZ_OK) << gray;
        EXPECT_EQ(temp, refObjTemp(bb, 0.9f, 0.85f, 30.0f, 18.0f)) << gray;
    }
    for (float T : {0.0f, 45.0f, 120.0f}) {
        const float Tb = refBBTemp(T, 0.9f, 0.85f, 30.0f, 18.0f) + kK;
        const float gf = static_cast<float>(static_cast<int32_t>(p->R / (std::exp(p->B / Tb) - p->F) + p->O));
        const int32_t gray = static_cast<int32_t>(gf * r2 * gf + gf * r1) + p->curBaseGray;
        ASSERT_GT(gray, 0);
        ASSERT_LT(gray, 16383);
        uint32_t g = 0;
        ASSERT_EQ(t2g(T, &g, 0.9f, 30.0f, 0.85f), QZ_OK) << T;
        EXPECT_EQ(g, static_cast<uint32_t>(gray)) << T;
    }
}

// The whole trace of one conversion, line by line.
TEST_F(GrayTemp, TraceLines) {
    p->atm.atmTemp = 15.0f;
    p->logLevel = 1;
    float temp = 0;
    const std::string out = captured([&] { ASSERT_EQ(g2t(9000, &temp, 0.9f, 25.0f, 0.95f), QZ_OK); });
    const int32_t cg = static_cast<int32_t>(static_cast<float>(9000 - p->curBaseGray) / p->rspnsRate1);
    const float x = p->R / (static_cast<float>(cg) - p->O) + p->F;
    const float bb = static_cast<float>(static_cast<double>(p->B) / std::log(static_cast<double>(x))) - kK;
    const float Ta = 15.0f + kK, Tr = 25.0f + kK, Tb = bb + kK, et = 0.9f * 0.95f;
    const float tempTmp = pow4(Ta) * 0.029999971f + pow4(Tb) * 0.97f - pow4(Tr) * (0.95f - et) - pow4(Ta) * (1.0f - 0.95f);
    char expected[2000];
    std::snprintf(expected, sizeof expected,
                  "QZ_Gray2Temp: pointGray = 9000,\t\tcurBaseGray = %d\n"
                  "QZ_Gray2Temp: outOptDiffGray = 0,\t\tcalibBaseGray = %d\n"
                  "QZ_Gray2Temp: hepGray = 0,\t\tzerosetGray = 0\n"
                  "QZ_Gray2Temp: outOptDiffGray = 0,\t\tcalibBaseGray = %d\n"
                  "QZ_Gray2Temp: respnsRate1 = 1.00,\t\trespnsRate2 = 0.00\n"
                  "QZ_Gray2Temp: R = %.2f,\tB = %.2f,\tO = %.2f\tF = %.2f \n"
                  "QZ_Gray2Temp: compensatedGray = %d,\t\tminimumGray = %d\n"
                  "QZ_Gray2Temp: bbTemp = %.2f\n"
                  "QZ_BBtemp2Objtemp: refTemp = 298.15,\t\t    atmTemp = 288.15\n"
                  "QZ_BBtemp2Objtemp: atmTrsmit = 0.95,\t\tobjEmiss = 0.90\n"
                  "QZ_BBtemp2Objtemp: tempTmp[4] = %.2f,\t\tparamTmp[0] = %.2f\n"
                  "QZ_Gray2Temp: objTempTmp = %.2f\n",
                  p->curBaseGray, p->calibBaseGray, p->calibBaseGray, static_cast<double>(p->R),
                  static_cast<double>(p->B), static_cast<double>(p->O), static_cast<double>(p->F), cg, p->minimumGray,
                  static_cast<double>(bb), static_cast<double>(tempTmp), static_cast<double>(et),
                  static_cast<double>(refObjTemp(bb, 0.9f, 0.95f, 25.0f, 15.0f)));
    EXPECT_EQ(out, expected);
    p->logLevel = 2;
    EXPECT_EQ(captured([&] { g2t(9000, &temp); }), "");
}

}  // namespace
