// Background compensation: the trimmed-mean background gray, the enable
// gray, the compensation bands and the two entry points that share them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "frame/frame.h"
#include "products/products.h"
#include "radiometry/radiometry.h"
#include "scene/scene.h"
#include "support/calib_builder.h"
#include "support/instance.h"

namespace {

constexpr int kW = 40, kH = 32, kN = kW * kH;

// The trimmed mean written out from the definition: the pixels between the
// p and 1 - p quantiles, both quantile grays counted whole.
uint16_t trimmedMean(const std::vector<uint16_t> &frame, float p) {
    std::map<uint32_t, uint32_t> counts;
    for (uint16_t g : frame) ++counts[g];
    const float n = static_cast<float>(frame.size());
    uint32_t cum = 0, low = 0, high = 0;
    bool haveLow = false, haveHigh = false;
    for (const auto &[g, c] : counts) {
        cum += c;
        if (!haveLow && static_cast<float>(cum) / n > p) low = g, haveLow = true;
        if (!haveHigh && static_cast<float>(cum) / n >= 1.0f - p) high = g, haveHigh = true;
    }
    double sum = 0.0;
    uint32_t count = 0;
    for (const auto &[g, c] : counts)
        if (g >= low && g <= high) sum += double(g) * c, count += c;
    return static_cast<uint16_t>(sum / static_cast<double>(static_cast<float>(count) + 1.1920929e-7f));
}

class Background : public ::testing::Test {
protected:
    qztest::Instance inst{kW, kH};
    QZ_Param *p = static_cast<QZ_Param *>(inst.handle());
    std::vector<uint16_t> frame = std::vector<uint16_t>(kN, 0);

    uint16_t bkgGray(float ratio, int32_t expectStatus = QZ_OK) {
        uint16_t out = 0xBEEF;
        EXPECT_EQ(QZ_CalcBkgGray(p, frame.data(), &out, ratio), expectStatus);
        return out;
    }
    float apply(uint16_t target, uint16_t bkg, const QZ_BkgCompSetup &setup) {
        float v = -999.0f;
        EXPECT_EQ(QZ_ApplyBkgComp(p, &setup, target, bkg, "QZ_BkgTempProcess", &v), QZ_OK);
        return v;
    }
};

TEST_F(Background, UniformFrameGivesItsGray) {
    for (uint16_t g : {0, 1, 4321, 16383}) {
        std::fill(frame.begin(), frame.end(), g);
        EXPECT_EQ(bkgGray(0.05f), g);
        EXPECT_EQ(bkgGray(0.1f), g);
    }
}

TEST_F(Background, TrimmedMeanOfMixedFrames) {
    std::mt19937 rng(3);
    for (int round = 0; round < 20; ++round) {
        const uint32_t lo = rng() % 12000, span = 1 + rng() % 4000;
        for (uint16_t &g : frame) g = static_cast<uint16_t>(lo + rng() % span);
        // A few hot and cold outliers that the trimming drops.
        for (int i = 0; i < 20; ++i) frame[rng() % kN] = static_cast<uint16_t>(rng() % 2 ? 16383 : 0);
        for (float ratio : {0.05f, 0.1f}) ASSERT_EQ(bkgGray(ratio), trimmedMean(frame, ratio)) << round;
    }
    // The quantile bins are counted whole: 10 % zeros, 80 % 1000, 10 % 16383.
    for (int i = 0; i < kN; ++i) frame[i] = i < kN / 10 ? 0 : i < kN - kN / 10 ? 1000 : 16383;
    EXPECT_EQ(bkgGray(0.05f), trimmedMean(frame, 0.05f));
    EXPECT_EQ(bkgGray(0.1f), 1000);
}

TEST_F(Background, GrayAboveFourteenBitsRefused) {
    std::fill(frame.begin(), frame.end(), 3000);
    frame[kN - 1] = 16384;
    EXPECT_EQ(bkgGray(0.05f, QZ_ERR_VALUE), 0xBEEF);
    uint16_t out = 0;
    EXPECT_EQ(QZ_CalcBkgGray(p, nullptr, &out, 0.05f), QZ_ERR_NULL);
    EXPECT_EQ(QZ_CalcBkgGray(p, frame.data(), nullptr, 0.05f), QZ_ERR_NULL);
}

// The bands below the enable gray, with e = 5000, slope 0.01 and a base
// difference of 100: the value is (target - background - 100) x factor.
TEST_F(Background, BandsBelowTheEnableGray) {
    p->slop = 0.01f;
    const QZ_BkgCompSetup setup{5000, 100, 1.0f};
    struct Case {
        uint16_t bkg;
        float factor;
    } cases[] = {
        {6000, 0.01f}, {5000, 0.01f},                      // warm background: full slope
        {4999, 0.01f * 0.33333334f}, {4900, 0.01f * 0.33333334f},  // exactly 100 below: one third
        {4899, 0.01f * 0.2f}, {4800, 0.01f * 0.2f},         // exactly 200 below: one fifth
        {4799, 0.0f}, {0, 0.0f},                            // 201 below: nothing
    };
    for (const Case &c : cases) {
        const uint16_t target = static_cast<uint16_t>(c.bkg + 600);
        EXPECT_EQ(apply(target, c.bkg, setup), 500.0f * c.factor) << "background " << c.bkg;
        // The target at background + base difference gives exactly 0.
        EXPECT_EQ(apply(static_cast<uint16_t>(c.bkg + 100), c.bkg, setup), 0.0f) << c.bkg;
        // A target below the background gives a negative correction.
        if (c.factor != 0.0f) {
            EXPECT_LT(apply(static_cast<uint16_t>(c.bkg - 50), c.bkg, setup), 0.0f) << c.bkg;
        }
    }
    // An enable gray below 200 makes e - 100 and e - 200 negative.
    const QZ_BkgCompSetup low{150, 0, 1.0f};
    EXPECT_EQ(apply(1000, 0, low), 1000.0f * (0.01f * 0.2f));
    EXPECT_EQ(apply(1000, 60, low), 940.0f * (0.01f * 0.33333334f));
}

TEST_F(Background, SlopeZeroAndReferenceBlackbodyWeight) {
    const QZ_BkgCompSetup setup{5000, 100, 1.0f};
    EXPECT_EQ(apply(9000, 6000, setup), 0.0f);  // default slope 0
    p->slop = 0.01f;
    p->refBBflag = 1;                           // weight 0 by default
    EXPECT_EQ(apply(9000, 6000, setup), 0.0f);
    p->weight = 0.5f;
    EXPECT_EQ(apply(9000, 6000, setup), (2900.0f * 0.01f) * 0.5f);
}

TEST_F(Background, BaseDifferenceAndTempCoeff) {
    p->baseDiffGray = 844;
    p->atm.atmTrsmit = 0.8f;
    p->pDisCoeff = 2.0f;
    QZ_BkgCompSetup setup{};
    ASSERT_EQ(QZ_PrepareBkgComp(p, &setup), QZ_OK);
    const float coeff = 0.8f / (2.0f + 1.1920929e-7f);
    EXPECT_EQ(setup.tempCoeff, coeff);
    EXPECT_EQ(setup.baseDiffGray, static_cast<int32_t>(844.0f * coeff));
    // Detector type 81: the calibration gain and the response rates first.
    p->pCalibParam->detectorType = 81;
    p->pCalibParam->lensRangeRec[qz_k(p)][QZ_LR_COEFF1] = 1.25f;
    p->rspnsRate1 = 0.9f;
    p->rspnsRate2 = 1e-5f;
    ASSERT_EQ(QZ_PrepareBkgComp(p, &setup), QZ_OK);
    const float x = 844.0f * 1.25f;
    const int32_t d = static_cast<int32_t>(1e-5f * x * x + 0.9f * x);
    EXPECT_EQ(setup.baseDiffGray, static_cast<int32_t>(static_cast<float>(d) * coeff));
    p->pCalibParam->detectorType = 48;
    ASSERT_EQ(QZ_PrepareBkgComp(p, &setup), QZ_OK);
    EXPECT_EQ(setup.baseDiffGray, static_cast<int32_t>(844.0f * coeff));
}

// Key 8 estimates the background from the frame; FSQZ takes it from the
// caller. For the same grays and state both give the same value.
TEST_F(Background, BothEntriesAgree) {
    *p->pCalibParam = qztest::makeCalib();
    p->slop = 0.003f;
    p->baseDiffGray = 300;
    std::mt19937 rng(11);
    for (int round = 0; round < 10; ++round) {
        for (uint16_t &g : frame) g = static_cast<uint16_t>(2000 + rng() % 9000);
        const uint16_t target = static_cast<uint16_t>(rng() % 16384);
        QZ_BkgTempInput in{frame.data(), target, {0, 0, 0}};
        float viaFrame = -1.0f, viaGray = -2.0f, viaSetup = -3.0f;
        ASSERT_EQ(QZ_SubFunction(p, QZ_SUB_BKG_TEMP, &in, 16, &viaFrame, 4, 0), QZ_OK);
        const uint16_t bkg = trimmedMean(frame, 0.05f);
        ASSERT_EQ(FSQZ_BkgTempProcess(p, &in, &bkg, &viaGray), QZ_OK);
        EXPECT_EQ(viaFrame, viaGray);
        QZ_BkgCompSetup setup{};
        ASSERT_EQ(QZ_PrepareBkgComp(p, &setup), QZ_OK);
        viaSetup = apply(target, bkg, setup);
        EXPECT_EQ(viaSetup, viaGray);
    }
}

TEST_F(Background, HeldMeasurementWritesNothing) {
    p->slop = 0.01f;
    std::fill(frame.begin(), frame.end(), 16384);  // not even looked at
    QZ_BkgTempInput in{frame.data(), 9000, {0, 0, 0}};
    const uint16_t bkg = 100;
    for (int flag = 1; flag <= 2; ++flag) {
        p->frameInfo.measHoldFlag1 = flag == 1;
        p->frameInfo.measHoldFlag2 = flag == 2;
        float out = -7.0f;
        EXPECT_EQ(QZ_BkgTempProcess(p, &in, &out), QZ_OK);
        EXPECT_EQ(FSQZ_BkgTempProcess(p, &in, &bkg, &out), QZ_OK);
        EXPECT_EQ(out, -7.0f);
    }
}

TEST_F(Background, FailuresLeaveTheOutput) {
    float out = -7.0f;
    std::fill(frame.begin(), frame.end(), 1000);
    frame[5] = 20000;
    QZ_BkgTempInput in{frame.data(), 9000, {0, 0, 0}};
    EXPECT_EQ(QZ_BkgTempProcess(p, &in, &out), QZ_ERR_VALUE);
    QZ_BkgTempInput noFrame{nullptr, 9000, {0, 0, 0}};
    EXPECT_EQ(QZ_BkgTempProcess(p, &noFrame, &out), QZ_ERR_NULL);
    EXPECT_EQ(QZ_BkgTempProcess(p, nullptr, &out), QZ_ERR_NULL);
    const uint16_t bkg = 100;
    EXPECT_EQ(FSQZ_BkgTempProcess(p, &in, nullptr, &out), QZ_ERR_NULL);
    EXPECT_EQ(FSQZ_BkgTempProcess(p, &in, &bkg, nullptr), QZ_ERR_NULL);
    EXPECT_EQ(out, -7.0f);
}

TEST_F(Background, LogLinesNameTheEntry) {
    p->slop = 0.5f;
    p->logLevel = 2;
    const QZ_BkgCompSetup setup{100, 20, 0.5f};
    testing::internal::CaptureStdout();
    float v = 0.0f;
    ASSERT_EQ(QZ_ApplyBkgComp(p, &setup, 300, 200, "FSQZ_BkgTempProcess", &v), QZ_OK);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "FSQZ_BkgTempProcess: atmTrsmit = 1.00, pDisCoeff = 1.00, TempCoeff = 0.50\n"
              "FSQZ_BkgTempProcess: pTargetGray = 300,\tpBkgGray = 200,\tpEnableGray = 100, pCurDiffGray = 100, "
              "pBaseDiffGray = 20, slop = 0.500000, weight = 0.000000, pBkgCompValue = 40.00\n");
    p->logLevel = 3;
    testing::internal::CaptureStdout();
    ASSERT_EQ(QZ_ApplyBkgComp(p, &setup, 300, 200, "QZ_BkgTempProcess", &v), QZ_OK);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// The enable gray is the gray of a blackbody at enableTemp (emissivity 0.98,
// reflecting the atmosphere).
TEST_F(Background, EnableGrayIsTheConversionOfTheEnableTemperature) {
    *p->pCalibParam = qztest::makeCalib();
    p->R = qztest::kStdR;
    p->B = qztest::kStdB;
    p->O = qztest::kStdO;
    p->F = qztest::kStdF;
    p->curBaseGray = 0;
    QZ_MeasPoint pt{};
    pt.temp = 35.0f;
    pt.tempInt = 350000;
    pt.emiss = 0.98f;
    pt.refTemp = p->atm.atmTemp;
    uint32_t expected = 0;
    const int32_t s = QZ_Temp2Gray(&expected, p, &pt, p->atm.atmTrsmit);
    if (s == QZ_ERR_NOT_BUILT) GTEST_SKIP() << "needs the temperature-to-gray conversion";
    uint16_t enable = 0;
    ASSERT_EQ(QZ_CalcEnableGray(p, &enable), QZ_OK);
    EXPECT_EQ(enable, expected);
    EXPECT_GT(enable, 1000);
    // The integer temperature input reads tempInt: 35 degC as 350000.
    p->intTempInputFlag = 1;
    enable = 0;
    ASSERT_EQ(QZ_CalcEnableGray(p, &enable), QZ_OK);
    EXPECT_EQ(enable, expected);
    p->intTempInputFlag = 0;
    // A conversion that fails gives 0 and still succeeds.
    p->enableTemp = -300.0f;
    enable = 77;
    ASSERT_EQ(QZ_CalcEnableGray(p, &enable), QZ_OK);
    EXPECT_EQ(enable, 0);
    EXPECT_EQ(QZ_CalcEnableGray(p, nullptr), QZ_ERR_NULL);
}

}  // namespace
