// The host library's cost over the C calls it wraps: push + temperatureMap
// of the camera session against key 7 + key 2 written by hand, on the same
// simulated 640 x 512 frames, interleaved round by round so that both sides
// see the same machine. Prints the median time per frame of each side and
// the median of the per-round ratios.
//   qzrad_host_bench [rounds] [frames per round]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "qzrad.h"
#include "qzrad/camera.hpp"
#include "qzsim.h"

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Hand {
    void *blocks[2] = {nullptr, nullptr};
    void *h = nullptr;
    std::vector<float> table = std::vector<float>(16384), map;
    int w, hgt;
    Hand(const std::vector<uint8_t> &calib, int width, int height) : w(width), hgt(height) {
        QZ_CreateParam cp{w, hgt, 0};
        QZ_MemTab tab[2] = {};
        QZ_GetMemSize(&cp, tab);
        for (int i = 0; i < 2; ++i) tab[i].base = blocks[i] = std::aligned_alloc(128, tab[i].size);
        QZ_Create(&cp, tab, &h);
        std::vector<uint8_t> c(calib);
        QZ_SetConfig(h, QZ_CFG_CALIB, c.data(), static_cast<int32_t>(c.size()));
        QZ_ParamRec p{14, 0};
        QZ_SetConfig(h, QZ_CFG_SET_PARAM, &p, sizeof p);
        map.resize(static_cast<size_t>(w) * hgt);
    }
    ~Hand() {
        std::free(blocks[0]);
        std::free(blocks[1]);
    }
    void frame(std::vector<uint16_t> &raw, bool first) {
        QZ_SetConfig(h, QZ_CFG_FRAME, raw.data(), static_cast<int32_t>(raw.size() * 2));
        if (first) {
            QZ_TableOutput out{0, 0, table.data()};
            QZ_SubFunction(h, QZ_SUB_TABLE, raw.data(), static_cast<uint32_t>(w * hgt * 2), &out, sizeof out, 0);
        }
        QZ_TempMapInput in{raw.data(), table.data()};
        QZ_SubFunction(h, QZ_SUB_TEMP_MAP, &in, sizeof in, map.data(), static_cast<int32_t>(map.size() * 4), 0);
    }
};

} // namespace

int main(int argc, char **argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 41;
    const int perRound = argc > 2 ? std::atoi(argv[2]) : 20;
    qzsim::CameraModel model;
    qzsim::SceneParams sp;
    sp.width = 640;
    sp.height = 512;
    sp.noiseSigma = 4.0;
    const qzsim::Scene scene = qzsim::makeScene(model, sp);
    const std::vector<uint8_t> calib = qzsim::buildCalibration(model);
    std::vector<std::vector<uint16_t>> frames;
    for (int f = 0; f < 8; ++f) frames.push_back(qzsim::renderFrame(model, scene, f).raw);

    Hand hand(calib, sp.width, sp.height);
    qzrad::Camera cam(qzrad::Calibration::fromBytes(calib), sp.width, sp.height);
    qzrad::Camera swapCam(qzrad::Calibration::fromBytes(calib), sp.width, sp.height);
    hand.frame(frames[0], true);
    cam.push(frames[0]);
    cam.temperatureMap();
    swapCam.push(frames[0]);
    swapCam.temperatureMap();
    // Same results first: the comparison is of equal work.
    if (std::memcmp(hand.map.data(), cam.temperatureMap().data(), hand.map.size() * 4) != 0) {
        std::fprintf(stderr, "the host library's map differs from the hand-written one\n");
        return 1;
    }

    std::vector<double> tHand, tCopy, tSwap, rCopy, rSwap;
    volatile float sink = 0;
    for (int r = 0; r < rounds; ++r) {
        auto t0 = Clock::now();
        for (int i = 0; i < perRound; ++i) {
            hand.frame(frames[static_cast<size_t>(i) % frames.size()], false);
            sink = sink + hand.map[1000];
        }
        auto t1 = Clock::now();
        for (int i = 0; i < perRound; ++i) {
            cam.push(frames[static_cast<size_t>(i) % frames.size()]);
            sink = sink + cam.temperatureMap()[1000];
        }
        auto t2 = Clock::now();
        for (int i = 0; i < perRound; ++i) {
            // A stream that hands its buffers over and gets the previous one
            // back to fill next: no copy, as in the hand-written calls.
            swapCam.pushSwap(frames[static_cast<size_t>(i) % frames.size()]);
            sink = sink + swapCam.temperatureMap()[1000];
        }
        auto t3 = Clock::now();
        const double a = std::chrono::duration<double, std::micro>(t1 - t0).count() / perRound;
        const double b = std::chrono::duration<double, std::micro>(t2 - t1).count() / perRound;
        const double c = std::chrono::duration<double, std::micro>(t3 - t2).count() / perRound;
        tHand.push_back(a);
        tCopy.push_back(b);
        tSwap.push_back(c);
        rCopy.push_back(b / a);
        rSwap.push_back(c / a);
    }
    std::printf("640x512, %d rounds of %d frames, median per frame\n", rounds, perRound);
    std::printf("%-44s %10s %10s\n", "case", "us", "host/hand");
    std::printf("%-44s %10.1f %10s\n", "hand-written key 7 + key 2", median(tHand), "-");
    std::printf("%-44s %10.1f %10.3f\n", "Camera::push (copy) + temperatureMap", median(tCopy), median(rCopy));
    std::printf("%-44s %10.1f %10.3f\n", "Camera::pushSwap + temperatureMap", median(tSwap), median(rSwap));
    return 0;
}
