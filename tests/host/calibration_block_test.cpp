// The calibration block written from its fields: the simulated core's
// nominal model written through the writer is the core's own block, byte for
// byte, and measures the same; blocks the camera could not measure with are
// refused before anything is written.
#include <gtest/gtest.h>

#include <cmath>

#include "qzrad/calibration_block.hpp"
#include "qzrad/camera.hpp"
#include "sim_fixture.hpp"

using qzrad::CalibrationBlockWriter;

namespace {

// The model's fields as a factory would state them, through the writer.
CalibrationBlockWriter fromModel(const qzsim::CameraModel &cam) {
    // Starts from an empty writer, so a field of the core's block that is not set here shows up as
    // a byte difference in the first test.
    CalibrationBlockWriter w;
    w.setVersion(cam.version);
    w.setDetectorType(cam.detectorType);
    w.setModel(cam.model);
    for (int r = 0; r < 2; ++r) {
        w.setRange(r, cam.rangeMin[r], cam.rangeMax[r]);
        const qzsim::Planck &p = cam.planck[r];
        // The five entries of a range get the same values, except that the reference points are
        // worked out from the response set just above.
        for (int s = 0; s < 5; ++s) {
            w.setCalibTemps(r, s, {cam.calibSensorTemp, cam.calibCavTemp, cam.calibAtmTemp, cam.calibHepRefTemp});
            w.setResponse(r, s, {p.R, p.B, p.O, p.F});
            w.setLens(r, s, cam.lensGain, cam.lensOffset);
            // Kelvin, as the formula below needs: 20, 50 and 100 degC for range 0, with 300 degC
            // as the top point of range 1.
            const std::array<double, 3> bb = {293.15, 323.15, r == 0 ? 373.15 : 573.15};
            std::array<double, 3> g{};
            // The gray the model gives for a black body at that temperature. If exp(B / T) were 11
            // with F = 1, R = 1000 and O = 20, the gray would be 1000 / 10 + 20 = 120. The points
            // therefore lie exactly on the response curve they accompany.
            for (int i = 0; i < 3; ++i) g[i] = p.R / (std::exp(p.B / bb[i]) - p.F) + p.O;
            w.setReferencePoints(r, s, bb, g);
            w.setDrift(r, s, {cam.selfEmission, cam.hepKnee, cam.hepLinear, cam.hepQuadratic, cam.selfEmissionPerK, cam.zeroSetCoeff});
            // The model has two rate coefficients; the other two places are written as zero.
            w.setResponseRate(r, s, {cam.respRate[0], cam.respRate[1], 0.0, 0.0});
        }
        w.setAtmosphere(r, 1.0, 1.0, cam.calibDistance);
        w.setDistanceFit(r, cam.distFit[r][0], cam.distFit[r][1], cam.distFit[r][2]);
    }
    w.setTemperatureCode(cam.tempCodeScale, cam.tempCodeOffset);
    w.setOpticsTransmittance(cam.opticsTransmit);
    w.setRiseEstimation({cam.riseEst[0], cam.riseEst[1], cam.riseEst[2], cam.riseEst[3], cam.riseEst[4], cam.riseEst[5], cam.riseEst[6]});
    w.setVersionInfo({1, 2, 0, 7}, 26, 11, 5);
    w.setGainSwitch({120.0, 140.0, 550.0, 580.0}, 2.0);
    return w;
}

} // namespace

TEST(CalibrationBlockWriter, NominalModelGivesTheCoresOwnBlockAndReadings) {
    qzsim::SceneParams sp;
    sp.scenario = qzsim::Scenario::WarmUp;
    // The scenario name alone does not set the scene; this call returns the parameters that go
    // with it.
    sp = qzsim::scenarioParams(sp.scenario, sp);
    qzhosttest::SimCore sim(sp);
    const CalibrationBlockWriter w = fromModel(sim.model);
    // Compared as bytes before the block is loaded, so a difference here lies in the writer and
    // not in the reading back.
    EXPECT_EQ(w.bytes(), qzsim::buildCalibration(sim.model));
    const qzrad::Calibration written = w.build();
    EXPECT_EQ(written.sha256(), sim.calibration.sha256());
    EXPECT_EQ(written.info().model, sim.model.model);
    EXPECT_TRUE(written.info().warnings.empty());
    // The readings through a warm-up (the drift coefficients at work).
    qzrad::Camera a(written, sim.width(), sim.height()), b(sim.calibration, sim.width(), sim.height());
    for (int f : {0, 40, 200}) {
        // Both cameras get the same frame in the same order, so whatever state they keep between
        // pushes stays alike.
        const auto raw = sim.frame(f);
        a.push(raw);
        b.push(raw);
        // Equality without a tolerance is right here: the same coefficients and the same raw data
        // must give the same floats.
        EXPECT_EQ(a.temperatureMap(), b.temperatureMap()) << "frame " << f;
        EXPECT_EQ(a.spot(60, 80).temperatureC, b.spot(60, 80).temperatureC);
    }
}

TEST(CalibrationBlockWriter, ChangedFieldsReadBackAndMoveTheMeasurement) {
    qzhosttest::SimCore sim;
    // Starting from a finished block keeps the fields that are not set below, so the change under
    // test is the only one.
    CalibrationBlockWriter w(qzsim::buildCalibration(sim.model));
    w.setModel("QZSIM-256 simulated core unit 7 (fitted)");
    qzrad::BlockResponse p = w.response(0, 2);
    p.O += 25.0;
    // Written to all five entries of range 0, so the effect on the reading does not hinge on which
    // of them the camera uses.
    for (int s = 0; s < 5; ++s) w.setResponse(0, s, p);
    qzrad::BlockDrift d = w.drift(0, 2);
    d.zeroSet = 1.25;
    w.setDrift(0, 2, d);
    // The block stores floats, so the value read back is the rounded one and the expectation is
    // rounded the same way. 1.25 below is exact in a float and needs no cast.
    EXPECT_EQ(w.response(0, 3).O, static_cast<float>(p.O));
    EXPECT_EQ(w.drift(0, 2).zeroSet, 1.25);
    // A field of the drift record that was read and written back unchanged keeps its value.
    EXPECT_EQ(w.drift(0, 2).riseLinear, static_cast<float>(sim.model.hepLinear));
    const qzrad::Calibration c = w.build();
    EXPECT_EQ(c.info().model, "QZSIM-256 simulated core unit 7 (fitted)");
    qzrad::Camera a(c, sim.width(), sim.height()), b(sim.calibration, sim.width(), sim.height());
    a.push(sim.frame(0));
    b.push(sim.frame(0));
    // A higher offset in the response: the same gray is a colder object.
    EXPECT_LT(a.spot(60, 80).temperatureC, b.spot(60, 80).temperatureC - 0.1);
}

TEST(CalibrationBlockWriter, RefusesBlocksTheCameraCannotMeasureWith) {
    qzhosttest::SimCore sim;
    const std::vector<uint8_t> nominal = qzsim::buildCalibration(sim.model);
    struct Case {
        const char *what, *message;
        // A plain function pointer is enough because the lambdas capture nothing. The setters take
        // these values; the refusal has to come from build(), which sees the fields together.
        void (*change)(CalibrationBlockWriter &);
    } cases[] = {
        {"negative R", "R, B and the lens gain", [](CalibrationBlockWriter &w) { auto p = w.response(1, 3); p.R = -p.R; w.setResponse(1, 3, p); }},
        {"gray beyond 14 bits", "outside 0..16383", [](CalibrationBlockWriter &w) { auto p = w.response(0, 0); p.R *= 3; w.setResponse(0, 0, p); }},
        {"negative grays", "outside 0..16383", [](CalibrationBlockWriter &w) { w.setLens(0, 4, 0.985, -3000.0); }},
        {"zero lens gain", "lens gain", [](CalibrationBlockWriter &w) { w.setLens(1, 1, 0.0, 20.0); }},
        {"F too high for the range", "does not rise", [](CalibrationBlockWriter &w) { auto p = w.response(1, 0); p.F = 6.0; w.setResponse(1, 0, p); }},
    };
    for (const Case &k : cases) {
        // A new writer for each case, so one bad field does not mask the next.
        CalibrationBlockWriter w(nominal);
        k.change(w);
        try {
            w.build();
            ADD_FAILURE() << k.what << " was accepted";
        } catch (const std::invalid_argument &e) {
            EXPECT_NE(std::string(e.what()).find(k.message), std::string::npos) << k.what << ": " << e.what();
        }
    }
    CalibrationBlockWriter w(nominal);
    // From here the setters themselves refuse: an index outside the table, a text that is too long
    // or not printable, a number that is not finite, a range without extent.
    EXPECT_THROW(w.setResponse(5, 0, {}), std::invalid_argument);
    EXPECT_THROW(w.setDrift(0, -1, {}), std::invalid_argument);
    EXPECT_THROW(w.setModel(std::string(64, 'x')), std::invalid_argument);
    EXPECT_THROW(w.setModel("tab\there"), std::invalid_argument);
    EXPECT_THROW(w.setLens(0, 0, NAN, 0.0), std::invalid_argument);
    EXPECT_THROW(w.setVersion(1032), std::invalid_argument);
    EXPECT_THROW(w.setRange(0, 10.0, 10.0), std::invalid_argument);
    std::vector<uint8_t> legacy = nominal;
    // Low byte first: 0x01 0x04 reads as 0x0401 = 1025.
    legacy[0] = 0x01;
    legacy[1] = 0x04;   // version 1025
    // The braces matter: with parentheses around a plain name the statement would declare a new
    // variable called legacy and construct nothing from the bytes.
    EXPECT_THROW(CalibrationBlockWriter{legacy}, std::invalid_argument);
    EXPECT_THROW(CalibrationBlockWriter(std::vector<uint8_t>(100)), std::invalid_argument);
    // A writer with no fields set has nothing the camera could measure with.
    EXPECT_THROW(CalibrationBlockWriter().build(), std::invalid_argument);
}
