// The simulated camera core on its own: forward model against hand
// computations, the calibration block read through the library's typed
// view, the information rows decoded by the rules of the telemetry format,
// and the frames against their ground truth.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "base/calib_param.h"
#include "qzsim.h"

namespace {

using qzsim::CameraModel;

// Decoding of a telemetry temperature code as the camera format defines it:
// low 14 bits; bit 13 a sign over a 13-bit magnitude (8193 is -1 step).
double decodeCode(uint16_t word, double scale, double offset) {
    const int t = word & 0x3FFF;
    const int s = t < 8192 ? t : 8192 - t;
    return s * scale + offset;
}

TEST(SimForwardModel, DetectorGrayMatchesHandValues) {
    const CameraModel cam;
    // 0.985 x (464000 / (exp(1430 / 308.15) - 0.95) - 840) + 20, worked
    // separately: 3644.742.
    EXPECT_NEAR(qzsim::detectorGray(cam, 0, 308.15), 3644.742, 0.01);
    // The two ranges span the 14-bit gray range over their temperatures.
    EXPECT_NEAR(qzsim::detectorGray(cam, 0, 253.15), 807.539, 0.01);
    EXPECT_NEAR(qzsim::detectorGray(cam, 0, 423.15), 15283.500, 0.01);
    EXPECT_NEAR(qzsim::detectorGray(cam, 1, 273.15), 805.959, 0.01);
    EXPECT_NEAR(qzsim::detectorGray(cam, 1, 873.15), 15730.653, 0.01);
    // Monotonic over both ranges, at least 20 gray per degree in range 0.
    for (double t = -20; t < 150; t += 1.0)
        EXPECT_GT(qzsim::detectorGray(cam, 0, t + 274.15) - qzsim::detectorGray(cam, 0, t + 273.15), 20.0) << t;
    for (double t = 0; t < 600; t += 5.0)
        EXPECT_GT(qzsim::detectorGray(cam, 1, t + 278.15), qzsim::detectorGray(cam, 1, t + 273.15)) << t;
}

TEST(SimForwardModel, TransmittanceFollowsTheDistanceFit) {
    const CameraModel cam;
    EXPECT_DOUBLE_EQ(qzsim::transmittance(cam, 0, 1.0), 1.0);           // at the calibration distance
    EXPECT_NEAR(qzsim::transmittance(cam, 0, 1001.0), 0.9658, 1e-12);   // 0.0008 - 0.035 + 1 for 1 km beyond
    EXPECT_NEAR(qzsim::transmittance(cam, 0, 0.5), 1.00001, 1e-12);     // nearer: short slope, above 1
    EXPECT_NEAR(qzsim::transmittance(cam, 1, 1001.0), 1.0 - 0.028 + 0.0006, 1e-12);
}

TEST(SimForwardModel, RadianceBalance) {
    // Object, reflected surroundings and air all at one temperature: the
    // camera sees that temperature, whatever e and tau (within the 3e-8
    // by which 0.97 + 0.029999971 exceeds 1: 2.3e-6 K at 300 K).
    for (double e : {0.1, 0.5, 0.97, 1.0})
        for (double tau : {0.5, 0.9, 1.0})
            EXPECT_NEAR(qzsim::blackbodyEquivalent(300.0, e, 300.0, 300.0, tau), 300.0, 3e-6) << e << " " << tau;
    // e = 1, tau = 1: To^4 = 0.97 Tb^4 + 0.029999971 Ta^4.
    const double tb = qzsim::blackbodyEquivalent(353.15, 1.0, 250.0, 296.15, 1.0);
    EXPECT_NEAR(std::pow(353.15, 4), 0.97 * std::pow(tb, 4) + 0.029999971 * std::pow(296.15, 4), 1e-12 * std::pow(353.15, 4));
    // A worked case: 60 degC object, e 0.9, tau 0.98, reflected 40, air 23:
    // W = 0.882 To^4 + 0.098 Tr^4 + 0.02 Ta^4, Tb = ((W - 0.03 Ta^4) / 0.97)^(1/4) = 331.6161 K.
    EXPECT_NEAR(qzsim::blackbodyEquivalent(333.15, 0.9, 313.15, 296.15, 0.98), 331.6161, 1e-4);
    // Low emissivity: the reflected temperature dominates.
    EXPECT_NEAR(qzsim::blackbodyEquivalent(400.0, 0.01, 300.0, 300.0, 1.0), 300.0, 2.0);
}

TEST(SimCalibration, BlockReadThroughTheLibraryView) {
    const CameraModel cam;
    const std::vector<uint8_t> b = qzsim::buildCalibration(cam);
    ASSERT_EQ(b.size(), sizeof(QZ_CalibParam));
    QZ_CalibParam c;
    std::memcpy(&c, b.data(), sizeof c);
    EXPECT_EQ(c.version, 1029u); // quadratic rise compensation against the HEP reference
    EXPECT_EQ(c.calibSize, 14336u);
    EXPECT_EQ(c.detectorType, 32u);
    EXPECT_STREQ(c.model, "QZSIM-256 simulated core");
    EXPECT_EQ(c.rangeMinTemp[0], -20.0f);
    EXPECT_EQ(c.rangeMaxTemp[0], 150.0f);
    EXPECT_EQ(c.rangeMinTemp[1], 0.0f);
    EXPECT_EQ(c.rangeMaxTemp[1], 600.0f);
    EXPECT_EQ(c.rangeMaxTemp[2], 0.0f);
    for (int r = 0; r < 2; ++r)
        for (int s = 0; s < 5; ++s) {
            const int j = 5 * r + s;
            EXPECT_EQ(c.planckStd[j][0], static_cast<float>(cam.planck[r].R));
            EXPECT_EQ(c.planckStd[j][1], 1430.0f);
            EXPECT_EQ(c.planckStd[j][2], static_cast<float>(cam.planck[r].O));
            EXPECT_EQ(c.planckStd[j][3], 0.95f);
            EXPECT_EQ(c.lensRangeRec[j][QZ_LR_COEFF0], 20.0f);
            EXPECT_EQ(c.lensRangeRec[j][QZ_LR_COEFF1], 0.985f);
            EXPECT_EQ(c.lensRangeRec[j][QZ_LR_ALT_BASE_TEMP], 0.0f);
            EXPECT_EQ(c.calibCavTemp[j], 31.0f);
            EXPECT_EQ(c.calibAtmTemp[j], 23.0f);
            EXPECT_EQ(c.pHEPCoeff[j][0], 0.85f);
            EXPECT_EQ(c.pHEPCoeff[j][2], 2.5f);
            EXPECT_EQ(c.pHEPCoeff[j][3], 0.05f);
            EXPECT_EQ(c.pHEPCoeff[j][4], 0.004f);
            EXPECT_EQ(c.pHEPCoeff[j][6], 2.0f);
            EXPECT_EQ(c.rspnsCoeff[j][0], -0.0015f);
            EXPECT_EQ(c.rspnsCoeff[j][1], -0.00002f);
            EXPECT_EQ(c.calibHepRefTemp[j], 25.0f);
        }
    EXPECT_EQ(c.atmRec[0][QZ_ATM_CALIB_DIST], 1.0f);
    EXPECT_EQ(c.atmRec[0][QZ_ATM_CALIB_OBJ_DIAMETER], 0.0f);
    EXPECT_EQ(c.distRec[0][0], -0.02f);
    EXPECT_EQ(c.distRec[0][1], -0.035f);
    EXPECT_EQ(c.distRec[0][2], 0.0008f);
    EXPECT_EQ(c.tempCodeScale, 0.015625f);
    EXPECT_EQ(c.riseEstRec[0], 8.0f);
    EXPECT_EQ(c.riseEstRec[6], 8.0f);
    EXPECT_EQ(c.tempCodeOffset, -40.0f);
    EXPECT_EQ(c.calibOptTrnsmit, 1.0f);
    EXPECT_EQ(c.calibVerNum[0], 1);
    EXPECT_EQ(c.calibVerNum[3], 7);
    EXPECT_EQ(c.calibVerYear, 26);
    EXPECT_EQ(c.calibVerMonth, 11);
    EXPECT_EQ(c.calibVerDay, 5);
    EXPECT_EQ(c.gainSwitchTemp[0], 120.0f);
    EXPECT_EQ(c.gainTemp[1], 580.0f);
    EXPECT_EQ(c.gainLevelNum, 2.0f);
    // Current form: no alternative marker, no lens records, no calibrated lens.
    uint32_t marker;
    std::memcpy(&marker, &b[QZ_ALT_MARKER_OFFSET], 4);
    EXPECT_EQ(marker, 0u);
    EXPECT_EQ(qz_lensHepSel(&c), 0.0f);
    for (unsigned L = 1; L <= 4; ++L) EXPECT_EQ(qz_lensFlag(&c, L), 0.0f);
    // The base gray at the calibration cavity temperature lies well inside
    // the 14-bit range in both ranges.
    for (int r = 0; r < 2; ++r) {
        const double g = qzsim::detectorGray(cam, r, cam.calibCavTemp + 273.15);
        EXPECT_GT(g, 500.0);
        EXPECT_LT(g, 16000.0);
    }
}

TEST(SimTelemetry, TemperatureCodes) {
    const CameraModel cam;
    struct Case {
        double t;
        uint16_t code;
    } cases[] = {{31.0, 4544}, {-40.0, 0}, {-45.0, 8192 + 320}, {25.0, 4160}, {87.984375, 8191}, {1000.0, 8191}};
    for (const Case &c : cases) {
        EXPECT_EQ(qzsim::temperatureCode(cam, c.t), c.code) << c.t;
        if (c.t < 100) {
            EXPECT_DOUBLE_EQ(decodeCode(c.code, 0.015625, -40.0), c.t) << c.t;
        }
    }
}

TEST(SimTelemetry, InformationRowsLayout) {
    const CameraModel cam;
    qzsim::Telemetry tm;
    tm.sensorTemp = 30.5;
    tm.cavTemp = 31.0;
    tm.auxTemp = 32.0;
    tm.zeroSetTemp = 29.0;
    tm.hepRefTemp = 25.0;
    tm.subRangeIndex = 3;
    tm.rangeIndex = 1;
    tm.holdFlag1 = 1;
    tm.airTemp = -12.345;
    tm.humidity = 47.5;
    tm.lensTransmit = 0.875;
    tm.lensDiffGray = -37;
    // Even and odd widths: row 1 starts 4 x floor(width / 2) bytes after row 0.
    for (int width : {256, 33}) {
        std::vector<uint16_t> buf(2 * static_cast<size_t>(width) + 8, 0xBEEF);
        qzsim::encodeInfoRows(cam, tm, width, buf.data());
        for (size_t i = 2 * static_cast<size_t>(width); i < buf.size(); ++i) EXPECT_EQ(buf[i], 0xBEEF) << "wrote past the rows";
        const uint16_t *r0 = buf.data();
        EXPECT_DOUBLE_EQ(decodeCode(r0[0], 0.015625, -40.0), 30.5);
        EXPECT_DOUBLE_EQ(decodeCode(r0[1], 0.015625, -40.0), 31.0);
        EXPECT_DOUBLE_EQ(decodeCode(r0[2], 0.015625, -40.0), 32.0);
        EXPECT_EQ(r0[5], 3);
        EXPECT_EQ(r0[6], 1);
        EXPECT_EQ(r0[7], 0);
        EXPECT_EQ(r0[13], 1);
        EXPECT_DOUBLE_EQ(decodeCode(r0[20], 0.015625, -40.0), 29.0);
        EXPECT_DOUBLE_EQ(decodeCode(r0[27], 0.015625, -40.0), 25.0);
        const uint8_t *r1 = reinterpret_cast<const uint8_t *>(buf.data()) + 4 * (width / 2);
        auto dword = [r1](int i) {
            int32_t v;
            std::memcpy(&v, r1 + 4 * i, 4);
            return v;
        };
        EXPECT_EQ(dword(4), -12345);
        EXPECT_EQ(dword(5), 47500);
        EXPECT_EQ(dword(12), 875);
        EXPECT_EQ(dword(13), -37);
    }
}

TEST(SimScene, ObjectsAndTheirTemperatures) {
    const CameraModel cam;
    qzsim::SceneParams p;
    const qzsim::Scene s = qzsim::makeScene(cam, p);
    EXPECT_EQ(s.background, 23.0);
    ASSERT_EQ(s.objects.size(), 4u);
    struct Want {
        const char *name;
        double lo, hi;
    } want[] = {{"face", 34.0, 36.0}, {"hot mug", 60.0, 90.0}, {"cold pack", 3.0, 7.0}, {"reference blackbody", 30.0, 60.0}};
    for (size_t i = 0; i < 4; ++i) {
        const qzsim::SceneObject &o = s.objects[i];
        EXPECT_EQ(o.name, want[i].name);
        EXPECT_GE(o.temp, want[i].lo);
        EXPECT_LE(o.temp, want[i].hi);
        EXPECT_GE(o.x0, 0);
        EXPECT_LE(o.x1, p.width);
        EXPECT_LE(o.y1, p.height);
        // The spot lies on the object itself.
        EXPECT_EQ(s.owner[static_cast<size_t>(o.spotY) * p.width + o.spotX], static_cast<int>(i)) << o.name;
    }
    // A face-sized region: a fair part of the frame.
    size_t face = 0;
    for (int8_t v : s.owner) face += v == 0;
    EXPECT_GT(face, s.owner.size() / 20);
    // The mug cools by Newton's law towards the 23 degC air, time constant
    // 1200 s, one frame a second: 23 + 57 exp(-4 / 1200) after 4 frames.
    EXPECT_DOUBLE_EQ(qzsim::objectTemp(s, 1, 0), 80.0);
    EXPECT_NEAR(qzsim::objectTemp(s, 1, 4), 79.8103163, 1e-7);
    EXPECT_DOUBLE_EQ(qzsim::objectTemp(s, -1, 4), 23.0);
}

TEST(SimFrame, PixelsRowsAndTruth) {
    const CameraModel cam;
    qzsim::SceneParams p;
    p.width = 64;
    p.height = 48;
    p.emissivity = 0.9;
    p.reflectedTemp = 30.0;
    p.distance = 50.0;
    const qzsim::Scene s = qzsim::makeScene(cam, p);
    const qzsim::Frame f = qzsim::renderFrame(cam, s, 2);
    ASSERT_EQ(f.raw.size(), 64u * 50u);
    ASSERT_EQ(f.truth.size(), 64u * 48u);
    for (size_t i = 0; i < f.truth.size(); ++i) {
        const double t = qzsim::objectTemp(s, s.owner[i], 2);
        ASSERT_EQ(f.truth[i], static_cast<float>(t)) << i;
        // Gray written out step by step: transmittance, radiance balance,
        // detector response, rounded.
        const double tau = 1.0 + (-0.035 * 0.049 + 0.0008 * 0.049 * 0.049);
        const double tb = qzsim::blackbodyEquivalent(t + 273.15, 0.9, 303.15, 296.15, tau);
        ASSERT_EQ(f.raw[i], std::lround(qzsim::detectorGray(cam, 0, tb))) << i;
    }
    // The rows behind the image carry the calibration state and range 0.
    const uint16_t *r0 = f.raw.data() + 64 * 48;
    EXPECT_DOUBLE_EQ(decodeCode(r0[1], 0.015625, -40.0), 31.0);
    EXPECT_DOUBLE_EQ(decodeCode(r0[20], 0.015625, -40.0), 31.0);
    EXPECT_EQ(r0[13], 0);
    EXPECT_EQ(r0[5], 2);
    int32_t air;
    std::memcpy(&air, reinterpret_cast<const uint8_t *>(r0) + 4 * 32 + 16, 4);
    EXPECT_EQ(air, 23000);
}

TEST(SimFrame, NoiseIsSeededAndSized) {
    const CameraModel cam;
    qzsim::SceneParams p;
    p.noiseSigma = 4.0;
    p.seed = 7;
    const qzsim::Scene s = qzsim::makeScene(cam, p);
    const qzsim::Frame a = qzsim::renderFrame(cam, s, 1), b = qzsim::renderFrame(cam, s, 1);
    EXPECT_EQ(a.raw, b.raw);
    p.seed = 8;
    const qzsim::Frame c = qzsim::renderFrame(cam, qzsim::makeScene(cam, p), 1);
    EXPECT_NE(a.raw, c.raw);
    EXPECT_NE(a.raw, qzsim::renderFrame(cam, s, 2).raw);
    EXPECT_EQ(a.truth, c.truth);
    // Over the image the noise has about the requested spread and no bias.
    double sum = 0, sum2 = 0;
    const size_t n = a.truth.size();
    for (size_t i = 0; i < n; ++i) {
        const double d = a.raw[i] - qzsim::sceneGray(cam, p, qzsim::objectTemp(s, s.owner[i], 1));
        sum += d;
        sum2 += d * d;
    }
    const double mean = sum / n, sd = std::sqrt(sum2 / n - mean * mean);
    EXPECT_NEAR(mean, 0.0, 0.1);
    EXPECT_NEAR(sd, std::sqrt(16.0 + 1.0 / 12.0), 0.15); // plus the rounding to whole grays
}

} // namespace
