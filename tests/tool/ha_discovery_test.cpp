// `qzrad watch --mqtt-discovery` on a real Mosquitto broker, as Home
// Assistant would see it: retained configurations with their fields and one
// device, a plain value per statistic, the alarm's binary sensor turning on
// and off with the simulated scene, availability going offline when watch
// stops and when it is killed, and the sensors of a removed region cleared
// on the next start.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../live/mosquitto_broker.h"
#include "tool_fixture.h"

namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
using qztooltest::RunResult;

class HaDiscovery : public qztooltest::ToolRun {
protected:
    void SetUp() override {
        ToolRun::SetUp();
        broker_.start();
    }
    // The live scene at ten times its speed: a person walks into the door
    // box (door.max above 30 degC) and out again within 300 frames.
    RunResult watch(const std::string &extra, const std::string &wrap = "", int frames = 300) {
        return shell(wrap + "'" + std::string(QZRAD_TOOL_PATH) +
                     "' watch --simulate --scenario live --fps 50 --speed 10 --frames-limit " + std::to_string(frames) +
                     " --no-stats --mqtt 127.0.0.1:" +
                     std::to_string(broker_.port()) + " --mqtt-rate 5 --roi box:door:55,75,12,12 --alarm 'door.max > 30' " + extra);
    }
    // What the broker keeps retained under a filter now.
    std::map<std::string, std::string> retained(const std::string &filter, size_t atLeast) {
        qztest::Subscriber sub(broker_.port(), "ha-retained-" + std::to_string(++subscribers_), true, filter);
        EXPECT_TRUE(sub.ready(10s));
        sub.waitFor([&](const std::vector<qztest::ReceivedMessage> &m) { return m.size() >= atLeast; }, 5s);
        std::this_thread::sleep_for(300ms);   // nothing more is coming
        std::map<std::string, std::string> out;
        for (const qztest::ReceivedMessage &m : sub.messages())
            if (m.retained) out[m.topic] = m.payload;
        return out;
    }
    qztest::MosquittoBroker broker_{qztest::MosquittoBroker::Config{{}, false, "", "", ""}};
    int subscribers_ = 0;
};

TEST_F(HaDiscovery, SensorsAlarmAndAvailabilityAsHomeAssistantReadsThem) {
    qztest::Subscriber live(broker_.port(), "ha-live", true, "#");
    ASSERT_TRUE(live.ready(10s));
    const RunResult r = watch("--roi box:mug:122,76,46,77 --mqtt-discovery --publish door.max,door.mean,mug.max");
    ASSERT_EQ(r.exitCode, 0) << r.err;

    // The configurations, retained.
    const auto configs = retained("homeassistant/#", 4);
    ASSERT_EQ(configs.size(), 4u) << r.err;
    const std::string door = "homeassistant/sensor/qzrad/door_max/config";
    ASSERT_TRUE(configs.count(door));
    const json c = json::parse(configs.at(door));
    EXPECT_EQ(c["device_class"], "temperature");
    EXPECT_EQ(c["state_class"], "measurement");
    EXPECT_EQ(c["unit_of_measurement"], "\u00b0C");
    EXPECT_EQ(c["state_topic"], "qzrad/sensor/door_max");
    EXPECT_EQ(c["availability_topic"], "qzrad/status");
    EXPECT_EQ(c["unique_id"], "qzrad_door_max");
    EXPECT_EQ(c["device"]["model"], "QZSIM-256 simulated core");
    std::set<std::string> ids;
    for (const auto &[topic, payload] : configs) {
        const json j = json::parse(payload);
        EXPECT_EQ(j["device"], c["device"]) << topic;   // one device
        EXPECT_EQ(j["availability_topic"], "qzrad/status");
        ids.insert(j["unique_id"]);
    }
    EXPECT_EQ(ids.size(), 4u);
    const std::string alarmConfig = "homeassistant/binary_sensor/qzrad/alarm_door_max___30/config";
    ASSERT_TRUE(configs.count(alarmConfig)) << configs.begin()->first;
    const json a = json::parse(configs.at(alarmConfig));
    EXPECT_EQ(a["payload_on"], "ON");
    EXPECT_EQ(a["payload_off"], "OFF");

    // Plain values for each statistic, and the alarm off, then on and off
    // with each of its events.
    const size_t at = r.err.find(" frames, ");
    ASSERT_NE(at, std::string::npos) << r.err;
    const int events = std::atoi(r.err.c_str() + at + 9);
    ASSERT_GE(events, 2) << r.err;
    const std::string alarmTopic = a["state_topic"];
    ASSERT_TRUE(live.waitFor(
        [&](const std::vector<qztest::ReceivedMessage> &m) {
            return std::count_if(m.begin(), m.end(), [&](const qztest::ReceivedMessage &x) { return x.topic == alarmTopic; }) ==
                   events + 1;
        },
        10s));
    std::map<std::string, std::vector<std::string>> states;
    for (const qztest::ReceivedMessage &m : live.messages()) states[m.topic].push_back(m.payload);
    for (const char *t : {"qzrad/sensor/door_max", "qzrad/sensor/door_mean", "qzrad/sensor/mug_max"}) {
        ASSERT_FALSE(states[t].empty()) << t;
        for (const std::string &v : states[t]) {
            size_t used = 0;
            const double x = std::stod(v, &used);
            EXPECT_EQ(used, v.size()) << v;
            EXPECT_GT(x, 0.0);
            EXPECT_LT(x, 200.0);
        }
    }
    const std::vector<std::string> &alarm = states[alarmTopic];
    for (size_t i = 0; i < alarm.size(); ++i) EXPECT_EQ(alarm[i], i % 2 ? "ON" : "OFF") << i;
    // A clean stop leaves the device offline, and the last alarm state kept.
    const auto after = retained("qzrad/#", 2);
    EXPECT_EQ(after.at("qzrad/status"), "offline");
    EXPECT_EQ(after.at(alarmTopic), alarm.back());
}

TEST_F(HaDiscovery, RemovedRegionsLoseTheirSensorsAndAKilledWatchGoesOffline) {
    RunResult r = watch("--roi box:mug:122,76,46,77 --mqtt-discovery --publish door.max,mug.max,mug.mean", "", 20);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_EQ(retained("homeassistant/#", 4).size(), 4u);
    // Without the mug: its sensors go, the door's stay.
    r = watch("--mqtt-discovery", "", 20);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto configs = retained("homeassistant/#", 2);
    EXPECT_EQ(configs.size(), 2u);
    EXPECT_TRUE(configs.count("homeassistant/sensor/qzrad/door_value/config"));
    EXPECT_TRUE(configs.count("homeassistant/binary_sensor/qzrad/alarm_door_max___30/config"));

    // Killed: the broker publishes the last will.
    qztest::Subscriber status(broker_.port(), "ha-status", true, "cam2/status");
    ASSERT_TRUE(status.ready(10s));
    r = watch("--mqtt-discovery --mqtt-prefix cam2", "timeout -s KILL 3 ");
    EXPECT_NE(r.exitCode, 0);
    EXPECT_TRUE(status.waitFor(
        [](const std::vector<qztest::ReceivedMessage> &m) { return !m.empty() && m.back().payload == "offline"; }, 10s));
    const auto messages = status.messages();
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages[messages.size() - 2].payload, "online");
    EXPECT_TRUE(retained("homeassistant/#", 3).count("homeassistant/sensor/cam2/door_value/config"));

    // Refusals.
    r = tool("watch --simulate --mqtt-discovery --frames-limit 1");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("--mqtt-discovery needs --mqtt HOST"), std::string::npos) << r.err;
    r = watch("--mqtt-discovery --publish door.hottest");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("--publish \"door.hottest\""), std::string::npos) << r.err;
    r = watch("--mqtt-discovery --publish pack.max");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("no region \"pack\""), std::string::npos) << r.err;
}

} // namespace
