// The MQTT publisher of `qzrad watch` against a real Mosquitto broker: what a
// subscriber receives, across a broker restart, under queue pressure, with
// credentials and TLS, and at a clean stop.
#include "mqtt_publisher.h"

#include "live/mosquitto_broker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

using namespace std::chrono_literals;
using qzrad::live::MqttCounters;
using qzrad::live::MqttError;
using qzrad::live::MqttOptions;
using qzrad::live::MqttPublisher;
using qztest::MosquittoBroker;
using qztest::ReceivedMessage;
using qztest::Subscriber;
using qztest::freePort;
using ::testing::HasSubstr;

namespace {

// Options for a broker on this machine, with the back-off kept short.
MqttOptions localOptions(int port, const std::string &prefix = "qzt") {
    // Callers change single fields of what this returns, so the defaults here have to pass the
    // publisher's own checks.
    MqttOptions o;
    o.host = "127.0.0.1";
    o.port = port;
    o.topicPrefix = prefix;
    // The client id is fixed, and an MQTT broker closes the older of two connections with the same
    // id. Two publishers made from these options must therefore not be alive on one broker
    // together, which is why tests that need two in turn end the first one's scope before they
    // build the second.
    o.clientId = "qzrad-test-publisher";
    o.reconnectDelay = 20ms;
    o.reconnectDelayMax = 100ms;
    o.connectTimeout = 2s;
    o.log = [](const std::string &) {};
    return o;
}

// Gives the parsed payloads of one topic in arrival order, repeated copies included. The parser
// throws on text that is not JSON, so the status topic, whose payloads are the bare words "online"
// and "offline", has to go through statuses() instead.
std::vector<nlohmann::json> payloadsOn(const std::vector<ReceivedMessage> &messages,
                                       const std::string &topic) {
    std::vector<nlohmann::json> out;
    for (const auto &m : messages)
        if (m.topic == topic) out.push_back(nlohmann::json::parse(m.payload));
    return out;
}

// Sequence numbers in arrival order with duplicates kept, so a caller can check order and count
// resends. An event without "seq" throws here.
std::vector<uint64_t> alarmSeqs(const std::vector<ReceivedMessage> &messages,
                                const std::string &prefix = "qzt") {
    std::vector<uint64_t> seqs;
    for (const auto &j : payloadsOn(messages, prefix + "/alarm")) seqs.push_back(j.at("seq"));
    return seqs;
}

// True when 1..n all arrived.
bool allAlarms(const std::vector<ReceivedMessage> &messages, uint64_t n) {
    // The set folds repeated copies. With n distinct values, smallest 1 and largest n, there is no
    // room for a gap: for n = 5, {1,2,3,4,6} has the right size but ends in 6, and {1,2,3,5} has
    // one too few. A number above n fails as well. The n == 0 test comes first because an empty
    // set has no first element to read.
    std::set<uint64_t> seen;
    for (uint64_t s : alarmSeqs(messages)) seen.insert(s);
    return seen.size() == n && (n == 0 || (*seen.begin() == 1 && *seen.rbegin() == n));
}

// The topic is spelled out, so this works just for publishers that use the default prefix of
// localOptions().
std::vector<std::string> statuses(const std::vector<ReceivedMessage> &messages) {
    std::vector<std::string> out;
    for (const auto &m : messages)
        if (m.topic == "qzt/status") out.push_back(m.payload);
    return out;
}

// Returns the full path and overwrites a file of the same name. The temporary stream is closed at
// the end of its statement, so the text is on file before chmod runs. The mode is set explicitly
// because the one given at creation depends on the umask, and the credentials tests need exact
// permission bits.
std::string writeFile(const std::string &dir, const std::string &name, const std::string &text,
                      mode_t mode = 0600) {
    const std::string path = dir + "/" + name;
    std::ofstream(path) << text;
    chmod(path.c_str(), mode);
    return path;
}

} // namespace

// The subscriber has to be ready before the publisher exists: statistics and alarm events are not
// retained, so whatever is sent ahead of the subscription would never reach it.
TEST(MqttPublisher, SubscriberReceivesStatisticsAlarmsAndRetainedStatus) {
    MosquittoBroker broker;
    broker.start();
    Subscriber sub(broker.port(), "qzt-sub", true, "qzt/#");
    ASSERT_TRUE(sub.ready(5s));

    MqttPublisher pub(localOptions(broker.port()));
    ASSERT_TRUE(pub.waitConnected(5s));
    EXPECT_EQ(pub.endpoint(), "127.0.0.1:" + std::to_string(broker.port()));
    for (int frame = 0; frame < 40; ++frame) {
        // The return value is the sequence number, counted from 1: frame 0 gets 1 and frame 39
        // gets 40. Alarm events have a count of their own, so the fifth alarm is number 5 although
        // 36 statistics have gone out by then.
        EXPECT_EQ(pub.publishStats({{"frame", frame}, {"regions", {{{"name", "box"}, {"max", 36.5}}}}}),
                  static_cast<uint64_t>(frame + 1));
        // True for frames 3, 11, 19, 27 and 35, which makes the five alarm events awaited below;
        // event i (from 0) carries frame 8 * i + 3.
        if (frame % 8 == 3)
            pub.publishAlarm({{"rule", "fever"}, {"frame", frame}, {"state", "raised"}});
    }
    ASSERT_TRUE(sub.waitFor(
        [](const auto &m) { return payloadsOn(m, "qzt/stats").size() == 40 && allAlarms(m, 5); },
        5s));

    const auto messages = sub.messages();
    const auto stats = payloadsOn(messages, "qzt/stats");
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(stats[i].at("frame"), i);
        EXPECT_EQ(stats[i].at("seq"), i + 1);
        EXPECT_EQ(stats[i].at("regions")[0].at("max"), 36.5);
    }
    const auto alarms = payloadsOn(messages, "qzt/alarm");
    ASSERT_EQ(alarms.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(alarms[i].at("seq"), i + 1);
        EXPECT_EQ(alarms[i].at("frame"), 8 * i + 3);
        EXPECT_EQ(alarms[i].at("rule"), "fever");
    }
    for (const auto &m : messages) {
        if (m.topic != "qzt/status") {
            EXPECT_FALSE(m.retained) << m.topic;
        }
    }
    // Exactly one status also shows that the connection did not drop and come back during the
    // stream.
    EXPECT_THAT(statuses(messages), ::testing::ElementsAre("online"));

    // "online" is retained: a subscriber arriving later sees it at once.
    Subscriber late(broker.port(), "qzt-late", true, "qzt/status");
    ASSERT_TRUE(late.waitFor([](const auto &m) { return !m.empty(); }, 5s));
    EXPECT_EQ(late.messages()[0].payload, "online");
    EXPECT_TRUE(late.messages()[0].retained);

    // The subscriber may have the events before the PUBACKs reached the
    // publisher; after flush every one is acknowledged.
    EXPECT_TRUE(pub.counters().connected);
    EXPECT_TRUE(pub.flush(5s).complete);
    const MqttCounters c = pub.counters();
    EXPECT_EQ(c.statsPublished, 40u);
    EXPECT_EQ(c.alarmsPublished, 5u);
    // The counters are unsigned, so small values cannot cancel out: a zero sum means that none of
    // the four moved.
    EXPECT_EQ(c.statsDropped + c.alarmsDropped + c.reconnects + c.queued, 0u);
}

TEST(MqttPublisher, NoAlarmEventLostWhenTheBrokerRestartsMidStream) {
    MosquittoBroker broker;
    broker.start();
    // A persistent session on a persistent broker: what reaches the broker
    // while this subscriber is away waits for it.
    auto sub = std::make_unique<Subscriber>(broker.port(), "qzt-restart-sub", false, "qzt/#");
    ASSERT_TRUE(sub->ready(5s));

    MqttOptions options = localOptions(broker.port());
    // A small, known window lets the test wait until it is exactly full, and enters the limit on
    // duplicates at the end.
    options.maxInflight = 5;
    // Declared before the publisher and so destroyed after it: the log callback holds references
    // to both the lines and the mutex and may still be called while the publisher shuts down.
    std::vector<std::string> logLines;
    std::mutex logMutex;
    options.log = [&](const std::string &line) {
        std::lock_guard<std::mutex> lock(logMutex);
        logLines.push_back(line);
    };
    MqttPublisher pub(options);
    ASSERT_TRUE(pub.waitConnected(5s));

    constexpr uint64_t kEvents = 300;
    // Shared between the measuring thread and this one. It is set after both publish calls, so
    // produced == i means that event i has already been handed over.
    std::atomic<uint64_t> produced{0};
    std::atomic<int64_t> slowestCallUs{0};
    std::thread measuring([&] {
        for (uint64_t i = 1; i <= kEvents; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            // This thread is the sole source of alarm events, so the returned number equals the
            // event's own count as long as nothing is refused.
            EXPECT_EQ(pub.publishAlarm({{"event", i}}), i);
            pub.publishStats({{"frame", i}});
            const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                                std::chrono::steady_clock::now() - t0)
                                .count();
            // A plain compare and store is enough, because no other thread writes this value.
            if (us > slowestCallUs) slowestCallUs = us;
            produced = i;
            // The pause keeps the stream running across the whole outage: 300 events take at least
            // 1.2 s, the broker is frozen soon after event 80, and an absence of 600 ms uses up at
            // most about 150 more.
            std::this_thread::sleep_for(4ms);
        }
    });
    while (produced < 80) std::this_thread::sleep_for(1ms);
    // What the subscriber got before it went away (a new one resumes the
    // session after the restart): all of it, up to its disconnect.
    sub->stop();
    // Copied before the subscriber is destroyed. Its successor on the same session is not sent
    // again what was acknowledged here, so the final checks need both lists.
    const std::vector<ReceivedMessage> before = sub->messages();
    sub.reset();
    // A broker that hangs before it goes: a full window of events sent and
    // never read, which only a resend after reconnecting delivers.
    broker.freeze();
    // In flight means sent but not acknowledged, and a frozen broker acknowledges nothing, so the
    // count climbs to the window of 5 and stays there. The loop gives up after 2000 rounds and
    // leaves it to the check below to report a window that did not fill.
    for (int i = 0; i < 2000 && pub.counters().alarmsInFlight < 5; ++i)
        std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(50ms);  // more events wait behind the window
    EXPECT_EQ(pub.counters().alarmsInFlight, 5u) << "the window of unacknowledged events";
    broker.stop();
    // Read after the stop, so events with a higher number were produced while no broker was there
    // to take them.
    const uint64_t atStop = produced;
    // The broker stays away for 600 ms and 40 events at least (a loaded
    // machine measures more slowly, the test waits for it).
    const auto awaySince = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(600ms);
    // The number of rounds is bounded, so a measuring thread that stalls shows up as a failed
    // check below and not as a test that hangs.
    for (int i = 0; i < 20000 && produced < atStop + 40; ++i) std::this_thread::sleep_for(1ms);
    // The snapshot has to be taken before the broker starts again; after that the publisher may
    // reconnect and drain its queue at any moment.
    const MqttCounters during = pub.counters();
    const auto awayMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - awaySince);
    broker.start();
    // The same client id, again without a clean session: the broker then treats this as the
    // subscriber that left and hands over what it kept for it.
    sub = std::make_unique<Subscriber>(broker.port(), "qzt-restart-sub", false, "qzt/#");
    ASSERT_TRUE(sub->ready(5s));
    // Must come before the flush, since a publisher that has been flushed accepts no further
    // events and the thread would get 0 back.
    measuring.join();

    // Measuring went on while the broker was away and the events queued.
    EXPECT_GE(produced.load(), atStop + 40);
    EXPECT_FALSE(during.connected);
    // At least 40 events came after the stop and none of them could be acknowledged, so they must
    // still be held by the publisher.
    EXPECT_GE(during.queuedAlarms, 40u);
    // A call that waited for the network would have waited for the whole
    // absence of the broker.
    EXPECT_LT(slowestCallUs.load(), 500000) << "a publish call waited on the network";
    EXPECT_GE(awayMs.count(), 600);

    const auto flushed = pub.flush(5s);
    EXPECT_TRUE(flushed.complete);
    EXPECT_EQ(flushed.alarmsUndelivered, 0u);
    // Takes its argument by value, so the subscriber's own list stays as it is. Putting the
    // earlier messages in front joins the two subscribers' lists into one stream in arrival order.
    auto withBefore = [&before](std::vector<ReceivedMessage> m) {
        m.insert(m.begin(), before.begin(), before.end());
        return m;
    };
    ASSERT_TRUE(sub->waitFor([&](const auto &m) { return allAlarms(withBefore(m), kEvents); }, 10s))
        << ::testing::PrintToString(alarmSeqs(withBefore(sub->messages()))) << "\n"
        << broker.log();

    // QoS 1 is at least once: every event there, first copies in sequence
    // order. A copy is repeated only when it was in flight as a connection
    // ended: the publisher's window at each of its reconnects, and the
    // broker's window towards the subscriber when the subscriber left. How
    // many of those were in flight depends on timing; never more than that.
    std::vector<uint64_t> firstCopies;
    std::set<uint64_t> seen;
    std::size_t duplicates = 0;
    // insert() reports false in its second member for a number already seen. Arrivals 1 2 3 2 3 4
    // give the first copies 1 2 3 4 and two duplicates.
    for (uint64_t s : alarmSeqs(withBefore(sub->messages()))) {
        if (seen.insert(s).second)
            firstCopies.push_back(s);
        else
            ++duplicates;
    }
    // Stops the test on a wrong count, because the loop below reads kEvents elements without
    // looking at the size.
    ASSERT_EQ(firstCopies.size(), kEvents);
    for (uint64_t i = 0; i < kEvents; ++i) ASSERT_EQ(firstCopies[i], i + 1) << "out of order";
    const MqttCounters c = pub.counters();
    // With a window of 5 and one reconnect, the publisher may account for 5 repeated copies, to
    // which the broker's own window towards the subscriber is added.
    EXPECT_LE(duplicates, options.maxInflight * c.reconnects + MosquittoBroker::kInflightToSubscriber);

    EXPECT_EQ(c.alarmsPublished, kEvents);
    EXPECT_EQ(c.alarmsDropped, 0u);
    EXPECT_GE(c.reconnects, 1u);
    std::lock_guard<std::mutex> lock(logMutex);
    EXPECT_THAT(::testing::PrintToString(logLines), HasSubstr("lost"));
}

TEST(MqttPublisher, QueueBoundDropsOldestStatisticsFirstAndKeepsAlarmsToTheHardBound) {
    MosquittoBroker broker;
    broker.start();
    auto sub = std::make_unique<Subscriber>(broker.port(), "qzt-bound-sub", false, "qzt/#");
    // The subscriber connects once just to create its session on the broker, then leaves. Events
    // that arrive after the restart are then held for it, even if the publisher reconnects first.
    ASSERT_TRUE(sub->ready(5s));
    sub.reset();
    broker.stop();  // the publisher starts with the broker away

    MqttOptions options = localOptions(broker.port());
    // Two limits are at work: above 4 entries statistics give way, and alarm events may go beyond
    // that up to 6.
    options.queueLimit = 4;
    options.alarmHardLimit = 6;
    std::vector<std::string> logLines;
    std::mutex logMutex;
    options.log = [&](const std::string &line) {
        std::lock_guard<std::mutex> lock(logMutex);
        logLines.push_back(line);
    };
    MqttPublisher pub(options);
    // An absent broker gives false once the timeout is over. That differs from refused credentials
    // or an unknown host, for which waitConnected throws.
    EXPECT_FALSE(pub.waitConnected(100ms));

    // Each step: what is queued afterwards (S = statistics, A = alarm, by
    // sequence number) and the returned sequence number (0 = not queued).
    struct Step {
        char kind;
        uint64_t returned;
        const char *queue;
    };
    // S4 meets a full queue and pushes out S1; A2, A3 and A4 then push out S2, S3 and S4 in turn.
    // The fifth S finds alarm events alone and is itself turned away, so it returns 0. A5 and A6
    // go past the limit of 4, and the seventh A meets the hard bound of 6.
    const Step script[] = {
        {'S', 1, "S1"},          {'S', 2, "S1 S2"},       {'A', 1, "S1 S2 A1"},
        {'S', 3, "S1 S2 A1 S3"}, {'S', 4, "S2 A1 S3 S4"}, {'A', 2, "A1 S3 S4 A2"},
        {'A', 3, "A1 S4 A2 A3"}, {'A', 4, "A1 A2 A3 A4"}, {'S', 0, "A1 A2 A3 A4"},
        {'A', 5, "A1 A2 A3 A4 A5"}, {'A', 6, "A1 A2 A3 A4 A5 A6"},
        {'A', 0, "A1 A2 A3 A4 A5 A6"},  // hard bound: refused and reported
    };
    std::string queue;
    uint64_t statsSeq = 0, alarmSeq = 0;
    for (const Step &step : script) {
        // Just the chosen branch is evaluated, so each count advances for its own kind. It counts
        // attempts, not acceptances.
        const uint64_t got = step.kind == 'S' ? pub.publishStats({{"n", ++statsSeq}})
                                              : pub.publishAlarm({{"n", ++alarmSeq}});
        EXPECT_EQ(got, step.returned) << step.kind << " -> " << step.queue;
    }
    MqttCounters c = pub.counters();
    // S1 to S4 were pushed out and the fifth was never queued; both ways of losing a statistics
    // object go into the same counter.
    EXPECT_EQ(c.statsDropped, 5u);
    EXPECT_EQ(c.alarmsDropped, 1u);
    EXPECT_EQ(c.queuedAlarms, 6u);
    // The total equals the number of queued alarm events, so no statistics remain in the queue.
    EXPECT_EQ(c.queued, 6u);
    {
        // The lock is held for this block alone. Kept any longer, it would hold up the publisher's
        // log callback while the broker comes back.
        std::lock_guard<std::mutex> lock(logMutex);
        EXPECT_THAT(::testing::PrintToString(logLines), HasSubstr("more than 4 alarm events wait"));
        EXPECT_THAT(::testing::PrintToString(logLines), HasSubstr("ALARM EVENTS LOST"));
    }

    broker.start();
    sub = std::make_unique<Subscriber>(broker.port(), "qzt-bound-sub", false, "qzt/#");
    ASSERT_TRUE(sub->ready(5s));
    EXPECT_TRUE(pub.flush(5s).complete);
    ASSERT_TRUE(sub->waitFor([](const auto &m) { return allAlarms(m, 6); }, 5s));
    const auto messages = sub->messages();
    // No duplicates are expected here, unlike after a restart in mid-stream: this publisher had no
    // earlier connection on which an event could have been left unacknowledged.
    EXPECT_THAT(alarmSeqs(messages), ::testing::ElementsAre(1, 2, 3, 4, 5, 6));
    EXPECT_TRUE(payloadsOn(messages, "qzt/stats").empty());
}

// The broker away while far more alarm events come than the queue may hold,
// a statistics object with each as watch sends them: alarm events are kept
// up to the hard bound exactly (statistics dropped first to make room), every
// one beyond it is refused and counted, one by one; after the broker returns
// a subscriber receives exactly the kept ones, and acknowledged plus refused
// is every event.
TEST(MqttPublisher, HardBoundHoldsExactlyWithTheBrokerAwayPastIt) {
    MosquittoBroker broker;
    broker.start();
    auto sub = std::make_unique<Subscriber>(broker.port(), "qzt-hard-sub", false, "qzt/#");
    ASSERT_TRUE(sub->ready(5s));
    sub.reset();
    broker.stop();

    MqttOptions options = localOptions(broker.port());
    options.queueLimit = 50;
    options.alarmHardLimit = 400;
    std::atomic<int> lostLines{0};
    options.log = [&](const std::string &line) {
        // Searching backwards from position 0 can match just at the start of the line, so this
        // tests for a prefix without scanning the rest.
        if (line.rfind("ALARM EVENTS LOST", 0) == 0) ++lostLines;
    };
    MqttPublisher pub(options);
    EXPECT_FALSE(pub.waitConnected(50ms));

    constexpr uint64_t kEvents = 2500;
    uint64_t refused = 0, misnumbered = 0, overBound = 0;
    for (uint64_t i = 1; i <= kEvents; ++i) {
        pub.publishStats({{"frame", i}});
        const uint64_t got = pub.publishAlarm({{"event", i}});
        if (got == 0) ++refused;
        // Event 400 must return 400 and event 401 must return 0. Counting mismatches gives one
        // readable failure where a check in the loop could print thousands of lines.
        if (got != (i <= options.alarmHardLimit ? i : 0)) ++misnumbered;
        if (pub.counters().queuedAlarms > options.alarmHardLimit) ++overBound;
    }
    EXPECT_EQ(misnumbered, 0u) << "the first 400 kept with their numbers, every later one refused";
    EXPECT_EQ(overBound, 0u) << "the hard bound held after every call";
    // 2500 events less the 400 kept leaves 2100 refused.
    EXPECT_EQ(refused, kEvents - options.alarmHardLimit);
    MqttCounters c = pub.counters();
    EXPECT_EQ(c.alarmsDropped, refused);
    EXPECT_EQ(c.queuedAlarms, options.alarmHardLimit);
    EXPECT_EQ(c.queued, options.alarmHardLimit) << "no statistics left beside the alarm events";
    // No statistics object survives. The queue first fills to 50 entries with 25 of each kind,
    // then new arrivals push out the oldest statistics; from event 50 on it holds alarm events
    // alone and later statistics are turned away at once.
    EXPECT_EQ(c.statsDropped, kEvents);
    // With 2100 refusals the reports fall on the 1st, the 1000th and the 2000th.
    EXPECT_EQ(lostLines.load(), 3) << "reported at the first refusal and every thousandth";

    broker.start();
    sub = std::make_unique<Subscriber>(broker.port(), "qzt-hard-sub", false, "qzt/#");
    ASSERT_TRUE(sub->ready(5s));
    const auto flushed = pub.flush(10s);
    EXPECT_TRUE(flushed.complete);
    EXPECT_EQ(flushed.alarmsUndelivered, 0u);
    ASSERT_TRUE(sub->waitFor([&](const auto &m) { return allAlarms(m, options.alarmHardLimit); }, 10s));
    sub->stop();
    std::set<uint64_t> distinct;
    for (uint64_t seq : alarmSeqs(sub->messages())) distinct.insert(seq);
    EXPECT_EQ(distinct.size(), options.alarmHardLimit);
    EXPECT_EQ(*distinct.rbegin(), options.alarmHardLimit) << "no refused event reached the broker";
    // Read again because the earlier snapshot dates from before the broker came back. The sum
    // below is then 400 + 2100 + 0 = 2500.
    c = pub.counters();
    EXPECT_EQ(c.alarmsPublished, options.alarmHardLimit);
    EXPECT_EQ(c.alarmsPublished + c.alarmsDropped + flushed.alarmsUndelivered, kEvents);
}

TEST(MqttPublisher, StatisticsRateSkipsFramesBetweenPublications) {
    // No broker is needed: the rate limit is applied in the publish call itself, before an object
    // is queued.
    MqttOptions options = localOptions(freePort());
    options.statsRate = 5;  // one per 200 ms
    MqttPublisher pub(options);
    EXPECT_EQ(pub.publishStats({{"frame", 0}}), 1u);
    int accepted = 0;
    // A skipped frame returns 0, so the sum counts the accepted ones.
    for (int frame = 1; frame < 50; ++frame) accepted += pub.publishStats({{"frame", frame}}) != 0;
    // The loop takes far less than 200 ms.
    EXPECT_EQ(accepted, 0);
    EXPECT_EQ(pub.counters().statsSkipped, 49u);
    std::this_thread::sleep_for(250ms);
    // The number is 2 and not 51, because skipped frames use up no sequence number. Subscribers
    // therefore see no gap from rate limiting.
    EXPECT_EQ(pub.publishStats({{"frame", 50}}), 2u);
    // Alarm events are never rate limited.
    for (uint64_t i = 1; i <= 10; ++i) EXPECT_EQ(pub.publishAlarm({{"i", i}}), i);
}

TEST(MqttPublisher, FlushDeliversTheLastEventsAndLeavesOfflineRetained) {
    MosquittoBroker broker;
    broker.start();
    Subscriber sub(broker.port(), "qzt-flush-sub", true, "qzt/#");
    ASSERT_TRUE(sub.ready(5s));
    {
        MqttPublisher pub(localOptions(broker.port()));
        ASSERT_TRUE(pub.waitConnected(5s));
        // Publishing does not wait for delivery, so the flush that follows starts with a backlog
        // to work through.
        for (int i = 0; i < 200; ++i) pub.publishAlarm({{"i", i}});
        const auto result = pub.flush(5s);  // at once, most still queued
        EXPECT_TRUE(result.complete);
        EXPECT_EQ(result.alarmsUndelivered, 0u);
        EXPECT_EQ(pub.counters().alarmsPublished, 200u);
        EXPECT_EQ(pub.publishAlarm({{"late", true}}), 0u) << "accepted after flush";
    }
    // The status list is tested for being empty before its last element is read, as the condition
    // is also evaluated before the first status has arrived.
    ASSERT_TRUE(sub.waitFor(
        [](const auto &m) { return allAlarms(m, 200) && !statuses(m).empty() && statuses(m).back() == "offline"; },
        5s));
    Subscriber late(broker.port(), "qzt-flush-late", true, "qzt/status");
    ASSERT_TRUE(late.waitFor([](const auto &m) { return !m.empty(); }, 5s));
    EXPECT_EQ(late.messages()[0].payload, "offline");
}

TEST(MqttPublisher, RetainedCleanupClearsWhatStaleChoosesBeforeTheAnnouncement) {
    MosquittoBroker broker;
    broker.start();
    {
        // What an earlier run left retained, and a message of another kind.
        MqttOptions o = localOptions(broker.port());
        o.retainedOnConnect = {{"disc/a/config", "A"}, {"disc/b/config", "B"}, {"disc/c/config", "C"}, {"disc/c/other", "O"}};
        MqttPublisher seed(o);
        ASSERT_TRUE(seed.waitConnected(5s));
        // The flush makes sure that the four retained messages have reached the broker. The end of
        // the scope then frees the client id for the publisher under test.
        ASSERT_TRUE(seed.flush(5s).complete);
    }
    Subscriber live(broker.port(), "qzt-cleanup-live", true, "#");
    ASSERT_TRUE(live.ready(5s));
    std::vector<std::string> seen;   // read after flush: the network thread has ended
    int calls = 0;
    MqttOptions o = localOptions(broker.port());
    o.retainedOnConnect = {{"disc/a/config", "A2"}};
    // The filter picks the retained topics to collect, and the function returns those to clear.
    // The "+" stands for exactly one level, so disc/c/other is never offered. Of the three
    // configurations offered, the function keeps disc/a/config and returns the other two.
    o.cleanupOnConnect = MqttOptions::RetainedCleanup{"disc/+/config", [&](const std::vector<std::string> &retained) {
                                                          ++calls;
                                                          seen = retained;
                                                          std::vector<std::string> out;
                                                          for (const std::string &t : retained)
                                                              if (t != "disc/a/config") out.push_back(t);
                                                          return out;
                                                      }};
    {
        MqttPublisher pub(o);
        ASSERT_TRUE(pub.waitConnected(5s));
        // Stopped at once: the stop still waits for the look-up it started.
        EXPECT_TRUE(pub.flush(5s).complete);
    }
    EXPECT_EQ(calls, 1);
    // Compared as sets, because the order in which a broker hands out retained messages is not
    // part of what is tested.
    EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()), (std::set<std::string>{"disc/a/config", "disc/b/config", "disc/c/config"}));
    ASSERT_TRUE(live.waitFor([](const auto &m) { return !statuses(m).empty() && statuses(m).back() == "offline"; }, 5s));
    // In order on the one connection: the clearing, the announcement, online.
    std::vector<std::string> order;
    // Messages flagged as retained are what the seeding run left behind, delivered when this
    // subscriber joined. They and the publisher's probe topics are left out, so what remains is
    // the live traffic of the second publisher.
    for (const ReceivedMessage &m : live.messages())
        if (!m.retained && m.topic.rfind("qzt/discovery-probe/", 0) != 0) order.push_back(m.topic + "=" + m.payload);
    // Two clearings, one announcement, "online" and "offline". This has to stop the test on a
    // mismatch, as the iterator arithmetic below needs at least two elements.
    ASSERT_EQ(order.size(), 5u) << ::testing::PrintToString(order);
    // An empty retained payload is how MQTT removes a retained message. The two clearings may come
    // in either order, but both must precede the announcement.
    EXPECT_EQ(std::set<std::string>(order.begin(), order.begin() + 2), (std::set<std::string>{"disc/b/config=", "disc/c/config="}));
    EXPECT_EQ(std::vector<std::string>(order.begin() + 2, order.end()),
              (std::vector<std::string>{"disc/a/config=A2", "qzt/status=online", "qzt/status=offline"}));
    Subscriber late(broker.port(), "qzt-cleanup-late", true, "disc/#");
    ASSERT_TRUE(late.waitFor([](const auto &m) { return m.size() >= 2; }, 5s));
    std::this_thread::sleep_for(300ms);  // nothing more is coming
    std::set<std::string> kept;
    for (const ReceivedMessage &m : late.messages()) kept.insert(m.topic + "=" + m.payload);
    EXPECT_EQ(kept, (std::set<std::string>{"disc/a/config=A2", "disc/c/other=O"}));
}

TEST(MqttPublisher, FlushWithTheBrokerAwayKeepsToItsTimeoutAndCountsWhatIsLeft) {
    MqttOptions options = localOptions(freePort());
    std::string logged;
    // This callback takes no lock. The string is read after flush has returned, when the network
    // thread has ended.
    options.log = [&](const std::string &line) { logged += line + "\n"; };
    MqttPublisher pub(options);
    for (int i = 0; i < 3; ++i) pub.publishAlarm({{"i", i}});
    const auto t0 = std::chrono::steady_clock::now();
    const auto result = pub.flush(300ms);
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_FALSE(result.complete);
    EXPECT_EQ(result.alarmsUndelivered, 3u);
    // With nobody listening the flush cannot complete early, so it has to use its full timeout.
    // The upper limit is generous to allow for a loaded machine.
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 3s);
    EXPECT_THAT(logged, HasSubstr("3 alarm events not delivered"));
    EXPECT_THAT(logged, HasSubstr("Connection refused"));
}

// Run in a process of its own by the test below (this program again, with
// QZT_DIE_CONNECTED_PORT set): connects and ends the process with the
// connection open, no flush, no destructor.
TEST(MqttPublisherHelper, DieConnected) {
    const char *port = std::getenv("QZT_DIE_CONNECTED_PORT");
    if (!port) GTEST_SKIP() << "helper process only";
    // Allocated and never deleted on purpose: destroying the publisher would stop it in an orderly
    // way, and the broker would then have no reason to send the last will.
    auto *pub = new MqttPublisher(localOptions(std::atoi(port)));
    const bool up = pub->waitConnected(5s);
    std::this_thread::sleep_for(200ms);
    // _exit skips exit handlers and static destructors, so the socket is closed by the kernel
    // without an MQTT disconnect. The exit code tells the parent whether the connection was up at
    // all.
    _exit(up ? 0 : 1);
}

TEST(MqttPublisher, LastWillMarksThePublisherOfflineWhenItDies) {
    MosquittoBroker broker;
    broker.start();
    Subscriber sub(broker.port(), "qzt-will-sub", true, "qzt/status");
    ASSERT_TRUE(sub.ready(5s));
    // On Linux this link names the running test program, whatever the working directory or the way
    // it was started. Both strings are built before the fork so that the child has little left to
    // do before it replaces itself.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe");
    const std::string port = std::to_string(broker.port());
    pid_t child = fork();
    if (child == 0) {
        setenv("QZT_DIE_CONNECTED_PORT", port.c_str(), 1);
        execl(self.c_str(), self.c_str(), "--gtest_filter=MqttPublisherHelper.DieConnected",
              static_cast<char *>(nullptr));
        // Reached just when execl fails. The child must not return into the test framework, or a
        // second copy of the test run would go on.
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "helper status " << status;
    ASSERT_TRUE(sub.waitFor([](const auto &m) { return statuses(m).size() >= 2; }, 5s));
    // The helper sent no "offline" of its own, so the second status is the will the broker
    // published when the connection broke.
    EXPECT_THAT(statuses(sub.messages()), ::testing::ElementsAre("online", "offline"));
}

// --- credentials ----------------------------------------------------------------

class MqttCredentialsTest : public ::testing::Test {
protected:
    // Clears credentials that the shell running the tests may have set, since the publisher would
    // pick them up in cases meant to have none.
    void SetUp() override {
        unsetenv("QZRAD_MQTT_USER");
        unsetenv("QZRAD_MQTT_PASSWORD");
        dir_ = broker_.dir();
    }
    // Environment variables belong to the whole process, so values left behind would reach later
    // tests.
    void TearDown() override {
        unsetenv("QZRAD_MQTT_USER");
        unsetenv("QZRAD_MQTT_PASSWORD");
    }
    // The password contains a colon and a space, so that reading a credentials file is tested on
    // the characters most likely to be split or trimmed wrongly.
    MosquittoBroker broker_{MosquittoBroker::Config{{{"camera", "s3cr:t pw"}}, false, {}, {}, {}}};
    std::string dir_;
};

TEST_F(MqttCredentialsTest, BrokerAcceptsRightCredentialsFromFileOrEnvironmentAndRefusesWrongOnes) {
    broker_.start();
    struct Case {
        const char *name;
        const char *fileText;  // nullptr: from the environment
        const char *envUser, *envPassword;
        bool accepted;
    };
    // In the one-line form the first colon separates, and later ones belong to the password. The
    // two-line form also covers Windows line ends, which must not become part of either value. The
    // wrong password in the file is what would be left if the text were cut at its second colon.
    const Case cases[] = {
        {"one line", "camera:s3cr:t pw\n", nullptr, nullptr, true},
        {"two lines", "camera\r\ns3cr:t pw\r\n", nullptr, nullptr, true},
        {"environment", nullptr, "camera", "s3cr:t pw", true},
        {"wrong password in file", "camera:s3cr", nullptr, nullptr, false},
        {"wrong user in environment", nullptr, "mug", "s3cr:t pw", false},
        {"no credentials", nullptr, nullptr, nullptr, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Done in each round, because the environment cases would otherwise hand their variables
        // on to the cases after them.
        unsetenv("QZRAD_MQTT_USER");
        unsetenv("QZRAD_MQTT_PASSWORD");
        MqttOptions options = localOptions(broker_.port());
        // The null checks are required: neither a std::string nor setenv may be given a null
        // pointer.
        if (c.fileText) options.credentialsFile = writeFile(dir_, "cred", c.fileText);
        if (c.envUser) setenv("QZRAD_MQTT_USER", c.envUser, 1);
        if (c.envPassword) setenv("QZRAD_MQTT_PASSWORD", c.envPassword, 1);
        MqttPublisher pub(options);
        if (c.accepted) {
            EXPECT_TRUE(pub.waitConnected(5s));
        } else {
            try {
                pub.waitConnected(5s);
                ADD_FAILURE() << "connected with wrong credentials";
            } catch (const MqttError &e) {
                // The text stops at "authori" so that both spellings, with s and with z, match.
                EXPECT_THAT(e.what(), HasSubstr("refused the connection: Connection Refused: not authori"));
                EXPECT_THAT(e.what(), HasSubstr(pub.endpoint()));
            }
        }
    }
}

// The broker is never started here. The constructor itself has to throw, before there is a
// connection to refuse.
TEST_F(MqttCredentialsTest, UnusableCredentialsAreRefusedBeforeConnecting) {
    struct Case {
        const char *name;
        const char *fileText;  // nullptr: no file at that path
        mode_t mode;
        const char *message;
    };
    const Case cases[] = {
        {"missing", nullptr, 0600, "cannot read credentials file"},
        {"readable by others", "camera:pw\n", 0644, "accessible by group or others (mode 0644)"},
        {"group writable", "camera:pw\n", 0620, "chmod 600"},
        {"empty", "", 0600, "is empty"},
        {"no separator", "camera\n", 0600, "no ':' between user name and password"},
        {"three lines", "camera\npw\nmore\n", 0600, "more than two lines"},
        {"empty user", ":pw\n", 0600, "the user name is empty"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The reference points into the array, so the subtraction yields the case's index. A
        // separate file for each case means that no content or permission bits carry over, and
        // that the missing file really is missing.
        const std::string path = dir_ + "/cred-" + std::to_string(&c - cases);
        if (c.fileText) writeFile(dir_, "cred-" + std::to_string(&c - cases), c.fileText, c.mode);
        MqttOptions options = localOptions(1883);
        options.credentialsFile = path;
        try {
            MqttPublisher pub(options);
            ADD_FAILURE() << "accepted";
        } catch (const MqttError &e) {
            EXPECT_THAT(e.what(), HasSubstr(c.message));
            EXPECT_THAT(e.what(), HasSubstr(path));
            // The message has to stay on one line, even for a file that itself contains line
            // breaks.
            EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos);
        }
    }
    // No credentials file is set now, so the environment is the source, and it has a password
    // alone.
    setenv("QZRAD_MQTT_PASSWORD", "pw", 1);
    try {
        MqttPublisher pub(localOptions(1883));
        ADD_FAILURE() << "a password without a user accepted";
    } catch (const MqttError &e) {
        EXPECT_THAT(e.what(), HasSubstr("QZRAD_MQTT_USER is not"));
    }
}

// --- options ---------------------------------------------------------------------

TEST(MqttBrokerAddress, ParsesHostPortAndBracketedIpv6) {
    struct Case {
        const char *text;
        const char *host;
        int port;  // 0: none given
    };
    // Brackets are removed from an IPv6 address while a zone such as %eth0 stays part of the host.
    // 65535 and 1 are the two ends of the port range.
    const Case good[] = {
        {"127.0.0.1", "127.0.0.1", 0},  {"broker.local:1884", "broker.local", 1884},
        {"[::1]", "::1", 0},            {"[fe80::1%eth0]:8883", "fe80::1%eth0", 8883},
        {"h:65535", "h", 65535},        {"h:1", "h", 1},
    };
    for (const Case &c : good) {
        SCOPED_TRACE(c.text);
        const auto a = qzrad::live::parseBrokerAddress(c.text);
        EXPECT_EQ(a.host, c.host);
        // 0 can stand for "no port given" because the parser refuses it as a port, as the next
        // table shows.
        EXPECT_EQ(a.port.value_or(0), c.port);
    }
    // Pairs an address with a part of the expected message. "h:+1" is there because common number
    // conversions accept a sign, and "::1" because without brackets the last colon could just as
    // well introduce a port.
    const std::pair<const char *, const char *> bad[] = {
        {"", "host is empty"},
        {":1883", "host is empty"},
        {"h:", "port after ':' is missing"},
        {"h:0", "not a number from 1 to 65535"},
        {"h:65536", "not a number from 1 to 65535"},
        {"h:+1", "not a number"},
        {"h:18 83", "white space"},
        {"::1", "put an IPv6 address in brackets"},
        {"h:1:2", "put an IPv6 address in brackets"},
        {"[::1", "']' missing"},
        {"[]:1883", "is not an IPv6 address"},
        {"[host]:1883", "is not an IPv6 address"},
        {"[::1]1883", "expected ':PORT' after ']'"},
    };
    for (const auto &[text, message] : bad) {
        SCOPED_TRACE(text);
        try {
            qzrad::live::parseBrokerAddress(text);
            ADD_FAILURE() << "accepted";
        } catch (const MqttError &e) {
            EXPECT_THAT(e.what(), HasSubstr(message));
        }
    }
}

TEST(MqttOptionsCheck, RefusesBadOptionsAndTlsFilesWithOneLineErrors) {
    const std::string dir = std::filesystem::temp_directory_path() / "qz-mqtt-opts";
    std::filesystem::create_directories(dir);
    // The content does not matter, as these cases fail before it would be parsed; they need a
    // regular file that exists and can be read.
    const std::string pem = writeFile(dir, "some.pem", "not a certificate\n");
    struct Case {
        const char *name;
        // Spoils one setting in options that are otherwise valid, so the error can come from that
        // setting alone. The lambdas that capture by reference rely on dir and pem outliving the
        // table.
        std::function<void(MqttOptions &)> set;
        const char *message;
    };
    const Case cases[] = {
        {"missing CA file", [](MqttOptions &o) { o.caFile = "/nonexistent/ca.pem"; },
         "cannot read TLS CA file '/nonexistent/ca.pem': No such file or directory"},
        {"CA path not a folder", [&](MqttOptions &o) { o.caPath = pem; }, "is not a directory"},
        {"CA file a folder", [&](MqttOptions &o) { o.caFile = dir; }, "is not a regular file"},
        {"certificate without key", [&](MqttOptions &o) { o.certFile = pem; },
         "certificate given without its key"},
        {"key without certificate", [&](MqttOptions &o) { o.keyFile = pem; },
         "key given without its certificate"},
        {"missing key", [&](MqttOptions &o) { o.certFile = pem; o.keyFile = dir + "/nokey.pem"; },
         "cannot read TLS key"},
        {"wildcard prefix", [](MqttOptions &o) { o.topicPrefix = "plant/+/cam"; }, "wildcard"},
        {"empty prefix", [](MqttOptions &o) { o.topicPrefix = "/"; }, "prefix is empty"},
        {"keepalive", [](MqttOptions &o) { o.keepaliveSeconds = 2; }, "keepalive 2 s"},
        {"rate", [](MqttOptions &o) { o.statsRate = -1; }, "statistics rate"},
        {"hard limit", [](MqttOptions &o) { o.alarmHardLimit = o.queueLimit - 1; }, "hard limit"},
        {"port", [](MqttOptions &o) { o.port = 70000; }, "port 70000"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MqttOptions options = localOptions(1883);
        c.set(options);
        try {
            MqttPublisher pub(options);
            ADD_FAILURE() << "accepted";
        } catch (const MqttError &e) {
            EXPECT_THAT(e.what(), HasSubstr(c.message));
            EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos);
        }
    }
    std::filesystem::remove_all(dir);
}

TEST(MqttOptionsCheck, UnknownHostIsReportedAtStartUp) {
    MqttOptions options = localOptions(1883);
    options.host = "no-such-host.invalid";
    // Construction succeeds, since resolving the name is part of connecting. The error comes out
    // of waitConnected, and the .invalid domain is reserved so that it never resolves.
    MqttPublisher pub(options);
    try {
        pub.waitConnected(5s);
        ADD_FAILURE() << "connected";
    } catch (const MqttError &e) {
        EXPECT_THAT(e.what(), HasSubstr("no-such-host.invalid:1883"));
        EXPECT_THAT(e.what(), HasSubstr("cannot be resolved"));
    }
}

// --- TLS -------------------------------------------------------------------------

class MqttTlsTest : public ::testing::Test {
protected:
    static std::string makeCa(const std::string &dir, const std::string &name) {
        const std::string script =
            "cd '" + dir + "' && "
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
            "-subj /CN=" + name + " -keyout " + name + ".key -out " + name + ".pem && "
            "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=localhost "
            "-keyout " + name + "-server.key -out " + name + "-server.csr && "
            "printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\\n' > san.ext && "
            "openssl x509 -req -in " + name + "-server.csr -CA " + name + ".pem -CAkey " + name +
            ".key -CAcreateserial -days 1 -extfile san.ext -out " + name + "-server.pem";
        const std::string quiet = "(" + script + ") > openssl.out 2>&1";
        // The outer cd makes openssl.out land in the test's directory, as the redirection is
        // opened before the cd inside the parentheses takes effect. The steps are joined with &&,
        // so the first failure gives a nonzero result.
        EXPECT_EQ(std::system(("cd '" + dir + "' && " + quiet).c_str()), 0) << script;
        return dir + "/" + name;
    }
};

TEST_F(MqttTlsTest, ConnectsWithTheBrokersCaAndRefusesAnotherCa) {
    // The process id keeps test programs that run at the same time from overwriting each other's
    // keys.
    const std::string dir = std::filesystem::temp_directory_path() / ("qz-mqtt-tls-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string ca = makeCa(dir, "plant");
    const std::string other = makeCa(dir, "other");
    MosquittoBroker broker(MosquittoBroker::Config{{}, false, ca + ".pem", ca + "-server.pem",
                                                   ca + "-server.key"});
    broker.start();

    MqttOptions options = localOptions(broker.port());
    options.caFile = ca + ".pem";  // TLS implied
    {
        MqttPublisher pub(options);
        ASSERT_TRUE(pub.waitConnected(5s)) << pub.lastError();
        pub.publishAlarm({{"over", "tls"}});
        EXPECT_TRUE(pub.flush(5s).complete);
        EXPECT_EQ(pub.counters().alarmsPublished, 1u);
    }
    // The broker still presents the certificate signed by the first CA; just the publisher's idea
    // of whom to believe changes. The handshake therefore has to fail at verification, and
    // waitConnected throws.
    options.caFile = other + ".pem";
    MqttPublisher refused(options);
    try {
        refused.waitConnected(5s);
        ADD_FAILURE() << "a server certificate of another CA accepted";
    } catch (const MqttError &e) {
        EXPECT_THAT(e.what(), HasSubstr("TLS"));
        EXPECT_THAT(e.what(), HasSubstr("certificate verify failed"));
    }
    std::filesystem::remove_all(dir);
}
