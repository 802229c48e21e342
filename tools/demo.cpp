// qzrad demo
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

int runDemo(const DemoOptions &o) {
    checkScene(o.scene);
    if (o.refBlackbody && o.scene.distance > 10.0) throw ToolError("--ref-bb needs --distance of at most 10 m");
    makeDir(o.outDir);
    const std::string jsonPath = (fs::path(o.outDir) / "summary.json").string();
    const std::string pngPath = (fs::path(o.outDir) / "map.png").string();
    const std::string truthPath = (fs::path(o.outDir) / "truth.png").string();

    const qzsim::CameraModel cam;
    const qzsim::Scene scene = qzsim::makeScene(cam, sceneParams(o.scene));
    const int w = o.scene.width, h = o.scene.height;
    const int nObj = static_cast<int>(scene.objects.size());

    // Spots: the background first, then every object's centre.
    std::vector<std::string> names{"background"};
    std::vector<QZ_MeasPoint> spots;
    int bx, by;
    backgroundSpot(scene, bx, by);
    auto addSpot = [&](int x, int y) {
        spots.push_back(makePoint(x, y, o.scene.emissivity, o.scene.reflected, o.scene.distance));
    };
    addSpot(bx, by);
    for (const qzsim::SceneObject &ob : scene.objects) {
        names.push_back(ob.name);
        addSpot(ob.spotX, ob.spotY);
    }
    const qzsim::SceneObject &refPatch = scene.objects.back();

    Json js;
    js.beginObject().field("command", "demo");
    try {
        qzrad::Camera inst(qzrad::Calibration::fromBytes(qzsim::buildCalibration(cam)), w, h);
        Settings st;
        st.emissivity = o.scene.emissivity;
        st.reflected = o.scene.reflected;
        st.distance = o.scene.distance;
        st.refBB = o.refBlackbody;
        st.refX = refPatch.spotX;
        st.refY = refPatch.spotY;
        st.refTemp = refPatch.temp;
        configure(inst, st);

        FrameProcessor proc(inst);
        std::vector<float> map;
        qzsim::Frame frame;
        QZ_PointTempInput smooth{};
        smooth.rec[0].x = static_cast<uint32_t>(scene.objects[0].spotX);
        smooth.rec[0].y = static_cast<uint32_t>(scene.objects[0].spotY);
        smooth.rec[1].x = static_cast<uint32_t>(scene.objects[1].spotX);
        smooth.rec[1].y = static_cast<uint32_t>(scene.objects[1].spotY);
        // Temporal smoothing of the four object spots (frame service 7):
        // a running mean over 4 frames that lets changes of 2 degC through.
        QZ_TDSmoothInput td{};
        td.diffTempTh = 2.0f;
        td.tempTimeSmoothLength = 4;
        std::vector<MapStats> stats;
        std::vector<int32_t> gains;
        for (int f = 0; f < o.scene.frames; ++f) {
            frame = qzsim::renderFrame(cam, scene, f);
            proc.process(frame.raw.data(), map, spots);
            stats.push_back(mapStats(map, w, h));
            gains.push_back(inst.gainLevel());
            // Smoothed spot grays across frames (frame service 3): the face
            // and the mug, and the reference patch's gray given by the host.
            smooth.frame = frame.raw.data();
            smooth.rec[2].gray = frame.raw[static_cast<size_t>(refPatch.spotY) * w + refPatch.spotX];
            inst.smoothedSpots(smooth, f == 0 ? 0u : 1u);
            for (int k = 0; k < 4; ++k) {
                td.cur[k] = spots[static_cast<size_t>(k + 1)];
                if (f == 0) td.smooth[k] = td.cur[k];
            }
            inst.smoothTemperatures(td);
        }
        const int last = o.scene.frames - 1;

        // Compare with the ground truth of the last frame.
        struct Row {
            std::string name;
            double truth, spot, mapMean, truthMean;
            int32_t status;
        };
        std::vector<Row> rows;
        double worst = 0;
        for (int i = -1; i < nObj; ++i) {
            Row r;
            r.name = names[static_cast<size_t>(i + 1)];
            r.truth = qzsim::objectTemp(scene, i, last);
            const QZ_MeasPoint &p = spots[static_cast<size_t>(i + 1)];
            r.spot = p.temp;
            r.status = p.status;
            double sum = 0, tsum = 0;
            size_t n = 0;
            for (size_t k = 0; k < map.size(); ++k)
                if (scene.owner[k] == i) {
                    sum += map[k];
                    tsum += frame.truth[k];
                    ++n;
                }
            r.mapMean = n ? sum / static_cast<double>(n) : std::nan("");
            r.truthMean = n ? tsum / static_cast<double>(n) : std::nan("");
            worst = std::max({worst, std::fabs(r.spot - r.truth), std::fabs(r.mapMean - r.truthMean)});
            rows.push_back(r);
        }
        const bool within = worst <= o.tolerance;

        std::vector<Marker> marks;
        for (size_t i = 1; i < spots.size(); ++i)
            if (names[i] == "face") marks.push_back({static_cast<int>(spots[i].x), static_cast<int>(spots[i].y), spots[i].temp, "SPOT"});
        writeFalseColourPng(pngPath, map, w, h, marks);
        writeFalseColourPng(truthPath, frame.truth, w, h, {});

        std::printf("qzrad demo: simulated %dx%d camera core, %d frame%s, emissivity %.2f, reflected %.1f degC, distance %.1f m, noise %s%s\n",
                    w, h, o.scene.frames, o.scene.frames == 1 ? "" : "s", o.scene.emissivity, o.scene.reflected, o.scene.distance,
                    o.scene.noise > 0 ? fmt("%.1f gray", o.scene.noise).c_str() : "off",
                    o.refBlackbody ? ", base gray from the reference blackbody" : "");
        std::printf("\n%-22s %10s %10s %8s %10s %8s\n", "object", "true degC", "spot degC", "error", "map mean", "error");
        for (const Row &r : rows)
            std::printf("%-22s %10.2f %10.2f %+8.2f %10.2f %+8.2f%s\n", r.name.c_str(), r.truth, r.spot, r.spot - r.truth, r.mapMean,
                        r.mapMean - r.truthMean, pointStatusText(r.status));
        std::printf("\nlargest error %.3f degC: %s %.2f degC of the truth\n", worst,
                    within ? "every object within" : "NOT every object within", o.tolerance);
        const MapStats &ls = stats.back();
        std::printf("last frame: min %.2f  max %.2f  mean %.2f degC; gain level %d; %d table build%s\n", ls.min, ls.max, ls.mean,
                    gains.back(), proc.tableBuilds(), proc.tableBuilds() == 1 ? "" : "s");
        std::printf("smoothed spot grays: face %.2f, hot mug %.2f, reference gray %u -> %.2f degC\n", smooth.rec[0].temp,
                    smooth.rec[1].temp, static_cast<unsigned>(smooth.rec[2].gray), smooth.rec[2].temp);
        std::printf("temporally smoothed spots:");
        for (int k = 0; k < 4; ++k)
            std::printf("%s %s %.2f", k ? "," : "", scene.objects[static_cast<size_t>(k)].name.c_str(), static_cast<double>(td.smooth[k].temp));
        std::printf("\n");
        std::printf("wrote %s, %s, %s\n", pngPath.c_str(), truthPath.c_str(), jsonPath.c_str());

        js.field("status", 0).field("status_name", "QZ_OK").field("library_version", qzrad::libraryVersion());
        js.field("width", w).field("height", h).field("frames", o.scene.frames);
        js.field("emissivity", o.scene.emissivity).field("reflected", o.scene.reflected).field("distance", o.scene.distance);
        js.field("noise", o.scene.noise).field("seed", static_cast<long long>(o.scene.seed)).field("ref_blackbody", o.refBlackbody);
        js.field("tolerance", o.tolerance).field("max_abs_error", worst).field("within_tolerance", within);
        js.key("objects").beginArray();
        for (const Row &r : rows) {
            js.beginObject().field("name", r.name).field("true", r.truth).field("spot", r.spot).field("spot_status", r.status);
            js.field("spot_error", r.spot - r.truth).field("map_mean", r.mapMean).field("map_error", r.mapMean - r.truthMean);
            js.endObject();
        }
        js.endArray();
        js.key("frame_stats").beginArray();
        for (size_t f = 0; f < stats.size(); ++f)
            js.beginObject().field("frame", static_cast<int>(f)).field("min", stats[f].min).field("max", stats[f].max)
                .field("mean", stats[f].mean).field("gain_level", gains[f]).endObject();
        js.endArray();
        js.key("smoothed").beginArray();
        for (const QZ_GrayTempRec &r : smooth.rec)
            js.beginObject().field("gray", static_cast<int>(r.gray)).field("temp", r.temp).field("status", r.status).endObject();
        js.endArray();
        js.key("td_smoothed").beginArray();
        for (int k = 0; k < 4; ++k)
            js.beginObject().field("name", scene.objects[static_cast<size_t>(k)].name).field("temp", td.smooth[k].temp).endObject();
        js.endArray();
        js.field("png", pngPath).field("truth_png", truthPath).endObject();
        writeText(jsonPath, js.text() + "\n");
        return 0;
    } catch (const qzrad::Error &e) {
        // Keep a machine-readable trace of the failure beside the report.
        js.field("status", e.status()).field("status_name", qzrad::describeStatus(e.status()));
        js.field("failed_call", e.call()).field("message", e.what()).endObject();
        try {
            writeText(jsonPath, js.text() + "\n");
        } catch (const ToolError &) {
        }
        throw;
    }
}


CLI::App *addDemoCommand(CLI::App &app, std::function<int()> &run) {
    auto o = std::make_shared<DemoOptions>();
    CLI::App *c = app.add_subcommand("demo", "simulate a camera core, measure it end to end and compare with the truth");
    sceneOptions(c, o->scene);
    c->add_option("--out", o->outDir, "output folder")->capture_default_str();
    c->add_flag("--ref-bb", o->refBlackbody, "take the base gray from the reference blackbody patch");
    c->callback([o, &run] { run = [o] { return runDemo(*o); }; });
    return c;
}

} // namespace qztool
