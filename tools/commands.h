// The tool's commands. Each returns the process exit code; failures are
// thrown as ToolError and reported by main in one line.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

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
};

struct DemoOptions {
    SceneOptions scene;
    std::string outDir = "qzrad-out";
    bool refBlackbody = false; // base gray from the reference blackbody patch
    double tolerance = 0.2;    // degC, reported against
};

struct MeasureOptions {
    std::string calibPath, framesPath;
    int width = 0, height = 0;
    double emissivity = 1.0;
    double reflected = 23.0;
    double distance = 2.0;
    bool hostAtm = false;
    double atmTemp = 23.0;
    std::vector<std::string> points; // "X,Y"
    std::string pngPath, tiffPath, csvPath, jsonPath;
    bool progress = true;
};

struct SimulateOptions {
    SceneOptions scene;
    std::string outDir;
};

int runDemo(const DemoOptions &o);
int runMeasure(const MeasureOptions &o);
int runInfo(const std::string &path, bool json);
int runSimulate(const SimulateOptions &o);

// Each adds its command to the tool's command line; when the command is
// chosen, `run` is set to what runs it.
CLI::App *addDemoCommand(CLI::App &app, std::function<int()> &run);
CLI::App *addMeasureCommand(CLI::App &app, std::function<int()> &run);
CLI::App *addInfoCommand(CLI::App &app, std::function<int()> &run);
CLI::App *addSimulateCommand(CLI::App &app, std::function<int()> &run);

// "X,Y" -> pixel, checked against the frame size. Throws ToolError.
void parsePoint(const std::string &text, int width, int height, int &x, int &y);

} // namespace qztool
