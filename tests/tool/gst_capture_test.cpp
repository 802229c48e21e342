// --source gst:PIPELINE run as a user runs it: a simulated recording read
// through filesrc ! rawvideoparse measures exactly as the file read
// directly; frames that a second gst-launch-1.0 process pushes over loopback
// TCP; the refusals with their exit codes; a pipeline that fails after two
// frames ending watch with its last line, or rebuilt with --reconnect.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../live/mosquitto_broker.h"
#include "tool_fixture.h"

namespace {

using json = nlohmann::json;
using qztooltest::RunResult;

// Each test gives the qzrad tool a pipeline as --source gst:... and judges it from outside, by
// exit code, standard error and JSON. SetUp first records six simulated frames, and parse() wraps
// that recording in the pipeline text the tests extend or send from another process. Where results
// matter, the same frames are also read with --frames and the two runs are compared. The output of
// watch is read through jsonLines, which expects each line to be one JSON value; the first and
// last lines describe the run, the ones between carry the regions.
std::vector<json> jsonLines(const std::string &text) {
    std::vector<json> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
    return out;
}

class GstCapture : public qztooltest::ToolRun {
protected:
    // The base fixture is set up first, then the recording is made. A failed ASSERT here keeps the
    // test body from running, so no test works on a missing recording.
    void SetUp() override {
        ToolRun::SetUp();
        const RunResult r = tool("simulate --out '" + path("sim") + "' --frames 6");
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    std::string calib() const { return path("sim/calib.bin"); }
    std::string frames() const { return path("sim/frames.raw"); }
    // The parser is told 194 rows although the tool gets --height 192, because two information
    // rows follow the image in each frame. One frame is thus 256 * 194 * 2 = 99328 bytes. The tail
    // is appended as it stands, so it has to bring its own " ! ".
    std::string parse(const std::string &tail = "") const {
        return "filesrc location=" + frames() + " ! rawvideoparse format=gray16-le width=256 height=194 framerate=9/1" + tail;
    }
};

TEST_F(GstCapture, PipelineOfARecordingMeasuresLikeTheFile) {
    const RunResult direct = tool("measure --calib '" + calib() + "' --frames '" + frames() +
                                  "' --width 256 --height 192 --roi box:door:10,10,40,40 --json '" + path("a.json") + "' --no-progress");
    ASSERT_EQ(direct.exitCode, 0) << direct.err;
    const json a = json::parse(qztooltest::slurp(path("a.json")));
    // The file as a 16-bit gray camera delivers it, and as a driver that
    // calls the same bytes YUY2 (taken as gray again, the README's pipeline).
    const std::vector<std::string> pipelines = {
        parse(), "filesrc location=" + frames() + " blocksize=99328 ! rawvideoparse format=yuy2 width=256 height=194 framerate=9/1 ! "
                 "rawvideoparse use-sink-caps=false format=gray16-le width=256 height=194 framerate=9/1"};
    // In the second pipeline blocksize=99328 is exactly one frame. YUY2 and GRAY16_LE both take
    // two bytes per pixel, so the same buffers fit either label, and use-sink-caps=false makes the
    // second parser use its own properties instead of the YUY2 caps arriving from the first.
    for (const std::string &p : pipelines) {
        const RunResult gst = tool("measure --calib '" + calib() + "' --source 'gst:" + p +
                                   "' --width 256 --height 192 --roi box:door:10,10,40,40 --json '" + path("b.json") + "' --no-progress");
        ASSERT_EQ(gst.exitCode, 0) << p << "\n" << gst.err;
        const json b = json::parse(qztooltest::slurp(path("b.json")));
        EXPECT_EQ(b["frames"], 6) << p;
        EXPECT_EQ(a["frame_stats"], b["frame_stats"]) << p;
        // Standard output has to match byte for byte, so nothing printed there may depend on how
        // the frames came in.
        EXPECT_EQ(direct.out, gst.out) << p;
    }
}

TEST_F(GstCapture, FramesPushedByAnotherProcessOverLoopbackTcp) {
    const int port = qztest::freePort();
    // qzrad listens; the sender retries until the listener is up, then
    // streams the recording once and closes (the end of qzrad's stream).
    const std::string script =
        "'" + std::string(QZRAD_TOOL_PATH) + "' watch --calib '" + calib() + "' --source 'gst:tcpserversrc host=127.0.0.1 port=" +
        std::to_string(port) + " ! gdpdepay' --width 256 --height 192 --source-timeout 20 --roi box:door:10,10,40,40 & q=$!; "
        "for i in $(seq 200); do gst-launch-1.0 -q " + parse() + " ! gdppay ! tcpclientsink host=127.0.0.1 port=" +
        std::to_string(port) + " 2>/dev/null && break; sleep 0.1; done; wait $q";
    // The sender tries up to 200 times, 0.1 s apart, and leaves the loop at its first success, so
    // the recording arrives once. gdppay and gdpdepay carry the caps along with the buffers, which
    // bare TCP would lose. The script ends with wait $q, which makes the exit code checked below
    // that of qzrad and not of the sender.
    const RunResult r = shell("(" + script + ")");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::vector<json> lines = jsonLines(r.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back()["frames"], 6) << r.out.substr(r.out.size() > 400 ? r.out.size() - 400 : 0);
    EXPECT_EQ(lines.back()["stopped_by"], "end of gst:tcpserversrc host=127.0.0.1 port=" + std::to_string(port) + " ! gdpdepay");
    EXPECT_EQ(lines.front()["frame_rate"], 9.0);   // the caps' rate, carried through the TCP stream

    // The same frames as the file gives.
    const RunResult direct = tool("watch --calib '" + calib() + "' --frames '" + frames() +
                                  "' --width 256 --height 192 --roi box:door:10,10,40,40");
    ASSERT_EQ(direct.exitCode, 0) << direct.err;
    const std::vector<json> fileLines = jsonLines(direct.out);
    // Equal lengths are asserted first because the loop below indexes both lists with the same i.
    ASSERT_EQ(fileLines.size(), lines.size());
    // The first and last lines are left out, as they describe the source and the end of the run,
    // which differ here.
    for (size_t i = 1; i + 1 < lines.size(); ++i) EXPECT_EQ(lines[i]["regions"], fileLines[i]["regions"]) << i;
}

TEST_F(GstCapture, RefusalsAreOneLineWithTheirExitCode) {
    // Every fragment in says has to appear in the single line on standard error.
    struct Case {
        std::string command, pipeline;
        int exitCode;
        std::vector<std::string> says;
    };
    // Code 4 stands for a pipeline that cannot be built or whose caps do not fit the given size,
    // code 5 for one that runs but delivers nothing. The appsrc case reaches the timeout because
    // nobody pushes a buffer into it.
    const std::vector<Case> cases = {
        {"measure", "nosuchsrc ! videoconvert", 4, {"no element \"nosuchsrc\""}},
        {"watch", "videotestsrc ! ! fakesink", 4, {"does not parse"}},
        {"view", "videotestsrc num-buffers=3 ! video/x-raw,format=RGB,width=256,height=194", 4,
         {"caps do not match", "format=(string)RGB", "video/x-raw,format=GRAY16_LE,width=256,height=194", "--width 256 --height 192 given"}},
        {"measure", "videotestsrc num-buffers=3 ! video/x-raw,format=GRAY16_LE,width=320,height=240", 4,
         {"caps do not match", "width=(int)320", "--width 256 --height 192 given"}},
        {"watch", "appsrc ! video/x-raw,format=GRAY16_LE,width=256,height=194", 5, {"no frame from the pipeline within 0.5 s"}},
    };
    for (const Case &c : cases) {
        // Progress output would break the one-line check on standard error, so measure runs
        // without it. Port 0 lets the system pick a free port for view.
        const std::string extra = c.command == "measure" ? " --no-progress" : c.command == "view" ? " --listen 127.0.0.1:0" : "";
        const RunResult r = tool(c.command + " --calib '" + calib() + "' --source 'gst:" + c.pipeline +
                                 "' --width 256 --height 192 --source-timeout 0.5" + extra);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.pipeline << "\n" << r.err;
        EXPECT_EQ(qztooltest::lineCount(r.err), 1) << r.err;
        for (const std::string &s : c.says) EXPECT_NE(r.err.find(s), std::string::npos) << r.err << " lacks " << s;
    }
    // Command lines that name no usable source.
    const RunResult both = tool("watch --calib '" + calib() + "' --frames '" + frames() + "' --source 'gst:videotestsrc' --width 256 --height 192");
    // Mistakes in the command line itself exit with 1, apart from the pipeline codes 4 and 5
    // above.
    EXPECT_EQ(both.exitCode, 1);
    EXPECT_NE(both.err.find("choose one source"), std::string::npos) << both.err;
    const RunResult noSize = tool("watch --calib '" + calib() + "' --source 'gst:videotestsrc'");
    EXPECT_EQ(noSize.exitCode, 1);
    EXPECT_NE(noSize.err.find("--source needs --width and --height"), std::string::npos) << noSize.err;
    const RunResult reconnectFile = tool("watch --calib '" + calib() + "' --frames '" + frames() + "' --width 256 --height 192 --reconnect");
    EXPECT_EQ(reconnectFile.exitCode, 1);
}

TEST_F(GstCapture, FailureMidStreamEndsWatchOrIsRebuilt) {
    // identity raises its error on the third buffer, so two frames get through before the pipeline
    // fails.
    const std::string failing = "gst:" + parse(" ! identity error-after=3");
    const RunResult once = tool("watch --calib '" + calib() + "' --source '" + failing + "' --width 256 --height 192 --roi box:door:10,10,40,40");
    EXPECT_EQ(once.exitCode, 6) << once.err;
    const std::vector<json> lines = jsonLines(once.out);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.back()["type"], "end");
    EXPECT_EQ(lines.back()["frames"], 2);
    // GStreamer names an unnamed element after its type and a counter, so identity0 shows that the
    // reason names the element that failed.
    EXPECT_NE(lines.back()["stopped_by"].get<std::string>().find("identity0"), std::string::npos) << lines.back();
    EXPECT_NE(once.err.find("--reconnect rebuilds the pipeline"), std::string::npos) << once.err;

    // Each build of the pipeline reads the file from its start and fails again after two frames.
    // Seven frames therefore take four builds, 2 + 2 + 2 + 1, and the count has to run on across
    // the rebuilds to reach the limit.
    const RunResult rebuilt = tool("watch --calib '" + calib() + "' --source '" + failing +
                                   "' --width 256 --height 192 --reconnect --frames-limit 7 --roi box:door:10,10,40,40");
    EXPECT_EQ(rebuilt.exitCode, 0) << rebuilt.err;
    const std::vector<json> more = jsonLines(rebuilt.out);
    ASSERT_FALSE(more.empty());
    EXPECT_EQ(more.back()["frames"], 7);
    EXPECT_EQ(more.back()["stopped_by"], "--frames-limit");
    EXPECT_NE(rebuilt.err.find("rebuilding the pipeline in 0.5 s"), std::string::npos) << rebuilt.err;
}

} // namespace
