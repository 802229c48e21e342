// Recordings at 640 x 512: what writing one costs per frame (deflate level
// 1 and shuffle, synced once a second, as `qzrad record` writes it), what
// reading one back and mapping it costs against mapping the same frames from
// a raw file, and the compression ratio on the simulated scenes and on
// noisy frames. Frames are rendered by the simulated core before the clock
// starts; the files go to a temporary folder (TMPDIR) and are removed.
//
//   taskset -c 2 qzrad_recording_bench [--frames N]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "qzrad/calibration.hpp"
#include "qzrad/camera.hpp"
#include "qzrad/frame_source.hpp"
#include "qzrad/recording.hpp"
#include "qzsim.h"

namespace {

using Clock = std::chrono::steady_clock;
double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

struct Scene {
    const char *name;
    qzsim::Scenario scenario;
    double noise;   // detector noise, gray
};

std::vector<std::vector<uint16_t>> render(const qzsim::CameraModel &model, const Scene &s, int w, int h, int frames) {
    qzsim::SceneParams base;
    base.width = w;
    base.height = h;
    base.noiseSigma = s.noise;
    qzsim::SceneParams p = qzsim::scenarioParams(s.scenario, base);
    p.frameRate = 6.0;
    const qzsim::Scene scene = qzsim::makeScene(model, p);
    std::vector<std::vector<uint16_t>> out;
    for (int f = 0; f < frames; ++f) out.push_back(qzsim::renderFrame(model, scene, f).raw);
    return out;
}

qzrad::RecordingSetup setupFor(const qzsim::CameraModel &model, int w, int h) {
    qzrad::RecordingSetup s;
    s.width = w;
    s.height = h;
    s.frameRate = 60;
    s.calibration = qzsim::buildCalibration(model);
    s.hostParams = {20, 21, 45};
    return s;
}

} // namespace

int main(int argc, char **argv) {
    int frames = 600;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::string(argv[i]) == "--frames") frames = std::max(60, std::atoi(argv[i + 1]));
        else {
            std::fprintf(stderr, "usage: qzrad_recording_bench [--frames N]\n");
            return 2;
        }
    }
    const int w = 640, h = 512;
    qzsim::CameraModel model;
    model.opticsTransmit = 0.92;
    const char *tmp = std::getenv("TMPDIR");
    const std::filesystem::path dir = std::filesystem::path(tmp && *tmp ? tmp : "/tmp") / ("qzrad-recording-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string rec = (dir / "bench.nc").string(), raw = (dir / "bench.raw").string();
    const double rawFrameBytes = static_cast<double>(w) * (h + 2) * 2;

    std::printf("qzrad recording bench: %d frames of %dx%d per case\n\n", frames, w, h);
    std::printf("| frames | writing ms/frame (mean) | p99 ms | frames/s | headroom at 60 frames/s | file / raw |\n|---|---:|---:|---:|---:|---:|\n");
    const Scene scenes[] = {{"live scene, no noise", qzsim::Scenario::Live, 0.0},
                            {"live scene, noise 4 gray", qzsim::Scenario::Live, 4.0},
                            {"steady scene, noise 4 gray", qzsim::Scenario::Steady, 4.0},
                            {"noisy: live scene, noise 20 gray", qzsim::Scenario::Live, 20.0}};
    const int distinct = std::min(frames, 120);
    for (const Scene &sc : scenes) {
        const auto src = render(model, sc, w, h, distinct);
        const std::vector<int32_t> params = {920, 28000, 0};
        std::vector<double> per;
        const auto t0 = Clock::now();
        {
            qzrad::RecordingWriter writer(rec, setupFor(model, w, h));
            for (int f = 0; f < frames; ++f) {
                const auto a = Clock::now();
                const std::vector<uint16_t> &fr = src[static_cast<size_t>(f % distinct)];
                writer.append(fr.data(), fr.size(), f / 60.0, params);
                per.push_back(seconds(a, Clock::now()) * 1e3);
            }
            writer.close();
        }
        const double total = seconds(t0, Clock::now());
        std::sort(per.begin(), per.end());
        const double mean = total * 1e3 / frames, p99 = per[static_cast<size_t>(per.size() * 0.99)];
        const double ratio = static_cast<double>(std::filesystem::file_size(rec)) / (rawFrameBytes * frames);
        std::printf("| %s | %.2f | %.2f | %.0f | %.1f x | %.1f %% |\n", sc.name, mean, p99, frames / total, (1000.0 / 60.0) / mean,
                    100 * ratio);
    }

    // Reading back and mapping: the same frames (live scene, noise 4) from
    // a raw file and from a recording, each through a camera into its map;
    // the recording compressed as `qzrad record` writes it, and stored
    // uncompressed (--deflate 0).
    const auto src = render(model, scenes[1], w, h, distinct);
    const std::string plain = (dir / "plain.nc").string();
    {
        std::ofstream out(raw, std::ios::binary);
        qzrad::RecordingWriter writer(rec, setupFor(model, w, h));
        qzrad::RecordingWriterOptions none;
        none.deflateLevel = 0;
        qzrad::RecordingWriter unpacked(plain, setupFor(model, w, h), none);
        for (int f = 0; f < frames; ++f) {
            const std::vector<uint16_t> &fr = src[static_cast<size_t>(f % distinct)];
            out.write(reinterpret_cast<const char *>(fr.data()), static_cast<std::streamsize>(fr.size() * 2));
            writer.append(fr.data(), fr.size(), f / 60.0, {920, 28000, 0});
            unpacked.append(fr.data(), fr.size(), f / 60.0, {920, 28000, 0});
        }
        writer.close();
        unpacked.close();
    }
    const qzrad::Calibration cal = qzrad::Calibration::fromBytes(qzsim::buildCalibration(model));
    auto run = [&](qzrad::FrameSource &source, qzrad::Camera &cam, bool recorded) {
        std::vector<uint16_t> frame;
        double sum = 0;
        const auto a = Clock::now();
        while (source.next(frame)) {
            // The raw file's host sets the same runtime parameters itself
            // (only when they change, as the recording's source does).
            if (!recorded && cam.param(20) != 920) {
                cam.setParam(20, 920);
                cam.setParam(21, 28000);
            }
            cam.push(frame);
            sum += cam.temperatureMap()[1000];
        }
        const double s = seconds(a, Clock::now());
        if (sum == 0) std::printf("(checksum %g)\n", sum);
        return s;
    };
    double rawS = 1e9, recS = 1e9, plainS = 1e9, readS = 1e9;
    for (int rep = 0; rep < 3; ++rep) {
        qzrad::Camera c1(cal, w, h), c2(cal, w, h), c3(cal, w, h);
        qzrad::RawFileSource rs(raw, w, h);
        rawS = std::min(rawS, run(rs, c1, false));
        auto recording = std::make_shared<const qzrad::Recording>(rec);
        qzrad::RecordingSource src2(recording);
        src2.attach(&c2);
        recS = std::min(recS, run(src2, c2, true));
        auto unpacked = std::make_shared<const qzrad::Recording>(plain);
        qzrad::RecordingSource src3(unpacked);
        src3.attach(&c3);
        plainS = std::min(plainS, run(src3, c3, true));
        // Reading alone (inflating), without the camera.
        std::vector<uint16_t> frame;
        const auto a = Clock::now();
        for (uint64_t i = 0; i < recording->frames(); ++i) recording->frame(i, frame);
        readS = std::min(readS, seconds(a, Clock::now()));
    }
    std::printf("\n| read and map | ms/frame | frames/s | / raw file |\n|---|---:|---:|---:|\n");
    std::printf("| raw file (RawFileSource) | %.2f | %.0f | 1 |\n", rawS * 1e3 / frames, frames / rawS);
    std::printf("| recording, deflate 1 + shuffle (RecordingSource) | %.2f | %.0f | %.2f |\n", recS * 1e3 / frames, frames / recS, recS / rawS);
    std::printf("| recording, uncompressed (--deflate 0) | %.2f | %.0f | %.2f |\n", plainS * 1e3 / frames, frames / plainS, plainS / rawS);
    std::printf("| reading the compressed frames alone | %.2f | %.0f | |\n", readS * 1e3 / frames, frames / readS);
    std::printf("\ntarget: at most 1.5 x the raw file\n");
    std::filesystem::remove_all(dir);
    return 0;
}
