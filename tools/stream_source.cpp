/*
 * Turns the command line's source options into one Stream: the frames together with the
 * calibration, size, object parameters and correction they are measured with. openStream reads any
 * correction file first, then opens a single source (simulated core, raw frames, source text or
 * recording), and last chooses the correction for the size that source turned out to have. A
 * camera is configured with Stream::setUp; after that each Stream::next is followed by
 * Stream::prepare, which applies the host parameters of the frame just delivered. The Stream owns
 * its source, while its pointers to a recording or simulated source look into that same object,
 * even through a pacing wrapper. A stop signal looks like the end of the stream, and source
 * failures become ToolErrors.
 */
#include "stream_source.h"

#include <climits>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "cli_checks.h"
#include "signals.h"
#include "qzrad/error.hpp"
#include "qzrad/gst_source.hpp"
#include "qzrad/region_text.hpp"
#include "qzrad/source_factory.hpp"
#include "tool_common.h"
#include "tool_error.h"

namespace qztool {

// The scenario presets of the simulated core, in simulate.cpp.
qzsim::Scenario scenarioOf(const SceneOptions &o);
qzsim::CameraModel scenarioCamera(const SceneOptions &o);
qzsim::SceneParams scenarioSceneParams(const SceneOptions &o);

void addSourceOptions(CLI::App *c, SourceOptions &o) {
    std::string names;
    // The separator goes before a name only once the text is non-empty, so the list has no bar at
    // either end. It serves only as the type name in the help: a wrong scenario is not refused
    // here but when the source is opened.
    for (const std::string &n : qzsim::scenarioNames()) names += (names.empty() ? "" : "|") + n;
    c->add_flag("--simulate", o.simulate,
                "frames from the simulated camera core, rendered live at --fps (it brings its own calibration)");
    c->add_option("--scenario", o.scenario,
                  "history of the simulated core; live: a person walks in and out every 40 s, the mug is heated "
                  "every 300 s and cools in between")
        ->capture_default_str()->type_name(names);
    // The lower bound has to stay above zero, since openStreamSource divides the frame rate by
    // this value.
    c->add_option("--speed", o.speed, "simulated seconds per second of the stream (10: the scene runs ten times faster)")
        ->capture_default_str()->check(numberIn(0.001, 1000.0));
    c->add_option("--seed", o.seed, "seed of the simulated detector noise")->capture_default_str()->transform(unsignedWhole());
    c->add_option("--noise", o.noise, "simulated detector noise, standard deviation in gray (0 = off)")
        ->capture_default_str()->check(numberIn(0.0, 1000.0));
    c->add_option("--frames", o.framesPath,
                  "raw frames file, each frame width x (height + 2) little-endian 16-bit words; - reads standard input");
    c->add_option("--recording", o.recordingPath,
                  "a recording (qzrad record): frames, calibration, object parameters, regions and each frame's runtime "
                  "parameters come from it; options given here replace its own (--calib: a new calibration of the same camera)");
    c->add_option("--calib", o.calibPath, "calibration block of the camera that took --frames");
    c->add_flag("--loop", o.loop, "replay the --frames file or the --recording from its start after its last frame");
    // Later code takes a rate of 0 or less as "not given". The range starts at 0.01, so nobody can
    // type that value by accident.
    c->add_option("--fps", o.fps,
                  "frames per second: the simulated core and a file are delivered at this rate (a file without it as "
                  "fast as it is measured); for standard input it only states the rate (default: the scenario's, 9 for live)")
        ->check(numberIn(0.01, 1000.0));
    // Zero stands for "not given" in width and height, which is why the accepted range must not
    // include it.
    c->add_option("--width", o.width, "frame width (default 256 for the simulated core)")->transform(wholeIn(32, 4096));
    c->add_option("--height", o.height, "frame height without the two information rows (default 192 for the simulated core)")
        ->transform(wholeIn(32, 4096));
    addLiveSourceOptions(c, o);
    // These three stay optional values instead of carrying a default, because the fallback depends
    // on the source: the recording's own values, the scene's or those of ObjectParams.
    c->add_option("--emissivity", o.emissivity, "emissivity of the scene (default 0.97; simulated scene: 1)")->check(numberIn(0.01, 1.0));
    c->add_option("--reflected", o.reflected, "reflected apparent temperature, degC (default 20; simulated scene: 23)")
        ->check(numberIn(-273.0, 2000.0));
    c->add_option("--distance", o.distance, "target distance, m (default 10; simulated scene: 2)")->check(numberIn(0.0, 100000.0));
    addCorrectionOptions(c, o.correction);
}

void addLiveSourceOptions(CLI::App *c, SourceOptions &o) {
    c->add_option("--source", o.sourceText,
                  "frames from a source text: gst:PIPELINE (a GStreamer pipeline; qzrad appends its own sink for "
                  "video/x-raw,format=GRAY16_LE,width=W,height=H+2), a frames file, or - for standard input; needs "
                  "--calib, --width and --height");
    c->add_option("--source-timeout", o.sourceTimeoutS, "seconds without a frame from a live source before it counts as stalled")
        ->capture_default_str()->check(numberIn(0.01, 86400.0));
    c->add_flag("--reconnect", o.reconnect,
                "rebuild a live source's pipeline after a failure or stall, waiting 0.5 s and doubling up to 30 s "
                "(else the command ends with exit code 6, or 5 for a stall)");
}

// Opens --source through the host library's factory. A malformed text or an unreadable file comes
// out as a ToolError that names the option; the size is also handed to withSourceErrors for its
// messages.
std::unique_ptr<qzrad::FrameSource> openSourceText(const SourceOptions &o, int width, int height, double fps) {
    qzrad::SourceParams p;
    p.width = width;
    p.height = height;
    p.frameRate = fps;
    p.loop = o.loop;
    p.timeoutS = o.sourceTimeoutS;
    p.reconnect = o.reconnect;
    // Lets a source that is waiting for frames or for a reconnection ask whether to give up. The
    // lambda captures nothing, so it stays valid after this function has returned.
    p.cancelled = [] { return StopSignals::requested(); };
    try {
        return withSourceErrors(width, height, [&] { return qzrad::openSource(o.sourceText, p); });
    } catch (const std::invalid_argument &e) {
        throw ToolError(std::string("--source: ") + e.what());
    } catch (const qzrad::FileError &e) {
        throw ToolError(std::string("--source: ") + e.what());
    }
}

// Call this only from inside a catch block: the bare throw below picks up the exception being
// handled, and without one the program terminates. It never returns normally. A GstError leaves as
// a ToolError whose exit code depends on its kind, and any other exception passes through
// unchanged.
void rethrowSourceError(int width, int height) {
    try {
        throw;
    } catch (const qzrad::GstError &e) {
        using K = qzrad::GstError::Kind;
        switch (e.kind) {
        case K::MissingElement:
        case K::Syntax:
            throw ToolError(std::string("--source ") + e.what(), kSourceRefused);
        case K::Caps:
            // The options are repeated because the size the pipeline must deliver is derived from
            // them: --height 192 asks for frames of 194 rows, the two information rows included.
            throw ToolError(std::string("--source ") + e.what() + "; --width " + std::to_string(width) + " --height " +
                                std::to_string(height) + " given",
                            kSourceRefused);
        case K::Timeout:
            throw ToolError(std::string("--source ") + e.what(), kSourceStalled);
        // A failure in the running stream leaves the switch for the general message below, the one
        // that suggests --reconnect.
        case K::Stream:
            break;
        }
        throw ToolError(std::string("--source ") + e.what() + " (--reconnect rebuilds the pipeline)", kSourceFailed);
    }
}

// ---- The simulated core ------------------------------------------------------

SimulatedSource::SimulatedSource(const qzsim::CameraModel &model, const qzsim::SceneParams &params)
    : model_(model), scene_(qzsim::makeScene(model, params)) {}

// Renders one frame and derives from its information rows the host parameters that go with it. The
// simulated core has no end, so the result is true for every call and the caller has to stop by
// itself.
bool SimulatedSource::next(std::vector<uint16_t> &frame) {
    // The scene's clock is an int frame index; after 2^31 - 1 frames (a year
    // at 60 frames/s) the scene starts again from its beginning.
    const int f = static_cast<int>(next_ % static_cast<uint64_t>(INT_MAX));
    qzsim::Frame rendered = qzsim::renderFrame(model_, scene_, f);
    // The swap hands over the pixels without a copy. From here on they are in frame, and
    // rendered.raw holds whatever buffer the caller passed in.
    frame.swap(rendered.raw);
    // The information rows follow the image directly: at 256 x 192 they begin at word 49152 of the
    // frame.
    const int w = scene_.params.width, h = scene_.params.height;
    // What the host reads from the rows, plus what it knows of its lens.
    const qzsim::Telemetry tm = qzsim::decodeInfoRows(model_, frame.data() + static_cast<size_t>(w) * h, w);
    // Replaced with each frame, so Stream::prepare and Stream::hostParamValues have to run before
    // the next frame is rendered.
    hostParams_ = qzsim::hostParams(model_, tm, 0);
    ++next_;
    return true;
}

std::string SimulatedSource::name() const { return std::string("simulated core (") + qzsim::scenarioName(scene_.params.scenario) + ")"; }

// ---- Opening a stream ----------------------------------------------------------

void Stream::prepare(qzrad::Camera &camera) const {
    // The parameters are those of the recording's current index, so this belongs after the next()
    // that delivered the frame, not before it.
    if (recorded) recorded->apply(camera, recorded->index());
    if (!simulated) return;
    // Only values that differ are set, so a run of frames with the same telemetry leaves the
    // camera's parameters untouched.
    for (const qzsim::HostParam &hp : simulated->hostParams())
        if (camera.param(hp.id) != hp.value) camera.setParam(hp.id, hp.value);
}

void Stream::setUp(qzrad::Camera &camera) const {
    if (recordingSetup) {
        // The stored setup still holds the recorded values, so the fields that options can replace
        // are laid over a copy. With --emissivity 0.9, object carries 0.9 while recordingSetup
        // keeps the recorded emissivity; without this step the option would have no effect on the
        // camera.
        qzrad::RecordingSetup s = *recordingSetup;
        s.object = object;
        s.correction = correction;
        s.uniformSceneFrames = uniformSceneFrames;
        qzrad::configureCamera(camera, s);
    } else {
        camera.setObject(object);
        setCorrection(camera, correction.get(), uniformSceneFrames);
    }
}

// The parameter numbers whose values hostParamValues returns for each frame. The values travel
// without their numbers, so both lists must keep the same order. Raw frames and live sources have
// none.
std::vector<uint32_t> Stream::hostParamIds() const {
    if (recorded) return recorded->recording().setup().hostParams;
    std::vector<uint32_t> ids;
    // Empty telemetry is enough here because only the numbers are used, not the values. This way
    // the list is available before the first frame has been rendered.
    if (simulated)
        for (const qzsim::HostParam &hp : qzsim::hostParams(simulated->model(), qzsim::Telemetry{}, 0)) ids.push_back(hp.id);
    return ids;
}

qzrad::RecordingSetup Stream::recordingSetupOf() const {
    qzrad::RecordingSetup rs;
    // Starting from the recorded setup carries over what is not assigned below, such as the
    // percentiles, the unit and the measurement setup. What is assigned is what the stream really
    // uses, including a calibration or correction given on the command line.
    if (recordingSetup) rs = *recordingSetup;
    rs.width = width;
    rs.height = height;
    rs.frameRate = frameRate;
    rs.calibration = calibration.bytes();
    rs.object = object;
    rs.hostParams = hostParamIds();
    rs.correction = correction;
    rs.uniformSceneFrames = uniformSceneFrames;
    return rs;
}

// At most one of the two branches adds values, since a stream is opened either from a recording or
// from the simulated core. Like prepare, it describes the latest frame.
std::vector<int32_t> Stream::hostParamValues() const {
    std::vector<int32_t> v;
    if (recorded)
        for (const qzrad::HostParamValue &hp : recorded->recording().hostParams(recorded->index())) v.push_back(hp.value);
    if (simulated)
        for (const qzsim::HostParam &hp : simulated->hostParams()) v.push_back(hp.value);
    return v;
}

std::string Stream::recordingPath() const { return recorded ? recorded->recording().path() : std::string(); }

qzrad::Provenance Stream::withRecording(qzrad::Provenance p) const {
    if (!recorded) return p;
    std::string list;
    // Options appear in the order in which openRecordingStream noted them: --distance 3 --fps 5
    // gives "--fps, --distance", whatever their order on the command line.
    for (const std::string &s : overridden) list += (list.empty() ? "" : ", ") + s;
    p.push_back({"recording", recordingPath()});
    p.push_back({"from_command_line", list.empty() ? "none" : list});
    return p;
}

std::shared_ptr<const qzrad::Recording> openRecording(const std::string &path) {
    checkInputFile(path);
    try {
        return std::make_shared<const qzrad::Recording>(path);
    } catch (const qzrad::RecordingError &e) {
        throw ToolError(e.what());
    } catch (const qzrad::FileError &e) {
        throw ToolError(e.what());
    }
}

// Rebuilds regions, isotherms and alarm rules from the setup stored in a recording. The defaults
// are the object parameters in force now, so options that replaced the recorded ones count here
// too. Whatever fails on the way, from the unit to the last rule, ends as a ToolError.
qzrad::SessionSetup recordedSession(const qzrad::RecordingSetup &setup, const qzrad::ObjectParams &defaults, double frameRate) {
    qzrad::SessionSetup ss;
    ss.frameRate = frameRate;
    ss.percentiles = setup.percentiles;
    try {
        const qzrad::Unit unit = qzrad::parseUnit(setup.unit);
        // The stored text is an array of documents of the kind setupDocuments writes. They are
        // parsed one by one and appended in order; an empty array leaves the session without
        // regions, isotherms or rules.
        for (const nlohmann::json &d : nlohmann::json::parse(setup.measurementSetup)) {
            qzrad::MeasurementSetup m = qzrad::parseMeasurementSetup(d.dump(), "the recording's measurement_setup", defaults, unit);
            ss.regions.insert(ss.regions.end(), m.regions.begin(), m.regions.end());
            ss.isotherms.insert(ss.isotherms.end(), m.isotherms.begin(), m.isotherms.end());
            ss.rules.insert(ss.rules.end(), m.rules.begin(), m.rules.end());
        }
        // Checked only after all documents are merged, so that the regions are judged as one set
        // and a rule can refer to a region from another document.
        qzrad::validateRegions(ss.regions, setup.width, setup.height);
        // Built only for the checks its constructor makes on the rules against the regions, then
        // discarded.
        qzrad::AlarmEngine check(ss.rules, ss.regions);
    } catch (const std::exception &e) {
        throw ToolError(e.what());
    }
    return ss;
}

// Collects the measurement setup as the text of a JSON array: first the --rois file, then one
// document for the options given directly. A file plus one alarm option gives two documents, and
// neither gives "[]".
std::string setupDocuments(const SetupOptions &o) {
    nlohmann::json docs = nlohmann::json::array();
    if (!o.roisFile.empty()) {
        std::ifstream in(o.roisFile);
        std::stringstream text;
        text << in.rdbuf();
        // Parsing without exceptions returns a discarded value for bad text. A file that cannot be
        // opened yields empty text, which ends in the same message.
        nlohmann::json file = nlohmann::json::parse(text.str(), nullptr, false);
        if (file.is_discarded() || !file.is_object()) throw ToolError("--rois " + o.roisFile + ": not a JSON object");
        // The unit is written into the document itself, so its numbers keep their meaning when the
        // text is read back without these options. A unit the file states takes precedence.
        if (!file.contains("unit")) file["unit"] = o.unit;
        docs.push_back(file);
    }
    if (!o.rois.empty() || !o.isotherms.empty() || !o.alarms.empty()) {
        nlohmann::json d = {{"unit", o.unit}};
        if (!o.rois.empty()) d["regions"] = o.rois;
        if (!o.isotherms.empty()) d["isotherms"] = o.isotherms;
        if (!o.alarms.empty()) d["rules"] = o.alarms;
        docs.push_back(d);
    }
    return docs.dump();
}

Setup streamSetup(const SetupOptions &o, const Stream &stream) {
    // One region, isotherm or alarm option is enough to set the recorded session aside as a whole;
    // the two are not merged.
    const bool own = !o.rois.empty() || !o.roisFile.empty() || !o.isotherms.empty() || !o.alarms.empty();
    Setup s = buildSetup(o, stream.object, stream.width, stream.height, stream.frameRate);
    if (!own && stream.recordingSetup) {
        // Percentiles are decided separately from the regions. Those from buildSetup are saved
        // before the session is replaced and put back if there are any, otherwise the recorded
        // ones stay.
        std::vector<double> percentiles = s.session.percentiles;
        s.session = recordedSession(*stream.recordingSetup, stream.object, stream.frameRate);
        if (!percentiles.empty()) s.session.percentiles = percentiles;
    }
    return s;
}

namespace {

// The host library's pacing, with the wait before each frame cut into short
// slices: a stop signal ends a slow stream (1 frame/s) within one slice, not
// after the rest of a frame period. The frame is then not read.
class StoppablePacing : public qzrad::FrameSource {
public:
    // The rate must be above zero because the period is its reciprocal, 40 ms at 25 frames/s. The
    // function paced below makes sure of that.
    StoppablePacing(std::unique_ptr<qzrad::FrameSource> inner, double fps)
        : period_(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / fps))),
          paced_(std::move(inner), fps) {}
    bool next(std::vector<uint16_t> &frame) override {
        // The same schedule as the pacing below, which then waits (at most)
        // the last part of a slice.
        const Clock::time_point now = Clock::now();
        // Nothing is waited for before the first frame, when the due time has passed, or when it
        // lies two periods or more ahead.
        if (started_ && due_ > now && due_ - now < 2 * period_) {
            // Sleeps only while more than a slice remains. With 35 ms to go it sleeps about three
            // times 10 ms and leaves the last 5 ms to the inner pacing.
            while (Clock::now() + kSlice < due_) {
                if (StopSignals::requested()) return false;
                std::this_thread::sleep_for(kSlice);
            }
            // Catches a signal that arrived during the last sleep, before the inner source starts
            // a read that may block.
            if (StopSignals::requested()) return false;
        }
        const Clock::time_point before = Clock::now();
        // Normally the due time advances by exactly one period, so small delays do not add up. At
        // 10 frames/s, with a frame due at 1000 ms, a call at 1030 sets the next to 1100. A call
        // at 1150 is more than a period late and restarts the schedule at 1250, so missed frames
        // are not delivered in a burst.
        due_ = !started_ || before - due_ > period_ ? before + period_ : due_ + period_;
        started_ = true;
        return paced_.next(frame);
    }
    std::optional<uint64_t> size() const override { return paced_.size(); }
    double frameRate() const override { return paced_.frameRate(); }
    std::string name() const override { return paced_.name(); }

private:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kSlice{10};
    Clock::duration period_;
    Clock::time_point due_{};
    bool started_ = false;
    qzrad::PacedSource paced_;
};

std::unique_ptr<qzrad::FrameSource> paced(std::unique_ptr<qzrad::FrameSource> s, double fps) {
    // Callers pass 0 for "as fast as it is read" and get the source back without a wrapper.
    if (fps <= 0) return s;
    return std::make_unique<StoppablePacing>(std::move(s), fps);
}

} // namespace

namespace {

// A recording: everything from it, the command line's options in place of
// its own where given.
Stream openRecordingStream(const SourceOptions &o) {
    // These options are recognised by a value other than their default, so an explicit --speed 1
    // is accepted with a recording.
    if (o.scenario != "live") throw ToolError("--scenario needs --simulate");
    if (o.speed != 1.0) throw ToolError("--speed needs --simulate");
    if (o.noise != 0.0) throw ToolError("--noise needs --simulate");
    auto rec = openRecording(o.recordingPath);
    if (rec->frames() == 0) throw ToolError("no frames in " + o.recordingPath);
    const qzrad::RecordingSetup &rs = rec->setup();
    // A size given with a recording can only confirm the recorded one; zero means it was not
    // given.
    if ((o.width && o.width != rs.width) || (o.height && o.height != rs.height))
        throw ToolError("--width/--height: the recording's frames are " + std::to_string(rs.width) + "x" + std::to_string(rs.height));
    std::vector<std::string> overridden;
    std::optional<qzrad::Calibration> calib;
    if (!o.calibPath.empty()) {
        calib = readCalibration(o.calibPath);
        overridden.push_back("--calib");
    }
    if (!o.correction.path.empty()) overridden.push_back("--correction");
    // The calibration is settled before the Stream exists, because its constructor takes it.
    Stream s(calib ? *calib : rec->calibration());
    s.width = rs.width;
    s.height = rs.height;
    s.frameRate = o.fps > 0 ? o.fps : rs.frameRate;
    if (o.fps > 0) overridden.push_back("--fps");
    s.object = rs.object;
    if (o.emissivity) s.object.emissivity = *o.emissivity, overridden.push_back("--emissivity");
    if (o.reflected) s.object.reflectedC = *o.reflected, overridden.push_back("--reflected");
    if (o.distance) s.object.distanceM = *o.distance, overridden.push_back("--distance");
    s.recordingSetup = rs;
    s.overridden = overridden;
    auto source = std::make_unique<qzrad::RecordingSource>(rec, o.loop);
    // The pointer is taken before the source is moved into the pacing wrapper. Moving the
    // unique_ptr leaves the object where it is, so the pointer holds as long as s.source does.
    s.recorded = source.get();
    s.description = "recording " + o.recordingPath + (o.loop ? " (looping)" : "") + (o.fps > 0 ? " at " + numText(o.fps) + " frames/s" : "");
    // Paced by --fps alone, not by the recorded rate: a recording made at 25 frames/s and opened
    // without --fps states 25 but is delivered as fast as it is read.
    s.source = paced(std::move(source), o.pace ? o.fps : 0.0);
    return s;
}

} // namespace

// The source alone, before the correction.
static Stream openStreamSource(const SourceOptions &o) {
    const bool frames = !o.framesPath.empty(), text = !o.sourceText.empty();
    if (!o.recordingPath.empty()) {
        if (o.simulate || frames || text)
            throw ToolError("choose one source: --simulate, --frames FILE (or -), --source TEXT or --recording FILE");
        if (o.reconnect) throw ToolError("--reconnect rebuilds a live --source");
        return openRecordingStream(o);
    }
    // Recordings have already been dealt with above, so exactly one of the remaining three must be
    // chosen: none is refused just like two.
    if (int(o.simulate) + int(frames) + int(text) != 1)
        throw ToolError("choose one source: --simulate, --frames FILE (or - for standard input), --source TEXT (gst:PIPELINE) or --recording FILE");
    if (!text && o.reconnect) throw ToolError("--reconnect rebuilds a live --source");
    if (o.simulate) {
        if (!o.calibPath.empty()) throw ToolError("--calib: the simulated core brings its own calibration");
        if (o.loop) throw ToolError("--loop replays a --frames file; the simulated core runs on by itself");
        SceneOptions so;
        so.scenario = o.scenario;
        so.width = o.width ? o.width : 256;
        so.height = o.height ? o.height : 192;
        so.seed = o.seed;
        so.noise = o.noise;
        so.emissivity = o.emissivity.value_or(so.emissivity);
        so.reflected = o.reflected.value_or(so.reflected);
        so.distance = o.distance.value_or(so.distance);
        so.frameRate = o.fps;
        checkScene(so);
        (void)scenarioOf(so);   // a ToolError naming the valid scenarios
        const qzsim::CameraModel model = scenarioCamera(so);
        qzsim::SceneParams params = scenarioSceneParams(so);
        // The stream's rate is kept before the scene's is changed. At 9 frames/s and --speed 10
        // the scene gets 0.9 frames/s, so each frame moves it on by 1.11 s while 0.11 s pass in
        // the stream.
        const double fps = params.frameRate;
        // The scene's clock runs `speed` times faster than the stream's.
        params.frameRate = fps / o.speed;
        auto sim = std::make_unique<SimulatedSource>(model, params);
        // The block is built from the same model that renders the frames, so the two belong
        // together.
        Stream s(qzrad::Calibration::fromBytes(qzsim::buildCalibration(model)));
        s.width = so.width;
        s.height = so.height;
        s.frameRate = fps;
        // The camera measures with the very values the scene was made with; different ones would
        // shift the measured temperatures away from the scene's.
        s.object = {so.emissivity, so.reflected, so.distance};
        s.description = "simulated core, scenario " + so.scenario + ", " + numText(fps) + " frames/s" +
                        (o.speed != 1.0 ? ", scene at " + numText(o.speed) + " x" : "");
        s.simulated = sim.get();
        s.source = paced(std::move(sim), fps);
        return s;
    }
    // Options of the simulated core make no sense for recorded frames.
    if (o.scenario != "live") throw ToolError("--scenario needs --simulate");
    if (o.speed != 1.0) throw ToolError("--speed needs --simulate");
    if (o.noise != 0.0) throw ToolError("--noise needs --simulate");
    const char *what = text ? "--source" : "--frames";
    if (o.calibPath.empty()) throw ToolError(std::string(what) + " needs --calib FILE (the calibration block of the camera that took them)");
    if (!o.width || !o.height) throw ToolError(std::string(what) + " needs --width and --height");
    const bool stdinSource = o.framesPath == "-";
    if (stdinSource && o.loop) throw ToolError("--loop replays a file; standard input cannot start again");
    Stream s(readCalibration(o.calibPath));
    // Warnings about the calibration are printed but do not stop the command.
    for (const std::string &warning : s.calibration.info().warnings)
        std::fprintf(stderr, "qzrad: warning: calibration %s: %s\n", o.calibPath.c_str(), warning.c_str());
    s.width = o.width;
    s.height = o.height;
    s.frameRate = o.fps;
    const qzrad::ObjectParams defaults;
    s.object = {o.emissivity.value_or(defaults.emissivity), o.reflected.value_or(defaults.reflectedC),
                o.distance.value_or(defaults.distanceM)};
    if (text) {
        // A live source sets its own pace; a file named here is paced at --fps.
        s.source = openSourceText(o, o.width, o.height, o.fps);
        // Without --fps the rate the opened source reports is used.
        if (s.frameRate <= 0) s.frameRate = s.source->frameRate();
        // A source without a frame count is live and stays unpaced; one with a count is a file.
        if (!s.source->size()) s.description = s.source->name();
        else {
            s.description = s.source->name() + (o.fps > 0 ? " at " + numText(o.fps) + " frames/s" : "");
            s.source = paced(std::move(s.source), o.fps);
        }
        return s;
    }
    try {
        // The host library's factory opens every kind of source text.
        qzrad::SourceParams p;
        p.width = o.width;
        p.height = o.height;
        p.frameRate = o.fps;
        p.loop = o.loop;
        if (stdinSource) {
            // The program writing the pipe sets the pace.
            s.source = qzrad::openSource("-", p);
            s.description = "standard input";
        } else {
            checkInputFile(o.framesPath);
            // The prefix keeps a path that begins like another kind of source text, such as gst:,
            // from being taken for one.
            s.source = paced(qzrad::openSource("file:" + o.framesPath, p), o.pace ? o.fps : 0.0);
            s.description = o.framesPath + (o.loop ? " (looping)" : "") + (o.fps > 0 ? " at " + numText(o.fps) + " frames/s" : "");
        }
    } catch (const std::invalid_argument &e) {
        throw ToolError(e.what());
    } catch (const qzrad::FileError &e) {
        throw ToolError(e.what());
    }
    // A pipe has no known size and passes here; if it is empty, that shows only when the first
    // frame is read.
    if (s.source->size() && *s.source->size() == 0) throw ToolError("no frames in " + o.framesPath);
    if (!stdinSource) {
        // A file's first frame is read once more here, so that a wrong
        // --width/--height is refused before a command creates its outputs
        // (a recording, a server); the stream itself starts from the top.
        qzrad::SourceParams p;
        p.width = o.width;
        p.height = o.height;
        std::vector<uint16_t> first;
        if (qzrad::openSource("file:" + o.framesPath, p)->next(first)) {
            checkFirstFrame(qzrad::Camera(s.calibration, s.width, s.height), first.data(), first.size());
            // Spares Stream::next the same check on the first frame.
            s.firstChecked = true;
        }
    }
    return s;
}

Stream openStream(const SourceOptions &o) {
    // The correction file before the source, which may start threads (a
    // recording's read-ahead, a pipeline): see readCorrection.
    std::shared_ptr<const qzrad::Correction> given = o.correction.path.empty() ? nullptr : readCorrection(o.correction.path);
    Stream s = openStreamSource(o);
    // Runs after the source is open because the size comes from it, and for a recording also the
    // stored setup that is offered as a choice. Other sources pass a null pointer for that setup.
    ChosenCorrection c =
        chooseCorrection(o.correction, std::move(given), s.width, s.height, s.recordingSetup ? &*s.recordingSetup : nullptr);
    s.correction = std::move(c.correction);
    s.uniformSceneFrames = c.uniformSceneFrames;
    return s;
}

// Neither limit accepts zero, which stopBeforeNextFrame reads as "no limit".
void addRunLimitOptions(CLI::App *command, uint64_t &framesLimit, double &durationS) {
    command->add_option("--frames-limit", framesLimit, "stop after N frames")->transform(wholeIn(1, 1000000000000LL));
    command->add_option("--duration", durationS, "stop after S seconds")->check(numberIn(0.001, 1e9));
}

// Returns the reason to stop, or empty text to go on; a signal is named ahead of a limit reached
// at the same time. With --frames-limit 100 it stops once 100 frames are done, before the next is
// read. The duration is looked at only between frames, so a read that blocks can run past it.
std::string stopBeforeNextFrame(uint64_t frames, uint64_t framesLimit, double durationS,
                                std::chrono::steady_clock::time_point started) {
    if (StopSignals::requested()) return StopSignals::name();
    if (framesLimit && frames >= framesLimit) return "--frames-limit";
    if (durationS > 0 && std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() >= durationS)
        return "--duration";
    return "";
}

bool Stream::next(std::vector<uint16_t> &frame) {
    bool more = false;
    try {
        more = source->next(frame);
    } catch (const std::exception &) {
        // A signal can interrupt the read of a pipe.
        if (StopSignals::requested()) return false;
        // This call always throws, so a failed read never reaches the code below as an ordinary
        // end.
        rethrowSourceError(width, height);
    }
    if (more && !firstChecked) {
        // The first frame's information rows, on a camera set up as the
        // command's own would be for it, before any command uses it
        // (record stores frames without measuring them).
        qzrad::Camera probe(calibration, width, height);
        // The probe needs the host parameters of this very frame before its information rows are
        // judged, hence the order.
        prepare(probe);
        checkFirstFrame(probe, frame.data(), frame.size());
        firstChecked = true;
    }
    return more;
}

} // namespace qztool
