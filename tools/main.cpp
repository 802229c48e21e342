// qzrad: the command-line face of the measurement library. `qzrad demo`
// runs the whole host calling sequence against a simulated camera core.
// Each command registers its options from its own file.
#include <cstdio>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "commands.h"
#include "qzrad/error.hpp"
#include "standard_output.h"
#include "tool_error.h"

namespace {

int runTool(int argc, char **argv) {
    CLI::App app{"qzrad: radiometric temperature measurement for thermal camera cores"};
    app.require_subcommand(0, 1);
    app.set_version_flag("--version", "qzrad " QZRAD_TOOL_VERSION);

    // No command: the demo is what a new user wants first.
    std::function<int()> run = [] { return qztool::runDemo(qztool::DemoOptions{}); };
    const std::vector<CLI::App *> commands = {
        qztool::addDemoCommand(app, run),
        qztool::addMeasureCommand(app, run),
        qztool::addReportCommand(app, run),
        qztool::addInfoCommand(app, run),
        qztool::addSimulateCommand(app, run),
        qztool::addWatchCommand(app, run),
        qztool::addViewCommand(app, run),
        qztool::addRecordCommand(app, run),
        qztool::addConvertCommand(app, run),
        qztool::addCalibrateCommand(app, run),
    };

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        // Help and version exit with 0; every refused command line with 1,
        // in one line like every other error.
        if (e.get_exit_code() == 0) return app.exit(e);
        std::string help = "qzrad --help";
        for (const CLI::App *c : commands)
            if (c->parsed()) help = "qzrad " + c->get_name() + " --help";
        std::fprintf(stderr, "qzrad: error: %s (see %s)\n", e.what(), help.c_str());
        return 1;
    }

    try {
        return run();
    } catch (const qzrad::Error &e) {
        // The library refused a call: the line names the call and the status.
        std::fprintf(stderr, "qzrad: error: %s\n", e.what());
        return 2;
    } catch (const qztool::ToolError &e) {
        std::fprintf(stderr, "qzrad: error: %s\n", e.what());
        return e.exitCode;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "qzrad: error: %s\n", e.what());
        return 1;
    }
}

} // namespace

// Every command's standard output is checked once, at the end, here: a
// write that failed on the way makes the command fail (tools/standard_output.h).
int main(int argc, char **argv) {
    qztool::prepareStandardOutput();
    const int rc = runTool(argc, argv);
    return qztool::finishStandardOutput(rc);
}
