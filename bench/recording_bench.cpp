// Recordings at 640 x 512: what writing one costs per frame (deflate level
// 1 and shuffle, synced once a second, as `qzrad record` writes it), what
// reading one back and mapping it costs against mapping the same frames from
// a raw file (the recording read ahead by 1 to 6 inflating threads, with the
// process's CPU time beside the wall time), and the compression ratio on the
// simulated scenes and on noisy frames. Frames are rendered by the simulated
// core before the clock starts; the files go to a temporary folder (TMPDIR)
// and are removed.
//
//   taskset -c 2-9 qzrad_recording_bench [--frames N]   (8 cores: 6 threads read ahead beside the consumer)
#include <unistd.h>

#include <time.h>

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
double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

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
    struct Timing {
        double wall = 1e9, cpu = 0;
    };
    auto run = [&](qzrad::FrameSource &source, qzrad::Camera &cam, bool recorded, Timing &best) {
        std::vector<uint16_t> frame;
        double sum = 0;
        const double c0 = cpuSeconds();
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
        const double s = seconds(a, Clock::now()), c = cpuSeconds() - c0;
        if (sum == 0) std::printf("(checksum %g)\n", sum);
        if (s < best.wall) best = {s, c};
    };
    // The recording's source is made before the clock starts (its threads
    // start reading ahead at once, as they do while a command sets up).
    const unsigned threadCounts[] = {1, 2, 4, 6};
    Timing rawT, plainT, serialT;
    Timing recT[4];
    double readS = 1e9;
    auto recording = std::make_shared<const qzrad::Recording>(rec);
    auto unpacked = std::make_shared<const qzrad::Recording>(plain);
    auto inMemory = [&] {
        std::ifstream in(rec, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return std::make_shared<const qzrad::Recording>(qzrad::Recording::fromMemory(bytes.data(), bytes.size(), "bench in memory"));
    }();
    for (int rep = 0; rep < 3; ++rep) {
        {
            qzrad::Camera c(cal, w, h);
            qzrad::RawFileSource rs(raw, w, h);
            run(rs, c, false, rawT);
        }
        for (size_t k = 0; k < 4; ++k) {
            qzrad::Camera c(cal, w, h);
            qzrad::RecordingSource s2(recording, false, 0, threadCounts[k]);
            s2.attach(&c);
            run(s2, c, true, recT[k]);
        }
        {
            qzrad::Camera c(cal, w, h);
            qzrad::RecordingSource s3(unpacked);
            s3.attach(&c);
            run(s3, c, true, plainT);
        }
        {
            // Read on the calling thread through the NetCDF library (a
            // recording in memory is not read ahead).
            qzrad::Camera c(cal, w, h);
            qzrad::RecordingSource s4(inMemory);
            s4.attach(&c);
            run(s4, c, true, serialT);
        }
        // Reading alone (inflating through the NetCDF library), without the camera.
        std::vector<uint16_t> frame;
        const auto a = Clock::now();
        for (uint64_t i = 0; i < recording->frames(); ++i) recording->frame(i, frame);
        readS = std::min(readS, seconds(a, Clock::now()));
    }
    auto row = [&](const std::string &name, const Timing &t) {
        std::printf("| %s | %.2f | %.2f | %.0f | %.2f |\n", name.c_str(), t.wall * 1e3 / frames, t.cpu * 1e3 / frames, frames / t.wall,
                    t.wall / rawT.wall);
    };
    std::printf("\n| read and map | wall ms/frame | CPU ms/frame | frames/s | wall / raw file |\n|---|---:|---:|---:|---:|\n");
    row("raw file (RawFileSource)", rawT);
    for (size_t k = 0; k < 4; ++k)
        row("recording, deflate 1 + shuffle, read ahead by " + std::to_string(threadCounts[k]) + " thread" + (k ? "s" : ""), recT[k]);
    row("recording, deflate 1 + shuffle, read on the calling thread", serialT);
    row("recording, uncompressed (--deflate 0), read ahead", plainT);
    std::printf("| reading the compressed frames alone (Recording::frame) | %.2f | | %.0f | |\n", readS * 1e3 / frames, frames / readS);
    std::printf("\ntarget: at most 1.5 x the raw file; default read-ahead threads here: %u\n",
                qzrad::RecordingSource(recording).readAheadThreads());
    std::filesystem::remove_all(dir);
    return 0;
}
