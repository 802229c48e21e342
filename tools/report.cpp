// qzrad report: measure's run (its inputs, options and other outputs) with
// a PDF inspection report of it.
#include <CLI/CLI.hpp>

#include "commands.h"

namespace qztool {

CLI::App *addReportCommand(CLI::App &app, std::function<int()> &run) {
    auto o = std::make_shared<MeasureOptions>();
    CLI::App *c = app.add_subcommand("report",
                                     "a PDF inspection report of a measurement: the picture, the regions with their statistics and "
                                     "object parameters, the alarm events, each region over time and the provenance");
    c->add_option("--out", o->reportPath, "the report, a PDF file")->required();
    c->add_option("--title", o->reportTitle, "the report's title (default: Thermal inspection report)");
    std::function<void()> complete = addMeasureOptions(c, o);
    c->callback([o, complete, &run] {
        complete();
        run = [o] { return runMeasure(*o); };
    });
    return c;
}

} // namespace qztool
