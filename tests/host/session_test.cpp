// The measurement session on the simulated core: region statistics on the
// map of each region's own object parameters, agreeing with point
// measurements; whole-frame counts of pixels outside the range; alarm
// events at the frames where the scene crosses a rule.
#include <gtest/gtest.h>

#include <cmath>

#include "qzrad/region_text.hpp"
#include "qzrad/session.hpp"
#include "sim_fixture.hpp"

using qzhosttest::SimCore;

namespace {

qzsim::SceneParams params() {
    qzsim::SceneParams p;
    p.emissivity = 0.95;   // the scene's own emissivity
    p.reflectedTemp = 23.0;
    p.distance = 2.0;
    return p;
}

const qzsim::SceneObject &object(const SimCore &sim, const std::string &name) {
    for (const qzsim::SceneObject &o : sim.scene.objects)
        if (o.name == name) return o;
    throw std::logic_error("no object " + name);
}

} // namespace

TEST(Session, RegionsAreMeasuredWithTheirOwnObjectParameters) {
    SimCore sim(params());
    qzrad::Camera cam(sim.calibration, sim.width(), sim.height());
    cam.setObject({1.0, 23.0, 2.0});   // the map's own parameters are wrong for the scene
    const qzsim::SceneObject &face = object(sim, "face"), &mug = object(sim, "hot mug");
    const qzrad::ObjectParams scene{0.95, 23.0, 2.0};
    qzrad::SessionSetup setup;
    setup.regions = {
        qzrad::Region::ellipse("face", face.x0 + 2, face.y0 + 2, face.x1 - face.x0 - 4, face.y1 - face.y0 - 4).with(scene),
        qzrad::Region::box("mug", mug.x0 + 2, mug.y0 + 2, mug.x1 - mug.x0 - 4, mug.y1 - mug.y0 - 4).with(scene),
        qzrad::Region::line("across", 0, sim.height() / 2, sim.width() - 1, sim.height() / 2 + 3),
        qzrad::Region::polygon("corner", {{0, 0}, {12, 0}, {0, 9}}),
    };
    setup.percentiles = {50, 95};
    qzrad::Session session(cam, setup);
    const qzrad::FrameResult &r = session.push(sim.frame(0).data(), cam.frameWords());
    ASSERT_EQ(r.regions.regions.size(), 4u);
    // Each region's pixels, on the map of its parameters, against plain sums.
    for (size_t k = 0; k < setup.regions.size(); ++k) {
        const qzrad::Region &reg = setup.regions[k];
        const std::vector<float> &map = reg.object ? cam.temperatureMap(*reg.object) : cam.temperatureMap();
        const qzrad::RegionMask mask(reg, sim.width(), sim.height());
        double sum = 0, lo = 1e9, hi = -1e9;
        for (uint32_t i : mask.indices()) {
            sum += map[i];
            lo = std::min<double>(lo, map[i]);
            hi = std::max<double>(hi, map[i]);
        }
        const qzrad::RegionStats &s = r.regions.regions[k];
        EXPECT_EQ(s.count, mask.count()) << reg.name;
        EXPECT_NEAR(s.meanC, sum / static_cast<double>(mask.count()), 1e-9) << reg.name;
        EXPECT_EQ(s.minC, lo) << reg.name;
        EXPECT_EQ(s.maxC, hi) << reg.name;
    }
    // With their own emissivity the objects read true; every pixel agrees
    // with the exact point conversion within the table's interpolation.
    EXPECT_NEAR(r.regions.find("face")->meanC, 35.0, 0.05);
    EXPECT_NEAR(r.regions.find("mug")->meanC, qzsim::objectTemp(sim.scene, 1, 0), 0.05);
    const qzrad::RegionMask faceMask(setup.regions[0], sim.width(), sim.height());
    const std::vector<float> &faceMap = cam.temperatureMap(scene);
    for (const qzrad::Point &p : faceMask.pixels())
        ASSERT_NEAR(faceMap[static_cast<size_t>(p.y) * sim.width() + p.x], cam.spot(p.x, p.y, scene).temperatureC, 0.05);
    // The camera's own map, at emissivity 1, reads the face colder.
    EXPECT_LT(r.whole.meanC, 30.0);
    EXPECT_EQ(r.whole.pixels, static_cast<size_t>(sim.width() * sim.height()));
    EXPECT_EQ(r.whole.aboveRange + r.whole.belowRange, 0u);
}

TEST(Session, CountsPixelsOutsideTheRange) {
    SimCore sim;
    qzrad::Camera cam(sim.calibration, sim.width(), sim.height());
    qzrad::Session session(cam, {});
    std::vector<uint16_t> raw = sim.frame(0);
    for (int i = 0; i < 7; ++i) raw[static_cast<size_t>(i)] = 16383;
    for (int i = 7; i < 10; ++i) raw[static_cast<size_t>(i)] = 0;
    const qzrad::FrameResult &r = session.push(raw.data(), raw.size());
    EXPECT_EQ(r.whole.aboveRange, 7u);
    EXPECT_EQ(r.whole.belowRange, 3u);
}

TEST(Session, AlarmsStartAndEndAtTheFramesTheSceneCrossesTheRule) {
    SimCore sim;
    qzrad::Camera cam(sim.calibration, sim.width(), sim.height());
    cam.setObject({1.0, 23.0, 2.0});
    const qzsim::SceneObject &mug = object(sim, "hot mug");
    qzrad::SessionSetup setup;
    setup.regions = {qzrad::Region::spot("mug", mug.spotX, mug.spotY)};
    setup.frameRate = 1.0;
    // The mug cools by Newton's law; frames 0, 300, 600, ... of the scene.
    std::vector<double> truth;
    for (int k = 0; k < 8; ++k) truth.push_back(qzsim::objectTemp(sim.scene, 1, 300 * k));
    const double threshold = (truth[2] + truth[3]) / 2;   // crossed between the third and fourth frame
    setup.rules = {qzrad::parseRule("mug < " + std::to_string(threshold) + " for 2", "cool"),
                   qzrad::parseRule("mug.fall > 0.001/s over 1s", "cooling")};
    qzrad::Session session(cam, setup);
    std::vector<std::pair<uint64_t, std::string>> seen;
    for (int k = 0; k < 8; ++k) {
        const qzrad::FrameResult &r = session.push(sim.frame(300 * k).data(), cam.frameWords());
        EXPECT_NEAR(r.regions.find("mug")->valueC, truth[static_cast<size_t>(k)], 0.02);
        for (const qzrad::AlarmEvent &e : r.events) seen.emplace_back(e.frame, e.rule + ":" + qzrad::alarmEventKindName(e.kind));
    }
    // "cool" holds from frame 3 and starts at its second frame; "cooling"
    // has a rate from frame 1 on (about 0.01 degC/s here).
    const std::vector<std::pair<uint64_t, std::string>> expect = {{1, "cooling:start"}, {4, "cool:start"}};
    EXPECT_EQ(seen, expect);
    EXPECT_EQ(session.activeAlarms(), (std::vector<std::string>{"cool", "cooling"}));
    const std::vector<qzrad::AlarmEvent> taken = session.takeEvents();
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[0].rule, "cooling");
    EXPECT_EQ(taken[1].rule, "cool");
    EXPECT_TRUE(session.takeEvents().empty()) << "taken events are gone";
}

// Sixteen rules that flap on every frame: a session nobody takes events from
// keeps only its window of the newest, counting the rest as dropped, and
// what a caller takes is the newest events in order.
TEST(Session, FlappingRulesStayWithinTheEventWindow) {
    SimCore sim;
    qzrad::Camera cam(sim.calibration, sim.width(), sim.height());
    qzrad::SessionSetup setup;
    setup.regions = {qzrad::Region::spot("s", 5, 5)};
    for (int k = 0; k < 16; ++k) setup.rules.push_back(qzrad::parseRule("s > 100", "r" + std::to_string(k)));
    setup.eventWindow = 200;
    qzrad::Session session(cam, setup);
    std::vector<uint16_t> cool = sim.frame(0), hot = cool;
    hot[static_cast<size_t>(5) * sim.width() + 5] = 16383;
    uint64_t total = 0, lastFrame = 0;
    for (int f = 0; f < 1500; ++f) {
        const qzrad::FrameResult &r = session.push(f % 2 ? hot.data() : cool.data(), cam.frameWords());
        total += r.events.size();
        if (!r.events.empty()) lastFrame = r.frame;
        ASSERT_LE(session.pendingEvents(), 200u);
    }
    ASSERT_EQ(total, 16u * 1499u) << "every frame after the first starts or ends all sixteen";
    EXPECT_EQ(session.pendingEvents(), 200u);
    EXPECT_EQ(session.eventsDropped(), total - 200u);
    const std::vector<qzrad::AlarmEvent> taken = session.takeEvents();
    ASSERT_EQ(taken.size(), 200u);
    EXPECT_EQ(taken.back().frame, lastFrame);
    for (size_t i = 1; i < taken.size(); ++i) ASSERT_LE(taken[i - 1].frame, taken[i].frame);
    EXPECT_EQ(session.pendingEvents(), 0u);
    session.push(cool.data(), cam.frameWords());
    EXPECT_EQ(session.takeEvents().size(), 16u);
    setup.eventWindow = 0;
    EXPECT_THROW(qzrad::Session(cam, setup), std::invalid_argument);
}

TEST(Session, RefusesWhatCannotBeMeasured) {
    SimCore sim;
    qzrad::Camera cam(sim.calibration, sim.width(), sim.height());
    qzrad::SessionSetup setup;
    setup.regions = {qzrad::Region::box("b", 0, 0, 10, 10)};
    setup.rules = {qzrad::parseRule("b.rise > 1/s")};
    try {
        qzrad::Session s(cam, setup);
        FAIL() << "a rate without a frame rate";
    } catch (const std::invalid_argument &e) {
        EXPECT_NE(std::string(e.what()).find("needs a frame rate"), std::string::npos) << e.what();
    }
    setup.frameRate = 10;
    qzrad::Session s(cam, setup);
    EXPECT_THROW(s.setRegions({qzrad::Region::box("other", 0, 0, 5, 5)}), std::invalid_argument);
    EXPECT_EQ(s.setup().regions[0].name, "b") << "a refused change leaves the regions";
    setup.regions = {qzrad::Region::box("big", 0, 0, sim.width() + 1, 10)};
    setup.rules.clear();
    EXPECT_THROW(qzrad::Session(cam, setup), std::invalid_argument);
}

TEST(Session, HeldFramesFeedNoRule) {
    SimCore sim;
    qzrad::Camera cam(sim.calibration, sim.width(), sim.height());
    qzrad::SessionSetup setup;
    setup.regions = {qzrad::Region::box("b", 0, 0, 10, 10)};
    setup.rules = {qzrad::parseRule("b.max > -100")};
    qzrad::Session session(cam, setup);
    qzsim::Telemetry tm;
    tm.holdFlag2 = 1;
    const qzrad::FrameResult &held = session.push(sim.frameWith(0, tm).data(), cam.frameWords());
    EXPECT_TRUE(held.held);
    EXPECT_TRUE(held.regions.regions.empty());
    EXPECT_TRUE(held.events.empty());
    const qzrad::FrameResult &next = session.push(sim.frame(1).data(), cam.frameWords());
    ASSERT_EQ(next.events.size(), 1u);
    EXPECT_EQ(next.events[0].frame, 1u);
}
