// qzrad: the command-line face of the measurement library. `qzrad demo`
// runs the whole host calling sequence against a simulated camera core.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include <CLI/CLI.hpp>

#include "commands.h"
#include "qzrad/error.hpp"
#include "tool_error.h"

namespace {

std::string numText(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

// Whole numbers are read in decimal only: a leading zero is no octal
// prefix and "0x10" no hexadecimal, and a minus sign never wraps an
// unsigned option round. The text is rewritten to plain decimal for the
// conversion that follows.
CLI::Validator wholeIn(long long lo, long long hi) {
    return CLI::Validator(
        [lo, hi](std::string &in) -> std::string {
            const char *s = in.c_str();
            if (*s == '-' || *s == '+') ++s;
            if (*s == 0 || std::strspn(s, "0123456789") != std::strlen(s)) return "\"" + in + "\" is not a whole number";
            errno = 0;
            const long long v = std::strtoll(in.c_str(), nullptr, 10);
            if (errno == ERANGE || v < lo || v > hi)
                return "must be " + std::to_string(lo) + ".." + std::to_string(hi) + ", not " + in;
            in = std::to_string(v);
            return {};
        },
        "INT in [" + std::to_string(lo) + " - " + std::to_string(hi) + "]");
}

CLI::Validator unsignedWhole() {
    return CLI::Validator(
        [](std::string &in) -> std::string {
            if (in.empty() || std::strspn(in.c_str(), "0123456789") != in.size()) return "\"" + in + "\" is not a whole number of 0 or more";
            errno = 0;
            const unsigned long long v = std::strtoull(in.c_str(), nullptr, 10);
            if (errno == ERANGE) return in + " is too large";
            in = std::to_string(v);
            return {};
        },
        "");
}

// A finite decimal number within [lo, hi] (no hexadecimal, nan or inf).
CLI::Validator numberIn(double lo, double hi) {
    return CLI::Validator(
        [lo, hi](std::string &in) -> std::string {
            char *end = nullptr;
            const double v = std::strtod(in.c_str(), &end);
            if (in.empty() || *end != 0 || !std::isfinite(v) || in.find_first_of("xX") != std::string::npos)
                return "\"" + in + "\" is not a number";
            if (v < lo || v > hi) return "must be " + numText(lo) + ".." + numText(hi) + ", not " + in;
            return {};
        },
        "FLOAT in [" + numText(lo) + " - " + numText(hi) + "]");
}

void sceneOptions(CLI::App *cmd, qztool::SceneOptions &s) {
    cmd->add_option("--frames", s.frames, "number of frames to simulate")->capture_default_str()->transform(wholeIn(1, 10000));
    cmd->add_option("--seed", s.seed, "seed of the detector noise")->capture_default_str()->transform(unsignedWhole());
    cmd->add_option("--noise", s.noise, "detector noise, standard deviation in gray (0 = off)")->capture_default_str()->check(numberIn(0.0, 1000.0));
    cmd->add_option("--emissivity", s.emissivity, "emissivity of the scene objects")->capture_default_str()->check(numberIn(0.01, 1.0));
    cmd->add_option("--reflected", s.reflected, "reflected temperature, degC")->capture_default_str()->check(numberIn(-273.0, 2000.0));
    cmd->add_option("--distance", s.distance, "target distance, m")->capture_default_str()->check(numberIn(0.0, 100000.0));
    cmd->add_option("--width", s.width, "frame width")->capture_default_str()->transform(wholeIn(32, 4096));
    cmd->add_option("--height", s.height, "frame height")->capture_default_str()->transform(wholeIn(32, 4096));
    cmd->add_option("--range", s.range, "temperature range of the camera: 0 (-20..150 degC) or 1 (0..600 degC)")->capture_default_str()
        ->transform(wholeIn(0, 1));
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
    cMeas->add_option("--width", meas.width, "frame width")->required()->transform(wholeIn(32, 65535));
    cMeas->add_option("--height", meas.height, "frame height (without the two information rows)")->required()->transform(wholeIn(32, 65535));
    cMeas->add_option("--emissivity", meas.emissivity, "emissivity")->capture_default_str()->check(numberIn(0.01, 1.0));
    cMeas->add_option("--reflected", meas.reflected, "reflected temperature, degC")->capture_default_str()->check(numberIn(-273.0, 2000.0));
    cMeas->add_option("--distance", meas.distance, "target distance, m")->capture_default_str()->check(numberIn(0.0, 100000.0));
    CLI::Option *atm = cMeas->add_option("--atm-temp", meas.atmTemp, "air temperature, degC (default: from the information rows)")
                           ->check(numberIn(-273.0, 100.0));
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
        // Help and version exit with 0; every refused command line with 1,
        // in one line like every other error.
        if (e.get_exit_code() == 0) return app.exit(e);
        std::string help = "qzrad --help";
        for (const CLI::App *c : {cDemo, cMeas, cInfo, cSim})
            if (c->parsed()) help = "qzrad " + c->get_name() + " --help";
        std::fprintf(stderr, "qzrad: error: %s (see %s)\n", e.what(), help.c_str());
        return 1;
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
    } catch (const qzrad::Error &e) {
        // The library refused a call: the line names the call and the status.
        std::fprintf(stderr, "qzrad: error: %s\n", e.what());
        return 2;
    } catch (const qztool::ToolError &e) {
        std::fprintf(stderr, "qzrad: error: %s\n", e.what());
        return 1;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "qzrad: error: %s\n", e.what());
        return 1;
    }
}
