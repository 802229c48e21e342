// The first frame's information rows: frames read with the right byte count
// but the wrong width and height are refused before anything is measured,
// and no frame the simulated core writes is.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "qzrad/camera.hpp"
#include "qzrad/error.hpp"
#include "qzrad/frame_check.hpp"
#include "qzrad/session.hpp"
#include "sim_fixture.hpp"

namespace {

using qzhosttest::SimCore;

std::string refusalOf(const qzrad::Calibration &calib, const std::vector<uint16_t> &frame, int w, int h) {
    qzrad::Camera cam(calib, w, h);
    qzrad::Session session(cam, {});
    try {
        session.push(frame.data(), frame.size());
    } catch (const qzrad::FrameGeometryError &e) {
        EXPECT_EQ(e.width(), w);
        EXPECT_EQ(e.height(), h);
        EXPECT_EQ(cam.frameCount(), 0u) << "refused before the camera took the frame";
        return e.what();
    }
    return "";
}

} // namespace

TEST(FrameCheck, WrongSplitsOfTheSameByteCountAreRefusedBeforeMeasuring) {
    const SimCore core;   // 256 x 192
    const std::vector<uint16_t> frame = core.frame(0);
    ASSERT_EQ(frame.size(), 256u * 194u);
    // Every split of the 49664 words into width x (height + 2) with both
    // sides at least 32, and what gives each away.
    struct Case {
        int w, h;
        const char *finding;
    };
    const std::vector<Case> cases = {
        {128, 386, "every internal temperature code is 0"},  // row 0 is the first half of the real row 1
        {64, 774, "every internal temperature code is 0"},
        {32, 1550, "every internal temperature code is 0"},
        {97, 510, "every internal temperature code is 0"},
        {194, 254, "every internal temperature code is 0"},
        {512, 95, "sub-range index"},                     // image pixels in row 0
        {388, 126, "sub-range index"},
        {776, 62, "sub-range index"},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(static_cast<size_t>(c.w) * (c.h + 2), frame.size()) << c.w << "x" << c.h;
        const std::string what = refusalOf(core.calibration, frame, c.w, c.h);
        EXPECT_NE(what.find(c.finding), std::string::npos) << c.w << "x" << c.h << ": " << what;
        EXPECT_NE(what.find("with the frame read as " + std::to_string(c.w) + " x " + std::to_string(c.h) +
                            ": are the frame's width and height right?"),
                  std::string::npos)
            << what;
    }
    // The right split measures.
    EXPECT_EQ(refusalOf(core.calibration, frame, 256, 192), "");
}

TEST(FrameCheck, EachFieldOfTheRowsHasItsRange) {
    const SimCore core;
    const int w = core.width(), h = core.height();
    const qzsim::CameraModel &m = core.model;
    struct Case {
        const char *what;
        int word;
        uint16_t value;
        const char *finding;   // empty: accepted
    };
    const std::vector<Case> cases = {
        {"sub-range 4", 5, 4, ""},
        {"sub-range 5", 5, 5, "sub-range index reads 5, not 0..4"},
        {"hold flag 1 set", 6, 1, ""},
        {"hold flag 1 of 2", 6, 2, "hold flag 1 reads 2, not 0..1"},
        {"hold flag 2 of 2", 7, 2, "hold flag 2 reads 2, not 0..1"},
        {"range 1", 13, 1, ""},
        // The simulated block calibrates ranges 0 and 1 only.
        {"range 2", 13, 2, "range index 2 is not one of the calibration's ranges (0, 1)"},
        {"range 5", 13, 5, "range index reads 5, not 0..4"},
        {"bits 14 and 15 ignored", 13, 0xC001, ""},
        {"sensor at 120 degC", 0, qzsim::temperatureCode(m, 120.0), ""},
        {"sensor at -45 degC", 0, qzsim::temperatureCode(m, -45.0), ""},
        // Codes of this camera reach 88 degC at most (1/64 degC from -40).
        {"sensor at 88 degC", 0, 8191, ""},
        {"cavity at -60 degC", 1, qzsim::temperatureCode(m, -60.0), "the cavity temperature reads -60.0 degC, outside -50.0 degC .. 150.0 degC"},
        {"zero-set at -55.6 degC", 20, 8192 + 1000, "the zero-set temperature reads -55.6 degC"},
        {"HEP reference at -100 degC", 27, qzsim::temperatureCode(m, -100.0), "the HEP reference temperature reads -100.0 degC"},
        // The auxiliary word is not a measured temperature: anything goes.
        {"auxiliary word", 2, 0x1FFF, ""},
    };
    for (const Case &c : cases) {
        std::vector<uint16_t> frame = core.frame(0);
        frame[static_cast<size_t>(w) * h + static_cast<size_t>(c.word)] = c.value;
        std::string what;
        try {
            qzrad::checkInformationRows(core.calibration, 32, frame.data(), frame.size(), w, h);
        } catch (const qzrad::FrameGeometryError &e) {
            what = e.finding();
        }
        if (*c.finding == 0) EXPECT_EQ(what, "") << c.what;
        else EXPECT_NE(what.find(c.finding), std::string::npos) << c.what << ": " << what;
    }
    // Above the span, with a block whose codes reach that far (0.1 degC a
    // step from -40 degC).
    std::vector<uint8_t> block = qzsim::buildCalibration(m);
    const float scale = 0.1f;
    std::memcpy(&block[10220], &scale, 4);
    const qzrad::Calibration coarse = qzrad::Calibration::fromBytes(block);
    std::vector<uint16_t> hot = core.frame(0);
    hot[static_cast<size_t>(w) * h + 0] = 1901;   // 150.1 degC
    try {
        qzrad::checkInformationRows(coarse, 32, hot.data(), hot.size(), w, h);
        ADD_FAILURE() << "a sensor at 150.1 degC";
    } catch (const qzrad::FrameGeometryError &e) {
        EXPECT_NE(std::string(e.finding()).find("the sensor temperature reads 150.1 degC"), std::string::npos) << e.finding();
    }
    hot[static_cast<size_t>(w) * h + 0] = 1899;   // 149.9 degC
    for (int word : {1, 20, 27}) hot[static_cast<size_t>(w) * h + static_cast<size_t>(word)] = 700;   // 30 degC
    EXPECT_NO_THROW(qzrad::checkInformationRows(coarse, 32, hot.data(), hot.size(), w, h));

    // A frame of the wrong size is not a question of the rows.
    std::vector<uint16_t> shorter = core.frame(0);
    shorter.pop_back();
    EXPECT_THROW(qzrad::checkInformationRows(core.calibration, 32, shorter.data(), shorter.size(), w, h), std::invalid_argument);
    try {
        qzrad::checkInformationRows(core.calibration, 32, shorter.data(), shorter.size(), w, h);
    } catch (const qzrad::FrameGeometryError &) {
        ADD_FAILURE() << "a size mismatch is not a geometry finding";
    } catch (const std::invalid_argument &) {
    }
}

TEST(FrameCheck, OwnLayoutOfDetectorType178) {
    const SimCore core;
    const int w = core.width(), h = core.height();
    std::vector<uint16_t> frame = core.frame(0);
    uint16_t *row0 = frame.data() + static_cast<size_t>(w) * h;
    // Word 2 is the sub-range (0: automatic, range 1); word 0 the cavity.
    row0[0] = qzsim::temperatureCode(core.model, 31.0);
    row0[2] = 0;
    EXPECT_NO_THROW(qzrad::checkInformationRows(core.calibration, 178, frame.data(), frame.size(), w, h));
    row0[2] = 3;   // range 0, sub-range 3; word 5 of the standard layout no longer counts
    row0[5] = 9;
    EXPECT_NO_THROW(qzrad::checkInformationRows(core.calibration, 178, frame.data(), frame.size(), w, h));
    row0[2] = 5;
    EXPECT_THROW(qzrad::checkInformationRows(core.calibration, 178, frame.data(), frame.size(), w, h), qzrad::FrameGeometryError);
    row0[2] = 1;
    row0[0] = qzsim::temperatureCode(core.model, -70.0);
    EXPECT_THROW(qzrad::checkInformationRows(core.calibration, 178, frame.data(), frame.size(), w, h), qzrad::FrameGeometryError);
}

TEST(FrameCheck, NoFrameOfTheSimulatedCoreIsRefused) {
    // Every scenario's conditions: both ranges, a cold start, an air step,
    // the reference blackbody, noise, over an hour of the camera's warm-up.
    struct Case {
        qzsim::Scenario scenario;
        int range;
        bool coldStart;
        double airStep;
        double noise;
    };
    const std::vector<Case> cases = {
        {qzsim::Scenario::Steady, 0, false, 0.0, 0.0},     {qzsim::Scenario::Steady, 1, false, 0.0, 2.0},
        {qzsim::Scenario::WarmUp, 0, true, 0.0, 0.0},      {qzsim::Scenario::AmbientStep, 0, false, 5.0, 0.0},
        {qzsim::Scenario::RefBB, 0, true, 0.0, 1.0},       {qzsim::Scenario::Live, 0, false, 0.0, 0.5},
    };
    for (const Case &c : cases) {
        qzsim::SceneParams p;
        p.scenario = c.scenario;
        p.range = c.range;
        p.coldStart = c.coldStart;
        p.airStep = c.airStep;
        p.airStepStart = 120.0;
        p.airStepDuration = 60.0;
        p.noiseSigma = c.noise;
        p.frameRate = 0.1;   // frame f at 10 f seconds
        p.width = 64;
        p.height = 48;
        const SimCore core(p);
        for (int f = 0; f < 400; f += 7) {
            const std::vector<uint16_t> frame = core.frame(f);
            EXPECT_NO_THROW(qzrad::checkInformationRows(core.calibration, 32, frame.data(), frame.size(), 64, 48))
                << qzsim::scenarioName(c.scenario) << " range " << c.range << " frame " << f;
        }
    }
}

TEST(FrameCheck, OnlyUntilTheFirstFrameIsMeasured) {
    // Later frames go to the library as they are: its own check names the
    // field (and a session that refused a first frame checks the next one).
    const SimCore core;
    const int w = core.width(), h = core.height();
    qzrad::Camera cam(core.calibration, w, h);
    qzrad::Session session(cam, {});
    std::vector<uint16_t> bad = core.frame(0);
    bad[static_cast<size_t>(w) * h + 5] = 7;
    EXPECT_THROW(session.push(bad.data(), bad.size()), qzrad::FrameGeometryError);
    const std::vector<uint16_t> good = core.frame(0);
    EXPECT_NO_THROW(session.push(good.data(), good.size()));
    try {
        session.push(bad.data(), bad.size());
        ADD_FAILURE() << "the library takes no sub-range 7";
    } catch (const qzrad::FrameGeometryError &) {
        ADD_FAILURE() << "the second frame is the library's to check";
    } catch (const qzrad::Error &e) {
        EXPECT_EQ(e.status(), -19);
    }
}
