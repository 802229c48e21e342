// The outputs of a measurement run behind one interface: CSV, the JSON
// summary, alarm events as JSON lines, float TIFF pages, pictures (PNG, SVG,
// PDF) and the inspection report.
//
// An output is opened with the run's context (its provenance, unit, setup,
// spots, whether uncertainty is estimated), takes each frame's result, and is
// committed at the end. An output destroyed without commit() is discarded:
// its file is never created (or an existing one is left as it was), and no
// temporary file stays behind. Every output carries the run's provenance.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qzrad/camera.hpp"
#include "qzrad/export.hpp"
#include "qzrad/image.hpp"
#include "qzrad/provenance.hpp"
#include "qzrad/session.hpp"
#include "qzrad/uncertainty.hpp"

namespace qzrad {

// What every output of a run is opened with.
struct OutputContext {
    std::string command = "measure";     // the program's command, for the JSON summary
    Provenance provenance;               // of the run: the camera's and the setup's (provenanceOf, addSetupProvenance)
    Unit unit = Unit::Celsius;
    int width = 0, height = 0;
    SessionSetup setup;                  // regions, isotherms, rules as the session measures them
    std::vector<double> percentiles;     // reported for every region (the session's, with the rules' own)
    std::vector<Point> spots;            // point measurements, in the order of their readings
    bool uncertainty = false;            // frames bring per-pixel and per-region uncertainties
    ObjectParams object;                 // the camera's object parameters
    std::vector<TemperatureRange> ranges;  // of the calibration, for picture captions
    std::vector<std::string> calibrationWarnings;
};

// One measured frame as the outputs see it (valid during Output::frame()).
struct FrameOutput {
    const FrameResult *result = nullptr;
    const std::vector<float> *mapC = nullptr;                 // the camera's map, degC
    const std::vector<Reading> *spots = nullptr;              // one per OutputContext::spots
    const std::vector<float> *uncertaintyK = nullptr;         // per pixel (k = 1), with uncertainty
    const std::vector<RegionUncertainty> *regions = nullptr;  // per region, with uncertainty
    int rangeIndex = 0;
    std::vector<std::string> activeAlarms;                    // rules in alarm after the frame
};

// How the run ended, for the outputs' last words.
struct RunEnd {
    uint64_t frames = 0;
    // Stopped by a signal before the end of its input: the outputs hold the
    // frames measured so far and say so ("interrupted": true, "stopped_by").
    bool interrupted = false;
    std::string stoppedBy;                // "SIGINT", "SIGTERM", "end of input", ...
    std::vector<std::string> activeAlarms;
    int gainLevel = 0;
    uint64_t tableBuilds = 0;
    std::optional<UncertaintyInputs> uncertaintyInputs;
};

class QZRAD_HOST_API Output {
public:
    virtual ~Output();
    virtual void frame(const FrameOutput &frame) = 0;
    // Writes what is left and puts the file in place. Throws FileError
    // (nothing is then left behind).
    virtual void commit(const RunEnd &end) = 0;
};

// The outputs of one run together: each frame to every one, then every one
// committed. Destroyed before commit(): all of them discarded.
class QZRAD_HOST_API Outputs {
public:
    void add(std::unique_ptr<Output> output);
    bool empty() const noexcept { return outputs_.empty(); }
    void frame(const FrameOutput &frame);
    void commit(const RunEnd &end);

private:
    std::vector<std::unique_ptr<Output>> outputs_;
};

// The frame's summary as one JSON object (the frame-summary JSON of every
// output): {"frame":12,"time_s":1.2,"held":false,"unit":"degC","min":..,
// "max":..,"mean":..,"min_at":[x,y],"max_at":[x,y],"below_range_pixels":0,
// "above_range_pixels":0,"spots":[{"x","y","temp","status"}],
// "regions":[{region statistics, "uncertainty":{...} when estimated}],
// "alarms_active":["rule",...]}, NaN as null. `extraFirst` is a JSON object
// text whose members come first ("{\"type\":\"stats\"}"), or empty.
QZRAD_HOST_API std::string frameSummaryJson(const FrameOutput &frame, const OutputContext &context,
                                            const std::string &extraFirst = {});

// CSV: provenance comment lines, a header of plain column names
// ("face_p95_degC"), one row per frame (exact to 4 decimals, empty when
// unknown); an interrupted run ends with a "# interrupted: ..." line.
QZRAD_HOST_API std::unique_ptr<Output> openCsvOutput(const std::string &path, const OutputContext &context);
// The JSON summary: the run, its provenance, every frame's summary (spooled
// to a temporary file as it comes, for flat memory over long runs), the
// alarm events, and how the run ended ("interrupted", "stopped_by").
QZRAD_HOST_API std::unique_ptr<Output> openJsonSummary(const std::string &path, const OutputContext &context);
// Alarm events as JSON lines ("-" standard output; written in place to a
// pipe or device and flushed after each frame).
QZRAD_HOST_API std::unique_ptr<Output> openEventLines(const std::string &path, const OutputContext &context);
// 32-bit float TIFF in the unit, a page per frame, with an uncertainty page
// (unit K, a difference) when the run estimates it.
QZRAD_HOST_API std::unique_ptr<Output> openFloatTiff(const std::string &path, const OutputContext &context);

struct PictureOptions {
    std::string pngPath, svgPath, pdfPath;   // the formats asked for (one at least)
    int every = 0;                           // a picture every N frames, as FILE-NNNNN.ext
    long long frame = -1;                    // only this frame (from 0); else the last
    // Palette, span, isotherms and region overlays; the markers (extremes,
    // spots) and the caption are the writer's.
    RenderOptions render;
};
// "out.png" -> "out-00012.png", the name of frame 12 with PictureOptions::every.
QZRAD_HOST_API std::string numberedPath(const std::string &path, uint64_t frame);
// The picture's caption: "frame 12  e=0.95  refl 23.0 °C  2.0 m  range 0
// (-20..150 °C)".
QZRAD_HOST_API std::string pictureCaption(uint64_t frame, const OutputContext &context, int rangeIndex);
// The same picture in each format asked for. commit() throws
// std::invalid_argument when PictureOptions::frame lies beyond the run.
QZRAD_HOST_API std::unique_ptr<Output> openPictures(const PictureOptions &options, const OutputContext &context);

struct ReportOptions {
    std::string title = "Thermal inspection report";
    std::vector<std::pair<std::string, std::string>> inputs;  // what was measured: ("frames", "a.raw"), ...
    RenderOptions render;                                      // the picture's palette, span, overlays
};
// The inspection report as a PDF: the last frame's picture with its colour
// bar, the regions with their statistics, own object parameters, differences
// and isotherm shares, the alarm events, each region's main value over the
// sequence, the uncertainty with its leading contribution when estimated,
// and the provenance.
QZRAD_HOST_API std::unique_ptr<Output> openReport(const std::string &path, const ReportOptions &options,
                                                  const OutputContext &context);

} // namespace qzrad
