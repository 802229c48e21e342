// qzrad: the command-line face of the measurement library. `qzrad demo`
// runs the whole host calling sequence against a simulated camera core.
#include <cstdio>
#include <exception>

#include <CLI/CLI.hpp>

#include "commands.h"
#include "host.h"

namespace {

void sceneOptions(CLI::App *cmd, qztool::SceneOptions &s) {
    cmd->add_option("--frames", s.frames, "number of frames to simulate")->capture_default_str()->check(CLI::Range(1, 10000));
    cmd->add_option("--seed", s.seed, "seed of the detector noise")->capture_default_str();
    cmd->add_option("--noise", s.noise, "detector noise, standard deviation in gray (0 = off)")->capture_default_str()->check(CLI::Range(0.0, 1000.0));
    cmd->add_option("--emissivity", s.emissivity, "emissivity of the scene objects")->capture_default_str()->check(CLI::Range(0.01, 1.0));
    cmd->add_option("--reflected", s.reflected, "reflected temperature, degC")->capture_default_str()->check(CLI::Range(-273.0, 2000.0));
    cmd->add_option("--distance", s.distance, "target distance, m")->capture_default_str()->check(CLI::Range(0.0, 100000.0));
    cmd->add_option("--width", s.width, "frame width")->capture_default_str()->check(CLI::Range(32, 4096));
    cmd->add_option("--height", s.height, "frame height")->capture_default_str()->check(CLI::Range(32, 4096));
    cmd->add_option("--range", s.range, "temperature range of the camera: 0 (-20..150 degC) or 1 (0..600 degC)")->capture_default_str()
        ->check(CLI::Range(0, 1));
}

} // namespace

int main(int argc, char **argv) {
    CLI::App app{"qzrad: radiometric temperature measurement for thermal camera cores"};
    app.require_subcommand(0, 1);
    app.set_version_flag("--version", "qzrad " QZRAD_TOOL_VERSION);

    qztool::DemoOptions demo;
    CLI::App *cDemo = app.add_subcommand("demo", "simulate a camera core, measure it end to end and compare with the truth");
    sceneOptions(cDemo, demo.scene);
    cDemo->add_option("--out", demo.outDir, "output folder")->capture_default_str();
    cDemo->add_flag("--ref-bb", demo.refBlackbody, "take the base gray from the reference blackbody patch");

    qztool::MeasureOptions meas;
    CLI::App *cMeas = app.add_subcommand("measure", "measure raw frames with a calibration block");
    cMeas->add_option("--calib", meas.calibPath, "calibration block file")->required();
    cMeas->add_option("--frames", meas.framesPath, "raw frames: width x (height + 2) little-endian 16-bit words each")->required();
    cMeas->add_option("--width", meas.width, "frame width")->required()->check(CLI::Range(32, 65535));
    cMeas->add_option("--height", meas.height, "frame height (without the two information rows)")->required()->check(CLI::Range(32, 65535));
    cMeas->add_option("--emissivity", meas.emissivity, "emissivity")->capture_default_str()->check(CLI::Range(0.01, 1.0));
    cMeas->add_option("--reflected", meas.reflected, "reflected temperature, degC")->capture_default_str()->check(CLI::Range(-273.0, 2000.0));
    cMeas->add_option("--distance", meas.distance, "target distance, m")->capture_default_str()->check(CLI::Range(0.0, 100000.0));
    CLI::Option *atm = cMeas->add_option("--atm-temp", meas.atmTemp, "air temperature, degC (default: from the information rows)")
                           ->check(CLI::Range(-273.0, 100.0));
    cMeas->add_option("--point", meas.points, "spot to measure, X,Y (repeatable)");
    cMeas->add_option("--png", meas.pngPath, "false-colour PNG of the last frame");
    cMeas->add_option("--tiff", meas.tiffPath, "32-bit float TIFF of degC, one page per frame");
    cMeas->add_option("--csv", meas.csvPath, "CSV of the per-frame statistics and spots");
    cMeas->add_option("--json", meas.jsonPath, "JSON summary");
    bool noProgress = false;
    cMeas->add_flag("--no-progress", noProgress, "no progress bar on standard error");

    std::string infoPath;
    bool infoJson = false;
    CLI::App *cInfo = app.add_subcommand("info", "describe a calibration block, as the library loads it");
    cInfo->add_option("file", infoPath, "calibration block file")->required();
    cInfo->add_flag("--json", infoJson, "print JSON");

    qztool::SimulateOptions sim;
    CLI::App *cSim = app.add_subcommand("simulate", "write a simulated calibration block, raw frames and the ground truth");
    cSim->add_option("--out", sim.outDir, "output folder")->required();
    sceneOptions(cSim, sim.scene);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        // Help and version exit with 0; every refused command line with 1.
        return app.exit(e) == 0 ? 0 : 1;
    }

    try {
        if (*cDemo) return qztool::runDemo(demo);
        if (*cMeas) {
            meas.hostAtm = atm->count() > 0;
            meas.progress = !noProgress;
            return qztool::runMeasure(meas);
        }
        if (*cInfo) return qztool::runInfo(infoPath, infoJson);
        if (*cSim) return qztool::runSimulate(sim);
        // No command: the demo is what a new user wants first.
        return qztool::runDemo(demo);
    } catch (const qztool::ToolError &e) {
        std::fprintf(stderr, "qzrad: error: %s\n", e.what());
        return e.status != 0 ? 2 : 1;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "qzrad: error: %s\n", e.what());
        return 1;
    }
}
