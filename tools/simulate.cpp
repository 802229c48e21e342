// qzrad simulate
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

int runSimulate(const SimulateOptions &o) {
    checkScene(o.scene);
    makeDir(o.outDir);
    const qzsim::CameraModel cam;
    const qzsim::Scene scene = qzsim::makeScene(cam, sceneParams(o.scene));
    const fs::path dir(o.outDir);
    const std::vector<uint8_t> calib = qzsim::buildCalibration(cam);
    writeFile((dir / "calib.bin").string(), calib.data(), calib.size());
    std::ofstream frames((dir / "frames.raw").string(), std::ios::binary | std::ios::trunc);
    std::ofstream truth((dir / "truth.f32").string(), std::ios::binary | std::ios::trunc);
    if (!frames || !truth) throw ToolError("cannot create the frame files in " + o.outDir);
    Json js;
    js.beginObject().field("width", o.scene.width).field("height", o.scene.height).field("frames", o.scene.frames);
    js.field("emissivity", o.scene.emissivity).field("reflected", o.scene.reflected).field("distance", o.scene.distance);
    js.field("air_temp", cam.calibAtmTemp).field("noise", o.scene.noise).field("seed", static_cast<long long>(o.scene.seed));
    js.field("range", o.scene.range).field("frame_file", "frames.raw").field("truth_file", "truth.f32");
    js.key("objects").beginArray();
    js.beginObject().field("name", "background").key("temps").beginArray();
    for (int f = 0; f < o.scene.frames; ++f) js.value(qzsim::objectTemp(scene, -1, f));
    js.endArray().endObject();
    for (size_t i = 0; i < scene.objects.size(); ++i) {
        const qzsim::SceneObject &ob = scene.objects[i];
        js.beginObject().field("name", ob.name).field("shape", ob.ellipse ? "ellipse" : "rectangle");
        js.key("box").beginArray().value(ob.x0).value(ob.y0).value(ob.x1).value(ob.y1).endArray();
        js.key("spot").beginArray().value(ob.spotX).value(ob.spotY).endArray();
        js.key("temps").beginArray();
        for (int f = 0; f < o.scene.frames; ++f) js.value(qzsim::objectTemp(scene, static_cast<int>(i), f));
        js.endArray().endObject();
    }
    js.endArray().endObject();
    for (int f = 0; f < o.scene.frames; ++f) {
        const qzsim::Frame fr = qzsim::renderFrame(cam, scene, f);
        frames.write(reinterpret_cast<const char *>(fr.raw.data()), static_cast<std::streamsize>(fr.raw.size() * 2));
        truth.write(reinterpret_cast<const char *>(fr.truth.data()), static_cast<std::streamsize>(fr.truth.size() * 4));
    }
    if (!frames || !truth) throw ToolError("cannot write the frame files in " + o.outDir);
    writeText((dir / "scene.json").string(), js.text() + "\n");
    std::string pointArgs;
    for (const qzsim::SceneObject &ob : scene.objects) pointArgs += " --point " + std::to_string(ob.spotX) + "," + std::to_string(ob.spotY);
    std::printf("wrote %s: calib.bin, frames.raw (%d frame%s of %dx(%d+2) words), truth.f32, scene.json\n", o.outDir.c_str(),
                o.scene.frames, o.scene.frames == 1 ? "" : "s", o.scene.width, o.scene.height);
    std::printf("measure them with:\n  qzrad measure --calib %s --frames %s --width %d --height %d --emissivity %g --reflected %g --distance %g%s\n",
                shellWord((dir / "calib.bin").string()).c_str(), shellWord((dir / "frames.raw").string()).c_str(), o.scene.width, o.scene.height, o.scene.emissivity,
                o.scene.reflected, o.scene.distance, pointArgs.c_str());
    return 0;
}


CLI::App *addSimulateCommand(CLI::App &app, std::function<int()> &run) {
    auto o = std::make_shared<SimulateOptions>();
    CLI::App *c = app.add_subcommand("simulate", "write a simulated calibration block, raw frames and the ground truth");
    c->add_option("--out", o->outDir, "output folder")->required();
    sceneOptions(c, o->scene);
    c->callback([o, &run] { run = [o] { return runSimulate(*o); }; });
    return c;
}

} // namespace qztool
