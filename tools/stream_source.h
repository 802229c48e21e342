// Where the frames of a streaming command (watch, view, record) come from:
// the simulated camera core rendered live, a raw frames file or a recording
// replayed at a frame rate (looping on request), standard input that a
// capture program pipes frames into, or any source text of the host
// library's factory (--source gst:PIPELINE). The options are the same for
// every such command; openStream
// turns them into the camera's calibration, frame size, object parameters,
// a frame source and what the host does to the camera before each frame.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qzrad/calibration.hpp"
#include "qzrad/camera.hpp"
#include "qzrad/frame_source.hpp"
#include "qzrad/recording.hpp"
#include "correction_options.h"
#include "qzsim.h"
#include "setup_options.h"

namespace CLI {
class App;
}

namespace qztool {

struct SourceOptions {
    bool simulate = false;
    std::string scenario = "live";
    double speed = 1.0;          // simulated seconds per second of the stream
    uint64_t seed = 1;
    double noise = 0.0;          // detector noise of the simulated core, gray
    std::string framesPath;      // "-": standard input
    std::string recordingPath;   // a recording: everything comes from it
    std::string calibPath;
    bool loop = false;
    std::string sourceText;      // --source: "gst:PIPELINE" (source_factory.hpp)
    double sourceTimeoutS = 10.0;
    bool reconnect = false;
    int width = 0, height = 0;   // 0: 256 x 192 for the simulated core
    double fps = 0.0;            // 0: the scenario's rate, or no pacing for files
    bool pace = true;            // false: --fps only states the rate (convert)
    // Object parameters; unset: the simulated scene's (1, 23 degC, 2 m) with
    // --simulate, else the library's (0.97, 20 degC, 10 m).
    std::optional<double> emissivity, reflected, distance;
    CorrectionOptions correction;   // --correction FILE, --offset-update N
};

// --simulate, --scenario, --speed, --seed, --noise, --frames, --recording,
// --calib, --loop, --fps, --width, --height, --emissivity, --reflected,
// --distance, --source, --source-timeout, --reconnect, --correction,
// --offset-update.
void addSourceOptions(CLI::App *command, SourceOptions &o);

// --source, --source-timeout and --reconnect alone (measure has its own
// frame options).
void addLiveSourceOptions(CLI::App *command, SourceOptions &o);

// Exit codes of a live source (--source gst:...): the pipeline cannot be
// built or its caps do not match, no frame within --source-timeout, and a
// failure while it runs (without --reconnect).
constexpr int kSourceRefused = 4, kSourceStalled = 5, kSourceFailed = 6;

// Opens --source TEXT through the host library's factory, with the stop
// signals as its cancel; errors as one-line ToolErrors with the exit codes
// above.
std::unique_ptr<qzrad::FrameSource> openSourceText(const SourceOptions &o, int width, int height, double fps);

// Runs `f`, turning a live source's GstError into a ToolError with its exit
// code (and the frame size given, for caps that do not match).
template <class F>
auto withSourceErrors(int width, int height, F &&f) -> decltype(f());
[[noreturn]] void rethrowSourceError(int width, int height);

// The simulated core rendered frame by frame at the scene's own frame rate
// (its frame f shows the scene at f / rate seconds): endless, frame after
// frame. Each frame comes with the runtime parameters a host sets for it
// (the optics of a lens that emits, from the information rows' auxiliary
// temperature and what the host knows of its lens).
class SimulatedSource : public qzrad::FrameSource {
public:
    SimulatedSource(const qzsim::CameraModel &model, const qzsim::SceneParams &params);
    bool next(std::vector<uint16_t> &frame) override;
    double frameRate() const override { return scene_.params.frameRate; }
    std::string name() const override;

    const qzsim::CameraModel &model() const noexcept { return model_; }
    const qzsim::Scene &scene() const noexcept { return scene_; }
    // The runtime parameters for the frame next() returned last.
    const std::vector<qzsim::HostParam> &hostParams() const noexcept { return hostParams_; }
    // Frames rendered so far.
    uint64_t frames() const noexcept { return next_; }

private:
    qzsim::CameraModel model_;
    qzsim::Scene scene_;
    uint64_t next_ = 0;
    std::vector<qzsim::HostParam> hostParams_;
};

// An opened stream: everything a command needs before its first frame.
struct Stream {
    explicit Stream(qzrad::Calibration c) : calibration(std::move(c)) {}
    qzrad::Calibration calibration;
    int width = 0, height = 0;
    // Frames per second of the stream (paced at it), 0 when not known.
    double frameRate = 0.0;
    qzrad::ObjectParams object;
    std::string description;   // "simulated core, scenario live, 9 frames/s"
    std::unique_ptr<qzrad::FrameSource> source;
    SimulatedSource *simulated = nullptr;   // inside source, when simulating
    qzrad::RecordingSource *recorded = nullptr;   // inside source, for a recording
    // What the recording set up (air temperature, reference blackbody,
    // regions), with the command line's options in place of its own.
    std::optional<qzrad::RecordingSetup> recordingSetup;
    // Options of the command line that replaced the recording's own
    // ("--emissivity", "--calib"), for the provenance.
    std::vector<std::string> overridden;
    // The unit's correction the camera applies to the raw grays (the command
    // line's, else a recording's), and the frames of a uniform scene at the
    // start that refresh its offsets.
    std::shared_ptr<const qzrad::Correction> correction;
    int uniformSceneFrames = 0;

    // The next raw frame; false at the end of the source, and when a stop
    // signal (SIGINT, SIGTERM) interrupted the read: a stop, not an error.
    // The first frame's information rows are checked (checkFirstFrame): a
    // ToolError asking about --width and --height when they are not a
    // camera's.
    bool next(std::vector<uint16_t> &frame);
    bool firstChecked = false;
    // Before each frame goes into the camera: the runtime parameters the
    // simulated core's host sets for it (only those that change: each marks
    // the tables for a rebuild). Nothing for files and standard input.
    // The runtime parameters of a recording's frame are set the same way.
    void prepare(qzrad::Camera &camera) const;
    // The camera before the first frame: the object parameters, the
    // correction, and what a recording set up (air temperature, humidity,
    // reference blackbody).
    void setUp(qzrad::Camera &camera) const;
    // Runtime parameters the host sets per frame (ids), and their values
    // for the frame next() returned last, in the same order.
    std::vector<uint32_t> hostParamIds() const;
    std::vector<int32_t> hostParamValues() const;
    // What a recording of this stream says of it: the replayed recording's
    // own setup when there is one, with this stream's frame size, rate,
    // calibration, object parameters and runtime parameters.
    qzrad::RecordingSetup recordingSetupOf() const;
    // The recording's path, empty for other sources.
    std::string recordingPath() const;
    // A provenance with, for a recording, its path and the options of the
    // command line that replaced its own ("from_command_line").
    qzrad::Provenance withRecording(qzrad::Provenance provenance) const;
};

template <class F>
auto withSourceErrors(int width, int height, F &&f) -> decltype(f()) {
    try {
        return f();
    } catch (...) {
        rethrowSourceError(width, height);
    }
}

// Checks the options (one-line ToolError) and opens the source.
Stream openStream(const SourceOptions &o);

// --frames-limit N and --duration S of the commands that run a stream until
// told to stop (0: no limit).
void addRunLimitOptions(CLI::App *command, uint64_t &framesLimit, double &durationS);
// Why such a run stops before its next frame: the stop signal's name,
// "--frames-limit" once `frames` reached the limit, "--duration" once the
// run has lasted that long since `started`; empty while it goes on.
std::string stopBeforeNextFrame(uint64_t frames, uint64_t framesLimit, double durationS,
                                std::chrono::steady_clock::time_point started);

// The session's setup: the command line's regions, isotherms and rules, or,
// when it gives none and the stream is a recording, the recording's own.
Setup streamSetup(const SetupOptions &o, const Stream &stream);

// Opens a recording for a command: a ToolError naming what is wrong.
std::shared_ptr<const qzrad::Recording> openRecording(const std::string &path);
// The recording's regions, isotherms and rules (a ToolError when they do not
// parse); `defaults` are the object parameters of regions without their own.
qzrad::SessionSetup recordedSession(const qzrad::RecordingSetup &setup, const qzrad::ObjectParams &defaults, double frameRate);
// The measurement setup of the command line as a recording keeps it: a JSON
// list of documents in the form of a --rois file.
std::string setupDocuments(const SetupOptions &o);

} // namespace qztool
