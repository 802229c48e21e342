// The camera's two smoothing services (frame services 3 and 7) in host
// types: the same numbers as the C service on an instance set up alike, the
// averaging state carried by the caller's record, and refusals that leave
// that state as it was.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "qzrad.h"
#include "qzrad/camera.hpp"
#include "qzrad/error.hpp"
#include "sim_fixture.hpp"

using qzhosttest::SimCore;

namespace {

uint32_t bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

// Frame service 3 on the C interface, for comparison.
struct RawSpots {
    QZ_PointTempInput block{};
    void call(qzrad::Camera &cam, uint32_t mode) {
        block.frame = cam.frameData();
        unsigned char out[60];
        ASSERT_EQ(QZ_SubFunction(cam.handle(), QZ_SUB_POINT_GRAY, &block, sizeof block, out, sizeof out, mode), QZ_OK);
        std::memcpy(block.rec, out, sizeof out);
    }
};

TEST(CameraSmoothing, SpotGraysAsTheServiceGivesThemAveragedOverFrames) {
    SimCore sim;
    qzrad::Camera cam(sim.calibration, sim.width(), sim.height());
    qzrad::Camera ref(sim.calibration, sim.width(), sim.height());
    std::vector<uint16_t> raw = sim.frame(0);
    const qzsim::SceneObject &a = sim.scene.objects[0], &b = sim.scene.objects[1];
    const size_t at = static_cast<size_t>(a.spotY) * sim.width() + a.spotX;

    qzrad::SmoothedSpots s;
    s.spots[0].x = a.spotX;
    s.spots[0].y = a.spotY;
    s.spots[1].x = b.spotX;
    s.spots[1].y = b.spotY;
    RawSpots c;
    c.block.rec[0].x = static_cast<uint32_t>(a.spotX);
    c.block.rec[0].y = static_cast<uint32_t>(a.spotY);
    c.block.rec[1].x = static_cast<uint32_t>(b.spotX);
    c.block.rec[1].y = static_cast<uint32_t>(b.spotY);

    // Per frame: the first spot's gray moved by `step`, the host gray given.
    // Mode 0 first, then 1: a move within 30 grays is averaged over 5
    // frames, a larger one taken at once.
    const struct {
        int step;
        uint16_t hostGray;
        uint32_t mode;
    } frames[] = {{0, 8000, 0}, {20, 8010, 1}, {20, 8100, 1}, {-200, 8100, 1}};
    const uint16_t first = raw[at];
    uint16_t expectA = first, expectHost = 0;
    for (const auto &f : frames) {
        raw[at] = static_cast<uint16_t>(raw[at] + f.step);
        cam.push(raw);
        ref.push(raw);
        s.spots[2].gray = f.hostGray;
        c.block.rec[2].gray = f.hostGray;
        cam.smoothedSpots(s, f.mode);
        c.call(ref, f.mode);
        const int moveA = std::abs(int(raw[at]) - int(expectA)), moveHost = std::abs(int(f.hostGray) - int(expectHost));
        expectA = f.mode == 1 && moveA <= 30 ? static_cast<uint16_t>((4u * expectA + raw[at]) / 5u) : raw[at];
        expectHost = f.mode == 1 && moveHost <= 30 ? static_cast<uint16_t>((4u * expectHost + f.hostGray) / 5u) : f.hostGray;
        EXPECT_EQ(s.spots[0].gray, expectA) << "frame step " << f.step;
        EXPECT_EQ(s.spots[2].gray, expectHost) << "host gray " << f.hostGray;
        for (size_t k = 0; k < 3; ++k) {
            EXPECT_EQ(s.spots[k].gray, c.block.rec[k].gray) << k;
            EXPECT_EQ(s.previousGrays[k], c.block.rec[k].prevGray) << k;
            EXPECT_EQ(bits(static_cast<float>(s.spots[k].temperatureC)), bits(c.block.rec[k].temp)) << k;
            EXPECT_EQ(c.block.rec[k].status, QZ_OK) << k;
            EXPECT_EQ(s.spots[k].status, qzrad::RangeStatus::InRange) << k;
        }
        // The positions stay the caller's.
        EXPECT_EQ(s.spots[0].x, a.spotX);
        EXPECT_EQ(s.spots[1].y, b.spotY);
    }
    EXPECT_NE(expectA, first);
}

TEST(CameraSmoothing, SpotRefusalsKeepTheStateAndRangesAreStatuses) {
    SimCore sim;
    qzrad::Camera cam(sim.calibration, sim.width(), sim.height());
    qzrad::SmoothedSpots s;
    EXPECT_THROW(cam.smoothedSpots(s, 0), std::logic_error); // no frame yet
    cam.push(sim.frame(0));
    s.spots[2].gray = 5000;
    cam.smoothedSpots(s, 0);
    const qzrad::SmoothedSpots before = s;
    qzrad::SmoothedSpots outside = s;
    outside.spots[1].x = sim.width();
    EXPECT_THROW(cam.smoothedSpots(outside, 1), std::invalid_argument);
    outside = s;
    outside.spots[0].y = -1;
    EXPECT_THROW(cam.smoothedSpots(outside, 1), std::invalid_argument);
    qzrad::SmoothedSpots hot = s;
    hot.spots[2].gray = 16384;
    EXPECT_THROW(cam.smoothedSpots(hot, 1), std::invalid_argument);
    EXPECT_EQ(hot.previousGrays, before.previousGrays);
    EXPECT_EQ(hot.spots[0].gray, before.spots[0].gray);
    // Above and below the range are statuses of the readings, not errors.
    qzrad::SmoothedSpots range = s;
    range.spots[0].gray = range.spots[1].gray = 0;
    range.spots[2].gray = 16383;
    std::vector<uint16_t> raw = sim.frame(1);
    raw[static_cast<size_t>(range.spots[0].y) * sim.width() + range.spots[0].x] = 0;
    cam.push(raw);
    cam.smoothedSpots(range, 0);
    EXPECT_EQ(range.spots[0].status, qzrad::RangeStatus::BelowRange);
    EXPECT_EQ(range.spots[2].status, qzrad::RangeStatus::AboveRange);
    EXPECT_EQ(range.previousGrays[2], 16383);
}

TEST(CameraSmoothing, TemperaturesAveragedUnlessTheyJump) {
    SimCore sim;
    qzrad::Camera cam(sim.calibration, sim.width(), sim.height());
    qzrad::TemporalSmoothing t;
    t.thresholdC = 2.0;
    t.length = 4;
    const double now[4] = {20.0, 30.0, 40.0, 50.0}, state[4] = {20.5, 31.5, 45.0, 48.0};
    for (size_t k = 0; k < 4; ++k) {
        t.current[k].x = static_cast<int>(k);
        t.current[k].gray = 1000 + static_cast<uint32_t>(k);
        t.current[k].temperatureC = now[k];
        t.current[k].status = k == 3 ? qzrad::RangeStatus::AboveRange : qzrad::RangeStatus::InRange;
        t.smoothed[k].temperatureC = state[k];
    }
    EXPECT_TRUE(cam.smoothTemperatures(t));
    // Within 2 degC: ((N - 1) x old + new) / N in single precision; 2 or
    // more: the new temperature.
    const float avg0 = (3.0f * 20.5f + 20.0f) / 4.0f, avg1 = (3.0f * 31.5f + 30.0f) / 4.0f;
    EXPECT_EQ(bits(static_cast<float>(t.smoothed[0].temperatureC)), bits(avg0));
    EXPECT_EQ(bits(static_cast<float>(t.smoothed[1].temperatureC)), bits(avg1));
    EXPECT_EQ(t.smoothed[2].temperatureC, 40.0);
    EXPECT_EQ(t.smoothed[3].temperatureC, 50.0);
    // Everything but the temperature is the current reading's.
    for (size_t k = 0; k < 4; ++k) {
        EXPECT_EQ(t.smoothed[k].x, t.current[k].x);
        EXPECT_EQ(t.smoothed[k].gray, t.current[k].gray);
        EXPECT_EQ(t.smoothed[k].status, t.current[k].status);
    }
    // Every reading jumps: nothing averaged.
    for (size_t k = 0; k < 4; ++k) t.current[k].temperatureC = now[k] + 10.0;
    EXPECT_FALSE(cam.smoothTemperatures(t));
    EXPECT_EQ(t.smoothed[0].temperatureC, 30.0);
    // An averaging length of 0 is refused and changes nothing.
    const qzrad::TemporalSmoothing before = t;
    t.length = 0;
    t.current[0].temperatureC = 30.5;
    EXPECT_THROW(cam.smoothTemperatures(t), qzrad::Error);
    EXPECT_EQ(t.smoothed[0].temperatureC, before.smoothed[0].temperatureC);
}

} // namespace
