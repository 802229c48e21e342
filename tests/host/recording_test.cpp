// Recordings: written and read back word for word, replayed through a
// camera exactly as measured live, refused with a message naming the fault
// when damaged or foreign, and readable after the writer was killed.
#include <gtest/gtest.h>

#include <hdf5.h>
#include <netcdf.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>

#include "qzrad/error.hpp"
#include "qzrad/recording.hpp"
#include "qzsim.h"

namespace {

namespace fs = std::filesystem;

// A short warm-up of the simulated core with a lens that emits: the optics
// temperature the host sets changes from frame to frame.
struct WarmUp {
    qzsim::CameraModel model;
    qzsim::Scene scene;
    std::vector<uint8_t> calib;
    static constexpr int kFrames = 12;
    WarmUp() {
        // The transmission is set before the model is used: the scene, the calibration and the
        // host parameters all derive from it, so setting it later would leave a calibration made
        // for another lens than the frames show.
        model.opticsTransmit = 0.92;
        qzsim::SceneParams p = qzsim::scenarioParams(qzsim::Scenario::WarmUp, {});
        p.width = 64;
        p.height = 48;
        p.frames = kFrames;
        p.frameRate = 0.01;   // 100 s apart: the internal temperatures move
        scene = qzsim::makeScene(model, p);
        calib = qzsim::buildCalibration(model);
    }
    std::vector<uint16_t> frame(int f) const { return qzsim::renderFrame(model, scene, f).raw; }
    // Worked out afresh from the telemetry of frame f, with no state kept between calls, so frames
    // may be asked for in any order. The read-back test relies on this when it walks backwards.
    std::vector<qzsim::HostParam> params(int f) const { return qzsim::hostParams(model, qzsim::telemetryAt(model, scene, f)); }
    qzrad::RecordingSetup setup() const {
        qzrad::RecordingSetup s;
        s.width = scene.params.width;
        s.height = scene.params.height;
        s.frameRate = scene.params.frameRate;
        s.calibration = calib;
        s.object = {0.98, 22.5, 2.0};
        s.referenceBlackbody = {1, 10, 12, 35.0, 0.99, 2.0};
        // The parameter numbers come from frame 0, while write() later appends bare values without
        // their numbers. The two are matched by position, so params(f) has to return the same
        // parameters in the same order for each frame.
        for (const qzsim::HostParam &hp : params(0)) s.hostParams.push_back(hp.id);
        // The box starts at 2,2 and is 20 wide and 10 high, so it ends at 22,12, well within the
        // 64 x 48 frame. A setup with a region that leaves the frame is refused when the recording
        // is opened, so a change of frame size has to keep the box inside.
        s.measurementSetup = R"([{"unit":"degC","regions":["box:b1:2,2,20,10"],"rules":["b1.max > 60"]}])";
        s.percentiles = {5, 95};
        s.provenance = {{"software", "recording test"}, {"emissivity", "0.98"}};
        s.source = "simulated core";
        s.startTime = "2027-01-01T10:00:00Z";
        return s;
    }
    // Writes frames [0, n) with their host parameters; `temperature` adds
    // a made-up map per frame.
    void write(const std::string &path, int n = kFrames, bool temperature = false) const {
        qzrad::RecordingSetup s = setup();
        s.temperature = temperature;
        qzrad::RecordingWriter w(path, s);
        std::vector<float> map(static_cast<size_t>(s.width * s.height));
        for (int f = 0; f < n; ++f) {
            std::vector<int32_t> v;
            for (const qzsim::HostParam &hp : params(f)) v.push_back(hp.value);
            // The value encodes both frame and pixel: pixel 5 of frame 3 is 3 + 5 * 0.001 = 3.005.
            // A map read from the wrong frame or shifted by a pixel therefore shows up as a wrong
            // number.
            for (size_t k = 0; k < map.size(); ++k) map[k] = static_cast<float>(f) + static_cast<float>(k) * 0.001f;
            const std::vector<uint16_t> raw = frame(f);
            w.append(raw.data(), raw.size(), qzsim::frameTime(scene.params, f), v, temperature ? map.data() : nullptr);
        }
        // Closed explicitly, so the file is complete before the caller opens it, and the reader's
        // closed() can be expected to be true.
        w.close();
    }
};

// Gives each test a directory of its own, so that fixed names such as rec.nc cannot clash between
// tests, and a freshly built simulation. TearDown removes the directory with whatever the test
// left in it.
class RecordingTest : public ::testing::Test {
protected:
    void SetUp() override {
        // An array and not a pointer to a literal, because mkdtemp writes the directory's real
        // name over the six X characters in place.
        char tmpl[] = "/tmp/qzrad-recording-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string path(const std::string &name) const { return dir_ + "/" + name; }
    std::string dir_;
    WarmUp sim_;
};

TEST_F(RecordingTest, WhatIsWrittenIsReadBackExactly) {
    const std::string p = path("rec.nc");
    sim_.write(p, WarmUp::kFrames, true);
    const qzrad::Recording r(p);
    const qzrad::RecordingSetup want = sim_.setup();
    ASSERT_EQ(r.frames(), static_cast<uint64_t>(WarmUp::kFrames));
    EXPECT_EQ(r.width(), want.width);
    EXPECT_EQ(r.height(), want.height);
    EXPECT_TRUE(r.closed());
    EXPECT_EQ(r.calibration().bytes(), sim_.calib);
    const qzrad::RecordingSetup &s = r.setup();
    EXPECT_EQ(s.frameRate, want.frameRate);
    EXPECT_EQ(s.object, want.object);
    EXPECT_FALSE(s.airTemperatureC);
    EXPECT_EQ(s.referenceBlackbody.mode, 1);
    EXPECT_EQ(s.referenceBlackbody.x, 10);
    EXPECT_EQ(s.referenceBlackbody.temperatureC, 35.0);
    EXPECT_EQ(s.hostParams, want.hostParams);
    EXPECT_EQ(s.measurementSetup, want.measurementSetup);
    EXPECT_EQ(s.percentiles, want.percentiles);
    ASSERT_EQ(s.provenance.size(), 2u);
    EXPECT_EQ(s.provenance[0].value, "recording test");
    EXPECT_EQ(s.startTime, "2027-01-01T10:00:00Z");
    ASSERT_TRUE(r.hasTemperature());
    EXPECT_FALSE(r.hasUncertainty());
    bool paramsChange = false;
    // Backwards, as a viewer seeking would: each frame is read alone.
    for (int f = WarmUp::kFrames - 1; f >= 0; --f) {
        EXPECT_EQ(r.frame(static_cast<uint64_t>(f)), sim_.frame(f)) << "frame " << f;
        EXPECT_EQ(r.times()[static_cast<size_t>(f)], qzsim::frameTime(sim_.scene.params, f));
        const std::vector<qzrad::HostParamValue> hp = r.hostParams(static_cast<uint64_t>(f));
        const std::vector<qzsim::HostParam> truth = sim_.params(f);
        ASSERT_EQ(hp.size(), truth.size());
        for (size_t k = 0; k < hp.size(); ++k) {
            EXPECT_EQ(hp[k].id, truth[k].id);
            EXPECT_EQ(hp[k].value, truth[k].value);
        }
        // Guards the comparisons above: if the parameters were the same in all frames, a reader
        // that always returned the first row would pass them too.
        paramsChange = paramsChange || !(hp == r.hostParams(0));
        // Compared within a few float steps and not bit for bit, since the writer computed the
        // value as f + 5 * 0.001f, which may round differently from f + 0.005f.
        EXPECT_FLOAT_EQ(r.temperature(static_cast<uint64_t>(f))[5], static_cast<float>(f) + 0.005f);
    }
    EXPECT_TRUE(paramsChange) << "the optics temperature should drift during the warm-up";
    // Valid frame numbers are 0 to 11, so 12 is the first one past the end.
    EXPECT_THROW(r.frame(WarmUp::kFrames), std::out_of_range);
    EXPECT_THROW(r.uncertainty(0), std::logic_error);
    // The same file from memory.
    std::ifstream in(p, std::ios::binary);
    // The extra parentheses around the first iterator are needed: without them the line would
    // declare a function named bytes instead of reading the file.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const qzrad::Recording m = qzrad::Recording::fromMemory(bytes.data(), bytes.size());
    EXPECT_EQ(m.frames(), r.frames());
    EXPECT_EQ(m.frame(3), r.frame(3));
}

TEST_F(RecordingTest, ReplayedThroughACameraMeasuresAsLive) {
    const std::string p = path("rec.nc");
    sim_.write(p);
    auto rec = std::make_shared<const qzrad::Recording>(p);
    const qzrad::Calibration cal = qzrad::Calibration::fromBytes(sim_.calib);
    const int w = rec->width(), h = rec->height();
    // Three cameras with the same calibration and the same starting setup. The live one gets its
    // runtime parameters straight from the simulation, the replay one from the recording, and the
    // naive one keeps those it started with. Any difference between their maps thus comes from the
    // parameters alone.
    qzrad::Camera live(cal, w, h), replay(cal, w, h), naive(cal, w, h);
    qzrad::configureCamera(live, rec->setup());
    qzrad::configureCamera(replay, rec->setup());
    qzrad::configureCamera(naive, rec->setup());
    EXPECT_EQ(replay.object(), rec->setup().object);
    EXPECT_EQ(replay.referenceBlackbody().mode, 1);
    qzrad::RecordingSource source(rec);
    // Once attached, next() also sets the frame's recorded runtime parameters on the camera. It
    // must therefore run before the push of the same frame, and the camera has to stay alive while
    // the source is read.
    source.attach(&replay);
    qzrad::RecordingSource plain(rec);
    std::vector<uint16_t> frame, other;
    double worstNaive = 0;
    for (int f = 0; f < WarmUp::kFrames; ++f) {
        // The parameters have to be in force before the frame is pushed, as they were when it was
        // taken; set afterwards, they would apply from the next frame on. Values that have not
        // changed are left alone.
        for (const qzsim::HostParam &hp : sim_.params(f))
            if (live.param(hp.id) != hp.value) live.setParam(hp.id, hp.value);
        live.push(sim_.frame(f));
        ASSERT_TRUE(source.next(frame));
        ASSERT_TRUE(plain.next(other));
        EXPECT_EQ(source.index(), static_cast<uint64_t>(f));
        replay.push(frame);
        naive.push(other);
        // Exact equality is meant: the same words, parameters and calibration go through the same
        // arithmetic, so no tolerance is needed, and even a small difference means that replay
        // takes another path than live measurement.
        ASSERT_EQ(replay.temperatureMap(), live.temperatureMap()) << "frame " << f;
        const float *a = naive.temperatureMap().data(), *b = live.temperatureMap().data();
        // Keeps the largest absolute difference over all pixels and frames, not just the last
        // frame's, so the check after the loop holds if the drift shows at any point of the run.
        for (size_t k = 0; k < static_cast<size_t>(w * h); ++k) worstNaive = std::max(worstNaive, std::fabs(double(a[k]) - b[k]));
    }
    EXPECT_FALSE(source.next(frame));
    // Without the runtime parameters the optics' drift shows: what the
    // recording carries them for.
    EXPECT_GT(worstNaive, 0.05);
    // Starts at the last frame, number 11: the first next() gives it, and the second has to wrap
    // round to frame 0.
    qzrad::RecordingSource loop(rec, true, WarmUp::kFrames - 1);
    ASSERT_TRUE(loop.next(frame));
    ASSERT_TRUE(loop.next(frame));
    EXPECT_EQ(loop.index(), 0u);
}

// ---- Reading ahead --------------------------------------------------------

// Frames of another kind than the warm-up's: detector noise of `noise`
// gray, or (noise < 0) words drawn at random, which deflate cannot shrink.
std::vector<std::vector<uint16_t>> noisyFrames(const WarmUp &sim, int n, double noise) {
    std::vector<std::vector<uint16_t>> out;
    // A fixed seed makes the noise the same from run to run, so a failure can be repeated.
    std::mt19937 rng(7);
    for (int f = 0; f < n; ++f) {
        // Wraps round when more frames are wanted than the warm-up has: of 37 frames, number 12
        // and number 36 both start from warm-up frame 0. writeFrames() picks the host parameters
        // by the same remainder, which keeps frame and parameters together.
        std::vector<uint16_t> raw = sim.frame(f % WarmUp::kFrames);
        // The noise goes on the first width * height words, the image. Whatever follows it in the
        // raw vector keeps its simulated content.
        const size_t image = static_cast<size_t>(sim.scene.params.width * sim.scene.params.height);
        std::normal_distribution<double> gauss(0.0, noise > 0 ? noise : 1.0);
        // The sum is formed in a wider signed type and held to 0..65535 before it is narrowed. A
        // gray of 3 with a draw of -4.6 gives 3 - 5 = -2 and is stored as 0; without the clamp it
        // would wrap to 65534, a bright pixel.
        for (size_t k = 0; k < image; ++k)
            raw[k] = noise < 0 ? static_cast<uint16_t>(rng()) : static_cast<uint16_t>(std::clamp(raw[k] + std::lround(gauss(rng)), 0L, 65535L));
        out.push_back(std::move(raw));
    }
    return out;
}

// Writes the given frames with the frame number as the time. The compression level is a parameter
// because it decides how the chunks are stored, which is what the reading-ahead tests vary. The
// temperature maps are constant and serve as further data in the file beside the raw words.
void writeFrames(const std::string &p, const WarmUp &sim, const std::vector<std::vector<uint16_t>> &frames, int deflate, bool maps) {
    qzrad::RecordingSetup s = sim.setup();
    s.temperature = maps;
    qzrad::RecordingWriterOptions o;
    o.deflateLevel = deflate;
    qzrad::RecordingWriter w(p, s, o);
    std::vector<float> map(static_cast<size_t>(s.width * s.height), 21.5f);
    for (size_t f = 0; f < frames.size(); ++f) {
        std::vector<int32_t> v;
        for (const qzsim::HostParam &hp : sim.params(static_cast<int>(f % WarmUp::kFrames))) v.push_back(hp.value);
        w.append(frames[f].data(), frames[f].size(), static_cast<double>(f), v, maps ? map.data() : nullptr);
    }
    w.close();
}

// Every frame a source gives, from `first` on for `count` frames (looping
// past the end), against what the NetCDF library returns for it.
void expectSameAsNetcdf(qzrad::RecordingSource &source, const qzrad::Recording &r, uint64_t first, uint64_t count, const std::string &what) {
    std::vector<uint16_t> frame;
    // A source that does not loop has to be asked for no more frames than remain after `first`, or
    // next() returns false and the check fails. A failed ASSERT leaves this helper only; the
    // calling test goes on with its next step.
    for (uint64_t n = 0; n < count; ++n) {
        const uint64_t i = (first + n) % r.frames();
        ASSERT_TRUE(source.next(frame)) << what << ", frame " << i;
        ASSERT_EQ(source.index(), i) << what;
        ASSERT_EQ(frame, r.frame(i)) << what << ", frame " << i;
    }
}

TEST_F(RecordingTest, ReadAheadGivesTheFramesTheNetcdfLibraryGives) {
    struct Case {
        const char *name;
        int frames;
        double noise;   // < 0: random words
        int deflate;    // 0: chunks stored unfiltered
        bool maps;
    };
    const Case cases[] = {
        {"warm-up, deflate 1", WarmUp::kFrames, 0.0, 1, false},
        {"noisy, 37 frames, deflate 1, temperature maps", 37, 20.0, 1, true},
        {"noisy, deflate 9", 9, 4.0, 9, false},
        {"random words (incompressible), deflate 1", 7, -1.0, 1, false},
        {"noisy, unfiltered chunks (deflate 0)", 23, 20.0, 0, false},
        {"one frame", 1, 4.0, 1, false},
    };
    for (const Case &c : cases) {
        // The cases share one file name. That works because the recording and its sources live
        // inside the loop body and are gone before the next case writes over the file.
        const std::string p = path("ahead.nc");
        const auto frames = noisyFrames(sim_, c.frames, c.noise);
        writeFrames(p, sim_, frames, c.deflate, c.maps);
        auto r = std::make_shared<const qzrad::Recording>(p);
        ASSERT_EQ(r->frames(), frames.size()) << c.name;
        // Checks the library's own reading against the frames that were written. Only after this
        // can r->frame() serve as the reference the sources are compared with below.
        for (size_t f = 0; f < frames.size(); ++f) ASSERT_EQ(r->frame(f), frames[f]) << c.name;
        for (unsigned threads : {1u, 3u}) {
            const std::string what = std::string(c.name) + ", " + std::to_string(threads) + " threads";
            qzrad::RecordingSource once(r, false, 0, threads);
            EXPECT_EQ(once.readAheadThreads(), threads) << what;
            expectSameAsNetcdf(once, *r, 0, r->frames(), what);
            std::vector<uint16_t> frame;
            EXPECT_FALSE(once.next(frame)) << what;
            // Looping from the middle, round twice and beyond.
            const uint64_t first = r->frames() / 2;
            // With 37 frames this starts at 18 and reads 2 * 37 + 3 = 77 frames: 18 to 36, then 0
            // to 36, then 0 to 20. The end is passed twice, so buffers are reused across the wrap.
            // With a single frame the source gives frame 0 five times.
            qzrad::RecordingSource loop(r, true, first, threads);
            expectSameAsNetcdf(loop, *r, first, 2 * r->frames() + 3, what + ", looping");
        }
        // A source dropped with frames still read ahead stops cleanly.
        qzrad::RecordingSource dropped(r, true, 0, 2);
        std::vector<uint16_t> frame;
        ASSERT_TRUE(dropped.next(frame));
    }
}

TEST_F(RecordingTest, LayoutsTheReadAheadDoesNotKnowAreReadThroughNetcdf) {
    const std::string p = path("rec.nc");
    const auto frames = noisyFrames(sim_, 10, 4.0);
    writeFrames(p, sim_, frames, 1, false);
    std::vector<std::string> files;
    // Several frames per chunk, and the words stored big-endian: valid
    // NetCDF-4 files with the same variables, laid out otherwise.
    const std::string rechunked = path("rechunked.nc");
    // time/4 puts four frames into a chunk, so the ten frames take three chunks, the last one
    // partly filled.
    ASSERT_EQ(std::system(("nccopy -c time/4 " + p + " " + rechunked).c_str()), 0) << "nccopy (Debian netcdf-bin) is needed";
    files.push_back(rechunked);
    // Through the file's text form (ncdump -s) with the storage changed.
    for (const auto &[name, special] : {std::pair<const char *, const char *>{"fletcher.nc", R"(raw:_Fletcher32 = \"true\" ;)"},
                                        {"big-endian.nc", R"(raw:_Endianness = \"big\" ;)"}}) {
        const std::string out = path(name);
        // The sed script stands in double quotes for the shell, so the quotes inside it, those in
        // `special` included, carry a backslash that the shell removes. The line giving the byte
        // order of raw is replaced by the special attribute, which ncgen obeys when it builds the
        // file anew.
        const std::string cmd = "ncdump -s " + p + " | sed \"s/raw:_Endianness = \\\"little\\\" ;/" + special + "/\" | ncgen -4 -o " + out;
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        files.push_back(out);
    }
    for (const std::string &f : files) {
        auto r = std::make_shared<const qzrad::Recording>(f);
        ASSERT_EQ(r->frames(), frames.size()) << f;
        qzrad::RecordingSource source(r, true, 0, 2);
        // Two threads were asked for and none may be running: the source has to notice the layout
        // and fall back. This also fails if the sed pattern matched nothing, as the file would
        // then still have the usual layout.
        EXPECT_EQ(source.readAheadThreads(), 0u) << f;
        std::vector<uint16_t> frame;
        for (size_t i = 0; i < frames.size(); ++i) {
            ASSERT_TRUE(source.next(frame));
            ASSERT_EQ(frame, frames[i]) << f << ", frame " << i;
        }
    }
    // A recording held in memory.
    std::ifstream in(p, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto m = std::make_shared<const qzrad::Recording>(qzrad::Recording::fromMemory(bytes.data(), bytes.size()));
    qzrad::RecordingSource fromMemory(m, false, 0, 2);
    EXPECT_EQ(fromMemory.readAheadThreads(), 0u);
    expectSameAsNetcdf(fromMemory, *m, 0, m->frames(), "in memory");
    // A file put in the recording's place after it was opened is not read
    // in its stead.
    auto opened = std::make_shared<const qzrad::Recording>(p);
    // Renaming over an existing name changes what the path leads to, while the recording opened
    // before keeps the file it had. From here on the path and the open recording are two different
    // files. The rechunked copy is no longer needed under its own name, since the loop above has
    // finished with it.
    fs::rename(rechunked, p);
    qzrad::RecordingSource replaced(opened, false, 0, 2);
    EXPECT_EQ(replaced.readAheadThreads(), 0u);
}

// Where frame i's chunk of `var` lies in the file, and how many bytes it has.
std::pair<uint64_t, uint64_t> chunkOf(const std::string &p, const char *var, uint64_t i) {
    // A NetCDF-4 file is an HDF5 file, so the HDF5 library can tell where a chunk lies, which the
    // NetCDF interface does not. The size is that of the stored bytes, after compression. Both
    // handles are closed before returning, so the caller can change the file.
    const hid_t file = H5Fopen(p.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    const hid_t d = H5Dopen2(file, var, H5P_DEFAULT);
    const hsize_t offset[3] = {i, 0, 0};
    unsigned mask = 0;
    haddr_t addr = 0;
    hsize_t size = 0;
    const herr_t st = H5Dget_chunk_info_by_coord(d, offset, &mask, &addr, &size);
    H5Dclose(d);
    H5Fclose(file);
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_GE(st, 0);
    return {addr, size};
}

TEST_F(RecordingTest, ADamagedFrameIsRefusedAsTheNetcdfLibraryRefusesIt) {
    const std::string p = path("rec.nc");
    const auto frames = noisyFrames(sim_, 9, 4.0);
    writeFrames(p, sim_, frames, 1, false);
    // The middle frame's deflated bytes overwritten: the file opens (its
    // first and last frames are whole), the frame does not read.
    const auto [addr, size] = chunkOf(p, "raw", 4);
    // The 32 junk bytes start at the middle of the chunk, so the chunk has to be long enough to
    // hold them. With 65 bytes they cover 32 to 63 and stay inside; in a much shorter chunk they
    // would run into whatever follows and damage something else.
    ASSERT_GT(size, 64u);
    {
        // Opening for both reading and writing keeps the existing content, where writing alone
        // would empty the file. The block's end closes the stream, so the junk is on its way to
        // the file before the recording is opened.
        std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(addr + size / 2));
        const std::string junk(32, '\x5a');
        f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    }
    auto r = std::make_shared<const qzrad::Recording>(p);
    EXPECT_THROW(r->frame(4), qzrad::RecordingError);
    qzrad::RecordingSource source(r, false, 0, 2);
    // Without threads the source would read through the NetCDF library, and the rest of the test
    // would say nothing about reading ahead.
    ASSERT_GT(source.readAheadThreads(), 0u);
    std::vector<uint16_t> frame;
    // The threads may meet the damaged frame 4 while frames 0 to 3 are still being handed out. The
    // error has to wait for its turn, so the four whole frames must come first and unchanged.
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(source.next(frame));
        EXPECT_EQ(frame, frames[static_cast<size_t>(i)]);
    }
    EXPECT_THROW(source.next(frame), qzrad::RecordingError);
    EXPECT_THROW(source.next(frame), qzrad::RecordingError);   // the same frame again
    try {
        r->frame(4);
    } catch (const qzrad::RecordingError &e) {
        EXPECT_NE(std::string(e.what()).find("frame 4 cannot be read"), std::string::npos) << e.what();
    }
}

// ---- Damaged and foreign files -------------------------------------------

void nc(int status) { ASSERT_EQ(status, NC_NOERR) << nc_strerror(status); }

// Opens a recording for writing and changes it.
void edit(const std::string &p, const std::function<void(int)> &change) {
    int id;
    nc(nc_open(p.c_str(), NC_WRITE, &id));
    change(id);
    nc(nc_close(id));
}

// Replaces variable `name` by one of another type or shape.
void replaceVar(const std::string &p, const char *name, nc_type type, std::vector<const char *> dims) {
    // NetCDF can neither delete a variable nor change its type or shape, so the old one is renamed
    // out of the way and a new one defined under its name. Both need define mode, hence the redef
    // and enddef around them. The new variable gets no data, as the reader should refuse it by its
    // definition.
    edit(p, [&](int id) {
        int v;
        nc(nc_redef(id));
        nc(nc_inq_varid(id, name, &v));
        nc(nc_rename_var(id, v, (std::string(name) + "_old").c_str()));
        std::vector<int> d;
        for (const char *dn : dims) {
            int di;
            nc(nc_inq_dimid(id, dn, &di));
            d.push_back(di);
        }
        nc(nc_def_var(id, name, type, static_cast<int>(d.size()), d.data(), &v));
        nc(nc_enddef(id));
    });
}

TEST_F(RecordingTest, DamagedOrForeignFilesAreRefusedNamingTheFault) {
    const std::string good = path("good.nc");
    sim_.write(good, 4);
    const auto size = fs::file_size(good);
    struct Case {
        const char *name;
        std::function<void(const std::string &)> damage;
        const char *message;
    };
    const std::vector<Case> cases = {
        {"empty", [](const std::string &p) { std::ofstream(p, std::ios::trunc); }, "truncated or empty"},
        {"truncated", [&](const std::string &p) { fs::resize_file(p, size / 2); }, "cannot be opened as NetCDF-4"},
        {"text file", [](const std::string &p) { std::ofstream(p, std::ios::trunc) << "frame,time\n0,0\n"; }, "not a NetCDF-4 file"},
        {"classic NetCDF file",
         [](const std::string &p) {
             // Without NC_NETCDF4 the library creates the classic format, which is not HDF5.
             // nc_close also ends define mode, so no nc_enddef is needed.
             int id, d, v;
             nc(nc_create(p.c_str(), NC_CLOBBER, &id));
             nc(nc_def_dim(id, "time", 4, &d));
             nc(nc_def_var(id, "raw", NC_SHORT, 1, &d, &v));
             nc(nc_close(id));
         },
         "another NetCDF file (classic format)"},
        {"NetCDF-4 file of something else",
         [](const std::string &p) {
             int id, d, v;
             nc(nc_create(p.c_str(), NC_CLOBBER | NC_NETCDF4, &id));
             nc(nc_def_dim(id, "lat", 4, &d));
             nc(nc_def_var(id, "sst", NC_FLOAT, 1, &d, &v));
             nc(nc_put_att_text(id, NC_GLOBAL, "Conventions", 6, "CF-1.8"));
             nc(nc_close(id));
         },
         "another NetCDF file, not a qzrad recording"},
        {"raw of the wrong type", [](const std::string &p) { replaceVar(p, "raw", NC_FLOAT, {"time", "y", "x"}); },
         "variable raw is float, not uint16"},
        {"raw of the wrong shape", [](const std::string &p) { replaceVar(p, "raw", NC_USHORT, {"time", "x", "y"}); },
         "variable raw has the wrong dimensions"},
        {"info rows missing a dimension", [](const std::string &p) { replaceVar(p, "info_rows", NC_USHORT, {"time", "x"}); },
         "variable info_rows has 2 dimensions, not 3"},
        {"calibration missing", [](const std::string &p) {
             edit(p, [](int id) {
                 int v;
                 nc(nc_inq_varid(id, "calibration", &v));
                 nc(nc_rename_var(id, v, "calibration_old"));
             });
         }, "variable calibration is missing"},
        {"calibration SHA-256 mismatch",
         [](const std::string &p) {
             edit(p, [](int id) {
                 int v;
                 nc(nc_inq_varid(id, "calibration", &v));
                 const size_t at = 10300;   // a byte inside the response records
                 unsigned char b;
                 nc(nc_get_var1_uchar(id, v, &at, &b));
                 // Flips a single bit, so the block keeps its size and the stored hash is what
                 // gives the change away.
                 b ^= 0x01;
                 nc(nc_put_var1_uchar(id, v, &at, &b));
             });
         },
         "calibration block does not match its SHA-256"},
        {"width unlike x",
         [](const std::string &p) {
             edit(p, [](int id) {
                 const int w = 65;
                 nc(nc_put_att_int(id, NC_GLOBAL, "width", NC_INT, 1, &w));
             });
         },
         "differ from width and height"},
        {"bad runtime parameter number",
         [](const std::string &p) {
             edit(p, [](int id) {
                 int v;
                 nc(nc_inq_varid(id, "host_param", &v));
                 const size_t at = 0;
                 // Written through the NetCDF library because RecordingWriter refuses such numbers
                 // itself, so the reader's own check can be reached no other way here.
                 const int bad = 99;
                 nc(nc_put_var1_int(id, v, &at, &bad));
             });
         },
         "runtime parameter 99, outside 1..62"},
        {"setup naming a region outside the frame",
         [](const std::string &p) {
             edit(p, [](int id) {
                 // The box runs from 60,40 to 80,60 and so leaves the 64 x 48 frame on the right
                 // and at the bottom. The text is valid JSON, so the refusal has to come from
                 // checking the region against the frame.
                 const std::string s = R"([{"regions":["box:b:60,40,20,20"]}])";
                 nc(nc_put_att_text(id, NC_GLOBAL, "measurement_setup", s.size(), s.data()));
             });
         },
         "attribute measurement_setup"},
        {"unknown format version",
         [](const std::string &p) {
             edit(p, [](int id) {
                 const int v = 7;
                 nc(nc_put_att_int(id, NC_GLOBAL, "qzrad_format_version", NC_INT, 1, &v));
             });
         },
         "format version 7"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string p = path("bad.nc");
        // A fresh copy for each case, so that the damage of one does not carry over into the next.
        fs::copy_file(good, p, fs::copy_options::overwrite_existing);
        c.damage(p);
        try {
            qzrad::Recording r(p);
            ADD_FAILURE() << "accepted";
        } catch (const qzrad::RecordingError &e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            // Position 0 means that the message begins with the path, so a user with several files
            // can tell which one was refused.
            EXPECT_EQ(std::string(e.what()).find(p + ": "), 0u) << e.what();
        }
    }
    EXPECT_THROW(qzrad::Recording(path("missing.nc")), qzrad::FileError);
}

TEST_F(RecordingTest, AKilledWriterLeavesTheSyncedFramesReadable) {
    const std::string p = path("killed.nc");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Frames 0..5 synced, then more that are not: killed in between.
        qzrad::RecordingWriterOptions o;
        // Both limits are far beyond what nine frames can reach, which leaves the explicit sync()
        // below as the one that counts.
        o.syncSeconds = 1e9;
        o.syncFrames = 1000;
        qzrad::RecordingWriter w(p, sim_.setup(), o);
        std::vector<int32_t> v;
        for (const qzsim::HostParam &hp : sim_.params(0)) v.push_back(hp.value);
        for (int f = 0; f < 6; ++f) w.append(sim_.frame(f), f, v);
        w.sync();
        for (int f = 6; f < 9; ++f) w.append(sim_.frame(f), f, v);
        // SIGKILL cannot be caught, so no destructor runs and the writer never closes its file. It
        // also keeps the child from running on into the parent's checks below.
        raise(SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    const qzrad::Recording r(p);
    EXPECT_FALSE(r.closed());
    // Frames 6 to 8 were appended after the sync and may or may not have reached the file, so at
    // least six are required, and those that are counted have to be whole.
    ASSERT_GE(r.frames(), 6u);
    for (uint64_t f = 0; f < r.frames(); ++f) EXPECT_EQ(r.frame(f), sim_.frame(static_cast<int>(f)));
    // Read ahead as well, from the file the writer never closed.
    auto shared = std::make_shared<const qzrad::Recording>(p);
    qzrad::RecordingSource source(shared, false, 0, 2);
    EXPECT_GT(source.readAheadThreads(), 0u);
    expectSameAsNetcdf(source, *shared, 0, shared->frames(), "killed writer's file");
}

TEST_F(RecordingTest, WriterRefusesWhatItCannotWrite) {
    const qzrad::RecordingSetup s = sim_.setup();
    EXPECT_THROW(qzrad::RecordingWriter(path("no/such/folder/rec.nc"), s), qzrad::FileError);
    EXPECT_THROW(qzrad::RecordingWriter(dir_, s), qzrad::FileError);
    qzrad::RecordingSetup bad = s;
    bad.hostParams = {63};
    EXPECT_THROW(qzrad::RecordingWriter(path("a.nc"), bad), std::invalid_argument);
    bad = s;
    bad.width = 16;
    EXPECT_THROW(qzrad::RecordingWriter(path("a.nc"), bad), std::invalid_argument);
    qzrad::RecordingWriter w(path("b.nc"), s);
    const std::vector<uint16_t> f = sim_.frame(0);
    EXPECT_THROW(w.append(f.data(), f.size() - 1, 0.0, {0, 0, 0}), std::invalid_argument);
    EXPECT_THROW(w.append(f, 0.0, {0}), std::invalid_argument);
    EXPECT_THROW(w.append(f, std::nan(""), {0, 0, 0}), std::invalid_argument);
    // The refused appends must leave the writer usable and the file untouched: closing still
    // works, and the recording read back below has no frames.
    w.close();
    EXPECT_THROW(w.append(f, 0.0, {0, 0, 0}), std::logic_error);
    // A recording closed without frames opens, with none.
    EXPECT_EQ(qzrad::Recording(path("b.nc")).frames(), 0u);
}

} // namespace
