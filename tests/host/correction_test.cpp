// The per-pixel correction: what it does to a frame's words, its file (read
// back by us and by ncdump), its refusals, the offset refresh from a uniform
// scene, and a camera that corrects what it is pushed.
#include <gtest/gtest.h>
#include <netcdf.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

#include <unistd.h>

#include "support/command_output.h"
#include "qzrad/camera.hpp"
#include "qzrad/correction.hpp"
#include "qzrad/provenance.hpp"
#include "qzrad/error.hpp"
#include "sim_fixture.hpp"

using qzhosttest::SimCore;
using qzrad::Correction;
using qzrad::PixelFault;

namespace {

namespace fs = std::filesystem;

// A folder per process and test, so tests running at the same time do not meet in it. It must be
// created inside a running test, because current_test_info() is null elsewhere. Leftovers of an
// earlier run with the same process number are cleared first, and the destructor also runs when an
// ASSERT leaves the test early.
struct TempDir {
    fs::path path;
    TempDir() {
        path = fs::temp_directory_path() / ("qzrad_correction_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~TempDir() { fs::remove_all(path); }
    std::string file(const char *name) const { return (path / name).string(); }
};

// A small correction with a visible pattern and bad pixels: a lone one in
// the middle, one in a corner and a 3x3 cluster whose centre has no good
// 8-neighbour.
Correction patterned(int w, int h) {
    const size_t n = static_cast<size_t>(w) * h;
    std::vector<float> gain(n), offset(n);
    std::vector<uint8_t> faults(n, 0);
    for (size_t i = 0; i < n; ++i) {
        // Gains run from 0.9 to 1.1 in steps of 0.02 and offsets from -30 to +30 in whole grays.
        // Pixel 1, for example, has 37 % 11 = 4 and so a gain of 0.98, and 53 % 61 = 53 and so an
        // offset of 23 - 30 + 0 = -7 + 0.
        gain[i] = 0.9f + 0.2f * static_cast<float>((i * 37) % 11) / 10.0f;
        offset[i] = -30.0f + static_cast<float>((i * 53) % 61);
    }
    faults[static_cast<size_t>(h / 2) * w + w / 2] = static_cast<uint8_t>(PixelFault::Dead);
    faults[0] = static_cast<uint8_t>(PixelFault::Hot);
    // Written last, so it wins where the groups overlap. At 12x8 the cluster covers x = 8..10 and
    // misses the middle pixel (6, 4), which gives 11 bad pixels. At 8x6 it covers x = 4..6 and
    // takes in the middle pixel (4, 3), which then counts as flickering and leaves 10. The grid
    // needs at least 4 columns and 4 rows.
    for (int y = 1; y <= 3; ++y)
        for (int x = w - 4; x <= w - 2; ++x) faults[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(PixelFault::Flickering);
    return Correction(w, h, gain, offset, faults, {0.6, 1.4, 300.0, 5.0});
}

std::vector<uint16_t> rampFrame(int w, int h) {
    // The h image rows are followed by two information rows. Grays stay within 3000..3899, so with
    // the gains and offsets of patterned() no result comes near 0 or 16383 and the limiting does
    // not blur the comparisons.
    std::vector<uint16_t> f(static_cast<size_t>(w) * (h + 2));
    for (size_t i = 0; i < f.size(); ++i) f[i] = static_cast<uint16_t>(3000 + (i * 7) % 900);
    return f;
}

// Binary mode keeps the bytes as stored. A file that cannot be opened gives an empty vector and no
// error.
std::vector<uint8_t> readAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

} // namespace

TEST(Correction, GainOffsetOnTheImageAndBadPixelsFromGoodNeighbours) {
    const int w = 12, h = 8;
    const Correction c = patterned(w, h);
    const std::vector<uint16_t> raw = rampFrame(w, h);
    // apply() works in place, so the uncorrected words are kept in `raw` for the expected values.
    std::vector<uint16_t> out = raw;
    c.apply(out);
    const size_t image = static_cast<size_t>(w) * h;
    auto expected = [&](size_t i) {
        // Calculated in double and rounded to the nearest gray. Pixel 1: 0.98 x 3007 - 7 =
        // 2939.86, which becomes 2940.
        return static_cast<uint16_t>(std::nearbyint(static_cast<double>(c.gain()[i]) * raw[i] + c.offset()[i]));
    };
    for (size_t i = 0; i < image; ++i)
        if (c.faults()[i] == 0) {
            ASSERT_EQ(out[i], expected(i)) << "pixel " << i;
        }
    // The information rows are the camera's telemetry: never touched.
    for (size_t i = image; i < raw.size(); ++i) ASSERT_EQ(out[i], raw[i]) << "information word " << i - image;
    auto at = [&](int x, int y) { return static_cast<unsigned>(out[static_cast<size_t>(y) * w + x]); };
    // The lone dead pixel: the mean of its eight corrected neighbours.
    unsigned sum = 0;
    // Sums the words of the corrected frame, not of the raw one: a replaced pixel is the mean of
    // neighbours that already have their gain and offset applied.
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            if (dx || dy) sum += at(w / 2 + dx, h / 2 + dy);
    // Adding half the divisor before the integer division rounds to the nearest gray: a sum of 20
    // gives 24 / 8 = 3 for a mean of 2.5. The corner below does the same with 1 for its three
    // neighbours.
    EXPECT_EQ(at(w / 2, h / 2), (sum + 4) / 8);
    // The corner: three neighbours.
    EXPECT_EQ(at(0, 0), (at(1, 0) + at(0, 1) + at(1, 1) + 1) / 3);
    // The cluster's centre (x = w-3, y = 2) has only bad 8-neighbours: the
    // good pixels of the next ring (x = w-5 or w-1, y = 0..4, and y = 0 or
    // 4 between them).
    unsigned ring = 0, count = 0;
    // Goes through the 5x5 square around the centre and keeps the pixels at distance 2, its outer
    // ring. That is 25 - 9 = 16 pixels, all inside the 12x8 image and none of them bad.
    for (int y = 0; y <= 4; ++y)
        for (int x = w - 5; x <= w - 1; ++x)
            if (std::max(std::abs(x - (w - 3)), std::abs(y - 2)) == 2) {
                ring += at(x, y);
                ++count;
            }
    // Makes sure the mean is taken over the complete ring, so the next check cannot pass on a
    // partly counted one.
    EXPECT_EQ(count, 16u);
    EXPECT_EQ(at(w - 3, 2), (ring + count / 2) / count);
    // One dead pixel, one hot pixel and nine flickering ones.
    EXPECT_EQ(c.badPixels(), 11u);
    EXPECT_EQ(c.count(PixelFault::Flickering), 9u);
}

TEST(Correction, HeldToFourteenBitsAndIdentityKeepsTheFrame) {
    const int w = 4, h = 2;
    std::vector<float> gain(8, 1.0f), offset(8, 0.0f);
    // Two pixels are driven past the ends of the scale: 100 - 500 = -400 must become 0, and 2 x
    // 12000 = 24000 must become 16383. A plain conversion to 16 bits would wrap the first and
    // exceed the gray scale with the second.
    offset[0] = -500.0f;
    gain[1] = 2.0f;
    const Correction c(w, h, gain, offset, std::vector<uint8_t>(8, 0));
    std::vector<uint16_t> f(16, 0);
    f[0] = 100;
    f[1] = 12000;
    f[2] = 0xC000 | 5;   // bits 14 and 15 are not part of the gray
    c.apply(f);
    EXPECT_EQ(f[0], 0);
    EXPECT_EQ(f[1], 16383);
    EXPECT_EQ(f[2], 5);
    // The grays of the ramp fit into 14 bits, so masking the upper bits leaves them alone and the
    // whole frame, information rows included, can be compared word for word.
    std::vector<uint16_t> g = rampFrame(w, h), keep = g;
    Correction(w, h).apply(g);
    EXPECT_EQ(g, keep);
    // One word short of the 4 x (2 + 2) = 16 that a frame of this size has.
    std::vector<uint16_t> small(15);
    EXPECT_THROW(c.apply(small), std::invalid_argument);
}

TEST(Correction, ConstructorRefusesWhatCannotBeApplied) {
    std::vector<float> ones(6, 1.0f), zeros(6, 0.0f);
    std::vector<uint8_t> ok(6, 0);
    // Each case spoils one argument of an otherwise valid 3x2 correction, so the refusal can be
    // put down to that argument. `what` names it in the failure message.
    struct Case {
        const char *what;
        std::vector<float> gain, offset;
        std::vector<uint8_t> faults;
    } cases[] = {
        {"short gain", std::vector<float>(5, 1.0f), zeros, ok},
        {"zero gain", {1, 1, 0, 1, 1, 1}, zeros, ok},
        {"negative gain", {1, 1, -1, 1, 1, 1}, zeros, ok},
        {"NaN offset", ones, {0, 0, 0, NAN, 0, 0}, ok},
        {"infinite gain", {1, 1, INFINITY, 1, 1, 1}, zeros, ok},
        {"unknown fault", ones, zeros, {0, 0, 0, 0, 0, 9}},
    };
    for (const Case &k : cases) EXPECT_THROW(Correction(3, 2, k.gain, k.offset, k.faults), std::invalid_argument) << k.what;
    EXPECT_THROW(Correction(0, 2), std::invalid_argument);
}

TEST(CorrectionFile, RoundTripsAndOtherReadersSeeCfVariables) {
    TempDir dir;
    const Correction c = patterned(20, 10);
    const std::string path = dir.file("correction.nc");
    c.writeFile(path, "QZSIM-256 unit 7");
    const Correction back = Correction::fromFile(path);
    EXPECT_EQ(back.width(), 20);
    EXPECT_EQ(back.height(), 10);
    // Exact equality is right here: the values are floats in memory and in the file, so nothing is
    // rounded on the way.
    EXPECT_EQ(back.gain(), c.gain());
    EXPECT_EQ(back.offset(), c.offset());
    EXPECT_EQ(back.faults(), c.faults());
    EXPECT_TRUE(back.limits() == c.limits());
    EXPECT_EQ(back.sha256(), c.sha256());
    EXPECT_EQ(back.badPixels(), c.badPixels());
    // What a reader that is not ours sees.
    const std::string header = qztest::commandOutput("ncdump -h '" + path + "' 2>&1");
    // gain and offset have a range dimension and bad_pixel has none: one fault map serves every
    // range. The value 0.6 is the first of the limits given in patterned().
    for (const char *want : {"float gain(range, y, x)", "float offset(range, y, x)", "ubyte bad_pixel(y, x)", "flag_meanings = \"good dead hot flickering\"",
                             "Conventions = \"CF-1.10\"", "qzrad_format = \"qzrad correction\"", "QZSIM-256 unit 7",
                             "min_responsivity = 0.6"})
        EXPECT_NE(header.find(want), std::string::npos) << want << " missing from\n" << header;
}

TEST(CorrectionFile, ShaFollowsTheContentOnly) {
    const Correction a = patterned(8, 6);
    // A SHA-256 has 256 bits, written as 64 hexadecimal digits.
    EXPECT_EQ(a.sha256().size(), 64u);
    // The source text goes into the file but not into the hash, so two files with different
    // descriptions of the same correction share one identity.
    EXPECT_EQ(a.sha256(), Correction::fromBytes(a.toBytes("one")).sha256());
    EXPECT_EQ(a.sha256(), Correction::fromBytes(a.toBytes("another source")).sha256());
    std::vector<float> off = a.offset();
    // Half a gray at one pixel is enough to change the hash, and so is one fault code further
    // down. The limits are passed on unchanged, which leaves the offset as the one difference.
    off[5] += 0.5f;
    const Correction b(8, 6, a.gain(), off, a.faults(), a.limits());
    EXPECT_NE(a.sha256(), b.sha256());
    std::vector<uint8_t> faults = a.faults();
    faults[7] = 1;
    EXPECT_NE(a.sha256(), Correction(8, 6, a.gain(), a.offset(), faults, a.limits()).sha256());
}

// Rewrites one part of a correction file with the NetCDF library.
void damage(const std::string &path, const std::function<void(int)> &f) {
    int ncid;
    // An ASSERT in this helper leaves the helper alone. The test goes on and then reports the file
    // as accepted or as refused for another reason.
    ASSERT_EQ(nc_open(path.c_str(), NC_WRITE, &ncid), NC_NOERR);
    f(ncid);
    // Closing writes the change to disk. It has to happen before the file is read back.
    ASSERT_EQ(nc_close(ncid), NC_NOERR);
}

TEST(CorrectionFile, RefusesWhatIsNotAnIntactCorrection) {
    TempDir dir;
    const Correction c = patterned(8, 6);
    const std::string good = dir.file("good.nc");
    c.writeFile(good);
    // `make` writes the damaged file to the path it is given, and `message` is a fragment that the
    // refusal must contain, so a file refused for the wrong reason fails the test.
    struct Case {
        const char *name, *message;
        std::function<void(const std::string &)> make;
    };
    auto copyThen = [&](std::function<void(int)> f) {
        // The returned function outlives this call, so it holds the path and `f` by value. A
        // reference to the parameter `f` would dangle by the time the loop below runs it.
        return [good, f](const std::string &p) {
            fs::copy_file(good, p, fs::copy_options::overwrite_existing);
            damage(p, f);
        };
    };
    const Case cases[] = {
        {"text.nc", "not a NetCDF file",
         [](const std::string &p) { std::ofstream(p) << "gain offset bad pixels, but as text\n"; }},
        {"truncated.nc", "not a NetCDF file",
         [&](const std::string &p) {
             // Keeps the first half of an intact file, so its beginning is still that of a
             // correction file.
             std::vector<uint8_t> b = readAll(good);
             b.resize(b.size() / 2);
             std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char *>(b.data()), b.size());
         }},
        {"other.nc", "qzrad_format",
         copyThen([](int id) {
             // nc_redef() enters define mode, the NetCDF mode for changing attributes and names;
             // nc_close() in damage() ends it. The 15 is the length of the text without its
             // terminating null.
             nc_redef(id);
             nc_put_att_text(id, NC_GLOBAL, "qzrad_format", 15, "qzrad recording");
         })},
        {"tampered.nc", "SHA-256",
         copyThen([](int id) {
             int v;
             nc_inq_varid(id, "offset", &v);
             // The indices follow the dimensions (range, y, x): range 0, row 2, column 3. The
             // stored hash is left as it was and no longer fits the data.
             const size_t at[3] = {0, 2, 3};
             const float x = 99.0f;
             nc_put_var1_float(id, v, at, &x);
         })},
        {"nan.nc", "offset of pixel 3,2",
         copyThen([](int id) {
             int v;
             nc_inq_varid(id, "offset", &v);
             const size_t at[3] = {0, 2, 3};
             const float x = NAN;
             nc_put_var1_float(id, v, at, &x);
             nc_redef(id);
             // With the hash gone, the refusal has to come from the check of the values. The
             // message must name the pixel as x,y, here 3,2.
             nc_del_att(id, NC_GLOBAL, "sha256");
         })},
        {"size.nc", "grid is 8x6",
         copyThen([](int id) {
             nc_redef(id);
             const int w = 9;
             // The attribute now says 9 columns while the variables still have 8, so the file
             // contradicts itself.
             nc_put_att_int(id, NC_GLOBAL, "width", NC_INT, 1, &w);
         })},
        {"nogain.nc", "gain",
         copyThen([](int id) {
             nc_redef(id);
             int v;
             nc_inq_varid(id, "gain", &v);
             nc_rename_var(id, v, "gains");
         })},
    };
    for (const Case &k : cases) {
        const std::string p = dir.file(k.name);
        k.make(p);
        try {
            Correction::fromFile(p);
            ADD_FAILURE() << k.name << " was accepted";
        } catch (const std::invalid_argument &e) {
            const std::string m = e.what();
            // The message must name the file as well as the fault, so a user with several
            // corrections can tell which one was refused.
            EXPECT_NE(m.find(p), std::string::npos) << m;
            EXPECT_NE(m.find(k.message), std::string::npos) << k.name << ": " << m;
        }
    }
    // A file that cannot be opened is a FileError, while the ones above open but have the wrong
    // content and give invalid_argument.
    EXPECT_THROW(Correction::fromFile(dir.file("absent.nc")), qzrad::FileError);
}

TEST(CorrectionFile, WrittenWholeOrNotAtAll) {
    TempDir dir;
    const std::string path = dir.file("keep.nc");
    std::ofstream(path) << "previous";
    EXPECT_THROW(patterned(8, 6).writeFile((dir.path / "no_such_folder" / "c.nc").string()), qzrad::FileError);
    // On Linux /dev/full can be opened, but writes to it fail as on a full disk. This reaches the
    // failure while writing, whereas the missing folder above fails before that.
    EXPECT_THROW(patterned(8, 6).writeFile("/dev/full"), qzrad::FileError);
    EXPECT_EQ(readAll(path).size(), 8u);
}

TEST(CorrectionOffsets, UniformSceneRemovesThePatternAndKeepsTheLevel) {
    const int w = 16, h = 12;
    Correction c = patterned(w, h);
    // The detector's offsets drift by a pixel pattern of their own.
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> drift(-40.0, 40.0);
    // One drift value per image pixel, up to 40 grays either way. The information rows have none.
    std::vector<double> pattern(static_cast<size_t>(w) * h);
    for (double &d : pattern) d = drift(rng);
    qzrad::OffsetAccumulator acc(w, h);
    std::vector<double> levelBefore;
    for (int f = 0; f < 4; ++f) {
        std::vector<uint16_t> frame(static_cast<size_t>(w) * (h + 2), 0);
        for (size_t i = 0; i < pattern.size(); ++i) {
            // A uniform scene at gray 5000 through the pixel's own response.
            const double raw = (5000.0 - c.offset()[i]) / c.gain()[i] + pattern[i] + (f % 2 ? 0.5 : -0.5);
            // The inverse of gain x raw + offset, plus the drift: pixel 1 with gain 0.98 and
            // offset -7 needs about (5000 + 7) / 0.98 = 5109.2 to show gray 5000. The half gray
            // added and taken away in turn makes successive frames differ, so the accumulator has
            // something to average.
            frame[i] = static_cast<uint16_t>(std::lround(raw));
        }
        acc.add(frame.data(), frame.size());
    }
    EXPECT_EQ(acc.frames(), 4u);
    // Means are kept as doubles, and correctedImage() works on them without rounding to whole
    // grays. The bound of 1e-3 below could not hold for rounded ones.
    std::vector<double> mean = acc.mean();
    const std::vector<double> before = c.correctedImage(mean);
    double goodMean = 0.0;
    size_t good = 0;
    for (size_t i = 0; i < before.size(); ++i)
        if (c.faults()[i] == 0) {
            goodMean += before[i];
            ++good;
        }
    goodMean /= static_cast<double>(good);
    c.refreshOffsets(acc);
    const std::vector<double> after = c.correctedImage(mean);
    double worstBefore = 0.0, worstAfter = 0.0;
    for (size_t i = 0; i < after.size(); ++i) {
        if (c.faults()[i] != 0) continue;
        worstBefore = std::max(worstBefore, std::abs(before[i] - goodMean));
        worstAfter = std::max(worstAfter, std::abs(after[i] - goodMean));
    }
    // Shows that the drift was really visible beforehand; otherwise the small deviation after the
    // refresh would prove nothing.
    EXPECT_GT(worstBefore, 20.0);
    EXPECT_LT(worstAfter, 1e-3);
    qzrad::OffsetAccumulator empty(w, h), other(w + 1, h);
    EXPECT_THROW(c.refreshOffsets(empty), std::invalid_argument);
    // The temporary vector lives until the end of this full statement, so its pointer is good for
    // the duration of add(). The accumulator has a frame, so the refusal that follows is about its
    // width.
    other.add(std::vector<uint16_t>(static_cast<size_t>(w + 1) * (h + 2)).data(), static_cast<size_t>(w + 1) * (h + 2));
    EXPECT_THROW(c.refreshOffsets(other), std::invalid_argument);
}

TEST(CameraCorrection, TheLibrarySeesTheCorrectedGrays) {
    SimCore sim;
    const int w = sim.width(), h = sim.height();
    const Correction c = patterned(w, h);
    qzrad::Camera corrected(sim.calibration, w, h), plain(sim.calibration, w, h);
    // A correction of another height is refused before any is set. The valid one that follows must
    // not be affected.
    EXPECT_THROW(corrected.setCorrection(patterned(w, h - 1)), std::invalid_argument);
    corrected.setCorrection(c);
    ASSERT_NE(corrected.correction(), nullptr);
    EXPECT_EQ(corrected.correction()->sha256(), c.sha256());
    for (int f = 0; f < 2; ++f) {
        const std::vector<uint16_t> raw = sim.frame(f);
        std::vector<uint16_t> byHand = raw;
        c.apply(byHand);
        // The borrowed words of the caller stay as they are.
        corrected.pushBorrowed(raw.data(), raw.size());
        // sim.frame(f) is generated anew here, so the comparison shows whether the push wrote into
        // the caller's buffer.
        EXPECT_EQ(raw, sim.frame(f));
        plain.push(byHand);
        // lastFrame() gives the corrected words, not the ones pushed. Code that stores it and
        // applies the correction again would correct twice.
        EXPECT_EQ(corrected.lastFrame(), byHand);
        EXPECT_EQ(corrected.temperatureMap(), plain.temperatureMap());
        EXPECT_EQ(corrected.spot(40, 50).temperatureC, plain.spot(40, 50).temperatureC);
    }
    corrected.clearCorrection();
    EXPECT_EQ(corrected.correction(), nullptr);
    const std::vector<uint16_t> raw = sim.frame(2);
    corrected.push(raw);
    EXPECT_EQ(corrected.lastFrame(), raw);
}

// Frames whose image is a uniform scene seen through a drifted offset
// pattern, with or without the hold flags of a closed shutter.
struct ShutterRig {
    // The constructor sizes `pattern` from w and h. Members are initialised in the order of their
    // declaration, so these two must stay above it.
    int w = 64, h = 48;
    std::vector<double> pattern;
    ShutterRig() : pattern(static_cast<size_t>(w) * h) {
        // Whole numbers from -20 to +20, so level + pattern converts to a gray without loss and
        // the raw spread is exactly 40.
        for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<double>((i * 29) % 41) - 20.0;
    }
    std::vector<uint16_t> frame(const SimCore &sim, bool closed, int level) const {
        // Starts from a simulated frame to get information rows the library accepts. The
        // simulation must have the rig's size, which is why the tests set 64x48.
        std::vector<uint16_t> f = sim.frame(0);
        for (size_t i = 0; i < pattern.size(); ++i) f[i] = static_cast<uint16_t>(level + pattern[i]);
        uint16_t *row0 = f.data() + static_cast<size_t>(w) * h;
        // Word 6 of the first information row is the hold flag: 1 makes the camera report the
        // frame as held.
        row0[6] = closed ? 1 : 0;
        return f;
    }
    // Highest minus lowest gray of the image: 40 for the untouched pattern, 0 for a flat image.
    double spread(const std::vector<uint16_t> &f) const {
        double lo = 1e9, hi = -1e9;
        for (size_t i = 0; i < pattern.size(); ++i) {
            lo = std::min<double>(lo, f[i]);
            hi = std::max<double>(hi, f[i]);
        }
        return hi - lo;
    }
};

TEST(CameraCorrection, ShutterEventRefreshesTheOffsets) {
    qzsim::SceneParams p;
    p.width = 64;
    p.height = 48;
    SimCore sim(p);
    ShutterRig rig;
    qzrad::Camera cam(sim.calibration, rig.w, rig.h);
    cam.setCorrection(Correction(rig.w, rig.h));
    cam.push(rig.frame(sim, false, 6000));
    EXPECT_GT(rig.spread(cam.lastFrame()), 30.0);
    // The shutter closes for three frames: nothing changes until it opens.
    for (int i = 0; i < 3; ++i) {
        cam.push(rig.frame(sim, true, 5900));
        EXPECT_TRUE(cam.held());
        EXPECT_EQ(cam.offsetUpdates(), 0u);
    }
    cam.push(rig.frame(sim, false, 6000));
    // The update is triggered by the first open frame and already applies to it, as its spread of
    // 0 shows. It does not start with the frame after.
    EXPECT_EQ(cam.offsetUpdates(), 1u);
    EXPECT_EQ(rig.spread(cam.lastFrame()), 0.0);
    // The level of the open frame is the scene's (the shutter's level was
    // kept, and the scene is 100 gray above it).
    const double meanPattern = [&] {
        // The 41 pattern values do not divide evenly into 3072 pixels, so the mean is about -0.004
        // and not 0. Each offset becomes this mean minus the pixel's pattern, which keeps the
        // average level. The tolerance of 0.51 covers rounding to a whole gray.
        double s = 0;
        for (double d : rig.pattern) s += d;
        return s / rig.pattern.size();
    }();
    EXPECT_NEAR(cam.lastFrame()[0], 6000 + meanPattern, 0.51);
}

TEST(CameraCorrection, UniformSceneOnRequest) {
    qzsim::SceneParams p;
    p.width = 64;
    p.height = 48;
    SimCore sim(p);
    ShutterRig rig;
    qzrad::Camera cam(sim.calibration, rig.w, rig.h);
    // The order decides the error: without a correction there are no offsets to update, which is a
    // logic_error. Once one is set, a count of 0 frames is a bad argument.
    EXPECT_THROW(cam.updateOffsetsFromUniformScene(2), std::logic_error);
    cam.setCorrection(Correction(rig.w, rig.h));
    EXPECT_THROW(cam.updateOffsetsFromUniformScene(0), std::invalid_argument);
    // Asks for the mean of the next two frames. The first is only collected and stays uncorrected
    // by it; the second completes the request and is itself already flat.
    cam.updateOffsetsFromUniformScene(2);
    cam.push(rig.frame(sim, false, 7000));
    EXPECT_EQ(cam.offsetUpdates(), 0u);
    EXPECT_GT(rig.spread(cam.lastFrame()), 30.0);
    cam.push(rig.frame(sim, false, 7000));
    EXPECT_EQ(cam.offsetUpdates(), 1u);
    EXPECT_EQ(rig.spread(cam.lastFrame()), 0.0);
    // Open-shutter frames afterwards do not update again.
    cam.push(rig.frame(sim, false, 7200));
    // The request is used up after its two frames. The new level still comes out flat because the
    // gain is 1 and the pattern is a pure offset.
    EXPECT_EQ(cam.offsetUpdates(), 1u);
    EXPECT_EQ(rig.spread(cam.lastFrame()), 0.0);
}

TEST(Correction, EachRangeHasItsOwnTable) {
    const int w = 16, h = 4;
    const size_t n = static_cast<size_t>(w) * h;
    // The tables of the ranges lie one after another: pixel i of range r is at r * n + i. The
    // fault map has n entries and is shared.
    std::vector<float> gain(2 * n, 1.0f), offset(2 * n, 0.0f);
    for (size_t i = 0; i < n; ++i) {
        offset[i] = 10.0f;        // range 0
        offset[n + i] = -20.0f;   // range 1
        gain[n + i] = 1.5f;
    }
    const Correction c(w, h, gain, offset, std::vector<uint8_t>(n, 0));
    EXPECT_EQ(c.ranges(), 2);
    std::vector<uint16_t> f(static_cast<size_t>(w) * (h + 2), 1000);
    uint16_t *row0 = f.data() + n;
    // Clears both information rows, which the fill with 1000 had also covered. Word 13 of the
    // first row selects the range and must be 0 for range 0.
    std::fill(row0, row0 + 2 * w, uint16_t{0});
    std::vector<uint16_t> r0 = f, r1 = f, r2 = f;
    r1[n + 13] = 1;
    r2[n + 13] = 2;
    c.apply(r0);
    c.apply(r1);
    // 1.0 x 1000 + 10 = 1010 in range 0 and 1.5 x 1000 - 20 = 1480 in range 1, so taking either
    // value from the wrong table would show.
    EXPECT_EQ(r0[5], 1010);
    EXPECT_EQ(r1[5], 1480);
    EXPECT_EQ(r1[n + 13], 1);
    // Range 2 has no table. The frame is refused instead of being corrected with another range's
    // values.
    EXPECT_THROW(c.apply(r2), std::invalid_argument);
    // Read back with both tables; a damaged third table size is refused.
    const Correction back = Correction::fromBytes(c.toBytes());
    EXPECT_EQ(back.ranges(), 2);
    EXPECT_EQ(back.offset(), c.offset());
    // n + 1 values are not a whole number of tables of n pixels.
    EXPECT_THROW(Correction(w, h, std::vector<float>(n + 1, 1.0f), std::vector<float>(n + 1, 0.0f), std::vector<uint8_t>(n, 0)),
                 std::invalid_argument);
}

// Every output's provenance names the correction a camera measured with.
TEST(CameraCorrection, ProvenanceCarriesTheCorrectionsSha) {
    SimCore sim;
    qzrad::Camera cam(sim.calibration, sim.width(), sim.height());
    cam.push(sim.frame(0));
    // Returns an empty text when the key is absent, so the same helper shows that a camera without
    // a correction reports none.
    auto find = [](const qzrad::Provenance &p) -> std::string {
        for (const auto &kv : p)
            if (kv.key == "correction_sha256") return kv.value.text();
        return "";
    };
    EXPECT_EQ(find(qzrad::provenanceOf(cam, qzrad::Unit::Celsius, "test")), "");
    const Correction c = patterned(sim.width(), sim.height());
    cam.setCorrection(c);
    EXPECT_EQ(find(qzrad::provenanceOf(cam, qzrad::Unit::Celsius, "test")), c.sha256());
}

// The shutter closed in one range refreshes that range's offsets, even when
// the camera opens it in another.
TEST(CameraCorrection, ShutterRefreshesTheRangeItWasClosedIn) {
    qzsim::SceneParams p;
    p.width = 64;
    p.height = 48;
    SimCore sim(p);
    ShutterRig rig;
    const size_t n = static_cast<size_t>(rig.w) * rig.h;
    qzrad::Camera cam(sim.calibration, rig.w, rig.h);
    cam.setCorrection(Correction(rig.w, rig.h, std::vector<float>(2 * n, 1.0f), std::vector<float>(2 * n, 0.0f),
                                 std::vector<uint8_t>(n, 0)));
    // Takes the frame by value and changes that copy, then sets the word that selects the range.
    auto inRange = [&](std::vector<uint16_t> f, int r) {
        f[n + 13] = static_cast<uint16_t>(r);
        return f;
    };
    // One closed frame in range 0 is enough for an update. The open frame in range 1 sets it off,
    // and by then the camera must still know in which range the shutter was closed.
    cam.push(inRange(rig.frame(sim, true, 6000), 0));
    cam.push(inRange(rig.frame(sim, false, 6000), 1));
    ASSERT_EQ(cam.offsetUpdates(), 1u);
    const std::vector<float> &off = cam.correction()->offset();
    double spread0 = 0.0, spread1 = 0.0;
    for (size_t i = 0; i < n; ++i) {
        // Both tables started at offset 0, so any difference from a range's first pixel comes from
        // the refresh. Range 0 must take up the pattern, and range 1 must stay exactly even.
        spread0 = std::max<double>(spread0, std::fabs(off[i] - off[0]));
        spread1 = std::max<double>(spread1, std::fabs(off[n + i] - off[n]));
    }
    EXPECT_GT(spread0, 30.0);
    EXPECT_EQ(spread1, 0.0);
}
