// qzrad measure: raw frames from a file or standard input through the
// measurement session, with spots, regions, isotherms and alarm rules;
// console lines, CSV, JSON, alarm events as JSON lines, false-colour PNGs
// and float TIFF pages (with an uncertainty page on request). Outputs are
// checked writable before the first frame and written whole at the end or
// not at all.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli_checks.h"
#include "qzrad/counted.hpp"
#include "qzrad/frame_source.hpp"
#include "qzrad/image.hpp"
#include "qzrad/output_file.hpp"
#include "qzrad/provenance.hpp"
#include "qzrad/session.hpp"
#include "qzrad/source_factory.hpp"
#include "qzrad/uncertainty.hpp"
#include "qzrad/recording.hpp"
#include "region_overlay.h"
#include "setup_options.h"
#include "stream_source.h"
#include "tool_common.h"

namespace qztool {

namespace {

using json = nlohmann::json;

// A number in the output unit (a difference without the offset).
double inUnit(double c, qzrad::Unit u) { return qzrad::fromCelsius(c, u); }

json number(double v) { return std::isfinite(v) ? json(v) : json(nullptr); }

const char *statusText(qzrad::RangeStatus s) {
    switch (s) {
    case qzrad::RangeStatus::AboveRange: return " (above range)";
    case qzrad::RangeStatus::BelowRange: return " (below range)";
    case qzrad::RangeStatus::Held: return " (held)";
    default: return "";
    }
}

// "out.png" -> "out-00012.png" for the frames of --png-every.
std::string framePath(const std::string &path, uint64_t frame) {
    const size_t dot = path.find_last_of('.'), slash = path.find_last_of('/');
    char idx[24];
    std::snprintf(idx, sizeof idx, "-%05llu", static_cast<unsigned long long>(frame));
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + idx;
    return path.substr(0, dot) + idx + path.substr(dot);
}

std::string csvNumber(double v) {
    if (!std::isfinite(v)) return "";
    char b[32];
    std::snprintf(b, sizeof b, "%.4f", v);
    return b;
}

// The per-frame entries of the JSON summary on their way out: each frame's
// entry is written to an unnamed temporary file as it is made, and spliced
// into the summary (dumped with one space of indent, the entries at depth
// two) where the placeholder stands when the summary is written.
class FrameSpool {
public:
    static constexpr const char *kPlaceholder = "\x01frame_stats\x01";

    FrameSpool() = default;
    FrameSpool(const FrameSpool &) = delete;
    FrameSpool &operator=(const FrameSpool &) = delete;
    ~FrameSpool() {
        if (file_) std::fclose(file_);
    }

    void open() {
        file_ = std::tmpfile();
        if (!file_) throw ToolError(std::string("cannot make a temporary file for the JSON summary: ") + std::strerror(errno));
    }

    void add(const json &entry) {
        std::string text = entries_ ? ",\n  " : "\n  ";
        const std::string dumped = entry.dump(1);
        text.reserve(text.size() + dumped.size() + dumped.size() / 16);
        for (char c : dumped) {
            text += c;
            if (c == '\n') text += "  ";
        }
        put(text.data(), text.size());
        ++entries_;
    }

    // The summary's text with the entries in place of the placeholder.
    void writeInto(qzrad::OutputFile &out, const std::string &summary) {
        const std::string mark = json(kPlaceholder).dump();
        const size_t at = summary.find(mark);
        if (at == std::string::npos) throw std::logic_error("the JSON summary lost its frame entries");
        out.write(std::string_view(summary).substr(0, at));
        if (entries_ == 0) {
            out.write("[]");
        } else {
            out.write("[");
            if (std::fflush(file_) != 0 || std::fseek(file_, 0, SEEK_SET) != 0) fail();
            std::vector<char> buf(1 << 16);
            size_t got;
            while ((got = std::fread(buf.data(), 1, buf.size(), file_)) > 0) out.write(buf.data(), got);
            if (std::ferror(file_)) fail();
            out.write("\n ]");
        }
        out.write(std::string_view(summary).substr(at + mark.size()));
    }

private:
    void put(const char *data, size_t n) {
        if (std::fwrite(data, 1, n, file_) != n) fail();
    }
    [[noreturn]] static void fail() {
        throw ToolError(std::string("temporary file of the JSON summary: ") + std::strerror(errno));
    }

    std::FILE *file_ = nullptr;
    uint64_t entries_ = 0;
};

// What `measure --recording` takes from the recording: the frame size,
// calibration, object parameters, frame rate and setup unless the command
// line gives them, the camera's setup, and the frames as a source that sets
// each frame's runtime parameters on the camera.
struct RecordedMeasure {
    std::shared_ptr<const qzrad::Recording> recording;
    std::vector<std::string> overridden;
    bool ownSetup = false;
};

bool given(const MeasureOptions &o, const char *option) {
    return std::find(o.given.begin(), o.given.end(), option) != o.given.end();
}

RecordedMeasure fromRecording(MeasureOptions &o) {
    RecordedMeasure r;
    if (o.recordingPath.empty()) {
        if (!o.framesPath.empty() && !o.live.sourceText.empty())
            throw ToolError("choose one source: --frames FILE (or - for standard input), --source TEXT (gst:PIPELINE) or --recording FILE");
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
    if ((o.width && o.width != s.width) || (o.height && o.height != s.height))
        throw ToolError("--width/--height: the recording's frames are " + std::to_string(s.width) + "x" + std::to_string(s.height));
    o.width = s.width;
    o.height = s.height;
    for (const char *opt : {"--calib", "--emissivity", "--reflected", "--distance", "--atm-temp", "--fps", "--roi", "--rois",
                            "--isotherm", "--alarm", "--percentile"})
        if (given(o, opt)) r.overridden.push_back(opt);
    if (!given(o, "--emissivity")) o.emissivity = s.object.emissivity;
    if (!given(o, "--reflected")) o.reflected = s.object.reflectedC;
    if (!given(o, "--distance")) o.distance = s.object.distanceM;
    if (!given(o, "--fps")) o.fps = s.frameRate;
    r.ownSetup = given(o, "--roi") || given(o, "--rois") || given(o, "--isotherm") || given(o, "--alarm");
    return r;
}

} // namespace

int runMeasure(const MeasureOptions &given) {
    // A recording brings what the command line would otherwise say.
    MeasureOptions o = given;
    const RecordedMeasure recorded = fromRecording(o);
    if (o.live.reconnect && o.live.sourceText.empty()) throw ToolError("--reconnect rebuilds a live --source");
    const int w = o.width, h = o.height;
    if (w < 32 || h < 32 || w > 65535 || h > 65535) throw ToolError("--width and --height must be 32..65535");
    const size_t frameWords = static_cast<size_t>(w) * (static_cast<size_t>(h) + 2);
    if (frameWords * 2 > 0x7FFFFFFFu) throw ToolError("frame of " + std::to_string(w) + "x" + std::to_string(h) + " is too large");
    const qzrad::ObjectParams object{o.emissivity, o.reflected, o.distance};
    std::vector<std::pair<int, int>> pts;
    std::vector<int> spotXs, spotYs;
    for (const std::string &p : o.points) {
        int x, y;
        parsePoint(p, w, h, x, y);
        pts.emplace_back(x, y);
        spotXs.push_back(x);
        spotYs.push_back(y);
    }
    // Everything on the command line is checked before any frame is read.
    Setup setup = buildSetup(o.setup, object, w, h, o.fps);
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
        if (std::sscanf(o.span.c_str(), "%lf,%lf%c", &lo, &hi, &tail) != 2 || !std::isfinite(lo) || !std::isfinite(hi) || !(lo < hi))
            throw ToolError("--span must be MIN,MAX with MIN below MAX (in the unit), not \"" + o.span + "\"");
        span = qzrad::fixedSpan(qzrad::toCelsius(lo, unit), qzrad::toCelsius(hi, unit));
    }
    try {
        (void)qzrad::palette(o.palette);
    } catch (const std::invalid_argument &e) {
        throw ToolError(std::string("--palette: ") + e.what());
    }
    const bool picture = !o.pngPath.empty() || !o.svgPath.empty() || !o.pdfPath.empty();
    if (o.pngEvery > 0 && !picture) throw ToolError("--png-every needs --png, --svg or --pdf FILE (frames are written as FILE-NNNNN.png)");
    if (o.pngFrame >= 0 && !picture) throw ToolError("--frame needs --png, --svg or --pdf FILE");
    if (o.pngEvery > 0 && o.pngFrame >= 0) throw ToolError("--png-every and --frame exclude each other");
    const std::vector<std::pair<const char *, std::string>> outputs = {
        {"--png", o.pngPath}, {"--svg", o.svgPath}, {"--pdf", o.pdfPath}, {"--tiff", o.tiffPath}, {"--csv", o.csvPath}, {"--json", o.jsonPath}, {"--events", o.eventsPath}};
    for (const auto &[option, path] : outputs) {
        if (path.empty() || path == "-") continue;
        checkOutputPath(option, path);
        try {
            qzrad::checkWritable(path);
        } catch (const qzrad::FileError &e) {
            throw ToolError(std::string(option) + ": " + e.what());
        }
    }
    if (o.tiffPath == "-") throw ToolError("--tiff cannot go to standard output (a TIFF file needs seeking)");

    const qzrad::Calibration calib =
        recorded.recording && o.calibPath.empty() ? recorded.recording->calibration() : readCalibration(o.calibPath);
    for (const std::string &warning : calib.info().warnings)
        std::fprintf(stderr, "qzrad: warning: calibration %s: %s\n", o.calibPath.empty() ? o.recordingPath.c_str() : o.calibPath.c_str(),
                     warning.c_str());
    std::unique_ptr<qzrad::FrameSource> source;
    qzrad::RecordingSource *recordedSource = nullptr;
    try {
        if (recorded.recording) {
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
        rs.object = object;
        if (o.hostAtm) rs.airTemperatureC = o.atmTemp;
        qzrad::configureCamera(camera, rs);
        recordedSource->attach(&camera);
    } else {
        configure(camera, st);
    }
    qzrad::Session session(camera, setup.session);
    qzrad::Provenance provenance = qzrad::provenanceOf(camera, unit, "qzrad measure");
    if (recorded.recording) {
        std::string list;
        for (const std::string &opt : recorded.overridden) list += (list.empty() ? "" : ", ") + opt;
        provenance.push_back({"recording", o.recordingPath});
        provenance.push_back({"from_command_line", list.empty() ? "none" : list});
    }
    std::unique_ptr<qzrad::UncertaintyEstimator> uncertainty = makeUncertainty(o.uncertainty, camera);
    std::vector<qzrad::RegionMask> masks;
    for (const qzrad::Region &r : setup.session.regions) masks.emplace_back(r, w, h);

    // Outputs: opened now, committed at the end; a failure on the way leaves
    // none of them behind.
    std::unique_ptr<qzrad::FloatTiffWriter> tiff;
    if (!o.tiffPath.empty()) {
        qzrad::TiffOptions to;
        to.unit = unit;
        to.provenance = provenance;
        tiff = std::make_unique<qzrad::FloatTiffWriter>(o.tiffPath, w, h, to);
    }
    std::unique_ptr<qzrad::OutputFile> csv, events;
    if (!o.csvPath.empty()) csv = std::make_unique<qzrad::OutputFile>(o.csvPath);
    if (!o.eventsPath.empty()) events = std::make_unique<qzrad::OutputFile>(o.eventsPath);
    const std::string sym = qzrad::unitSymbol(unit);
    if (csv) {
        csv->write(qzrad::provenanceComments(provenance));
        std::string head = "frame,time_s,min_" + sym + ",max_" + sym + ",mean_" + sym + ",below_range_pixels,above_range_pixels";
        for (auto &p : pts) head += ",spot_" + std::to_string(p.first) + "_" + std::to_string(p.second) + "_" + sym + ",spot_" +
                                    std::to_string(p.first) + "_" + std::to_string(p.second) + "_status";
        for (const qzrad::Region &r : setup.session.regions) {
            for (const char *s : {"min", "max", "mean", "std", "median"}) head += "," + r.name + "_" + s + "_" + sym;
            for (double pc : session.statsOptions().percentiles) head += "," + r.name + "_p" + csvNumber(pc) + "_" + sym;
            for (size_t i = 0; i < setup.session.isotherms.size(); ++i) head += "," + r.name + "_isotherm" + std::to_string(i + 1) + "_fraction";
            head += "," + r.name + "_below_range_fraction," + r.name + "_above_range_fraction";
            if (uncertainty) head += "," + r.name + "_mean_uncertainty_K," + r.name + "_leading_contribution";
        }
        csv->write(head + "\n");
    }

    json summary = {{"command", "measure"}, {"width", w}, {"height", h}, {"unit", sym}, {"emissivity", o.emissivity},
                    {"reflected", o.reflected}, {"distance", o.distance}};
    json prov = json::object();
    for (const qzrad::ProvenanceField &f : provenance) prov[f.key] = f.value;
    summary["provenance"] = prov;
    summary["calibration_warnings"] = calib.info().warnings;
    // With --json, each frame's entry goes out to a spool file as it is
    // made and into the summary at the end: memory stays flat over a long
    // sequence, and without --json no per-frame JSON is built at all.
    const bool wantJson = !o.jsonPath.empty();
    FrameSpool spool;
    if (wantJson) spool.open();
    json eventList = json::array();

    const bool bar = o.progress && count && *count >= 10 && isatty(STDERR_FILENO);
    const bool stdoutTty = isatty(STDOUT_FILENO);
    bool barShown = false;
    std::vector<uint16_t> raw;
    std::vector<qzrad::Reading> spotReadings;
    std::vector<float> lastMap;
    uint64_t f = 0;
    auto writePngOf = [&](uint64_t frame) {
        qzrad::RenderOptions ro;
        ro.palette = o.palette;
        ro.span = span;
        ro.unit = unit;
        ro.isotherms = setup.session.isotherms;
        const std::vector<float> &map = camera.temperatureMap();
        ro.markers = qzrad::extremeMarkers(map.data(), w, h);
        for (size_t i = 0; i < spotReadings.size(); ++i)
            ro.markers.push_back({qzrad::Marker::Kind::Spot, spotReadings[i].x, spotReadings[i].y, spotReadings[i].temperatureC,
                                  "SP" + std::to_string(i + 1)});
        for (const qzrad::Region &r : setup.session.regions) ro.overlays.push_back(overlayOf(r));
        const qzrad::CalibrationInfo &ci = calib.info();
        std::string range = "range " + std::to_string(camera.rangeIndex());
        for (const qzrad::TemperatureRange &tr : ci.ranges)
            if (tr.index == camera.rangeIndex())
                range += " (" + qzrad::formatValue(inUnit(tr.minC, unit), 0) + ".." + qzrad::formatValue(inUnit(tr.maxC, unit), 0) + " " + sym + ")";
        char cap[160];
        std::snprintf(cap, sizeof cap, "frame %llu  e=%.2f  refl %.1f %s  %.1f m  %s", static_cast<unsigned long long>(frame),
                      o.emissivity, inUnit(o.reflected, unit), sym.c_str(), o.distance, range.c_str());
        ro.caption = cap;
        if (map.empty() || std::none_of(map.begin(), map.end(), [](float v) { return std::isfinite(v); })) return;
        // The same picture in each format asked for.
        const std::pair<const std::string *, qzrad::DrawingFormat> formats[] = {
            {&o.pngPath, qzrad::DrawingFormat::Png}, {&o.svgPath, qzrad::DrawingFormat::Svg}, {&o.pdfPath, qzrad::DrawingFormat::Pdf}};
        for (const auto &[file, format] : formats)
            if (!file->empty())
                qzrad::writeDrawing(o.pngEvery > 0 ? framePath(*file, frame) : *file, format, map.data(), w, h, ro, provenance);
    };
    try {
        for (;; ++f) {
            if (!withSourceErrors(w, h, [&] { return source->next(raw); })) break;
            pushFrame(session, raw, f);
            const qzrad::FrameResult &r = session.last();
            spotReadings.clear();
            if (!spotXs.empty()) spotReadings = camera.points(spotXs, spotYs, object);
            const std::vector<float> *umap = uncertainty ? &uncertainty->map(camera) : nullptr;
            std::vector<qzrad::RegionUncertainty> ru;
            if (uncertainty)
                for (const qzrad::RegionMask &m : masks) ru.push_back(uncertainty->region(m));

            // Console.
            if (bar && stdoutTty) std::fputs("\r\033[K", stderr);
            std::printf("frame %llu: min %.2f  max %.2f  mean %.2f %s", static_cast<unsigned long long>(f), inUnit(r.whole.minC, unit),
                        inUnit(r.whole.maxC, unit), inUnit(r.whole.meanC, unit), sym.c_str());
            if (r.whole.aboveRange || r.whole.belowRange)
                std::printf("  out of range: %zu above, %zu below", r.whole.aboveRange, r.whole.belowRange);
            if (r.held) std::printf("  (held by the camera)");
            for (const qzrad::Reading &p : spotReadings)
                std::printf("  (%d,%d) %.2f%s", p.x, p.y, inUnit(p.temperatureC, unit), statusText(p.status));
            std::printf("\n");
            for (size_t i = 0; i < r.regions.regions.size(); ++i) {
                const qzrad::RegionStats &s = r.regions.regions[i];
                std::printf("  %s: min %.2f  max %.2f  mean %.2f  std %.2f %s", s.name.c_str(), inUnit(s.minC, unit), inUnit(s.maxC, unit),
                            inUnit(s.meanC, unit), qzrad::differenceFromCelsius(s.stdC, unit), sym.c_str());
                if (s.aboveRange > 0 || s.belowRange > 0)
                    std::printf("  out of range: %.1f %% above, %.1f %% below", 100 * s.aboveRange, 100 * s.belowRange);
                if (!ru.empty()) std::printf("  u(mean) %.2f K, %s", ru[i].mean.standardK, ru[i].mean.leadingText().c_str());
                std::printf("\n");
            }
            for (const qzrad::AlarmEvent &e : r.events)
                std::printf("  alarm %s: %s%s%s at %.2f\n", qzrad::alarmEventKindName(e.kind), e.text.c_str(), e.rule == e.text ? "" : " = ",
                            e.rule == e.text ? "" : e.rule.c_str(),
                            e.difference || e.rate ? qzrad::differenceFromCelsius(e.value, unit) : inUnit(e.value, unit));
            std::fflush(stdout);

            // Files.
            if (wantJson) {
            json fs = {{"frame", f},
                       {"time_s", r.timeS},
                       {"held", r.held},
                       {"min", number(inUnit(r.whole.minC, unit))},
                       {"max", number(inUnit(r.whole.maxC, unit))},
                       {"mean", number(inUnit(r.whole.meanC, unit))},
                       {"min_at", {r.whole.minAt.x, r.whole.minAt.y}},
                       {"max_at", {r.whole.maxAt.x, r.whole.maxAt.y}},
                       {"below_range_pixels", r.whole.belowRange},
                       {"above_range_pixels", r.whole.aboveRange}};
            json spots = json::array();
            for (const qzrad::Reading &p : spotReadings)
                spots.push_back({{"x", p.x}, {"y", p.y}, {"temp", number(inUnit(p.temperatureC, unit))},
                                 {"status", qzrad::rangeStatusText(p.status)}});
            fs["spots"] = spots;
            json regs = json::array();
            for (size_t i = 0; i < r.regions.regions.size(); ++i) {
                json j = qzrad::toJson(r.regions.regions[i], unit);
                if (!ru.empty()) j["uncertainty"] = qzrad::toJson(ru[i], w, 1.0, unit);
                regs.push_back(j);
            }
            fs["regions"] = regs;
            spool.add(fs);
            }
            if (wantJson || events)
                for (const qzrad::AlarmEvent &e : r.events) {
                    const json ej = qzrad::toJson(e, unit);
                    if (wantJson) eventList.push_back(ej);
                    if (events) events->write(ej.dump() + "\n");
                }
            if (events && events->direct()) events->flush();
            if (csv) {
                std::string line = std::to_string(f) + "," + csvNumber(r.timeS) + "," + csvNumber(inUnit(r.whole.minC, unit)) + "," +
                                   csvNumber(inUnit(r.whole.maxC, unit)) + "," + csvNumber(inUnit(r.whole.meanC, unit)) + "," +
                                   std::to_string(r.whole.belowRange) + "," + std::to_string(r.whole.aboveRange);
                for (const qzrad::Reading &p : spotReadings)
                    line += "," + csvNumber(inUnit(p.temperatureC, unit)) + "," + qzrad::rangeStatusText(p.status);
                for (size_t i = 0; i < r.regions.regions.size(); ++i) {
                    const qzrad::RegionStats &s = r.regions.regions[i];
                    for (double v : {s.minC, s.maxC, s.meanC}) line += "," + csvNumber(inUnit(v, unit));
                    line += "," + csvNumber(qzrad::differenceFromCelsius(s.stdC, unit)) + "," + csvNumber(inUnit(s.medianC, unit));
                    for (const qzrad::PercentileValue &pv : s.percentiles) line += "," + csvNumber(inUnit(pv.valueC, unit));
                    for (double fr : s.isothermFractions) line += "," + csvNumber(fr);
                    line += "," + csvNumber(s.belowRange) + "," + csvNumber(s.aboveRange);
                    if (!ru.empty()) line += "," + csvNumber(ru[i].mean.standardK) + "," + ru[i].mean.leadingText();
                }
                if (r.regions.regions.empty() && !setup.session.regions.empty())
                    for (size_t i = 0; i < setup.session.regions.size(); ++i) line += std::string(",,,,,") + ",,,";
                csv->write(line + "\n");
            }
            if (tiff) {
                std::vector<qzrad::TiffPage> extra;
                if (umap) extra.push_back({"uncertainty (k=1)", qzrad::PageQuantity::TemperatureDifference, umap->data()});
                tiff->writeFrame(camera.temperatureMap(), extra);
            }
            if (picture && ((o.pngEvery > 0 && f % static_cast<uint64_t>(o.pngEvery) == 0) ||
                                       (o.pngFrame >= 0 && f == static_cast<uint64_t>(o.pngFrame))))
                writePngOf(f);
            if (bar) {
                const int width = 40, done = static_cast<int>((f + 1) * width / *count);
                std::fprintf(stderr, "\r[%s%s] %llu/%llu", std::string(static_cast<size_t>(done), '#').c_str(),
                             std::string(static_cast<size_t>(width - done), '.').c_str(), static_cast<unsigned long long>(f + 1),
                             static_cast<unsigned long long>(*count));
                std::fflush(stderr);
                barShown = true;
            }
        }
        if (f == 0) throw ToolError("no frames in " + source->name());
        if (picture && o.pngEvery <= 0 && o.pngFrame < 0) writePngOf(f - 1);
        if (o.pngFrame >= 0 && static_cast<uint64_t>(o.pngFrame) >= f)
            throw ToolError("--frame " + std::to_string(o.pngFrame) + ": the sequence has only " + qzrad::counted(f, "frame"));
    } catch (const std::exception &) {
        // The error line starts on a line of its own, not behind the bar.
        if (barShown) std::fputs("\n", stderr);
        throw;
    }
    if (bar) std::fputs("\n", stderr);

    summary["frames"] = f;
    summary["frame_stats"] = FrameSpool::kPlaceholder;
    summary["events"] = eventList;
    json active = session.activeAlarms();
    summary["alarms_active_at_end"] = active;
    summary["gain_level"] = camera.gainLevel();
    summary["table_builds"] = camera.tableBuilds();
    if (uncertainty) summary["uncertainty_inputs"] = qzrad::toJson(uncertainty->inputs());
    // Commit the outputs: each is whole or not there.
    if (tiff) tiff->commit();
    if (csv) csv->commit();
    if (events) events->commit();
    if (!o.jsonPath.empty()) {
        qzrad::OutputFile js(o.jsonPath);
        spool.writeInto(js, summary.dump(1) + "\n");
        js.commit();
    }
    return 0;
}

CLI::App *addMeasureCommand(CLI::App &app, std::function<int()> &run) {
    auto o = std::make_shared<MeasureOptions>();
    CLI::App *c = app.add_subcommand("measure", "measure raw frames with a calibration block");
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
    auto noProgress = std::make_shared<bool>(false);
    c->add_flag("--no-progress", *noProgress, "no progress bar on standard error");
    c->callback([o, c, atm, noProgress, &run] {
        o->hostAtm = atm->count() > 0;
        o->given.clear();
        for (const CLI::Option *opt : c->get_options())
            if (opt->count() > 0) o->given.push_back(opt->get_name());
        o->progress = !*noProgress;
        run = [o] { return runMeasure(*o); };
    });
    return c;
}

} // namespace qztool
