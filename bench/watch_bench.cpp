// What `qzrad watch` spends per frame at 640 x 512: Session::push (the
// camera's frame, table and map, four regions, two rules), the JSON line of
// the frame's statistics and its events, and the MQTT publication (queued
// for the publisher's network thread, which runs on the same core when the
// process is pinned). The frames are rendered by the simulated core before
// the clock starts (rendering is the simulator's cost, not the monitor's).
//
//   taskset -c 2 qzrad_watch_bench [--mqtt HOST:PORT] [--frames N]
//
// Prints the mean and the 99th percentile per frame and the headroom at
// 60 frames per second (16.7 ms / mean).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "mqtt_publisher.h"
#include "qzrad/calibration.hpp"
#include "qzrad/camera.hpp"
#include "qzrad/region_text.hpp"
#include "qzrad/session.hpp"
#include "qzsim.h"
#include "watch_lines.h"

int main(int argc, char **argv) {
    std::string mqtt;
    int frames = 1200;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string k = argv[i];
        if (k == "--mqtt") mqtt = argv[i + 1];
        else if (k == "--frames") frames = std::max(60, std::atoi(argv[i + 1]));
        else {
            std::fprintf(stderr, "usage: qzrad_watch_bench [--mqtt HOST:PORT] [--frames N]\n");
            return 2;
        }
    }
    const int w = 640, h = 512;
    qzsim::CameraModel model;
    model.opticsTransmit = 0.92;
    qzsim::SceneParams base;
    base.width = w;
    base.height = h;
    qzsim::SceneParams p = qzsim::scenarioParams(qzsim::Scenario::Live, base);
    p.frameRate = 6.0;   // 60 frames/s at ten times the scene's speed: the person crosses the door in the sample
    const qzsim::Scene scene = qzsim::makeScene(model, p);
    // 240 distinct frames (the person walks in, the mug heats), replayed.
    std::vector<std::vector<uint16_t>> raw;
    std::vector<std::vector<qzsim::HostParam>> host;
    for (int f = 0; f < 240; ++f) {
        qzsim::Frame fr = qzsim::renderFrame(model, scene, f);
        host.push_back(qzsim::hostParams(model, qzsim::decodeInfoRows(model, fr.raw.data() + static_cast<size_t>(w) * h, w)));
        raw.push_back(std::move(fr.raw));
    }

    qzrad::Camera camera(qzrad::Calibration::fromBytes(qzsim::buildCalibration(model)), w, h);
    camera.setObject({1.0, 23.0, 2.0});
    qzrad::SessionSetup setup;
    setup.frameRate = 60.0;
    const qzrad::ObjectParams obj{1.0, 23.0, 2.0};
    for (const char *text : {"box:door:140,200,30,30", "box:mug:300,200,120,200", "ellipse:face:60,70,180,270", "spot:pack:520,330"})
        setup.regions.push_back(qzrad::parseRegion(text, obj));
    setup.rules.push_back(qzrad::parseRule("door.max > 30"));
    setup.rules.push_back(qzrad::parseRule("mug.max - pack > 70"));
    qzrad::Session session(camera, setup);
    qztool::WatchLines lines(qzrad::Unit::Celsius);

    std::unique_ptr<qzrad::live::MqttPublisher> pub;
    if (!mqtt.empty()) {
        const qzrad::live::BrokerAddress a = qzrad::live::parseBrokerAddress(mqtt);
        qzrad::live::MqttOptions mo;
        mo.host = a.host;
        mo.port = a.port;
        mo.topicPrefix = "qzbench";
        mo.statsRate = 0;   // every frame: the worst case
        pub = std::make_unique<qzrad::live::MqttPublisher>(mo);
        if (!pub->waitConnected(std::chrono::seconds(5))) {
            std::fprintf(stderr, "no broker at %s\n", mqtt.c_str());
            return 1;
        }
    }

    std::vector<double> ms;
    size_t bytes = 0, events = 0;
    std::vector<uint16_t> frame;
    for (int i = 0; i < frames + 60; ++i) {
        const size_t k = static_cast<size_t>(i) % raw.size();
        frame = raw[k];   // the source's copy, outside the clock
        const auto t0 = std::chrono::steady_clock::now();
        for (const qzsim::HostParam &hp : host[k])
            if (camera.param(hp.id) != hp.value) camera.setParam(hp.id, hp.value);
        const qzrad::FrameResult &r = session.pushSwap(frame);
        nlohmann::json stats = lines.stats(r, session.activeAlarms());
        std::string text = stats.dump() + "\n";
        for (const qzrad::AlarmEvent &e : r.events) {
            nlohmann::json ev = lines.event(e);
            text += ev.dump() + "\n";
            if (pub) pub->publishAlarm(std::move(ev));
        }
        if (pub) pub->publishStats(std::move(stats));
        const auto t1 = std::chrono::steady_clock::now();
        if (i >= 60) {   // the first second warms the tables and caches
            ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
            bytes += text.size();
            events += r.events.size();
        }
    }
    if (pub) pub->flush(std::chrono::seconds(10));
    std::vector<double> sorted = ms;
    std::sort(sorted.begin(), sorted.end());
    double mean = 0;
    for (double v : ms) mean += v;
    mean /= static_cast<double>(ms.size());
    const double p99 = sorted[sorted.size() * 99 / 100];
    std::printf("watch per frame at 640x512, 4 regions, 2 rules%s: mean %.2f ms, median %.2f ms, p99 %.2f ms over %zu frames "
                "(%zu alarm events, %.0f bytes of JSON per frame)\n",
                pub ? ", MQTT every frame" : "", mean, sorted[sorted.size() / 2], p99, ms.size(), events,
                static_cast<double>(bytes) / static_cast<double>(ms.size()));
    std::printf("headroom at 60 frames/s: %.1f x (16.7 ms / mean), %.1f x at the 99th percentile\n", (1000.0 / 60.0) / mean,
                (1000.0 / 60.0) / p99);
    if (pub) {
        const auto c = pub->counters();
        std::printf("mqtt: %llu statistics published, %llu dropped, %llu alarm events acknowledged\n",
                    static_cast<unsigned long long>(c.statsPublished), static_cast<unsigned long long>(c.statsDropped),
                    static_cast<unsigned long long>(c.alarmsPublished));
    }
    return 0;
}
