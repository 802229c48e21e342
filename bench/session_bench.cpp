// A measurement session against the temperature map it stands on, in one
// process on noisy simulated 640 x 512 frames, interleaved round by round:
//   map alone        frame service key 2 on the frame (the library's map)
//   plain lookup     out[i] = table[gray[i]] without a clamp, the floor of a map
//   camera           Camera::pushSwap + temperatureMap
//   summary          Session::pushSwap without regions (the whole-frame summary)
//   4 regions        Session::pushSwap, box, ellipse, line and polygon, p95
//   4 regions, own   the same, two of them with their own object parameters
//   earlier form     push, map, a pixel-by-pixel summary and the regions on
//                    the map with sorting (what the session did before it
//                    counted table indices), for the side-by-side figure
// Prints the median per frame of each and its ratio to the map alone.
//   qzrad_session_bench [rounds] [frames per round]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "qzrad.h"
#include "qzrad/camera.hpp"
#include "qzrad/region_text.hpp"
#include "qzrad/session.hpp"
#include "qzsim.h"

namespace {

using Clock = std::chrono::steady_clock;

// Sorts a copy. An even count gives the upper of the two middle values (index 2 of 4), and v must
// hold at least one value.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The summary as the session computed it before: one pixel at a time.
qzrad::FrameSummary summaryByPixel(const std::vector<float> &map, const uint16_t *gray, int width, int height, int32_t first,
                                   int32_t last) {
    qzrad::FrameSummary s;
    const size_t n = static_cast<size_t>(width) * height;
    s.pixels = n;
    double sum = 0.0;
    size_t finite = 0, iMin = 0, iMax = 0;
    // Starting from plus and minus infinity lets the first number met set both extremes.
    float lo = std::numeric_limits<float>::infinity(), hi = -lo;
    for (size_t i = 0; i < n; ++i) {
        const float v = map[i];
        // Only NaN differs from itself. Such pixels are left out of the extremes and the sum, and
        // the mean is divided by the count of the others, not by n.
        if (!(v == v)) continue;
        ++finite;
        sum += v;
        // The strict comparisons keep the first pixel in row order when values tie. The check in
        // main compares positions too, so the tie rule matters.
        if (v < lo) lo = v, iMin = i;
        if (v > hi) hi = v, iMax = i;
    }
    s.minC = lo;
    s.maxC = hi;
    s.meanC = sum / static_cast<double>(finite);
    // Turns the running index back into column and row: at width 640, index 1285 is x = 5, y = 2.
    s.minAt = {static_cast<int>(iMin % width), static_cast<int>(iMin / width)};
    s.maxAt = {static_cast<int>(iMax % width), static_cast<int>(iMax / width)};
    // This pass counts on the raw grays, so pixels whose map value is NaN are counted as well.
    // Grays equal to first or last are in range.
    for (size_t i = 0; i < n; ++i) {
        s.belowRange += gray[i] < first;
        s.aboveRange += gray[i] > last;
    }
    return s;
}

// Kept out of line so that the loop stays a function of its own and is not merged into its caller.
// The mask keeps 14 bits, so a table of 16384 entries is never overrun; a larger gray wraps (16384
// reads entry 0) where a clamp would hold it at the end.
__attribute__((noinline)) void plainLookup(const uint16_t *frame, const float *table, float *out, size_t n) {
    for (size_t i = 0; i < n; ++i) out[i] = table[frame[i] & 16383u];
}

} // namespace

int main(int argc, char **argv) {
    // With an odd number of rounds, median() returns the true middle value.
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 31;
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
    const int w = sp.width, h = sp.height;
    // Image pixels only, 327680 of them; the information rows that follow the image in a raw frame
    // are not part of the map.
    const size_t n = static_cast<size_t>(w) * h;
    const qzrad::Calibration cal = qzrad::Calibration::fromBytes(calib);

    const qzrad::ObjectParams obj{0.97, 20.0, 10.0}, painted{0.9, 22.0, 10.0};
    std::vector<qzrad::Region> regions;
    for (const char *text : {"box:b:100,80,200,150", "ellipse:e:320,200,240,200", "line:l:0,256,639,300",
                             "polygon:p:20,300,200,320,120,500"})
        regions.push_back(qzrad::parseRegion(text, obj));
    // The box and the line get the second set of object parameters, while the ellipse and the
    // polygon keep obj.
    std::vector<qzrad::Region> own = regions;
    own[0].with(painted);
    own[2].with(painted);

    // One camera for each way of measuring, so that frames pushed in one case do not change the
    // state another case works from.
    qzrad::Camera mapCam(cal, w, h), camCam(cal, w, h), sumCam(cal, w, h), regCam(cal, w, h), ownCam(cal, w, h), oldCam(cal, w, h);
    qzrad::Session summary(sumCam, {});
    qzrad::SessionSetup setup;
    setup.regions = regions;
    setup.percentiles = {95};
    qzrad::Session four(regCam, setup);
    // Only the regions change between the two sessions; the percentile list stays as set above.
    setup.regions = own;
    qzrad::Session fourOwn(ownCam, setup);
    qzrad::RegionSet oldSet(regions, w, h);
    qzrad::StatsOptions oldOptions;
    oldOptions.percentiles = {95};

    // bufs[1] to bufs[5] belong to cases 2 to 6 and are refilled before each push. bufs[0] feeds
    // mapCam once and later serves to time the copy.
    std::vector<std::vector<uint16_t>> bufs(6, frames[0]);
    // mapCam gets this one frame and no other, so the references taken below keep describing the
    // same frame and table throughout the timing.
    mapCam.pushSwap(bufs[0]);
    mapCam.temperatureMap();
    std::vector<float> mapOut(n);
    const std::vector<uint16_t> &mapFrame = mapCam.lastFrame();
    const std::vector<float> &table = mapCam.table();

    // The same statistics from both forms first.
    {
        // Each form gets its own copy of the same frame, because pushSwap works on the caller's
        // buffer.
        std::vector<uint16_t> a = frames[1], b = frames[1];
        const qzrad::FrameResult &r = four.pushSwap(a);
        oldCam.pushSwap(b);
        const std::vector<float> &m = oldCam.temperatureMap();
        const auto g = oldCam.inRangeGrays();
        // The function ignores the region it is given and returns the same view, so all four
        // regions are measured on one map.
        const qzrad::FrameStats fs = oldSet.measure(
            0, 0, [&](const qzrad::Region &) { return qzrad::FrameView{m.data(), oldCam.frameData(), w, h, g.first, g.last}; },
            oldOptions);
        const qzrad::FrameSummary s = summaryByPixel(m, oldCam.frameData(), w, h, g.first, g.last);
        // The whole-frame summary must agree exactly, the mean included, so a change in the order
        // of summing in either form can make the check fail.
        bool same = s.minC == r.whole.minC && s.maxC == r.whole.maxC && s.minAt == r.whole.minAt && s.maxAt == r.whole.maxAt &&
                    s.meanC == r.whole.meanC && s.belowRange == r.whole.belowRange && s.aboveRange == r.whole.aboveRange;
        for (size_t k = 0; k < fs.regions.size(); ++k) {
            // Extremes, median and percentile must be equal. Mean and standard deviation rest on
            // sums whose rounding depends on the order of the terms, so they may differ by less
            // than 1e-9.
            const qzrad::RegionStats &x = fs.regions[k], &y = r.regions.regions[k];
            same = same && x.minC == y.minC && x.maxC == y.maxC && x.medianC == y.medianC &&
                   x.percentiles[0].valueC == y.percentiles[0].valueC && std::fabs(x.meanC - y.meanC) < 1e-9 &&
                   std::fabs(x.stdC - y.stdC) < 1e-9;
        }
        std::printf("check: the session's summary and statistics equal the earlier form's: %s\n", same ? "yes" : "NO");
        // Stops before any timing, since times of forms that disagree could not be compared.
        if (!same) return 1;
    }

    // The order must match that of cases below: the index ties a name to its times and also
    // decides which cases have the frame copy taken off.
    const char *names[] = {"map alone (key 2)",
                           "plain lookup table[gray], no clamp",
                           "Camera::pushSwap + temperatureMap",
                           "Session, whole-frame summary only",
                           "Session, 4 regions + p95",
                           "Session, 4 regions + p95, 2 with own object",
                           "earlier form: 4 regions + p95 (sorting)",
                           "  summarise() alone on a map",
                           "  its pixel-by-pixel form",
                           "  Camera::inRangeGrays alone"};
    constexpr int kCases = 10;
    std::vector<std::vector<double>> t(kCases), ratio(kCases);
    // Each case feeds a result into this volatile, so the compiler cannot drop the work as unused.
    volatile double sink = 0;
    std::vector<std::function<void(int)>> cases = {
        [&](int) {
            QZ_TempMapInput in{mapFrame.data(), table.data()};
            // Sizes are in bytes: the output holds 327680 floats, 1310720 bytes.
            QZ_SubFunction(mapCam.handle(), QZ_SUB_TEMP_MAP, &in, sizeof in, mapOut.data(), static_cast<int32_t>(n * 4), 0);
            sink = sink + mapOut[1000];
        },
        [&](int) {
            // Same frame, table and output as the case before, so the two differ only in the
            // lookup itself.
            plainLookup(mapFrame.data(), table.data(), mapOut.data(), n);
            sink = sink + mapOut[1000];
        },
        [&](int i) {
            // Cycles through the 8 frames by i. Each round starts again at frame 0, so all rounds
            // see the same sequence.
            bufs[1] = frames[static_cast<size_t>(i) % frames.size()];
            camCam.pushSwap(bufs[1]);
            sink = sink + camCam.temperatureMap()[1000];
        },
        [&](int i) {
            bufs[2] = frames[static_cast<size_t>(i) % frames.size()];
            sink = sink + summary.pushSwap(bufs[2]).whole.meanC;
        },
        [&](int i) {
            bufs[3] = frames[static_cast<size_t>(i) % frames.size()];
            sink = sink + four.pushSwap(bufs[3]).regions.regions[0].medianC;
        },
        [&](int i) {
            bufs[4] = frames[static_cast<size_t>(i) % frames.size()];
            sink = sink + fourOwn.pushSwap(bufs[4]).regions.regions[0].medianC;
        },
        [&](int i) {
            bufs[5] = frames[static_cast<size_t>(i) % frames.size()];
            oldCam.pushSwap(bufs[5]);
            const std::vector<float> &m = oldCam.temperatureMap();
            const auto g = oldCam.inRangeGrays();
            // The summary and the regions each walk the map separately here.
            const qzrad::FrameSummary s = summaryByPixel(m, oldCam.frameData(), w, h, g.first, g.last);
            const qzrad::FrameStats fs = oldSet.measure(
                0, 0, [&](const qzrad::Region &) { return qzrad::FrameView{m.data(), oldCam.frameData(), w, h, g.first, g.last}; },
                oldOptions);
            sink = sink + s.meanC + fs.regions[0].medianC;
        },
        [&](int) {
            // The gray bounds are fixed, and the same as in the next case, so that finding them is
            // not part of either time; the last case times that step alone.
            sink = sink + qzrad::summarise(mapCam.temperatureMap(), mapFrame.data(), w, h, 100, 16000).meanC;
        },
        [&](int) { sink = sink + summaryByPixel(mapCam.temperatureMap(), mapFrame.data(), w, h, 100, 16000).meanC; },
        [&](int) { sink = sink + mapCam.inRangeGrays().first; },
    };
    // The copy of a frame into the stream's buffer is part of every
    // pushSwap case; it is timed on its own and taken off.
    // QZ_BENCH_CASE=k times case k beside the map only (for a profiler).
    const int only = std::getenv("QZ_BENCH_CASE") ? std::atoi(std::getenv("QZ_BENCH_CASE")) : -1;
    std::vector<double> copyT;
    for (int r = 0; r < rounds; ++r) {
        auto c0 = Clock::now();
        // Measured anew in each round, with the same cycle of frames as the cases, so the amount
        // taken off reflects the conditions of that round.
        for (int i = 0; i < perRound; ++i) bufs[0] = frames[static_cast<size_t>(i) % frames.size()];
        copyT.push_back(std::chrono::duration<double, std::micro>(Clock::now() - c0).count() / perRound);
        // A case skipped by the filter keeps 0 here and is printed as 0.
        std::vector<double> us(kCases);
        for (int c = 0; c < kCases; ++c) {
            // Case 0 always runs, because its time divides every ratio.
            if (only >= 0 && c != 0 && c != only) continue;
            auto t0 = Clock::now();
            for (int i = 0; i < perRound; ++i) cases[static_cast<size_t>(c)](i);
            us[static_cast<size_t>(c)] = std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / perRound;
            // Only cases 2 to 6 copy a frame. For example, 24000 us for 20 calls is 1200 us per
            // frame, and a copy of 50 us leaves 1150 us.
            if (c >= 2 && c <= 6) us[static_cast<size_t>(c)] -= copyT.back();
        }
        for (int c = 0; c < kCases; ++c) {
            t[static_cast<size_t>(c)].push_back(us[static_cast<size_t>(c)]);
            // Each time is divided by the map's time from the same round, so slow changes in
            // machine speed largely cancel. The printed figure is the median of these ratios,
            // which need not equal the ratio of the printed medians.
            ratio[static_cast<size_t>(c)].push_back(us[static_cast<size_t>(c)] / us[0]);
        }
    }
    std::printf("640x512, noise 4 grays, %d rounds of %d frames, median per frame (frame copies taken off: %.1f us)\n", rounds,
                perRound, median(copyT));
    std::printf("%-48s %10s %10s\n", "case", "us", "x map");
    for (int c = 0; c < kCases; ++c)
        std::printf("%-48s %10.1f %10.2f\n", names[c], median(t[static_cast<size_t>(c)]), median(ratio[static_cast<size_t>(c)]));
    return 0;
}
