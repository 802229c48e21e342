// qzrad record: frames from any streaming source into a recording (NetCDF-4,
// docs/recording.md) with the runtime parameters of every frame, the
// calibration, the object parameters and the measurement setup, so that the
// measurement can be made again later exactly. SIGINT and SIGTERM close the
// recording cleanly; a failed write (full disk) ends the command with a
// one-line error, leaving the frames synced before it readable.
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include <CLI/CLI.hpp>

#include "cli_checks.h"
#include "commands.h"
#include "qzrad/counted.hpp"
#include "qzrad/error.hpp"
#include "qzrad/provenance.hpp"
#include "qzrad/recording.hpp"
#include "qzrad/uncertainty.hpp"
#include "qzrad/version.hpp"
#include "setup_options.h"
#include "signals.h"
#include "stream_source.h"
#include "tool_common.h"

namespace qztool {

namespace {

struct RecordOptions {
    SourceOptions source;
    SetupOptions setup;
    std::string out;
    uint64_t framesLimit = 0;   // 0: no limit
    double durationS = 0.0;     // 0: no limit
    bool temperature = false;
    UncertaintyOptions uncertainty;
    int deflate = 1;
    double progressS = 10.0;    // progress lines when standard error is not a terminal
    bool noProgress = false;
    // Stored as the recording's history. It is filled in by the command's callback, after the
    // options have their values.
    std::string commandLine;
};

// Decimal megabytes: 1500000 bytes print as "1.5 MB".
std::string megabytes(uint64_t bytes) { return fmt("%.1f MB", static_cast<double>(bytes) / 1e6); }

// Nothing half-written: a run that fails before its first frame is recorded
// (the first frame refused, the source failed) leaves no recording behind.
// Once a frame is in, or the run ended without a failure, the recording is
// kept, closed.
class DropIfEmpty {
public:
    // Holds a reference to the caller's writer, so it has to be declared after it; locals are
    // destroyed in reverse order, and the guard then still finds the writer alive.
    DropIfEmpty(std::unique_ptr<qzrad::RecordingWriter> &writer, std::string path) : writer_(writer), path_(std::move(path)) {}
    ~DropIfEmpty() {
        if (keep) return;
        // The writer goes first, so that the file is no longer held open when it is removed and
        // nothing is written to the path afterwards.
        writer_.reset();
        // The error code form of remove doesn't throw for a file system error. That matters here,
        // because the destructor may be running while another exception is on its way out.
        std::error_code ec;
        std::filesystem::remove(path_, ec);
    }
    // A copy would remove the file a second time, perhaps while the original still means to keep
    // it.
    DropIfEmpty(const DropIfEmpty &) = delete;
    DropIfEmpty &operator=(const DropIfEmpty &) = delete;
    bool keep = false;

private:
    std::unique_ptr<qzrad::RecordingWriter> &writer_;
    std::string path_;
};

// Opens the stream, builds the recording's setup, then appends one frame after another until a
// limit, a signal, the end or a failure of the source. The camera takes in frames only when
// temperature or uncertainty maps are stored; otherwise the raw words go to the writer unmeasured.
int runRecord(const RecordOptions &o) {
    checkOutputPath("--out", o.out);
    // A looping source has no end of its own, so one of the two limits has to supply it.
    if (o.source.loop && o.framesLimit == 0 && o.durationS <= 0.0)
        throw ToolError("--loop: a recording ends; record a looping source with --frames-limit or --duration");
    Stream stream = openStream(o.source);
    const int w = stream.width, h = stream.height;
    const Setup setup = streamSetup(o.setup, stream);

    qzrad::Camera camera(stream.calibration, w, h);
    stream.setUp(camera);
    std::unique_ptr<qzrad::UncertaintyEstimator> uncertainty = makeUncertainty(o.uncertainty, camera);
    // Asking for uncertainty also stores the temperature map, since the uncertainty map is kept
    // beside it.
    const bool maps = o.temperature || uncertainty;

    qzrad::RecordingSetup rs = stream.recordingSetupOf();
    const bool ownSetup = !o.setup.rois.empty() || !o.setup.roisFile.empty() || !o.setup.isotherms.empty() || !o.setup.alarms.empty();
    // When a recording is replayed, its measurement setup is carried over unless the command line
    // brings a region, an isotherm or an alarm; then the documents and the unit are replaced
    // together. A source without a setup takes them from the options in any case.
    if (ownSetup || !stream.recordingSetup) {
        rs.measurementSetup = setupDocuments(o.setup);
        rs.unit = o.setup.unit;
    }
    // Decided apart from the setup above, so that giving only percentiles doesn't cost a replayed
    // recording its regions and alarms.
    if (!o.setup.percentiles.empty() || !stream.recordingSetup) rs.percentiles = o.setup.percentiles;
    rs.provenance = stream.withRecording(qzrad::provenanceOf(camera, setup.unit, "qzrad record"));
    qzrad::addSetupProvenance(rs.provenance, setup.session, camera, setup.unit);
    rs.source = stream.description;
    rs.history = o.commandLine;
    // The setup may have been copied from the recording being replayed, whose start time does not
    // belong to this run.
    rs.startTime.clear();
    rs.temperature = maps;
    rs.uncertainty = uncertainty != nullptr;
    qzrad::RecordingWriterOptions wo;
    wo.deflateLevel = o.deflate;

    StopSignals signals;
    std::unique_ptr<qzrad::RecordingWriter> writer;
    try {
        writer = std::make_unique<qzrad::RecordingWriter>(o.out, rs, wo);
    } catch (const qzrad::FileError &e) {
        throw ToolError(e.what());
    }
    // Stands after the writer has been created: if the constructor above throws, this guard does
    // not exist yet and removes nothing.
    DropIfEmpty drop(writer, o.out);
    const bool tty = !o.noProgress && isatty(STDERR_FILENO);
    // Seconds between progress lines, 0 for none: four redraws a second on a terminal, otherwise
    // the --progress-every value, so that a log file isn't flooded.
    const double every = o.noProgress ? 0.0 : (tty ? 0.25 : o.progressS);
    const auto t0 = std::chrono::steady_clock::now();
    auto lastProgress = t0;
    std::vector<uint16_t> raw;
    std::vector<float> map;
    uint64_t frames = 0;
    // Not 0 once the source has failed. The loop then still ends in the ordinary way, so the
    // frames before the failure are closed and kept, and this becomes the exit code.
    int sourceExit = 0;
    std::string reason = "end of " + stream.source->name();
    // On a terminal the line is redrawn in place, and the last call ends it with a newline.
    // Elsewhere the last call prints nothing, because the summary follows at once. A file size
    // that can't be read is shown as 0.
    auto progress = [&](bool last) {
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::error_code ec;
        const auto bytes = std::filesystem::file_size(o.out, ec);
        const std::string line = "recorded " + qzrad::counted(frames, "frame") + " in " + fmt("%.1f", s) +
                                 " s, " + megabytes(ec ? 0 : bytes) + " (synced at least once a second)";
        if (tty) std::fprintf(stderr, "\r\033[K%s%s", line.c_str(), last ? "\n" : "");
        else if (!last) std::fprintf(stderr, "qzrad record: %s\n", line.c_str());
        std::fflush(stderr);
    };
    try {
        for (;;) {
            // An empty text means go on. Asked before the read, so a limit that has been reached
            // doesn't take another frame from the source.
            if (std::string stop = stopBeforeNextFrame(frames, o.framesLimit, o.durationS, t0); !stop.empty()) {
                reason = stop;
                break;
            }
            bool more = false;
            try {
                more = stream.next(raw);
            } catch (const ToolError &e) {
                // A live source that failed (--source without --reconnect):
                // the frames recorded so far are kept and the recording is
                // closed; the last line says why it ended.
                if (tty) std::fputs("\n", stderr);
                std::fprintf(stderr, "qzrad: error: %s\n", e.what());
                reason = e.what();
                sourceExit = e.exitCode;
            }
            if (!more) {
                // A signal can also end the stream, so the reason is corrected here, unless the
                // source failed, in which case its own message stays.
                if (StopSignals::requested() && !sourceExit) reason = StopSignals::name();
                break;
            }
            // The frame's time: from the recording replayed, else from the
            // rate the source states, else when it arrived.
            double t;
            // A given --fps overrides the recorded times. With a rate, the first frame is at 0 and
            // at 30 frames a second frame 30 is at 1.0 s, however late it arrived.
            if (stream.recorded && o.source.fps <= 0) t = stream.recorded->recording().times()[stream.recorded->index()];
            else if (stream.frameRate > 0) t = static_cast<double>(frames) / stream.frameRate;
            else t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            const float *temperature = nullptr, *u = nullptr;
            if (maps) {
                // The order counts: the frame's runtime parameters are set first, then the frame
                // is pushed, and only then do the maps belong to it.
                stream.prepare(camera);
                camera.push(raw);
                map = camera.temperatureMap();
                temperature = map.data();
                if (uncertainty) u = uncertainty->map(camera).data();
            }
            // Before the count and the keep flag: a first frame that is refused leaves keep false,
            // and the guard removes the file on the way out.
            writer->append(raw.data(), raw.size(), t, stream.hostParamValues(), temperature, u);
            ++frames;
            drop.keep = true;
            if (every > 0 && std::chrono::duration<double>(std::chrono::steady_clock::now() - lastProgress).count() >= every) {
                progress(false);
                lastProgress = std::chrono::steady_clock::now();
            }
        }
        // Only a source that failed before its first frame lands here. A run stopped by a signal
        // or a limit with no frames goes on below and keeps its recording, closed and empty.
        if (frames == 0 && sourceExit) {
            drop.keep = false;
            std::fprintf(stderr, "qzrad record: 0 frames, no recording written to %s; stopped by %s\n", o.out.c_str(), reason.c_str());
            return sourceExit;
        }
        // Closed explicitly within the try, so that an error while finishing the file is reported;
        // left to the destructor, it would come after the summary had claimed success.
        writer->close();
        drop.keep = true;
    } catch (const qzrad::FileError &e) {
        if (tty) std::fputs("\n", stderr);
        throw ToolError(e.what());
    } catch (const std::invalid_argument &e) {
        if (tty) std::fputs("\n", stderr);
        throw ToolError(e.what());
    }
    if (tty) progress(true);
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(o.out, ec);
    // Two bytes a word: 100 frames of 111360 words are 22272000 bytes, so a file of 11136000 bytes
    // is reported as 50 %. Without frames, or without a readable size, the summary shows "-" and
    // nothing is divided by zero.
    const double rawBytes = static_cast<double>(frames) * static_cast<double>(raw.size()) * 2.0;
    std::fprintf(stderr, "qzrad record: %s to %s (%s, %s of the raw frames); stopped by %s\n", qzrad::counted(frames, "frame").c_str(),
                 o.out.c_str(), megabytes(ec ? 0 : bytes).c_str(),
                 rawBytes > 0 && !ec ? fmt("%.0f %%", 100.0 * static_cast<double>(bytes) / rawBytes).c_str() : "-", reason.c_str());
    return sourceExit;
}

} // namespace

// The options live in a shared object because CLI11 writes into it during the parse and the stored
// job reads it later, both after this function has returned.
CLI::App *addRecordCommand(CLI::App &app, std::function<int()> &run) {
    auto o = std::make_shared<RecordOptions>();
    CLI::App *c = app.add_subcommand("record", "record a stream into a recording (NetCDF-4) that can be measured again exactly");
    addSourceOptions(c, o->source);
    addSetupOptions(c, o->setup);
    c->add_option("--out", o->out, "the recording, FILE.nc (replaced when it exists)")->required();
    addRunLimitOptions(c, o->framesLimit, o->durationS);
    c->add_flag("--temperature", o->temperature, "also store every frame's temperature map (float, degC)");
    addUncertaintyOptions(c, o->uncertainty, "also stores its map beside the temperature map");
    c->add_option("--deflate", o->deflate, "deflate level of the frames, 1..9 (with shuffle), 0: uncompressed (fastest to read back)")->capture_default_str()->transform(wholeIn(0, 9));
    c->add_option("--progress-every", o->progressS, "seconds between progress lines when standard error is not a terminal (0: none)")
        ->capture_default_str()->check(numberIn(0.0, 1e6));
    c->add_flag("--no-progress", o->noProgress, "no progress line");
    c->footer("Exit codes: 0 recorded (end of the source, --frames-limit, --duration, SIGINT or SIGTERM); 1 a bad command line, "
              "source or output, or a failed write (the frames synced before it, at most a second before, stay readable); "
              "2 the measurement library refused a frame (--temperature); with --source: 4 the pipeline cannot be built or its caps do not "
              "match, 5 no frame within --source-timeout, 6 the pipeline failed while it ran (the frames before it are recorded).");
    c->callback([o, &run] {
        // Put together here because o->out has its value only once the command line has been
        // parsed.
        o->commandLine = "qzrad record --out " + shellWord(o->out);
        run = [o] { return runRecord(*o); };
    });
    return c;
}

} // namespace qztool
