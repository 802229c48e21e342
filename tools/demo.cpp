// qzrad demo
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <sstream>

#include "image.h"
#include "json.h"
#include "qzrad/version.hpp"
#include "cli_checks.h"
#include "tool_common.h"

namespace qztool {

// The scenario presets, in simulate.cpp.
qzsim::Scenario scenarioOf(const SceneOptions &o);
qzsim::CameraModel scenarioCamera(const SceneOptions &o);
qzsim::SceneParams scenarioSceneParams(const SceneOptions &o);
void addScenarioOptions(CLI::App *c, SceneOptions &s);
void readSceneOptionCounts(CLI::App *c, SceneOptions &s);

namespace {

// Exit code of a run in which an object missed its tolerance.
constexpr int kMissedTolerance = 3;

// A host configuration of the accuracy report: the compensations it
// switches off (rows frozen at the calibration values, runtime parameters
// as the simulated core documents) and the base-gray source.
struct HostConfig {
    const char *key, *label;
    unsigned off;
    bool refBB;
};

// Measured minus truth of one object through one path over the sequence.
struct ErrorStats {
    double maxAbs = 0, sum = 0, final = std::nan("");
    int n = 0;
    void add(double err) {
        if (!std::isfinite(err)) return;
        maxAbs = std::max(maxAbs, std::fabs(err));
        sum += err;
        ++n;
        final = err;
    }
    double mean() const { return n ? sum / n : std::nan(""); }
};

// One configuration measuring the sequence on a camera of its own.
struct Host {
    HostConfig config;
    std::unique_ptr<qzrad::Camera> camera;
    std::unique_ptr<FrameProcessor> proc;
    std::vector<QZ_MeasPoint> spots;
    std::vector<float> map;
    std::vector<ErrorStats> mapErr, spotErr; // per object, the background first
    double worst(bool mapPath, bool spotPath) const {
        double w = 0;
        for (size_t i = 0; i < mapErr.size(); ++i) {
            if (mapPath) w = std::max(w, mapErr[i].maxAbs);
            if (spotPath) w = std::max(w, spotErr[i].maxAbs);
        }
        return w;
    }
};

const char *offNames(unsigned off) {
    switch (off) {
    case 0: return "";
    case qzsim::kCompCavityDrift: return "cavity-drift";
    case qzsim::kCompRiseHep: return "rise-hep";
    case qzsim::kCompZeroSet: return "zero-set";
    case qzsim::kCompOptics: return "optics";
    default: return "all";
    }
}

} // namespace

int runDemo(const DemoOptions &o) {
    checkScene(o.scene);
    const qzsim::Scenario scenario = scenarioOf(o.scene);
    const bool steady = scenario == qzsim::Scenario::Steady;
    const bool refBB = o.refBlackbody || qzsim::usesReferenceBlackbody(scenario);
    if (refBB && o.scene.distance > 10.0) throw ToolError("--ref-bb needs --distance of at most 10 m");
    const qzsim::CameraModel cam = scenarioCamera(o.scene);
    const qzsim::SceneParams params = scenarioSceneParams(o.scene);
    if (params.frames < 1 || params.frames > 10000) throw ToolError("--frames must be 1..10000");
    makeDir(o.outDir);
    const std::string jsonPath = (fs::path(o.outDir) / "summary.json").string();
    const std::string pngPath = (fs::path(o.outDir) / "map.png").string();
    const std::string truthPath = (fs::path(o.outDir) / "truth.png").string();

    const qzsim::Scene scene = qzsim::makeScene(cam, params);
    const int w = o.scene.width, h = o.scene.height;
    const int nObj = static_cast<int>(scene.objects.size());
    const int frames = params.frames, last = frames - 1;

    // The tolerance: the scenario's target unless one is given. With the
    // compensations the drifting camera is held within 0.1 degC, plus what
    // the simulated camera does that its calibration block cannot state.
    double target = 0.2, residual = 0.0;
    std::string reason;
    if (!steady) {
        target = 0.1;
        residual = qzsim::kUnmodelledResidualC;
        if (scenario == qzsim::Scenario::AmbientStep) {
            target = 0.15;
            residual = 0.0;
            reason = "above its calibration temperature the cavity also changes the detector's responsivity, and the "
                     "library's whole-gray steps of the base gray and its compensation terms reach 0.15 degC at the cold pack";
        }
    }
    const double tolerance = o.toleranceGiven ? o.tolerance : target + residual;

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

    // The configurations: the first is the measurement the demo reports;
    // the others, for the drifting scenarios, switch compensations off.
    std::vector<HostConfig> configs{{"all-on", "all compensations on", 0, refBB}};
    if (!steady) {
        configs.push_back({"cavity-drift-off", "cavity drift off", qzsim::kCompCavityDrift, refBB});
        configs.push_back({"rise-hep-off", "rise (HEP) off", qzsim::kCompRiseHep, refBB});
        configs.push_back({"zero-set-off", "zero set off", qzsim::kCompZeroSet, refBB});
        configs.push_back({"optics-off", "optics off", qzsim::kCompOptics, refBB});
        configs.push_back({"all-off", refBB ? "all off (ref. blackbody)" : "all off (naive host)", qzsim::kCompAll, refBB});
        if (refBB) configs.push_back({"naive", "all off, rows only (naive)", qzsim::kCompAll, false});
    }

    Json js;
    js.beginObject().field("command", "demo");
    try {
        const qzrad::Calibration calibration = qzrad::Calibration::fromBytes(qzsim::buildCalibration(cam));
        std::vector<Host> hosts;
        for (const HostConfig &c : configs) {
            Host hs;
            hs.config = c;
            hs.camera = std::make_unique<qzrad::Camera>(calibration, w, h);
            Settings st;
            st.emissivity = o.scene.emissivity;
            st.reflected = o.scene.reflected;
            st.distance = o.scene.distance;
            st.refBB = c.refBB;
            st.refX = refPatch.spotX;
            st.refY = refPatch.spotY;
            st.refTemp = refPatch.temp;
            configure(*hs.camera, st);
            hs.proc = std::make_unique<FrameProcessor>(*hs.camera);
            hs.spots = spots;
            hs.mapErr.resize(static_cast<size_t>(nObj + 1));
            hs.spotErr.resize(static_cast<size_t>(nObj + 1));
            hosts.push_back(std::move(hs));
        }
        // The smoothing services run on a camera of their own: frame service
        // 3 with the reference patch's gray given by the host moves the
        // base gray the reference blackbody gives, which would disturb the
        // measurement it is compared with.
        qzrad::Camera inst(calibration, w, h);
        {
            Settings st;
            st.emissivity = o.scene.emissivity;
            st.reflected = o.scene.reflected;
            st.distance = o.scene.distance;
            st.refBB = refBB;
            st.refX = refPatch.spotX;
            st.refY = refPatch.spotY;
            st.refTemp = refPatch.temp;
            configure(inst, st);
        }
        qzrad::Camera &measured = *hosts[0].camera;
        FrameProcessor &proc = *hosts[0].proc;
        std::vector<float> &map = hosts[0].map;

        qzsim::Frame frame;
        std::vector<uint16_t> frozen;
        std::vector<int8_t> owner = scene.owner;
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
        std::vector<double> truthSum(static_cast<size_t>(nObj + 1)), mapSum(static_cast<size_t>(nObj + 1));
        std::vector<size_t> count(static_cast<size_t>(nObj + 1));
        for (int f = 0; f < frames; ++f) {
            frame = qzsim::renderFrame(cam, scene, f);
            if (scenario == qzsim::Scenario::Live) owner = qzsim::ownerAt(scene, f);
            // What the camera's rows report, before a host freezes them.
            const qzsim::Telemetry tm = qzsim::decodeInfoRows(cam, frame.raw.data() + static_cast<size_t>(w) * h, w);
            std::fill(truthSum.begin(), truthSum.end(), 0.0);
            std::fill(count.begin(), count.end(), 0);
            for (size_t k = 0; k < frame.truth.size(); ++k) {
                truthSum[static_cast<size_t>(owner[k] + 1)] += frame.truth[k];
                ++count[static_cast<size_t>(owner[k] + 1)];
            }
            for (Host &hs : hosts) {
                const uint16_t *raw = frame.raw.data();
                if (hs.config.off) {
                    frozen = frame.raw;
                    qzsim::freezeInfoRows(cam, w, h, hs.config.off, frozen.data());
                    raw = frozen.data();
                }
                // Runtime parameters per frame (the optics, the zero-set
                // switch); set only when they change, as each marks the
                // tables for a rebuild.
                for (const qzsim::HostParam &hp : qzsim::hostParams(cam, tm, hs.config.off))
                    if (hs.camera->param(hp.id) != hp.value) hs.camera->setParam(hp.id, hp.value);
                hs.proc->process(raw, hs.map, hs.spots);
                std::fill(mapSum.begin(), mapSum.end(), 0.0);
                for (size_t k = 0; k < hs.map.size(); ++k) mapSum[static_cast<size_t>(owner[k] + 1)] += hs.map[k];
                for (size_t i = 0; i <= static_cast<size_t>(nObj); ++i)
                    if (count[i]) hs.mapErr[i].add((mapSum[i] - truthSum[i]) / static_cast<double>(count[i]));
                for (size_t i = 0; i < hs.spots.size(); ++i) {
                    const QZ_MeasPoint &p = hs.spots[i];
                    const int at = owner[static_cast<size_t>(p.y) * w + p.x];
                    if (p.status == 0) hs.spotErr[i].add(p.temp - qzsim::objectTemp(scene, at, f));
                    else hs.spotErr[i].add(std::numeric_limits<double>::infinity()); // out of range counts as missed
                }
            }
            spots = hosts[0].spots;
            stats.push_back(mapStats(map, w, h));
            gains.push_back(measured.gainLevel());
            for (const qzsim::HostParam &hp : qzsim::hostParams(cam, tm, 0))
                if (inst.param(hp.id) != hp.value) inst.setParam(hp.id, hp.value);
            inst.push(frame.raw.data(), inst.frameWords());
            // Smoothed spot grays across frames (frame service 3): the face
            // and the mug, and the reference patch's gray given by the host.
            smooth.frame = inst.lastFrame().data();
            smooth.rec[2].gray = frame.raw[static_cast<size_t>(refPatch.spotY) * w + refPatch.spotX];
            inst.smoothedSpots(smooth, f == 0 ? 0u : 1u);
            for (int k = 0; k < 4; ++k) {
                td.cur[k] = spots[static_cast<size_t>(k + 1)];
                if (f == 0) td.smooth[k] = td.cur[k];
            }
            inst.smoothTemperatures(td);
        }

        // Compare with the ground truth of the last frame.
        struct Row {
            std::string name;
            double truth, spot, mapMean, truthMean;
            int32_t status;
        };
        std::vector<Row> rows;
        double lastWorst = 0;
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
                if (owner[k] == i) {
                    sum += map[k];
                    tsum += frame.truth[k];
                    ++n;
                }
            r.mapMean = n ? sum / static_cast<double>(n) : std::nan("");
            r.truthMean = n ? tsum / static_cast<double>(n) : std::nan("");
            lastWorst = std::max({lastWorst, std::fabs(r.spot - r.truth), std::fabs(r.mapMean - r.truthMean)});
            rows.push_back(r);
        }
        // Steady: the last frame against the truth; a scenario: every
        // frame of the sequence with the compensations on.
        const double worst = steady ? lastWorst : hosts[0].worst(true, true);
        const bool within = worst <= tolerance;

        std::vector<Marker> marks;
        for (size_t i = 1; i < spots.size(); ++i)
            if (names[i] == "face") marks.push_back({static_cast<int>(spots[i].x), static_cast<int>(spots[i].y), spots[i].temp, "SPOT"});
        writeFalseColourPng(pngPath, map, w, h, marks);
        writeFalseColourPng(truthPath, frame.truth, w, h, {});

        const double duration = qzsim::frameTime(params, last);
        std::string scenarioText;
        if (!steady)
            scenarioText = std::string(", scenario ") + qzsim::scenarioName(scenario) + " (t = 0.." + numText(duration) + " s at " +
                           numText(params.frameRate) + " frames/s, lens transmittance " + numText(cam.opticsTransmit) + ")";
        std::printf("qzrad demo: simulated %dx%d camera core, %d frame%s%s, emissivity %.2f, reflected %.1f degC, distance %.1f m, noise %s%s\n",
                    w, h, frames, frames == 1 ? "" : "s", scenarioText.c_str(), o.scene.emissivity, o.scene.reflected, o.scene.distance,
                    o.scene.noise > 0 ? fmt("%.1f gray", o.scene.noise).c_str() : "off",
                    refBB ? ", base gray from the reference blackbody" : "");
        if (!steady) std::printf("\nlast frame (t = %s s), all compensations on:", numText(duration).c_str());
        std::printf("\n%-22s %10s %10s %8s %10s %8s\n", "object", "true degC", "spot degC", "error", "map mean", "error");
        for (const Row &r : rows)
            std::printf("%-22s %10.2f %10.2f %+8.2f %10.2f %+8.2f%s\n", r.name.c_str(), r.truth, r.spot, r.spot - r.truth, r.mapMean,
                        r.mapMean - r.truthMean, pointStatusText(r.status));
        if (steady)
            std::printf("\nlargest error %.3f degC: %s %.2f degC of the truth\n", worst,
                        within ? "every object within" : "NOT every object within", tolerance);
        const MapStats &ls = stats.back();
        std::printf("%slast frame: min %.2f  max %.2f  mean %.2f degC; gain level %d; %d table build%s\n", steady ? "" : "\n", ls.min,
                    ls.max, ls.mean, gains.back(), proc.tableBuilds(), proc.tableBuilds() == 1 ? "" : "s");
        std::printf("smoothed spot grays: face %.2f, hot mug %.2f, reference gray %u -> %.2f degC\n", smooth.rec[0].temp,
                    smooth.rec[1].temp, static_cast<unsigned>(smooth.rec[2].gray), smooth.rec[2].temp);
        std::printf("temporally smoothed spots:");
        for (int k = 0; k < 4; ++k)
            std::printf("%s %s %.2f", k ? "," : "", scene.objects[static_cast<size_t>(k)].name.c_str(), static_cast<double>(td.smooth[k].temp));
        std::printf("\n");

        if (!steady) {
            // The accuracy report: every configuration over the sequence.
            const char *shortNames[] = {"background", "face", "hot mug", "cold pack", "ref. bb"};
            auto header = [&](const char *title) {
                std::printf("\n%s\n%-26s %-4s", title, "configuration", "path");
                for (int i = 0; i <= nObj; ++i) std::printf(" %13s", i < 5 ? shortNames[i] : names[static_cast<size_t>(i)].c_str());
            };
            std::printf("\nmeasured minus truth over the sequence: %d frames, every one measured; map: the object's mean in the "
                        "map (table path), spot: the point at its centre (QZ_Process)\n",
                        frames);
            header("largest |error|, degC");
            std::printf(" %8s\n", "worst");
            for (const Host &hs : hosts)
                for (int path = 0; path < 2; ++path) {
                    const std::vector<ErrorStats> &e = path == 0 ? hs.mapErr : hs.spotErr;
                    std::printf("%-26s %-4s", path == 0 ? hs.config.label : "", path == 0 ? "map" : "spot");
                    for (const ErrorStats &s : e) std::printf(" %13.3f", s.maxAbs);
                    std::printf(path == 0 ? " %8.3f\n" : "\n", hs.worst(true, true));
                }
            header("mean error / final error, degC");
            std::printf("\n");
            for (const Host &hs : hosts)
                for (int path = 0; path < 2; ++path) {
                    const std::vector<ErrorStats> &e = path == 0 ? hs.mapErr : hs.spotErr;
                    std::printf("%-26s %-4s", path == 0 ? hs.config.label : "", path == 0 ? "map" : "spot");
                    for (const ErrorStats &s : e) std::printf(" %+6.3f/%+6.3f", s.mean(), s.final);
                    std::printf("\n");
                }
            std::printf("\nworst error: ");
            for (size_t c = 0; c < hosts.size(); ++c)
                std::printf("%s%s %.3f", c ? ", " : "", hosts[c].config.key, hosts[c].worst(true, true));
            std::printf(" degC\n");
            if (o.toleranceGiven)
                std::printf("tolerance %.3f degC (given)\n", tolerance);
            else if (residual > 0)
                std::printf("target %.2f degC (no noise, emissivity 1) + %.3f degC stated residual of the simulated camera (an effect its "
                            "calibration block cannot state) = %.3f degC\n",
                            target, residual, tolerance);
            else
                std::printf("target %.2f degC: %s\n", target, reason.c_str());
            std::printf("largest error with the compensations on %.3f degC: %s %.3f degC of the truth through the sequence\n", worst,
                        within ? "every object within" : "NOT every object within", tolerance);
        }
        std::printf("wrote %s, %s, %s\n", pngPath.c_str(), truthPath.c_str(), jsonPath.c_str());

        js.field("status", 0).field("status_name", "QZ_OK").field("library_version", qzrad::libraryVersion());
        js.field("width", w).field("height", h).field("frames", frames);
        js.field("scenario", qzsim::scenarioName(scenario)).field("frame_rate", params.frameRate).field("duration_s", duration);
        js.field("optics_transmit", cam.opticsTransmit);
        js.field("emissivity", o.scene.emissivity).field("reflected", o.scene.reflected).field("distance", o.scene.distance);
        js.field("noise", o.scene.noise).field("seed", static_cast<long long>(o.scene.seed)).field("ref_blackbody", refBB);
        js.field("tolerance", tolerance).field("target", target).field("stated_residual", residual);
        if (!reason.empty()) js.field("tolerance_reason", reason);
        js.field("max_abs_error", worst).field("within_tolerance", within);
        js.key("objects").beginArray();
        for (const Row &r : rows) {
            js.beginObject().field("name", r.name).field("true", r.truth).field("spot", r.spot).field("spot_status", r.status);
            js.field("spot_error", r.spot - r.truth).field("map_mean", r.mapMean).field("map_error", r.mapMean - r.truthMean);
            js.endObject();
        }
        js.endArray();
        // Measured minus truth over the whole sequence per configuration.
        js.key("accuracy").beginObject().field("frames_measured", frames).field("every_nth_frame", 1);
        js.key("configurations").beginArray();
        for (const Host &hs : hosts) {
            js.beginObject().field("name", hs.config.key).field("label", hs.config.label);
            js.key("off").beginArray();
            for (unsigned bit : {qzsim::kCompCavityDrift, qzsim::kCompRiseHep, qzsim::kCompZeroSet, qzsim::kCompOptics})
                if (hs.config.off & bit) js.value(offNames(bit));
            js.endArray().field("ref_blackbody", hs.config.refBB);
            js.field("worst", hs.worst(true, true)).field("worst_map", hs.worst(true, false)).field("worst_spot", hs.worst(false, true));
            js.field("table_builds", hs.proc->tableBuilds());
            js.key("objects").beginArray();
            for (size_t i = 0; i < hs.mapErr.size(); ++i) {
                js.beginObject().field("name", names[i]);
                for (int path = 0; path < 2; ++path) {
                    const ErrorStats &s = path == 0 ? hs.mapErr[i] : hs.spotErr[i];
                    js.key(path == 0 ? "map" : "spot").beginObject().field("max_abs", s.maxAbs).field("mean", s.mean())
                        .field("final", s.final).endObject();
                }
                js.endObject();
            }
            js.endArray().endObject();
        }
        js.endArray().endObject();
        js.key("frame_stats").beginArray();
        for (size_t f = 0; f < stats.size(); ++f)
            js.beginObject().field("frame", static_cast<int>(f)).field("time_s", qzsim::frameTime(params, static_cast<int>(f)))
                .field("min", stats[f].min).field("max", stats[f].max)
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
        return within ? 0 : kMissedTolerance;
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
    addScenarioOptions(c, o->scene);
    c->add_option("--out", o->outDir, "output folder")->capture_default_str();
    c->add_flag("--ref-bb", o->refBlackbody, "take the base gray from the reference blackbody patch");
    c->add_option("--tolerance", o->tolerance,
                  "largest |measured - truth| accepted, degC (default: steady 0.2 on the last frame; ambient-step 0.15 and the "
                  "other scenarios 0.1 + the simulated camera's stated residual 0.013, over the whole sequence)")
        ->check(numberIn(0.0, 1000.0));
    c->footer("A scenario other than steady also measures the sequence with each base-gray compensation switched off "
              "(cavity drift, rise/HEP, zero set, optics) and with all off, each on a camera of its own, and reports "
              "measured minus truth of every object over the sequence for each.\n"
              "Exit codes: 0 every object within the tolerance; 1 a refused command line or file; 2 the library refused a "
              "call; 3 an object missed its tolerance (the report and the files are written).");
    c->callback([o, c, &run] {
        readSceneOptionCounts(c, o->scene);
        o->toleranceGiven = c->get_option("--tolerance")->count() > 0;
        run = [o] { return runDemo(*o); };
    });
    return c;
}

} // namespace qztool
