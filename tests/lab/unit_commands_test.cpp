// A calibrated unit through the commands a user runs: a rig of unit 7
// simulated and calibrated once, then other scenes of the same unit
// measured with `--correction` against their truth, recorded with the
// correction and measured again from the recording alone, an offset update
// from a uniform scene, and the files `--correction` refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "qzrad/correction.hpp"
#include "qzrad/recording.hpp"
#include "tool/float_tiff.h"
#include "tool/tool_fixture.h"

namespace fs = std::filesystem;
using json = nlohmann::json;
using qztooltest::RunResult;

namespace {

constexpr int kW = 64, kH = 48;

json readJson(const std::string &p) {
    std::ifstream in(p);
    return json::parse(in);
}

std::vector<std::vector<float>> tiffPages(const std::string &file) { return qztooltest::floatTiffPages(file); }

// The error of measured maps against a simulated scene's truth on the
// objects' interiors: pixels whose 5 x 5 neighbourhood has one true
// temperature, the unit's planted bad pixels left out.
struct InteriorError {
    double worst = 0.0, rms = 0.0;
    size_t pixels = 0;
};
InteriorError interiorError(const std::vector<std::vector<float>> &maps, const std::string &sceneDir) {
    const json scene = readJson(sceneDir + "/scene.json");
    std::set<size_t> bad;
    for (const json &p : scene["unit"]["bad_pixels"]["pixels"]) bad.insert(p["y"].get<size_t>() * kW + p["x"].get<size_t>());
    const std::string truthBytes = qztooltest::slurp(sceneDir + "/truth.f32");
    const size_t plane = static_cast<size_t>(kW) * kH;
    EXPECT_EQ(truthBytes.size(), maps.size() * plane * sizeof(float));
    InteriorError e;
    if (truthBytes.size() != maps.size() * plane * sizeof(float)) return e;
    std::vector<float> truth(maps.size() * plane);
    std::memcpy(truth.data(), truthBytes.data(), truthBytes.size());
    double sq = 0.0;
    for (size_t f = 0; f < maps.size(); ++f) {
        const float *t = &truth[f * plane];
        for (int y = 2; y < kH - 2; ++y)
            for (int x = 2; x < kW - 2; ++x) {
                const size_t i = static_cast<size_t>(y) * kW + x;
                if (bad.count(i)) continue;
                bool interior = true;
                for (int dy = -2; dy <= 2 && interior; ++dy)
                    for (int dx = -2; dx <= 2 && interior; ++dx) interior = t[static_cast<size_t>(y + dy) * kW + x + dx] == t[i];
                if (!interior) continue;
                const double d = static_cast<double>(maps[f][i]) - t[i];
                e.worst = std::max(e.worst, std::fabs(d));
                sq += d * d;
                ++e.pixels;
            }
    }
    e.rms = std::sqrt(sq / static_cast<double>(std::max<size_t>(e.pixels, 1)));
    return e;
}

// Spatial standard deviation of a map, the bad pixels included (they are
// replaced from their neighbours).
double spread(const std::vector<float> &m) {
    double s = 0.0, sq = 0.0;
    for (float v : m) s += v;
    const double mean = s / static_cast<double>(m.size());
    for (float v : m) sq += (v - mean) * (v - mean);
    return std::sqrt(sq / static_cast<double>(m.size()));
}

class UnitCommands : public qztooltest::ToolRun {
protected:
    // The rig of unit 7 and its fit, made once for all the cases.
    static void SetUpTestSuite() {
        fit_ = new std::string(fs::temp_directory_path() / ("qzrad_unit_commands_" + std::to_string(::getpid())));
        fs::remove_all(*fit_);
        fs::create_directories(*fit_);
        const std::string tool = std::string("'") + QZRAD_TOOL_PATH + "'";
        const std::string rig = *fit_ + "/rig", out = *fit_ + "/fit";
        const std::string cmd = tool + " simulate --scenario calibration-rig --camera-seed 7 --width 64 --height 48 --rig-frames 8 --out '" +
                                rig + "' > /dev/null && " + tool + " calibrate '" + rig + "' --out '" + out + "' > /dev/null";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
    static void TearDownTestSuite() {
        fs::remove_all(*fit_);
        delete fit_;
    }
    static std::string fitted(const std::string &name) { return *fit_ + "/fit/" + name; }
    static std::string rigStep(const std::string &name) { return *fit_ + "/rig/steps/" + name; }
    std::string fitOptions() const { return "--calib '" + fitted("calib.bin") + "' --correction '" + fitted("correction.nc") + "'"; }

    // Another scene of unit 7 at the rig's size, through the rig's lens
    // (a block is fitted with the lens it will measure through).
    std::string simulate(const std::string &name, const std::string &args) {
        const RunResult r = tool("simulate --camera-seed 7 --width 64 --height 48 --optics-transmit 0.92 " + args + " --out '" + path(name) + "'");
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return path(name);
    }
    // measure's float TIFF of a run.
    std::vector<std::vector<float>> measure(const std::string &args, const std::string &tiff) {
        const RunResult r = tool("measure " + args + " --no-progress --tiff '" + path(tiff) + "' --json '" + path(tiff + ".json") + "'");
        EXPECT_EQ(r.exitCode, 0) << args << "\n" << r.err;
        return tiffPages(path(tiff));
    }
    json provenance(const std::string &tiff) { return readJson(path(tiff + ".json"))["provenance"]; }
    // The maximum of watch's first statistics line.
    static double watchedMax(const RunResult &r) {
        EXPECT_EQ(r.exitCode, 0) << r.err;
        std::istringstream lines(r.out);
        for (std::string l; std::getline(lines, l);)
            if (const json j = json::parse(l); j.value("type", "") == "stats") return j["max"].get<double>();
        ADD_FAILURE() << "no statistics in " << r.out;
        return NAN;
    }

    static std::string *fit_;
};
std::string *UnitCommands::fit_ = nullptr;

// The fitted unit on scenes no rig step showed: noise off within 0.1 degC
// of the truth on object interiors, its own noise within two NETD, a
// warm-up from power-on within 0.2 degC.
TEST_F(UnitCommands, FittedUnitReadsTheTruth) {
    struct Case {
        const char *name, *args;
        bool rms;        // the bound is on the RMS error (noise on), else on the worst pixel
        double bound;    // degC; < 0: two of the unit's NETD
    };
    const Case cases[] = {
        {"steady", "--noise 0 --frames 3", false, 0.1},
        {"noisy", "--frames 3", true, -1.0},
        {"warm-up", "--scenario warm-up --noise 0 --frames 40", false, 0.2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string scene = simulate(c.name, c.args);
        const auto maps = measure("--recording '" + scene + "/recording.nc' " + fitOptions(), std::string(c.name) + ".tif");
        const InteriorError e = interiorError(maps, scene);
        EXPECT_GT(e.pixels, maps.size() * 200);
        const double bound = c.bound > 0 ? c.bound : 2.0 * readJson(scene + "/scene.json")["unit"]["netd_c"].get<double>();
        EXPECT_LT(c.rms ? e.rms : e.worst, bound) << "worst " << e.worst << ", rms " << e.rms;
    }
}

// What the correction and the fitted block each contribute: the block the
// unit shipped with is at least 1 degC off, and the fitted block without the
// unit's correction misses the 0.1 degC the pair reaches.
TEST_F(UnitCommands, WithoutTheFitTheUnitIsOff) {
    const std::string scene = simulate("steady", "--noise 0 --frames 3");
    const std::string rec = "--recording '" + scene + "/recording.nc'";
    EXPECT_GE(interiorError(measure(rec, "nominal.tif"), scene).worst, 1.0);
    EXPECT_GT(interiorError(measure(rec + " --calib '" + fitted("calib.bin") + "'", "block.tif"), scene).worst, 0.1);
    EXPECT_LT(interiorError(measure(rec + " " + fitOptions(), "both.tif"), scene).worst, 0.1);
}

// record --correction keeps the raw grays as the camera gave them and the
// correction beside them: measuring the recording without the file gives
// the live measurement number for number; a --correction given then
// replaces the recorded one and the provenance says so.
TEST_F(UnitCommands, RecordingCarriesTheCorrection) {
    const std::string scene = simulate("steady", "--noise 0 --frames 3");
    const std::string original = scene + "/recording.nc";
    const auto live = measure("--recording '" + original + "' " + fitOptions(), "live.tif");
    const std::string sha = qzrad::Correction::fromFile(fitted("correction.nc")).sha256();
    EXPECT_EQ(provenance("live.tif")["correction_sha256"], sha);

    RunResult r = tool("record --recording '" + original + "' " + fitOptions() + " --no-progress --out '" + path("rec.nc") + "'");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    {
        const qzrad::Recording a(original), b(path("rec.nc"));
        ASSERT_EQ(a.frames(), b.frames());
        for (uint64_t i = 0; i < a.frames(); ++i) EXPECT_EQ(a.frame(i), b.frame(i)) << "frame " << i;
        ASSERT_NE(b.correction(), nullptr);
        EXPECT_EQ(b.correction()->sha256(), sha);
        EXPECT_EQ(a.correction(), nullptr);
    }
    const auto replayed = measure("--recording '" + path("rec.nc") + "'", "replayed.tif");
    ASSERT_EQ(replayed.size(), live.size());
    for (size_t f = 0; f < live.size(); ++f) EXPECT_EQ(replayed[f], live[f]) << "frame " << f;
    EXPECT_EQ(provenance("replayed.tif")["correction_sha256"], sha);
    EXPECT_EQ(provenance("replayed.tif")["from_command_line"], "none");

    // An identity correction in place of the recorded one: the fitted block
    // alone.
    qzrad::Correction(kW, kH).writeFile(path("identity.nc"));
    const auto plain = measure("--recording '" + original + "' --calib '" + fitted("calib.bin") + "'", "plain.tif");
    const auto replaced = measure("--recording '" + path("rec.nc") + "' --correction '" + path("identity.nc") + "'", "replaced.tif");
    ASSERT_EQ(replaced.size(), plain.size());
    for (size_t f = 0; f < plain.size(); ++f) EXPECT_EQ(replaced[f], plain[f]) << "frame " << f;
    EXPECT_NE(replaced, live);
    const json p = provenance("replaced.tif");
    EXPECT_EQ(p["correction_sha256"], qzrad::Correction(kW, kH).sha256());
    EXPECT_NE(p["from_command_line"].get<std::string>().find("--correction"), std::string::npos) << p.dump();

    // convert measures with it as well.
    r = tool("convert --recording '" + path("rec.nc") + "' --out '" + path("converted.tif") + "'");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(tiffPages(path("converted.tif")), live);

    // watch on the recording measures with it too: its first frame's
    // statistics are the live measurement's.
    r = tool("watch --recording '" + path("rec.nc") + "' --frames-limit 1");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    json stats, header;
    std::istringstream lines(r.out);
    for (std::string l; std::getline(lines, l);) {
        const json j = json::parse(l);
        if (j.value("type", "") == "stats" && stats.is_null()) stats = j;
        if (j.contains("provenance") && header.is_null()) header = j;
    }
    ASSERT_FALSE(stats.is_null()) << r.out;
    double mean = 0.0;
    for (float v : live[0]) mean += v;
    mean /= static_cast<double>(live[0].size());
    EXPECT_NEAR(stats["mean"].get<double>(), mean, 1e-4) << stats.dump();
    EXPECT_EQ(stats["max"].get<double>(), *std::max_element(live[0].begin(), live[0].end()));
    EXPECT_EQ(header["provenance"]["correction_sha256"], sha) << header.dump();
}

// The raw frames file of the scene (no recording to carry anything; the
// optics' runtime parameters are not in it either) with --correction:
// measure applies it, and a recording made from the file carries it, so
// that measuring the recording gives the same maps.
TEST_F(UnitCommands, RawFramesWithTheCorrection) {
    const std::string scene = simulate("steady", "--noise 0 --frames 3");
    const std::string frames = "--frames '" + scene + "/frames.raw' --width 64 --height 48 --emissivity 1 --reflected 23 --distance 2 " +
                               "--calib '" + fitted("calib.bin") + "'";
    const auto without = measure(frames, "without.tif");
    const auto with = measure(frames + " --correction '" + fitted("correction.nc") + "'", "with.tif");
    EXPECT_NE(with, without);
    const RunResult r = tool("record " + frames + " --correction '" + fitted("correction.nc") + "' --no-progress --out '" + path("frames.nc") + "'");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(measure("--recording '" + path("frames.nc") + "'", "recorded.tif"), with);
    // watch on the file measures with it as well.
    EXPECT_EQ(watchedMax(tool("watch " + frames + " --correction '" + fitted("correction.nc") + "' --frames-limit 1")),
              *std::max_element(with[0].begin(), with[0].end()));
}

// A uniform scene (here a blackbody step of the rig) through a correction
// whose offsets have gone stale: the pattern shows until --offset-update N
// refreshes them from the first N frames; a recording made so measures the
// same again from the file alone.
TEST_F(UnitCommands, OffsetUpdateFromUniformScene) {
    const qzrad::Correction fit = qzrad::Correction::fromFile(fitted("correction.nc"));
    std::vector<float> offset = fit.offset();
    for (size_t i = 0; i < offset.size(); ++i) offset[i] += ((i / kW + i % kW) % 2 ? 60.0f : -60.0f);
    qzrad::Correction(kW, kH, fit.gain(), offset, fit.faults(), fit.limits()).writeFile(path("stale.nc"));
    const std::string step = "--recording '" + rigStep("validation-r0-bb030-ch23.nc") + "' --calib '" + fitted("calib.bin") + "'";

    const auto good = measure(step + " --correction '" + fitted("correction.nc") + "'", "good.tif");
    const auto stale = measure(step + " --correction '" + path("stale.nc") + "'", "stale.tif");
    const auto updated = measure(step + " --correction '" + path("stale.nc") + "' --offset-update 2", "updated.tif");
    ASSERT_EQ(good.size(), 8u);
    ASSERT_EQ(updated.size(), good.size());
    for (size_t f = 0; f < good.size(); ++f) {
        SCOPED_TRACE("frame " + std::to_string(f));
        EXPECT_GT(spread(stale[f]), 5.0 * spread(good[f]));
        // From the second frame on (the last of the two) the offsets are new.
        if (f == 0) EXPECT_EQ(updated[f], stale[f]);
        else EXPECT_LT(spread(updated[f]), 2.0 * spread(good[f]));
    }

    RunResult r = tool("record " + step + " --correction '" + path("stale.nc") + "' --offset-update 2 --no-progress --out '" + path("capped.nc") + "'");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(qzrad::Recording(path("capped.nc")).setup().uniformSceneFrames, 2);
    EXPECT_EQ(measure("--recording '" + path("capped.nc") + "'", "capped.tif"), updated);
}

// Every command that measures refuses, in one line naming the file, what is
// not a correction of this unit, before any output is made.
TEST_F(UnitCommands, RefusesWhatIsNotThisUnitsCorrection) {
    const std::string scene = simulate("steady", "--noise 0 --frames 3");
    qzrad::Correction(32, 32).writeFile(path("small.nc"));
    struct Case {
        std::string file, extra, message;
    };
    const Case cases[] = {
        {path("missing.nc"), "", "missing.nc"},
        {fitted("calib.bin"), "", "calib.bin"},
        {path("small.nc"), "", "small.nc is the correction of a 32x32 unit, the frames are 64x48"},
        {"", "--offset-update 3", "--offset-update refreshes a correction's offsets: it needs --correction FILE"},
    };
    const std::string rec = " --recording '" + scene + "/recording.nc'";
    const std::string commands[] = {"measure" + rec + " --json '" + path("out.json") + "'", "watch" + rec,
                                    "record" + rec + " --out '" + path("out.nc") + "'", "view" + rec + " --listen 127.0.0.1:0",
                                    "convert" + rec + " --out '" + path("out.tif") + "'"};
    for (const std::string &command : commands)
        for (const Case &c : cases) {
            SCOPED_TRACE(command + " / " + c.file + c.extra);
            const RunResult r = tool(command + (c.file.empty() ? "" : " --correction '" + c.file + "'") + " " + c.extra);
            EXPECT_EQ(r.exitCode, 1) << r.err;
            EXPECT_EQ(qztooltest::lineCount(r.err), 1) << r.err;
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
            EXPECT_EQ(r.out, "");
            EXPECT_FALSE(fs::exists(path("out.json")) || fs::exists(path("out.nc")) || fs::exists(path("out.tif")));
        }
    // Raw frames stay as the camera gave them: convert refuses to take a
    // correction it could not apply.
    const RunResult r = tool("convert" + rec + " --correction '" + fitted("correction.nc") + "' --out '" + path("out.raw") + "'");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("raw frames (--out FILE.raw) stay as the camera gave them"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(path("out.raw")));
}

} // namespace
