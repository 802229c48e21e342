// Reference blackbody: the base temperature and base gray it supplies, and
// the smoothed point grays of frame service key 3.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "radiometry/radiometry.h"
#include "telemetry/telemetry.h"
#include "telemetry/telemetry_support.h"

namespace {

using telem::Camera;

// A frame whose pixel (c, r) holds 100 r + c + base, so every position reads
// a gray of its own.
std::vector<uint16_t> patternFrame(uint16_t w, uint16_t h, uint16_t base = 1000) {
    // Row-major, like the raw frame's image rows. A step of 100 per row keeps grays distinct only
    // while w is at most 100; in a 64 x 48 frame the last pixel holds 1000 + 4700 + 63 = 5763.
    std::vector<uint16_t> f(std::size_t{w} * h);
    for (uint16_t r = 0; r < h; ++r)
        for (uint16_t c = 0; c < w; ++c) f[std::size_t{r} * w + c] = static_cast<uint16_t>(base + 100 * r + c);
    return f;
}

// ---- Gray of a frame position ---------------------------------------------

TEST(GetPosGray, InsideIsThePixelOutsideCoversNothing) {
    const uint16_t w = 40, h = 32;
    std::vector<uint16_t> f = patternFrame(w, h);
    // The pixel at (7, 5) takes the largest 16-bit value, so the lookup has to return all 16 bits,
    // with no limit to the 14-bit gray range.
    f[5 * w + 7] = 65535;
    const struct {
        int32_t x, y;
        bool inside;
    } cases[] = {
        {0, 0, true},   {39, 31, true},  {7, 5, true},    {39, 0, true},   {0, 31, true},
        {-1, 0, false}, {0, -1, false},  {40, 0, false},  {0, 32, false},  {40, 32, false},
        {INT32_MIN, 3, false}, {3, INT32_MAX, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(QZ_PosInFrame(w, h, c.x, c.y), c.inside) << c.x << "," << c.y;
        // The index is formed only for inside positions; an outside one would read beyond the
        // vector. Since every pixel here is at least 1000, a gray of 0 can only mean "not
        // covered".
        const uint32_t want = c.inside ? f[std::size_t(c.y) * w + std::size_t(c.x)] : 0u;
        EXPECT_EQ(QZ_GetPosGray(f.data(), w, h, c.x, c.y), want) << c.x << "," << c.y;
    }
}

// ---- Base temperature from the reference ------------------------------------

TEST(CalcRefBBBaseTemp, UnknownLensBecomesTheStandardLens) {
    Camera cam;
    // The status of the call is not looked at: the lens has to be replaced even when the rest of
    // the calculation reports an error.
    cam.p->lensType = 7;
    QZ_CalcRefBBBaseTemp(cam.p);
    EXPECT_EQ(cam.p->lensType, 0);
}

TEST(CalcRefBBBaseTemp, BlackbodyEquivalentOverTheReferencePath) {
    QZ_CalibParam cal = telem::cameraCalib();
    // With a calibration distance of zero in every record, the expected transmittance can be
    // worked out at the full reference distance.
    for (auto &rec : cal.atmRec) rec[QZ_ATM_CALIB_DIST] = 0.0f;
    cal.distRec[1][0] = -0.1f;  // range 1 has a fitted path; range 0 stays physical
    cal.distRec[1][1] = -0.05f;
    cal.distRec[1][2] = 0.001f;
    Camera cam(64, 48, cal);
    QZ_Param *p = cam.p;
    // Selects distRec[1]. The expected fit below uses its second and third entries only, as 1 -
    // 0.05 d + 0.001 d x d with d in km.
    p->frameInfo.rangeIndex = 1;
    p->refBBDistance = 1000.0f;  // metres
    p->refBBTemp = 40.0f;
    p->refBBEmiss = 0.9f;
    p->atm.atmTemp = 22.0f;
    // Differs from the 1 km reference path on purpose: the check at the end shows that the
    // calculation did not leave its own distance in the instance.
    p->atm.distance = 0.25f;
    const int32_t s = QZ_CalcRefBBBaseTemp(p);
    if (s == QZ_ERR_NOT_BUILT) GTEST_SKIP() << "needs the transmittance and the radiance balance";
    ASSERT_EQ(s, QZ_OK);

    // Fitted transmittance at 1 km, then the inverse radiance balance with the
    // air temperature as reflected temperature.
    const double d = 1.0;
    const double t = (0.001 * d * d + -0.05 * d) + 1.0;  // 0.951
    const double e = 0.9;
    const double To = 40.0 + 273.15, Ta = 22.0 + 273.15, Tr = Ta;
    // With Tr equal to Ta the weights are 0.8559 for the reference and 0.0951 + 0.049 - 0.03 =
    // 0.1141 for the air. They add up to the 0.97 divided out below, so a reference at air
    // temperature would come back unchanged; 40 degC against air at 22 degC gives about 38.04
    // degC.
    const double W = std::pow(To, 4) * (t * e) - std::pow(Ta, 4) * 0.029999971 + std::pow(Tr, 4) * (t - t * e) +
                     std::pow(Ta, 4) * (1.0 - t);
    const double bb = std::pow(W / 0.97, 0.25) - 273.15;
    EXPECT_NEAR(p->baseTemp, bb, 2e-3);
    EXPECT_EQ(p->atm.distance, 0.25f) << "the instance record is not touched";
    EXPECT_EQ(p->atm.shortDistCoeff, 0.0f);
    // With the integer temperature input the reference is read from tempInt,
    // which carries 40 degC as 400000.
    const float viaTemp = p->baseTemp;
    // A value the calculation cannot produce here, so the comparison below passes only if the
    // second call really writes baseTemp.
    p->baseTemp = -1.0f;
    p->intTempInputFlag = 1;
    ASSERT_EQ(QZ_CalcRefBBBaseTemp(p), QZ_OK);
    EXPECT_EQ(p->baseTemp, viaTemp);
}

TEST(CalcRefBBBaseTemp, TransmittanceFailureKeepsBaseTemp) {
    QZ_CalibParam cal = telem::cameraCalib();
    cal.distRec[0][0] = -0.1f;
    cal.distRec[0][1] = -5.0f;  // -4 at 1 km
    Camera cam(64, 48, cal);
    cam.p->refBBDistance = 1000.0f;
    // A marker: the failing call has to leave it as it is, not store a temperature based on a
    // negative transmittance.
    cam.p->baseTemp = 12.5f;
    const int32_t s = QZ_CalcRefBBBaseTemp(cam.p);
    if (s == QZ_ERR_NOT_BUILT) GTEST_SKIP() << "needs the transmittance";
    EXPECT_EQ(s, QZ_ERR_ATM_TRSMIT);
    EXPECT_EQ(cam.p->baseTemp, 12.5f);
}

// ---- Base gray setter -------------------------------------------------------

// Runs one measured-reference frame so that the process-wide first-frame flag
// is set whatever ran before; false when the radiometry is not there yet.
bool primeReferenceSmoothing() {
    // The camera and its result are thrown away; only the process-wide flag outlives the call.
    // Without this step, the first row of a smoothing table run on its own would give the measured
    // 8020 instead of the mean 8004. Any status other than QZ_ERR_NOT_BUILT counts as primed.
    Camera cam;
    cam.p->refBBflag = 1;
    std::vector<uint16_t> f(64 * 48, 5000);
    return QZ_SetBaseGray(cam.p, f.data()) != QZ_ERR_NOT_BUILT;
}

TEST(SetBaseGray, MeasuredReferenceRunningMean) {
    if (!primeReferenceSmoothing()) GTEST_SKIP() << "needs the reference transmittance and the response";
    // The rule traced by these rows: a measured gray at most 30 away from the previous base gray
    // enters as ((n - 1) x previous + measured) / n in integer arithmetic; one further away
    // replaces it. The pairs 8030 / 8031 and 7970 / 7969 sit on both sides of that limit.
    const struct {
        uint32_t n;
        int32_t prevBaseGray;
        uint16_t measured;
        int32_t next;
    } cases[] = {
        {5, 8000, 8020, 8004},          // (4 x 8000 + 8020) / 5
        {5, 8000, 8031, 8031},          // a jump of 31 is taken at once
        {5, 8000, 8030, 8006},
        {5, 8000, 7970, 7994},          // (4 x 8000 + 7970) / 5
        {5, 8000, 7969, 7969},
        {1, 8000, 8020, 8020},          // the mean of one
        {256, 8000, 8030, 8000},        // (255 x 8000 + 8030) / 256 truncates
        {5, 65536 + 8000, 8020, 8004},  // only the low 16 bits of the base gray count
    };
    for (const auto &c : cases) {
        // Each row needs its own camera, because the call overwrites the base gray that the next
        // mean would start from.
        Camera cam;
        QZ_Param *p = cam.p;
        p->refBBflag = 1;
        p->refBBAvgLen = c.n;
        p->refBBPosX = 10;
        p->refBBPosY = 20;
        p->curBaseGray = c.prevBaseGray;
        std::vector<uint16_t> f(64 * 48, 3000);
        // Column 10 of row 20, the position set above. The other pixels hold 3000, so reading any
        // other position would show up as a jump to 3000.
        f[20 * 64 + 10] = c.measured;
        ASSERT_EQ(QZ_SetBaseGray(p, f.data()), QZ_OK);
        EXPECT_EQ(p->curBaseGray, c.next) << c.n << " " << c.prevBaseGray << " " << c.measured;
        // The smoothed gray is stored here too, not the raw pixel: 8004 rather than 8020 in the
        // first row.
        EXPECT_EQ(p->refBBGray, c.next);
    }
}

TEST(SetBaseGray, MeasuredReferenceAbove16383WritesNothing) {
    if (!primeReferenceSmoothing()) GTEST_SKIP() << "needs the reference transmittance and the response";
    // The limit applies to the gray after smoothing. In the second row the jump is only 20, so the
    // mean is taken: (4 x 16380 + 16400) / 5 = 16384, one above the largest allowed gray. The
    // other two rows are jumps and fail with the measured gray itself.
    const struct {
        int32_t prev;
        uint16_t measured;
    } cases[] = {{8000, 20000}, {16380, 16400} /* smoothed to 16384 */, {16383, 65535}};
    for (const auto &c : cases) {
        Camera cam;
        QZ_Param *p = cam.p;
        p->refBBflag = 1;
        p->refBBAvgLen = 5;
        p->curBaseGray = c.prev;
        p->refBBGray = 1234;
        // The whole frame holds the measured gray, so the default reference position reads it
        // wherever it lies.
        std::vector<uint16_t> f(64 * 48, c.measured);
        EXPECT_EQ(QZ_SetBaseGray(p, f.data()), QZ_ERR_BASE_GRAY) << c.measured;
        EXPECT_EQ(p->curBaseGray, c.prev);
        EXPECT_EQ(p->refBBGray, 1234);
    }
}

TEST(SetBaseGray, ReferenceOutsideASmallerFrameIsRefused) {
    Camera cam;
    QZ_Param *p = cam.p;
    p->refBBflag = 1;
    // Inside the 64 columns the camera was created with, but outside the 40 set next. The position
    // therefore has to be checked against the current width at each call, not only when it is
    // configured.
    p->refBBPosX = 60;
    p->width = 40;  // as runtime parameter 46 may set it later
    p->refBBGray = 1234;
    std::vector<uint16_t> f(64 * 48, 3000);
    const int32_t s = QZ_SetBaseGray(p, f.data());
    if (s == QZ_ERR_NOT_BUILT) GTEST_SKIP() << "needs the reference transmittance and the response";
    EXPECT_EQ(s, QZ_ERR_VALUE);
    // 8192 is the base gray a new test camera starts with, so this says that nothing was stored.
    EXPECT_EQ(p->curBaseGray, 8192);
    EXPECT_EQ(p->refBBGray, 1234);
}

TEST(SetBaseGray, GivenReferenceGrayLessZeroSet) {
    QZ_CalibParam cal = telem::cameraCalib();
    Camera cam(64, 48, cal);
    QZ_Param *p = cam.p;
    p->refBBflag = 2;
    p->refBBGray = 7000;
    p->frameInfo.rangeIndex = 0;
    p->frameInfo.subRangeIndex = 3;
    p->pCalibParam->pHEPCoeff[3][6] = 3.0f;  // j = 5 x 0 + 3
    p->frameInfo.curCavTemp = 29.0f;
    p->frameInfo.curZeroSetTemp = 25.0f;    // zero-set gray trunc(3 x 4) = 12
    // The frame content plays no part in this mode: the result comes from refBBGray, and 3000
    // appears nowhere in the expected values.
    std::vector<uint16_t> f(64 * 48, 3000);
    const int32_t s = QZ_SetBaseGray(p, f.data());
    if (s == QZ_ERR_NOT_BUILT) GTEST_SKIP() << "needs the reference path, the response and the zero set";
    ASSERT_EQ(s, QZ_OK);
    // 7000 less the zero-set gray of 12.
    EXPECT_EQ(p->curBaseGray, 6988);
    EXPECT_EQ(p->zeroSetCoeff, 3.0f);
    EXPECT_EQ(p->refBBGray, 7000) << "the host's gray is an input here";
}

TEST(SetBaseGray, GivenReferenceZeroSetRejected) {
    Camera cam;
    QZ_Param *p = cam.p;
    p->refBBflag = 2;
    p->refBBGray = 7000;
    // qz_j gives the coefficient record for the instance's current range and sub-range, so the
    // value lands where the call will look it up.
    p->pCalibParam->pHEPCoeff[qz_j(p)][6] = 3.0f;
    p->frameInfo.curCavTemp = 35.0f;
    p->frameInfo.curZeroSetTemp = 25.0f;  // 10 degC apart with a coefficient: refused
    std::vector<uint16_t> f(64 * 48, 3000);
    const int32_t s = QZ_SetBaseGray(p, f.data());
    if (s == QZ_ERR_NOT_BUILT) GTEST_SKIP() << "needs the reference path, the response and the zero set";
    EXPECT_EQ(s, QZ_ERR_ZERO_SET);
    EXPECT_EQ(p->curBaseGray, 8192);
    EXPECT_EQ(p->zeroSetCoeff, 3.0f) << "written before the compensation";
}

// A zero-set gray that is no number (a NaN coefficient from the block, or a
// NaN temperature) is refused as out of bounds: the base gray is not formed
// from it, and nothing is written.
TEST(SetBaseGray, GivenReferenceNonFiniteZeroSetRefused) {
    // A NaN compares false with every limit, so a check that only asks "too large?" or "too
    // small?" would let it through, and converting it to an integer gray is undefined in C++.
    // Equal temperatures do not hide it: NaN x 0 is NaN, and so is infinity x (25 - 25) in the
    // last row.
    const float nan = std::nanf("");
    struct Case {
        const char *what;
        float coeff, cav, zeroSet;
        uint16_t refGray;
    } cases[] = {
        {"NaN coefficient", nan, 25.0f, 25.0f, 0},
        {"NaN coefficient, largest gray", nan, 25.0f, 25.0f, 16383},
        {"NaN zero-set temperature", 3.0f, 25.0f, nan, 0},
        {"infinite coefficient at the zero-set temperature", INFINITY, 25.0f, 25.0f, 100},
    };
    for (const Case &c : cases) {
        Camera cam;
        QZ_Param *p = cam.p;
        p->refBBflag = 2;
        p->refBBGray = c.refGray;
        p->pCalibParam->pHEPCoeff[qz_j(p)][6] = c.coeff;
        p->frameInfo.curCavTemp = c.cav;
        p->frameInfo.curZeroSetTemp = c.zeroSet;
        std::vector<uint16_t> f(64 * 48, 3000);
        const int32_t s = QZ_SetBaseGray(p, f.data());
        if (s == QZ_ERR_NOT_BUILT) GTEST_SKIP() << "needs the reference path, the response and the zero set";
        EXPECT_EQ(s, QZ_ERR_ZERO_SET) << c.what;
        EXPECT_EQ(p->curBaseGray, 8192) << c.what << ": nothing written";
        EXPECT_EQ(p->refBBGray, c.refGray) << c.what;
    }
}

TEST(SetBaseGray, NoReferenceIsTheOrdinaryBaseGrayAndLogsTheMode) {
    // The twin starts out identical and runs the steps by hand, giving the values that the setter
    // must reproduce.
    Camera cam, twin;
    cam.p->logLevel = 2;
    std::vector<uint16_t> f(64 * 48, 3000);
    testing::internal::CaptureStdout();
    const int32_t s = QZ_SetBaseGray(cam.p, f.data());
    // Fetched before the skip below, because this call also ends the capture; leaving earlier
    // would keep standard output redirected for later tests.
    const std::string out = testing::internal::GetCapturedStdout();
    if (s == QZ_ERR_NOT_BUILT) GTEST_SKIP() << "needs the response coefficients and the base gray";
    ASSERT_EQ(s, QZ_OK);
    EXPECT_NE(out.find("QZ_SetBaseGray:  refBBflag = 0\n"), std::string::npos) << out;
    // The ordinary path is these two steps in this order: response coefficients first, then the
    // base gray.
    ASSERT_EQ(QZ_CalcRealRespnsCoeff(twin.p), QZ_OK);
    ASSERT_EQ(QZ_CalcBaseGray(twin.p), QZ_OK);
    EXPECT_EQ(cam.p->curBaseGray, twin.p->curBaseGray);
    EXPECT_EQ(cam.p->R, twin.p->R);
    EXPECT_EQ(cam.p->baseTemp, twin.p->baseTemp);

    // The mode line appears at level 2 and must be gone at level 3.
    cam.p->logLevel = 3;
    testing::internal::CaptureStdout();
    QZ_SetBaseGray(cam.p, f.data());
    EXPECT_EQ(testing::internal::GetCapturedStdout().find("QZ_SetBaseGray"), std::string::npos);
}

TEST(SetBaseGray, FirstMeasuredReferenceOfTheProcessIsTakenUnsmoothed) {
    {
        // Probed out here because GTEST_SKIP returns from the enclosing function without a value,
        // which the bool lambda below could not do.
        Camera probe;
        if (QZ_CalcRefBBBaseTemp(probe.p) == QZ_ERR_NOT_BUILT || QZ_CalcRealRespnsCoeff(probe.p) == QZ_ERR_NOT_BUILT)
            GTEST_SKIP() << "needs the reference transmittance and the response";
    }
    telem::runInFreshProcess([] {
        bool ok = true;
        // Two instances: the flag belongs to the process, not to an instance.
        Camera a, b;
        // Both start from the same state, so the different results below can only come from the
        // order of the calls: a goes first and takes 8020, b follows and gets (4 x 8000 + 8020) /
        // 5 = 8004.
        for (Camera *cam : {&a, &b}) {
            cam->p->refBBflag = 1;
            cam->p->refBBAvgLen = 5;
            cam->p->curBaseGray = 8000;
        }
        std::vector<uint16_t> f(64 * 48, 8020);
        FRESH_CHECK(ok, QZ_SetBaseGray(a.p, f.data()) == QZ_OK);
        FRESH_CHECK(ok, a.p->curBaseGray == 8020);  // within 30, yet not averaged
        FRESH_CHECK(ok, QZ_SetBaseGray(b.p, f.data()) == QZ_OK);
        FRESH_CHECK(ok, b.p->curBaseGray == 8004);
        FRESH_CHECK(ok, QZ_SetBaseGray(a.p, f.data()) == QZ_OK);
        FRESH_CHECK(ok, a.p->curBaseGray == 8020);  // (4 x 8020 + 8020) / 5
        // Folded into ok because the returned bool is what the lambda reports.
        FRESH_CHECK(ok, a.inst.guardsIntact() && b.inst.guardsIntact());
        return ok;
    });
}

// ---- Frame service key 3 (called directly) ----------------------------------

struct PointBlock {
    QZ_PointTempInput in{};
    // Records 0 and 1 ask for the gray at a position; record 2 brings its own gray. The remaining
    // fields get recognisable junk, so a test can tell what the call wrote and what it left alone.
    PointBlock(const uint16_t *frame, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, uint16_t gray2) {
        in.rec[0].x = x0;
        in.rec[0].y = y0;
        in.rec[1].x = x1;
        in.rec[1].y = y1;
        in.rec[2].gray = gray2;
        // Outside a 64 x 48 frame: a position given in record 2 must be ignored, neither refused
        // nor read.
        in.rec[2].x = 77;
        in.rec[2].y = 88;
        for (auto &r : in.rec) {
            r.temp = 555.0f;
            r.status = 555;
        }
        in.spare = 0xDEADBEEF;
        in.frame = frame;
    }
};

TEST(PointTempProcess, GraysAsMeasuredOrGivenWithoutSmoothing) {
    Camera cam;
    std::vector<uint16_t> f = patternFrame(64, 48);
    for (uint32_t mode : {0u, 2u}) {
        // Built anew for each mode, since the call overwrites the grays and previous grays.
        PointBlock b(f.data(), 3, 4, 63, 47, 9000);
        for (auto &r : b.in.rec) r.prevGray = 0;  // would be irrelevant anyway
        // Previous gray 1398 against a measured 1403: smoothing over 5 would give (4 x 1398 +
        // 1403) / 5 = 1399, so the expected 1403 proves that none took place.
        b.in.rec[0].prevGray = 1000 + 403 - 5;    // within 30, but no smoothing in this mode
        cam.p->refBBAvgLen = 5;
        ASSERT_EQ(QZ_PointTempProcess(cam.p, f.data(), &b.in, mode), QZ_OK);
        const uint16_t want[3] = {1000 + 403, 1000 + 4763, 9000};
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(b.in.rec[k].gray, want[k]) << "record " << k << " mode " << mode;
            // The previous gray is updated even without smoothing, so a later call in mode 1
            // continues from the latest gray.
            EXPECT_EQ(b.in.rec[k].prevGray, want[k]);
        }
        EXPECT_EQ(b.in.rec[0].x, 3u);
        EXPECT_EQ(b.in.rec[0].y, 4u);
        EXPECT_EQ(b.in.rec[1].x, 63u);
        EXPECT_EQ(b.in.rec[1].y, 47u);
        // Record 2 comes back with the frame centre, 64 / 2 and 48 / 2, in place of 77 and 88.
        EXPECT_EQ(b.in.rec[2].x, 32u);
        EXPECT_EQ(b.in.rec[2].y, 24u);
        EXPECT_EQ(b.in.spare, 0xDEADBEEFu);
        EXPECT_EQ(b.in.frame, f.data());
    }
}

TEST(PointTempProcess, SmoothingInMode1) {
    Camera cam;
    cam.p->refBBAvgLen = 5;
    std::vector<uint16_t> f(64 * 48, 0);
    f[10 * 64 + 2] = 8020;
    f[11 * 64 + 3] = 8031;
    // The given gray of record 2 is smoothed like the two measured ones: 7975 is 25 below its
    // previous 8000. The history is carried in the block itself, so no priming call is needed
    // here.
    PointBlock b(f.data(), 2, 10, 3, 11, 7975);
    for (auto &r : b.in.rec) r.prevGray = 8000;
    ASSERT_EQ(QZ_PointTempProcess(cam.p, f.data(), &b.in, 1), QZ_OK);
    EXPECT_EQ(b.in.rec[0].gray, 8004);                    // (4 x 8000 + 8020) / 5
    EXPECT_EQ(b.in.rec[1].gray, 8031);                    // a jump of 31
    EXPECT_EQ(b.in.rec[2].gray, (4 * 8000 + 7975) / 5);   // 7995
    // The smoothed gray, not the raw one, becomes the previous gray, which makes this a running
    // mean over successive calls.
    for (const auto &r : b.in.rec) EXPECT_EQ(r.prevGray, r.gray);
}

TEST(PointTempProcess, TemperaturesComeFromTheConversionOfEachGray) {
    Camera cam;
    QZ_Param *p = cam.p;
    // These three instance values are what the conversion has to use. The loop below passes the
    // same numbers to QZ_Gray2Temp explicitly, so a point converted with other parameters would
    // differ.
    p->tableEmiss = 0.9f;
    p->tableRefTemp = 23.0f;
    p->atm.atmTrsmit = 0.95f;
    std::vector<uint16_t> f(64 * 48, 8500);
    PointBlock b(f.data(), 1, 1, 2, 2, 16000);
    b.in.rec[1].prevGray = 0;
    f[2 * 64 + 2] = 200;  // far below the base gray: no valid temperature
    ASSERT_EQ(QZ_PointTempProcess(p, f.data(), &b.in, 0), QZ_OK);
    const uint16_t grays[3] = {8500, 200, 16000};
    for (int k = 0; k < 3; ++k) {
        QZ_MeasPoint pt{};
        pt.gray = grays[k];
        pt.emiss = 0.9f;
        pt.refTemp = 23.0f;
        float t = 0.0f;
        const int32_t s = QZ_Gray2Temp(&t, p, &pt, 0.95f);
        // Compared with the direct conversion rather than a fixed code: a gray that cannot be
        // converted shows up in its own record while the call as a whole still returns QZ_OK.
        EXPECT_EQ(b.in.rec[k].status, s) << "record " << k;
        // Out-of-range results still carry a temperature; any other failure must replace the 555
        // put there by PointBlock with -273.15.
        const bool written = s == QZ_OK || s == QZ_ERR_ABOVE_RANGE || s == QZ_ERR_BELOW_RANGE;
        EXPECT_EQ(b.in.rec[k].temp, written ? t : -273.15f) << "record " << k;
    }
}

TEST(PointTempProcess, PositionOutsideTheFrameWritesNothing) {
    Camera cam;
    std::vector<uint16_t> f(64 * 48, 5000);
    // 64 and 48 are the first column and row outside. The two large values turn negative when read
    // as signed, -1 and INT32_MIN, and must be refused as well. In the last two cases record 0 is
    // valid, so both positions have to be checked before anything is written.
    const struct {
        uint32_t x0, y0, x1, y1;
    } cases[] = {{64, 0, 1, 1}, {0, 48, 1, 1}, {1, 1, 0xFFFFFFFFu, 1}, {1, 1, 5, 0x80000000u}};
    for (const auto &c : cases) {
        PointBlock b(f.data(), c.x0, c.y0, c.x1, c.y1, 9000);
        const PointBlock before = b;
        EXPECT_EQ(QZ_PointTempProcess(cam.p, f.data(), &b.in, 1), QZ_ERR_VALUE);
        // Compares the whole block, so even a rewritten previous gray, temperature or status of
        // the valid record would fail.
        EXPECT_EQ(std::memcmp(&b.in, &before.in, sizeof b.in), 0);
    }
}

TEST(PointTempProcess, NullArguments) {
    Camera cam;
    std::vector<uint16_t> f(64 * 48, 5000);
    PointBlock b(f.data(), 1, 1, 2, 2, 9000);
    EXPECT_EQ(QZ_PointTempProcess(nullptr, f.data(), &b.in, 0), QZ_ERR_NULL);
    // Refused although the block's own frame pointer is set: the argument is not replaced by it.
    EXPECT_EQ(QZ_PointTempProcess(cam.p, nullptr, &b.in, 0), QZ_ERR_NULL);
    EXPECT_EQ(QZ_PointTempProcess(cam.p, f.data(), nullptr, 0), QZ_ERR_NULL);
}

}  // namespace
