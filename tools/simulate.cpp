// qzrad simulate, and the scenario presets it shares with qzrad demo.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "cli_checks.h"
#include "qzrad/output_file.hpp"
#include "qzrad/provenance.hpp"
#include "qzrad/recording.hpp"
#include "qzrad/version.hpp"
#include "simulate_rig.h"
#include "tool_common.h"

namespace qztool {

// ---- Scenario presets (used by demo.cpp as well) ---------------------------
//
// The simulated core's scenarios with the tool's frame count, rate and lens.
// The core's own presets sample every second; the tool samples the slow
// drifting ones every 10 s, which follows the internal temperatures (time
// constants of minutes) and keeps a demo of half an hour quick. The drifting
// scenarios use a lens that emits (transmittance 0.92), so that the optics
// compensation takes part in them; the steady camera stays the calibrated one.

namespace {

struct ScenarioDefaults {
    const char *name;
    double frameRate;      // frames per second
    int frames;
    double opticsTransmit;
};

constexpr ScenarioDefaults kScenarioDefaults[] = {
    {"steady", 1.0, 4, 1.0},
    {"warm-up", 0.1, 181, 0.92},      // 30 minutes from power-on, one frame per 10 s
    {"ambient-step", 0.1, 181, 0.92}, // 30 minutes, the air 23 -> 28 degC at 120..180 s
    {"ref-bb", 0.1, 181, 0.92},       // the warm-up against the reference blackbody
    {"live", 9.0, 540, 0.92},         // one minute at 9 frames/s
};

const ScenarioDefaults &defaultsOf(const std::string &name) {
    for (const ScenarioDefaults &d : kScenarioDefaults)
        if (name == d.name) return d;
    return kScenarioDefaults[0];
}

} // namespace

// The scenario named in the options; a ToolError naming the valid ones.
qzsim::Scenario scenarioOf(const SceneOptions &o) {
    try {
        return qzsim::scenarioByName(o.scenario);
    } catch (const std::invalid_argument &e) {
        throw ToolError(std::string("--scenario: ") + e.what());
    }
}

// The simulated camera of the options' scenario (its lens).
qzsim::CameraModel scenarioCamera(const SceneOptions &o) {
    qzsim::CameraModel cam;
    cam.opticsTransmit = o.opticsTransmit >= 0 ? o.opticsTransmit : defaultsOf(o.scenario).opticsTransmit;
    cam.zeroSetCoeff = o.zeroSetDrift;
    return cam;
}

// The scene parameters: the options' scene on the scenario's history, with
// the tool's frame count and rate unless the options give them.
qzsim::SceneParams scenarioSceneParams(const SceneOptions &o) {
    const qzsim::Scenario s = scenarioOf(o);
    qzsim::SceneParams p = qzsim::scenarioParams(s, sceneParams(o));
    const ScenarioDefaults &d = defaultsOf(o.scenario);
    p.frames = o.framesGiven ? o.frames : d.frames;
    p.frameRate = o.frameRate > 0 ? o.frameRate : d.frameRate;
    return p;
}

std::string scenarioHelp() {
    std::string t = "named history of the simulated camera:";
    for (const ScenarioDefaults &d : kScenarioDefaults) {
        t += std::string("\n  ") + d.name + ": " + std::to_string(d.frames) + " frames at " + numText(d.frameRate) + " frames/s";
        if (d.opticsTransmit < 1.0) t += ", lens transmittance " + numText(d.opticsTransmit);
    }
    t += "\n  (steady: calibration conditions; warm-up: power-on at t = 0 with the camera at the air temperature;"
         "\n   ambient-step: warm camera, the air ramps from 23 to 28 degC at t = 120..180 s;"
         "\n   ref-bb: the warm-up with the base gray from the reference blackbody patch;"
         "\n   live: warm camera, a person walks in and out, the mug is reheated)";
    return t;
}

// --scenario, --fps and --optics-transmit; call readSceneOptionCounts from
// the command's callback so the scenario's frame count yields to --frames.
void addScenarioOptions(CLI::App *c, SceneOptions &s) {
    std::string names;
    for (const std::string &n : qzsim::scenarioNames()) names += (names.empty() ? "" : "|") + n;
    c->add_option("--scenario", s.scenario, scenarioHelp())->capture_default_str()->type_name(names);
    c->add_option("--fps", s.frameRate, "frames per simulated second (default: the scenario's)")->check(numberIn(0.001, 1000.0));
    c->add_option("--optics-transmit", s.opticsTransmit,
                  "transmittance of the simulated camera's lens (1: lossless; default: the scenario's)")
        ->check(numberIn(0.5, 1.0));
    c->add_option("--zero-set-drift", s.zeroSetDrift,
                  "offset drift of the simulated camera between zero sets, gray per degC of cavity change (stated in its block)")
        ->capture_default_str()->check(numberIn(0.0, 100.0));
}

void readSceneOptionCounts(CLI::App *c, SceneOptions &s) { s.framesGiven = c->get_option("--frames")->count() > 0; }

// ---- qzrad simulate --------------------------------------------------------

// A simulated recording with what a host sets for each frame (the optics of
// a lens that emits, the reference blackbody of ref-bb), so that `measure
// --recording` measures it as the demo does.
void writeSimRecording(const std::string &path, const qzsim::CameraModel &cam, const SimRecording &r) {
    const qzsim::Scene &scene = *r.scene;
    qzrad::RecordingSetup rs;
    rs.width = scene.params.width;
    rs.height = scene.params.height;
    rs.frameRate = scene.params.frameRate;
    rs.calibration = qzsim::buildCalibration(cam);
    rs.object = r.object;
    if (r.refBB) {
        const qzsim::SceneObject &patch = scene.objects.back();
        rs.referenceBlackbody = {1, patch.spotX, patch.spotY, patch.temp, r.object.emissivity, r.object.distanceM};
    }
    for (const qzsim::HostParam &hp : qzsim::hostParams(cam, qzsim::telemetryAt(cam, scene, 0))) rs.hostParams.push_back(hp.id);
    rs.source = r.source;
    rs.history = r.history;
    rs.startTime = "2027-01-01T00:00:00Z";   // the simulated camera's power-on
    {
        qzrad::Camera camera(qzrad::Calibration::fromBytes(rs.calibration), rs.width, rs.height);
        qzrad::configureCamera(camera, rs);
        rs.provenance = qzrad::provenanceOf(camera, qzrad::Unit::Celsius, "qzrad simulate");
    }
    qzrad::RecordingWriter writer(path, rs);
    std::vector<int32_t> values;
    for (int f = 0; f < scene.params.frames; ++f) {
        const std::vector<uint16_t> raw = r.frame(f);
        // What the host reads from the frame's rows, as a camera's host does.
        const qzsim::Telemetry tm = qzsim::decodeInfoRows(cam, raw.data() + static_cast<size_t>(rs.width) * rs.height, rs.width);
        values.clear();
        for (const qzsim::HostParam &hp : qzsim::hostParams(cam, tm, 0)) values.push_back(hp.value);
        writer.append(raw.data(), raw.size(), qzsim::frameTime(scene.params, f), values);
    }
    writer.close();
}

int runSimulate(const SimulateOptions &o) {
    if (o.scene.scenario == kRigScenario) return runRig(o);
    const std::vector<std::string> names = qzsim::scenarioNames();
    if (std::find(names.begin(), names.end(), o.scene.scenario) == names.end()) {
        std::string valid;
        for (const std::string &n : names) valid += n + ", ";
        throw ToolError("--scenario: unknown scenario \"" + o.scene.scenario + "\": valid scenarios are " + valid + kRigScenario);
    }
    checkScene(o.scene);
    const qzsim::CameraModel cam = scenarioCamera(o.scene);
    qzsim::SceneParams params = scenarioSceneParams(o.scene);
    if (params.frames < 1 || params.frames > 10000) throw ToolError("--frames must be 1..10000");
    // A unit of the model sees the scene with its own response, pixels and
    // noise; the block it ships with (calib.bin) is the model's.
    std::optional<qzsim::Unit> unit;
    if (o.unit) {
        unit = qzsim::makeUnit(cam, o.cameraSeed, params.width, params.height);
        params.noiseSigma = unitNoise(*unit, o);
    }
    makeDir(o.outDir);
    const qzsim::Scene scene = qzsim::makeScene(cam, params);
    auto render = [&](int f) { return unit ? qzsim::renderUnitFrame(*unit, scene, f) : qzsim::renderFrame(cam, scene, f); };
    const int frames = params.frames;
    const fs::path dir(o.outDir);
    const bool refBB = qzsim::usesReferenceBlackbody(params.scenario);
    // What the library needs beside the frames, per frame: runtime
    // parameters a host sets from the camera's own knowledge (the optics).
    std::vector<std::vector<qzsim::HostParam>> hostParams;
    std::vector<qzsim::InternalTemps> internal;
    for (int f = 0; f < frames; ++f) {
        internal.push_back(qzsim::internalTemps(cam, scene, qzsim::frameTime(params, f)));
        hostParams.push_back(qzsim::hostParams(cam, qzsim::telemetryAt(cam, scene, f)));
    }
    // measure sets no runtime parameters beyond the object's and takes the
    // base gray from the information rows.
    std::vector<std::string> notReproduced;
    if (cam.opticsTransmit < 1.0)
        notReproduced.push_back("the lens transmittance " + numText(cam.opticsTransmit) +
                                " and the optics temperature of every frame (runtime parameters 20 and 21, in host_params): "
                                "measure does not set them, so its readings carry the optics' drift "
                                "(simulate with --optics-transmit 1 for frames measure compensates fully)");
    if (refBB)
        notReproduced.push_back("the base gray from the reference blackbody patch: measure takes it from the information rows");

    // scene.json keeps its fields in the order they are written; a number
    // without a value is null.
    using json = nlohmann::ordered_json;
    auto number = [](double v) { return std::isfinite(v) ? json(v) : json(nullptr); };
    json js;
    js["width"] = o.scene.width;
    js["height"] = o.scene.height;
    js["frames"] = frames;
    js["scenario"] = qzsim::scenarioName(params.scenario);
    js["frame_rate"] = number(params.frameRate);
    js["emissivity"] = number(o.scene.emissivity);
    js["reflected"] = number(o.scene.reflected);
    js["distance"] = number(o.scene.distance);
    js["air_temp"] = number(params.airTemp);
    js["noise"] = number(params.noiseSigma);
    js["seed"] = o.scene.seed;
    if (unit) {
        js["camera_seed"] = o.cameraSeed;
        js["calibration"] = "nominal";
        js["unit"] = unitJson(*unit);
    }
    js["range"] = o.scene.range;
    js["optics_transmit"] = number(cam.opticsTransmit);
    js["ref_blackbody"] = refBB;
    js["frame_file"] = "frames.raw";
    js["truth_file"] = "truth.f32";
    json times = json::array();
    for (int f = 0; f < frames; ++f) times.push_back(number(qzsim::frameTime(params, f)));
    js["times"] = times;
    // The camera's internal temperatures (degC, exact; the information
    // rows carry them in telemetry code steps) and the air it measures.
    json internalTemps = json::object();
    const std::pair<const char *, double qzsim::InternalTemps::*> temps[] = {
        {"cavity", &qzsim::InternalTemps::cavity}, {"sensor", &qzsim::InternalTemps::sensor},
        {"hep_ref", &qzsim::InternalTemps::hepRef}, {"optics", &qzsim::InternalTemps::optics},
        {"zero_set", &qzsim::InternalTemps::zeroSet}, {"air", &qzsim::InternalTemps::air}};
    for (const auto &t : temps) {
        json series = json::array();
        for (const qzsim::InternalTemps &it : internal) series.push_back(number(it.*(t.second)));
        internalTemps[t.first] = series;
    }
    js["internal_temps"] = internalTemps;
    // Runtime parameters a host sets before each frame: id -> value per frame.
    json hostParamsJs = json::object();
    for (size_t k = 0; k < hostParams.front().size(); ++k) {
        json series = json::array();
        for (const std::vector<qzsim::HostParam> &hp : hostParams) series.push_back(static_cast<long long>(hp[k].value));
        hostParamsJs[std::to_string(hostParams.front()[k].id)] = series;
    }
    js["host_params"] = hostParamsJs;
    js["measure_reproduces"] = notReproduced.empty();
    js["measure_cannot_reproduce"] = notReproduced;
    json objects = json::array();
    json background = {{"name", "background"}, {"temps", json::array()}};
    for (int f = 0; f < frames; ++f) background["temps"].push_back(number(qzsim::objectTemp(scene, -1, f)));
    objects.push_back(background);
    for (size_t i = 0; i < scene.objects.size(); ++i) {
        const qzsim::SceneObject &ob = scene.objects[i];
        json oj;
        oj["name"] = ob.name;
        oj["shape"] = ob.ellipse ? "ellipse" : "rectangle";
        oj["box"] = {ob.x0, ob.y0, ob.x1, ob.y1};
        oj["spot"] = {ob.spotX, ob.spotY};
        json series = json::array();
        for (int f = 0; f < frames; ++f) series.push_back(number(qzsim::objectTemp(scene, static_cast<int>(i), f)));
        oj["temps"] = series;
        objects.push_back(oj);
    }
    js["objects"] = objects;

    // Every file is written whole or not at all: each goes to a temporary
    // file that is renamed into place once all of them are complete.
    const std::vector<uint8_t> calib = qzsim::buildCalibration(cam);
    const fs::path recordingPart = dir / ".recording.nc.partial";
    try {
        qzrad::OutputFile calibFile((dir / "calib.bin").string());
        qzrad::OutputFile frameFile((dir / "frames.raw").string());
        qzrad::OutputFile truthFile((dir / "truth.f32").string());
        qzrad::OutputFile sceneFile((dir / "scene.json").string());
        calibFile.write(calib.data(), calib.size());
        for (int f = 0; f < frames; ++f) {
            const qzsim::Frame fr = render(f);
            frameFile.write(fr.raw.data(), fr.raw.size() * sizeof fr.raw[0]);
            truthFile.write(fr.truth.data(), fr.truth.size() * sizeof fr.truth[0]);
        }
        sceneFile.write(js.dump(1) + "\n");
        SimRecording rec;
        rec.scene = &scene;
        rec.object = {o.scene.emissivity, o.scene.reflected, o.scene.distance};
        rec.refBB = refBB;
        rec.source = std::string("simulated core") + (unit ? " " + unit->serial : std::string()) + ", scenario " +
                     qzsim::scenarioName(params.scenario);
        rec.history = "qzrad simulate";
        rec.frame = [&render](int f) { return render(f).raw; };
        writeSimRecording(recordingPart.string(), cam, rec);
        calibFile.commit();
        frameFile.commit();
        truthFile.commit();
        sceneFile.commit();
        std::error_code ec;
        fs::rename(recordingPart, dir / "recording.nc", ec);
        if (ec) throw qzrad::FileError("cannot write " + (dir / "recording.nc").string() + ": " + ec.message());
    } catch (const qzrad::FileError &e) {
        std::error_code ec;
        fs::remove(recordingPart, ec);
        throw ToolError(e.what());
    }
    std::string pointArgs;
    for (const qzsim::SceneObject &ob : scene.objects) pointArgs += " --point " + std::to_string(ob.spotX) + "," + std::to_string(ob.spotY);
    std::printf("wrote %s: recording.nc, calib.bin, frames.raw (%d frame%s of %dx(%d+2) words), truth.f32, scene.json\n",
                o.outDir.c_str(), frames, frames == 1 ? "" : "s", o.scene.width, o.scene.height);
    if (params.scenario != qzsim::Scenario::Steady)
        std::printf("scenario %s: %d frames at %s frames/s (t = 0..%s s); internal temperatures per frame in scene.json\n",
                    qzsim::scenarioName(params.scenario), frames, numText(params.frameRate).c_str(),
                    numText(qzsim::frameTime(params, frames - 1)).c_str());
    // The recording carries the calibration, the object parameters, the
    // reference blackbody and each frame's runtime parameters.
    std::printf("measure the recording with:\n  qzrad measure --recording %s%s\n", shellWord((dir / "recording.nc").string()).c_str(),
                pointArgs.c_str());
    std::printf("or the raw frames (for hosts that want raw words) with:\n  qzrad measure --calib %s --frames %s --width %d --height %d "
                "--emissivity %g --reflected %g --distance %g%s\n",
                shellWord((dir / "calib.bin").string()).c_str(), shellWord((dir / "frames.raw").string()).c_str(), o.scene.width, o.scene.height, o.scene.emissivity,
                o.scene.reflected, o.scene.distance, pointArgs.c_str());
    for (const std::string &n : notReproduced) std::printf("note: on frames.raw alone, measure cannot reproduce %s\n", n.c_str());
    return 0;
}


CLI::App *addSimulateCommand(CLI::App &app, std::function<int()> &run) {
    auto o = std::make_shared<SimulateOptions>();
    CLI::App *c = app.add_subcommand("simulate", "write a simulated calibration block, raw frames and the ground truth");
    c->add_option("--out", o->outDir, "output folder")->required();
    sceneOptions(c, o->scene);
    addScenarioOptions(c, o->scene);
    // The rig is a scenario of simulate alone (demo has no use for it).
    CLI::Option *scenario = c->get_option("--scenario");
    scenario->description(scenarioHelp() +
                          "\n  calibration-rig: the unit in front of an extended-area blackbody, stepped across each range at several"
                          "\n   chamber temperatures, with a warm-up and shutter frames: --out is a rig folder (rig.json, steps/*.nc)");
    scenario->type_name(scenario->get_type_name() + "|" + kRigScenario);
    c->add_option("--camera-seed", o->cameraSeed,
                  "simulate a unit of the model drawn from this seed: its own response and drift, pixel gain and offset, "
                  "bad pixels and noise (NETD 40..60 mK); calib.bin stays the model's nominal block. "
                  "Without it the camera is the calibrated model")
        ->transform(unsignedWhole());
    c->add_option("--rig-frames", o->rigFrames, "frames per settled step of --scenario calibration-rig")
        ->capture_default_str()->transform(wholeIn(1, 10000));
    c->callback([o, c, &run] {
        readSceneOptionCounts(c, o->scene);
        o->unit = c->get_option("--camera-seed")->count() > 0;
        o->noiseGiven = c->get_option("--noise")->count() > 0;
        if (c->get_option("--rig-frames")->count() > 0 && o->scene.scenario != kRigScenario)
            throw CLI::ValidationError("--rig-frames", "only with --scenario calibration-rig");
        run = [o] { return runSimulate(*o); };
    });
    return c;
}

} // namespace qztool
