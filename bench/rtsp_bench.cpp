// The RTSP stream at 640 x 512 and 30 frames per second, besides the
// measurement: temperature maps measured before the clock starts are drawn
// as `watch --rtsp` draws them and published to the RTSP server while one
// ffmpeg client plays the stream. Printed: the process's CPU time per second
// of stream (rendering, H.264 encoding, RTP; the client is another process)
// and the encoder's latency, from an image entering the encoding chain the
// server uses to its H.264 access unit leaving it.
//
//   taskset -c 2 qzrad_rtsp_bench [--seconds S]
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "qzrad/calibration.hpp"
#include "qzrad/camera.hpp"
#include "qzsim.h"
#include "rtsp_encoder.h"
#include "rtsp_sink.h"

namespace {

// User plus system time summed over all threads of this process, so encoding and RTP work on other
// threads counts. RUSAGE_SELF leaves out child processes, which keeps the ffmpeg client out. The
// value is a running total, and main uses the difference of two readings.
double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Works on a copy, so the caller's samples keep their order. The rank is cut down, not
// interpolated: with 150 samples, p = 99 gives 0.99 * 149 = 147.51, hence index 147. v must not be
// empty, because size() - 1 would wrap.
double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[static_cast<size_t>(p / 100.0 * (v.size() - 1))];
}

} // namespace

int main(int argc, char **argv) {
    double seconds = 10;
    for (int i = 1; i + 1 < argc; i += 2) {
        // Anything below 2 s, including text that atof reads as 0, becomes 2 s, so at least 60
        // frames are measured.
        if (std::string(argv[i]) == "--seconds") seconds = std::max(2.0, std::atof(argv[i + 1]));
        else {
            std::fprintf(stderr, "usage: qzrad_rtsp_bench [--seconds S]\n");
            return 2;
        }
    }
    const int w = 640, h = 512;
    const double fps = 30;
    qzsim::CameraModel model;
    qzsim::SceneParams p = qzsim::scenarioParams(qzsim::Scenario::Live, [] {
        qzsim::SceneParams b;
        b.width = 640;
        b.height = 512;
        return b;
    }());
    const qzsim::Scene scene = qzsim::makeScene(model, p);
    qzrad::Camera camera(qzrad::Calibration::fromBytes(qzsim::buildCalibration(model)), w, h);
    std::vector<std::vector<float>> maps;
    for (int f = 0; f < 60; ++f) {
        camera.push(qzsim::renderFrame(model, scene, f * 10).raw);
        maps.push_back(camera.temperatureMap());
    }

    qzrad::live::RtspSinkOptions so;
    // Port 0 lets the system pick a free port, so the client's URL has to be read back from the
    // server.
    so.address = "127.0.0.1:0";
    so.frameRate = fps;
    so.render.overlays.push_back({qzrad::Overlay::Kind::Box, {{100, 100}, {200, 220}}, "door"});
    qzrad::live::RtspSink sink(so, w, h);
    const std::string url = sink.server().url();
    // The URL is complete before the fork. The process may already run threads, so the child keeps
    // to plain system calls until exec replaces it.
    const pid_t client = fork();
    if (client == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execlp("ffmpeg", "ffmpeg", "-rtsp_transport", "tcp", "-i", url.c_str(), "-f", "null", "-", static_cast<char *>(nullptr));
        // Reached only when execlp fails. _exit skips the exit handlers and stdio buffers
        // inherited from the parent.
        _exit(127);
    }
    // Publish at 30 frames/s until the client plays, then measure.
    const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(1 / fps));
    // An absolute schedule: frame() moves due on by one period whatever the drawing took, so
    // delays do not add up. due and f are shared by the three loops below, which keeps pace and
    // map sequence unbroken between them.
    auto due = std::chrono::steady_clock::now();
    size_t f = 0;
    auto frame = [&] {
        std::this_thread::sleep_until(due);
        due += period;
        sink.frame(maps[f % maps.size()], "frame " + std::to_string(f));
        ++f;
    };
    // Ends the wait after 30 s if no client starts to play.
    const auto wait = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!sink.server().watched() && std::chrono::steady_clock::now() < wait) frame();
    for (int i = 0; i < 60; ++i) frame();   // the client's start-up
    // The counters and the CPU time are running totals. Reading them here, after the start-up
    // frames, keeps those out of the differences.
    const uint64_t pub0 = sink.server().published(), drop0 = sink.server().dropped();
    const double c0 = cpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    const size_t n = static_cast<size_t>(seconds * fps);
    for (size_t i = 0; i < n; ++i) frame();
    // Wall and CPU time are read before the client is stopped, so the teardown of its connection
    // is not charged to the stream.
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = cpuSeconds() - c0;
    const uint64_t pub = sink.server().published() - pub0, dropped = sink.server().dropped() - drop0;
    kill(client, SIGTERM);
    waitpid(client, nullptr, 0);

    // The encoder's latency on the same chain, image by image.
    const qzrad::live::RtspEncoder enc = qzrad::live::rtspEncoder(sink.imageWidth() + (sink.imageWidth() & 1),
                                                                  sink.imageHeight() + (sink.imageHeight() & 1), fps);
    // sync=false makes the sink hand out each access unit at once; otherwise it would wait for the
    // buffer's time on the pipeline clock and that wait would count as latency.
    const std::string launch = enc.source + " ! " + enc.encoder + " ! appsink name=out sync=false";
    GstElement *pipe = gst_parse_launch(launch.c_str(), nullptr);
    GstElement *src = gst_bin_get_by_name(GST_BIN(pipe), "qzrad_src");
    GstElement *out = gst_bin_get_by_name(GST_BIN(pipe), "out");
    gst_element_set_state(pipe, GST_STATE_PLAYING);
    // Odd sizes go up to the next even one, as in the call to rtspEncoder; the two must agree or
    // the buffers would not fit the format.
    const int iw = sink.imageWidth() + (sink.imageWidth() & 1), ih = sink.imageHeight() + (sink.imageHeight() & 1);
    // Three bytes per pixel, each row padded to a multiple of 4: a width of 642 gives 1926 bytes,
    // padded to 1928.
    const size_t bytes = static_cast<size_t>((iw * 3 + 3) & ~3) * ih;
    std::vector<double> latency;
    for (int i = 0; i < 150; ++i) {
        GstBuffer *b = gst_buffer_new_allocate(nullptr, bytes, nullptr);
        // The fill value wraps at 256 (i = 37 gives 259, stored as 3), and no two of the 150
        // images share one.
        gst_buffer_memset(b, 0, static_cast<guint8>(i * 7), bytes);
        const auto t = std::chrono::steady_clock::now();
        // The push takes over the reference to b, so b is not released here. Allocation and
        // filling lie before the clock's start.
        gst_app_src_push_buffer(GST_APP_SRC(src), b);
        // Only one image is in the chain at a time. If none comes out within 2 s the loop ends,
        // and the figures cover the samples gathered so far.
        GstSample *s = gst_app_sink_try_pull_sample(GST_APP_SINK(out), 2 * GST_SECOND);
        if (!s) break;
        latency.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count());
        gst_sample_unref(s);
        std::this_thread::sleep_for(period);
    }
    // The pipeline must be in the NULL state before its last reference goes. src and out hold
    // references of their own from the lookup by name.
    gst_element_set_state(pipe, GST_STATE_NULL);
    gst_object_unref(src);
    gst_object_unref(out);
    gst_object_unref(pipe);

    std::printf("RTSP %d x %d image (map 640 x 512), %s, %.0f frames/s for %.1f s, one ffmpeg client\n", sink.imageWidth(),
                sink.imageHeight(), enc.element.c_str(), fps, wall);
    std::printf("images published %llu, dropped %llu (encoder behind)\n", static_cast<unsigned long long>(pub),
                static_cast<unsigned long long>(dropped));
    // With 2.5 s of CPU time over 10 s and 300 frames this prints 25 % and 8.33 ms. Several busy
    // threads can take the share above 100 %.
    std::printf("CPU: %.1f %% of one core (render + encode + RTP), %.2f ms per frame\n", 100.0 * cpu / wall, 1000.0 * cpu / n);
    if (!latency.empty())
        std::printf("encoder latency (appsrc in, H.264 out): median %.2f ms, 99th percentile %.2f ms over %zu images\n",
                    percentile(latency, 50), percentile(latency, 99), latency.size());
    return 0;
}
