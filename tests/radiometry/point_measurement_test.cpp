// Point measurement (QZ_Process, QZ_Process_OL) and the gain level.
#include <cstdio>
#include <limits>
#include <vector>

#include "radio_fixture.h"

namespace {

using radiotest::contains;
using radiotest::occurrences;
using radiotest::point;
using radiotest::Radio;

// Runs point arrays through the measurement calls and compares the fields they write with values
// from the single operations, computed by hand or with the bytes held before the call. The calls
// change the array in place, so tests that expect no write take a copy first. An edit to cal takes
// effect at the next install(), which copies the whole block into the instance; an edit through p
// acts at once. Sentinels in instance fields and points tell a skipped step from one that ran. The
// later tests set switching thresholds and read the gain level decided from the temperatures.
bool sameBytes(const std::vector<QZ_MeasPoint> &a, const std::vector<QZ_MeasPoint> &b) {
    // Comparing bytes instead of fields lets a NaN match itself, which the validation test needs
    // because its points carry NaN. The size test comes first, so memcmp does not read past the
    // shorter vector.
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(QZ_MeasPoint)) == 0;
}

// Builds n distinct grays, 4000, 4090 and so on; 100 points reach 12910, still within 14 bits.
std::vector<QZ_MeasPoint> spread(std::size_t n, float distanceM = 10.0f) {
    std::vector<QZ_MeasPoint> v;
    for (std::size_t i = 0; i < n; ++i) {
        QZ_MeasPoint pt = point(static_cast<uint32_t>(4000 + 90 * i), 0.95f, 20.0f, distanceM);
        // Sentinels in the three output fields, so that a pass which writes a point shows up in a
        // byte comparison.
        pt.status = 12345;
        pt.temp = 1234.5f;
        pt.tempInt = 99;
        v.push_back(pt);
    }
    return v;
}

class Process : public Radio {
protected:
    // The array is handed over by address, so results land in the caller's vector. An online and
    // an offline run differ just in the function picked here.
    int32_t run(std::vector<QZ_MeasPoint> &pts, uint32_t mode = 0, bool offline = false) {
        return (offline ? QZ_Process_OL : QZ_Process)(p, mode, pts.data(), static_cast<uint32_t>(pts.size()));
    }
};

TEST_F(Process, MeasuresEveryPointWithItsOwnSettings) {
    // Has to precede install(), which copies cal as it stands at that moment.
    cal.atmRec[0][QZ_ATM_CALIB_DIST] = 0.0f;
    install();
    std::vector<QZ_MeasPoint> pts = {point(9000, 0.95f, 20.0f, 5000.0f), point(7000, 0.7f, 35.0f, 300.0f),
                                     point(12000, 1.0f, -5.0f, 0.0f)};
    ASSERT_EQ(run(pts), QZ_OK);
    for (const QZ_MeasPoint &pt : pts) {
        // The same conversion by hand, with the point's transmittance.
        QZ_AtmParam a = p->atm;
        // Points give metres and the atmosphere block kilometres: 5000 m becomes 5. The exact
        // comparison of temperatures below depends on this product rounding as it does in the
        // pass.
        a.distance = pt.distance * 0.001f;
        ASSERT_EQ(QZ_SetAtmTrsmit(p, &a), QZ_OK);
        float temp = 0;
        ASSERT_EQ(QZ_Gray2Temp(&temp, p, &pt, a.atmTrsmit), QZ_OK);
        EXPECT_EQ(pt.status, QZ_OK);
        EXPECT_EQ(pt.temp, temp);
        // tempInt counts ten-thousandths of a degree, cut toward zero: 36.5 gives 365000.
        EXPECT_EQ(pt.tempInt, static_cast<int32_t>(temp * 10000.0f));
    }
    // Different distances gave different transmittances.
    EXPECT_NE(pts[0].temp, pts[2].temp);
    // The instance transmittance is the one of the instance distance.
    QZ_AtmParam inst = p->atm;
    // Evaluates again from the stored instance distance. Had the pass left the transmittance of
    // its last point, at 0 m, in the instance, the next comparison would show it.
    ASSERT_EQ(QZ_SetAtmTrsmit(p, &inst), QZ_OK);
    EXPECT_EQ(p->atm.atmTrsmit, inst.atmTrsmit);
}

TEST_F(Process, ValidatesEveryPointBeforeWritingOrPrinting) {
    struct Bad {
        float emiss, refTemp, distance;
    };
    // NaN compares false with any bound, so a test written as "below minimum or above maximum"
    // would let it through; the last three rows pin its rejection.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Bad bad[] = {{0.005f, 20, 1}, {1.0001f, 20, 1}, {0.5f, -273.2f, 1}, {0.5f, 20, -0.001f},
                       {nan, 20, 1},    {0.5f, nan, 1},   {0.5f, 20, nan}};
    // At level 0 the log is at its most talkative, which gives the empty output below its meaning.
    p->logLevel = 0;
    for (const Bad &b : bad) {
        std::vector<QZ_MeasPoint> pts = spread(100);
        // The bad point is the last of 100. A pass that checked each point just before converting
        // it would already have written 99 of them.
        pts[99].emiss = b.emiss;
        pts[99].refTemp = b.refTemp;
        pts[99].distance = b.distance;
        const std::vector<QZ_MeasPoint> before = pts;
        p->R = -1.0f;
        std::string out = captured([&] { EXPECT_EQ(run(pts), QZ_ERR_VALUE); });
        EXPECT_EQ(out, "");
        EXPECT_TRUE(sameBytes(pts, before));
        EXPECT_EQ(p->R, -1.0f) << "nothing computed";
    }
    // The bounds themselves are accepted.
    std::vector<QZ_MeasPoint> edge = {point(8000, 0.01f, -273.15f, 0.0f), point(8000, 1.0f, 20.0f, 0.0f)};
    p->logLevel = 6;
    // The return value covers the pass as a whole; whether these two grays convert is not asserted
    // here.
    EXPECT_EQ(run(edge), QZ_OK);
}

TEST_F(Process, NullAddresses) {
    std::vector<QZ_MeasPoint> pts = spread(1);
    EXPECT_EQ(QZ_Process(nullptr, 0, pts.data(), 1), QZ_ERR_NULL);
    EXPECT_EQ(QZ_Process(p, 0, nullptr, 1), QZ_ERR_NULL);
    EXPECT_EQ(QZ_Process_OL(nullptr, 0, pts.data(), 1), QZ_ERR_NULL);
    // A null array is refused even with a count of 0, whereas a valid address with a count of 0 is
    // accepted, as the temperature-to-gray test shows.
    EXPECT_EQ(QZ_Process_OL(p, 1, nullptr, 0), QZ_ERR_NULL);
}

TEST_F(Process, DetectorTypeMustMatchOnline) {
    // Changed in the instance alone; the calibration block keeps its own type, so the two
    // disagree.
    p->detectorType = 33;
    std::vector<QZ_MeasPoint> pts = spread(3);
    const auto before = pts;
    EXPECT_EQ(run(pts), QZ_ERR_DETECTOR_TYPE);
    EXPECT_TRUE(sameBytes(pts, before));
    // The offline pass takes its base gray from this host record, so it needs a usable value
    // before the same mismatch can be shown to pass.
    p->interParam->BaseGray_inter = 5000;
    EXPECT_EQ(run(pts, 0, true), QZ_OK);
    EXPECT_EQ(pts[0].status, QZ_OK);
}

TEST_F(Process, HoldFlagsStopThePass) {
    for (int flag = 0; flag < 2; ++flag) {
        // One flag at a time, to show that either of them is enough to stop the pass.
        p->frameInfo.measHoldFlag1 = flag == 0;
        p->frameInfo.measHoldFlag2 = flag == 1;
        p->R = -1.0f;
        p->curBaseGray = 4321;
        std::vector<QZ_MeasPoint> pts = spread(4);
        const auto before = pts;
        // A held pass still reports QZ_OK, so a caller cannot tell from the return value that the
        // points were left as they were.
        EXPECT_EQ(run(pts), QZ_OK);
        EXPECT_TRUE(sameBytes(pts, before));
        EXPECT_EQ(p->R, -1.0f);
        EXPECT_EQ(p->curBaseGray, 4321);
    }
}

TEST_F(Process, UnknownModeAfterTheCoefficientSteps) {
    // This and the transmittance on the next line are sentinels: both must change although the
    // mode is refused, which fixes the mode test after those two steps.
    p->R = -1.0f;
    p->atm.atmTrsmit = 0.5f;
    std::vector<QZ_MeasPoint> pts = spread(3);
    const auto before = pts;
    EXPECT_EQ(run(pts, 2), QZ_ERR_MODE);
    EXPECT_TRUE(sameBytes(pts, before));
    EXPECT_NE(p->R, -1.0f);
    EXPECT_NE(p->atm.atmTrsmit, 0.5f);
}

TEST_F(Process, StepFailuresBeforeTheLoopWriteNoPoint) {
    std::vector<QZ_MeasPoint> pts = spread(3);
    const auto before = pts;
    // Response: a base gray above 16383.
    for (auto &r : cal.lensRangeRec) r[QZ_LR_COEFF0] = 20000.0f;
    install();
    EXPECT_EQ(run(pts), QZ_ERR_RESPONSE);
    // Base gray: the zero set.
    cal = qztest::makeCalib();
    for (auto &h : cal.pHEPCoeff) h[6] = 1.0f;
    install();
    p->frameInfo.curZeroSetTemp = 40.0f;
    EXPECT_EQ(run(pts), QZ_ERR_ZERO_SET);
    // ... which the reference blackbody skips.
    p->refBBflag = 1;
    p->baseTemp = 25.0f;
    p->curBaseGray = 3000;
    EXPECT_EQ(run(pts), QZ_OK);
    EXPECT_EQ(p->curBaseGray, 3000);
    // The successful pass wrote the points, so they are restored for the final byte comparison.
    pts = before;
    p->refBBflag = 0;
    p->frameInfo.curZeroSetTemp = 25.0f;
    // Transmittance at the instance distance.
    p->atm.visibility = 0.0f;
    cal = qztest::makeCalib();
    install();
    EXPECT_EQ(run(pts), QZ_ERR_ATM_TRSMIT);
    EXPECT_TRUE(sameBytes(pts, before));
}

TEST_F(Process, TransmittanceOnlyWhenTheDistanceChanges) {
    cal.atmRec[0][QZ_ATM_CALIB_DIST] = 0.0f;
    install();
    // Distances 10, 10, 20, 10: the fourth point has been seen before but differs from its
    // predecessor, so it is evaluated again. The rule remembers one distance, not a set.
    std::vector<QZ_MeasPoint> pts = {point(8000, 0.95f, 20.0f, 10.0f), point(8000, 0.95f, 20.0f, 10.0f),
                                     point(8000, 0.95f, 20.0f, 20.0f), point(8000, 0.95f, 20.0f, 10.0f)};
    p->logLevel = 2;
    // ASSERT_EQ returns from the lambda, not from the test, so the capture is still closed after a
    // failure.
    const std::string out = captured([&] { ASSERT_EQ(run(pts), QZ_OK); });
    // One evaluation for the instance, then points 1, 3 and 4.
    EXPECT_EQ(occurrences(out, "QZ_SetAtmTrsmit: "), 4) << out;
    EXPECT_EQ(occurrences(out, "QZ_SetAtmTrsmit: distance = 0.0100,"), 3);  // instance default 0.01 km, then 10 m twice
    EXPECT_EQ(occurrences(out, "QZ_SetAtmTrsmit: distance = 0.0200,"), 1);
    EXPECT_EQ(pts[0].temp, pts[1].temp);
    EXPECT_EQ(pts[0].temp, pts[3].temp);
    EXPECT_NE(pts[0].temp, pts[2].temp);
    // The last distance starts afresh at every call: the first point computes.
    const std::string again = captured([&] { ASSERT_EQ(run(pts), QZ_OK); });
    EXPECT_EQ(occurrences(again, "QZ_SetAtmTrsmit: "), 4);
    // Mode 1 follows the same rule, silently apart from the evaluations.
    const std::string mode1 = captured([&] { ASSERT_EQ(run(pts, 1), QZ_OK); });
    EXPECT_EQ(occurrences(mode1, "QZ_SetAtmTrsmit: "), 4);
    // The calibration object diameter line belongs to mode 0; its absence shows that mode 1 prints
    // less for a point.
    EXPECT_FALSE(contains(mode1, "pCalibObjDiameter"));
}

TEST_F(Process, PointStatusesAndTheFailedPointValues) {
    // One point for each outcome. The good one comes last, to show that a point which fails to
    // convert does not end the loop.
    std::vector<QZ_MeasPoint> pts = {point(16383), point(0), point(10), point(9000)};
    ASSERT_EQ(run(pts), QZ_OK);
    EXPECT_EQ(pts[0].status, QZ_ERR_ABOVE_RANGE);
    float limit = 0;
    // An above-range point gets the range limit of 150 degC, a blackbody temperature, converted
    // with its own emissivity and reflection.
    ASSERT_EQ(QZ_BBtemp2Objtemp(&limit, p, &pts[0], 150.0f, p->atm.atmTrsmit), QZ_OK);
    // The instance distance (10 m) equals the points' distance: same transmittance.
    EXPECT_EQ(pts[0].temp, limit);
    EXPECT_EQ(pts[0].tempInt, static_cast<int32_t>(limit * 10000.0f));
    EXPECT_EQ(pts[1].status, QZ_ERR_VALUE);  // below the response
    // A gray with no solution is stored as absolute zero, in both the float and the scaled field.
    EXPECT_EQ(pts[1].temp, -273.15f);
    EXPECT_EQ(pts[1].tempInt, -2731500);
    EXPECT_EQ(pts[2].status, QZ_ERR_BELOW_RANGE);
    EXPECT_EQ(pts[3].status, QZ_OK);  // the loop went on
    // tempInt truncates toward zero, also below zero.
    std::vector<QZ_MeasPoint> cold = {point(1700)};
    ASSERT_EQ(run(cold), QZ_OK);
    ASSERT_LT(cold[0].temp, 0.0f);
    // Truncation and floor part below zero: -12.34567 gives -123456 here, where floor would give
    // -123457.
    EXPECT_EQ(cold[0].tempInt, static_cast<int32_t>(cold[0].temp * 10000.0f));
}

TEST_F(Process, TransmittanceFailureAtAPointStopsThere) {
    cal.distRec[0][0] = -0.1f;
    cal.distRec[0][1] = -0.5f;  // 0 at 2 km
    install();
    std::vector<QZ_MeasPoint> pts = spread(3);
    // 3 km lies beyond the distance where the transmittance reaches 0, so the evaluation fails at
    // the second point.
    pts[1].distance = 3000.0f;
    const auto before = pts;
    // Unlike a gray that cannot be converted, this failure is the result of the whole call, and
    // points already measured keep their results.
    EXPECT_EQ(run(pts), QZ_ERR_ATM_TRSMIT);
    EXPECT_EQ(pts[0].status, QZ_OK);
    EXPECT_NE(pts[0].temp, before[0].temp);
    // Spans points 1 and 2: even the status of the point that failed stays as it was.
    EXPECT_EQ(std::memcmp(&pts[1], &before[1], 2 * sizeof(QZ_MeasPoint)), 0);
}

TEST_F(Process, TemperatureToGrayMode) {
    std::vector<QZ_MeasPoint> pts = spread(4);
    pts[0].temp = 60.0f;
    pts[1].temp = -300.0f;  // below 0 K: -19, gray 0
    pts[2].temp = 400.0f;   // above the range: the gray computed normally
    pts[3].temp = -60.0f;
    ASSERT_EQ(run(pts, 1), QZ_OK);
    uint32_t g = 0;
    // The instance transmittance may stand in for the point's, since spread() places the points at
    // 10 m, the default instance distance.
    ASSERT_EQ(QZ_Temp2Gray(&g, p, &pts[0], p->atm.atmTrsmit), QZ_OK);
    EXPECT_EQ(pts[0].status, QZ_OK);
    EXPECT_EQ(pts[0].gray, g);
    EXPECT_EQ(pts[1].status, QZ_ERR_VALUE);
    EXPECT_EQ(pts[1].gray, 0u);
    EXPECT_EQ(pts[2].status, QZ_ERR_ABOVE_RANGE);
    // The gray ends at 16383, the top of 14 bits, and the status tells that the temperature was
    // out of range.
    EXPECT_EQ(pts[2].gray, 16383u);
    EXPECT_EQ(pts[3].status, QZ_ERR_BELOW_RANGE);
    // Below the range a gray is still delivered, in contrast to the impossible temperature of
    // point 1, which gives 0.
    EXPECT_GT(pts[3].gray, 0u);
    // Temperatures stay as given; an empty array is fine and writes nothing.
    EXPECT_EQ(pts[0].temp, 60.0f);
    const auto before = pts;
    EXPECT_EQ(QZ_Process(p, 1, pts.data(), 0), QZ_OK);
    EXPECT_TRUE(sameBytes(pts, before));
}

TEST_F(Process, RoundTripThroughBothModes) {
    // Temperature -> gray (mode 1) -> temperature (mode 0), within one gray
    // step, for emissivities, reflections and distances.
    cal.atmRec[0][QZ_ATM_CALIB_DIST] = 0.0f;
    install();
    std::vector<QZ_MeasPoint> pts;
    const float emiss[] = {1.0f, 0.9f, 0.6f};
    const float refl[] = {-10.0f, 25.0f, 60.0f};
    const float dist[] = {0.0f, 50.0f, 800.0f};
    // 35 temperatures times 27 settings make 945 points. Multiples of 5 are exact in float, so the
    // loop does reach 150.
    for (float T = -20.0f; T <= 150.0f; T += 5.0f)
        for (float e : emiss)
            for (float r : refl)
                for (float d : dist) {
                    QZ_MeasPoint pt = point(0, e, r, d);
                    pt.temp = T;
                    pts.push_back(pt);
                }
    ASSERT_EQ(run(pts, 1), QZ_OK);
    std::vector<QZ_MeasPoint> back = pts, next = pts;
    // One gray higher gives the local width of a gray step in degrees, which varies with
    // temperature, emissivity and distance.
    for (auto &pt : next) pt.gray += 1;
    ASSERT_EQ(run(back, 0), QZ_OK);
    ASSERT_EQ(run(next, 0), QZ_OK);
    int checked = 0;
    for (std::size_t i = 0; i < pts.size(); ++i) {
        // Points outside the range have no temperature to compare, and neither have those whose
        // upper neighbour leaves it.
        if (pts[i].status != QZ_OK || back[i].status != QZ_OK || next[i].status != QZ_OK) continue;
        const float step = next[i].temp - back[i].temp;
        // Mode 1 stores a whole gray, so up to one step is lost on the way; the extra 1 % and 1e-4
        // allow for float rounding.
        EXPECT_NEAR(back[i].temp, pts[i].temp, step * 1.01f + 1e-4f) << i;
        ++checked;
    }
    // Keeps the test from passing on skipped points alone: at least 473 of the 945 must have been
    // compared.
    EXPECT_GT(checked, static_cast<int>(pts.size()) / 2);
}

TEST_F(Process, OfflineStartsFromTheHostRecord) {
    QZ_InterParam ip{6000, 10000000, 0, 0};
    int32_t s = QZ_SetConfig(p, QZ_CFG_INTER_PARAM, &ip, sizeof ip);
    ASSERT_EQ(s, QZ_OK);
    std::vector<QZ_MeasPoint> pts = {point(6000)};
    p->logLevel = 1;
    const std::string out = captured([&] { ASSERT_EQ(run(pts, 0, true), QZ_OK); });
    // The host's 6000 is corrected by two offsets, read here after the pass because the pass may
    // set them.
    EXPECT_EQ(p->curBaseGray, 6000 - p->hepGray + p->outOptDiffGray);
    EXPECT_TRUE(contains(out, "Come in QZ_CalcRealRespnsCoeff_OL"));
    EXPECT_TRUE(contains(out, "Come in QZ_CalcBaseGray_OL"));
}

TEST_F(Process, LogLines) {
    std::vector<QZ_MeasPoint> pts = {point(9000, 0.95f, 20.0f, 10.0f)};
    p->logLevel = 2;
    const std::string summary = captured([&] { ASSERT_EQ(run(pts), QZ_OK); });
    // rfind with position 0 matches at the very start or not at all, so this line must be the
    // first output.
    EXPECT_EQ(summary.rfind("QZ_Process: emiss = 0.95, refTemp = 20.00, distance = 10.00, fsMapFlag = 0\n", 0), 0u)
        << summary;
    EXPECT_TRUE(contains(summary, "\n\nQZ_Process: curBaseGray = " + std::to_string(p->curBaseGray) + "\n"));
    EXPECT_TRUE(contains(summary, "\n\nQZ_Process: pCalibObjDiameter = 0.00\n"));
    EXPECT_TRUE(contains(summary, "\n\nQZ_Process: sseCompFlag = 0, iveCCLFlag = 0, fsMapFlag = 0, livBodyFlag = 0, "
                                  "fsMapMemFlag = 0, atmTrsmit = "));
    // The start and end frame belongs to level 1; level 2 prints the summary lines without it, and
    // level 6 prints nothing.
    EXPECT_FALSE(contains(summary, "start: "));
    p->logLevel = 1;
    const std::string trace = captured([&] { ASSERT_EQ(run(pts), QZ_OK); });
    EXPECT_TRUE(contains(trace, "start: --------------------------------------------------------\n"));
    EXPECT_TRUE(contains(trace, "QZ_Process: nGainLevel = 0, gainTemp[0] = 140.00, gainTemp[1] = 0.00\n"
                                "end: --------------------------------------------------------\n"));
    EXPECT_TRUE(contains(trace, "QZ_CalcRealRespnsCoeff: lensType = 0\n"));
    p->logLevel = 6;
    EXPECT_EQ(captured([&] { ASSERT_EQ(run(pts), QZ_OK); }), "");
}

TEST_F(Process, PointLinesShowTheStoredCo2Scale) {
    // Size-of-source compensation replaces the CO2 scale in the evaluation;
    // the line shows the stored one and the transmittance actually used.
    cal.atmRec[0][QZ_ATM_CO2] = 3.0f;
    cal.atmRec[0][QZ_ATM_CALIB_OBJ_DIAMETER] = 5.0f;
    install();
    p->sseCompFlag = 1;
    p->livBodyFlag = 1;
    std::vector<QZ_MeasPoint> pts = {point(9000, 0.95f, 20.0f, 400.0f)};
    p->logLevel = 2;
    const std::string out = captured([&] { ASSERT_EQ(run(pts), QZ_OK); });
    QZ_AtmParam a = p->atm;
    // 400 m in kilometres, evaluated on a copy to learn the transmittance that the point should
    // have used.
    a.distance = 0.4f;
    ASSERT_EQ(QZ_SetAtmTrsmit(p, &a), QZ_OK);
    // The expected text nearly fills this buffer. snprintf would cut a longer one, and the search
    // would then compare just its beginning, so enlarge it along with the text.
    char line[300];
    std::snprintf(line, sizeof line,
                  "\n\nQZ_Process: pCalibObjDiameter = 5.00\n"
                  "QZ_SetAtmTrsmit: distance = 0.4000,shortDistCoeff = 0.00,longDistCoeff0 = 0.00,"
                  "longDistCoeff1 = 0.00, atmTrsmit = %.4f\n"
                  "\n\nQZ_Process: sseCompFlag = 1, iveCCLFlag = 0, fsMapFlag = 0, livBodyFlag = 1, "
                  "fsMapMemFlag = 0, atmTrsmit = %.4f, co2Coeff = 3.00\n",
                  static_cast<double>(a.atmTrsmit), static_cast<double>(a.atmTrsmit));
    EXPECT_TRUE(contains(out, line)) << out;
}

// ---- Gain level ----------------------------------------------------------------

class GainLevel : public Radio {
protected:
    // gs0 and gs1 bound the lower switching band, gt0 and gt1 the upper one, which matters with
    // three levels. Ends with install(), so the next levelOf() sees the new values.
    void thresholds(float levels, float gs0, float gs1, float gt0, float gt1) {
        cal.gainLevelNum = levels;
        cal.gainSwitchTemp[0] = gs0;
        cal.gainSwitchTemp[1] = gs1;
        cal.gainTemp[0] = gt0;
        cal.gainTemp[1] = gt1;
        install();
    }
    int32_t levelOf(const std::vector<float> &temps) {
        std::vector<QZ_MeasPoint> pts(temps.size());
        for (std::size_t i = 0; i < temps.size(); ++i) pts[i].temp = temps[i];
        // A value that is no level, so a call that decides nothing cannot pass for a decision.
        p->nGainLevel = -7;
        EXPECT_EQ(QZ_CalcGainLevel(p, pts.data(), static_cast<uint32_t>(pts.size())), QZ_OK);
        return p->nGainLevel;
    }
};

TEST_F(GainLevel, MaximumRule) {
    // 64 x 48 image: up to 384 points use the maximum.
    thresholds(3, 100, 110, 300, 320);
    EXPECT_EQ(levelOf({20, 105}), 3);
    EXPECT_EQ(levelOf({200, 20}), 1);
    EXPECT_EQ(levelOf({310}), 3);
    EXPECT_EQ(levelOf({330, 10}), 2);
    EXPECT_EQ(levelOf({50}), 0);
    EXPECT_EQ(levelOf({100}), 3);  // strict comparisons
    EXPECT_EQ(levelOf({110}), 3);
    EXPECT_EQ(levelOf({320}), 3);
    // With two levels the upper band plays no part: the same maximum gives 0 below 100, 1 above
    // 110 and 3 between.
    thresholds(2, 100, 110, 300, 320);
    EXPECT_EQ(levelOf({111}), 1);
    EXPECT_EQ(levelOf({99}), 0);
    EXPECT_EQ(levelOf({105}), 3);
    thresholds(0, 100, 110, 300, 320);  // fixed 130 / 150
    EXPECT_EQ(levelOf({151}), 1);
    EXPECT_EQ(levelOf({129}), 0);
    EXPECT_EQ(levelOf({140}), 3);
    EXPECT_EQ(levelOf({150}), 3);
    // Failed points count as -273.15.
    EXPECT_EQ(levelOf({-273.15f, -273.15f}), 0);
}

TEST_F(GainLevel, HistogramRuleSamplesEveryOtherPoint) {
    // 16 pixels make an eighth of just 2, so three points are already enough to reach the
    // histogram rule.
    p->width = 4;  // N8 = 2
    p->height = 4;
    thresholds(2, 100, 110, 300, 320);
    // Two points are an eighth of the image: still the maximum rule, which
    // sees the odd one.
    EXPECT_EQ(levelOf({20, 500}), 1);
    // Seven points: samples 0, 2, 4, 6. A hot point at an odd index is unseen.
    EXPECT_EQ(levelOf({20, 500, 20, 20, 20, 20, 20}), 0);
    EXPECT_EQ(levelOf({20, 20, 20, 20, 20, 20, 500}), 1);
    // Same bin as the threshold (373 K for 100 degC) counts as below it.
    EXPECT_EQ(levelOf({20, 20, 100.5f}), 0);
    // 101.9 degC is 375.05 K, bin 375: above bin 373 of the lower threshold and below bin 383 of
    // the upper one, hence 3.
    EXPECT_EQ(levelOf({20, 20, 101.9f}), 3);
    thresholds(3, 100, 110, 300, 320);
    EXPECT_EQ(levelOf({20, 20, 200}), 1);
    EXPECT_EQ(levelOf({20, 20, 310}), 3);
    EXPECT_EQ(levelOf({20, 20, 330}), 2);
    EXPECT_EQ(levelOf({330, 20, 200}), 2);  // above 320 and not all below 300
    thresholds(1, 0, 0, 0, 0);  // fixed: bins 403 and 423
    // 130.5 degC is 403.65 K and shares bin 403 with the threshold; 130.9 is 404.05 K and falls
    // one bin higher.
    EXPECT_EQ(levelOf({20, 0, 130.5f}), 0);
    EXPECT_EQ(levelOf({20, 0, 130.9f}), 3);
    EXPECT_EQ(levelOf({20, 0, 150.5f}), 3);
    EXPECT_EQ(levelOf({20, 0, 151.9f}), 1);
    // Failed points and extreme temperatures clamp into the 3000 bins.
    EXPECT_EQ(levelOf({-273.15f, -300.0f, -1000.0f}), 0);
    EXPECT_EQ(levelOf({20, 0, 5000.0f}), 1);
    // Infinity has no integer value, so it has to be clamped before it is turned into a bin
    // number.
    EXPECT_EQ(levelOf({20, 0, std::numeric_limits<float>::infinity()}), 1);
}

TEST_F(GainLevel, ThresholdBinsClampToo) {
    p->width = 4;
    p->height = 4;
    // A switching threshold above 2726.85 degC clamps to the top bin: every
    // sample is below it.
    thresholds(2, 3000, 3500, 0, 0);
    EXPECT_EQ(levelOf({20, 0, 2000}), 0);
    // A threshold below -273.15: nothing is below, some are above.
    thresholds(2, -400, -400, 0, 0);
    EXPECT_EQ(levelOf({20, 0, 30}), 1);
}

TEST_F(GainLevel, BadArgumentsKeepTheLevel) {
    QZ_MeasPoint pts[2] = {};
    p->nGainLevel = 2;
    EXPECT_EQ(QZ_CalcGainLevel(p, nullptr, 1), QZ_ERR_NULL);
    EXPECT_EQ(QZ_CalcGainLevel(p, pts, 0), QZ_ERR_VALUE);
    // An eighth of a single pixel is 0 in integer division, and the call answers with the value
    // error.
    p->width = 1;
    p->height = 1;
    EXPECT_EQ(QZ_CalcGainLevel(p, pts, 2), QZ_ERR_VALUE);
    EXPECT_EQ(p->nGainLevel, 2);
}

TEST_F(GainLevel, DecidedAfterAGrayToTemperaturePassOnly) {
    thresholds(0, 0, 0, 0, 0);
    std::vector<QZ_MeasPoint> hot = {point(16383, 1.0f)};
    p->nGainLevel = 0;
    ASSERT_EQ(QZ_Process(p, 0, hot.data(), 1), QZ_OK);
    ASSERT_EQ(hot[0].status, QZ_ERR_ABOVE_RANGE);  // at the 150 degC limit
    // 150 and not above 150: level 3 by the maximum rule.
    EXPECT_EQ(p->nGainLevel, hot[0].temp > 150.0f ? 1 : 3);
    EXPECT_EQ(inst.get(32), p->nGainLevel);
    // Mode 0 with no points leaves it; mode 1 does not decide it.
    p->nGainLevel = 2;
    EXPECT_EQ(QZ_Process(p, 0, hot.data(), 0), QZ_OK);
    EXPECT_EQ(p->nGainLevel, 2);
    hot[0].temp = 20.0f;
    EXPECT_EQ(QZ_Process(p, 1, hot.data(), 1), QZ_OK);
    EXPECT_EQ(p->nGainLevel, 2);
}

// ---- End to end through the exported interface -----------------------------------

TEST(ProcessEndToEnd, LoadedCalibrationThroughTheCApi) {
    qztest::Instance inst;
    QZ_CalibParam cal = qztest::makeCalib();
    for (auto &r : cal.atmRec) r[QZ_ATM_CALIB_DIST] = 0.0f;
    const std::vector<uint8_t> bytes = qztest::calibBytes(cal);
    const int32_t loaded = inst.loadCalib(bytes.data(), static_cast<int32_t>(bytes.size()));
    if (loaded == -999)  // the load is not built yet: place the block directly
        std::memcpy(static_cast<void *>(static_cast<QZ_Param *>(inst.handle())->pCalibParam), &cal, sizeof cal);
    else
        ASSERT_EQ(loaded, QZ_OK);

    // Parameters as a host sends them: emissivity and distances per point,
    // air 15 degC (with the automatic atmosphere off), 55 % humidity, 2 m.
    ASSERT_EQ(inst.set(14, 0), QZ_OK);
    // Host values are in thousandths: 15000 is 15 degC, 55000 is 55 % and 2000 is 2 m.
    ASSERT_EQ(inst.set(5, 15000), QZ_OK);
    ASSERT_EQ(inst.set(6, 55000), QZ_OK);
    ASSERT_EQ(inst.set(7, 2000), QZ_OK);

    QZ_MeasPoint pts[3] = {point(9000, 0.95f, 20.0f, 5.0f), point(12000, 0.9f, 25.0f, 100.0f), point(16383)};
    ASSERT_EQ(QZ_Process(inst.handle(), 0, pts, 3), QZ_OK);
    EXPECT_EQ(pts[0].status, QZ_OK);
    EXPECT_EQ(pts[1].status, QZ_OK);
    EXPECT_EQ(pts[2].status, QZ_ERR_ABOVE_RANGE);
    EXPECT_GT(pts[1].temp, pts[0].temp);
    EXPECT_GT(pts[0].temp, -20.0f);
    EXPECT_LT(pts[1].temp, 150.0f);

    // Back to grays in mode 1 through the other export: within a gray or so.
    QZ_MeasPoint back[2] = {pts[0], pts[1]};
    auto *p = static_cast<QZ_Param *>(inst.handle());
    // Solves the offline base gray formula for the host value: the two offsets cancel, and the
    // offline pass arrives at the base gray of the online one.
    p->interParam->BaseGray_inter = p->curBaseGray - p->outOptDiffGray + p->hepGray;
    ASSERT_EQ(QZ_Process_OL(inst.handle(), 1, back, 2), QZ_OK);
    EXPECT_NEAR(static_cast<double>(back[0].gray), 9000.0, 1.0);
    EXPECT_NEAR(static_cast<double>(back[1].gray), 12000.0, 1.0);
    // The mode 1 pass decides no level, so the parameter still reports the one from the mode 0
    // pass.
    EXPECT_EQ(inst.get(32), p->nGainLevel);
}

}  // namespace
