// The warm-up rise estimation. Its state exists once per process and only
// moves forward from the library's load, so every test here runs its checks
// in a freshly started copy of the test program.
#include <gtest/gtest.h>

#include <vector>

#include "telemetry/telemetry.h"
#include "telemetry/telemetry_support.h"

namespace {

// maxRiseTemp 8, rate thresholds 0.25 and 0.125, floors 1.5 (fast), 3 (mid)
// and 4.5 (slow); all exact in single precision.
const float kRiseRec[7] = {8.0f, 0.25f, 0.125f, 0.0f, 1.5f, 3.0f, 4.5f};

struct Step {
    float cav;      // cavity temperature of this step
    float rise;     // expected rise after it
    float estAtm;   // expected estAtmTemp after it
};

// A warm-up worked out by hand. Steps 10..19 average 20 (the start); steps
// 20..29 average 21, so the first rate is 1 (fast: floor 1.5). Steps 30..39
// average 20.25: the rate (20.25 - 20) x 0.5 = 0.125 equals the mid threshold
// and is not above it (slow: floor 4.5). Steps 40..49 average 20.75: the rate
// 0.75 / 3 = 0.25 equals the fast threshold (mid: floor 3). A cavity exactly
// the floor above the start is not above it: the air sits the floor below.
// After step 50 the rise never falls and is held to 8.
std::vector<Step> warmUp() {
    std::vector<Step> s;
    for (int n = 0; n < 10; ++n) s.push_back({10.0f + n, 0.0f, 10.0f + n});
    for (int n = 10; n < 20; ++n) s.push_back({20.0f, 0.0f, 20.0f});
    s.push_back({21.0f, 0.0f, 20.0f});  // step 20: start = 200 / 10
    for (int n = 21; n < 30; ++n) {
        const float c = n == 25 ? 19.5f : n == 26 ? 22.5f : 21.0f;
        s.push_back({c, c - 20.0f, 20.0f});  // may be negative (step 25)
    }
    // Step 30: floor 1.5; the cavity stays within it: rise 1.5 below the start.
    s.push_back({20.25f, 1.5f, 18.5f});
    for (int n = 31; n < 40; ++n) {
        if (n == 35) s.push_back({22.25f, 2.25f, 20.0f});  // above the floor: the rise itself
        else if (n == 36) s.push_back({18.25f, 1.5f, 18.5f});
        else if (n == 37) s.push_back({21.5f, 1.5f, 18.5f});  // exactly the floor: not above it
        else if (n == 38) s.push_back({19.0f, 1.5f, 18.5f});
        else s.push_back({20.25f, 1.5f, 18.5f});
    }
    for (int n = 40; n < 50; ++n) s.push_back({20.75f, 4.5f, 15.5f});  // floor 4.5 from step 40
    s.push_back({21.0f, 3.0f, 17.0f});   // step 50: floor 3 above the rise of 1
    s.push_back({19.0f, 3.0f, 17.0f});   // 51: 2 is below the incoming 3
    s.push_back({23.0f, 6.0f, 17.0f});   // grows with the cavity
    s.push_back({40.0f, 8.0f, 17.0f});   // held to maxRiseTemp
    s.push_back({20.0f, 8.0f, 17.0f});   // never decreases
    s.push_back({24.5f, 8.0f, 17.0f});
    return s;
}

TEST(EstimateRiseTemp, AllStepsOfAWarmUpFromTheLibraryLoad) {
    telem::runInFreshProcess([] {
        bool ok = true;
        const std::vector<Step> steps = warmUp();
        float rise = 99.0f, est = 99.0f;
        for (std::size_t n = 0; n < steps.size(); ++n) {
            QZ_EstimateRiseTemp(&rise, steps[n].cav, &est, kRiseRec);
            if (rise != steps[n].rise || est != steps[n].estAtm) {
                std::fprintf(stderr, "step %zu: rise %.6f est %.6f, expected %.6f %.6f\n", n,
                             static_cast<double>(rise), static_cast<double>(est),
                             static_cast<double>(steps[n].rise), static_cast<double>(steps[n].estAtm));
                ok = false;
            }
        }
        return ok;
    });
}

TEST(EstimateRiseTemp, RunsEveryThirdPeriodOfAutomaticUpdatesOnly) {
    telem::runInFreshProcess([] {
        bool ok = true;
        QZ_CalibParam cal = telem::cameraCalib();
        for (int i = 0; i < 7; ++i) cal.riseEstRec[i] = kRiseRec[i];
        telem::Camera cam(64, 48, cal);
        QZ_Param *p = cam.p;
        p->riseEstPeriod = 2;
        p->frameInfo.curCavTemp = 30.0f;
        int32_t row1[14] = {};
        row1[4] = -900000;  // out of range, never read in automatic mode
        int autoUpdates = 0;
        for (int call = 1; call <= 20; ++call) {
            // Every fourth update is not automatic and does not count.
            p->autoAtmTempFlag = call % 4 == 0 ? 0u : 1u;
            if (p->autoAtmTempFlag == 0) {
                row1[4] = 21000;
                row1[5] = 50000;
            }
            p->curRiseTemp = 3.0f;
            p->estAtmTemp = -1.0f;
            const int32_t s = QZ_ParseEnvInfo(row1, p, 0);
            FRESH_CHECK(ok, s == QZ_OK);
            row1[4] = -900000;
            if (p->autoAtmTempFlag == 0) continue;
            ++autoUpdates;
            // Steps 0..9 of the estimation set the rise to 0 and the air to the cavity.
            const bool stepRan = autoUpdates % 6 == 0;
            FRESH_CHECK(ok, p->curRiseTemp == (stepRan ? 0.0f : 3.0f));
            FRESH_CHECK(ok, p->estAtmTemp == (stepRan ? 30.0f : -1.0f));
            FRESH_CHECK(ok, p->atm.atmTemp == (stepRan ? 30.0f : 27.0f));
            if (!ok) std::fprintf(stderr, "automatic update %d\n", autoUpdates);
        }
        FRESH_CHECK(ok, cam.inst.guardsIntact());
        return ok;
    });
}

}  // namespace
