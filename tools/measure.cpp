// qzrad measure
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

int runMeasure(const MeasureOptions &o) {
    const int w = o.width, h = o.height;
    if (w < 32 || h < 32 || w > 65535 || h > 65535) throw ToolError("--width and --height must be 32..65535");
    const size_t frameWords = static_cast<size_t>(w) * (static_cast<size_t>(h) + 2);
    if (frameWords * 2 > 0x7FFFFFFFu) throw ToolError("frame of " + std::to_string(w) + "x" + std::to_string(h) + " is too large");
    if (!(o.emissivity >= 0.01 && o.emissivity <= 1.0)) throw ToolError("--emissivity must be 0.01..1");
    if (!(o.reflected >= -273.0 && o.reflected <= 2000.0)) throw ToolError("--reflected must be -273..2000 degC");
    if (!(o.distance >= 0.0 && o.distance <= 100000.0)) throw ToolError("--distance must be 0..100000 m");
    if (o.hostAtm && !(o.atmTemp >= -273.0 && o.atmTemp <= 100.0)) throw ToolError("--atm-temp must be -273..100 degC");
    std::vector<std::pair<int, int>> pts;
    for (const std::string &p : o.points) {
        int x, y;
        parsePoint(p, w, h, x, y);
        pts.emplace_back(x, y);
    }

    checkOutputPath("--png", o.pngPath);
    checkOutputPath("--tiff", o.tiffPath);
    checkOutputPath("--csv", o.csvPath);
    checkOutputPath("--json", o.jsonPath);

    const qzrad::Calibration calib = readCalibration(o.calibPath);
    checkInputFile(o.framesPath);
    std::ifstream frames(o.framesPath, std::ios::binary);
    if (!frames) throw ToolError("cannot open " + o.framesPath + ": " + std::strerror(errno));
    std::error_code ec;
    const auto fileBytes = fs::file_size(o.framesPath, ec);
    if (ec) throw ToolError("cannot read the size of " + o.framesPath + ": " + ec.message());
    const size_t frameBytes = frameWords * 2;
    if (fileBytes == 0 || fileBytes % frameBytes != 0)
        throw ToolError("frames file " + o.framesPath + " has " + std::to_string(fileBytes) + " bytes, not a whole number of " +
                        std::to_string(w) + " x (" + std::to_string(h) + " + 2) x 2 = " + std::to_string(frameBytes) + "-byte frames");
    const size_t count = fileBytes / frameBytes;

    qzrad::Camera inst(calib, w, h);
    Settings st;
    st.emissivity = o.emissivity;
    st.reflected = o.reflected;
    st.distance = o.distance;
    st.hostAtm = o.hostAtm;
    st.atmTemp = o.atmTemp;
    configure(inst, st);

    std::vector<QZ_MeasPoint> spots;
    for (auto &p : pts)
        spots.push_back(makePoint(p.first, p.second, o.emissivity, o.reflected, o.distance));

    std::unique_ptr<FloatTiffWriter> tiff;
    if (!o.tiffPath.empty()) tiff = std::make_unique<FloatTiffWriter>(o.tiffPath, w, h, static_cast<int>(count));
    std::ostringstream csv;
    csv << "frame,min_degC,max_degC,mean_degC";
    for (auto &p : pts) csv << ",spot_" << p.first << "_" << p.second << "_degC";
    csv << "\n";
    Json js;
    js.beginObject().field("command", "measure").field("width", w).field("height", h).field("frames", static_cast<long long>(count));
    js.field("emissivity", o.emissivity).field("reflected", o.reflected).field("distance", o.distance);
    js.key("frame_stats").beginArray();

    const bool bar = o.progress && count >= 10 && isatty(STDERR_FILENO);
    const bool stdoutTty = isatty(STDOUT_FILENO);
    std::vector<uint16_t> raw(frameWords);
    std::vector<float> map;
    FrameProcessor proc(inst);
    bool barShown = false;
    try {
        for (size_t f = 0; f < count; ++f) {
            frames.read(reinterpret_cast<char *>(raw.data()), static_cast<std::streamsize>(frameBytes));
            if (!frames) throw ToolError("cannot read frame " + std::to_string(f) + " of " + o.framesPath);
            proc.process(raw.data(), map, spots);
            const MapStats s = mapStats(map, w, h);
            if (bar && stdoutTty) std::fputs("\r\033[K", stderr);
            std::printf("frame %zu: min %.2f  max %.2f  mean %.2f degC", f, static_cast<double>(s.min), static_cast<double>(s.max),
                        static_cast<double>(s.mean));
            for (const QZ_MeasPoint &p : spots)
                std::printf("  (%u,%u) %.2f%s", p.x, p.y, static_cast<double>(p.temp), pointStatusText(p.status));
            std::printf("\n");
            std::fflush(stdout);
            csv << f << "," << fmt("%.4f", s.min) << "," << fmt("%.4f", s.max) << "," << fmt("%.4f", s.mean);
            for (const QZ_MeasPoint &p : spots) csv << "," << fmt("%.4f", p.temp);
            csv << "\n";
            js.beginObject().field("frame", static_cast<long long>(f)).field("min", s.min).field("max", s.max).field("mean", s.mean);
            js.key("spots").beginArray();
            for (const QZ_MeasPoint &p : spots)
                js.beginObject().field("x", p.x).field("y", p.y).field("temp", p.temp).field("status", p.status).endObject();
            js.endArray().endObject();
            if (tiff) tiff->page(map);
            if (bar) {
                const int width = 40, done = static_cast<int>((f + 1) * width / count);
                std::fprintf(stderr, "\r[%s%s] %zu/%zu", std::string(static_cast<size_t>(done), '#').c_str(),
                             std::string(static_cast<size_t>(width - done), '.').c_str(), f + 1, count);
                std::fflush(stderr);
                barShown = true;
            }
        }
    } catch (const std::exception &) {
        // The error line starts on a line of its own, not behind the bar.
        if (barShown) std::fputs("\n", stderr);
        throw;
    }
    if (bar) std::fputs("\n", stderr);
    js.endArray().field("gain_level", inst.gainLevel()).field("table_builds", proc.tableBuilds()).endObject();
    if (tiff) tiff->close();
    if (!o.pngPath.empty()) {
        std::vector<Marker> marks;
        for (const QZ_MeasPoint &p : spots) marks.push_back({static_cast<int>(p.x), static_cast<int>(p.y), p.temp, "SPOT"});
        writeFalseColourPng(o.pngPath, map, w, h, marks);
    }
    if (!o.csvPath.empty()) writeText(o.csvPath, csv.str());
    if (!o.jsonPath.empty()) writeText(o.jsonPath, js.text() + "\n");
    return 0;
}


CLI::App *addMeasureCommand(CLI::App &app, std::function<int()> &run) {
    auto o = std::make_shared<MeasureOptions>();
    CLI::App *c = app.add_subcommand("measure", "measure raw frames with a calibration block");
    c->add_option("--calib", o->calibPath, "calibration block file")->required();
    c->add_option("--frames", o->framesPath, "raw frames: width x (height + 2) little-endian 16-bit words each")->required();
    c->add_option("--width", o->width, "frame width")->required()->transform(wholeIn(32, 65535));
    c->add_option("--height", o->height, "frame height (without the two information rows)")->required()->transform(wholeIn(32, 65535));
    c->add_option("--emissivity", o->emissivity, "emissivity")->capture_default_str()->check(numberIn(0.01, 1.0));
    c->add_option("--reflected", o->reflected, "reflected temperature, degC")->capture_default_str()->check(numberIn(-273.0, 2000.0));
    c->add_option("--distance", o->distance, "target distance, m")->capture_default_str()->check(numberIn(0.0, 100000.0));
    CLI::Option *atm = c->add_option("--atm-temp", o->atmTemp, "air temperature, degC (default: from the information rows)")
                           ->check(numberIn(-273.0, 100.0));
    c->add_option("--point", o->points, "spot to measure, X,Y (repeatable)");
    c->add_option("--png", o->pngPath, "false-colour PNG of the last frame");
    c->add_option("--tiff", o->tiffPath, "32-bit float TIFF of degC, one page per frame");
    c->add_option("--csv", o->csvPath, "CSV of the per-frame statistics and spots");
    c->add_option("--json", o->jsonPath, "JSON summary");
    auto noProgress = std::make_shared<bool>(false);
    c->add_flag("--no-progress", *noProgress, "no progress bar on standard error");
    c->callback([o, atm, noProgress, &run] {
        o->hostAtm = atm->count() > 0;
        o->progress = !*noProgress;
        run = [o] { return runMeasure(*o); };
    });
    return c;
}

} // namespace qztool
