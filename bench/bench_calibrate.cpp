// qzrad calibrate's work on a 640 x 512 unit: reading the rig, the
// correction, the fit, the validation and writing the outputs, timed stage
// by stage. Make the rig first and pin the run to two cores:
//
//   qzrad simulate --scenario calibration-rig --camera-seed 5 --width 640 --height 512 --out /tmp/rig640
//   taskset -c 0,1 build/bench/qzrad_calibrate_bench /tmp/rig640 /tmp/rig640-out 3
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "calibrate.hpp"

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s RIGDIR OUTDIR [RUNS]\n", argv[0]);
        return 1;
    }
    const int runs = argc > 3 ? std::atoi(argv[3]) : 3;
    using clock = std::chrono::steady_clock;
    double best = 1e300;
    for (int run = 0; run < runs; ++run) {
        const auto t0 = clock::now();
        auto last = t0;
        std::string stage = "start";
        std::vector<std::pair<std::string, double>> stages;
        qzlab::CalibrateOptions o;
        o.progress = [&](double, const std::string &what) {
            // Stages by their first word (reading, validating, ...).
            const std::string word = what.substr(0, what.find(' '));
            if (word == stage) return;
            const auto now = clock::now();
            stages.emplace_back(stage, std::chrono::duration<double>(now - last).count());
            stage = word;
            last = now;
        };
        const qzlab::UnitCalibration c = qzlab::calibrateUnit(argv[1], o);
        const auto beforeWrite = clock::now();
        stages.emplace_back(stage, std::chrono::duration<double>(beforeWrite - last).count());
        qzlab::writeCalibrationOutputs(c, argv[2]);
        const auto t1 = clock::now();
        stages.emplace_back("writing", std::chrono::duration<double>(t1 - beforeWrite).count());
        const double total = std::chrono::duration<double>(t1 - t0).count();
        best = std::min(best, total);
        std::printf("run %d: %.2f s (%dx%d, %zu bad pixels):", run + 1, total, c.rig.width, c.rig.height, c.nuc.correction.badPixels());
        for (const auto &[name, s] : stages)
            if (s > 0.005) std::printf(" %s %.2f s;", name.c_str(), s);
        std::printf("\n");
    }
    std::printf("best of %d: %.2f s\n", runs, best);
    return 0;
}
