// A measurement session: the one streaming core under `qzrad measure`,
// `watch` and `view`. Each frame goes through the camera; the session then
// measures the whole frame, every region (on the map of its own object
// parameters), the isotherm bands and the alarm rules, and hands the result
// to whatever sinks the command has (console, files, MQTT, the viewer).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "qzrad/alarms.hpp"
#include "qzrad/camera.hpp"
#include "qzrad/export.hpp"
#include "qzrad/regions.hpp"

namespace qzrad {

struct QZRAD_HOST_API SessionSetup {
    std::vector<Region> regions;
    std::vector<Isotherm> isotherms;
    std::vector<AlarmRule> rules;
    std::vector<double> percentiles;   // reported for every region (the rules add theirs)
    // Frames per second, for the frame times that rates of change use;
    // 0 when the source states none (rules with a rate are then refused).
    double frameRate = 0.0;
    // Alarm events the session keeps for takeEvents() (1 or more): when more
    // arrive before a caller takes them, the oldest go (eventsDropped()
    // counts them), so a session that nobody takes events from stays in
    // constant memory whatever the alarm rate.
    size_t eventWindow = 1024;
};

// The whole frame on the camera's own map: its extremes and mean (held
// frames: NaN) and how many pixels lie outside the calibrated range.
struct QZRAD_HOST_API FrameSummary {
    double minC = 0.0, maxC = 0.0, meanC = 0.0;
    Point minAt, maxAt;
    size_t pixels = 0, belowRange = 0, aboveRange = 0;
};

struct QZRAD_HOST_API FrameResult {
    uint64_t frame = 0;          // index from 0
    double timeS = 0.0;          // frame / frameRate (NaN without a rate)
    bool held = false;           // the camera held the frame: no statistics, no rule fed
    FrameSummary whole;
    FrameStats regions;          // in the order of the setup
    std::vector<AlarmEvent> events;
};

class QZRAD_HOST_API Session {
public:
    // Checks the regions against the camera's frame size and the rules
    // against the regions (std::invalid_argument naming the region or rule).
    Session(Camera &camera, SessionSetup setup);

    // One raw frame (Camera::push, then the measurements). The result stays
    // valid until the next push. Until the first frame has been measured,
    // its information rows are checked first (checkInformationRows in
    // frame_check.hpp): FrameGeometryError for frames read with the wrong
    // width and height.
    const FrameResult &push(const uint16_t *frame, size_t words);
    const FrameResult &pushSwap(std::vector<uint16_t> &frame);
    // Camera::pushBorrowed, then the measurements: the words stay the
    // camera's frame until the next push.
    const FrameResult &pushBorrowed(const uint16_t *frame, size_t words);
    const FrameResult &last() const noexcept { return result_; }

    Camera &camera() noexcept { return *camera_; }
    const SessionSetup &setup() const noexcept { return setup_; }
    const StatsOptions &statsOptions() const noexcept { return options_; }
    // Replaces the regions (a viewer drawing boxes), keeping the rules: a
    // rule whose region goes away is refused (std::invalid_argument) and
    // nothing changes.
    void setRegions(std::vector<Region> regions);
    void setIsotherms(std::vector<Isotherm> isotherms);
    // Rules in alarm now (names).
    std::vector<std::string> activeAlarms() const;
    // The events not taken yet, oldest first (at most setup().eventWindow),
    // handed over: the next call returns only what came after. Each frame's
    // own events are in its FrameResult as well.
    std::vector<AlarmEvent> takeEvents();
    // Events waiting to be taken, and those that fell out of the window
    // untaken since the session started.
    size_t pendingEvents() const noexcept { return pending_.size(); }
    uint64_t eventsDropped() const noexcept { return dropped_; }

private:
    void compile();
    void measure();

    Camera *camera_;
    SessionSetup setup_;
    StatsOptions options_;
    RegionSet set_;
    AlarmEngine engine_;
    FrameResult result_;
    struct Order {
        ObjectParams object;
        TableOrder order;
    };
    std::vector<Order> orders_;        // of the tables of the last frame
    uint64_t ordersBuilt_ = ~uint64_t{0};
    std::deque<AlarmEvent> pending_;
    uint64_t dropped_ = 0;
    uint64_t next_ = 0;
};

// Frame summary of a map and its grays (NaN pixels skipped): the extremes with
// the first pixel of each in raster order, the mean, the range counts. The
// mean is summed in lanes (see session.cpp), within 2 n u max|x| (u = 2^-53)
// of the raster-order double sum.
QZRAD_HOST_API FrameSummary summarise(const std::vector<float> &mapC, const uint16_t *gray, int width, int height, int32_t grayFirst,
                       int32_t grayLast);

} // namespace qzrad
