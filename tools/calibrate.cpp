// qzrad calibrate RIGDIR --out DIR: a unit's own calibration from its rig
// folder (the per-pixel correction, the fitted block, the validation report).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include <CLI/CLI.hpp>

#include "calibrate.hpp"
#include "commands.h"
#include "qzrad/error.hpp"
#include "tool_error.h"

namespace qztool {

namespace {

// Defines the calibrate command in two phases. While the command line is parsed, the options fill
// a shared struct and the callback only stores a closure in `run`; invoking that closure later
// does the work. The work itself fits the whole calibration in memory first, then writes the
// output folder, then prints a summary to stdout, with progress kept on stderr.
struct CalibrateCommandOptions {
    std::string rigDir, outDir;
    bool noProgress = false;
    qzrad::CorrectionLimits limits;
};

int runCalibrate(const CalibrateCommandOptions &o) {
    // The bar relies on carriage returns and escape sequences, so it is drawn only on a terminal;
    // redirected stderr stays free of them.
    const bool tty = !o.noProgress && isatty(STDERR_FILENO);
    qzlab::CalibrateOptions opt;
    opt.limits = o.limits;
    if (tty)
        opt.progress = [](double share, const std::string &what) {
            // Rounds to the nearest of 30 cells: a share of 0.5 gives 15 hashes, 15 spaces and 50
            // %. The share must stay within 0..1, as both lengths are cast to size_t.
            const int done = static_cast<int>(share * 30.0 + 0.5);
            std::fprintf(stderr, "\r\033[K[%s%s] %3d %% %s", std::string(static_cast<size_t>(done), '#').c_str(),
                         std::string(static_cast<size_t>(30 - done), ' ').c_str(), static_cast<int>(share * 100.0 + 0.5), what.c_str());
        };
    const auto t0 = std::chrono::steady_clock::now();
    qzlab::UnitCalibration c;
    try {
        c = qzlab::calibrateUnit(o.rigDir, opt);
    } catch (const qzlab::LabError &e) {
        if (tty) std::fputs("\r\033[K", stderr);
        // "nothing written" holds because the fit is never given outDir; writing starts only after
        // it has returned.
        throw ToolError("calibrate " + o.rigDir + ": " + e.what() + "; nothing written");
    }
    if (tty) std::fputs("\r\033[K", stderr);
    try {
        qzlab::writeCalibrationOutputs(c, o.outDir);
    } catch (const qzrad::FileError &e) {
        // No such promise here, since the failure comes from the writing step itself.
        throw ToolError(e.what());
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const auto &v = c.validation;
    std::printf("calibrated %s in %.1f s: %s/calib.bin (\"%s\"), correction.nc (%zu bad pixels), validation.json, validation.pdf\n",
                c.rig.serial.c_str(), s, o.outDir.c_str(), c.block->info().model.c_str(), c.nuc.correction.badPixels());
    std::printf("accuracy class (2 degC or 2 %%): %s; fever screening (0.5 degC over 34..39 degC): %s\n",
                v["pass"]["accuracy_class"].get<bool>() ? "pass" : "fail", v["pass"]["fever_screening"].get<bool>() ? "pass" : "fail");
    // A failed accuracy or fever verdict is only printed; the exit code is still 0.
    return 0;
}

} // namespace

CLI::App *addCalibrateCommand(CLI::App &app, std::function<int()> &run) {
    // Shared ownership keeps the struct alive after this function returns: CLI11 writes into its
    // fields during parsing, and `run` reads them afterwards.
    auto o = std::make_shared<CalibrateCommandOptions>();
    CLI::App *c = app.add_subcommand("calibrate", "fit a unit's own calibration (block, per-pixel correction) from a rig folder, and validate it");
    c->add_option("rigdir", o->rigDir, "rig folder (rig.json and one recording per step)")->required()->check(CLI::ExistingDirectory);
    c->add_option("--out", o->outDir, "output folder: correction.nc, calib.bin, validation.json, validation.pdf")->required();
    c->add_option("--min-responsivity", o->limits.minResponsivity, "bad pixel below this responsivity (relative to the median pixel)")
        ->capture_default_str();
    c->add_option("--max-responsivity", o->limits.maxResponsivity, "bad pixel above this responsivity")->capture_default_str();
    c->add_option("--max-offset", o->limits.maxOffsetGray, "bad (hot) pixel this far from the field's gray")->capture_default_str();
    c->add_option("--max-noise", o->limits.maxNoiseRatio, "bad (flickering) pixel above this multiple of the median temporal noise")
        ->capture_default_str();
    c->add_flag("--no-progress", o->noProgress, "no progress bar");
    c->callback([o, &run] { run = [o] { return runCalibrate(*o); }; });
    return c;
}

} // namespace qztool
