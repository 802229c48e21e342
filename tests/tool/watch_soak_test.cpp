// A soak of `qzrad watch`: sixteen alarm rules that flap on detector noise
// (hundreds of events a second) while the MQTT broker comes and goes. The
// tool's memory is sampled throughout and bounded; at the end its counters,
// its last line, its summary and its exit code must agree with one another
// and with what a subscriber received.
//
// QZRAD_SOAK_SECONDS sets the length (default 40, for CI); scripts/soak_watch.sh
// runs it for an hour before a release.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "live/mosquitto_broker.h"
#include "tool_fixture.h"

using namespace std::chrono_literals;
using json = nlohmann::json;

namespace {

pid_t spawnTool(const std::vector<std::string> &args, const std::string &errFile) {
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = open("/dev/null", O_RDONLY), out = open("/dev/null", O_WRONLY),
                  err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        std::vector<std::string> all = {QZRAD_TOOL_PATH};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (std::string &a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// Resident memory of a process in kB, 0 once it is gone.
long rssKb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

} // namespace

TEST(WatchSoak, FlappingAlarmsAndABrokerThatComesAndGoes) {
    const char *env = std::getenv("QZRAD_SOAK_SECONDS");
    // At least 15 s: memory is compared between the warm-up (5..10 s) and later.
    const int seconds = env && std::atoi(env) > 0 ? std::max(15, std::atoi(env)) : 40;
    char tmpl[] = "/tmp/qzrad-soak-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;

    qztest::MosquittoBroker broker;
    broker.start();
    qztest::Subscriber sub(broker.port(), "qzt-soak-sub", false, "qzs/alarm");
    ASSERT_TRUE(sub.ready(5s));

    // Sixteen spots on the uniform wall of the steady scene, each with a rule
    // at the wall's temperature: the detector noise crosses it every few frames.
    std::vector<std::string> args = {"watch", "--simulate", "--scenario", "steady", "--noise", "20", "--fps", "100",
                                     "--no-stats", "--out", dir + "/watch.jsonl", "--mqtt",
                                     "127.0.0.1:" + std::to_string(broker.port()), "--mqtt-prefix", "qzs",
                                     "--mqtt-client-id", "qzt-soak-watch", "--mqtt-flush-timeout", "60"};
    for (int k = 0; k < 16; ++k) {
        const std::string name = "s" + std::to_string(k);
        args.insert(args.end(), {"--roi", "spot:" + name + ":" + std::to_string(200 + 10 * (k % 4)) + "," +
                                              std::to_string(160 + 6 * (k / 4)),
                                 "--alarm", name + ".max > 23"});
    }
    const std::string errFile = dir + "/err.txt";
    const pid_t pid = spawnTool(args, errFile);
    ASSERT_GT(pid, 0);

    // The broker is up four seconds and away two, over and over; memory every
    // quarter of a second.
    const auto t0 = std::chrono::steady_clock::now();
    auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(); };
    long baseline = 0, peak = 0, last = 0;
    int restarts = 0;
    while (elapsed() < seconds) {
        const double t = elapsed();
        const bool up = std::fmod(t, 6.0) < 4.0;
        if (up && !broker.running()) {
            broker.start();
            ++restarts;
        } else if (!up && broker.running()) {
            broker.stop();
        }
        last = rssKb(pid);
        ASSERT_GT(last, 0) << "watch ended early:\n" << qztooltest::slurp(errFile);
        if (t >= 5 && t < 10) baseline = std::max(baseline, last);
        if (t >= 10) peak = std::max(peak, last);
        std::this_thread::sleep_for(250ms);
    }
    if (!broker.running()) {
        broker.start();
        ++restarts;
    }
    kill(pid, SIGTERM);
    int st = 0, exitCode = -1;
    for (int i = 0; i < 900 && waitpid(pid, &st, WNOHANG) == 0; ++i) std::this_thread::sleep_for(100ms);
    if (WIFEXITED(st)) exitCode = WEXITSTATUS(st);
    const std::string err = qztooltest::slurp(errFile);
    ASSERT_TRUE(exitCode == 0 || exitCode == 3) << "exit " << exitCode << "\n" << err;

    ::testing::Test::RecordProperty("rss_baseline_kb", static_cast<int>(baseline));
    ::testing::Test::RecordProperty("rss_peak_kb", static_cast<int>(peak));
    // Bounded, whatever the alarm rate: the queue holds the events of a broker
    // absence, and nothing grows with the length of the run.
    EXPECT_LE(peak - baseline, 64L * 1024) << "watch grew while it ran";

    // The last line, the summary and the exit code tell one story.
    std::ifstream in(dir + "/watch.jsonl");
    std::string line, lastLine;
    uint64_t eventLines = 0;
    while (std::getline(in, line)) {
        if (line.find("\"type\":\"event\"") != std::string::npos) ++eventLines;
        lastLine = line;
    }
    const json end = json::parse(lastLine);
    ASSERT_EQ(end["type"], "end");
    const uint64_t events = end["events"], acked = end["mqtt"]["alarms_acknowledged"],
                   dropped = end["mqtt"]["alarms_dropped"], undelivered = end["mqtt"]["alarms_undelivered"];
    std::printf("watch soak: %d s, %llu alarm events (%.0f a second), broker restarted %d times; resident memory "
                "%ld kB after warm-up, at most %ld kB later, %ld kB at the end (growth %+ld kB)\n",
                seconds, static_cast<unsigned long long>(events), events / static_cast<double>(seconds), restarts, baseline,
                peak, last, peak - baseline);
    EXPECT_EQ(events, eventLines);
    EXPECT_GT(events, 1000u) << "the rules did not flap";
    EXPECT_EQ(acked + dropped + undelivered, events);
    EXPECT_EQ(exitCode == 3, dropped + undelivered > 0) << err;
    EXPECT_NE(err.find(std::to_string(acked) + " alarm events acknowledged"), std::string::npos) << err;
    EXPECT_EQ(err.find("NOT delivered") != std::string::npos, dropped + undelivered > 0) << err;
    EXPECT_GE(end["mqtt"]["reconnects"].get<uint64_t>(), 1u);
    // The broker was back for the stop and the flush had a minute: all of it
    // delivered.
    EXPECT_EQ(undelivered, 0u) << err;
    EXPECT_EQ(dropped, 0u) << err;

    // The subscriber, whose session the broker kept across its restarts,
    // received every acknowledged event (duplicates are QoS 1's right) and
    // nothing that was not an event of the run.
    auto distinct = [](const std::vector<qztest::ReceivedMessage> &msgs) {
        std::set<uint64_t> seqs;
        for (const qztest::ReceivedMessage &m : msgs) seqs.insert(json::parse(m.payload)["seq"].get<uint64_t>());
        return seqs;
    };
    // Counted as they come: the subscriber's lock is held while the
    // predicate looks.
    size_t seen = 0;
    std::set<uint64_t> counted;
    sub.waitFor(
        [&](const std::vector<qztest::ReceivedMessage> &msgs) {
            for (; seen < msgs.size(); ++seen) counted.insert(json::parse(msgs[seen].payload)["seq"].get<uint64_t>());
            return counted.size() >= acked;
        },
        60s);
    sub.stop();
    const std::set<uint64_t> seqs = distinct(sub.messages());
    EXPECT_GE(seqs.size(), acked);
    if (!seqs.empty()) {
        EXPECT_GE(*seqs.begin(), 1u);
        EXPECT_LE(*seqs.rbegin(), events);
    }
    const std::string rm = "rm -rf '" + dir + "'";
    EXPECT_EQ(std::system(rm.c_str()), 0);
}
