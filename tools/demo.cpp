// qzrad demo
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <sstream>

#include <nlohmann/json.hpp>

#include "qzrad/counted.hpp"
#include "cli_checks.h"
#include "qzrad/image.hpp"
#include "qzrad/output_file.hpp"
#include "qzrad/provenance.hpp"
#include "qzrad/version.hpp"
#include "tool_common.h"

namespace qztool {

// The scenario presets, in simulate.cpp.
qzsim::Scenario scenarioOf(const SceneOptions &o);
qzsim::CameraModel scenarioCamera(const SceneOptions &o);
qzsim::SceneParams scenarioSceneParams(const SceneOptions &o);
void addScenarioOptions(CLI::App *c, SceneOptions &s);
void readSceneOptionCounts(CLI::App *c, SceneOptions &s);

namespace {

// The summary keeps its fields in the order they are written.
using json = nlohmann::ordered_json;

// Exit code of a run in which an object missed its tolerance.
constexpr int kMissedTolerance = 3;

// A number, or null where there is none (a mean over no frames).
json number(double v) { return std::isfinite(v) ? json(v) : json(nullptr); }

// Whole-map statistics of a frame, NaNs skipped: the extremes as the map's
// floats, the mean summed in double.
struct MapStats {
    // The zeros stay as they are when a map holds nothing but NaNs.
    float min = 0, max = 0, mean = 0;
};

// The flag any lets the first usable value set both extremes; without it the initial zeros would
// win over a map that lies wholly above or below 0. The values NaN, 20 and 30 give a minimum of
// 20, a maximum of 30 and a mean of 25, since the NaN is left out of the divisor too.
MapStats mapStats(const std::vector<float> &map) {
    MapStats s;
    bool any = false;
    double sum = 0;
    size_t n = 0;
    for (const float v : map) {
        if (std::isnan(v)) continue;
        if (!any || v < s.min) s.min = v;
        if (!any || v > s.max) s.max = v;
        any = true;
        sum += v;
        ++n;
    }
    s.mean = n ? static_cast<float>(sum / static_cast<double>(n)) : 0.0f;
    return s;
}

// A false-colour PNG of a map (iron, automatic span) with its minimum and
// maximum and the given spots marked and the caption below it.
void writeMapPng(const std::string &path, const std::vector<float> &map, int w, int h, std::vector<qzrad::Marker> markers,
                 const std::string &caption, const qzrad::Provenance &provenance) {
    qzrad::RenderOptions ro;
    ro.palette = "iron";
    ro.markers = std::move(markers);
    // The extremes are found on the same map that is rendered, and are added after the caller's
    // own markers.
    for (qzrad::Marker &m : qzrad::extremeMarkers(map.data(), w, h)) ro.markers.push_back(std::move(m));
    ro.caption = caption;
    qzrad::writePng(path, qzrad::render(map, w, h, ro).image, provenance);
}

// A host configuration of the accuracy report: the compensations it
// switches off (rows frozen at the calibration values, runtime parameters
// as the simulated core documents) and the base-gray source.
struct HostConfig {
    // The key names the configuration in the summary file and in the line of worst errors, the
    // label in the printed tables. The mask off holds qzsim::kComp bits and is 0 when every
    // compensation is on; refBB says whether this host takes its base gray from the reference
    // blackbody.
    const char *key, *label;
    unsigned off;
    bool refBB;
};

// Measured minus truth of one object through one path over the sequence.
struct ErrorStats {
    // The last error starts as NaN, which number() turns into null, so an object that was never
    // counted shows no final error in the summary.
    double maxAbs = 0, sum = 0, final = std::nan("");
    int n = 0;
    void add(double err) {
        if (!std::isfinite(err)) return;
        maxAbs = std::max(maxAbs, std::fabs(err));
        sum += err;
        ++n;
        final = err;
    }
    // The mean keeps the signs, so errors of +0.2 and -0.2 average to 0 while maxAbs stays at 0.2.
    // Without a sample it is NaN rather than a division by zero.
    double mean() const { return n ? sum / n : std::nan(""); }
};

// One configuration measuring the sequence on a camera of its own.
struct Host {
    // Each configuration needs its own camera, since the info rows and runtime parameters it is
    // fed differ from frame to frame. The frame processor is built on that camera, so the camera
    // sits behind a pointer: its address holds when the Host is moved into a vector. The processor
    // is declared after the camera and is therefore destroyed before it.
    HostConfig config;
    std::unique_ptr<qzrad::Camera> camera;
    std::unique_ptr<FrameProcessor> proc;
    std::vector<qzrad::Reading> spots;
    std::vector<float> map;
    std::vector<ErrorStats> mapErr, spotErr; // per object, the background first
    // The two flags choose which path counts, and with both set the larger of the two wins. One
    // loop index serves both vectors, so they must have the same length; runDemo sizes both to the
    // number of objects plus one.
    double worst(bool mapPath, bool spotPath) const {
        double w = 0;
        for (size_t i = 0; i < mapErr.size(); ++i) {
            if (mapPath) w = std::max(w, mapErr[i].maxAbs);
            if (spotPath) w = std::max(w, spotErr[i].maxAbs);
        }
        return w;
    }
};

// Matches a single bit exactly, so a mask with several bits falls through to the default name. The
// summary therefore calls it once per bit.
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

// The summary, whole or not at all.
void writeJson(const std::string &path, const json &js) {
    qzrad::OutputFile out(path);
    out.write(js.dump(1) + "\n");
    out.commit();
}

} // namespace

// Builds the scene and one Host per configuration, feeds every frame to all of them, and gathers
// errors against the simulated truth. The first host is the measurement that is reported and
// judged; the others only show what each compensation is worth. The pictures are written next,
// then the report is printed and the summary is written last. Returns 0 or kMissedTolerance; a
// library error is noted in the summary file and thrown on.
int runDemo(const DemoOptions &o) {
    checkScene(o.scene);
    const qzsim::Scenario scenario = scenarioOf(o.scene);
    const bool steady = scenario == qzsim::Scenario::Steady;
    // Either the flag or the scenario itself can ask for the reference blackbody, so the distance
    // limit below holds in both cases.
    const bool refBB = o.refBlackbody || qzsim::usesReferenceBlackbody(scenario);
    if (refBB && o.scene.distance > 10.0) throw ToolError("--ref-bb needs --distance of at most 10 m");
    const qzsim::CameraModel cam = scenarioCamera(o.scene);
    const qzsim::SceneParams params = scenarioSceneParams(o.scene);
    // At least one frame is needed further down: last must not be negative, and stats.back() must
    // have an element to return.
    if (params.frames < 1 || params.frames > 10000) throw ToolError("--frames must be 1..10000");
    // The folder is made only after the options have passed, so a refused command line leaves none
    // behind.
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
    // A drifting scenario aims at 0.1 degC and adds the stated residual; the option's help gives
    // that as 0.013, so the limit becomes 0.113. The ambient step has its own target of 0.15 with
    // no residual added, and it alone fills in a reason.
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
    // A tolerance from the command line replaces the whole sum; the residual is not added to it.
    const double tolerance = o.toleranceGiven ? o.tolerance : target + residual;

    // Spots: the background first, then every object's centre.
    std::vector<std::string> names{"background"};
    // Slot 0 belongs to the background and slot i + 1 to object i. The names, the spots, the
    // per-object sums and the error vectors all share this shift, so a new entry must go into
    // names and spots together.
    std::vector<qzrad::Reading> spots;
    int bx, by;
    backgroundSpot(scene, bx, by);
    auto addSpot = [&](int x, int y) {
        qzrad::Reading r;
        r.x = x;
        r.y = y;
        spots.push_back(r);
    };
    // The spots' object parameters as a point record carries them.
    const qzrad::ObjectParams spotObject{static_cast<float>(o.scene.emissivity), static_cast<float>(o.scene.reflected),
                                         static_cast<float>(o.scene.distance)};
    addSpot(bx, by);
    for (const qzsim::SceneObject &ob : scene.objects) {
        names.push_back(ob.name);
        addSpot(ob.spotX, ob.spotY);
    }
    // The scene's last object serves as the reference patch: its centre and temperature set up the
    // blackbody, and its gray feeds the smoothing below.
    const qzsim::SceneObject &refPatch = scene.objects.back();

    // The configurations: the first is the measurement the demo reports;
    // the others, for the drifting scenarios, switch compensations off.
    std::vector<HostConfig> configs{{"all-on", "all compensations on", 0, refBB}};
    // A steady scene has nothing to compare, so it is measured by one host only. A drifting one
    // gets six, or seven with the reference blackbody: then even the host with all compensations
    // off takes its base gray from the patch, and the extra naive entry shows the result without
    // that help.
    if (!steady) {
        configs.push_back({"cavity-drift-off", "cavity drift off", qzsim::kCompCavityDrift, refBB});
        configs.push_back({"rise-hep-off", "rise (HEP) off", qzsim::kCompRiseHep, refBB});
        configs.push_back({"zero-set-off", "zero set off", qzsim::kCompZeroSet, refBB});
        configs.push_back({"optics-off", "optics off", qzsim::kCompOptics, refBB});
        configs.push_back({"all-off", refBB ? "all off (ref. blackbody)" : "all off (naive host)", qzsim::kCompAll, refBB});
        if (refBB) configs.push_back({"naive", "all off, rows only (naive)", qzsim::kCompAll, false});
    }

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
            // Built after configure, so the processor starts on a camera that already has its
            // settings.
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
        // These references point into the hosts vector, so they may be taken only once it is full;
        // a later push_back could move the elements and leave them dangling.
        qzrad::Camera &measured = *hosts[0].camera;
        FrameProcessor &proc = *hosts[0].proc;
        std::vector<float> &map = hosts[0].map;

        qzsim::Frame frame;
        std::vector<uint16_t> frozen;
        // Holds, for each pixel, the index of the object seen there, or -1 for the background. It
        // is a copy because the live scenario works it out anew for every frame; after the loop it
        // describes the last frame, which the final comparison relies on.
        std::vector<int8_t> owner = scene.owner;
        qzrad::SmoothedSpots smooth;
        // The first two slots are given by position and are read from the frame; the third is
        // given as a gray further down.
        smooth.spots[0].x = scene.objects[0].spotX;
        smooth.spots[0].y = scene.objects[0].spotY;
        smooth.spots[1].x = scene.objects[1].spotX;
        smooth.spots[1].y = scene.objects[1].spotY;
        // Temporal smoothing of the four object spots (frame service 7):
        // a running mean over 4 frames that lets changes of 2 degC through.
        qzrad::TemporalSmoothing td;
        td.thresholdC = 2.0;
        td.length = 4;
        std::vector<MapStats> stats;
        std::vector<int32_t> gains;
        std::vector<double> truthSum(static_cast<size_t>(nObj + 1)), mapSum(static_cast<size_t>(nObj + 1));
        std::vector<size_t> count(static_cast<size_t>(nObj + 1));
        for (int f = 0; f < frames; ++f) {
            // The frame is declared outside the loop so that the truth of the last one is still
            // there for the comparison and the truth picture.
            frame = qzsim::renderFrame(cam, scene, f);
            if (scenario == qzsim::Scenario::Live) owner = qzsim::ownerAt(scene, f);
            // What the camera's rows report, before a host freezes them.
            const qzsim::Telemetry tm = qzsim::decodeInfoRows(cam, frame.raw.data() + static_cast<size_t>(w) * h, w);
            // The sums belong to a single frame and are shared by all hosts, so they are cleared
            // here and not once per host.
            std::fill(truthSum.begin(), truthSum.end(), 0.0);
            std::fill(count.begin(), count.end(), 0);
            for (size_t k = 0; k < frame.truth.size(); ++k) {
                // Adding 1 moves the background's -1 to slot 0, in line with the names and the
                // spots.
                truthSum[static_cast<size_t>(owner[k] + 1)] += frame.truth[k];
                ++count[static_cast<size_t>(owner[k] + 1)];
            }
            for (Host &hs : hosts) {
                const uint16_t *raw = frame.raw.data();
                if (hs.config.off) {
                    // The rows are frozen in a copy, because the next host and the smoothing
                    // camera still need the frame as the simulated core gave it. With no
                    // compensation switched off the copy is skipped.
                    frozen = frame.raw;
                    qzsim::freezeInfoRows(cam, w, h, hs.config.off, frozen.data());
                    raw = frozen.data();
                }
                // Runtime parameters per frame (the optics, the zero-set
                // switch); set only when they change, as each marks the
                // tables for a rebuild.
                for (const qzsim::HostParam &hp : qzsim::hostParams(cam, tm, hs.config.off))
                    if (hs.camera->param(hp.id) != hp.value) hs.camera->setParam(hp.id, hp.value);
                // Fills this host's map and updates its spots in place; both are compared with the
                // truth right below.
                hs.proc->process(raw, hs.map, hs.spots, spotObject);
                std::fill(mapSum.begin(), mapSum.end(), 0.0);
                for (size_t k = 0; k < hs.map.size(); ++k) mapSum[static_cast<size_t>(owner[k] + 1)] += hs.map[k];
                // The difference of the two sums over the pixel count is the mean map error. Sums
                // of 7310 and 7300 over 200 pixels give +0.05 degC. An object that covers no pixel
                // in this frame is skipped, which also avoids a division by zero.
                for (size_t i = 0; i <= static_cast<size_t>(nObj); ++i)
                    if (count[i]) hs.mapErr[i].add((mapSum[i] - truthSum[i]) / static_cast<double>(count[i]));
                for (size_t i = 0; i < hs.spots.size(); ++i) {
                    const qzrad::Reading &p = hs.spots[i];
                    // The truth is that of whatever covers the spot's pixel in this frame, which
                    // need not be the object the spot was placed on. The error is still booked
                    // under the spot's own slot.
                    const int at = owner[static_cast<size_t>(p.y) * w + p.x];
                    if (p.status == qzrad::RangeStatus::InRange) hs.spotErr[i].add(p.temperatureC - qzsim::objectTemp(scene, at, f));
                    else hs.spotErr[i].add(std::numeric_limits<double>::infinity()); // out of range counts as missed
                }
            }
            // Keeps the reported host's readings for the temporal smoothing below and, after the
            // loop, for the table and the picture.
            spots = hosts[0].spots;
            stats.push_back(mapStats(map));
            gains.push_back(measured.gainLevel());
            // The smoothing camera follows the configuration with everything on, hence the mask of
            // 0, and it gets the frame with its rows as they came.
            for (const qzsim::HostParam &hp : qzsim::hostParams(cam, tm, 0))
                if (inst.param(hp.id) != hp.value) inst.setParam(hp.id, hp.value);
            inst.push(frame.raw.data(), inst.frameWords());
            // Smoothed spot grays across frames (frame service 3): the face
            // and the mug, and the reference patch's gray given by the host.
            smooth.spots[2].gray = frame.raw[static_cast<size_t>(refPatch.spotY) * w + refPatch.spotX];
            inst.smoothedSpots(smooth, f == 0 ? 0u : 1u);
            for (int k = 0; k < 4; ++k) {
                // Object k sits in spot k + 1, so the background is left out; the four slots need
                // a scene of at least four objects. On the first frame the smoothed values are
                // seeded with the current ones, as there is nothing earlier to average with.
                td.current[static_cast<size_t>(k)] = spots[static_cast<size_t>(k + 1)];
                if (f == 0) td.smoothed[static_cast<size_t>(k)] = td.current[static_cast<size_t>(k)];
            }
            inst.smoothTemperatures(td);
        }

        // Compare with the ground truth of the last frame.
        struct Row {
            std::string name;
            double truth, spot, mapMean, truthMean;
            qzrad::RangeStatus status;
        };
        std::vector<Row> rows;
        double lastWorst = 0;
        // Starts at -1 so that the background gets the first row and r.name picks names[0].
        for (int i = -1; i < nObj; ++i) {
            Row r;
            r.name = names[static_cast<size_t>(i + 1)];
            r.truth = qzsim::objectTemp(scene, i, last);
            const qzrad::Reading &p = spots[static_cast<size_t>(i + 1)];
            r.spot = p.temperatureC;
            r.status = p.status;
            double sum = 0, tsum = 0;
            size_t n = 0;
            for (size_t k = 0; k < map.size(); ++k)
                if (owner[k] == i) {
                    sum += map[k];
                    tsum += frame.truth[k];
                    ++n;
                }
            // An object with no pixel in the last frame gets NaN for both means, which the summary
            // shows as null.
            r.mapMean = n ? sum / static_cast<double>(n) : std::nan("");
            r.truthMean = n ? tsum / static_cast<double>(n) : std::nan("");
            // The spot is judged against the object's own temperature, the map mean against the
            // mean truth over the same pixels. A spread of temperatures within an object therefore
            // does not count as a map error.
            lastWorst = std::max({lastWorst, std::fabs(r.spot - r.truth), std::fabs(r.mapMean - r.truthMean)});
            rows.push_back(r);
        }
        // Steady: the last frame against the truth; a scenario: every
        // frame of the sequence with the compensations on.
        const double worst = steady ? lastWorst : hosts[0].worst(true, true);
        // An error equal to the tolerance still passes.
        const bool within = worst <= tolerance;

        std::vector<qzrad::Marker> marks;
        for (size_t i = 1; i < spots.size(); ++i)
            if (names[i] == "face")
                marks.push_back({qzrad::Marker::Kind::Spot, spots[i].x, spots[i].y, spots[i].temperatureC, "SPOT"});
        char caption[96];
        // The caption buffer is bounded, so a longer text is cut and not written past the end; the
        // same buffer is used again for the truth picture.
        std::snprintf(caption, sizeof caption, "frame %d  e=%.2f  refl %.1f degC  %.1f m", last, o.scene.emissivity,
                      o.scene.reflected, o.scene.distance);
        writeMapPng(pngPath, map, w, h, marks, caption, qzrad::provenanceOf(measured, qzrad::Unit::Celsius, "qzrad demo"));
        // The simulated truth has no camera behind it: its provenance says
        // what it is.
        const qzrad::Provenance truthProvenance = {
            {"software", std::string("qzrad demo ") + qzrad::hostVersion()},
            {"content", "simulated ground truth (the scene's true temperatures, no camera)"},
            {"scenario", qzsim::scenarioName(scenario)},
            {"width", std::to_string(w)},
            {"height", std::to_string(h)},
            {"frame", std::to_string(last)},
            {"unit", qzrad::unitSymbol(qzrad::Unit::Celsius)}};
        std::snprintf(caption, sizeof caption, "frame %d  simulated truth  e=%.2f", last, o.scene.emissivity);
        // No markers are passed, so the picture of the truth shows only its own minimum and
        // maximum.
        writeMapPng(truthPath, frame.truth, w, h, {}, caption, truthProvenance);

        // This is the time of the last frame, as the sequence starts at frame 0.
        const double duration = qzsim::frameTime(params, last);
        std::string scenarioText;
        if (!steady)
            scenarioText = std::string(", scenario ") + qzsim::scenarioName(scenario) + " (t = 0.." + numText(duration) + " s at " +
                           numText(params.frameRate) + " frames/s, lens transmittance " + numText(cam.opticsTransmit) + ")";
        std::printf("qzrad demo: simulated %dx%d camera core, %s%s, emissivity %.2f, reflected %.1f degC, distance %.1f m, noise %s%s\n",
                    w, h, qzrad::counted(frames, "frame").c_str(), scenarioText.c_str(), o.scene.emissivity, o.scene.reflected, o.scene.distance,
                    o.scene.noise > 0 ? fmt("%.1f gray", o.scene.noise).c_str() : "off",
                    refBB ? ", base gray from the reference blackbody" : "");
        if (!steady) std::printf("\nlast frame (t = %s s), all compensations on:", numText(duration).c_str());
        std::printf("\n%-22s %10s %10s %8s %10s %8s\n", "object", "true degC", "spot degC", "error", "map mean", "error");
        for (const Row &r : rows)
            std::printf("%-22s %10.2f %10.2f %+8.2f %10.2f %+8.2f%s\n", r.name.c_str(), r.truth, r.spot, r.spot - r.truth, r.mapMean,
                        r.mapMean - r.truthMean, pointStatusText(r.status).c_str());
        if (steady)
            std::printf("\nlargest error %.3f degC: %s %.2f degC of the truth\n", worst,
                        within ? "every object within" : "NOT every object within", tolerance);
        const MapStats &ls = stats.back();
        // The gain level is that of the last frame, while the table builds are counted over the
        // whole run, for the reported host alone.
        std::printf("%slast frame: min %.2f  max %.2f  mean %.2f degC; gain level %d; %s\n", steady ? "" : "\n", ls.min,
                    ls.max, ls.mean, gains.back(), qzrad::counted(proc.tableBuilds(), "table build").c_str());
        std::printf("smoothed spot grays: face %.2f, hot mug %.2f, reference gray %u -> %.2f degC\n", smooth.spots[0].temperatureC,
                    smooth.spots[1].temperatureC, static_cast<unsigned>(smooth.spots[2].gray), smooth.spots[2].temperatureC);
        std::printf("temporally smoothed spots:");
        for (int k = 0; k < 4; ++k)
            std::printf("%s %s %.2f", k ? "," : "", scene.objects[static_cast<size_t>(k)].name.c_str(), td.smoothed[static_cast<size_t>(k)].temperatureC);
        std::printf("\n");

        if (!steady) {
            // The accuracy report: every configuration over the sequence.
            const char *shortNames[] = {"background", "face", "hot mug", "cold pack", "ref. bb"};
            // The short names cover the background and four objects; an object beyond those is
            // printed under its full name, and the i < 5 test keeps the index inside the array.
            // The line is left open so the caller can add a column or end it.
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
                    // The worst value covers both paths, so it is printed on the map row only. On
                    // the spot row the format is just a newline and printf ignores the extra
                    // argument.
                    std::printf(path == 0 ? " %8.3f\n" : "\n", hs.worst(true, true));
                }
            header("mean error / final error, degC");
            std::printf("\n");
            for (const Host &hs : hosts)
                for (int path = 0; path < 2; ++path) {
                    const std::vector<ErrorStats> &e = path == 0 ? hs.mapErr : hs.spotErr;
                    std::printf("%-26s %-4s", path == 0 ? hs.config.label : "", path == 0 ? "map" : "spot");
                    // Both numbers keep their sign, so a steady offset can be told from a drift: a
                    // small mean beside a large final error points to one that grew late.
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

        // Measured and computed numbers pass through number(), because JSON has no way to write
        // NaN or infinity.
        json js;
        js["command"] = "demo";
        js["status"] = 0;
        js["status_name"] = "QZ_OK";
        js["library_version"] = qzrad::libraryVersion();
        js["width"] = w;
        js["height"] = h;
        js["frames"] = frames;
        js["scenario"] = qzsim::scenarioName(scenario);
        js["frame_rate"] = number(params.frameRate);
        js["duration_s"] = number(duration);
        js["optics_transmit"] = number(cam.opticsTransmit);
        js["emissivity"] = number(o.scene.emissivity);
        js["reflected"] = number(o.scene.reflected);
        js["distance"] = number(o.scene.distance);
        js["noise"] = number(o.scene.noise);
        js["seed"] = o.scene.seed;
        // Holds the combined choice of flag and scenario, so it can be true without --ref-bb on
        // the command line.
        js["ref_blackbody"] = refBB;
        js["tolerance"] = number(tolerance);
        js["target"] = number(target);
        js["stated_residual"] = number(residual);
        // The key is left out altogether where the scenario has no reason to give. It explains the
        // target, so it is also written when the tolerance was given by hand.
        if (!reason.empty()) js["tolerance_reason"] = reason;
        js["max_abs_error"] = number(worst);
        js["within_tolerance"] = within;
        json objects = json::array();
        for (const Row &r : rows)
            objects.push_back({{"name", r.name},
                               {"true", number(r.truth)},
                               {"spot", number(r.spot)},
                               {"spot_status", qzrad::rangeStatusText(r.status)},
                               {"spot_error", number(r.spot - r.truth)},
                               {"map_mean", number(r.mapMean)},
                               {"map_error", number(r.mapMean - r.truthMean)}});
        js["objects"] = objects;
        // Measured minus truth over the whole sequence per configuration.
        json configurations = json::array();
        for (const Host &hs : hosts) {
            json c;
            c["name"] = hs.config.key;
            c["label"] = hs.config.label;
            json off = json::array();
            // Takes the mask apart bit by bit, so a host with several compensations off lists each
            // by name, and the first host gets an empty array.
            for (unsigned bit : {qzsim::kCompCavityDrift, qzsim::kCompRiseHep, qzsim::kCompZeroSet, qzsim::kCompOptics})
                if (hs.config.off & bit) off.push_back(offNames(bit));
            c["off"] = off;
            c["ref_blackbody"] = hs.config.refBB;
            c["worst"] = number(hs.worst(true, true));
            c["worst_map"] = number(hs.worst(true, false));
            c["worst_spot"] = number(hs.worst(false, true));
            c["table_builds"] = hs.proc->tableBuilds();
            json objs = json::array();
            // Walks the slots with the background first, so names[i] belongs to the errors at the
            // same index in both vectors.
            for (size_t i = 0; i < hs.mapErr.size(); ++i) {
                json ob;
                ob["name"] = names[i];
                for (int path = 0; path < 2; ++path) {
                    const ErrorStats &s = path == 0 ? hs.mapErr[i] : hs.spotErr[i];
                    ob[path == 0 ? "map" : "spot"] = {{"max_abs", number(s.maxAbs)}, {"mean", number(s.mean())}, {"final", number(s.final)}};
                }
                objs.push_back(ob);
            }
            c["objects"] = objs;
            configurations.push_back(c);
        }
        // Every host measures every frame, hence the step of 1 and the full frame count.
        js["accuracy"] = {{"frames_measured", frames}, {"every_nth_frame", 1}, {"configurations", configurations}};
        json frameStats = json::array();
        // The statistics and the gain levels each grow by one entry per frame, so one index fits
        // both.
        for (size_t f = 0; f < stats.size(); ++f)
            frameStats.push_back({{"frame", f},
                                  {"time_s", number(qzsim::frameTime(params, static_cast<int>(f)))},
                                  {"min", number(stats[f].min)},
                                  {"max", number(stats[f].max)},
                                  {"mean", number(stats[f].mean)},
                                  {"gain_level", gains[f]}});
        js["frame_stats"] = frameStats;
        json smoothed = json::array();
        for (const qzrad::Reading &r : smooth.spots)
            smoothed.push_back({{"gray", static_cast<int>(r.gray)}, {"temp", number(r.temperatureC)}, {"status", qzrad::rangeStatusText(r.status)}});
        js["smoothed"] = smoothed;
        json tdSmoothed = json::array();
        for (int k = 0; k < 4; ++k)
            tdSmoothed.push_back({{"name", scene.objects[static_cast<size_t>(k)].name}, {"temp", number(td.smoothed[static_cast<size_t>(k)].temperatureC)}});
        js["td_smoothed"] = tdSmoothed;
        js["png"] = pngPath;
        js["truth_png"] = truthPath;
        // Written last, when both pictures it names are already on disk.
        writeJson(jsonPath, js);
        // A miss is a result and not an error: the pictures, the report and the summary have all
        // been written by now.
        return within ? 0 : kMissedTolerance;
    } catch (const qzrad::Error &e) {
        // Keep a machine-readable trace of the failure beside the report.
        json js;
        js["command"] = "demo";
        js["status"] = e.status();
        js["status_name"] = qzrad::describeStatus(e.status());
        js["failed_call"] = e.call();
        js["message"] = e.what();
        // A failure to write this note is swallowed so that the rethrow below still passes on the
        // library's error. The note takes the same path as the summary of a good run, so a reader
        // should look at status first.
        try {
            writeJson(jsonPath, js);
        } catch (const std::exception &) {
            // The library's refusal is the error to report.
        }
        throw;
    }
}


// Registers the options and leaves the work in run for the caller. The options live in a shared
// pointer held by the stored lambdas, since this function returns before anything is parsed.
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
        // Whether the option was given is read from its count and not from its value: an explicit
        // 0.2 for a drifting scenario must replace the scenario's own limit even if it equals a
        // default. The flag is set before run is stored, so runDemo sees it.
        o->toleranceGiven = c->get_option("--tolerance")->count() > 0;
        run = [o] { return runDemo(*o); };
    });
    return c;
}

} // namespace qztool
