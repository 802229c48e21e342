// The cost of the uncertainty map against one temperature map on simulated
// 640 x 512 frames. Each frame is pushed to the camera once; then, in
// alternating order from frame to frame, Camera::temperatureMap and
// UncertaintyEstimator::map (everything it does for a new frame: its own
// session's push, the nominal table, the perturbed tables where the frame
// moved what they read, the per-gray budget and the per-pixel lookup) are
// timed, on steady frames (the tables kept) and on frames whose internal
// temperatures move every frame (all eleven tables built every frame).
// Prints the median of each and the median of the per-frame ratios; the
// target is a ratio of at most 10.
//   qzrad_uncertainty_bench [frames]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "qzrad/camera.hpp"
#include "qzrad/uncertainty.hpp"
#include "qzsim.h"

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double microseconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::micro>(b - a).count(); }

} // namespace

int main(int argc, char **argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 201;
    if (frames < 1) {
        std::fprintf(stderr, "qzrad_uncertainty_bench: the frame count must be at least 1\n");
        return 2;
    }
    qzsim::CameraModel model;
    qzsim::SceneParams sp;
    sp.width = 640;
    sp.height = 512;
    sp.emissivity = 0.95;
    sp.noiseSigma = 4.0;
    const qzsim::Scene scene = qzsim::makeScene(model, sp);
    std::vector<std::vector<uint16_t>> raw;
    for (int f = 0; f < 8; ++f) raw.push_back(qzsim::renderFrame(model, scene, f).raw);

    // The same frames with the sensor and cavity 0.1 degC warmer every frame.
    std::vector<std::vector<uint16_t>> moving = raw;
    for (size_t f = 0; f < moving.size(); ++f) {
        qzsim::Telemetry tm = qzsim::telemetryAt(model, scene, static_cast<int>(f));
        tm.sensorTemp += 0.1 * static_cast<double>(f + 1);
        tm.cavTemp += 0.1 * static_cast<double>(f + 1);
        qzsim::encodeInfoRows(model, tm, sp.width, moving[f].data() + static_cast<size_t>(sp.width) * sp.height);
    }

    double worst = 0.0;
    for (const bool steady : {true, false}) {
        const std::vector<std::vector<uint16_t>> &in = steady ? raw : moving;
        qzrad::Camera cam(qzrad::Calibration::fromBytes(qzsim::buildCalibration(model)), sp.width, sp.height);
        cam.setObject({0.95, 23.0, 2.0});
        qzrad::UncertaintyEstimator est(cam);
        // Warm up both paths (first tables, allocations).
        cam.push(in[0]);
        cam.temperatureMap();
        est.map(cam);
        const uint64_t builds0 = est.tableBuilds();

        std::vector<double> tMap, tUnc, ratio;
        double sink = 0.0;
        for (int f = 0; f < frames; ++f) {
            // The moving frames never repeat a frame's telemetry back to back.
            cam.push(in[static_cast<size_t>((f + 1) % in.size())]);
            double m = 0.0, u = 0.0;
            for (int side = 0; side < 2; ++side) {
                const bool mapFirst = (f % 2 == 0) == (side == 0);
                const Clock::time_point a = Clock::now();
                if (mapFirst)
                    sink += cam.temperatureMap()[1000];
                else
                    sink += est.map(cam)[1000];
                const Clock::time_point b = Clock::now();
                (mapFirst ? m : u) = microseconds(a, b);
            }
            tMap.push_back(m);
            tUnc.push_back(u);
            ratio.push_back(u / m);
        }
        std::printf("uncertainty map vs temperature map, %dx%d, %d %s frames (checksum %.3f)\n", sp.width, sp.height, frames,
                    steady ? "steady" : "internal temperatures moving", sink);
        std::printf("  temperature map   median %8.1f us\n", median(tMap));
        std::printf("  uncertainty map   median %8.1f us  (%.1f tables built by the estimator per frame)\n", median(tUnc),
                    static_cast<double>(est.tableBuilds() - builds0) / frames);
        std::printf("  ratio             median %8.2f  (target <= 10)\n", median(ratio));
        worst = std::max(worst, median(ratio));
    }
    return worst <= 10.0 ? 0 : 1;
}
