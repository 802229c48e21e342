// The simulated camera core (sim/qzsim.h) for notebooks and tests: its
// calibration block, raw frames, ground truth and the scene's objects.
// The package wraps the raw result in qzrad.Simulation (qzrad/simulation.py).
#include "binding.hpp"

#include "qzsim.h"
#include "unit.h"

#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

namespace qzpy {

namespace {

// The scenario presets with the tool's frame count, rate and lens (qzrad
// simulate and demo use the same): the drifting ones sampled every 10 s with
// a lens that emits, so that a host needs the optics temperature per frame.
struct ScenarioDefaults {
    const char *name;
    double frameRate;
    int frames;
    double opticsTransmit;
};
// The frame count includes the frame at the start: 181 frames at 0.1 per second span 180 steps of
// 10 s, or 30 minutes. The "live" preset's 540 frames at 9 per second last a minute. The first
// entry doubles as the fallback of defaultsOf.
constexpr ScenarioDefaults kScenarioDefaults[] = {
    {"steady", 1.0, 4, 1.0}, {"warm-up", 0.1, 181, 0.92}, {"ambient-step", 0.1, 181, 0.92},
    {"ref-bb", 0.1, 181, 0.92}, {"live", 9.0, 540, 0.92},
};

// A name without an entry gets the first preset's values rather than an error. Rejecting unknown
// scenarios is left to scenarioByName, which sceneParams calls before it looks here. The reference
// points into a static table and stays valid.
const ScenarioDefaults &defaultsOf(const std::string &name) {
    for (const ScenarioDefaults &d : kScenarioDefaults)
        if (name == d.name) return d;
    return kScenarioDefaults[0];
}

// The scene as the caller asks for it, with the ranges the tool accepts;
// frames 0 and frameRate 0 take the scenario's.
qzsim::SceneParams sceneParams(const std::string &scenario, int frames, double frameRate, int width, int height,
                               double emissivity, double reflected, double distance, double noise, uint64_t seed, int range) {
    // Does not return, so the code after a failed check never runs with the bad value, and sc is
    // set whenever the try block is passed.
    auto bad = [](const std::string &what) { throw py::value_error(what); };
    qzsim::Scenario sc;
    try {
        sc = qzsim::scenarioByName(scenario);
    } catch (const std::invalid_argument &e) {
        bad(e.what());
    }
    const ScenarioDefaults &d = defaultsOf(scenario);
    // The scenario's count replaces 0 before the range check below, so 0 is accepted while a
    // negative count is still refused.
    if (frames == 0) frames = d.frames;
    // The ranges are written as a negated "inside" test because comparisons with NaN are false:
    // NaN then fails the check, where a plain "below or above" test would let it through.
    if (!(frameRate >= 0.0 && frameRate <= 1000.0)) bad("frame_rate must be a positive number of frames per second up to 1000");
    if (frameRate == 0.0) frameRate = d.frameRate;
    if (width < 32 || width > 4096 || height < 32 || height > 4096)
        bad("width and height must be 32..4096 pixels, not " + std::to_string(width) + " x " + std::to_string(height));
    if (frames < 1 || frames > 10000) bad("frames must be 1..10000, not " + std::to_string(frames));
    // Frames, truth and the recording stay within a few GiB of memory.
    const double bytes = static_cast<double>(frames) * width * (height + 2) * 2.0 + static_cast<double>(frames) * width * height * 4.0;
    if (bytes > 4.0 * 1024 * 1024 * 1024)
        bad("the simulation would take " + std::to_string(static_cast<long long>(bytes / (1024 * 1024))) +
            " MiB (frames x width x height too large; at most 4 GiB)");
    if (!(emissivity >= 0.01 && emissivity <= 1.0)) bad("emissivity must be 0.01..1");
    if (!(reflected >= -273.0 && reflected <= 2000.0)) bad("reflected must be -273..2000 degC");
    if (!(distance >= 0.0 && distance <= 100000.0)) bad("distance must be 0..100000 m");
    if (!(noise >= 0.0 && noise <= 1000.0)) bad("noise must be 0..1000 gray");
    if (range != 0 && range != 1) bad("range must be 0 (-20..150 degC) or 1 (0..600 degC), not " + std::to_string(range));
    qzsim::SceneParams p;
    // The preset goes in first and the caller's values are written over it; the other way round
    // the preset could undo them. Fields not assigned below keep what the preset gave.
    p = qzsim::scenarioParams(sc, p);
    p.frameRate = frameRate;
    p.width = width;
    p.height = height;
    p.emissivity = emissivity;
    p.reflectedTemp = reflected;
    p.distance = distance;
    p.range = range;
    p.noiseSigma = noise;
    p.seed = seed;
    p.frames = frames;
    return p;
}

// What the package says of a unit: its seed, serial, true and nominal
// coefficients, pixel maps, noise and bad pixels.
py::dict coefficients(const qzsim::CameraModel &c) {
    // Called once for a unit's true and once for its nominal coefficients, so both dicts have the
    // same keys and can be compared entry by entry.
    py::dict d;
    py::list planck;
    for (int r = 0; r < 2; ++r) {
        py::dict p;
        p["R"] = c.planck[r].R;
        p["B"] = c.planck[r].B;
        p["O"] = c.planck[r].O;
        p["F"] = c.planck[r].F;
        planck.append(p);
    }
    d["planck"] = planck;
    d["lens_gain"] = c.lensGain;
    d["lens_offset"] = c.lensOffset;
    d["self_emission"] = c.selfEmission;
    d["self_emission_per_k"] = c.selfEmissionPerK;
    d["hep_linear"] = c.hepLinear;
    d["hep_quadratic"] = c.hepQuadratic;
    d["zero_set"] = c.zeroSetCoeff;
    d["resp_rate"] = py::make_tuple(c.respRate[0], c.respRate[1]);
    d["optics_transmit"] = c.opticsTransmit;
    return d;
}

py::dict unitDict(const qzsim::Unit &u) {
    const size_t w = static_cast<size_t>(u.width), h = static_cast<size_t>(u.height);
    // Freshly made arrays are contiguous and row by row, so each map goes over in one copy. This
    // needs u.gain and u.offset to hold at least width x height floats in that same order.
    py::array_t<float> gain({h, w}), offset({h, w});
    std::memcpy(gain.mutable_data(), u.gain.data(), w * h * sizeof(float));
    std::memcpy(offset.mutable_data(), u.offset.data(), w * h * sizeof(float));
    py::list bad;
    for (const qzsim::BadPixel &b : u.bad) bad.append(py::make_tuple(b.x, b.y, qzsim::badPixelKindName(b.kind)));
    py::dict d;
    d["camera_seed"] = u.cameraSeed;
    d["serial"] = u.serial;
    d["true"] = coefficients(u.truth);
    d["nominal"] = coefficients(u.nominal);
    d["gain"] = gain;
    d["offset"] = offset;
    d["reference_gray"] = py::make_tuple(qzsim::pixelReferenceGray(u, 0), qzsim::pixelReferenceGray(u, 1));
    d["bad_pixels"] = bad;
    d["netd"] = u.netdK;
    d["noise_gray"] = u.noiseGray;
    return d;
}

// Works in three stages: check the arguments and settle the defaults, render with the GIL released
// into arrays allocated beforehand, then build the Python dicts from the scene. Bad arguments
// raise ValueError before anything large is allocated.
py::dict simulate(const std::string &scenario, int frames, double frameRate, double opticsTransmit, int width, int height,
                  double emissivity, double reflected, double distance, double noise, uint64_t seed, int range,
                  std::optional<uint64_t> cameraSeed) {
    // noise below 0: the camera's own (a unit's, none for the calibrated one).
    qzsim::SceneParams p =
        sceneParams(scenario, frames, frameRate, width, height, emissivity, reflected, distance, noise < 0.0 ? 0.0 : noise, seed, range);
    // A negative value asks for the scenario's transmission. NaN is neither negative nor in range,
    // so it is refused too.
    if (!(opticsTransmit < 0.0 || (opticsTransmit >= 0.5 && opticsTransmit <= 1.0)))
        throw py::value_error("optics_transmit must be 0.5..1");
    qzsim::CameraModel cam;
    cam.opticsTransmit = opticsTransmit < 0.0 ? defaultsOf(scenario).opticsTransmit : opticsTransmit;
    // A unit of the model: its own response, pixels and noise; the block it
    // ships with is the model's.
    std::optional<qzsim::Unit> unit;
    if (cameraSeed) {
        // The unit is derived from cam, so the optics transmission has to be set before this. Its
        // noise must reach p before makeScene takes p below. An explicit noise of 0 or more is
        // kept even with a unit.
        unit = qzsim::makeUnit(cam, *cameraSeed, width, height);
        if (noise < 0.0) p.noiseSigma = unit->noiseGray;
    }
    const size_t n = static_cast<size_t>(p.frames), w = static_cast<size_t>(width), h = static_cast<size_t>(height);
    py::array_t<uint16_t> raw({n, h + 2, w});
    py::array_t<float> truth({n, h, w});
    py::array_t<int8_t> owner({h, w});
    // The arrays are created and their pointers fetched while the GIL is held; the block below
    // then touches only plain memory.
    uint16_t *rawData = raw.mutable_data();
    float *truthData = truth.mutable_data();
    int8_t *ownerData = owner.mutable_data();

    qzsim::Scene scene;
    std::vector<uint8_t> calib;
    {
        py::gil_scoped_release nogil;
        scene = qzsim::makeScene(cam, p);
        calib = qzsim::buildCalibration(cam);
        std::memcpy(ownerData, scene.owner.data(), w * h);
        // Each frame is rendered and copied before the next, so only one is held outside the
        // arrays. The offsets differ by the two extra rows: at 640 x 480, frame 2 starts at
        // element 616960 in the raw data and 614400 in the truth.
        for (size_t f = 0; f < n; ++f) {
            const qzsim::Frame fr =
                unit ? qzsim::renderUnitFrame(*unit, scene, static_cast<int>(f)) : qzsim::renderFrame(cam, scene, static_cast<int>(f));
            std::memcpy(rawData + f * w * (h + 2), fr.raw.data(), w * (h + 2) * sizeof(uint16_t));
            std::memcpy(truthData + f * w * h, fr.truth.data(), w * h * sizeof(float));
        }
    }

    py::list objects;
    for (size_t i = 0; i < scene.objects.size(); ++i) {
        const qzsim::SceneObject &ob = scene.objects[i];
        py::array_t<double> temps(n);
        for (size_t f = 0; f < n; ++f) temps.mutable_at(f) = qzsim::objectTemp(scene, static_cast<int>(i), static_cast<int>(f));
        py::dict o;
        o["name"] = ob.name;
        o["shape"] = ob.ellipse ? "ellipse" : "rectangle";
        o["box"] = py::make_tuple(ob.x0, ob.y0, ob.x1, ob.y1);
        o["spot"] = py::make_tuple(ob.spotX, ob.spotY);
        o["temps"] = temps;
        objects.append(o);
    }
    py::array_t<double> background(n);
    // Object index -1 selects the background.
    for (size_t f = 0; f < n; ++f) background.mutable_at(f) = qzsim::objectTemp(scene, -1, static_cast<int>(f));

    // Per frame: the time since power-on, the internal temperatures (degC,
    // exact; the rows carry them in code steps) and the runtime parameters
    // a host sets before handing the library the frame.
    py::array_t<double> times(n);
    // The order must match that of v in the loop below, as names and values are paired by position
    // only.
    const char *tempNames[] = {"cavity", "sensor", "hep_ref", "optics", "zero_set", "air"};
    std::vector<py::array_t<double>> temps;
    for (size_t k = 0; k < 6; ++k) temps.emplace_back(n);
    std::vector<std::vector<qzsim::HostParam>> hostParams;
    for (size_t f = 0; f < n; ++f) {
        const double t = qzsim::frameTime(scene.params, static_cast<int>(f));
        times.mutable_at(f) = t;
        const qzsim::InternalTemps it = qzsim::internalTemps(cam, scene, t);
        const double v[] = {it.cavity, it.sensor, it.hepRef, it.optics, it.zeroSet, it.air};
        for (size_t k = 0; k < 6; ++k) temps[k].mutable_at(f) = v[k];
        hostParams.push_back(qzsim::hostParams(cam, qzsim::telemetryAt(cam, scene, static_cast<int>(f))));
    }
    py::dict internal;
    for (size_t k = 0; k < 6; ++k) internal[tempNames[k]] = temps[k];
    py::dict params;
    // Turns the per-frame lists into one array per parameter id. The ids come from frame 0, so
    // each frame must list the same parameters in the same order. front() is valid because
    // sceneParams requires at least one frame.
    for (size_t k = 0; k < hostParams.front().size(); ++k) {
        py::array_t<int32_t> values(n);
        for (size_t f = 0; f < n; ++f) values.mutable_at(f) = hostParams[f][k].value;
        params[py::int_(hostParams.front()[k].id)] = values;
    }

    py::dict out;
    out["scenario"] = qzsim::scenarioName(p.scenario);
    out["frame_rate"] = p.frameRate;
    out["optics_transmit"] = cam.opticsTransmit;
    out["times"] = times;
    out["internal_temps"] = internal;
    out["host_params"] = params;
    out["calibration"] = py::bytes(reinterpret_cast<const char *>(calib.data()), calib.size());
    out["frames"] = raw;
    out["truth"] = truth;
    out["owner"] = owner;
    out["objects"] = objects;
    out["background"] = background;
    out["air_temperature_c"] = cam.calibAtmTemp;
    out["model"] = cam.model;
    // The noise actually used, so a caller who passed a negative value can read what it became.
    out["noise"] = p.noiseSigma;
    // Both branches are converted to py::object because the conditional operator needs a common
    // type.
    out["unit"] = unit ? py::object(unitDict(*unit)) : py::object(py::none());
    return out;
}

} // namespace

void bindSimulator(py::module_ &m) {
    // Only camera_seed may be left out; None arrives as an empty optional and selects the
    // calibrated model without a unit.
    m.def("_simulate", &simulate, py::arg("scenario"), py::arg("frames"), py::arg("frame_rate"), py::arg("optics_transmit"), py::arg("width"), py::arg("height"), py::arg("emissivity"),
          py::arg("reflected"), py::arg("distance"), py::arg("noise"), py::arg("seed"), py::arg("range"),
          py::arg("camera_seed") = py::none(),
          "The simulated core's calibration (bytes), frames (n, height + 2, width) uint16, truth (n, height, width) "
          "float32 degC, owner (height, width) int8, the scene objects, per-frame times, internal temperatures and host "
          "parameters, as a dict (frames 0, frame_rate 0, optics_transmit below 0: the scenario's; noise below 0: the camera's own; "
          "camera_seed: a unit of the model, described under \"unit\"). Use qzrad.simulate().");
}

} // namespace qzpy
