// A 100-frame inspection report of a run, as `qzrad report` makes it: the
// session over the frames with the README's four regions (one with its own
// object parameters), an isotherm, two alarm rules and p95, with the report,
// the JSON summary and the CSV beside it, committed at the end. Prints the
// median and the slowest of the rounds: the whole run, and the commit alone
// (the report's PDF and the JSON written out).
//   qzrad_report_run_bench [rounds] [frames] [width height]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "qzrad/outputs.hpp"
#include "qzrad/region_text.hpp"
#include "qzsim.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

} // namespace

// Exits with 0 when the slowest round stays within ten seconds and 1 otherwise, so the run also
// works as a pass or fail check.
int main(int argc, char **argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    const int frames = argc > 2 ? std::atoi(argv[2]) : 100;
    qzsim::CameraModel model;
    qzsim::SceneParams sp;
    // Width and height count only as a pair: with a width but no height, argc is 4 and both keep
    // their defaults of 256 and 192.
    sp.width = argc > 4 ? std::atoi(argv[3]) : 256;
    sp.height = argc > 4 ? std::atoi(argv[4]) : 192;
    sp.frames = frames;
    sp.noiseSigma = 2.0;
    const qzsim::Scene scene = qzsim::makeScene(model, sp);
    const qzrad::Calibration cal = qzrad::Calibration::fromBytes(qzsim::buildCalibration(model));
    const int w = sp.width, h = sp.height;
    std::vector<std::vector<uint16_t>> raw;
    // Rendered before any clock starts, so the simulated core's time stays out of the figures.
    for (int f = 0; f < frames; ++f) raw.push_back(qzsim::renderFrame(model, scene, f).raw);

    const qzrad::ObjectParams obj{1.0, 23.0, 2.0};
    qzrad::SessionSetup setup;
    // Regions are laid out on a 256 x 192 grid and scaled to the frame. Multiplying before the
    // integer division matters: at width 640, x = 52 gives 33280 / 256 = 130, whereas 52 / 256
    // first would give 0.
    const auto sx = [w](int x) { return x * w / 256; };
    const auto sy = [h](int y) { return y * h / 192; };
    // The line ends at w - 1, the last column of the frame. The text after @ gives the mug its own
    // object parameters; the other regions take those of obj, passed to parseRegion.
    const std::string regions[] = {
        "box:face:" + std::to_string(sx(52)) + "," + std::to_string(sy(60)) + "," + std::to_string(sx(40)) + "," + std::to_string(sy(44)),
        "ellipse:mug:" + std::to_string(sx(146)) + "," + std::to_string(sy(64)) + "," + std::to_string(sx(36)) + "," +
            std::to_string(sy(44)) + "@e=0.95,refl=23,dist=2",
        "line:across:0," + std::to_string(sy(90)) + "," + std::to_string(w - 1) + "," + std::to_string(sy(100)),
        "polygon:corner:0,0," + std::to_string(sx(40)) + ",0,0," + std::to_string(sy(30))};
    for (const std::string &r : regions) setup.regions.push_back(qzrad::parseRegion(r, obj));
    setup.isotherms = {qzrad::Isotherm{30.0, 40.0, {255, 0, 0}, "red"}};
    setup.rules = {qzrad::parseRule("face.mean > 30 for 3"), qzrad::parseRule("mug.max.fall > 0.02/s over 1s")};
    setup.percentiles = {95};
    setup.frameRate = 1.0;

    // A writable array, not a string literal, because mkdtemp replaces the X characters in place.
    char dir[] = "/tmp/qzrad-report-bench-XXXXXX";
    if (!mkdtemp(dir)) return 1;
    const std::string out = dir;
    std::vector<double> whole, commit;
    for (int round = 0; round < rounds; ++round) {
        const auto t0 = Clock::now();
        // Camera, session and outputs are built anew each round, so no state carries over and
        // their setup counts towards the whole run.
        qzrad::Camera camera(cal, w, h);
        camera.setObject(obj);
        qzrad::Session session(camera, setup);
        qzrad::OutputContext c;
        c.command = "report";
        c.provenance = qzrad::provenanceOf(camera, qzrad::Unit::Celsius, "qzrad report");
        qzrad::addSetupProvenance(c.provenance, session.setup(), camera, qzrad::Unit::Celsius);
        c.width = w;
        c.height = h;
        c.setup = session.setup();
        c.percentiles = session.statsOptions().percentiles;
        c.object = obj;
        c.ranges = cal.info().ranges;
        qzrad::Outputs outputs;
        qzrad::ReportOptions ro;
        ro.inputs = {{"frames", "simulated"}};
        ro.render.isotherms = setup.isotherms;
        outputs.add(qzrad::openReport(out + "/r.pdf", ro, c));
        outputs.add(qzrad::openJsonSummary(out + "/r.json", c));
        outputs.add(qzrad::openCsvOutput(out + "/r.csv", c));
        for (int f = 0; f < frames; ++f) {
            // pushSwap takes over the buffer it is given and hands another back, so it gets a
            // copy; otherwise the frames in raw would be disturbed for later rounds. The copy is
            // part of the measured time.
            std::vector<uint16_t> frame = raw[static_cast<size_t>(f)];
            const qzrad::FrameResult &r = session.pushSwap(frame);
            qzrad::FrameOutput fo;
            // The result and the map are passed as pointers to data held outside fo, so the
            // outputs get them before the next push.
            fo.result = &r;
            fo.mapC = &camera.temperatureMap();
            fo.rangeIndex = camera.rangeIndex();
            fo.activeAlarms = session.activeAlarms();
            outputs.frame(fo);
        }
        qzrad::RunEnd end;
        end.frames = static_cast<uint64_t>(frames);
        // The commit is timed inside the whole run: t0 to t2 covers setup, frames and commit, t1
        // to t2 the commit alone.
        const auto t1 = Clock::now();
        outputs.commit(end);
        const auto t2 = Clock::now();
        whole.push_back(ms(t0, t2));
        commit.push_back(ms(t1, t2));
    }
    // Each round writes the same three file names, so one removal after the last round clears them
    // all.
    std::system(("rm -rf '" + out + "'").c_str());
    std::sort(whole.begin(), whole.end());
    std::sort(commit.begin(), commit.end());
    std::printf("report of %d frames of %dx%d, 4 regions, report + JSON + CSV, %d rounds\n", frames, w, h, rounds);
    // For an even number of rounds this is the upper of the two middle values: with 4 rounds,
    // index 2, the third fastest.
    std::printf("  whole run     median %8.1f ms   slowest %8.1f ms\n", whole[whole.size() / 2], whole.back());
    std::printf("  commit        median %8.1f ms   slowest %8.1f ms\n", commit[commit.size() / 2], commit.back());
    return whole.back() <= 10000.0 ? 0 : 1;
}
