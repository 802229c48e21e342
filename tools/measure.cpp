// qzrad measure (and qzrad report, the same run with a PDF report): raw
// frames from a file or standard input through the measurement session,
// with spots, regions, isotherms and alarm rules; console lines and the host
// library's outputs (CSV, JSON, alarm events as JSON lines, pictures, float
// TIFF pages, the report). Outputs are checked writable before the first
// frame and written whole at the end or not at all; a stop signal commits
// the frames measured so far, marked interrupted.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "cli_checks.h"
#include "qzrad/counted.hpp"
#include "qzrad/frame_source.hpp"
#include "qzrad/image.hpp"
#include "qzrad/output_file.hpp"
#include "qzrad/outputs.hpp"
#include "qzrad/provenance.hpp"
#include "qzrad/session.hpp"
#include "qzrad/source_factory.hpp"
#include "qzrad/uncertainty.hpp"
#include "qzrad/recording.hpp"
#include "region_overlay.h"
#include "setup_options.h"
#include "signals.h"
#include "stream_source.h"
#include "tool_common.h"

namespace qztool {

namespace {

// A number in the output unit (a difference without the offset).
double inUnit(double c, qzrad::Unit u) { return qzrad::fromCelsius(c, u); }

// The suffix goes directly behind the printed number, so each text brings its own leading space. A
// status without a case here, an ordinary reading included, prints nothing.
const char *statusText(qzrad::RangeStatus s) {
    switch (s) {
    case qzrad::RangeStatus::AboveRange: return " (above range)";
    case qzrad::RangeStatus::BelowRange: return " (below range)";
    case qzrad::RangeStatus::Held: return " (held)";
    default: return "";
    }
}

// What `measure --recording` takes from the recording: the frame size,
// calibration, object parameters, frame rate and setup unless the command
// line gives them, the camera's setup, and the frames as a source that sets
// each frame's runtime parameters on the camera.
struct RecordedMeasure {
    // Null when no --recording was given. runMeasure tests this pointer wherever it has to choose
    // between the recording and the command line, and shares it with the RecordingSource that
    // plays the frames.
    std::shared_ptr<const qzrad::Recording> recording;
    // The options that took precedence over the recording, kept for the provenance entry
    // "from_command_line" so that a reader of the outputs can tell which values are not the
    // recording's own.
    std::vector<std::string> overridden;
    // True when regions, isotherms or alarms came from the command line. The two setups are not
    // merged: one such option is enough to leave the recorded session setup out altogether.
    bool ownSetup = false;
};

// Asks whether the user typed the option, not what its value is. A field filled by its default
// looks the same as one the user set to that value, and only the typed one may displace the
// recording's. The name must be spelled with its dashes, as the option's get_name() returns it.
bool given(const MeasureOptions &o, const char *option) {
    return std::find(o.given.begin(), o.given.end(), option) != o.given.end();
}

// Completes o in place, so it must run before anything reads the size, the object parameters or
// the frame rate. Without a recording it only checks that exactly one source and the required
// options are there, and returns an empty RecordedMeasure.
RecordedMeasure fromRecording(MeasureOptions &o) {
    RecordedMeasure r;
    if (o.recordingPath.empty()) {
        if (!o.framesPath.empty() && !o.live.sourceText.empty())
            throw ToolError("choose one source: --frames FILE (or - for standard input), --source TEXT (gst:PIPELINE) or --recording FILE");
        // Checked in this order, and the first missing option is the one named. A width or height
        // of 0 counts as not given.
        const std::pair<const char *, bool> needed[] = {{"--calib", o.calibPath.empty()},
                                                         {"--frames", o.framesPath.empty() && o.live.sourceText.empty()},
                                                         {"--width", !o.width},
                                                         {"--height", !o.height}};
        for (const auto &[option, missing] : needed)
            if (missing) throw ToolError(std::string(option) + " is required (see qzrad measure --help), unless --recording FILE gives the frames");
        return r;
    }
    if (!o.framesPath.empty()) throw ToolError("--frames and --recording exclude each other");
    if (!o.live.sourceText.empty()) throw ToolError("--source and --recording exclude each other");
    r.recording = openRecording(o.recordingPath);
    const qzrad::RecordingSetup &s = r.recording->setup();
    // A size is optional with a recording, but one that is given has to agree: 0 passes, 640
    // against recorded frames 384 wide is refused.
    if ((o.width && o.width != s.width) || (o.height && o.height != s.height))
        throw ToolError("--width/--height: the recording's frames are " + std::to_string(s.width) + "x" + std::to_string(s.height));
    o.width = s.width;
    o.height = s.height;
    // Only options that have a counterpart in the recording are listed; --width and --height are
    // not, because they can never differ from it. The provenance names them in the order of this
    // list, not in that of the command line.
    for (const char *opt : {"--calib", "--correction", "--emissivity", "--reflected", "--distance", "--atm-temp", "--fps", "--roi", "--rois",
                            "--isotherm", "--alarm", "--percentile"})
        if (given(o, opt)) r.overridden.push_back(opt);
    // The test is on the option, not on the value, so an emissivity typed by the user stays even
    // when it equals the default.
    if (!given(o, "--emissivity")) o.emissivity = s.object.emissivity;
    if (!given(o, "--reflected")) o.reflected = s.object.reflectedC;
    if (!given(o, "--distance")) o.distance = s.object.distanceM;
    // An explicit --fps 0 also counts as given: the run then has no frame rate although the
    // recording states one.
    if (!given(o, "--fps")) o.fps = s.frameRate;
    r.ownSetup = given(o, "--roi") || given(o, "--rois") || given(o, "--isotherm") || given(o, "--alarm");
    return r;
}

// What the report names as the run's inputs.
std::vector<std::pair<std::string, std::string>> reportInputs(const MeasureOptions &o) {
    // Inputs that were not used are left out. The list is built from the completed options, so the
    // frame size and rate shown are the recording's when it supplied them.
    std::vector<std::pair<std::string, std::string>> in;
    if (!o.recordingPath.empty()) in.emplace_back("recording", o.recordingPath);
    if (!o.calibPath.empty()) in.emplace_back("calibration", o.calibPath);
    if (!o.correction.path.empty()) in.emplace_back("correction", o.correction.path);
    if (!o.framesPath.empty()) in.emplace_back("frames", o.framesPath == "-" ? std::string("standard input") : o.framesPath);
    if (!o.live.sourceText.empty()) in.emplace_back("source", o.live.sourceText);
    in.emplace_back("frame size", std::to_string(o.width) + " x " + std::to_string(o.height));
    if (o.fps > 0) in.emplace_back("frame rate", qzrad::formatValue(o.fps, 3) + " /s");
    in.emplace_back("palette", o.palette);
    return in;
}

// Turns a failed commit into a ToolError, so that main reports it in one line with the ToolError's
// exit code. Both the normal end and the interrupted end of a run go through here.
void commitOutputs(qzrad::Outputs &outputs, const qzrad::RunEnd &end) {
    try {
        outputs.commit(end);
    } catch (const qzrad::FileError &e) {
        throw ToolError(e.what());
    } catch (const std::invalid_argument &e) {
        throw ToolError(e.what());
    }
}

} // namespace

// Works in three stages: check the whole command line, build the source, camera, session and
// outputs, then measure frame by frame and commit. Failures leave by exception and main prints
// them; the return value is 0 or the code of a stop signal. The parameter hides the helper given()
// inside this function, so the helper can't be called here.
int runMeasure(const MeasureOptions &given) {
    // A recording brings what the command line would otherwise say.
    MeasureOptions o = given;
    // Has to come before w and h are read below, since a recording may be what fills them in.
    const RecordedMeasure recorded = fromRecording(o);
    if (o.live.reconnect && o.live.sourceText.empty()) throw ToolError("--reconnect rebuilds a live --source");
    const int w = o.width, h = o.height;
    // The options check the same range, but a size taken from a recording has not passed through
    // them, and neither has a width left at 0.
    if (w < 32 || h < 32 || w > 65535 || h > 65535) throw ToolError("--width and --height must be 32..65535");
    // The two extra rows are the camera's information rows. For 384 x 288 this is 384 x 290 =
    // 111360 words, or 222720 bytes. The factors are widened first because the largest sizes do
    // not fit an int product.
    const size_t frameWords = static_cast<size_t>(w) * (static_cast<size_t>(h) + 2);
    if (frameWords * 2 > 0x7FFFFFFFu) throw ToolError("frame of " + std::to_string(w) + "x" + std::to_string(h) + " is too large");
    const qzrad::ObjectParams object{o.emissivity, o.reflected, o.distance};
    std::vector<std::pair<int, int>> pts;
    std::vector<int> spotXs, spotYs;
    for (const std::string &p : o.points) {
        int x, y;
        // The size is passed along so that a point can be checked against the frame. Each point is
        // stored twice: as a pair for the output context and as separate x and y lists, the form
        // camera.points takes.
        parsePoint(p, w, h, x, y);
        pts.emplace_back(x, y);
        spotXs.push_back(x);
        spotYs.push_back(y);
    }
    // Everything on the command line is checked before any frame is read.
    Setup setup = buildSetup(o.setup, object, w, h, o.fps);
    // The recorded session replaces the one built from the options as a whole. Percentiles don't
    // count as a setup of one's own, so those from the command line are put aside first and put
    // back afterwards; without them the recording's stay.
    if (recorded.recording && !recorded.ownSetup) {
        std::vector<double> percentiles = setup.session.percentiles;
        setup.session = recordedSession(recorded.recording->setup(), object, o.fps);
        if (!percentiles.empty()) setup.session.percentiles = percentiles;
    }
    const qzrad::Unit unit = setup.unit;
    std::optional<qzrad::Span> span;
    if (!o.span.empty()) {
        double lo = 0, hi = 0;
        char tail = 0;
        // The extra %c catches anything behind the second number: "20,80" converts two items and
        // passes, "20,80x" converts three and "20" only one, and both are refused. scanf also
        // reads "nan" and "inf", hence the isfinite tests.
        if (std::sscanf(o.span.c_str(), "%lf,%lf%c", &lo, &hi, &tail) != 2 || !std::isfinite(lo) || !std::isfinite(hi) || !(lo < hi))
            throw ToolError("--span must be MIN,MAX with MIN below MAX (in the unit), not \"" + o.span + "\"");
        // The span is typed in the output unit but kept in degC, like the temperature map it
        // colours.
        span = qzrad::fixedSpan(qzrad::toCelsius(lo, unit), qzrad::toCelsius(hi, unit));
    }
    // Looked up only for its exception, so that an unknown palette name is refused now and not at
    // the first picture.
    try {
        (void)qzrad::palette(o.palette);
    } catch (const std::invalid_argument &e) {
        throw ToolError(std::string("--palette: ") + e.what());
    }
    // Any of the three picture formats will do: --frame and --png-every choose which frames are
    // drawn, whatever the format.
    const bool picture = !o.pngPath.empty() || !o.svgPath.empty() || !o.pdfPath.empty();
    if (o.pngEvery > 0 && !picture) throw ToolError("--png-every needs --png, --svg or --pdf FILE (frames are written as FILE-NNNNN.png)");
    if (o.pngFrame >= 0 && !picture) throw ToolError("--frame needs --png, --svg or --pdf FILE");
    if (o.pngEvery > 0 && o.pngFrame >= 0) throw ToolError("--png-every and --frame exclude each other");
    const std::vector<std::pair<const char *, std::string>> outputPaths = {
        {"--png", o.pngPath}, {"--svg", o.svgPath}, {"--pdf", o.pdfPath}, {"--tiff", o.tiffPath}, {"--csv", o.csvPath}, {"--json", o.jsonPath}, {"--events", o.eventsPath}, {"--out", o.reportPath}};
    for (const auto &[option, path] : outputPaths) {
        // An empty path is an output nobody asked for, and "-" is standard output, which has no
        // file to check.
        if (path.empty() || path == "-") continue;
        checkOutputPath(option, path);
        try {
            qzrad::checkWritable(path);
        } catch (const qzrad::FileError &e) {
            throw ToolError(std::string(option) + ": " + e.what());
        }
    }
    if (o.tiffPath == "-") throw ToolError("--tiff cannot go to standard output (a TIFF file needs seeking)");

    // --calib wins over the calibration stored in the recording. Without a recording the path
    // can't be empty here, because fromRecording has already insisted on it.
    const qzrad::Calibration calib =
        recorded.recording && o.calibPath.empty() ? recorded.recording->calibration() : readCalibration(o.calibPath);
    for (const std::string &warning : calib.info().warnings)
        std::fprintf(stderr, "qzrad: warning: calibration %s: %s\n", o.calibPath.empty() ? o.recordingPath.c_str() : o.calibPath.c_str(),
                     warning.c_str());
    const ChosenCorrection correction =
        chooseCorrection(o.correction, nullptr, w, h, recorded.recording ? &recorded.recording->setup() : nullptr);
    std::unique_ptr<qzrad::FrameSource> source;
    // A second, non-owning pointer to the object that source owns. It is needed because attach()
    // belongs to RecordingSource and the camera it takes is only built further down. It is null
    // for the other sources.
    qzrad::RecordingSource *recordedSource = nullptr;
    try {
        if (recorded.recording) {
            // A recording knows its length, so an empty one is refused before any output is
            // opened. For other sources an empty run shows only after the loop.
            if (recorded.recording->frames() == 0) throw ToolError("no frames in " + o.recordingPath);
            auto rs = std::make_unique<qzrad::RecordingSource>(recorded.recording);
            recordedSource = rs.get();
            source = std::move(rs);
        } else if (!o.live.sourceText.empty()) {
            source = openSourceText(o.live, w, h, o.fps);
        } else {
            // --frames is the factory's file or standard input.
            if (o.framesPath != "-") checkInputFile(o.framesPath);
            qzrad::SourceParams p;
            p.width = w;
            p.height = h;
            p.frameRate = o.fps;
            source = qzrad::openSource(o.framesPath == "-" ? "-" : "file:" + o.framesPath, p);
        }
    } catch (const std::invalid_argument &e) {
        throw ToolError(e.what());
    } catch (const qzrad::FileError &e) {
        throw ToolError(e.what());
    }
    // Empty when the source can't tell its length, as a pipe can't. Only the progress bar depends
    // on it; the loop itself runs until next() returns false.
    const std::optional<uint64_t> count = source->size();

    qzrad::Camera camera(calib, w, h);
    Settings st;
    st.emissivity = o.emissivity;
    st.reflected = o.reflected;
    st.distance = o.distance;
    st.hostAtm = o.hostAtm;
    st.atmTemp = o.atmTemp;
    if (recorded.recording) {
        // The recording's camera setup (air temperature, humidity, reference
        // blackbody), then each frame's runtime parameters as it comes.
        qzrad::RecordingSetup rs = recorded.recording->setup();
        // The object parameters have already been merged with the command line, so they replace
        // the recorded ones. The air temperature is replaced only when --atm-temp was typed;
        // otherwise the recording's stays.
        rs.object = object;
        if (o.hostAtm) rs.airTemperatureC = o.atmTemp;
        rs.correction = correction.correction;
        rs.uniformSceneFrames = correction.uniformSceneFrames;
        qzrad::configureCamera(camera, rs);
        // Must happen before the first next(): from then on, reading a frame also sets that
        // frame's runtime parameters on the camera, ready for the push that follows.
        recordedSource->attach(&camera);
    } else {
        configure(camera, st);
        setCorrection(camera, correction.correction.get(), correction.uniformSceneFrames);
    }
    qzrad::Session session(camera, setup.session);
    qzrad::OutputContext ctx;
    // `qzrad report` is this same run with a report path, so the path decides the name that
    // appears in the provenance and in the messages.
    ctx.command = o.reportPath.empty() ? "measure" : "report";
    ctx.provenance = qzrad::provenanceOf(camera, unit, "qzrad " + ctx.command);
    if (recorded.recording) {
        std::string list;
        for (const std::string &opt : recorded.overridden) list += (list.empty() ? "" : ", ") + opt;
        ctx.provenance.push_back({"recording", o.recordingPath});
        ctx.provenance.push_back({"from_command_line", list.empty() ? "none" : list});
    }
    // Null when no uncertainty was asked for. The loop, the context and the outputs all take the
    // null pointer as "leave the uncertainty out".
    std::unique_ptr<qzrad::UncertaintyEstimator> uncertainty = makeUncertainty(o.uncertainty, camera);
    qzrad::addSetupProvenance(ctx.provenance, session.setup(), camera, unit);
    ctx.provenance.push_back({"uncertainty", uncertainty != nullptr});
    ctx.unit = unit;
    ctx.width = w;
    ctx.height = h;
    ctx.setup = session.setup();
    ctx.percentiles = session.statsOptions().percentiles;
    for (const auto &[x, y] : pts) ctx.spots.push_back({x, y});
    ctx.uncertainty = uncertainty != nullptr;
    ctx.object = object;
    ctx.ranges = calib.info().ranges;
    ctx.calibrationWarnings = calib.info().warnings;
    std::vector<qzrad::RegionMask> masks;
    // One mask per region, in the order of the regions. The console output pairs the uncertainty
    // of mask i with the statistics of region i, so the two orders must stay the same.
    for (const qzrad::Region &r : setup.session.regions) masks.emplace_back(r, w, h);

    qzrad::RenderOptions render;
    render.palette = o.palette;
    render.span = span;
    render.unit = unit;
    render.isotherms = setup.session.isotherms;
    for (const qzrad::Region &r : setup.session.regions) render.overlays.push_back(overlayOf(r));

    // The stop signals: the frames measured so far go into the outputs,
    // marked interrupted.
    StopSignals signals;
    // Outputs: opened now, committed at the end; a failure on the way leaves
    // none of them behind.
    qzrad::Outputs outputs;
    // Nothing is measured yet, so an output that can't be opened ends the run here. The outputs
    // already added are discarded with the Outputs object, because commit was never reached.
    try {
        if (!o.tiffPath.empty()) outputs.add(qzrad::openFloatTiff(o.tiffPath, ctx));
        if (!o.csvPath.empty()) outputs.add(qzrad::openCsvOutput(o.csvPath, ctx));
        if (!o.eventsPath.empty()) outputs.add(qzrad::openEventLines(o.eventsPath, ctx));
        if (!o.jsonPath.empty()) outputs.add(qzrad::openJsonSummary(o.jsonPath, ctx));
        if (picture) {
            qzrad::PictureOptions po;
            po.pngPath = o.pngPath;
            po.svgPath = o.svgPath;
            po.pdfPath = o.pdfPath;
            po.every = o.pngEvery;
            po.frame = o.pngFrame;
            po.render = render;
            outputs.add(qzrad::openPictures(po, ctx));
        }
        if (!o.reportPath.empty()) {
            qzrad::ReportOptions ro;
            // An empty title leaves the default of ReportOptions in place.
            if (!o.reportTitle.empty()) ro.title = o.reportTitle;
            ro.inputs = reportInputs(o);
            ro.render = render;
            outputs.add(qzrad::openReport(o.reportPath, ro, ctx));
        }
    } catch (const qzrad::FileError &e) {
        throw ToolError(e.what());
    }

    // A bar needs a known length to fill towards and a terminal to redraw on. Runs shorter than 10
    // frames go without one.
    const bool bar = o.progress && count && *count >= 10 && isatty(STDERR_FILENO);
    const bool stdoutTty = isatty(STDOUT_FILENO);
    bool barShown = false;
    std::vector<uint16_t> raw;
    std::vector<qzrad::Reading> spotReadings;
    // Counts frames measured in full. It is raised only in the loop header, so every break leaves
    // it at the number of completed frames, which is the number the outputs are told.
    uint64_t f = 0;
    const std::string sym = qzrad::unitSymbol(unit);
    try {
        for (;; ++f) {
            if (StopSignals::requested()) break;
            bool more = false;
            try {
                // Returns false at the end of the source. The frame size goes along for the
                // handling of errors, and a failure comes out as an exception that the catch below
                // sorts into stop or error.
                more = withSourceErrors(w, h, [&] { return source->next(raw); });
            } catch (const std::exception &) {
                // A signal can interrupt the read of a pipe: a stop, not an error.
                if (StopSignals::requested()) break;
                throw;
            }
            if (!more) break;
            pushFrame(session, raw, f);
            const qzrad::FrameResult &r = session.last();
            spotReadings.clear();
            // Has to follow pushFrame: the spots are read from the frame the camera has just taken
            // in. The vector was cleared before, so without points the outputs get an empty list
            // and not the last frame's.
            if (!spotXs.empty()) spotReadings = camera.points(spotXs, spotYs, object);
            // Points to the estimator's own map, not to a copy, so it is used only within this
            // turn of the loop.
            const std::vector<float> *umap = uncertainty ? &uncertainty->map(camera) : nullptr;
            std::vector<qzrad::RegionUncertainty> ru;
            if (uncertainty)
                for (const qzrad::RegionMask &m : masks) ru.push_back(uncertainty->region(m));

            // Console.
            if (bar && stdoutTty) std::fputs("\r\033[K", stderr);
            std::printf("frame %llu: min %.2f  max %.2f  mean %.2f %s", static_cast<unsigned long long>(f), inUnit(r.whole.minC, unit),
                        inUnit(r.whole.maxC, unit), inUnit(r.whole.meanC, unit), sym.c_str());
            // For the whole frame these are pixel counts, printed as whole numbers; the regions
            // below hold fractions instead.
            if (r.whole.aboveRange || r.whole.belowRange)
                std::printf("  out of range: %zu above, %zu below", r.whole.aboveRange, r.whole.belowRange);
            if (r.held) std::printf("  (held by the camera)");
            for (const qzrad::Reading &p : spotReadings)
                std::printf("  (%d,%d) %.2f%s", p.x, p.y, inUnit(p.temperatureC, unit), statusText(p.status));
            std::printf("\n");
            for (size_t i = 0; i < r.regions.regions.size(); ++i) {
                const qzrad::RegionStats &s = r.regions.regions[i];
                // The standard deviation is a difference and is scaled without the unit's zero
                // offset. In Fahrenheit, for example, 2 degC of spread is 3.6, while the
                // conversion used for min and max would give 35.6.
                std::printf("  %s: min %.2f  max %.2f  mean %.2f  std %.2f %s", s.name.c_str(), inUnit(s.minC, unit), inUnit(s.maxC, unit),
                            inUnit(s.meanC, unit), qzrad::differenceFromCelsius(s.stdC, unit), sym.c_str());
                // Region values are fractions of the region, so they are multiplied by 100: 0.125
                // prints as 12.5 %.
                if (s.aboveRange > 0 || s.belowRange > 0)
                    std::printf("  out of range: %.1f %% above, %.1f %% below", 100 * s.aboveRange, 100 * s.belowRange);
                if (!ru.empty()) std::printf("  u(mean) %.2f K, %s", ru[i].mean.standardK, ru[i].mean.leadingText().c_str());
                std::printf("\n");
            }
            // The rule is printed only when it says more than the text: equal strings print once,
            // others as "text = rule". Events on a difference or a rate are converted without the
            // unit's offset, all others as temperatures.
            for (const qzrad::AlarmEvent &e : r.events)
                std::printf("  alarm %s: %s%s%s at %.2f\n", qzrad::alarmEventKindName(e.kind), e.text.c_str(), e.rule == e.text ? "" : " = ",
                            e.rule == e.text ? "" : e.rule.c_str(),
                            e.difference || e.rate ? qzrad::differenceFromCelsius(e.value, unit) : inUnit(e.value, unit));
            // Output to a pipe or file is buffered in blocks; the flush lets a reader see each
            // frame as soon as it is measured.
            std::fflush(stdout);

            // Files.
            if (!outputs.empty()) {
                // Carries pointers to the session's result, the camera's map and locals of this
                // turn, all replaced by the next frame. An output that needs something later has
                // to take it during outputs.frame().
                qzrad::FrameOutput fo;
                fo.result = &r;
                fo.mapC = &camera.temperatureMap();
                fo.spots = &spotReadings;
                fo.uncertaintyK = umap;
                fo.regions = uncertainty ? &ru : nullptr;
                fo.rangeIndex = camera.rangeIndex();
                fo.activeAlarms = session.activeAlarms();
                outputs.frame(fo);
            }
            if (bar) {
                // Frame f is finished, so f + 1 are done. With 10 frames, f = 4 gives 5 x 40 / 10
                // = 20 of the 40 marks, and the last frame fills the bar. count is known here
                // because bar requires it.
                const int width = 40, done = static_cast<int>((f + 1) * width / *count);
                std::fprintf(stderr, "\r[%s%s] %llu/%llu", std::string(static_cast<size_t>(done), '#').c_str(),
                             std::string(static_cast<size_t>(width - done), '.').c_str(), static_cast<unsigned long long>(f + 1),
                             static_cast<unsigned long long>(*count));
                std::fflush(stderr);
                barShown = true;
            }
        }
        if (barShown) std::fputs("\n", stderr);
        // The line is closed now. Without the reset, an exception from the checks below would make
        // the catch print a second newline.
        barShown = false;
        // --frame counts from 0, so 10 frames allow 0 to 9 and refuse 10. The throw comes before
        // the commit, so no output is written. An empty run is left to the checks further down,
        // which have their own message.
        if (o.pngFrame >= 0 && static_cast<uint64_t>(o.pngFrame) >= f && f > 0)
            throw ToolError("--frame " + std::to_string(o.pngFrame) + ": the sequence has only " + qzrad::counted(f, "frame"));
        qzrad::RunEnd end;
        end.frames = f;
        // Asked afresh and not remembered from the loop, so a signal that arrives during the last
        // frame also marks the run as interrupted.
        end.interrupted = StopSignals::requested();
        end.stoppedBy = end.interrupted ? StopSignals::name() : "end of " + source->name();
        if (end.interrupted) {
            // The shell's convention for a process ended by a signal: SIGINT is 2 and gives 130,
            // SIGTERM is 15 and gives 143.
            const int code = 128 + StopSignals::signal();
            if (f == 0) {
                // Nothing measured: no output at all (the outputs are discarded).
                std::fprintf(stderr, "qzrad: %s interrupted by %s before the first frame; no output written\n", ctx.command.c_str(),
                             StopSignals::name());
                return code;
            }
            // These are read after the last frame because they describe the state the run ended
            // in. The normal end below fills in the same fields, so a new one has to be added in
            // both places.
            end.activeAlarms = session.activeAlarms();
            end.gainLevel = camera.gainLevel();
            end.tableBuilds = camera.tableBuilds();
            if (uncertainty) end.uncertaintyInputs = uncertainty->inputs();
            commitOutputs(outputs, end);
            std::fprintf(stderr, "qzrad: %s interrupted by %s after %s; the outputs hold what was measured, marked interrupted\n",
                         ctx.command.c_str(), StopSignals::name(), qzrad::counted(f, "frame").c_str());
            return code;
        }
        if (f == 0) throw ToolError("no frames in " + source->name());
        end.activeAlarms = session.activeAlarms();
        end.gainLevel = camera.gainLevel();
        end.tableBuilds = camera.tableBuilds();
        if (uncertainty) end.uncertaintyInputs = uncertainty->inputs();
        // Commit the outputs: each is whole or not there.
        commitOutputs(outputs, end);
    } catch (const std::exception &) {
        // The error line starts on a line of its own, not behind the bar.
        if (barShown) std::fputs("\n", stderr);
        // Passed on unchanged: main chooses the exit code by the exception's type.
        throw;
    }
    return 0;
}

// Registers the options and returns a function that must run once parsing is done, as only then is
// it known which options were typed. CLI11 writes straight into the fields of *o, so the object
// has to outlive the parse; the returned function shares its ownership.
std::function<void()> addMeasureOptions(CLI::App *c, const std::shared_ptr<MeasureOptions> &o) {
    c->add_option("--recording", o->recordingPath,
                  "a recording (qzrad record, qzrad simulate): frames, calibration, object parameters, regions and each "
                  "frame's runtime parameters from it; the options given replace its own (--calib: a new calibration)");
    c->add_option("--calib", o->calibPath, "calibration block file");
    c->add_option("--frames", o->framesPath,
                  "raw frames, each width x (height + 2) little-endian 16-bit words (the image, then the camera's two "
                  "information rows); - reads standard input (or --source)");
    addLiveSourceOptions(c, o->live);
    c->add_option("--width", o->width, "frame width")->transform(wholeIn(32, 65535));
    c->add_option("--height", o->height, "frame height (without the two information rows)")->transform(wholeIn(32, 65535));
    c->add_option("--emissivity", o->emissivity, "emissivity of the scene")->capture_default_str()->check(numberIn(0.01, 1.0));
    c->add_option("--reflected", o->reflected, "reflected apparent temperature, degC")->capture_default_str()->check(numberIn(-273.0, 2000.0));
    c->add_option("--distance", o->distance, "target distance, m")->capture_default_str()->check(numberIn(0.0, 100000.0));
    // The option itself is kept because its count tells "not given" apart from any temperature, so
    // no value has to be reserved for that.
    CLI::Option *atm = c->add_option("--atm-temp", o->atmTemp, "air temperature, degC (default: from the information rows)")
                           ->check(numberIn(-273.0, 100.0));
    c->add_option("--fps", o->fps, "frame rate of the sequence, for frame times and rates of change (0: none)")
        ->capture_default_str()->check(numberIn(0.0, 10000.0));
    c->add_option("--point", o->points, "spot to measure exactly (point measurement), X,Y (repeatable)");
    addSetupOptions(c, o->setup);
    c->add_option("--png", o->pngPath, "false-colour PNG of the last frame (or of --frame N, or every Nth frame with --png-every)");
    c->add_option("--svg", o->svgPath, "the same picture as SVG (text as text)");
    c->add_option("--pdf", o->pdfPath, "the same picture as a one-page PDF (text as text)");
    c->add_option("--png-every", o->pngEvery, "a picture every N frames, as FILE-NNNNN.png (.svg, .pdf)")->transform(wholeIn(1, 1000000));
    c->add_option("--frame", o->pngFrame, "the frame (from 0) the picture shows")->transform(wholeIn(0, 1000000000));
    c->add_option("--palette", o->palette, "palette of the PNG: iron, rainbow, white-hot, black-hot, high-contrast")->capture_default_str();
    c->add_option("--span", o->span, "fixed span of the PNG colours, MIN,MAX in the unit (default: automatic, 1 % .. 99 %)");
    c->add_option("--tiff", o->tiffPath, "32-bit float TIFF in the unit, one page per frame (and an uncertainty page with --uncertainty)");
    c->add_option("--csv", o->csvPath, "CSV of the per-frame statistics, spots and regions");
    c->add_option("--json", o->jsonPath, "JSON summary (per frame, regions, alarm events, provenance)");
    c->add_option("--events", o->eventsPath, "alarm events as JSON lines to FILE, or - for standard output");
    addUncertaintyOptions(c, o->uncertainty, "a TIFF page per frame and per-region budgets");
    addCorrectionOptions(c, o->correction);
    // Shared because the flag is written during the parse, after this function has returned; a
    // plain local would be gone by then.
    auto noProgress = std::make_shared<bool>(false);
    c->add_flag("--no-progress", *noProgress, "no progress bar on standard error");
    c->footer("Exit codes: 0 done; 1 a bad command line, file or output; 2 the measurement library refused a frame; "
              "130 (SIGINT) or 143 (SIGTERM) stopped by the signal: the outputs hold the frames measured so far, marked "
              "interrupted (none when no frame was measured).");
    return [o, c, atm, noProgress] {
        o->hostAtm = atm->count() > 0;
        // Cleared first so that running this twice doesn't list an option twice. The names
        // gathered here are what fromRecording looks up to decide which of the recording's values
        // to replace.
        o->given.clear();
        for (const CLI::Option *opt : c->get_options())
            if (opt->count() > 0) o->given.push_back(opt->get_name());
        o->progress = !*noProgress;
    };
}

CLI::App *addMeasureCommand(CLI::App &app, std::function<int()> &run) {
    auto o = std::make_shared<MeasureOptions>();
    CLI::App *c = app.add_subcommand("measure", "measure raw frames with a calibration block");
    std::function<void()> complete = addMeasureOptions(c, o);
    // Parsing only chooses what to run: the callback completes the options and stores the job in
    // run, and main calls it after the parse. Errors of the measurement therefore never pass
    // through the handler for bad command lines. run is held by reference and must outlive the
    // parse.
    c->callback([o, complete, &run] {
        complete();
        run = [o] { return runMeasure(*o); };
    });
    return c;
}

} // namespace qztool
