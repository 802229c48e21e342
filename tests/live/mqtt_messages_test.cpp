// The MQTT publisher's plain messages (Home Assistant's states) and the
// retained messages it sends with every connection (its discovery
// configurations), on a real Mosquitto broker: retained where asked, before
// "online", again after a broker restart, in order with the alarm events and
// not counted as statistics or alarm events.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <string>
#include <vector>

#include "live/mosquitto_broker.h"
#include "mqtt_publisher.h"

namespace {

using namespace std::chrono_literals;
using qzrad::live::MqttOptions;
using qzrad::live::MqttPublisher;
using qztest::MosquittoBroker;
using qztest::ReceivedMessage;
using qztest::Subscriber;

MqttOptions options(int port) {
    MqttOptions o;
    o.host = "127.0.0.1";
    o.port = port;
    o.topicPrefix = "qzm";
    o.clientId = "qzrad-test-messages";
    o.reconnectDelay = 20ms;
    o.reconnectDelayMax = 100ms;
    o.connectTimeout = 2s;
    o.log = [](const std::string &) {};
    o.retainedOnConnect = {{"disc/sensor/qzm/a/config", "{\"name\":\"a\"}"}, {"disc/sensor/qzm/gone/config", ""}};
    return o;
}

size_t indexOf(const std::vector<ReceivedMessage> &m, const std::string &topic, const std::string &payload, size_t from = 0) {
    for (size_t i = from; i < m.size(); ++i)
        if (m[i].topic == topic && m[i].payload == payload) return i;
    return m.size();
}

TEST(MqttMessages, RetainedOnEveryConnectionAndPlainStatesInOrder) {
    MosquittoBroker broker;   // persistent: a subscriber resumes across the restart
    broker.start();
    Subscriber sub(broker.port(), "qzm-sub", false, "#");
    ASSERT_TRUE(sub.ready(5s));
    {
        // A configuration left by an earlier run, to be cleared.
        MqttOptions old = options(broker.port());
        old.clientId = "qzrad-test-old";
        old.retainedOnConnect = {{"disc/sensor/qzm/gone/config", "{\"name\":\"gone\"}"}};
        MqttPublisher p(old);
        ASSERT_TRUE(p.waitConnected(5s));
        p.flush(2s);
    }
    MqttPublisher pub(options(broker.port()));
    ASSERT_TRUE(pub.waitConnected(5s));
    EXPECT_TRUE(pub.publishMessage("qzm/binary_sensor/hot", "OFF", true, true));
    pub.publishAlarm({{"rule", "hot"}});
    EXPECT_TRUE(pub.publishMessage("qzm/binary_sensor/hot", "ON", true, true));
    EXPECT_TRUE(pub.publishMessage("qzm/sensor/a_max", "31.50", false, false));
    EXPECT_THROW(pub.publishMessage("qzm/sensor/#", "1", false, false), std::invalid_argument);
    ASSERT_TRUE(sub.waitFor([](const auto &m) { return indexOf(m, "qzm/sensor/a_max", "31.50") < m.size(); }, 5s));

    // After a broker restart the configurations go out again, before
    // "online" (a broker that lost its retained store gets them back).
    broker.stop();
    broker.start();
    ASSERT_TRUE(sub.waitFor(
        [](const auto &m) { return std::count_if(m.begin(), m.end(), [](const auto &x) { return x.payload == "online"; }) >= 3; },
        10s));
    EXPECT_TRUE(pub.flush(5s).complete);
    const auto c = pub.counters();
    EXPECT_EQ(c.alarmsPublished, 1u);   // the states are not alarm events
    EXPECT_EQ(c.statsPublished, 0u);

    const auto m = sub.messages();
    // After the earlier run's "offline": this publisher's first connection.
    const size_t start = indexOf(m, "qzm/status", "offline");
    const size_t config = indexOf(m, "disc/sensor/qzm/a/config", "{\"name\":\"a\"}", start);
    const size_t online = indexOf(m, "qzm/status", "online", start);
    ASSERT_LT(online, m.size());
    EXPECT_LT(config, online);
    EXPECT_LT(indexOf(m, "disc/sensor/qzm/gone/config", "", start), online);   // cleared
    const size_t off = indexOf(m, "qzm/binary_sensor/hot", "OFF"), on = indexOf(m, "qzm/binary_sensor/hot", "ON");
    ASSERT_LT(on, m.size());
    EXPECT_LT(off, on);

    // What a later subscriber finds retained.
    Subscriber late(broker.port(), "qzm-late", true, "#");
    ASSERT_TRUE(late.waitFor([](const auto &x) { return x.size() >= 3; }, 5s));
    std::this_thread::sleep_for(300ms);
    const auto kept = late.messages();
    EXPECT_LT(indexOf(kept, "disc/sensor/qzm/a/config", "{\"name\":\"a\"}"), kept.size());
    EXPECT_LT(indexOf(kept, "qzm/binary_sensor/hot", "ON"), kept.size());
    EXPECT_EQ(indexOf(kept, "qzm/sensor/a_max", "31.50"), kept.size());   // not retained
    for (const auto &x : kept) EXPECT_NE(x.topic, "disc/sensor/qzm/gone/config");
}

} // namespace
