// qzrad info
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>

#include "image.h"
#include "json.h"
#include "qzrad/version.hpp"
#include "cli_checks.h"
#include "tool_common.h"

namespace qztool {

int runInfo(const std::string &path, bool json) {
    const qzrad::Calibration calib = readCalibration(path);
    const qzrad::CalibrationInfo &info = calib.info();
    const char *form = qzrad::calibFormName(info.form);
    const std::string &verText = info.versionText, &model = info.model;
    const uint32_t version = info.version, detector = info.detectorType;
    const bool highTemp = info.highTempRange, lensRecords = info.lensRecords;
    std::vector<int> lenses;
    for (int L : info.lenses)
        if (L != 0) lenses.push_back(L);
    const std::vector<uint8_t> &file = calib.bytes();

    if (json) {
        Json js;
        js.beginObject().field("file", path).field("bytes", static_cast<long long>(file.size())).field("form", form);
        js.field("version", version).field("version_text", verText).field("model", model).field("detector_type", detector);
        js.key("ranges").beginArray();
        for (const qzrad::TemperatureRange &r : info.ranges)
            js.beginObject().field("index", r.index).field("min", r.minC).field("max", r.maxC).endObject();
        js.endArray().field("high_temp_range", highTemp).field("lens_records", lensRecords);
        js.key("calibrated_lenses").beginArray();
        for (int L : lenses) js.value(L);
        js.endArray().endObject();
        std::printf("%s\n", js.text().c_str());
        return 0;
    }
    std::printf("calibration block   %s (%zu bytes)\n", path.c_str(), file.size());
    std::printf("form                %s, version %u\n", form, version);
    std::printf("version text        %s\n", verText.c_str());
    std::printf("model               %s\n", model.c_str());
    std::printf("detector type       %u\n", detector);
    bool first = true;
    for (const qzrad::TemperatureRange &r : info.ranges) {
        std::printf("%-20s%d: %.1f .. %.1f degC\n", first ? "ranges" : "", r.index, r.minC, r.maxC);
        first = false;
    }
    if (first) std::printf("ranges              none\n");
    std::printf("high-temp range     %s\n", highTemp ? "yes" : "no");
    std::string ls = "standard lens";
    for (int L : lenses) ls += ", lens " + std::to_string(L);
    std::printf("calibrated lenses   %s%s\n", ls.c_str(), lensRecords ? " (per-lens records in use)" : "");
    return 0;
}


CLI::App *addInfoCommand(CLI::App &app, std::function<int()> &run) {
    auto path = std::make_shared<std::string>();
    auto json = std::make_shared<bool>(false);
    CLI::App *c = app.add_subcommand("info", "describe a calibration block, as the library loads it");
    c->add_option("file", *path, "calibration block file")->required();
    c->add_flag("--json", *json, "print JSON");
    c->callback([path, json, &run] { run = [path, json] { return runInfo(*path, *json); }; });
    return c;
}

} // namespace qztool
