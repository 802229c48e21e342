// qzrad measure with the measurement tools on a simulated sequence: regions
// of every kind (one with its own emissivity), an isotherm and alarm rules;
// statistics against a plain per-pixel computation on the written TIFF,
// events at the frames the truth says, images; and every way a run could go
// silently wrong, each with its exit code and message.
#include <gtest/gtest.h>

#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <functional>
#include <vector>

#include <nlohmann/json.hpp>

#include "float_tiff.h"
#include "qzsim.h"
#include "tool_fixture.h"

using qztooltest::exists;
using qztooltest::RunResult;
using qztooltest::slurp;
using json = nlohmann::json;

namespace {

// The tests run measure and info on an eight-frame simulated recording and check the results
// against values worked out independently. SetUp has the tool write the recording and builds the
// same scene in this process, so object positions and true temperatures are known without reading
// them from the tool. Region statistics are recomputed by plain() from the pages of the written
// TIFF and compared with the JSON. Other tests alter bytes of the recording or of the calibration
// block before the run, to provoke range reports and refusals.
constexpr int kW = 256, kH = 192, kFrames = 8;

class Measure : public qztooltest::ToolRun {
protected:
    // The scene built here has to use the same emissivity and frame count as the simulate command
    // above it. If they drift apart, scene_ no longer describes the recording, and the checks
    // against the truth fail or mean nothing.
    void SetUp() override {
        ToolRun::SetUp();
        ASSERT_EQ(tool("simulate --out '" + path("sim") + "' --frames " + std::to_string(kFrames) + " --emissivity 0.95").exitCode, 0);
        qzsim::SceneParams p;
        p.emissivity = 0.95;
        p.frames = kFrames;
        scene_ = qzsim::makeScene(model_, p);
    }
    std::string base() const {
        return "measure --calib '" + path("sim/calib.bin") + "' --frames '" + path("sim/frames.raw") + "' --width 256 --height 192 ";
    }
    // An unknown name throws, which GoogleTest reports as a failure of the test. The returned
    // reference points into scene_ and is valid as long as that is left unchanged.
    const qzsim::SceneObject &object(const std::string &name) const {
        for (const qzsim::SceneObject &o : scene_.objects)
            if (o.name == name) return o;
        throw std::logic_error(name);
    }
    qzsim::CameraModel model_;
    qzsim::Scene scene_;
};

std::vector<std::vector<float>> tiffPages(const std::string &file) { return qztooltest::floatTiffPages(file); }

// The starting values lie far outside real temperatures, so the first pixel replaces both. With no
// pixel selected they stay as they are and n is 0, so a caller has to be sure of n before dividing
// by it.
struct Plain {
    double min = 1e30, max = -1e30, sum = 0;
    size_t n = 0;
};

// Plain statistics of the pixels for which `inside(x, y)` holds.
Plain plain(const std::vector<float> &map, const std::function<bool(int, int)> &inside) {
    Plain p;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            if (inside(x, y)) {
                // Widening a float to double is exact, so a minimum or maximum found here can be
                // compared for equality with the tool's. The sum can still differ in its last
                // digits with the order of additions.
                const double v = map[static_cast<size_t>(y) * kW + x];
                p.min = std::min(p.min, v);
                p.max = std::max(p.max, v);
                p.sum += v;
                ++p.n;
            }
    return p;
}

// Pixels of the PNG equal to the colour.
size_t countColour(const std::string &file, uint8_t r, uint8_t g, uint8_t b, int &w, int &h) {
    // libpng's simplified reader needs a zeroed struct with the version set. The output format
    // must be chosen between the two read calls, and before PNG_IMAGE_SIZE, which computes the
    // buffer size from it. An unreadable file gives 0 and leaves w and h untouched, so callers set
    // them beforehand.
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, file.c_str())) return 0;
    img.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> px(PNG_IMAGE_SIZE(img));
    if (!png_image_finish_read(&img, nullptr, px.data(), 0, nullptr)) return 0;
    w = static_cast<int>(img.width);
    h = static_cast<int>(img.height);
    size_t n = 0;
    for (size_t i = 0; i + 2 < px.size(); i += 3) n += px[i] == r && px[i + 1] == g && px[i + 2] == b;
    return n;
}

} // namespace

TEST_F(Measure, RegionsIsothermsAndRulesOnASimulatedSequence) {
    const qzsim::SceneObject &face = object("face"), &mug = object("hot mug");
    // The box is drawn in by three pixels on each side: the start moves by 3 and the size shrinks
    // by 6. This keeps edge pixels of the face out of the statistics. The mug below is drawn in by
    // two in the same way.
    const int fx = face.x0 + 3, fy = face.y0 + 3, fw = face.x1 - face.x0 - 6, fh = face.y1 - face.y0 - 6;
    const std::string mugBox = std::to_string(mug.x0 + 2) + "," + std::to_string(mug.y0 + 2) + "," + std::to_string(mug.x1 - mug.x0 - 4) +
                               "," + std::to_string(mug.y1 - mug.y0 - 4);
    // The recording was simulated with emissivity 0.95 but is measured with 1, and only the mug
    // region overrides this with its own 0.95. That difference is what the mug checks below rely
    // on. At --fps 1 one frame is one second, so the rule's "over 1s" spans two neighbouring
    // frames.
    const RunResult r = tool(base() + "--emissivity 1 --reflected 23 --distance 2 --fps 1" + " --roi box:face:" + std::to_string(fx) +
                             "," + std::to_string(fy) + "," + std::to_string(fw) + "," + std::to_string(fh) + " --roi 'ellipse:mug:" +
                             mugBox + "@e=0.95,refl=23,dist=2' --roi line:across:0,90,255,100 --roi polygon:corner:0,0,40,0,0,30" +
                             " --isotherm 30:40:red --alarm 'face.mean > 30 for 3' --alarm 'mug.max.fall > 0.02/s over 1s'" +
                             " --percentile 95 --tiff '" + path("m.tif") + "' --json '" + path("m.json") + "' --events '" +
                             path("ev.jsonl") + "' --png '" + path("m.png") + "' --csv '" + path("m.csv") + "'");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const json s = json::parse(slurp(path("m.json")));
    const std::vector<std::vector<float>> pages = tiffPages(path("m.tif"));
    ASSERT_EQ(pages.size(), static_cast<size_t>(kFrames));
    ASSERT_EQ(s["frame_stats"].size(), static_cast<size_t>(kFrames));
    // Membership written out plainly: box, Bresenham line, triangle by
    // pixel centres (even-odd), against the tool's statistics on the camera's
    // own map (the TIFF pages).
    const auto inBox = [&](int x, int y) { return x >= fx && x < fx + fw && y >= fy && y < fy + fh; };
    std::vector<std::pair<int, int>> line;
    {
        // With dx = 255 and dy = -10, err starts at 245 and drops by 10 with each step in x. y
        // moves once 2 * err is at most 255: at x = 12 err is 125, so the next pixel is (13, 91).
        // The line comes to 256 pixels, one per column. Stepping x by +1 is enough because x1 lies
        // to the right of x0.
        int x0 = 0, y0 = 90, x1 = 255, y1 = 100, dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0), err = dx + dy;
        for (;;) {
            line.emplace_back(x0, y0);
            if (x0 == x1 && y0 == y1) break;
            const int e2 = 2 * err;
            if (e2 >= dy) { err += dy; x0 += 1; }
            if (e2 <= dx) { err += dx; y0 += y1 > y0 ? 1 : -1; }
        }
    }
    const auto onLine = [&](int x, int y) { return std::find(line.begin(), line.end(), std::make_pair(x, y)) != line.end(); };
    // Only the slanted edge needs a test, since x and y are never negative. Pixel (38, 0) gives
    // 38.5/40 + 0.5/30 = 0.979 and is inside; (39, 0) gives 1.004 and is outside.
    const auto inCorner = [](int x, int y) { return (x + 0.5) / 40.0 + (y + 0.5) / 30.0 < 1.0; };
    for (int f = 0; f < kFrames; ++f) {
        const json &fs = s["frame_stats"][static_cast<size_t>(f)];
        const std::vector<float> &map = pages[static_cast<size_t>(f)];
        const std::vector<std::pair<const char *, std::function<bool(int, int)>>> regions = {
            {"face", inBox}, {"across", onLine}, {"corner", inCorner}};
        for (const auto &[name, inside] : regions) {
            const Plain p = plain(map, inside);
            // A region missing from the JSON leaves the pointer null, and the ASSERT below stops
            // the test before it is dereferenced.
            const json *st = nullptr;
            for (const json &j : fs["regions"])
                if (j["name"] == name) st = &j;
            ASSERT_NE(st, nullptr) << name;
            EXPECT_EQ((*st)["count"].get<size_t>(), p.n) << name;
            EXPECT_EQ((*st)["min"].get<double>(), p.min) << name << " frame " << f;
            EXPECT_EQ((*st)["max"].get<double>(), p.max) << name << " frame " << f;
            // Count, minimum and maximum must match exactly, while the mean gets a small tolerance
            // for rounding in the sum.
            EXPECT_NEAR((*st)["mean"].get<double>(), p.sum / static_cast<double>(p.n), 1e-9) << name << " frame " << f;
        }
        // The mug with its own emissivity reads its true temperature, though
        // the camera's map (emissivity 1) reads it low.
        double mugTrue = qzsim::objectTemp(scene_, 1, f), mugMax = 0;
        // This is the mug's maximum as the tool reports it with the region's own emissivity, in
        // contrast to the map, which was computed with emissivity 1.
        for (const json &j : fs["regions"])
            if (j["name"] == "mug") mugMax = j["max"].get<double>();
        EXPECT_NEAR(mugMax, mugTrue, 0.1) << "frame " << f;
        // The predicate selects a single pixel, the mug's spot, so max is simply the map's value
        // there. It has to read more than one degree too low, or the emissivity override would not
        // have been put to the test.
        EXPECT_GT(mugTrue - plain(map, [&](int x, int y) { return x == mug.spotX && y == mug.spotY; }).max, 1.0);
        // The face (35 degC) lies in the isotherm band.
        const Plain band = plain(map, [&](int x, int y) {
            // The band includes 30 and excludes 40, and only pixels of the face box count, because
            // the tool reports isotherms per region.
            const float v = map[static_cast<size_t>(y) * kW + x];
            return inBox(x, y) && v >= 30.0f && v < 40.0f;
        });
        for (const json &j : fs["regions"]) {
            if (j["name"] == "face") {
                // The reported value is a share of the region's pixels, not a count. The check on
                // band.n that follows keeps an empty band from passing as 0 equal to 0.
                EXPECT_DOUBLE_EQ(j["isotherms"][0].get<double>(), static_cast<double>(band.n) / static_cast<double>(fw * fh));
                EXPECT_GT(band.n, 0u);
            }
        }
    }
    // Events where the truth puts them: the face stays above 30 degC, so its
    // rule starts at the third frame; the mug cools about 0.05 degC a second,
    // its fall rate is known from the second frame on.
    std::vector<std::pair<int, std::string>> events;
    // Rule text and event kind are joined into one string, so the comparison covers frame, rule,
    // kind and order at once. An extra event, such as an early end, would fail it too.
    for (const json &e : s["events"]) events.emplace_back(e["frame"].get<int>(), e["rule"].get<std::string>() + " " + e["event"].get<std::string>());
    // Frames count from 0. The face rule holds in frames 0, 1 and 2 and so starts at 2; the fall
    // rate needs two samples one second apart, so 1 is the earliest frame possible.
    const std::vector<std::pair<int, std::string>> expect = {{1, "mug.max.fall > 0.02/s over 1s start"}, {2, "face.mean > 30 for 3 start"}};
    EXPECT_EQ(events, expect);
    EXPECT_EQ(qztooltest::lineCount(slurp(path("ev.jsonl"))), 2);
    // Provenance in the JSON, the TIFF and the CSV.
    EXPECT_EQ(s["provenance"]["calibration_sha256"].get<std::string>().size(), 64u);
    EXPECT_EQ(s["provenance"]["unit"], "degC");
    // The raw bytes of the TIFF are searched, so the key must be stored as plain text, whichever
    // tag holds it.
    EXPECT_NE(slurp(path("m.tif")).find("calibration_sha256"), std::string::npos);
    // The PNG: the face (35 degC) drawn in the isotherm's red, upscaled.
    int pw = 0, ph = 0;
    const size_t red = countColour(path("m.png"), 255, 0, 0, pw, ph);
    EXPECT_GE(pw, kW);
    // owner gives the index of the object seen at each pixel, and 0 is the face.
    const size_t facePixels = static_cast<size_t>(std::count(scene_.owner.begin(), scene_.owner.end(), 0));
    // Red pixels grow with the square of the scale: in a picture 512 wide the scale is 2 and each
    // camera pixel covers four. The wide bounds below allow for annotations drawn over the face
    // and for red elsewhere in the picture.
    const double scale = static_cast<double>(pw) / kW;
    EXPECT_GT(static_cast<double>(red), 0.5 * facePixels * scale * scale) << red << " red pixels";
    EXPECT_LT(static_cast<double>(red), 1.5 * facePixels * scale * scale + 2000) << red << " red pixels";
}

TEST_F(Measure, SaturatedPixelsAndSpotsOutsideTheRangeAreReported) {
    // Frame 0 with a block of pixels at the top gray and one at 0.
    std::string raw = slurp(path("sim/frames.raw"));
    // Samples are little-endian, so the bytes FF 3F make 0x3FFF, or 16383. Pixels 0 to 19 of the
    // first row get this value, and bytes 40 and 41 below are pixel 20, set to 0. That gives the
    // 20 above and 1 below expected in the report, and the two --point options look at one pixel
    // of each kind.
    for (int i = 0; i < 20; ++i) raw[static_cast<size_t>(i) * 2] = '\xFF', raw[static_cast<size_t>(i) * 2 + 1] = '\x3F';
    raw[40] = raw[41] = 0;
    std::ofstream(path("sat.raw"), std::ios::binary).write(raw.data(), static_cast<std::streamsize>(raw.size()));
    const RunResult r = tool("measure --calib '" + path("sim/calib.bin") + "' --frames '" + path("sat.raw") +
                             "' --width 256 --height 192 --point 0,0 --point 20,0 --json '" + path("s.json") + "' --csv '" + path("s.csv") + "'");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("frame 0: "), std::string::npos);
    EXPECT_NE(r.out.find("out of range: 20 above, 1 below"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("(above range)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("(below range)"), std::string::npos) << r.out;
    const json s = json::parse(slurp(path("s.json")));
    EXPECT_EQ(s["frame_stats"][0]["above_range_pixels"], 20);
    EXPECT_EQ(s["frame_stats"][0]["below_range_pixels"], 1);
    EXPECT_EQ(s["frame_stats"][0]["spots"][0]["status"], "above range");
    // Frame 1 was not altered, so the count must start again for each frame.
    EXPECT_EQ(s["frame_stats"][1]["above_range_pixels"], 0);
    // Without --fps a frame has no time, so the field after the frame number stays empty.
    EXPECT_NE(slurp(path("s.csv")).find("\n0,,"), std::string::npos);
}

TEST_F(Measure, FramesFromStandardInput) {
    // The second argument of tool() is the file that becomes the command's standard input, which
    // --frames - reads.
    const RunResult r = tool("measure --calib '" + path("sim/calib.bin") + "' --frames - --width 256 --height 192 --json '" + path("p.json") + "'",
                             path("sim/frames.raw"));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(json::parse(slurp(path("p.json")))["frames"], kFrames);
    // A pipe that ends inside a frame says where.
    const std::string cut = path("cut.raw");
    const std::string raw = slurp(path("sim/frames.raw"));
    // Eight frames of 99328 bytes make 794624. With 100 bytes less, seven whole frames remain, and
    // the data ends inside the eighth, which is frame 7 counted from 0.
    std::ofstream(cut, std::ios::binary).write(raw.data(), static_cast<std::streamsize>(raw.size() - 100));
    const RunResult c = tool("measure --calib '" + path("sim/calib.bin") + "' --frames - --width 256 --height 192", cut);
    EXPECT_EQ(c.exitCode, 1);
    EXPECT_NE(c.err.find("standard input ended inside frame 7"), std::string::npos) << c.err;
}

// Nothing silently wrong: each way as exit code, one line and the files
// left behind.
TEST_F(Measure, FailuresAreLoudAndLeaveNothingHalfWritten) {
    struct Case {
        std::string args;
        int exitCode;
        std::string message;
    };
    std::string raw = slurp(path("sim/frames.raw"));
    // A frame holds the 192 image rows and two information rows, at two bytes per sample: 256 *
    // 194 * 2 = 99328 bytes.
    const size_t frameBytes = static_cast<size_t>(kW) * (kH + 2) * 2;
    std::string bad = raw;
    // The offset skips five whole frames and the image rows of the sixth, then goes 10 bytes into
    // its information rows. That is the low byte of the sixth sample. Valid sub-range indices are
    // 0 to 4, so 7 is refused, but only after five good frames have been measured.
    bad[5 * frameBytes + static_cast<size_t>(kW) * kH * 2 + 10] = 7;  // sub-range index 7 in the rows of frame 5
    std::ofstream(path("bad.raw"), std::ios::binary).write(bad.data(), static_cast<std::streamsize>(bad.size()));
    // Rows the library cannot read in the first frame, as when the frame
    // size is wrong and image pixels land where the rows should be.
    std::string first = raw;
    // Both information rows of frame 0 are filled with ones. The index then reads 16383, the low
    // 14 bits, and the failure comes before anything has been measured, which is why the message
    // asks about --width and --height.
    for (size_t i = static_cast<size_t>(kW) * kH * 2; i < frameBytes; ++i) first[i] = '\xFF';
    std::ofstream(path("first.raw"), std::ios::binary).write(first.data(), static_cast<std::streamsize>(first.size()));
    const std::string calib = "--calib '" + path("sim/calib.bin") + "' ";
    // These options go only to the run on bad.raw, so the files checked at the end could come from
    // that run alone.
    const std::string outs = " --csv '" + path("o.csv") + "' --tiff '" + path("o.tif") + "' --json '" + path("o.json") + "'";
    // Code 2 marks frame data the library cannot use, code 1 everything else in this table.
    // /dev/zero never ends, so that read has to stop at its size limit, and /dev/full fails writes
    // as a full disk does. The box at 250 with width 10 would end at 260, past the 256 columns.
    const std::vector<Case> cases = {
        {"measure --calib /dev/zero --frames '" + path("sim/frames.raw") + "' --width 256 --height 192", 1, "more than the 14336 bytes"},
        {"measure " + calib + "--frames '" + path("sim/frames.raw") + "' --width 256 --height 192 --csv /dev/full", 1, "No space left on device"},
        {"measure " + calib + "--frames '" + path("sim/frames.raw") + "' --width 256 --height 192 --json /dev/full", 1, "No space left on device"},
        {"measure " + calib + "--frames '" + path("first.raw") + "' --width 256 --height 192", 2,
         "information rows do not look like a camera's (sub-range index reads 16383, not 0..4) with --width 256 --height 192: are --width "
         "and --height right?"},
        {"measure " + calib + "--frames '" + path("bad.raw") + "' --width 256 --height 192" + outs, 2, "QZ_SetConfig(7, frame 5) failed"},
        {"measure " + calib + "--frames '" + path("sim/frames.raw") + "' --width 256 --height 192 --roi box:b:250,0,10,10", 1,
         "region \"b\": box 250,0,10,10 leaves the 256x192 frame"},
        {"measure " + calib + "--frames '" + path("sim/frames.raw") + "' --width 256 --height 192 --alarm 'nobox.max > 3'", 1, "nobox"},
        {"measure " + calib + "--frames '" + path("sim/frames.raw") + "' --width 256 --height 192 --roi spot:s:1,1 --alarm 's.rise > 1/s'", 1,
         "needs a frame rate (--fps)"},
        {"measure " + calib + "--frames '" + path("sim/frames.raw") + "' --width 256 --height 192 --palette sepia", 1, "--palette"},
        {"measure " + calib + "--frames '" + path("sim/frames.raw") + "' --width 256 --height 192 --png '" + path("p.png") + "' --span 30,20", 1,
         "--span must be MIN,MAX"},
        {"measure " + calib + "--frames '" + path("sim/frames.raw") + "' --width 256 --height 192 --csv '" + path("nofolder/o.csv") + "'", 1,
         "does not exist"},
    };
    for (const Case &c : cases) {
        const RunResult r = tool(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << "\n" << r.err;
        EXPECT_EQ(qztooltest::lineCount(r.err), 1) << r.err;
    }
    // The run that failed at frame 5 left none of its outputs.
    for (const char *f : {"o.csv", "o.tif", "o.json"}) EXPECT_FALSE(exists(path(f))) << f;
    // ls -A also lists names that begin with a dot, so a hidden temporary file would show up here.
    const std::string left = shell("ls -A '" + dir_ + "'").out;
    EXPECT_EQ(left.find(".tmp-"), std::string::npos) << left;
}

TEST_F(Measure, InfoAndMeasureAgreeAndInfoRefusesImplausibleBlocks) {
    const RunResult text = tool("info '" + path("sim/calib.bin") + "'"), js = tool("info --json '" + path("sim/calib.bin") + "'");
    ASSERT_EQ(text.exitCode, 0);
    ASSERT_EQ(js.exitCode, 0);
    const json j = json::parse(js.out);
    EXPECT_NE(text.out.find("calibrated lenses   standard lens\n"), std::string::npos) << text.out;
    // The JSON gives lenses by index, the text by name: index 0 is what the text calls the
    // standard lens.
    EXPECT_EQ(j["calibrated_lenses"], json::array({0}));
    EXPECT_NE(text.out.find(j["sha256"].get<std::string>()), std::string::npos);
    EXPECT_NE(text.out.find("model               " + j["model"].get<std::string>()), std::string::npos);
    // A block whose range 0 has its minimum above its maximum.
    std::string b = slurp(path("sim/calib.bin"));
    const float hi = 500.0f;
    // Bytes 80 to 83 of the block hold the minimum of range 0 as a float. Overwriting them with
    // 500 lifts it above the maximum and leaves the length of the block as it was.
    std::memcpy(&b[80], &hi, 4);
    std::ofstream(path("odd.bin"), std::ios::binary).write(b.data(), static_cast<std::streamsize>(b.size()));
    // info judges the block: an error and its own exit code, after the
    // description of what the library made of it.
    const RunResult w = tool("info '" + path("odd.bin") + "'");
    EXPECT_EQ(w.exitCode, 3);
    EXPECT_NE(w.out.find("implausible         range 0 has its minimum at or above its maximum\n"), std::string::npos) << w.out;
    EXPECT_NE(w.err.find("qzrad: error: calibration " + path("odd.bin") + ": range 0 has its minimum at or above its maximum"),
              std::string::npos) << w.err;
    const RunResult m = tool("measure --calib '" + path("odd.bin") + "' --frames '" + path("sim/frames.raw") + "' --width 256 --height 192");
    // Only the message is checked here, so this test does not settle the exit code of measure on
    // such a block.
    EXPECT_NE(m.err.find("range 0 has its minimum at or above its maximum"), std::string::npos) << m.err;
}

TEST_F(Measure, UncertaintyPagesAndBudgetsInEveryOutput) {
    const RunResult r = tool(base() + "--emissivity 0.95 --reflected 23 --distance 2 --roi box:b:100,60,20,20 --uncertainty"
                             " --u-emissivity 0.03 --tiff '" + path("u.tif") + "' --json '" + path("u.json") + "' --csv '" + path("u.csv") + "'");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // A temperature page and an uncertainty page per frame.
    const std::vector<std::vector<float>> pages = tiffPages(path("u.tif"));
    // Pages alternate, with frame f at 2f for the temperature and 2f + 1 for its uncertainty, 16
    // pages in all. pages[1] is therefore the uncertainty of frame 0.
    ASSERT_EQ(pages.size(), static_cast<size_t>(2 * kFrames));
    const std::vector<float> &u = pages[1];
    size_t finite = 0;
    for (float v : u) {
        // Pixels without a finite uncertainty are passed over, but more than half the page has to
        // be finite, so a page full of NaN does not pass.
        if (std::isfinite(v)) {
            ++finite;
            ASSERT_GT(v, 0.0f);
            ASSERT_LT(v, 20.0f);
        }
    }
    EXPECT_GT(finite, u.size() / 2);
    const json s = json::parse(slurp(path("u.json")));
    const json &b = s["frame_stats"][0]["regions"][0];
    ASSERT_TRUE(b.contains("uncertainty")) << b.dump();
    // The value given with --u-emissivity is repeated in the JSON, so a reader can see which
    // inputs the budget was built from.
    EXPECT_EQ(s["uncertainty_inputs"]["emissivity"], 0.03);
    const std::string csv = slurp(path("u.csv"));
    // Column names begin with the region's name, here b from --roi box:b.
    EXPECT_NE(csv.find("b_mean_uncertainty_K,b_leading_contribution"), std::string::npos);
    EXPECT_NE(r.out.find("u(mean) "), std::string::npos) << r.out;
    EXPECT_NE(csv.find(" %"), std::string::npos) << "the leading contribution as a share";
}
