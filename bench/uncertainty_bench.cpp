// The cost of the uncertainty map against one temperature map on simulated
// 640 x 512 frames. Each frame is pushed to the camera once; then, in
// alternating order from frame to frame, Camera::temperatureMap and
// UncertaintyEstimator::map (everything it does for a new frame: its own
// session's push, the eleven tables, the per-gray budget and the per-pixel
// lookup) are timed. Prints the median of each and the median of the
// per-frame ratios; the target is a ratio of at most 10.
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

    qzrad::Camera cam(qzrad::Calibration::fromBytes(qzsim::buildCalibration(model)), sp.width, sp.height);
    cam.setObject({0.95, 23.0, 2.0});
    qzrad::UncertaintyEstimator est(cam);
    // Warm up both paths (first tables, allocations).
    cam.push(raw[0]);
    cam.temperatureMap();
    est.map(cam);

    std::vector<double> tMap, tUnc, ratio;
    double sink = 0.0;
    for (int f = 0; f < frames; ++f) {
        cam.push(raw[static_cast<size_t>(f % raw.size())]);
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
    std::printf("uncertainty map vs temperature map, %dx%d, %d frames (checksum %.3f)\n", sp.width, sp.height, frames, sink);
    std::printf("  temperature map   median %8.1f us\n", median(tMap));
    std::printf("  uncertainty map   median %8.1f us  (%llu tables built by the estimator)\n", median(tUnc),
                static_cast<unsigned long long>(est.tableBuilds()));
    std::printf("  ratio             median %8.2f  (target <= 10)\n", median(ratio));
    return median(ratio) <= 10.0 ? 0 : 1;
}
