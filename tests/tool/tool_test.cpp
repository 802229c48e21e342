// The qzrad tool run as a user runs it: the demo's accuracy against the
// simulator's ground truth (from its JSON summary), measure on simulated
// files with every output, info, and clean one-line failures for bad input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <tiffio.h>

#include "qzsim.h"
#include "tool_fixture.h"

namespace {

using json = nlohmann::json;
using qztooltest::lineCount;
using qztooltest::RunResult;
using qztooltest::slurp;

// notBuilt looks for the status name in standard error, not at the exit code, so a test calls it
// before it asserts the exit code; the other way round an operation not yet built would fail the
// test.
class ToolTest : public qztooltest::ToolRun {
protected:
    // A library operation that is not built yet turns a run into a skip.
    static bool notBuilt(const RunResult &r) { return r.err.find("QZ_ERR_NOT_BUILT") != std::string::npos; }
};

// Checks the 8-byte PNG signature, then reads the size from the header chunk: 8 signature bytes, 4
// of chunk length and 4 of chunk type put the width at byte 16 and the height at byte 20. The
// 24-byte minimum covers both. On false, w and h are left as they were.
bool isPng(const std::string &file, uint32_t &w, uint32_t &h) {
    const std::string b = slurp(file);
    if (b.size() < 24 || b.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return false;
    // PNG integers are big-endian: the bytes 00 00 01 00 give 256. The cast to uint8_t comes
    // before the widening, or a byte of 0x80 and above would be sign-extended where char is signed
    // and spoil the higher bits.
    auto be = [&](size_t i) {
        return (uint32_t(uint8_t(b[i])) << 24) | (uint32_t(uint8_t(b[i + 1])) << 16) | (uint32_t(uint8_t(b[i + 2])) << 8) |
               uint32_t(uint8_t(b[i + 3]));
    };
    w = be(16);
    h = be(20);
    return true;
}

// ---- demo accuracy -------------------------------------------------------

struct DemoCase {
    // Becomes the last part of the test's name, so it must be unique in the list and hold only
    // letters, digits and underscores, as GoogleTest requires.
    const char *name;
    // Added to the demo command line after --out; an empty string runs the demo with its defaults.
    const char *args;
    double tolerance; // degC, against the ground truth
};

// GoogleTest finds this overload through the argument's namespace, so it must stay beside
// DemoCase. Without it a failure would show the raw bytes of the struct, pointers included.
void PrintTo(const DemoCase &c, std::ostream *os) { *os << "demo " << c.args; }

// ToolTest is a plain fixture, so the parameter comes from WithParamInterface; that lets TEST_P
// use the same scratch folder and run helpers as the TEST_F tests.
class DemoAccuracy : public ToolTest, public ::testing::WithParamInterface<DemoCase> {};

TEST_P(DemoAccuracy, EveryObjectWithinToleranceOfTheTruth) {
    const DemoCase &c = GetParam();
    const RunResult r = tool(std::string("demo --out '") + dir_ + "/demo' " + c.args);
    const std::string js = slurp(path("demo/summary.json"));
    ASSERT_FALSE(js.empty()) << r.err;
    const json v = json::parse(js);
    if (v.at("status").get<double>() == -999) GTEST_SKIP() << "needs the library operation " << v.at("failed_call").get<std::string>();
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_EQ(v.at("status").get<double>(), 0) << v.at("message").get<std::string>();
    const json &objs = v.at("objects");
    ASSERT_EQ(objs.size(), 5u);
    const char *names[] = {"background", "face", "hot mug", "cold pack", "reference blackbody"};
    for (size_t i = 0; i < 5; ++i) {
        const json &o = objs.at(i);
        EXPECT_EQ(o.at("name").get<std::string>(), names[i]);
        EXPECT_EQ(o.at("spot_status").get<std::string>(), "in range") << names[i];
        EXPECT_LE(std::fabs(o.at("spot").get<double>() - o.at("true").get<double>()), c.tolerance) << names[i] << " spot";
        EXPECT_LE(std::fabs(o.at("map_mean").get<double>() - o.at("true").get<double>()), c.tolerance) << names[i] << " map";
    }
    // Temporal smoothing over the sequence: objects that hold their
    // temperature stay at it; the cooling mug lags behind, between its
    // first and last true temperatures.
    const json &td = v.at("td_smoothed");
    ASSERT_EQ(td.size(), 4u);
    for (size_t k : {0u, 2u, 3u})
        EXPECT_NEAR(td.at(k).at("temp").get<double>(), objs.at(k + 1).at("true").get<double>(), c.tolerance)
            << td.at(k).at("name").get<std::string>();
    EXPECT_GE(td.at(1).at("temp").get<double>(), objs.at(2).at("true").get<double>() - c.tolerance);
    EXPECT_LE(td.at(1).at("temp").get<double>(), 80.0 + c.tolerance);
    // The report table names every object, and the PNG is there.
    for (const char *n : names) EXPECT_NE(r.out.find(n), std::string::npos) << n;
    uint32_t w = 0, h = 0;
    ASSERT_TRUE(isPng(path("demo/map.png"), w, h));
    EXPECT_GE(w, 256u);
    EXPECT_GE(h, 192u);
}

// The noisy scene gets the wider tolerance of 0.3; the other four must hold 0.2. The last argument
// names each test after its case, so a failure reads as Noisy or HotRange and not as a number.
INSTANTIATE_TEST_SUITE_P(Scenes, DemoAccuracy,
                         ::testing::Values(DemoCase{"Default", "", 0.2},
                                           DemoCase{"GreyBodyFarther", "--emissivity 0.9 --reflected 40 --distance 30", 0.2},
                                           DemoCase{"ReferenceBlackbody", "--ref-bb --frames 3", 0.2},
                                           DemoCase{"Noisy", "--noise 2 --seed 5 --frames 2", 0.3},
                                           DemoCase{"HotRange", "--range 1 --frames 2", 0.2}),
                         [](const ::testing::TestParamInfo<DemoCase> &i) { return std::string(i.param.name); });

// ---- simulate + measure --------------------------------------------------

TEST_F(ToolTest, SimulateWritesBlockFramesAndTruth) {
    // A frame size other than 256 x 192 shows that the sizes below follow the options.
    const RunResult r = tool("simulate --out '" + path("sim") + "' --frames 3 --width 64 --height 48");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(slurp(path("sim/calib.bin")).size(), 14336u);
    // A raw frame is the image plus two information rows, in 16-bit words: 64 x (48 + 2) x 2 =
    // 6400 bytes, so three frames take 19200.
    EXPECT_EQ(slurp(path("sim/frames.raw")).size(), 3u * 64 * 50 * 2);
    const std::string truth = slurp(path("sim/truth.f32"));
    // The truth has image rows only, as 4-byte floats: 64 x 48 x 4 = 12288 bytes a frame, 36864
    // for three. The comparison further down reads up to that end, hence the assertion.
    ASSERT_EQ(truth.size(), 3u * 64 * 48 * 4);
    // The files are what the simulator itself gives.
    const qzsim::CameraModel cam;
    // Only the size is set, as on the command line above. The byte comparison holds as long as the
    // tool and SceneParams agree on everything left at its default.
    qzsim::SceneParams p;
    p.width = 64;
    p.height = 48;
    const qzsim::Scene s = qzsim::makeScene(cam, p);
    // Frame 2 is the last of the three, so the comparison also shows that the frames are written
    // in order and at the right offsets.
    const qzsim::Frame f = qzsim::renderFrame(cam, s, 2);
    // Skips two whole raw frames, 12800 bytes, to reach frame 2. f.raw counts 16-bit words, so its
    // size is doubled to give bytes.
    EXPECT_EQ(std::memcmp(slurp(path("sim/frames.raw")).data() + 2 * 64 * 50 * 2, f.raw.data(), f.raw.size() * 2), 0);
    EXPECT_EQ(std::memcmp(truth.data() + 2 * 64 * 48 * 4, f.truth.data(), f.truth.size() * 4), 0);
    // The JSON lists the background first, so it holds one object more than the scene itself.
    const json v = json::parse(slurp(path("sim/scene.json")));
    EXPECT_EQ(v.at("objects").size(), 5u);
    // The hot mug (object 1, after the background) cools by Newton's law.
    EXPECT_NEAR(v.at("objects").at(2).at("temps").at(2).get<double>(), qzsim::objectTemp(s, 1, 2), 1e-4);
}

TEST_F(ToolTest, MeasureSimulatedFramesWithEveryOutput) {
    // Emissivity and distance must be the same here and in the measure command below; with
    // different values the correction would not lead back to the true temperatures.
    ASSERT_EQ(tool("simulate --out '" + path("sim") + "' --frames 12 --emissivity 0.95 --distance 5").exitCode, 0);
    const qzsim::CameraModel cam;
    qzsim::SceneParams p;
    // From this scene only the spot positions, the names and the object temperatures are used; the
    // per-pixel truth comes from the file that simulate wrote.
    const qzsim::Scene s = qzsim::makeScene(cam, p);
    std::string pts;
    // The points go in object order, and the checks below rely on it: spot i in the JSON is
    // compared with object i of the scene.
    for (const qzsim::SceneObject &o : s.objects) pts += " --point " + std::to_string(o.spotX) + "," + std::to_string(o.spotY);
    const RunResult r = tool("measure --calib '" + path("sim/calib.bin") + "' --frames '" + path("sim/frames.raw") +
                       "' --width 256 --height 192 --emissivity 0.95 --distance 5" + pts + " --png '" + path("m.png") + "' --tiff '" +
                       path("m.tif") + "' --csv '" + path("m.csv") + "' --json '" + path("m.json") + "'");
    if (notBuilt(r)) GTEST_SKIP() << r.err;
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // One line of standard output per frame, and nothing else there although four output files are
    // written too.
    EXPECT_EQ(lineCount(r.out), 12);
    EXPECT_EQ(r.err, ""); // no progress bar when standard error is not a terminal

    const json v = json::parse(slurp(path("m.json")));
    ASSERT_EQ(v.at("frame_stats").size(), 12u);
    // The first and the last frame: the mug cools in between, so a result taken from the wrong
    // frame would show.
    for (int f : {0, 11}) {
        const json &fs = v.at("frame_stats").at(static_cast<size_t>(f));
        for (size_t i = 0; i < s.objects.size(); ++i)
            EXPECT_NEAR(fs.at("spots").at(i).at("temp").get<double>(), qzsim::objectTemp(s, static_cast<int>(i), f), 0.2) << s.objects[i].name << " " << f;
        // The minimum has the same expected value in both frames, while the maximum follows the
        // mug, object 1, and is worked out anew for each.
        EXPECT_NEAR(fs.at("min").get<double>(), 5.0, 0.2);
        EXPECT_NEAR(fs.at("max").get<double>(), qzsim::objectTemp(s, 1, f), 0.2);
    }
    // Provenance comment lines, the header and one line per frame.
    const std::string csv = slurp(path("m.csv"));
    // rfind with position 0 can match only at the start of the text, so this is a test for a
    // prefix.
    EXPECT_EQ(csv.rfind("# software: qzrad measure", 0), 0u) << csv.substr(0, 200);
    EXPECT_NE(csv.find("\n# calibration_sha256: "), std::string::npos);
    size_t data = 0;
    // Steps from line start to line start and counts those that do not begin with '#'. The step
    // after the final newline puts at equal to the size of the text, which ends the loop. 12
    // frames and the header make 13.
    for (size_t at = 0; at < csv.size(); at = csv.find('\n', at) + 1) data += csv[at] != '#';
    EXPECT_EQ(data, 13u);
    uint32_t w, h;
    EXPECT_TRUE(isPng(path("m.png"), w, h));

    // The TIFF: 12 float pages of degC that match the ground truth.
    const std::string truth = slurp(path("sim/truth.f32"));
    TIFF *tif = TIFFOpen(path("m.tif").c_str(), "r");
    ASSERT_NE(tif, nullptr);
    int pages = 0;
    // TIFFOpen has already read the first page, so the page is checked before TIFFReadDirectory
    // moves on; that call returns 0 after the last page.
    do {
        uint32_t tw = 0, th = 0;
        uint16_t bits = 0, fmt = 0;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &tw);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &th);
        TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetField(tif, TIFFTAG_SAMPLEFORMAT, &fmt);
        // These four are assertions because the scanline read below writes into a buffer of
        // exactly 256 floats; a wider page or larger samples would run past its end.
        ASSERT_EQ(tw, 256u);
        ASSERT_EQ(th, 192u);
        ASSERT_EQ(bits, 32);
        ASSERT_EQ(fmt, SAMPLEFORMAT_IEEEFP);
        std::vector<float> row(256);
        double worst = 0;
        // Every seventh row, 0 to 189, gives 28 rows a page: enough to catch shifted or swapped
        // rows without reading the whole image.
        for (uint32_t y = 0; y < th; y += 7) {
            ASSERT_EQ(TIFFReadScanline(tif, row.data(), y, 0), 1);
            for (uint32_t x = 0; x < tw; ++x) {
                float t;
                // The truth is one run of frames without information rows, so page 1, row 7,
                // column 0 is at float (192 + 7) x 256 = 50944, byte 203776. memcpy is used
                // because the bytes of a string need not be aligned for a float.
                std::memcpy(&t, truth.data() + ((static_cast<size_t>(pages) * 192 + y) * 256 + x) * 4, 4);
                worst = std::max(worst, std::fabs(static_cast<double>(row[x] - t)));
            }
        }
        // One check of the largest difference per page keeps a bad page to a single message and
        // not thousands.
        EXPECT_LE(worst, 0.2) << "page " << pages;
        ++pages;
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
    EXPECT_EQ(pages, 12);
}

TEST_F(ToolTest, InfoDescribesTheBlockAsLoaded) {
    ASSERT_EQ(tool("simulate --out '" + path("sim") + "' --frames 1").exitCode, 0);
    const RunResult r = tool("info '" + path("sim/calib.bin") + "'");
    if (notBuilt(r)) GTEST_SKIP() << r.err;
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The fragments include the column spacing, so a change of layout fails here as well. The last
    // one ends in a newline, which shows that no further lens follows on that line.
    for (const char *want : {"current, version 1029", "V1.2.0.7 build261105", "QZSIM-256 simulated core", "detector type       32",
                             "0: -20.0 .. 150.0 degC", "1: 0.0 .. 600.0 degC", "high-temp range     no", "calibrated lenses   standard lens\n"})
        EXPECT_NE(r.out.find(want), std::string::npos) << want << "\n" << r.out;
    // The same block again as JSON: version, number of ranges and upper limit must agree with the
    // text form checked above.
    const RunResult j = tool("info --json '" + path("sim/calib.bin") + "'");
    ASSERT_EQ(j.exitCode, 0) << j.err;
    const json v = json::parse(j.out);
    EXPECT_EQ(v.at("version").get<double>(), 1029);
    EXPECT_EQ(v.at("ranges").size(), 2u);
    EXPECT_EQ(v.at("ranges").at(1).at("max").get<double>(), 600);
}

// ---- failures: one clear line, a non-zero exit, never a crash ------------

TEST_F(ToolTest, BadInputFailsCleanly) {
    // A good pair of files to start from, so that a case fails for the one thing it changes.
    ASSERT_EQ(tool("simulate --out '" + path("sim") + "' --frames 2 --width 64 --height 48").exitCode, 0);
    const std::string calib = path("sim/calib.bin"), frames = path("sim/frames.raw");
    {
        std::string b = slurp(calib);
        // 5000 of the block's 14336 bytes: enough to open and read, too few to be whole.
        std::ofstream(path("short.bin"), std::ios::binary).write(b.data(), 5000);
        std::string fr = slurp(frames);
        // Two frames are 12800 bytes; without the last three, 12797 is no multiple of the
        // 6400-byte frame.
        std::ofstream(path("odd.raw"), std::ios::binary).write(fr.data(), static_cast<std::streamsize>(fr.size() - 3));
        // 20000 bytes is above the 14336 of a block; the size alone must be enough for the
        // refusal.
        std::ofstream(path("big.bin"), std::ios::binary) << std::string(20000, 'x');
        // Opening the stream is what creates the file. Its zero bytes must be refused too,
        // although zero divides evenly by any frame size.
        std::ofstream(path("empty.raw"), std::ios::binary);
    }
    const std::string good = "--calib '" + calib + "' --frames '" + frames + "' ";
    const std::string base = "measure --width 64 --height 48 ";
    // message is a fragment that must occur in the error line, so the wording around it can change
    // without touching the case.
    struct Case {
        std::string args;
        const char *message;
    } cases[] = {
        {base + "--calib '" + calib + "' --frames '" + path("odd.raw") + "'", "not a whole number of"},
        {base + "--calib '" + calib + "' --frames '" + path("empty.raw") + "'", "not a whole number of"},
        {base + "--calib '" + path("short.bin") + "' --frames '" + frames + "'", "truncated"},
        {base + "--calib '" + path("big.bin") + "' --frames '" + frames + "'", "more than the 14336"},
        {base + "--calib '" + path("none.bin") + "' --frames '" + frames + "'", "cannot open"},
        {base + "--calib '" + calib + "' --frames '" + frames + "' --point 64,3", "outside the 64x48 frame"},
        {base + "--calib '" + calib + "' --frames '" + frames + "' --point 3", "X,Y"},
        {base + "--calib '" + calib + "' --frames '" + frames + "' --emissivity 2", "emissivity"},
        {base + "--calib '" + calib + "' --frames '" + frames + "' --distance -1", "distance"},
        {"measure --width 20 --height 48 --calib '" + calib + "' --frames '" + frames + "'", "width"},
        {"demo --out '" + path("d") + "' --frames 0", "frames"},
        {"info '" + path("short.bin") + "'", "truncated"},
        {"frobnicate", "frobnicate"},
        // Folders where files belong, named as such.
        {base + "--calib '" + dir_ + "' --frames '" + frames + "'", "is a folder"},
        {base + "--calib '" + calib + "' --frames '" + dir_ + "'", "is a folder"},
        {"info '" + dir_ + "'", "is a folder"},
        // Outputs that cannot be written are refused before any frame is measured.
        {base + good + "--png '" + path("nowhere/m.png") + "'", "does not exist"},
        {base + good + "--tiff '" + path("nowhere/m.tif") + "'", "does not exist"},
        {base + good + "--csv '" + path("nowhere/m.csv") + "'", "does not exist"},
        {base + good + "--json '" + dir_ + "'", "is a folder"},
        // Command-line mistakes, one line each with the option and the fix.
        {"measure --width 64 " + good, "--height is required (see qzrad measure --help)"},
        {"measure --width abc --height 48 " + good, "\"abc\" is not a whole number"},
        {"demo --out '" + path("d") + "' --seed -1", "--seed: \"-1\" is not a whole number"},
        {"demo --out '" + path("d") + "' --range 0x1", "not a whole number"},
        {"demo --out '" + path("d") + "' --emissivity nan", "\"nan\" is not a number"},
        {"simulate --out '" + path("d") + "' --noise 2000", "--noise: must be 0..1000, not 2000"},
        {"info", "is required (see qzrad info --help)"},
    };
    // All cases share one set of checks: no crash, exit code 1, the fixed prefix, the expected
    // fragment, a single line of standard error and empty standard output.
    for (const Case &c : cases) {
        const RunResult r = tool(c.args);
        EXPECT_FALSE(r.signalled) << c.args;
        EXPECT_EQ(r.exitCode, 1) << c.args; // refused before any library call
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << "\n" << r.err;
        EXPECT_EQ(r.err.rfind("qzrad: error: ", 0), 0u) << c.args << "\n" << r.err;
        EXPECT_EQ(lineCount(r.err), 1) << c.args << "\n" << r.err;
        EXPECT_EQ(r.out, "") << c.args;
    }
}

TEST_F(ToolTest, NumbersAreDecimal) {
    // A leading zero is no octal prefix: 010 frames are ten frames.
    const RunResult r = tool("simulate --out '" + path("sim") + "' --frames 010 --width 0064 --height 48");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Read as octal, 010 would be 8 frames and 0064 a width of 52; the size expected here, 64000
    // bytes, is reached only with 10 and 64.
    EXPECT_EQ(slurp(path("sim/frames.raw")).size(), 10u * 64 * 50 * 2);
}

TEST_F(ToolTest, SimulatePrintsACommandThatRuns) {
    // An output folder with a space and a quote: the printed command is
    // still one the shell runs as it stands.
    const std::string out = path("my sims/it's");
    // The path is in double quotes because the apostrophe in it would end a single-quoted word.
    const RunResult r = tool("simulate --out \"" + out + "\" --frames 2 --width 64 --height 48");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const size_t at = r.out.find("qzrad measure ");
    ASSERT_NE(at, std::string::npos) << r.out;
    // Drops the six characters of "qzrad ", since tool() puts the path of the built program in
    // front. The next line cuts the command at the end of its line.
    std::string cmd = r.out.substr(at + 6);
    cmd = cmd.substr(0, cmd.find('\n'));
    const RunResult m = tool(cmd);
    if (notBuilt(m)) GTEST_SKIP() << m.err;
    ASSERT_EQ(m.exitCode, 0) << cmd << "\n" << m.err;
    EXPECT_EQ(lineCount(m.out), 2) << m.out;
    // Every spot of the command is measured.
    int spots = 0;
    // Walks over the --point options; the search goes on from p + 1 so that it does not find the
    // same one again.
    for (size_t p = cmd.find("--point "); p != std::string::npos; p = cmd.find("--point ", p + 1), ++spots) {
        // The coordinates begin 8 characters on, after "--point ". When the option is the last
        // one, find gives npos and substr takes the rest of the string.
        const std::string xy = cmd.substr(p + 8, cmd.find(' ', p + 8) - (p + 8));
        EXPECT_NE(m.out.find("(" + xy + ") "), std::string::npos) << xy << "\n" << m.out;
    }
    // Without this count the loop above would also pass for a command that has no --point at all.
    EXPECT_EQ(spots, 4) << cmd;
}

TEST_F(ToolTest, InfoShowsDamagedTextSafely) {
    // Control codes and bytes beyond ASCII in the block's model text reach
    // neither the terminal nor the JSON as they are.
    qzsim::CameraModel cam;
    cam.model = std::string("QZ\x1b[2J\x07\xff-1");
    const std::vector<uint8_t> b = qzsim::buildCalibration(cam);
    std::ofstream(path("odd.bin"), std::ios::binary).write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
    const RunResult r = tool("info '" + path("odd.bin") + "'");
    if (notBuilt(r)) GTEST_SKIP() << r.err;
    // A model text like that makes the block implausible: info says so
    // with its exit code, and the description is still safe to print.
    ASSERT_EQ(r.exitCode, 3) << r.err;
    EXPECT_NE(r.err.find("the model text holds non-printable bytes"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("model               QZ\\x1B[2J\\x07\\xFF-1\n"), std::string::npos) << r.out;
    for (unsigned char c : r.out) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << int(c);
    const RunResult j = tool("info --json '" + path("odd.bin") + "'");
    ASSERT_EQ(j.exitCode, 3) << j.err;
    EXPECT_EQ(json::parse(j.out).at("model").get<std::string>(), "QZ\\x1B[2J\\x07\\xFF-1");
}

TEST_F(ToolTest, ErrorAfterProgressBarStartsItsOwnLine) {
    // The bar is drawn only on a terminal; script(1) gives the tool one.
    if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs script(1)";
    ASSERT_EQ(tool("simulate --out '" + path("sim") + "' --frames 12 --width 64 --height 48").exitCode, 0);
    std::string fr = slurp(path("sim/frames.raw"));
    const uint16_t bad = 7; // sub-range index 7 in the information rows of frame 5
    // Skips five raw frames and the image rows of the sixth, then five words of its first
    // information row: (16000 + 3072 + 5) x 2 = byte 38154.
    std::memcpy(&fr[(5 * 64 * 50 + 64 * 48 + 5) * 2], &bad, 2);
    std::ofstream(path("bad.raw"), std::ios::binary).write(fr.data(), static_cast<std::streamsize>(fr.size()));
    // Standard output is thrown away inside the command, so what script passes on is the tool's
    // standard error alone: the bar and the error line.
    const std::string inner = std::string("'") + QZRAD_TOOL_PATH + "' measure --width 64 --height 48 --calib '" + path("sim/calib.bin") +
                              "' --frames '" + path("bad.raw") + "' >/dev/null";
    // The command goes to script in double quotes because it has single-quoted paths inside. The
    // typescript file is /dev/null; the terminal output itself is caught in r.out.
    const RunResult r = shell("script -qec \"" + inner + "\" /dev/null");
    if (notBuilt(r)) GTEST_SKIP() << r.out;
    const size_t at = r.out.find("qzrad: error: QZ_SetConfig(7, frame 5) failed");
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_NE(r.out.find("5/12"), std::string::npos) << r.out; // the bar was drawn
    // Guards the index at - 1 in the next check.
    ASSERT_GE(at, 1u);
    // A terminal turns a newline into carriage return and newline, so the character just before
    // the error is still '\n'.
    EXPECT_EQ(r.out[at - 1], '\n') << r.out;
}

TEST_F(ToolTest, LibraryStatusesAreNamed) {
    // A block whose version is above the accepted maximum: the library's
    // refusal reaches the user with its status name and meaning.
    ASSERT_EQ(tool("simulate --out '" + path("sim") + "' --frames 2 --width 64 --height 48").exitCode, 0);
    std::string b = slurp(path("sim/calib.bin"));
    const uint32_t v = 1032;
    std::memcpy(&b[0], &v, 4);
    std::ofstream(path("new.bin"), std::ios::binary).write(b.data(), static_cast<std::streamsize>(b.size()));
    const RunResult r = tool("info '" + path("new.bin") + "'");
    if (notBuilt(r)) GTEST_SKIP() << r.err;
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("QZ_ERR_CALIB_VERSION (-303)"), std::string::npos) << r.err;
    EXPECT_EQ(lineCount(r.err), 1);

    // A second frame whose information rows hold a sub-range index of 7
    // (the first frame's rows are checked before the library sees them).
    std::string fr = slurp(path("sim/frames.raw"));
    const uint16_t bad = 7;
    std::memcpy(&fr[(64 * 50 + 64 * 48 + 5) * 2], &bad, 2);
    std::ofstream(path("bad.raw"), std::ios::binary).write(fr.data(), static_cast<std::streamsize>(fr.size()));
    const RunResult m = tool("measure --width 64 --height 48 --calib '" + path("sim/calib.bin") + "' --frames '" + path("bad.raw") + "'");
    if (notBuilt(m)) GTEST_SKIP() << m.err;
    EXPECT_EQ(m.exitCode, 2);
    EXPECT_NE(m.err.find("QZ_SetConfig(7, frame 1) failed: QZ_ERR_VALUE (-19)"), std::string::npos) << m.err;
    EXPECT_EQ(lineCount(m.err), 1);
}

} // namespace
