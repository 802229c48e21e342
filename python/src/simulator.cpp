// The simulated camera core (sim/qzsim.h) for notebooks and tests: its
// calibration block, raw frames, ground truth and the scene's objects.
// The package wraps the raw result in qzrad.Simulation (qzrad/simulation.py).
#include "binding.hpp"

#include "qzsim.h"

#include <cmath>
#include <cstring>

namespace qzpy {

namespace {

// The scene as the caller asks for it, with the ranges the tool accepts.
qzsim::SceneParams sceneParams(int frames, int width, int height, double emissivity, double reflected, double distance,
                               double noise, uint64_t seed, int range) {
    auto bad = [](const std::string &what) { throw py::value_error(what); };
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

py::dict simulate(int frames, int width, int height, double emissivity, double reflected, double distance, double noise,
                  uint64_t seed, int range) {
    const qzsim::SceneParams p = sceneParams(frames, width, height, emissivity, reflected, distance, noise, seed, range);
    const qzsim::CameraModel cam;
    const size_t n = static_cast<size_t>(frames), w = static_cast<size_t>(width), h = static_cast<size_t>(height);
    py::array_t<uint16_t> raw({n, h + 2, w});
    py::array_t<float> truth({n, h, w});
    py::array_t<int8_t> owner({h, w});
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
        for (size_t f = 0; f < n; ++f) {
            const qzsim::Frame fr = qzsim::renderFrame(cam, scene, static_cast<int>(f));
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
    for (size_t f = 0; f < n; ++f) background.mutable_at(f) = qzsim::objectTemp(scene, -1, static_cast<int>(f));

    py::dict out;
    out["calibration"] = py::bytes(reinterpret_cast<const char *>(calib.data()), calib.size());
    out["frames"] = raw;
    out["truth"] = truth;
    out["owner"] = owner;
    out["objects"] = objects;
    out["background"] = background;
    out["air_temperature_c"] = cam.calibAtmTemp;
    out["model"] = cam.model;
    return out;
}

} // namespace

void bindSimulator(py::module_ &m) {
    m.def("_simulate", &simulate, py::arg("frames"), py::arg("width"), py::arg("height"), py::arg("emissivity"),
          py::arg("reflected"), py::arg("distance"), py::arg("noise"), py::arg("seed"), py::arg("range"),
          "The simulated core's calibration (bytes), frames (n, height + 2, width) uint16, truth (n, height, width) "
          "float32 degC, owner (height, width) int8 and the scene objects, as a dict. Use qzrad.simulate().");
}

} // namespace qzpy
