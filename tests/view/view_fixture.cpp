// qz_view_fixture: a viewer fed with real frames, for the browser tests and
// for demos. The simulated camera core renders a looping sequence (the hot
// mug cools during each loop), a qzrad::Camera measures every frame, and the
// temperature map is published with region statistics computed here, pixel
// by pixel, and an alarm on the frame maximum that the cooling mug crosses.
//
// Prints "listening URL" once it serves. With --out DIR it writes, for every
// published frame (sequence number S), DIR/frame-S.f32 (the map, float32 LE)
// and DIR/frame-S.json (index, alarm state, region statistics), keeping the
// last 300; and DIR/scene.json (frame size, objects, alarm threshold).
#include <csignal>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "qzrad/calibration.hpp"
#include "qzrad/camera.hpp"
#include "qzrad/region_text.hpp"
#include "qzrad/regions.hpp"
#include "qzsim.h"
#include "view_server.h"

namespace {

using nlohmann::json;
// The signal handlers store into this flag and the frame loop reads it; volatile sig_atomic_t is a
// type the standard lets a handler write.
volatile std::sig_atomic_t gStop = 0;

struct Args {
    int width = 256, height = 192, fps = 10, period = 24, seconds = 300;
    std::string out, host = "127.0.0.1", tokenFile;
    int port = 0, threads = 0;   // 0: the server picks
};

[[noreturn]] void usage(const std::string &why) {
    std::cerr << "qz_view_fixture: " << why << "\n"
              << "usage: qz_view_fixture [--width W] [--height H] [--fps N] [--period FRAMES] [--seconds S]\n"
              << "                       [--out DIR] [--host ADDR] [--port P] [--token FILE] [--threads N]\n";
    std::exit(2);
}

Args parse(int argc, char **argv) {
    Args a;
    for (int i = 1; i < argc; ++i) {
        std::string k = argv[i];
        if (k == "--help") usage("a viewer fed with simulated frames");
        if (i + 1 >= argc) usage(k + " needs a value");
        std::string v = argv[++i];
        auto num = [&](int lo, int hi) {
            try {
                size_t used = 0;
                int n = std::stoi(v, &used);
                if (used == v.size() && n >= lo && n <= hi) return n;
            } catch (...) {
            }
            usage(k + " must be an integer " + std::to_string(lo) + ".." + std::to_string(hi));
        };
        if (k == "--width") a.width = num(16, 4096);
        else if (k == "--height") a.height = num(16, 4096);
        else if (k == "--fps") a.fps = num(0, 1000);   // 0: as fast as the camera measures
        else if (k == "--period") a.period = num(2, 1000);
        else if (k == "--seconds") a.seconds = num(1, 86400);
        else if (k == "--out") a.out = v;
        else if (k == "--host") a.host = v;
        else if (k == "--port") a.port = num(0, 65535);
        else if (k == "--token") a.tokenFile = v;
        else if (k == "--threads") a.threads = num(0, 64);
        else usage("unknown option " + k);
    }
    return a;
}

// The regions the page posted, as the producer keeps them.
struct Regions {
    std::mutex m;
    std::vector<qzrad::Region> list;
    json isotherm = nullptr;
};

// Plain per-pixel statistics of a region on the camera's map (min, max,
// mean over its pixels, a line's profile), whatever its own object
// parameters: the fixture checks what the page shows of a producer's
// numbers, not the measurement.
json regionStats(const std::vector<float> &map, int width, int height, const qzrad::Region &r, const json &iso) {
    const qzrad::RegionMask mask(r, width, height);
    double lo = INFINITY, hi = -INFINITY, sum = 0;
    size_t n = 0, inBand = 0;
    json profile = json::array();
    for (const qzrad::Point &p : mask.pixels()) {
        const double v = map[static_cast<size_t>(p.y) * width + p.x];
        lo = std::min(lo, v);
        hi = std::max(hi, v);
        sum += v;
        ++n;
        if (r.kind == qzrad::RegionKind::Line) profile.push_back(v);
        if (!iso.is_null() && v >= iso["lo"].get<double>() && v <= iso["hi"].get<double>()) ++inBand;
    }
    const double mean = sum / static_cast<double>(n);
    json s = {{"name", r.name}, {"kind", qzrad::regionKindName(r.kind)}, {"unit", "degC"}, {"count", n},
              {"value", mean}, {"min", lo}, {"max", hi}, {"mean", mean}};
    if (r.kind == qzrad::RegionKind::Line) s["profile"] = profile;
    if (!iso.is_null()) s["isotherms"] = {static_cast<double>(inBand) / static_cast<double>(n)};
    return s;
}

} // namespace

int main(int argc, char **argv) {
    Args a = parse(argc, argv);
    std::signal(SIGINT, [](int) { gStop = 1; });
    std::signal(SIGTERM, [](int) { gStop = 1; });
    try {
        qzsim::CameraModel model;
        qzsim::SceneParams sp;
        sp.width = a.width;
        sp.height = a.height;
        sp.frames = a.period;
        qzsim::Scene scene = qzsim::makeScene(model, sp);
        std::vector<qzsim::Frame> frames;
        for (int f = 0; f < a.period; ++f) frames.push_back(qzsim::renderFrame(model, scene, f));

        qzrad::Camera cam(qzrad::Calibration::fromBytes(qzsim::buildCalibration(model)), a.width, a.height);
        cam.setObject({sp.emissivity, sp.reflectedTemp, sp.distance});

        // The alarm threshold lies halfway between the frame maximum at the
        // start and at the end of a loop, so the alarm starts and ends once
        // in every loop (the mug cools through it).
        auto frameMax = [](const std::vector<float> &m) {
            float hi = -INFINITY;
            for (float v : m) hi = std::max(hi, v);
            return hi;
        };
        cam.push(frames.front().raw);
        const double maxFirst = frameMax(cam.temperatureMap());
        cam.push(frames.back().raw);
        const double maxLast = frameMax(cam.temperatureMap());
        const double threshold = (maxFirst + maxLast) / 2;
        const std::string alarmName = "frame.max > " + std::to_string(threshold).substr(0, 6);

        qzrad::view::ViewOptions vo;
        vo.host = a.host;
        vo.port = a.port;
        vo.tokenFile = a.tokenFile;
        vo.threads = a.threads;
        qzrad::view::ViewServer server(vo);
        Regions regions;
        server.onRegions([&](const json &set) {
            std::vector<qzrad::Region> list;
            for (const json &item : set["regions"]) list.push_back(qzrad::parseRegionJson(item.dump()));
            std::lock_guard<std::mutex> lock(regions.m);
            regions.list = std::move(list);
            regions.isotherm = set["isotherm"];
        });

        if (!a.out.empty()) {
            std::filesystem::create_directories(a.out);
            json objs = json::array();
            for (const auto &o : scene.objects)
                objs.push_back({{"name", o.name}, {"temp", o.temp}, {"x0", o.x0}, {"y0", o.y0}, {"x1", o.x1},
                                {"y1", o.y1}, {"spotX", o.spotX}, {"spotY", o.spotY}, {"ellipse", o.ellipse}});
            std::ofstream(a.out + "/scene.json")
                << json{{"width", a.width}, {"height", a.height}, {"period", a.period}, {"threshold", threshold},
                        {"alarm", alarmName}, {"objects", objs}}.dump(1);
        }
        std::cout << "listening " << server.url(true) << std::endl;

        const auto t0 = std::chrono::steady_clock::now();
        auto next = t0;
        for (uint64_t i = 0; !gStop; ++i) {
            auto now = std::chrono::steady_clock::now();
            if (now - t0 > std::chrono::seconds(a.seconds)) break;
            cam.push(frames[i % frames.size()].raw);
            qzrad::view::ViewFrame vf;
            vf.index = i;
            vf.timeS = std::chrono::duration<double>(now - t0).count();
            vf.width = a.width;
            vf.height = a.height;
            vf.temperatureC = cam.temperatureMap();
            vf.emissivity = cam.emissivity();
            vf.reflectedC = cam.reflectedTemperature();
            vf.distanceM = cam.distance();
            const auto &ranges = cam.calibration().info().ranges;
            for (const auto &r : ranges)
                if (r.index == cam.rangeIndex()) vf.rangeMinC = r.minC, vf.rangeMaxC = r.maxC;
            const double mx = frameMax(vf.temperatureC);
            const bool active = mx > threshold;
            vf.alarms = json::array({{{"name", alarmName}, {"active", active}, {"value", mx}}});
            json stats = json::array();
            {
                std::lock_guard<std::mutex> lock(regions.m);
                for (const qzrad::Region &r : regions.list)
                    stats.push_back(regionStats(vf.temperatureC, a.width, a.height, r, regions.isotherm));
            }
            vf.regions = stats;
            std::vector<float> map = a.out.empty() ? std::vector<float>() : vf.temperatureC;
            server.publish(std::move(vf));
            const uint64_t seq = server.published();
            if (!a.out.empty()) {
                const std::string base = a.out + "/frame-" + std::to_string(seq);
                std::ofstream(base + ".f32", std::ios::binary)
                    .write(reinterpret_cast<const char *>(map.data()), static_cast<std::streamsize>(map.size() * 4));
                std::ofstream(base + ".json") << json{{"seq", seq}, {"index", i}, {"max", mx}, {"alarm", active},
                                                      {"regions", stats}}.dump();
                if (seq > 300) {
                    std::error_code ec;
                    const std::string old = a.out + "/frame-" + std::to_string(seq - 300);
                    std::filesystem::remove(old + ".f32", ec);
                    std::filesystem::remove(old + ".json", ec);
                }
            }
            if (a.fps > 0) {
                next += std::chrono::microseconds(1000000 / a.fps);
                std::this_thread::sleep_until(next);
            }
        }
        server.stop();
    } catch (const std::exception &e) {
        std::cerr << "qz_view_fixture: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
