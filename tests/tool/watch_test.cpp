// `qzrad watch` run as a user runs it, against a real Mosquitto broker on
// 127.0.0.1: the simulated core live with a scene that crosses the rules
// (a person walks into the door box, the mug heats), every alarm event
// reaching a subscriber (also across a broker restart), a clean stop on
// SIGTERM, frames piped into standard input, and refused command lines.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "../live/mosquitto_broker.h"
#include "qzsim.h"

namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A line that is not JSON makes parse throw, which fails the test. Read the file when the tool has
// ended, or a half-written last line would do the same.
std::vector<json> jsonLines(const std::string &text) {
    std::vector<json> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
    return out;
}

// A child process of the tool with its output in files.
class Tool {
public:
    // The constructor returns in the parent at once, with the tool still starting; a test that
    // needs it to be running waits for a sign of that, such as a message or an output line.
    Tool(const std::vector<std::string> &args, const std::string &outFile, const std::string &errFile) {
        pid_ = fork();
        if (pid_ == 0) {
            const int in = open("/dev/null", O_RDONLY), out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644),
                      err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            // The files take the places of standard input, output and error, which stay in force
            // across the exec. Input is /dev/null, so the tool sees its end at once.
            dup2(in, 0);
            dup2(out, 1);
            dup2(err, 2);
            std::vector<char *> argv;
            std::string tool = QZRAD_TOOL_PATH;
            argv.push_back(tool.data());
            // execv wants pointers to writable characters, so the arguments are copied; the copies
            // have to live until the exec, as argv only points into them.
            std::vector<std::string> copy = args;
            for (std::string &a : copy) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            // Reached only if execv failed; 127 is also what a shell gives for a command it cannot
            // run.
            _exit(127);
        }
    }
    // Ends a tool that is still running when a failed assertion leaves the test early, then reaps
    // it. After a successful wait() pid_ is -1 and there is nothing to do.
    ~Tool() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    // For use before wait() has returned the tool's exit code: after that pid_ is -1, and kill()
    // takes -1 as every process it may signal.
    void signal(int sig) { kill(pid_, sig); }
    // Exit code, -1 when it did not end in time (it is then killed), -2 when
    // a signal ended it.
    int wait(std::chrono::seconds timeout) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        int st = 0;
        while (std::chrono::steady_clock::now() < end) {
            // With WNOHANG waitpid returns 0 at once while the tool is running, so the loop can
            // keep to its time limit.
            const pid_t r = waitpid(pid_, &st, WNOHANG);
            if (r == pid_) {
                // The id is given up as soon as the child is reaped, because the system may hand
                // the number to another process.
                pid_ = -1;
                return WIFEXITED(st) ? WEXITSTATUS(st) : -2;
            }
            std::this_thread::sleep_for(20ms);
        }
        // pid_ keeps its value here, so it is the destructor that kills the tool.
        return -1;
    }

private:
    pid_t pid_ = -1;
};

// The scene of `watch --simulate --scenario live --fps FPS --speed SPEED`
// (256 x 192): the simulated core's own truth.
qzsim::Scene liveScene(double fps, double speed) {
    qzsim::SceneParams base;
    base.width = 256;
    base.height = 192;
    qzsim::SceneParams p = qzsim::scenarioParams(qzsim::Scenario::Live, base);
    // Scene time runs speed times faster than the frames: 50 frames a second at speed 10 are 5
    // frames per scene second, so 450 frames cover 90 scene seconds in 9 s.
    p.frameRate = fps / speed;
    qzsim::CameraModel cam;
    cam.opticsTransmit = 0.92;
    return qzsim::makeScene(cam, p);
}

// The box the person walks through, and the rules of the scripted scene.
constexpr int kDoorX = 55, kDoorY = 75, kDoorW = 12, kDoorH = 12;
// The door box repeats kDoorX, kDoorY, kDoorW and kDoorH, so change them together. The four
// regions and two rules are also what checkComplete counts.
const std::vector<std::string> kSetup = {
    "--roi", "box:door:55,75,12,12", "--roi", "box:mug:122,76,46,77", "--roi", "spot:pack:209,127",
    "--roi", "box:wall:200,160,40,20", "--alarm", "door.max > 30", "--alarm", "mug.max > 85"};

// Frames at which "door.max > 30" starts and ends, from the scene's truth:
// the person's pixels are at 35 degC, the wall behind at 23.
std::vector<std::pair<std::string, uint64_t>> doorEvents(const qzsim::Scene &scene, int frames) {
    std::vector<std::pair<std::string, uint64_t>> out;
    // Starts as off, so a person already in the box at frame 0 would give a start event at frame
    // 0.
    bool on = false;
    for (int f = 0; f < frames; ++f) {
        // One entry per pixel with the index of the object seen there; 0 is the person in this
        // scene.
        const std::vector<int8_t> owner = qzsim::ownerAt(scene, f);
        // A single pixel is enough, because the rule looks at the maximum of the box: one at 35
        // degC is above the limit of 30, whatever the rest shows.
        bool person = false;
        for (int y = kDoorY; y < kDoorY + kDoorH; ++y)
            for (int x = kDoorX; x < kDoorX + kDoorW; ++x) person = person || owner[static_cast<size_t>(y) * 256 + x] == 0;
        // Only changes are recorded, so starts and ends alternate, as the events of the rule do.
        if (person != on) out.emplace_back(person ? "start" : "end", f);
        on = person;
    }
    return out;
}

using EventKey = std::tuple<std::string, std::string, uint64_t>;   // rule, start/end, frame

// The result is a set: order and repeats are lost, which lets the file be compared with the
// messages whatever order these came in. The order within the file is checked by checkComplete.
std::set<EventKey> eventsOf(const std::vector<json> &lines) {
    std::set<EventKey> out;
    for (const json &j : lines)
        if (j["type"] == "event") out.emplace(j["rule"], j["event"], j["frame"]);
    return out;
}

// The alarm events a subscriber received: each seq once, duplicates (QoS 1
// redelivery) must be identical copies.
std::set<EventKey> receivedEvents(const std::vector<qztest::ReceivedMessage> &msgs, const std::string &topic, size_t *duplicates) {
    // Keeps the first payload seen for each seq, to hold later copies against.
    std::map<uint64_t, std::string> bySeq;
    std::set<EventKey> out;
    size_t dup = 0;
    for (const qztest::ReceivedMessage &m : msgs) {
        if (m.topic != topic) continue;
        const json j = json::parse(m.payload);
        const uint64_t seq = j["seq"];
        // emplace leaves an existing entry alone and returns it, so fresh is false exactly when
        // this seq was there before.
        auto [it, fresh] = bySeq.emplace(seq, m.payload);
        if (!fresh) {
            EXPECT_EQ(it->second, m.payload) << "a redelivered event differs from its first copy";
            ++dup;
            continue;
        }
        out.emplace(j["rule"], j["event"], j["frame"]);
    }
    // Callers that only wait for the number of events pass a null pointer and get no count.
    if (duplicates) *duplicates = dup;
    return out;
}

class WatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/qzrad-watch-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        const std::string cmd = "rm -rf '" + dir_ + "'";
        if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot remove " << dir_;
    }
    std::string path(const std::string &name) const { return dir_ + "/" + name; }
    // A frames value of 0 leaves out the limit, so the run goes on until a signal. The rate of 50
    // and the speed of 10 must match the liveScene(50, 10) that the truth is computed from.
    std::vector<std::string> liveArgs(int frames, const std::string &out) const {
        std::vector<std::string> a = {"watch", "--simulate", "--scenario", "live", "--fps", "50", "--speed", "10", "--out", out};
        if (frames > 0) a.insert(a.end(), {"--frames-limit", std::to_string(frames)});
        a.insert(a.end(), kSetup.begin(), kSetup.end());
        return a;
    }
    // The prefix gives the topics the tests look for: qzw/alarm, qzw/stats and qzw/status. With
    // rate 0 the statistics of all frames are sent, not a thinned selection.
    std::vector<std::string> mqttArgs(int port) const {
        return {"--mqtt", "127.0.0.1:" + std::to_string(port), "--mqtt-prefix", "qzw", "--mqtt-rate", "0"};
    }
    std::string dir_;
};

// The output file of a finished run: provenance first, then a stats line
// per frame in order with the events of the frame, the end line last.
void checkComplete(const std::vector<json> &lines, uint64_t frames, const std::string &stoppedBy) {
    // A failed assertion leaves only this helper, not the test that called it. Two lines is the
    // least a run can have: provenance and end.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.front()["type"], "provenance");
    EXPECT_EQ(lines.front()["provenance"]["software"].get<std::string>().rfind("qzrad watch", 0), 0u);
    // The two --alarm rules of kSetup.
    EXPECT_EQ(lines.front()["rules"].size(), 2u);
    const json &end = lines.back();
    EXPECT_EQ(end["type"], "end");
    EXPECT_EQ(end["frames"], frames);
    EXPECT_EQ(end["stopped_by"], stoppedBy);
    // next is the number of stats lines seen so far, and so also the frame number that the next
    // one must have.
    uint64_t next = 0, events = 0;
    for (size_t i = 1; i + 1 < lines.size(); ++i) {
        const json &j = lines[i];
        if (j["type"] == "stats") {
            EXPECT_EQ(j["frame"], next) << "stats lines in frame order, none missing";
            EXPECT_EQ(j["regions"].size(), 4u);
            ++next;
        } else {
            ASSERT_EQ(j["type"], "event");
            // After the stats line of frame 12 next is 13, so an event that follows must name
            // frame 12. An event ahead of the first stats line fails, as 0 - 1 wraps round to a
            // huge number.
            EXPECT_EQ(j["frame"], next - 1) << "an event follows the stats line of its frame";
            ++events;
        }
    }
    EXPECT_EQ(next, frames);
    // The end line's own count of events must agree with the event lines found between the first
    // and the last line.
    EXPECT_EQ(end["events"], events);
}

TEST_F(WatchTest, SubscriberReceivesTheStatisticsAndEveryAlarmEventOfTheScriptedScene) {
    qztest::MosquittoBroker broker;
    broker.start();
    // Subscribed and ready before the tool starts, so no early message can be missed.
    qztest::Subscriber sub(broker.port(), "qzw-sub-all", false, "qzw/#");
    ASSERT_TRUE(sub.ready(5s));
    constexpr int kFrames = 450;   // 9 s: the person comes three times and leaves twice
    std::vector<std::string> args = liveArgs(kFrames, path("watch.jsonl"));
    for (const std::string &a : mqttArgs(broker.port())) args.push_back(a);
    Tool tool(args, path("out.txt"), path("err.txt"));
    // The run takes about 9 s at 50 frames a second; 60 s leaves room for a slow machine and still
    // ends a run that hangs.
    ASSERT_EQ(tool.wait(60s), 0) << slurp(path("err.txt"));

    const std::vector<json> lines = jsonLines(slurp(path("watch.jsonl")));
    checkComplete(lines, kFrames, "--frames-limit");
    const std::set<EventKey> written = eventsOf(lines);
    // The door events where the scene's truth puts them; the mug heats
    // through 85 degC once in these 90 simulated seconds.
    std::set<EventKey> truth;
    for (const auto &[kind, frame] : doorEvents(liveScene(50, 10), kFrames)) truth.emplace("door.max > 30", kind, frame);
    // Three starts and two ends: the person is still in the box at the last frame. The check also
    // guards the test itself, since a scene without crossings would match an empty result.
    ASSERT_EQ(truth.size(), 5u);
    std::set<EventKey> door;
    size_t mugStarts = 0;
    for (const EventKey &e : written) {
        if (std::get<0>(e) == "door.max > 30") door.insert(e);
        // Only the start is counted; whether the mug's alarm ends within the run is left open.
        if (std::get<0>(e) == "mug.max > 85" && std::get<1>(e) == "start") ++mugStarts;
    }
    // An exact match, frame numbers included: an event one frame early or late fails.
    EXPECT_EQ(door, truth);
    EXPECT_EQ(mugStarts, 1u);

    // The tool has ended, but the last messages may still be on their way from the broker to the
    // subscriber, so the test waits until as many events have come as the file holds.
    ASSERT_TRUE(sub.waitFor(
        [&](const std::vector<qztest::ReceivedMessage> &m) { return receivedEvents(m, "qzw/alarm", nullptr).size() >= written.size(); },
        10s));
    const std::vector<qztest::ReceivedMessage> msgs = sub.messages();
    size_t duplicates = 0;
    EXPECT_EQ(receivedEvents(msgs, "qzw/alarm", &duplicates), written);
    EXPECT_EQ(duplicates, 0u) << "no loss of connection: no redelivery";
    // Every frame's statistics (rate 0: all of them), equal to the lines.
    std::map<uint64_t, json> stats;
    for (const qztest::ReceivedMessage &m : msgs)
        if (m.topic == "qzw/stats") {
            json j = json::parse(m.payload);
            // Keyed by frame, so a frame sent twice would count once in the size check below.
            stats[j["frame"]] = j;
        }
    EXPECT_EQ(stats.size(), static_cast<size_t>(kFrames));
    for (const json &l : lines)
        if (l["type"] == "stats" && stats.count(l["frame"])) {
            json got = stats[l["frame"]];
            // seq counts from 1 and frames from 0, so with nothing left out the message of frame 0
            // has seq 1.
            EXPECT_EQ(got["seq"], l["frame"].get<uint64_t>() + 1);
            // seq is only in the message and type only in the file. With those two taken out, the
            // rest must be equal field by field.
            got.erase("seq");
            json want = l;
            want.erase("type");
            EXPECT_EQ(got, want);
        }
    bool online = false;
    for (const qztest::ReceivedMessage &m : msgs) online = online || (m.topic == "qzw/status" && m.payload == "online");
    EXPECT_TRUE(online);
    const json &end = lines.back();
    // All events acknowledged and none left over: the tool's own account must agree with what the
    // subscriber received.
    EXPECT_EQ(end["mqtt"]["alarms_acknowledged"], written.size());
    EXPECT_EQ(end["mqtt"]["alarms_undelivered"], 0);
    EXPECT_NE(slurp(path("err.txt")).find("450 frames, " + std::to_string(written.size()) + " alarm events"), std::string::npos)
        << slurp(path("err.txt"));
}

TEST_F(WatchTest, NoAlarmEventLostWhenTheBrokerRestartsMidStream) {
    qztest::MosquittoBroker broker;
    broker.start();
    // Takes the alarm topic alone, so the first message to arrive is an alarm and can serve as the
    // signal to stop the broker.
    qztest::Subscriber sub(broker.port(), "qzw-sub-restart", false, "qzw/alarm");
    ASSERT_TRUE(sub.ready(5s));
    constexpr int kFrames = 450;
    std::vector<std::string> args = liveArgs(kFrames, path("watch.jsonl"));
    for (const std::string &a : mqttArgs(broker.port())) args.push_back(a);
    Tool tool(args, path("out.txt"), path("err.txt"));
    // The first event (the person at the door, frame ~12) has arrived: the
    // broker goes away for two seconds, over the person's leaving.
    ASSERT_TRUE(sub.waitFor([](const std::vector<qztest::ReceivedMessage> &m) { return !m.empty(); }, 20s));
    // One second is 50 frames, or ten seconds of scene time, so the broker is taken away in the
    // middle of the run and not right at the first event.
    std::this_thread::sleep_for(1s);
    broker.stop();
    std::this_thread::sleep_for(2s);
    // The tool was given the port on its command line, so it can find the broker again only on the
    // same port.
    broker.start();
    ASSERT_EQ(tool.wait(60s), 0) << slurp(path("err.txt"));

    const std::vector<json> lines = jsonLines(slurp(path("watch.jsonl")));
    checkComplete(lines, kFrames, "--frames-limit");
    const std::set<EventKey> written = eventsOf(lines);
    ASSERT_GE(written.size(), 5u);
    // Longer than in the undisturbed run, because the subscriber has to connect again too before
    // the queued events reach it.
    ASSERT_TRUE(sub.waitFor(
        [&](const std::vector<qztest::ReceivedMessage> &m) { return receivedEvents(m, "qzw/alarm", nullptr).size() >= written.size(); },
        15s))
        << "received " << receivedEvents(sub.messages(), "qzw/alarm", nullptr).size() << " of " << written.size();
    size_t duplicates = 0;
    // Repeats are allowed, but once they are removed the set must be exactly the one in the file:
    // nothing lost and nothing invented.
    EXPECT_EQ(receivedEvents(sub.messages(), "qzw/alarm", &duplicates), written);
    EXPECT_LE(duplicates, 20u) << "QoS 1 duplicates only for the events in flight at the loss";
    const json &end = lines.back();
    // Shows that the connection really broke; without it the test would also pass if the restart
    // had gone unnoticed.
    EXPECT_GE(end["mqtt"]["reconnects"], 1);
    EXPECT_EQ(end["mqtt"]["alarms_undelivered"], 0);
    EXPECT_EQ(end["mqtt"]["alarms_acknowledged"], written.size());
}

TEST_F(WatchTest, SigtermStopsCleanlyWithTheLastEventsDeliveredAndTheFileComplete) {
    qztest::MosquittoBroker broker;
    broker.start();
    qztest::Subscriber sub(broker.port(), "qzw-sub-term", false, "qzw/#");
    ASSERT_TRUE(sub.ready(5s));
    std::vector<std::string> args = liveArgs(0, path("watch.jsonl"));
    for (const std::string &a : mqttArgs(broker.port())) args.push_back(a);
    Tool tool(args, path("out.txt"), path("err.txt"));
    // Running: statistics arrive, and the person has reached the door.
    ASSERT_TRUE(sub.waitFor(
        [](const std::vector<qztest::ReceivedMessage> &m) {
            for (const auto &x : m)
                if (x.topic == "qzw/alarm") return true;
            return false;
        },
        20s));
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(std::ifstream(path("watch.jsonl")).good()) << "the file appears only whole, at the end";
    tool.signal(SIGTERM);
    ASSERT_EQ(tool.wait(30s), 0) << slurp(path("err.txt"));

    const std::vector<json> lines = jsonLines(slurp(path("watch.jsonl")));
    ASSERT_GE(lines.size(), 3u);
    const uint64_t frames = lines.back()["frames"];
    EXPECT_GT(frames, 15u);
    checkComplete(lines, frames, "SIGTERM");
    const std::set<EventKey> written = eventsOf(lines);
    EXPECT_GE(written.size(), 1u);
    // flush() waited for the acknowledgements: everything is at the broker.
    ASSERT_TRUE(sub.waitFor(
        [&](const std::vector<qztest::ReceivedMessage> &m) { return receivedEvents(m, "qzw/alarm", nullptr).size() >= written.size(); },
        5s));
    EXPECT_EQ(receivedEvents(sub.messages(), "qzw/alarm", nullptr), written);
    EXPECT_EQ(lines.back()["mqtt"]["alarms_undelivered"], 0);
    // The broker acknowledged "offline" before the tool ended; the
    // subscriber gets it a moment later.
    const bool offline = sub.waitFor(
        [](const std::vector<qztest::ReceivedMessage> &m) {
            for (const auto &x : m)
                if (x.topic == "qzw/status" && x.payload == "offline") return true;
            return false;
        },
        5s);
    EXPECT_TRUE(offline) << "a clean stop leaves the status offline\n" << slurp(path("err.txt"));
    const std::string err = slurp(path("err.txt"));
    EXPECT_NE(err.find("stopped by SIGTERM"), std::string::npos) << err;
    EXPECT_NE(err.find(std::to_string(frames) + " frames"), std::string::npos) << err;
}

TEST_F(WatchTest, AlarmEventsTheBrokerNeverAcknowledgedEndTheRunWithExitCodeThree) {
    // No broker on the port: the measuring goes on, the events stay queued,
    // and the stop says how many never reached a broker.
    std::vector<std::string> args = liveArgs(100, path("watch.jsonl"));
    // The short flush timeout keeps the stop from waiting long for acknowledgements that cannot
    // come.
    args.insert(args.end(), {"--mqtt", "127.0.0.1:" + std::to_string(qztest::freePort()), "--mqtt-flush-timeout", "0.5"});
    Tool tool(args, path("out.txt"), path("err.txt"));
    // Exit code 3 sets this outcome apart from a clean stop (0) and a refused command line (1):
    // the measuring worked, the delivery did not.
    ASSERT_EQ(tool.wait(60s), 3) << slurp(path("err.txt"));
    const std::vector<json> lines = jsonLines(slurp(path("watch.jsonl")));
    // The file must be as complete as in a run with a broker, for it is the one place where these
    // events are kept.
    checkComplete(lines, 100, "--frames-limit");
    const size_t written = eventsOf(lines).size();
    ASSERT_GE(written, 2u);   // the door and the mug start
    // Every event is counted as undelivered and none as acknowledged, so the two figures together
    // account for all that were written.
    EXPECT_EQ(lines.back()["mqtt"]["alarms_undelivered"], written);
    EXPECT_EQ(lines.back()["mqtt"]["alarms_acknowledged"], 0);
    EXPECT_NE(slurp(path("err.txt")).find(std::to_string(written) + " alarm events NOT delivered"), std::string::npos)
        << slurp(path("err.txt"));
}

TEST_F(WatchTest, SigintWithoutBrokerWritesStandardOutputUpToTheEndLine) {
    // Standard output, written as it goes: the lines are there before the stop.
    std::vector<std::string> args = {"watch", "--simulate", "--fps", "50", "--no-stats"};
    args.insert(args.end(), kSetup.begin(), kSetup.end());
    args.insert(args.end(), {"--speed", "10"});
    // Without --out the JSON lines go to standard output, which is out.txt here.
    Tool tool(args, path("out.txt"), path("err.txt"));
    const auto until = std::chrono::steady_clock::now() + 20s;
    // Looks for the raw text, so it depends on the JSON being written without spaces. After 20 s
    // the loop gives up and the checks on the lines below report what is missing.
    while (slurp(path("out.txt")).find("\"type\":\"event\"") == std::string::npos && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(50ms);
    tool.signal(SIGINT);
    ASSERT_EQ(tool.wait(30s), 0) << slurp(path("err.txt"));
    const std::vector<json> lines = jsonLines(slurp(path("out.txt")));
    // The least possible here: provenance, one event and the end line.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.front()["type"], "provenance");
    EXPECT_EQ(lines.back()["type"], "end");
    EXPECT_EQ(lines.back()["stopped_by"], "SIGINT");
    for (size_t i = 1; i + 1 < lines.size(); ++i) EXPECT_EQ(lines[i]["type"], "event") << "--no-stats";
    // With the stats lines turned off, all but the first and last line are events.
    EXPECT_EQ(lines.back()["events"], lines.size() - 2);
}

TEST_F(WatchTest, ABrokerThatNeverAnswersDelaysNeitherTheFramesNorTheStop) {
    // Alone, and with Home Assistant's discovery, whose look-up of the
    // configurations to clear is made on the same connection.
    for (const bool discovery : {false, true}) {
        SCOPED_TRACE(discovery ? "--mqtt-discovery" : "--mqtt");
        // Files of their own: the run before's lines are not this run's.
        const std::string outFile = path(discovery ? "out-ha.txt" : "out.txt"), errFile = path(discovery ? "err-ha.txt" : "err.txt");
        // A listening socket on loopback that never accepts: the connection is
        // made by the kernel, the broker's answer never comes.
        const int silent = socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(silent, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        ASSERT_EQ(listen(silent, 1), 0);
        socklen_t len = sizeof a;
        ASSERT_EQ(getsockname(silent, reinterpret_cast<sockaddr *>(&a), &len), 0);
        const int port = ntohs(a.sin_port);

        std::vector<std::string> args = liveArgs(0, "-");
        for (const std::string &x : mqttArgs(port)) args.push_back(x);
        if (discovery) args.push_back("--mqtt-discovery");
        const auto started = std::chrono::steady_clock::now();
        Tool tool(args, outFile, errFile);
        // Frames are measured while the connection waits for its answer: the
        // first ones well before any connect timeout (5 s of waiting for the
        // broker before the first frame was the fault; on an idle machine they
        // come within a tenth of a second).
        const auto until = started + 20s;
        auto statsLines = [&] {
            const std::string out = slurp(outFile);
            size_t n = 0;
            for (size_t at = out.find("\"type\":\"stats\""); at != std::string::npos; at = out.find("\"type\":\"stats\"", at + 1)) ++n;
            return n;
        };
        while (statsLines() < 3 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
        const auto firstFrames = std::chrono::steady_clock::now() - started;
        ASSERT_GE(statsLines(), 3u) << slurp(errFile);
        using ms = std::chrono::milliseconds;
        EXPECT_LT(std::chrono::duration_cast<ms>(firstFrames).count(), 4000) << "ms to the first frames: measured only after waiting for the broker";
        // With an alarm event queued for the broker, the stop neither waits for
        // the connection nor for --mqtt-flush-timeout (10 s): the protocol
        // allows 0.1 s; 1 s holds on a loaded machine.
        while (slurp(outFile).find("\"type\":\"event\"") == std::string::npos && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(10ms);
        ASSERT_NE(slurp(outFile).find("\"type\":\"event\""), std::string::npos);
        const auto signalled = std::chrono::steady_clock::now();
        tool.signal(SIGINT);
        const int rc = tool.wait(30s);
        const auto stopped = std::chrono::steady_clock::now() - signalled;
        close(silent);
        EXPECT_EQ(rc, 3) << "alarm events not delivered\n" << slurp(errFile);
        EXPECT_LT(std::chrono::duration_cast<ms>(stopped).count(), 1000) << "ms from SIGINT to the exit";
        const std::vector<json> lines = jsonLines(slurp(outFile));
        ASSERT_GE(lines.size(), 5u);
        const json &end = lines.back();
        EXPECT_EQ(end["stopped_by"], "SIGINT");
        EXPECT_EQ(end["mqtt"]["stats_published"], 0) << end.dump();
        EXPECT_GE(end["mqtt"]["alarms_undelivered"], 1) << end.dump();
        // Home Assistant's binary sensor states wait in the same queue.
        if (discovery)
            EXPECT_GT(end["mqtt"]["alarms_undelivered"], end["events"]) << end.dump();
        else
            EXPECT_EQ(end["mqtt"]["alarms_undelivered"], end["events"]) << end.dump();
    }
}

TEST_F(WatchTest, ABrokerThatRefusesTheConnectionEndsTheRun) {
    // Connecting in the background, the refusal arrives while frames are
    // measured: the run ends with it instead of retrying for ever.
    qztest::MosquittoBroker broker(qztest::MosquittoBroker::Config{{{"camera", "secret"}}, false, {}, {}, {}});
    broker.start();
    unsetenv("QZRAD_MQTT_USER");
    unsetenv("QZRAD_MQTT_PASSWORD");
    std::vector<std::string> args = liveArgs(0, path("watch.jsonl"));
    for (const std::string &x : mqttArgs(broker.port())) args.push_back(x);
    Tool tool(args, path("out.txt"), path("err.txt"));
    ASSERT_EQ(tool.wait(30s), 1) << slurp(path("err.txt"));
    const std::string err = slurp(path("err.txt"));
    EXPECT_NE(err.find("qzrad: error: broker 127.0.0.1:" + std::to_string(broker.port()) + " refused the connection: Connection Refused: not authori"),
              std::string::npos)
        << err;
    EXPECT_FALSE(std::ifstream(path("watch.jsonl")).good()) << "no half-written output";
}

TEST_F(WatchTest, FramesPipedIntoStandardInputAreMeasuredAgainstTheScenesTruth) {
    const std::string tool = QZRAD_TOOL_PATH;
    const std::string sim = path("sim");
    ASSERT_EQ(std::system(("'" + tool + "' simulate --out '" + sim + "' --frames 6 >/dev/null").c_str()), 0);
    // The status of a pipeline is that of its last command, so system() reports the tool's exit
    // code and not that of cat. Emissivity, reflected temperature and distance have to fit the
    // scene that simulate made with its defaults.
    const std::string cmd = "cat '" + sim + "/frames.raw' | '" + tool + "' watch --frames - --calib '" + sim +
                            "/calib.bin' --width 256 --height 192 --fps 9 --emissivity 1 --reflected 23 --distance 2 "
                            "--roi spot:mug:145,114 --roi box:pack:190,110,30,30 --alarm 'mug.max > 70' >'" + path("out.txt") +
                            "' 2>'" + path("err.txt") + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << slurp(path("err.txt"));
    const std::vector<json> lines = jsonLines(slurp(path("out.txt")));
    ASSERT_EQ(lines.size(), 1u + 6u + 1u + 1u);   // provenance, 6 frames, one event, end
    EXPECT_EQ(lines.front()["source"], "standard input");
    EXPECT_EQ(lines.back()["stopped_by"], "end of standard input");
    EXPECT_EQ(lines.back()["frames"], 6);
    const json scene = json::parse(slurp(sim + "/scene.json"));
    // Looked up by name, so the order of the objects in scene.json does not matter; temps holds
    // one value per frame.
    json mugTruth, packTruth;
    for (const json &o : scene["objects"]) {
        if (o["name"] == "hot mug") mugTruth = o["temps"];
        if (o["name"] == "cold pack") packTruth = o["temps"];
    }
    int f = 0;
    for (const json &l : lines) {
        if (l["type"] != "stats") continue;
        // The regions come in the order of the --roi options: 0 is the spot on the mug, 1 the box
        // on the cold pack.
        EXPECT_NEAR(l["regions"][0]["value"].get<double>(), mugTruth[f].get<double>(), 0.2) << "frame " << f;
        // The box also takes in surroundings of the pack, so its minimum is compared and not its
        // mean.
        EXPECT_NEAR(l["regions"][1]["min"].get<double>(), packTruth[f].get<double>(), 0.2) << "frame " << f;
        // Time follows from the frame number and --fps, not from when the bytes arrived: frame 3
        // at 9 frames a second is at 0.333 s.
        EXPECT_NEAR(l["time_s"].get<double>(), f / 9.0, 1e-9);
        ++f;
    }
    // The mug is above 70 degC from the first frame, so the event comes right after the provenance
    // line and the stats line of frame 0.
    EXPECT_EQ(lines[2]["type"], "event");
    EXPECT_EQ(lines[2]["event"], "start");
    EXPECT_EQ(lines[2]["frame"], 0);
}

TEST_F(WatchTest, AnInputPipeCutInsideAFrameStillEndsWithTheEndLine) {
    const std::string tool = QZRAD_TOOL_PATH;
    const std::string sim = path("sim");
    ASSERT_EQ(std::system(("'" + tool + "' simulate --out '" + sim + "' --frames 3 >/dev/null").c_str()), 0);
    // Two and a half frames, then the writer is gone.
    const size_t frame = 256u * 194u * 2u;
    const std::string cmd = "head -c " + std::to_string(frame * 5 / 2) + " '" + sim + "/frames.raw' | '" + tool +
                            "' watch --frames - --calib '" + sim + "/calib.bin' --width 256 --height 192 --out '" + path("w.jsonl") +
                            "' 2>'" + path("err.txt") + "'";
    const int st = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 1);
    const std::string err = slurp(path("err.txt"));
    EXPECT_NE(err.find("qzrad: error: standard input ended inside frame 2"), std::string::npos) << err;
    const std::vector<json> lines = jsonLines(slurp(path("w.jsonl")));
    ASSERT_EQ(lines.size(), 1u + 2u + 1u);   // provenance, 2 frames, end
    EXPECT_EQ(lines.back()["type"], "end");
    EXPECT_EQ(lines.back()["frames"], 2);
    EXPECT_NE(lines.back()["stopped_by"].get<std::string>().find("ended inside frame 2"), std::string::npos);
}

TEST_F(WatchTest, BadCommandLinesAreRefusedInOneLineBeforeAnyFrame) {
    const std::string tool = QZRAD_TOOL_PATH;
    const std::string sim = path("sim");
    ASSERT_EQ(std::system(("'" + tool + "' simulate --out '" + sim + "' --frames 2 >/dev/null").c_str()), 0);
    std::ofstream(path("open-creds")) << "user:secret\n";   // mode 0644: readable by others
    // A valid set that single cases add to or leave something out of. The two frames are 2 x 256 x
    // 194 x 2 = 198656 bytes; read as 300 wide, a frame would be 116400 bytes, which does not
    // divide that evenly.
    const std::string files = "--frames '" + sim + "/frames.raw' --calib '" + sim + "/calib.bin' --width 256 --height 192";
    // Pairs of arguments and a fragment of the expected message. Some fragments are just the name
    // the user typed, such as region b, whose box from 250 to 270 passes the 256-pixel width.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "choose one source"},
        {"--simulate " + files, "choose one source"},
        {"--frames '" + sim + "/frames.raw' --width 256 --height 192", "needs --calib"},
        {"--simulate --calib '" + sim + "/calib.bin'", "brings its own calibration"},
        {"--frames - --calib '" + sim + "/calib.bin' --width 256 --height 192 --loop", "--loop"},
        {files + " --speed 5", "--speed needs --simulate"},
        {"--simulate --scenario sunny", "--scenario"},
        {"--simulate --fps 0", "--fps"},
        {"--simulate --fps 1e9", "--fps"},
        {"--frames '" + sim + "/frames.raw' --calib '" + sim + "/calib.bin' --width 300 --height 192", "not a whole number"},
        {"--simulate --roi box:b:250,10,20,20", "b"},
        {"--simulate --alarm 'nothere.max > 5'", "nothere"},
        {"--simulate --roi spot:s:1,1 --alarm 's.rise > 1/s over 2s' --fps 0.5 --frames-limit x", "--frames-limit"},
        {"--simulate --mqtt 127.0.0.1:99999", "port"},
        {"--simulate --mqtt '::1'", "brackets"},
        {"--simulate --mqtt-tls", "need --mqtt"},
        {"--simulate --mqtt 127.0.0.1 --mqtt-credentials '" + path("missing") + "'", "missing"},
        {"--simulate --mqtt 127.0.0.1 --mqtt-credentials '" + path("open-creds") + "'", "open-creds"},
        {"--simulate --mqtt 127.0.0.1 --mqtt-prefix 'a/#'", "prefix"},
        {"--simulate --mqtt 127.0.0.1 --mqtt-password x", "--mqtt-password"},
        {"--simulate --out '" + path("no/such/folder/w.jsonl") + "'", "does not exist"},
    };
    for (const auto &[args, needle] : cases) {
        // The arguments go to the shell as they are, so the cases quote whatever the shell would
        // take apart, such as the > in a rule or the # in a prefix.
        const std::string cmd = "'" + tool + "' watch " + args + " >'" + path("out.txt") + "' 2>'" + path("err.txt") + "' </dev/null";
        const int st = std::system(cmd.c_str());
        const std::string err = slurp(path("err.txt"));
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << args << "\n" << err;
        EXPECT_EQ(err.rfind("qzrad: error: ", 0), 0u) << args << "\n" << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << args << "\n" << err;
        EXPECT_NE(err.find(needle), std::string::npos) << args << "\n" << err;
        // Nothing on standard output, not even a provenance line: the refusal comes before the
        // output is begun.
        EXPECT_EQ(slurp(path("out.txt")), "") << args;
    }
}

} // namespace
