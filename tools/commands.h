// The tool's commands. Each returns the process exit code; failures are
// thrown as ToolError and reported by main in one line.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "setup_options.h"
#include "stream_source.h"

namespace CLI {
class App;
}

namespace qztool {

struct SceneOptions {
    int frames = 4;
    uint64_t seed = 1;
    double noise = 0.0;       // detector noise, gray
    double emissivity = 1.0;
    double reflected = 23.0;  // degC
    double distance = 2.0;    // m
    int width = 256, height = 192;
    int range = 0;
    // Named preset of the camera's history (qzsim scenario names). Its own
    // frame count and rate apply unless --frames / --fps were given.
    std::string scenario = "steady";
    bool framesGiven = false;
    double frameRate = 0.0;      // frames per second; 0: the scenario's own
    double opticsTransmit = -1;  // lens transmittance; below 0: the scenario's own
    double zeroSetDrift = 2.0;   // gray per degC of cavity change since the last zero set
};

struct DemoOptions {
    SceneOptions scene;
    std::string outDir = "qzrad-out";
    bool refBlackbody = false; // base gray from the reference blackbody patch
    double tolerance = 0.2;    // degC, reported against
    bool toleranceGiven = false; // else the scenario's own target
};

struct MeasureOptions {
    std::string calibPath, framesPath;   // "-": standard input
    SourceOptions live;                  // --source, --source-timeout, --reconnect
    // A recording: frames, calibration, object parameters, setup and each
    // frame's runtime parameters from it; the options given replace its own.
    std::string recordingPath;
    std::vector<std::string> given;      // options given on the command line ("--emissivity")
    int width = 0, height = 0;
    // The library's own defaults (runtime parameters 19, 34 and 7).
    double emissivity = 0.97;
    double reflected = 20.0;   // degC
    double distance = 10.0;    // m
    bool hostAtm = false;
    double atmTemp = 23.0;
    double fps = 0.0;
    std::vector<std::string> points; // "X,Y"
    SetupOptions setup;
    std::string pngPath, tiffPath, csvPath, jsonPath, eventsPath;
    std::string svgPath, pdfPath;  // the picture of --png as SVG and PDF
    int pngEvery = 0;          // 0: only the last frame (or --frame)
    int pngFrame = -1;
    std::string palette = "iron";
    std::string span;          // "MIN,MAX" in the unit; empty: automatic
    UncertaintyOptions uncertainty;
    CorrectionOptions correction;   // --correction FILE, --offset-update N
    bool progress = true;
    std::string reportPath, reportTitle;  // qzrad report: the PDF and its title
};

struct SimulateOptions {
    SceneOptions scene;
    std::string outDir;
    bool unit = false;          // --camera-seed given: a unit of the model
    uint64_t cameraSeed = 0;
    bool noiseGiven = false;    // else a unit's own noise
    int rigFrames = 32;         // frames per settled step of the calibration rig
};

int runDemo(const DemoOptions &o);
int runMeasure(const MeasureOptions &o);
int runInfo(const std::string &path, bool json);
int runSimulate(const SimulateOptions &o);

// Each adds its command to the tool's command line; when the command is
// chosen, `run` is set to what runs it.
CLI::App *addDemoCommand(CLI::App &app, std::function<int()> &run);
CLI::App *addMeasureCommand(CLI::App &app, std::function<int()> &run);
// measure's inputs, options and outputs on a command (measure, report); the
// function returned completes the options once the command line is parsed.
std::function<void()> addMeasureOptions(CLI::App *command, const std::shared_ptr<MeasureOptions> &o);
CLI::App *addReportCommand(CLI::App &app, std::function<int()> &run);
CLI::App *addInfoCommand(CLI::App &app, std::function<int()> &run);
CLI::App *addSimulateCommand(CLI::App &app, std::function<int()> &run);
// Recordings: record.cpp and convert.cpp.
CLI::App *addRecordCommand(CLI::App &app, std::function<int()> &run);
CLI::App *addConvertCommand(CLI::App &app, std::function<int()> &run);
CLI::App *addCalibrateCommand(CLI::App &app, std::function<int()> &run);
// Live operation: watch.cpp and view_command.cpp.
CLI::App *addWatchCommand(CLI::App &app, std::function<int()> &run);
CLI::App *addViewCommand(CLI::App &app, std::function<int()> &run);

// "X,Y" -> pixel, checked against the frame size. Throws ToolError.
void parsePoint(const std::string &text, int width, int height, int &x, int &y);

} // namespace qztool
