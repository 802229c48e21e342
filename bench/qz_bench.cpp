// qzrad benchmarks: every case runs the library and the alternative a host
// would otherwise use, interleaved in the same iterations on the same frame
// of the simulated camera core, so the ratio of the two holds on a noisy
// machine. Google Benchmark reports each case (median of repetitions); a
// table of the ratios against their targets is printed at the end.
//
//   qzrad_bench [--benchmark_filter=...] [--benchmark_repetitions=N]
//   QZ_BENCH_LIB_ONLY=1 qzrad_bench ...    library side only, for a profiler
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "base/qz_param.h"
#include "peers.h"
#include "products/products.h"
#include "qzrad.h"
#include "qzsim.h"
#include "radiometry/radiometry.h"
#include "scene/scene.h"

#ifdef QZ_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

using Clock = std::chrono::steady_clock;
// Status that the error texts turn into a "not built yet" remark; other codes are printed as a
// bare number.
constexpr int32_t kNotBuilt = -999;

// ---- Host side: one instance in two blocks of its own -------------------

class Host {
public:
    // Asks the library for its two block sizes, allocates and zeroes them, then creates the
    // instance inside them. A constructor cannot return the failure, so it stays in status_ and
    // handle_ may still be null; callers check status() before using the instance.
    Host(int w, int h, uint32_t fsMapMemFlag = 0) {
        QZ_CreateParam cp{w, h, fsMapMemFlag};
        QZ_MemTab tab[2];
        std::memset(tab, 0, sizeof tab);
        status_ = QZ_GetMemSize(&cp, tab);
        if (status_ != QZ_OK) return;
        for (int i = 0; i < 2; ++i) {
            blocks_[i] = std::aligned_alloc(128, tab[i].size);
            if (blocks_[i] == nullptr) std::abort();
            // Zeroing also touches the pages, so their first-use cost falls here and not in a
            // timed call.
            std::memset(blocks_[i], 0, tab[i].size);
            tab[i].base = blocks_[i];
        }
        status_ = QZ_Create(&cp, tab, &handle_);
    }
    // Frees the memory under the instance. The benchmark closures hold a shared_ptr to their Host,
    // so this runs after the last closure that uses the handle is gone. Blocks that were not
    // allocated are null, which free accepts.
    ~Host() {
        std::free(blocks_[0]);
        std::free(blocks_[1]);
    }
    // A copy would free the same two blocks a second time.
    Host(const Host &) = delete;
    Host &operator=(const Host &) = delete;

    void *handle() const { return handle_; }
    // Views the handle as the library's internal state, which the checks and some cases read
    // directly. It depends on the handle being a pointer to QZ_Param.
    QZ_Param *param() const { return static_cast<QZ_Param *>(handle_); }
    int32_t status() const { return status_; }
    // Records the first failure; later steps are skipped.
    void step(int32_t s, const char *what) {
        // The library call is an argument, so it has already run by the time this test is made;
        // only the recording is skipped. A caller that must not make the call after a failure
        // tests status() itself, as set() and measuringHost do.
        if (status_ == QZ_OK && s != QZ_OK) {
            status_ = s;
            failedStep_ = what;
        }
    }
    // Sends one id and value record, and does nothing once the host has failed. All ids share one
    // step name, so an error text does not tell which parameter was refused.
    void set(uint32_t id, int32_t v) {
        if (status_ != QZ_OK) return;
        QZ_ParamRec rec{id, v};
        step(QZ_SetConfig(handle_, QZ_CFG_SET_PARAM, &rec, sizeof rec), "runtime parameter");
    }
    // Meaningful only after a failure: on a healthy host the step name is still the initial
    // "instance creation".
    std::string error() const {
        return std::string(failedStep_) + " failed with status " + std::to_string(status_) +
               (status_ == kNotBuilt ? " (not built yet)" : "");
    }

private:
    void *blocks_[2] = {nullptr, nullptr};
    void *handle_ = nullptr;
    int32_t status_ = QZ_OK;
    const char *failedStep_ = "instance creation";
};

// ---- Frames of the simulated camera ---------------------------------------

// Size-of-source calibration for the labelling cases: band segmentation
// with region geometry (tagDiameter 1), a 20-pixel calibration object and a
// segmentation threshold of 60 grays (about 0.9 K at body temperature).
constexpr float kSSEScale = 0.5f, kSSEPower = 1.0f, kTagDiameter = 1.0f, kCalibObjDiameter = 20.0f,
                kSegThrd = 60.0f;

// Owns one simulated frame, its calibration and a variant with small targets. The benchmark
// closures keep raw pointers into these vectors, so a Scene must stay in place and its image
// vectors must not be resized once a case has been made from it.
struct Scene {
    int w = 0, h = 0;
    qzsim::CameraModel cam;
    qzsim::SceneParams params;
    qzsim::Frame frame;
    std::vector<uint8_t> calib;
    std::vector<uint16_t> spots;  // the frame with small targets at face temperature added
    int spotCount = 0;
    uint16_t faceGray = 0;
    const uint16_t *image() const { return frame.raw.data(); }
    std::size_t pixels() const { return std::size_t(w) * h; }
};

// The copy avoids an unaligned float store at an arbitrary byte offset. There is no bounds check:
// at + 4 must lie within the buffer.
void putFloat(std::vector<uint8_t> &b, std::size_t at, float v) { std::memcpy(b.data() + at, &v, sizeof v); }

// Renders the frame, patches the size-of-source values into the calibration bytes and then stamps
// the spots. Emissivity 0.97, reflected temperature 23 and distance 2 are set again in
// measuringHost and pointOps; change them together, or the library measures under other conditions
// than the scene was rendered with.
std::unique_ptr<Scene> makeScene(int w, int h) {
    auto s = std::make_unique<Scene>();
    s->w = w;
    s->h = h;
    s->params.width = w;
    s->params.height = h;
    s->params.emissivity = 0.97;
    s->params.reflectedTemp = 23.0;
    s->params.distance = 2.0;
    s->params.range = 0;
    s->params.noiseSigma = 4.0;
    s->params.seed = 7;
    const qzsim::Scene scene = qzsim::makeScene(s->cam, s->params);
    s->frame = qzsim::renderFrame(s->cam, scene, 0);
    s->calib = qzsim::buildCalibration(s->cam);
    // Start of the 32-byte record for the chosen range. With range 0 this is 8620, so the five
    // floats below fill bytes 8632 to 8651.
    const std::size_t rec = 8620 + 32 * static_cast<std::size_t>(s->params.range);  // lens 0
    putFloat(s->calib, rec + 12, kSSEScale);
    putFloat(s->calib, rec + 16, kSSEPower);
    putFloat(s->calib, rec + 20, kTagDiameter);
    putFloat(s->calib, rec + 24, kCalibObjDiameter);
    putFloat(s->calib, rec + 28, kSegThrd);
    // Gray of a 35 degree target under these scene settings. It serves as the spot level, the
    // reference gray for labelling, the target gray of the background case and the centre of the
    // region gray window.
    s->faceGray = static_cast<uint16_t>(std::lround(qzsim::sceneGray(s->cam, s->params, 35.0)));

    // Small round targets (radius 3) at face temperature on a grid over the
    // background, keeping the detector noise of each pixel.
    const long bkg = std::lround(qzsim::sceneGray(s->cam, s->params, scene.background));
    s->spots.assign(s->image(), s->image() + s->pixels());
    // Each spot opens two provisional labels in the library's first pass;
    // 100 of them stay inside its 254 one-byte labels.
    constexpr int r = 3, margin = 6, step = 18, maxSpots = 100;
    // Centres start at 9 and step by 18, filled row by row from the top. A 640 x 512 frame offers
    // 28 rows of 35 positions, far above the cap of 100, so the spots gather in the upper part.
    // Neighbouring spots are 7 pixels wide with 11 between them and cannot join into one region.
    for (int cy = step / 2; cy + margin < h && s->spotCount < maxSpots; cy += step)
        for (int cx = step / 2; cx + margin < w && s->spotCount < maxSpots; cx += step) {
            // A position is free when the 13 x 13 window around it holds background alone, marked
            // by a negative owner. The margin of 6 keeps a spot of radius 3 clear of the scene's
            // objects and of the frame edge.
            bool free = cy >= margin && cx >= margin;
            for (int y = cy - margin; free && y <= cy + margin; ++y)
                for (int x = cx - margin; free && x <= cx + margin; ++x)
                    free = scene.owner[std::size_t(y) * w + x] < 0;
            if (!free) continue;
            for (int y = cy - r; y <= cy + r; ++y)
                for (int x = cx - r; x <= cx + r; ++x)
                    if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r) {
                        const std::size_t i = std::size_t(y) * w + x;
                        // Moves the pixel's deviation from the background level on to the face
                        // level. With a background of 5000 and a face gray of 6000, a pixel of
                        // 5003 becomes 6003. The signed type matters, since a pixel below the
                        // background gives a negative difference.
                        s->spots[i] = static_cast<uint16_t>(s->faceGray + (long(s->spots[i]) - bkg));
                    }
            ++s->spotCount;
        }
    return s;
}

// Builds the scene of a size on first request and shares it between the cases of that size. The
// map holds pointers, and its entries stay until the program ends, so the reference and the raw
// image pointers taken from it remain valid throughout the benchmark run.
Scene &sceneFor(int w, int h) {
    static std::map<std::pair<int, int>, std::unique_ptr<Scene>> scenes;
    auto &slot = scenes[{w, h}];
    if (!slot) slot = makeScene(w, h);
    return *slot;
}

// A measuring instance for a scene: calibration, the host's settings and the
// first frame (telemetry, coefficients, base gray).
std::shared_ptr<Host> measuringHost(Scene &s, uint32_t fsMapMemFlag = 0) {
    // A host is returned even when a step failed. Callers test status() and pass error() on as the
    // reason for skipping the case.
    auto host = std::make_shared<Host>(s.w, s.h, fsMapMemFlag);
    // The load gets a local copy, so the scene's cached calibration stays as built whatever the
    // call does with its buffer.
    std::vector<uint8_t> calib = s.calib;
    host->step(QZ_SetConfig(host->handle(), QZ_CFG_CALIB, calib.data(), static_cast<int32_t>(calib.size())),
               "calibration load (key 6)");
    host->set(14, 0);      // air temperature from the information rows
    // Emissivity, temperature and distance are passed in thousandths: 970 is 0.97, 23000 is 23
    // degC and 2000 is 2 m.
    host->set(19, 970);    // table emissivity 0.97
    host->set(34, 23000);  // table reflected temperature 23 degC
    host->set(7, 2000);    // distance 2 m
    if (host->status() == QZ_OK)
        host->step(QZ_SetConfig(host->handle(), QZ_CFG_FRAME, s.frame.raw.data(),
                                static_cast<int32_t>(s.frame.raw.size() * sizeof(uint16_t))),
                   "frame (key 7)");
    return host;
}

// ---- Pairs and their results ----------------------------------------------

struct Ops {
    // The closures own what they use through captured shared pointers, so clearing lib and peer
    // releases the instance and its buffers.
    std::function<void()> lib;
    std::function<void()> peer;  // empty: absolute figure only
    std::string check;           // what was verified about the two outputs
    std::string error;           // non-empty: the case cannot run
};

// One registered case: its labels for the summary, its targets, the recipe that builds it and the
// samples taken so far. The ops are built at the first run, so a case left out by the filter
// allocates nothing.
struct Pair {
    std::string name, frame, lib, peer;
    double maxRatio = 0.0;  // target: library / peer time at most this (0 = none)
    double maxLibUs = 0.0;  // target without a peer: library time at most this (0 = none)
    std::function<Ops()> make;
    Ops ops;
    bool made = false;
    // Mean time per iteration, one entry for each runPair call that iterated. Google Benchmark
    // also calls the function while it looks for a suitable iteration count, and those calls add
    // entries too. peerNs stays empty when the peer does not run.
    std::vector<double> libNs, peerNs;
};

// The registered benchmarks refer to their case by position in this vector, so entries must not be
// removed or reordered after registration.
std::vector<Pair> &pairs() {
    static std::vector<Pair> all;
    return all;
}

// Takes a copy because it sorts. An even count averages the two middle values, so 1, 2, 4, 9 gives
// 3; an empty list gives 0.
double median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

void runPair(benchmark::State &st, std::size_t index) {
    // The repetitions of a case run one after the other: the buffers of the
    // previous case (up to 64 MB for the cold maps) go when the next starts.
    static std::size_t previous = SIZE_MAX;
    // Clearing the closures frees the memory but leaves made, check and error in place, which
    // printSummary still needs. The initial SIZE_MAX fails the range test, so the first call
    // releases nothing.
    if (previous != index && previous < pairs().size()) {
        pairs()[previous].ops.lib = nullptr;
        pairs()[previous].ops.peer = nullptr;
    }
    previous = index;
    Pair &pr = pairs()[index];
    // Builds the case at its first run, and again if its closures were released in the meantime. A
    // case with an error is not retried, since its missing closures are then expected.
    if (!pr.made || (pr.ops.error.empty() && !pr.ops.lib)) {
        pr.ops = pr.make();
        pr.made = true;
    }
    if (!pr.ops.error.empty()) {
        // No sample is stored on this path, so the case gets no row in the summary table; its
        // error appears in the list of checks.
        st.SkipWithError(pr.ops.error.c_str());
        return;
    }
    // QZ_BENCH_LIB_ONLY=1 leaves the peers out, for profiling the library.
    static const bool libOnly = std::getenv("QZ_BENCH_LIB_ONLY") != nullptr;
    const bool withPeer = pr.ops.peer && !libOnly;
    double lib = 0.0, peer = 0.0;
    int64_t n = 0;
    // Both sides run back to back within an iteration, so a slow spell of the machine tends to hit
    // both. The middle clock reading ends one interval and starts the other. Without a peer the
    // second interval is nearly empty and is not recorded.
    for (auto _ : st) {
        const auto t0 = Clock::now();
        pr.ops.lib();
        const auto t1 = Clock::now();
        if (withPeer) pr.ops.peer();
        const auto t2 = Clock::now();
        benchmark::ClobberMemory();
        const double a = std::chrono::duration<double, std::nano>(t1 - t0).count();
        const double b = std::chrono::duration<double, std::nano>(t2 - t1).count();
        lib += a;
        peer += b;
        ++n;
        // The framework is given the sum of both sides, so its time column and its minimum run
        // time cover library and peer together. The separate figures are in the counters.
        st.SetIterationTime((a + b) * 1e-9);
    }
    // Without an iteration there is no mean to form, and the divisions below would have a zero
    // divisor.
    if (n == 0) return;
    st.counters["lib_us"] = lib / n * 1e-3;
    pr.libNs.push_back(lib / n);
    if (withPeer) {
        st.counters["peer_us"] = peer / n * 1e-3;
        // Both sums cover the same iterations, so their quotient is also the ratio of the two
        // means.
        st.counters["ratio"] = lib / peer;
        pr.peerNs.push_back(peer / n);
    }
}

// Takes a ratio target only. A case judged by absolute time has maxLibUs set on the vector's last
// entry right after this call.
void addPair(std::string name, std::string frame, std::string lib, std::string peer, double maxRatio,
             std::function<Ops()> make) {
    Pair pr;
    pr.name = std::move(name);
    pr.frame = std::move(frame);
    pr.lib = std::move(lib);
    pr.peer = std::move(peer);
    pr.maxRatio = maxRatio;
    pr.make = std::move(make);
    pairs().push_back(std::move(pr));
}

std::string sizeName(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

// The format must consume exactly one double. Text beyond 63 characters is cut off.
std::string fmt(const char *f, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, f, v);
    return buf;
}

// ---- Whole-frame temperature (frame service key 2) -------------------------

// Bandwidth: the plain pass on the same frame and output, warm in the
// caches as the benchmark loop leaves them. Cold: both sides rotate through
// their own copies of the frame and their own outputs, 64 MB together, so
// every frame comes from memory as a camera stream delivers it.
enum class MapPeer { Bandwidth, Cold, OpenCV };

// The table of the current state (key 1) in a host buffer, built with
// tableU16Flag = u16.
std::shared_ptr<std::vector<uint8_t>> buildTable(Host &host, Scene &s, bool u16) {
    // 16384 entries of 4 bytes, enough for the float form; the u16 form uses the first 32768
    // bytes. The vector is returned on failure as well, with the reason in the host's status. The
    // format flag set next stays on the host, so later calls on it work in the same format.
    auto table = std::make_shared<std::vector<uint8_t>>(65536);
    host.set(33, u16 ? 1 : 0);
    if (host.status() != QZ_OK) return table;
    QZ_TableOutput out{};
    out.table = table->data();
    host.step(QZ_SubFunction(host.handle(), QZ_SUB_TABLE, const_cast<uint16_t *>(s.image()),
                             static_cast<uint32_t>(s.pixels() * 2), &out, sizeof out, 0),
              "table build (key 1)");
    return table;
}

// Builds a table on the scene's frame, maps the frame once and compares the result with a direct
// lookup before choosing the peer. A mismatch is reported in check and does not stop the timing,
// so read the checks along with the ratios.
Ops mapOps(Scene &s, bool u16, MapPeer peerKind) {
    Ops ops;
    auto host = measuringHost(s);
    auto table = buildTable(*host, s, u16);
    if (host->status() != QZ_OK) {
        ops.error = host->error();
        return ops;
    }
    const std::size_t n = s.pixels();
    auto input = std::make_shared<QZ_TempMapInput>();
    // The input record holds raw pointers. The frame belongs to the cached scene, while the table
    // lives through the closure below, which captures it although its body does not name it.
    input->frame = s.image();
    input->table = table->data();
    auto out = std::make_shared<std::vector<float>>(n);
    auto peerOut = std::make_shared<std::vector<float>>(n);
    void *h = host->handle();
    // A failing call aborts the program, because a quick error return would otherwise be timed as
    // a fast result.
    ops.lib = [host, input, out, table, n, h]() {
        if (QZ_SubFunction(h, QZ_SUB_TEMP_MAP, input.get(), sizeof *input, out->data(),
                           static_cast<int32_t>(n * 4), 0) != QZ_OK)
            std::abort();
        benchmark::DoNotOptimize(out->data());
    };
    ops.lib();

    // The map must be the straightforward lookup of every pixel (the table
    // was built on this frame, so the base gray has not drifted).
    std::vector<uint8_t> expect(n * 4, 0);
    const uint16_t *img = s.image();
    for (std::size_t i = 0; i < n; ++i) {
        // The u16 form fills the first 2 n bytes with codes and is expected to leave zeros in the
        // other 2 n. The comparison covers the whole output, so it checks that tail too.
        if (u16)
            std::memcpy(expect.data() + 2 * i, table->data() + 2 * img[i], 2);
        else
            std::memcpy(expect.data() + 4 * i, table->data() + 4 * img[i], 4);
    }
    const bool same = std::memcmp(expect.data(), out->data(), n * 4) == 0;
    ops.check = same ? "map = table[gray] for every pixel" : "MISMATCH: map differs from table[gray]";

    if (peerKind == MapPeer::Cold) {
        struct Rotation {
            std::vector<std::vector<uint16_t>> frames;
            std::vector<std::vector<float>> outs;
            std::size_t next = 0;
        };
        const std::size_t slotBytes = n * (2 + 4);
        // Frames and outputs of both sides together come to about 64 MB. At 640 x 512 a slot takes
        // 1966080 bytes, which gives 17 slots per side; at 384 x 288 it is 50. The minimum of 4
        // keeps the rotation going for much larger frames.
        const std::size_t slots = std::max<std::size_t>(4, (std::size_t{64} << 20) / (2 * slotBytes));
        // Separate rotations stop one side from loading into the caches the data that the other is
        // about to read.
        auto mine = std::make_shared<Rotation>(), theirs = std::make_shared<Rotation>();
        for (auto *r : {mine.get(), theirs.get()})
            for (std::size_t k = 0; k < slots; ++k) {
                r->frames.emplace_back(img, img + n);
                // Filling the outputs with zeros touches their pages ahead of the timed writes.
                r->outs.emplace_back(n, 0.0f);
            }
        void *hh = host->handle();
        // Replaces the in-cache closure used for the check. Each call takes the next frame and
        // output, and the index wraps after the last slot.
        ops.lib = [host, table, mine, n, hh]() {
            Rotation &r = *mine;
            const uint16_t *f = r.frames[r.next].data();
            float *o = r.outs[r.next].data();
            r.next = (r.next + 1) % r.frames.size();
            QZ_TempMapInput in{f, table->data()};
            if (QZ_SubFunction(hh, QZ_SUB_TEMP_MAP, &in, sizeof in, o, static_cast<int32_t>(n * 4), 0) != QZ_OK)
                std::abort();
            benchmark::DoNotOptimize(o);
        };
        ops.peer = [theirs, n, u16]() {
            Rotation &r = *theirs;
            const uint16_t *f = r.frames[r.next].data();
            float *o = r.outs[r.next].data();
            r.next = (r.next + 1) % r.frames.size();
            // The u16 pass views the float buffer as 2 n codes and writes the whole of it, so both
            // forms store 4 bytes per pixel.
            if (u16)
                qzbench::copyPassU16(f, reinterpret_cast<uint16_t *>(o), n);
            else
                qzbench::widenPass(f, o, n);
            benchmark::DoNotOptimize(o);
        };
        ops.lib();
        ops.check += "; " + std::to_string(slots) + " frames and outputs per side";
        return ops;
    }
    if (peerKind == MapPeer::Bandwidth) {
        if (u16)
            ops.peer = [img, peerOut, n]() {
                qzbench::copyPassU16(img, reinterpret_cast<uint16_t *>(peerOut->data()), n);
                benchmark::DoNotOptimize(peerOut->data());
            };
        else
            ops.peer = [img, peerOut, n]() {
                qzbench::widenPass(img, peerOut->data(), n);
                benchmark::DoNotOptimize(peerOut->data());
            };
        return ops;
    }
#ifdef QZ_BENCH_OPENCV
    // cv::LUT takes 8-bit indices and 256 entries only; a 14-bit table is
    // looked up in OpenCV with cv::remap, nearest neighbour, the table as a
    // one-row image and the grays as x coordinates.
    struct CvState {
        cv::Mat frame, table, mapX, mapY, dst;
    };
    auto cvs = std::make_shared<CvState>();
    cvs->frame = cv::Mat(s.h, s.w, CV_16U, const_cast<uint16_t *>(img));
    // A header over the existing bytes, not a copy. The peer closure does not own the table; it
    // stays alive because ops.lib holds it and runPair clears both closures together.
    cvs->table = cv::Mat(1, 16384, u16 ? CV_16U : CV_32F, table->data());
    // The table image has one row, so the y coordinate is 0 for each pixel.
    cvs->mapY = cv::Mat::zeros(s.h, s.w, CV_32F);
    ops.peer = [cvs]() {
        // The conversion to coordinates is part of the peer's time, because a host would need it
        // for each new frame. Grays up to 16383 are exact as floats, so the nearest neighbour is
        // the entry itself.
        cvs->frame.convertTo(cvs->mapX, CV_32F);
        cv::remap(cvs->table, cvs->dst, cvs->mapX, cvs->mapY, cv::INTER_NEAREST, cv::BORDER_REPLICATE);
        benchmark::DoNotOptimize(cvs->dst.data);
    };
    ops.peer();
    // For u16 only the first 2 n bytes are compared, as OpenCV writes no zero tail.
    const bool cvSame = std::memcmp(cvs->dst.data, out->data(), n * (u16 ? 2 : 4)) == 0;
    ops.check += cvSame ? "; OpenCV output identical" : "; MISMATCH with OpenCV output";
#else
    ops.error = "built without OpenCV";
#endif
    return ops;
}

// ---- Table build (frame service key 1) -------------------------------------

Ops tableOps(Scene &s, bool u16) {
    // Times repeated table builds against an exact conversion of the whole gray range, then
    // reports how far the table strays from it. The first build in buildTable also sets the format
    // flag that the timed calls rely on.
    Ops ops;
    auto host = measuringHost(s);
    auto table = buildTable(*host, s, u16);
    if (host->status() != QZ_OK) {
        ops.error = host->error();
        return ops;
    }
    void *h = host->handle();
    const uint16_t *img = s.image();
    const uint32_t frameBytes = static_cast<uint32_t>(s.pixels() * 2);
    ops.lib = [host, table, h, img, frameBytes]() {
        QZ_TableOutput out{};
        out.table = table->data();
        if (QZ_SubFunction(h, QZ_SUB_TABLE, const_cast<uint16_t *>(img), frameBytes, &out, sizeof out, 0) != QZ_OK)
            std::abort();
        benchmark::DoNotOptimize(table->data());
    };
    // The host without tables: the exact conversion of every gray with the
    // table's emissivity, reflected temperature, distance and transmittance.
    auto exact = std::make_shared<std::vector<float>>(16384);
    auto codes = std::make_shared<std::vector<uint16_t>>(16384);
    auto statuses = std::make_shared<std::vector<int32_t>>(16384);
    const QZ_Param *p = host->param();
    // Read after the table build, so it is the scale that belongs to the codes in the table.
    const float scale = static_cast<float>(p->tableScale);
    ops.peer = [host, exact, codes, statuses, p, u16, scale]() {
        // A point at the frame centre that takes its conditions from the instance's current state,
        // so table and exact conversion work from the same emissivity, reflected temperature and
        // distance.
        QZ_MeasPoint pt{};
        pt.x = p->width / 2u;
        pt.y = p->height / 2u;
        pt.emiss = p->tableEmiss;
        pt.refTemp = p->tableRefTemp;
        pt.distance = p->atm.distance;
        float *t = exact->data();
        for (uint32_t g = 0; g < 16384; ++g) {
            pt.gray = g;
            // The starting value is absolute zero, which the u16 form below encodes as 0 if the
            // conversion leaves it unchanged.
            float v = -273.15f;
            (*statuses)[g] = QZ_Gray2Temp(&v, p, &pt, p->atm.atmTrsmit);
            t[g] = v;
            // Kelvin times the scale, with the fraction dropped. With a scale of 10, 27 degC is
            // 300.15 K and becomes code 3001.
            if (u16) (*codes)[g] = static_cast<uint16_t>((v + 273.15f) * scale);
        }
        benchmark::DoNotOptimize(t);
        benchmark::DoNotOptimize(codes->data());
    };
    // Both sides must run once before the comparison below, since the peer is what fills exact and
    // statuses.
    ops.lib();
    ops.peer();
    // Interpolation error of the table against the exact conversion, over
    // the grays whose conversion lies inside the range.
    double worst = 0.0;
    for (uint32_t g = 0; g < 16384; ++g) {
        float tv;
        if (u16) {
            uint16_t c;
            std::memcpy(&c, table->data() + 2 * g, 2);
            // Undoes the encoding. The dropped fraction can take up to one code step off the
            // value, so for u16 the reported error includes this rounding as well as the
            // interpolation.
            tv = static_cast<float>(c) / scale - 273.15f;
        } else {
            std::memcpy(&tv, table->data() + 4 * g, 4);
        }
        const float ev = (*exact)[g];
        if ((*statuses)[g] == QZ_OK) worst = std::max(worst, std::fabs(double(tv) - double(ev)));
    }
    ops.check = "table vs exact conversion: max " + fmt("%.4f", worst) + " K inside the range";
    return ops;
}

// ---- Point measurement (QZ_Process) -----------------------------------------

Ops pointOps(Scene &s, uint32_t mode, std::size_t count) {
    // Measures the same points with QZ_Process and with the double-precision formulas. Mode 0 goes
    // from gray to temperature and mode 1 from temperature to gray.
    Ops ops;
    auto host = measuringHost(s);
    if (host->status() != QZ_OK) {
        ops.error = host->error();
        return ops;
    }
    auto pts = std::make_shared<std::vector<QZ_MeasPoint>>(count);
    const std::size_t n = s.pixels();
    for (std::size_t i = 0; i < count; ++i) {
        // Spreads the points evenly, starting half a step in. For 100 points on 327680 pixels the
        // first two are pixels 1638 and 4914; a single point lands on pixel 163840, which is row
        // 256, column 0.
        const std::size_t at = (i * n) / count + n / (2 * count);
        QZ_MeasPoint &pt = (*pts)[i];
        pt.gray = s.image()[at];
        pt.x = static_cast<uint32_t>(at % s.w);
        pt.y = static_cast<uint32_t>(at / s.w);
        // Gray and true temperature are both filled in, so one set of points can serve as input in
        // either mode.
        pt.temp = s.frame.truth[at];
        pt.tempInt = static_cast<int32_t>(pt.temp * 10000.0f);
        pt.emiss = 0.97f;
        pt.refTemp = 23.0f;
        pt.distance = 2.0f;
    }
    // Copied before the first library call, so the peer starts from the original inputs and not
    // from the library's results.
    auto peerPts = std::make_shared<std::vector<QZ_MeasPoint>>(*pts);
    void *h = host->handle();
    ops.lib = [host, pts, h, mode]() {
        if (QZ_Process(h, mode, pts->data(), static_cast<uint32_t>(pts->size())) != QZ_OK) std::abort();
        benchmark::DoNotOptimize(pts->data());
    };
    ops.lib();
    // Taken after the first QZ_Process call, so the peer works from the state that call leaves
    // behind. It is captured by value and does not follow later changes in the instance.
    const qzbench::PointModel model = qzbench::pointModelOf(h);
    ops.peer = [peerPts, model, mode]() {
        double maxT = 0.0;
        if (mode == 0)
            benchmark::DoNotOptimize(qzbench::grayToTempDouble(model, peerPts->data(), peerPts->size(), &maxT));
        else
            benchmark::DoNotOptimize(qzbench::tempToGrayDouble(model, peerPts->data(), peerPts->size()));
        benchmark::DoNotOptimize(maxT);
    };
    ops.peer();
    double worst = 0.0;
    int statusDiff = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const QZ_MeasPoint &a = (*pts)[i], &b = (*peerPts)[i];
        // Largest difference over the points, in kelvin for mode 0 and in gray steps for mode 1.
        // Points that failed on either side are included.
        worst = std::max(worst, mode == 0 ? std::fabs(double(a.temp) - double(b.temp))
                                          : std::fabs(double(a.gray) - double(b.gray)));
        statusDiff += a.status != b.status;
    }
    ops.check = std::string("library vs double: max ") + fmt(mode == 0 ? "%.1e K" : "%.0f gray", worst) +
                (statusDiff ? ", " + std::to_string(statusDiff) + " statuses differ" : "");
    return ops;
}

// ---- Background gray (frame service key 8) ----------------------------------

Ops bkgOps(Scene &s) {
    // Times the background service of key 8 against a trimmed mean by selection. The peer finds
    // the background gray alone, while the library call also returns a value derived from the
    // frame and the target gray.
    Ops ops;
    auto host = measuringHost(s);
    if (host->status() != QZ_OK) {
        ops.error = host->error();
        return ops;
    }
    auto in = std::make_shared<QZ_BkgTempInput>();
    in->frame = s.image();
    in->pTargetGray = s.faceGray;
    void *h = host->handle();
    float first = 0.0f;
    // A trial call, so that a refused input becomes a readable skip reason; the timed closure
    // could only abort.
    if (int32_t st = QZ_SubFunction(h, QZ_SUB_BKG_TEMP, in.get(), sizeof *in, &first, sizeof first, 0); st != QZ_OK) {
        ops.error = "key 8 failed with status " + std::to_string(st);
        return ops;
    }
    ops.lib = [host, in, h]() {
        float v = 0.0f;
        if (QZ_SubFunction(h, QZ_SUB_BKG_TEMP, in.get(), sizeof *in, &v, sizeof v, 0) != QZ_OK) std::abort();
        benchmark::DoNotOptimize(v);
    };
    const std::size_t n = s.pixels();
    // Allocated once and reused. The peer copies the frame into it on each call, because the
    // selection reorders its input.
    auto work = std::make_shared<std::vector<uint16_t>>(n);
    const uint16_t *img = s.image();
    ops.peer = [work, img, n]() {
        benchmark::DoNotOptimize(qzbench::trimmedMeanNthElement(img, n, 0.05, work->data()));
    };
    // Key 8 does not return the gray, so the check calls the library's own background routine with
    // the same 5 percent share. Both numbers are printed for the reader to compare; nothing here
    // tests them for equality.
    uint16_t libGray = 0;
    (void)QZ_CalcBkgGray(host->param(), img, &libGray, 0.05f);
    const uint16_t peerGray = qzbench::trimmedMeanNthElement(img, n, 0.05, work->data());
    ops.check = "background gray " + std::to_string(libGray) + " (histogram) vs " + std::to_string(peerGray) +
                " (nth_element)";
    return ops;
}

// ---- Labelling (configuration key 8) ----------------------------------------

struct Region {
    // Area and inclusive bounds of one labelled region. The comparisons use all five fields and no
    // label number, because two labellers may number the same regions differently.
    uint32_t area;
    uint16_t top, bottom, left, right;
    bool operator<(const Region &o) const {
        return std::tie(area, top, bottom, left, right) < std::tie(o.area, o.top, o.bottom, o.left, o.right);
    }
    bool operator==(const Region &o) const {
        return std::tie(area, top, bottom, left, right) == std::tie(o.area, o.top, o.bottom, o.left, o.right);
    }
};

// Reads the result of the last labelling from the instance: entry 0 of pLabHist is the region
// count and entry L the area of label L. The bounds are stored in fours from label 1, so label 3
// starts at index 8. The list is sorted so that it can be compared with another labeller's.
std::vector<Region> libRegions(const QZ_Param *p) {
    std::vector<Region> r;
    for (uint32_t L = 1; L <= p->pLabHist[0]; ++L) {
        const uint16_t *b = p->pLabRect + 4 * (L - 1);
        r.push_back({p->pLabHist[L], b[0], b[1], b[2], b[3]});
    }
    std::sort(r.begin(), r.end());
    return r;
}

// Key8 times the whole configuration call, segmentation included. Labeller times the labelling
// step alone on a mask prepared beforehand.
enum class LabelCase { Key8, Labeller };

Ops labelOps(Scene &s, bool spots, LabelCase which) {
    Ops ops;
    auto host = measuringHost(s);
    host->set(55, 1);  // size-of-source compensation: key 8 labels the targets
    if (host->status() != QZ_OK) {
        ops.error = host->error();
        return ops;
    }
    const uint16_t *img = spots ? s.spots.data() : s.image();
    auto target = std::make_shared<QZ_SSETargetInfo>();
    std::memset(target.get(), 0, sizeof *target);
    target->frame = img;
    target->points[0].gray = s.faceGray;  // reference gray of the band segmentation
    void *h = host->handle();
    QZ_Param *p = host->param();
    // This call does more than test the input: it leaves the label map and region list that the
    // mask and the check are taken from.
    if (int32_t st = QZ_SetConfig(h, QZ_CFG_SSE_TARGET, target.get(), sizeof *target); st != QZ_OK) {
        ops.error = "key 8 failed with status " + std::to_string(st) + (st == kNotBuilt ? " (not built yet)" : "");
        return ops;
    }
    const std::size_t n = s.pixels();
    auto mask = std::make_shared<std::vector<uint8_t>>(n);
    // Turns the label map into a 0 or 1 mask in a buffer of its own, because later runs overwrite
    // the instance's map.
    for (std::size_t i = 0; i < n; ++i) (*mask)[i] = p->pLabelMap[i] != 0 ? 1 : 0;
    // Copied out before the Labeller case runs again below, so the check describes the regions of
    // the key 8 call.
    const std::vector<Region> ours = libRegions(p);

    if (which == LabelCase::Key8) {
        ops.lib = [host, target, h]() {
            if (QZ_SetConfig(h, QZ_CFG_SSE_TARGET, target.get(), sizeof *target) != QZ_OK) std::abort();
        };
    } else {
        ops.lib = [host, mask, p, n]() {
            // The labeller overwrites its input, so the mask has to be restored before each run.
            // The copy counts as library time, and the peer makes one too.
            std::memcpy(p->pOwnLabelMap, mask->data(), n);
            if (QZ_GetConnectedRegion(p, &p->sseTarget) != QZ_OK) std::abort();
            benchmark::DoNotOptimize(p->pLabelMap);
        };
        ops.lib();
    }
    ops.check = std::to_string(ours.size()) + " regions";
#ifdef QZ_BENCH_OPENCV
    struct CvState {
        cv::Mat mask, work, labels, stats, centroids;
        bool copy;
    };
    auto cvs = std::make_shared<CvState>();
    // Wraps the mask's bytes without copying them, which is why the peer closure also captures the
    // vector.
    cvs->mask = cv::Mat(s.h, s.w, CV_8U, mask->data());
    cvs->work = cv::Mat(s.h, s.w, CV_8U);
    cvs->copy = which == LabelCase::Labeller;  // the library labels a fresh copy of the mask in place
    // In the Key8 case the peer receives a finished mask, so it labels only, while the library
    // also segments. In the Labeller case both sides start from a ready mask.
    ops.peer = [cvs, mask]() {
        const cv::Mat *src = &cvs->mask;
        if (cvs->copy) {
            std::memcpy(cvs->work.data, cvs->mask.data, cvs->mask.total());
            src = &cvs->work;
        }
        benchmark::DoNotOptimize(
            cv::connectedComponentsWithStats(*src, cvs->labels, cvs->stats, cvs->centroids, 8, CV_16U));
    };
    // The returned count includes background label 0, so the regions are labels 1 to labels - 1.
    const int labels = cv::connectedComponentsWithStats(cvs->mask, cvs->labels, cvs->stats, cvs->centroids, 8, CV_16U);
    std::vector<Region> theirs;
    for (int L = 1; L < labels; ++L) {
        const int *st = cvs->stats.ptr<int>(L);
        // OpenCV gives a start and an extent, the library an inclusive end. A spot with top 10 and
        // height 7 ends at row 16, hence the - 1.
        theirs.push_back({static_cast<uint32_t>(st[cv::CC_STAT_AREA]), static_cast<uint16_t>(st[cv::CC_STAT_TOP]),
                          static_cast<uint16_t>(st[cv::CC_STAT_TOP] + st[cv::CC_STAT_HEIGHT] - 1),
                          static_cast<uint16_t>(st[cv::CC_STAT_LEFT]),
                          static_cast<uint16_t>(st[cv::CC_STAT_LEFT] + st[cv::CC_STAT_WIDTH] - 1)});
    }
    std::sort(theirs.begin(), theirs.end());
    if (theirs == ours) {
        ops.check += ", areas and bounds = OpenCV's";
    } else {
        ops.check += ", MISMATCH with OpenCV's " + std::to_string(theirs.size()) + " regions";
        // Shows the first differing pair in sorted order. If one list is merely a prefix of the
        // other, the loop finds nothing and the message has just the region count.
        for (std::size_t i = 0; i < std::min(ours.size(), theirs.size()); ++i)
            if (!(ours[i] == theirs[i])) {
                const Region &a = ours[i], &b = theirs[i];
                char buf[160];
                std::snprintf(buf, sizeof buf, " (first: ours %u px rows %u..%u cols %u..%u, OpenCV %u px rows %u..%u cols %u..%u)",
                              a.area, a.top, a.bottom, a.left, a.right, b.area, b.top, b.bottom, b.left, b.right);
                ops.check += buf;
                break;
            }
    }
#endif
    return ops;
}

// ---- Region analysis (frame service key 5) ----------------------------------

Ops regionOps(Scene &s) {
    // Times the region service without a peer, so its result is judged against an absolute time.
    Ops ops;
    auto host = measuringHost(s);
    if (host->status() != QZ_OK) {
        ops.error = host->error();
        return ops;
    }
    auto in = std::make_shared<QZ_RegionInfo>();
    std::memset(in.get(), 0, sizeof *in);
    // The size is limited to the frame and the region sits a quarter of the way into the free
    // space. At 640 x 512 it is 384 x 384 at column 64, row 32.
    in->regionWidth = std::min(384, s.w);
    in->regionHeight = std::min(384, s.h);
    in->regionX = (s.w - in->regionWidth) / 4;
    in->regionY = (s.h - in->regionHeight) / 4;
    in->frame = s.image();
    // A window of 300 grays on either side of the face level.
    in->grayHigh = static_cast<uint16_t>(s.faceGray + 300);
    in->grayLow = static_cast<uint16_t>(s.faceGray - 300);
    in->stdCoeff = 0.0f;  // every step runs, up to the flatness count
    in->gradCoeff = 1.0f;
    void *h = host->handle();
    uint32_t flag = 0;
    // Tried once outside the timing to get the flag for the check text and to turn a refusal into
    // a skip reason.
    if (int32_t st = QZ_SubFunction(h, QZ_SUB_REGION, in.get(), sizeof *in, &flag, sizeof flag, 0); st != QZ_OK) {
        ops.error = "key 5 failed with status " + std::to_string(st);
        return ops;
    }
    ops.lib = [host, in, h]() {
        uint32_t f = 0;
        if (QZ_SubFunction(h, QZ_SUB_REGION, in.get(), sizeof *in, &f, sizeof f, 0) != QZ_OK) std::abort();
        benchmark::DoNotOptimize(f);
    };
    ops.check = std::to_string(in->regionWidth) + " x " + std::to_string(in->regionHeight) + " region, flag " +
                std::to_string(flag);
    return ops;
}

// ---- Registration and the summary ------------------------------------------

void registerAll() {
    const std::array<std::pair<int, int>, 2> sizes{{{640, 512}, {384, 288}}};
#ifdef QZ_BENCH_OPENCV
    const char *cvName = "cv::remap (nearest; cv::LUT takes 8-bit input only)";
#endif
    // The closures below copy the size with w = w, because C++17 does not let a lambda capture a
    // structured binding by name.
    for (auto [w, h] : sizes) {
        const std::string f = sizeName(w, h);
        for (bool u16 : {false, true}) {
            const std::string k = u16 ? "u16" : "f32";
            addPair("map_" + k + "_vs_bandwidth", f, "key 2, " + k, "plain read-and-write pass, in cache", 2.0,
                    [w = w, h = h, u16]() { return mapOps(sceneFor(w, h), u16, MapPeer::Bandwidth); });
            addPair("map_" + k + "_vs_bandwidth_cold", f, "key 2, " + k + ", frames from memory",
                    "plain read-and-write pass, frames from memory", 2.0,
                    [w = w, h = h, u16]() { return mapOps(sceneFor(w, h), u16, MapPeer::Cold); });
#ifdef QZ_BENCH_OPENCV
            addPair("map_" + k + "_vs_opencv", f, "key 2, " + k, cvName, 1.0,
                    [w = w, h = h, u16]() { return mapOps(sceneFor(w, h), u16, MapPeer::OpenCV); });
#endif
        }
    }
    for (bool u16 : {false, true}) {
        const std::string k = u16 ? "u16" : "f32";
        // Registered for one frame size, since the table has 16384 entries whatever the frame. The
        // target asks for a thirtieth of the peer's time.
        addPair("table_" + k, "any", "key 1, " + k, "exact conversion of all 16384 grays", 1.0 / 30.0,
                [u16]() { return tableOps(sceneFor(640, 512), u16); });
    }
    // A ratio target of 0 means none, so these cases show their ratio without a verdict.
    for (uint32_t mode : {0u, 1u})
        for (std::size_t count : {std::size_t{1}, std::size_t{100}, std::size_t{10000}})
            addPair("points_mode" + std::to_string(mode) + "_x" + std::to_string(count), "640x512",
                    "QZ_Process mode " + std::to_string(mode), "double-precision formulas", 0.0,
                    [mode, count]() { return pointOps(sceneFor(640, 512), mode, count); });
    for (auto [w, h] : sizes)
        addPair("background_gray", sizeName(w, h), "key 8", "nth_element trimmed mean", 0.2,
                [w = w, h = h]() { return bkgOps(sceneFor(w, h)); });
    for (auto [w, h] : sizes)
        for (bool spots : {false, true}) {
            const std::string m = spots ? "spots" : "scene";
#ifdef QZ_BENCH_OPENCV
            const std::string peer = "cv::connectedComponentsWithStats, 8-conn.";
#else
            // Without OpenCV these cases have no peer closure. The ratio target of 1.0 is then not
            // evaluated, and the summary shows dashes.
            const std::string peer;
#endif
            addPair("label_key8_" + m, sizeName(w, h), "config key 8 (segment + label)", peer, 1.0,
                    [w = w, h = h, spots]() { return labelOps(sceneFor(w, h), spots, LabelCase::Key8); });
            addPair("labeller_" + m, sizeName(w, h), "own labeller on the mask", peer, 1.0,
                    [w = w, h = h, spots]() { return labelOps(sceneFor(w, h), spots, LabelCase::Labeller); });
        }
    addPair("region_analysis", "640x512", "key 5, 384 x 384 region", "", 0.0,
            []() { return regionOps(sceneFor(640, 512)); });
    // Applies to the entry added just before, so it must directly follow the region_analysis case.
    pairs().back().maxLibUs = 1000.0;

    // Runs after the list is complete. The closure captures the index, not a reference, because
    // growth of the vector would have moved its entries.
    for (std::size_t i = 0; i < pairs().size(); ++i) {
        const Pair &pr = pairs()[i];
        benchmark::RegisterBenchmark((pr.name + "/" + pr.frame).c_str(),
                                     [i](benchmark::State &st) { runPair(st, i); })
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond);
    }
}

// Prints one Markdown row for each case that has samples, then the results of the output checks.
// It reads the collected pairs alone and so can run after the framework has shut down.
void printSummary() {
    std::printf("\n| case | frame | library | peer | library us | peer us | library / peer | target | met |\n");
    std::printf("|---|---|---|---|---:|---:|---:|---|---|\n");
    bool anyCheck = false;
    for (const Pair &pr : pairs()) {
        // Leaves out cases that the filter excluded or that were skipped with an error.
        if (pr.libNs.empty()) continue;
        anyCheck = true;
        const double lib = median(pr.libNs);
        std::string peer = "-", ratio = "-", target = "-", met = "-";
        if (!pr.peerNs.empty()) {
            // Ratios are formed run by run and the median is taken afterwards. A slow run affects
            // both of its sides, so its ratio stays useful, and the result can differ from the
            // quotient of the two medians printed beside it.
            std::vector<double> ratios;
            for (std::size_t i = 0; i < pr.libNs.size() && i < pr.peerNs.size(); ++i)
                ratios.push_back(pr.libNs[i] / pr.peerNs[i]);
            const double r = median(ratios);
            peer = fmt("%.1f", median(pr.peerNs) * 1e-3);
            // Very small ratios get four decimals and a whole factor: 0.025 prints as 0.0250 (40x
            // faster), 0.5 as 0.50 (2.0x faster), and 1.2 as 1.20 with no factor.
            ratio = r < 0.1 ? fmt("%.4f", r) + " (" + fmt("%.0f", 1.0 / r) + "x faster)"
                            : fmt("%.2f", r) + (r < 1.0 ? " (" + fmt("%.1f", 1.0 / r) + "x faster)" : "");
            if (pr.maxRatio > 0.0) {
                // Targets clearly below 1 are also shown as a speed-up, so 0.2 reads as at most
                // 0.2, or at least 5x faster. A target of 2.0 is a permitted slowdown and is shown
                // as a plain limit.
                target = pr.maxRatio < 0.99 ? "<= " + fmt("%.3g", pr.maxRatio) + " (>= " +
                                                  fmt("%.0f", 1.0 / pr.maxRatio) + "x faster)"
                                            : "<= " + fmt("%.1f", pr.maxRatio);
                met = r <= pr.maxRatio ? "yes" : "**no**";
            }
        } else if (pr.maxLibUs > 0.0) {
            target = "<= " + fmt("%.0f", pr.maxLibUs) + " us";
            met = lib * 1e-3 <= pr.maxLibUs ? "yes" : "**no**";
        }
        std::printf("| %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", pr.name.c_str(), pr.frame.c_str(),
                    pr.lib.c_str(), pr.peer.empty() ? "(none)" : pr.peer.c_str(), fmt("%.1f", lib * 1e-3).c_str(),
                    peer.c_str(), ratio.c_str(), target.c_str(), met.c_str());
    }
    // With no row printed there were no timings to vouch for, so the checks are left out as well.
    if (!anyCheck) return;
    std::printf("\nChecks (outputs compared before timing):\n");
    for (const Pair &pr : pairs())
        if (pr.made)
            std::printf("  %-26s %-8s %s\n", pr.name.c_str(), pr.frame.c_str(),
                        pr.ops.error.empty() ? pr.ops.check.c_str() : ("skipped: " + pr.ops.error).c_str());
}

}  // namespace

// Flags are parsed before the cases are registered, and scenes are built once a case runs, so a
// mistyped flag ends the program before the expensive setup.
int main(int argc, char **argv) {
#ifdef QZ_BENCH_OPENCV
    // The library runs on the caller's thread: its peers do too.
    cv::setNumThreads(1);
#endif
    // Defaults for a run by hand of about a minute: 7 repetitions of at
    // least 0.15 s per case, medians reported. Flags on the command line
    // come after these and win.
    std::vector<char *> args(argv, argv + argc);
    std::string reps = "--benchmark_repetitions=7", agg = "--benchmark_report_aggregates_only=true",
                minTime = "--benchmark_min_time=0.15";
    // Inserted right after the program name. The framework takes non-const pointers, so the flags
    // live in local strings, which must stay unchanged while args is in use.
    args.insert(args.begin() + 1, {reps.data(), agg.data(), minTime.data()});
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
    // Initialize has removed the flags it knows from the list, so an argument still left is a
    // mistake and ends the run.
    if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;
    registerAll();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printSummary();
    return 0;
}
