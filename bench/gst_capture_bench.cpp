// Capture through GStreamer against reading the same frames from a file, at
// 640 x 512: each pass delivers every frame of a raw file (simulated core)
// and measures it, once through RawFileSource and once through
//   gst:filesrc location=FILE blocksize=657920 ! rawvideoparse format=gray16-le width=640 height=514
// The file is read once before the clock starts, so both read from the page
// cache. The measuring is done twice over: the camera alone (push and the
// temperature map) and a session with four regions and two rules (as
// `qzrad watch` measures). Printed per frame: wall time on the measuring
// thread and the process's CPU time (GStreamer's streaming thread included).
//
//   taskset -c 2,3 qzrad_gst_capture_bench [--frames N] [--passes P]
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "qzrad/calibration.hpp"
#include "qzrad/camera.hpp"
#include "qzrad/frame_source.hpp"
#include "qzrad/gst_source.hpp"
#include "qzrad/region_text.hpp"
#include "qzrad/session.hpp"
#include "qzsim.h"

namespace {

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Pass {
    double wallMs = 0, cpuMs = 0;
};

template <class Open, class Measure>
Pass run(Open open, Measure measure, int frames) {
    std::unique_ptr<qzrad::FrameSource> src = open();
    std::vector<uint16_t> raw;
    double sink = 0;
    const double c0 = cpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    int n = 0;
    while (src->next(raw)) {
        sink += measure(raw);
        ++n;
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = cpuSeconds() - c0;
    if (n != frames) {
        std::fprintf(stderr, "%d frames delivered, %d expected\n", n, frames);
        std::exit(1);
    }
    if (sink == 12345.678) std::puts("");
    return {wall * 1000 / n, cpu * 1000 / n};
}

} // namespace

int main(int argc, char **argv) {
    int frames = 150, passes = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string k = argv[i];
        if (k == "--frames") frames = std::max(10, std::atoi(argv[i + 1]));
        else if (k == "--passes") passes = std::max(1, std::atoi(argv[i + 1]));
        else {
            std::fprintf(stderr, "usage: qzrad_gst_capture_bench [--frames N] [--passes P]\n");
            return 2;
        }
    }
    const int w = 640, h = 512;
    qzsim::CameraModel model;
    qzsim::SceneParams p;
    p.width = w;
    p.height = h;
    const qzsim::Scene scene = qzsim::makeScene(model, p);
    const std::string path = (std::filesystem::temp_directory_path() / ("qzrad-gst-bench-" + std::to_string(getpid()) + ".raw")).string();
    {
        std::ofstream out(path, std::ios::binary);
        // A handful of distinct frames, repeated.
        std::vector<std::vector<uint16_t>> distinct;
        for (int f = 0; f < 8; ++f) distinct.push_back(qzsim::renderFrame(model, scene, f).raw);
        for (int f = 0; f < frames; ++f) out.write(reinterpret_cast<const char *>(distinct[f % 8].data()), distinct[f % 8].size() * 2);
    }
    qzrad::Camera camera(qzrad::Calibration::fromBytes(qzsim::buildCalibration(model)), w, h);
    // One read per frame: filesrc reads 4 KiB at a time unless told.
    const std::string pipeline = "filesrc location=" + path + " blocksize=" + std::to_string(w * (h + 2) * 2) +
                                 " ! rawvideoparse format=gray16-le width=640 height=514";
    auto file = [&] { return std::unique_ptr<qzrad::FrameSource>(new qzrad::RawFileSource(path, w, h)); };
    auto gst = [&] {
        qzrad::GstSourceOptions o;
        o.pipeline = pipeline;
        o.width = w;
        o.height = h;
        return std::unique_ptr<qzrad::FrameSource>(new qzrad::GstSource(o));
    };
    qzrad::Camera sessionCamera(qzrad::Calibration::fromBytes(qzsim::buildCalibration(model)), w, h);
    qzrad::SessionSetup setup;
    const qzrad::ObjectParams obj{1.0, 23.0, 2.0};
    for (const char *text : {"box:door:140,200,30,30", "box:mug:300,200,120,200", "ellipse:face:60,70,180,270", "spot:pack:520,330"})
        setup.regions.push_back(qzrad::parseRegion(text, obj));
    setup.rules.push_back(qzrad::parseRule("door.max > 30"));
    setup.rules.push_back(qzrad::parseRule("mug.max - pack > 70"));
    qzrad::Session session(sessionCamera, setup);
    auto cameraOnly = [&](const std::vector<uint16_t> &raw) {
        camera.push(raw.data(), raw.size());
        return static_cast<double>(camera.temperatureMap()[0]);
    };
    auto withSession = [&](const std::vector<uint16_t> &raw) { return session.push(raw.data(), raw.size()).whole.maxC; };
    std::printf("%s, 640 x 512, %d frames x %d passes (best pass)\n", qzrad::gstreamerVersion().c_str(), frames, passes);
    std::printf("                                     wall ms/frame   CPU ms/frame\n");
    auto compare = [&](const char *what, auto measure) {
        run(file, measure, frames);   // warm the page cache and the camera's tables
        run(gst, measure, frames);
        std::vector<Pass> a, b;
        for (int i = 0; i < passes; ++i) {
            a.push_back(run(file, measure, frames));
            b.push_back(run(gst, measure, frames));
        }
        auto best = [](const std::vector<Pass> &v, bool cpu) {
            double m = 1e300;
            for (const Pass &x : v) m = std::min(m, cpu ? x.cpuMs : x.wallMs);
            return m;
        };
        std::printf("%s\n", what);
        std::printf("  raw file (RawFileSource)           %13.3f  %13.3f\n", best(a, false), best(a, true));
        std::printf("  gst: filesrc ! rawvideoparse       %13.3f  %13.3f\n", best(b, false), best(b, true));
        std::printf("  GStreamer costs                    %+12.1f %%  %+12.1f %%\n", 100.0 * (best(b, false) / best(a, false) - 1),
                    100.0 * (best(b, true) / best(a, true) - 1));
    };
    compare("camera: push + temperature map", cameraOnly);
    compare("session: 4 regions, 2 rules (watch)", withSession);
    std::filesystem::remove(path);
    return 0;
}
