// SIGINT and SIGTERM sent to a real `qzrad measure` reading frames from a
// pipe: one line on standard error, the shell's exit code for the signal,
// the outputs of the frames measured so far marked interrupted (or none
// when no frame was measured), and never a temporary file left behind.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <fstream>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "child_process.h"
#include "tool_fixture.h"

using namespace std::chrono_literals;
using json = nlohmann::json;
using qztooltest::Child;
using qztooltest::slurp;

namespace {

constexpr size_t kFrameBytes = 256u * 194u * 2u;

std::set<std::string> filesIn(const std::string &dir) {
    std::set<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (const dirent *e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.insert(e->d_name);
        closedir(d);
    }
    return names;
}

// The syscall a process is blocked in, from /proc ("0 0x0 ..." is read on
// standard input), empty when it cannot be read.
std::string syscallOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    std::string line;
    std::getline(in, line);
    return line;
}

class MeasureSignal : public qztooltest::ToolRun {
protected:
    void SetUp() override {
        ToolRun::SetUp();
        ASSERT_EQ(tool("simulate --out '" + path("sim") + "' --frames 4 --fps 1").exitCode, 0);
        frames_ = slurp(path("sim/frames.raw"));
        ASSERT_EQ(frames_.size(), 4 * kFrameBytes);
        mkdir(path("o").c_str(), 0755);
    }
    std::vector<std::string> measure() const {
        return {QZRAD_TOOL_PATH, "measure", "--calib", path("sim/calib.bin"), "--frames", "-", "--width", "256", "--height", "192",
                "--fps", "1", "--roi", "box:face:52,60,40,44", "--alarm", "face.mean > 30", "--no-progress",
                "--json", path("o/m.json"), "--csv", path("o/m.csv"), "--events", path("o/e.jsonl"), "--tiff", path("o/m.tif"),
                "--png", path("o/m.png")};
    }
    std::string frames_;
};

TEST_F(MeasureSignal, AStopSignalCommitsTheFramesMeasuredSoMarkedInterrupted) {
    const struct {
        int signal;
        const char *name;
        int exitCode;
    } cases[] = {{SIGINT, "SIGINT", 130}, {SIGTERM, "SIGTERM", 143}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Child child(measure(), path("err.txt"));
        ASSERT_TRUE(child.started());
        // Three frames in, the pipe kept open: the fourth read waits.
        ASSERT_TRUE(child.write(frames_.substr(0, 3 * kFrameBytes)));
        ASSERT_TRUE(child.readUntil("frame 2:", 60s)) << child.output();
        kill(child.pid(), c.signal);
        child.closeInput();
        ASSERT_EQ(child.wait(60s), c.exitCode) << slurp(path("err.txt"));
        const std::string err = slurp(path("err.txt"));
        EXPECT_EQ(qztooltest::lineCount(err), 1) << err;
        EXPECT_NE(err.find(std::string("interrupted by ") + c.name + " after 3 frames"), std::string::npos) << err;

        const json s = json::parse(slurp(path("o/m.json")));
        EXPECT_EQ(s.at("interrupted"), true);
        EXPECT_EQ(s.at("stopped_by"), c.name);
        EXPECT_EQ(s.at("frames"), 3);
        EXPECT_EQ(s.at("frame_stats").size(), 3u);
        EXPECT_EQ(s.at("events").size(), 1u);
        const std::string csv = slurp(path("o/m.csv"));
        EXPECT_NE(csv.find(std::string("\n# interrupted: ") + c.name + " after 3 frames\n"), std::string::npos) << csv;
        EXPECT_NE(csv.find("\n2,2.0000,"), std::string::npos);
        EXPECT_EQ(csv.find("\n3,"), std::string::npos);
        EXPECT_EQ(qztooltest::lineCount(slurp(path("o/e.jsonl"))), 1);
        // Nothing but the outputs in their folder: no temporary file.
        EXPECT_EQ(filesIn(path("o")), (std::set<std::string>{"e.jsonl", "m.csv", "m.json", "m.png", "m.tif"}));
        for (const std::string &f : filesIn(path("o"))) std::remove(path("o/" + f).c_str());
    }
}

TEST_F(MeasureSignal, AStopBeforeTheFirstFrameWritesNothing) {
    Child child(measure(), path("err.txt"));
    ASSERT_TRUE(child.started());
    // Half a frame: the command waits in its read of standard input.
    ASSERT_TRUE(child.write(frames_.substr(0, kFrameBytes / 2)));
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (syscallOf(child.pid()).rfind("0 0x0 ", 0) != 0 && std::chrono::steady_clock::now() < until) poll(nullptr, 0, 10);
    ASSERT_EQ(syscallOf(child.pid()).rfind("0 0x0 ", 0), 0u) << "not waiting on standard input: " << syscallOf(child.pid());
    kill(child.pid(), SIGINT);
    child.closeInput();
    ASSERT_EQ(child.wait(60s), 130);
    const std::string err = slurp(path("err.txt"));
    EXPECT_EQ(err, "qzrad: measure interrupted by SIGINT before the first frame; no output written\n");
    EXPECT_TRUE(filesIn(path("o")).empty());
}

} // namespace
