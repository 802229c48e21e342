// qzrad info
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>

#include <nlohmann/json.hpp>

#include "qzrad/version.hpp"
#include "cli_checks.h"
#include "tool_common.h"

namespace qztool {

namespace {
// Exit code of a block the library loads but whose content is implausible.
constexpr int kImplausibleBlock = 3;
} // namespace

// The same description as text and as JSON: every line of the text has its
// field in the JSON (the standard lens is lens 0 in both).
int runInfo(const std::string &path, bool json) {
    const qzrad::Calibration calib = readCalibration(path);
    const qzrad::CalibrationInfo &info = calib.info();
    const char *form = qzrad::calibFormName(info.form);
    std::string lensText;
    for (int L : info.lenses) lensText += (lensText.empty() ? "" : ", ") + (L == 0 ? std::string("standard lens") : "lens " + std::to_string(L));
    if (json) {
        nlohmann::json js = {{"file", path},
                             {"bytes", calib.bytes().size()},
                             {"form", form},
                             {"version", info.version},
                             {"version_text", info.versionText},
                             {"model", info.model},
                             {"detector_type", info.detectorType},
                             {"high_temp_range", info.highTempRange},
                             {"lens_records", info.lensRecords},
                             {"calibrated_lenses", info.lenses},
                             {"sha256", calib.sha256()},
                             {"warnings", info.warnings}};
        nlohmann::json ranges = nlohmann::json::array();
        for (const qzrad::TemperatureRange &r : info.ranges) ranges.push_back({{"index", r.index}, {"min", r.minC}, {"max", r.maxC}});
        js["ranges"] = ranges;
        std::printf("%s\n", js.dump().c_str());
    } else {
        std::printf("calibration block   %s (%zu bytes)\n", path.c_str(), calib.bytes().size());
        std::printf("form                %s, version %u\n", form, info.version);
        std::printf("version text        %s\n", info.versionText.c_str());
        std::printf("model               %s\n", info.model.c_str());
        std::printf("detector type       %u\n", info.detectorType);
        bool first = true;
        for (const qzrad::TemperatureRange &r : info.ranges) {
            std::printf("%-20s%d: %.1f .. %.1f degC\n", first ? "ranges" : "", r.index, r.minC, r.maxC);
            first = false;
        }
        if (first) std::printf("ranges              none\n");
        std::printf("high-temp range     %s\n", info.highTempRange ? "yes" : "no");
        std::printf("calibrated lenses   %s%s\n", lensText.c_str(), info.lensRecords ? " (per-lens records in use)" : "");
        std::printf("sha256              %s\n", calib.sha256().c_str());
        for (const std::string &w : info.warnings) std::printf("implausible         %s\n", w.c_str());
    }
    // The library loads what it loads; info is where a block is judged, so
    // an implausible one is an error (the description above still shows
    // what the library made of it).
    for (const std::string &w : info.warnings) std::fprintf(stderr, "qzrad: error: calibration %s: %s\n", path.c_str(), w.c_str());
    return info.warnings.empty() ? 0 : kImplausibleBlock;
}

CLI::App *addInfoCommand(CLI::App &app, std::function<int()> &run) {
    auto path = std::make_shared<std::string>();
    auto json = std::make_shared<bool>(false);
    CLI::App *c = app.add_subcommand("info", "describe a calibration block, as the library loads it");
    c->add_option("file", *path, "calibration block file")->required();
    c->add_flag("--json", *json, "print JSON");
    c->footer("Exit codes: 0 a plausible block; 1 a bad command line or a file that is not a calibration block; 3 a block the "
              "library loads whose content is implausible (each finding on standard error, the description still printed).");
    c->callback([path, json, &run] { run = [path, json] { return runInfo(*path, *json); }; });
    return c;
}

} // namespace qztool
