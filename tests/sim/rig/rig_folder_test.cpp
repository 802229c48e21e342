// What `qzrad simulate` writes for a unit and for the calibration rig, read
// back as their users read it: rig.json parsed, every step's recording
// opened and measured through the host library, the frames against the
// simulator's own, the unit's truth in scene.json, and the errors.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "qzrad/camera.hpp"
#include "qzrad/recording.hpp"
#include "rig.h"
#include "unit.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr int kW = 48, kH = 32, kFrames = 3;

// Folders of this process alone: ctest runs the tests of this program in
// processes of their own, side by side.
fs::path ownDir() { return fs::path(testing::TempDir()) / ("qz_sim_rig_" + std::to_string(getpid())); }
fs::path dirOf(const std::string &name) { return ownDir() / name; }

// Removes this process's folders at its end.
struct Cleanup : testing::Environment {
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(ownDir(), ec);
    }
};
const testing::Environment *const kCleanup = testing::AddGlobalTestEnvironment(new Cleanup);

struct ToolRun {
    int code;
    std::string out;
};

// The tool as a user runs it; its standard output and error together.
ToolRun tool(const std::string &args) {
    fs::create_directories(ownDir());
    const fs::path log = ownDir() / "tool.log";
    const std::string cmd = std::string(QZ_TOOL) + " " + args + " > " + log.string() + " 2>&1";
    const int st = std::system(cmd.c_str());
    std::ifstream in(log);
    std::stringstream ss;
    ss << in.rdbuf();
    return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, ss.str()};
}

std::string slurp(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}


// Rig folders written once per process; a failure to write them fails
// every test that needs them.
class RigFolder : public testing::Test {
protected:
    void SetUp() override {
        static const std::string failure = [] {
            const std::string size = " --width " + std::to_string(kW) + " --height " + std::to_string(kH) + " --rig-frames " +
                                     std::to_string(kFrames);
            for (const auto &[name, extra] : {std::pair<std::string, std::string>{"unit7", " --camera-seed 7"},
                                              {"unit7again", " --camera-seed 7"},
                                              {"unit8", " --camera-seed 8"},
                                              {"calibrated", ""}}) {
                fs::remove_all(dirOf(name));
                const ToolRun r = tool("simulate --scenario calibration-rig --out " + dirOf(name).string() + size + extra);
                if (r.code != 0) return name + ": " + r.out;
            }
            return std::string();
        }();
        ASSERT_EQ(failure, "");
    }
    static json rigOf(const std::string &name) { return json::parse(slurp(dirOf(name) / "rig.json")); }
    static qzsim::CameraModel nominal() {
        qzsim::CameraModel cam;
        cam.opticsTransmit = 0.92; // the rig's lens
        return cam;
    }
};

TEST_F(RigFolder, RigJsonAndRecordingsFollowTheContract) {
    const json rig = rigOf("unit7");
    EXPECT_EQ(rig["format"], "qzrad-rig");
    EXPECT_EQ(rig["version"], 1);
    EXPECT_EQ(rig["unit"]["model"], "QZSIM-256 simulated core");
    EXPECT_EQ(rig["unit"]["serial"], "QZSIM-256 unit 7");
    EXPECT_EQ(rig["unit"]["width"], kW);
    EXPECT_EQ(rig["unit"]["height"], kH);
    const fs::path dir = dirOf("unit7");
    const std::string calib = slurp(dir / rig["calibration"].get<std::string>());
    const std::vector<uint8_t> block = qzsim::buildCalibration(nominal());
    EXPECT_EQ(calib, std::string(block.begin(), block.end())) << "calib.bin is the model's nominal block";
    std::set<std::string> names, purposes;
    ASSERT_GE(rig["steps"].size(), 40u);
    for (const json &s : rig["steps"]) {
        const std::string name = s["name"];
        SCOPED_TRACE(name);
        EXPECT_TRUE(names.insert(name).second);
        const std::string purpose = s["purpose"];
        purposes.insert(purpose);
        const bool shutter = purpose == "shutter";
        EXPECT_EQ(s["blackbody_c"].is_null(), shutter);
        EXPECT_EQ(s["blackbody_emissivity"], 0.98);
        EXPECT_GT(s["blackbody_emissivity_u"].get<double>(), 0.0);
        EXPECT_GT(s["blackbody_u_c"].get<double>(), 0.0);
        EXPECT_EQ(s["settled"].get<bool>(), purpose != "warmup");
        const double chamber = s["chamber_c"], start = s["start_s"];
        const int range = s["range"];
        EXPECT_EQ(s["recording"], "steps/" + name + ".nc");
        // The recording as the host library opens it.
        const qzrad::Recording rec((dir / s["recording"].get<std::string>()).string());
        EXPECT_TRUE(rec.closed());
        EXPECT_EQ(rec.width(), kW);
        EXPECT_EQ(rec.height(), kH);
        EXPECT_EQ(rec.frames(), purpose == "warmup" ? 181u : static_cast<uint64_t>(kFrames));
        EXPECT_EQ(rec.frames(), s["frames"].get<uint64_t>());
        EXPECT_EQ(rec.setup().calibration, block);
        EXPECT_DOUBLE_EQ(rec.times().front(), start);
        EXPECT_EQ(rec.setup().object.emissivity, qzsim::kBlackbodyEmissivity);
        EXPECT_EQ(rec.setup().object.reflectedC, chamber);
        // Every frame's information rows: the chamber's air, the range,
        // the hold flags exactly on the shutter frames.
        for (uint64_t f = 0; f < rec.frames(); f += purpose == "warmup" ? 30 : 1) {
            const std::vector<uint16_t> words = rec.frame(f);
            const qzsim::Telemetry tm = qzsim::decodeInfoRows(nominal(), words.data() + kW * kH, kW);
            EXPECT_NEAR(tm.airTemp, chamber, 0.001);
            EXPECT_EQ(tm.rangeIndex, range);
            EXPECT_EQ(tm.holdFlag1, shutter ? 1 : 0);
            EXPECT_EQ(tm.holdFlag2, shutter ? 1 : 0);
            if (purpose != "warmup") {
                EXPECT_NEAR(tm.cavTemp, chamber + 8.0, 1.0 / 64);
            }
        }
        // The warm-up starts with the camera at the chamber's air.
        if (purpose == "warmup") {
            const std::vector<uint16_t> first = rec.frame(0);
            EXPECT_NEAR(qzsim::decodeInfoRows(nominal(), first.data() + kW * kH, kW).cavTemp, chamber, 1.0 / 64);
        }
    }
    EXPECT_EQ(purposes, (std::set<std::string>{"fit", "validation", "warmup", "shutter"}));
}

// The recordings hold the simulator's frames of unit 7, noise and all.
TEST_F(RigFolder, FramesAreTheUnitsOwn) {
    const qzsim::Unit u = qzsim::makeUnit(nominal(), 7, kW, kH);
    const std::vector<qzsim::RigStep> steps = qzsim::rigSteps(kFrames);
    qzsim::SceneParams base;
    base.width = kW;
    base.height = kH;
    base.noiseSigma = u.noiseGray;
    const json rig = rigOf("unit7");
    ASSERT_EQ(rig["steps"].size(), steps.size());
    for (size_t k = 0; k < steps.size(); k += 7) {
        SCOPED_TRACE(steps[k].name);
        EXPECT_EQ(rig["steps"][k]["name"], steps[k].name);
        const qzrad::Recording rec((dirOf("unit7") / rig["steps"][k]["recording"].get<std::string>()).string());
        const qzsim::Scene s = qzsim::rigScene(nominal(), steps[k], k, base);
        qzsim::UnitFrameOptions o;
        o.shutterClosed = steps[k].purpose == qzsim::RigPurpose::Shutter;
        EXPECT_EQ(rec.frame(1), qzsim::renderUnitFrame(u, s, 1, o).raw);
    }
    // Same seed, same rig; another seed, another unit with the same block.
    for (const json &st : rig["steps"]) {
        const std::string path = st["recording"];
        const qzrad::Recording a((dirOf("unit7") / path).string()), b((dirOf("unit7again") / path).string()),
            c((dirOf("unit8") / path).string());
        EXPECT_EQ(a.frame(0), b.frame(0)) << path;
        EXPECT_NE(a.frame(0), c.frame(0)) << path;
    }
    EXPECT_EQ(slurp(dirOf("unit7") / "rig.json"), slurp(dirOf("unit7again") / "rig.json"));
    EXPECT_EQ(slurp(dirOf("unit7") / "calib.bin"), slurp(dirOf("unit8") / "calib.bin"));
}

// Measured through the host library as `qzrad measure` does, the calibrated
// camera's rig reads the blackbody on every pixel: it fills the field.
TEST_F(RigFolder, BlackbodyFillsTheField) {
    const json rig = rigOf("calibrated");
    int measured = 0;
    for (const json &st : rig["steps"]) {
        if (st["purpose"] == "shutter") continue;
        SCOPED_TRACE(st["name"].get<std::string>());
        auto rec = std::make_shared<qzrad::Recording>((dirOf("calibrated") / st["recording"].get<std::string>()).string());
        qzrad::Camera cam(rec->calibration(), kW, kH);
        qzrad::configureCamera(cam, rec->setup());
        qzrad::RecordingSource src(rec);
        src.attach(&cam);
        std::vector<uint16_t> frame;
        const double bb = st["blackbody_c"];
        // Through the response's slope: half a gray of rounding and the
        // library's whole gray at the calibration conditions; with the
        // drift compensations at work (away from the reference chamber, or
        // warming up) their whole-gray steps and the rows' 1/64 degC, up to
        // 6 gray with the cavity 10 degC off its calibration temperature
        // (4.7 seen); and the simulator's stated unmodelled residual at the
        // cavity's distance from its calibration temperature (8 degC at
        // the warm-up's start).
        const double slope = qzsim::responseSlope(nominal(), st["range"].get<int>(), bb + qzsim::kZeroCelsius);
        const double d = st["purpose"] == "warmup" ? 8.0 : st["chamber_c"].get<double>() - qzsim::kRigReferenceChamberC;
        const double steps = d == 0.0 ? 1.0 : 6.0;
        const double tol = (steps + qzsim::kUnmodelledResidualGrayPerK2 * d * d) / slope + 0.01;
        for (uint64_t f = 0; src.next(frame); ++f) {
            if (st["purpose"] == "warmup" && f % 20 != 0) continue;
            cam.push(frame);
            const std::vector<float> &map = cam.temperatureMap();
            for (size_t i = 0; i < map.size(); ++i) ASSERT_NEAR(map[i], bb, tol) << "frame " << f << " pixel " << i;
        }
        ++measured;
    }
    EXPECT_GT(measured, 40);
}

TEST_F(RigFolder, SceneJsonHoldsTheUnitsTruth) {
    const json scene = json::parse(slurp(dirOf("unit7") / "scene.json"));
    const qzsim::Unit u = qzsim::makeUnit(nominal(), 7, kW, kH);
    EXPECT_EQ(scene["camera_seed"], 7);
    const json &unit = scene["unit"];
    EXPECT_NE(unit["calibration"].get<std::string>().find("nominal"), std::string::npos);
    EXPECT_DOUBLE_EQ(unit["true"]["planck"][0]["R"].get<double>(), u.truth.planck[0].R);
    EXPECT_DOUBLE_EQ(unit["true"]["hep_linear"].get<double>(), u.truth.hepLinear);
    // The response as frames show it: a uniform-pixel gray from it.
    const json &g = unit["true"]["response_gray"][1];
    const double t = 500.0 + qzsim::kZeroCelsius;
    EXPECT_NEAR(g["R"].get<double>() / (std::exp(g["B"].get<double>() / t) - g["F"].get<double>()) + g["O"].get<double>(),
                qzsim::detectorGray(u.truth, 1, t), 1e-6);
    EXPECT_DOUBLE_EQ(unit["nominal"]["planck"][1]["B"].get<double>(), nominal().planck[1].B);
    EXPECT_DOUBLE_EQ(unit["netd_c"].get<double>(), u.netdK);
    EXPECT_DOUBLE_EQ(scene["noise"].get<double>(), u.noiseGray);
    ASSERT_EQ(unit["bad_pixels"]["pixels"].size(), u.bad.size());
    for (size_t i = 0; i < u.bad.size(); ++i) {
        const json &b = unit["bad_pixels"]["pixels"][i];
        EXPECT_EQ(b["x"], u.bad[i].x);
        EXPECT_EQ(b["y"], u.bad[i].y);
        EXPECT_EQ(b["kind"], qzsim::badPixelKindName(u.bad[i].kind));
    }
    EXPECT_TRUE(json::parse(slurp(dirOf("calibrated") / "scene.json"))["camera_seed"].is_null());
}

// A unit on the ordinary scenarios: the same block, its own frames and its
// truth in scene.json; without a seed scene.json says nothing of units.
TEST(SimulateUnit, CameraSeedOnAScenario) {
    const fs::path plain = dirOf("plain"), unit = dirOf("plain_unit7");
    fs::remove_all(plain);
    fs::remove_all(unit);
    const std::string common = " --scenario warm-up --frames 3 --width 64 --height 48";
    ASSERT_EQ(tool("simulate --out " + plain.string() + common).code, 0);
    const ToolRun r = tool("simulate --out " + unit.string() + common + " --camera-seed 7");
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(slurp(plain / "calib.bin"), slurp(unit / "calib.bin"));
    EXPECT_NE(slurp(plain / "frames.raw"), slurp(unit / "frames.raw"));
    EXPECT_EQ(slurp(plain / "truth.f32"), slurp(unit / "truth.f32"));
    const json a = json::parse(slurp(plain / "scene.json")), b = json::parse(slurp(unit / "scene.json"));
    EXPECT_FALSE(a.contains("camera_seed"));
    EXPECT_FALSE(a.contains("unit"));
    EXPECT_EQ(b["camera_seed"], 7);
    EXPECT_EQ(b["calibration"], "nominal");
    EXPECT_EQ(b["unit"]["serial"], "QZSIM-256 unit 7");
    // The frames are the unit's, with its own noise.
    qzsim::CameraModel cam;
    cam.opticsTransmit = 0.92;
    const qzsim::Unit u = qzsim::makeUnit(cam, 7, 64, 48);
    EXPECT_DOUBLE_EQ(b["noise"].get<double>(), u.noiseGray);
    qzsim::SceneParams p = qzsim::scenarioParams(qzsim::Scenario::WarmUp, qzsim::SceneParams{});
    p.width = 64;
    p.height = 48;
    p.frames = 3;
    p.frameRate = 0.1;
    p.noiseSigma = u.noiseGray;
    const qzsim::Frame f2 = qzsim::renderUnitFrame(u, qzsim::makeScene(cam, p), 2);
    const std::string raw = slurp(unit / "frames.raw");
    const size_t bytes = f2.raw.size() * 2;
    ASSERT_EQ(raw.size(), 3 * bytes);
    EXPECT_EQ(raw.substr(2 * bytes), std::string(reinterpret_cast<const char *>(f2.raw.data()), bytes));
    // --noise replaces the unit's own.
    const fs::path quiet = dirOf("plain_unit7_quiet");
    fs::remove_all(quiet);
    ASSERT_EQ(tool("simulate --out " + quiet.string() + common + " --camera-seed 7 --noise 0").code, 0);
    EXPECT_EQ(json::parse(slurp(quiet / "scene.json"))["noise"], 0.0);
}

TEST(SimulateUnit, BadOptionsAreRefusedInOneLine) {
    const struct {
        std::string args, says;
    } cases[] = {
        {"simulate --out " + dirOf("bad1").string() + " --rig-frames 4", "--rig-frames"},
        {"simulate --out " + dirOf("bad2").string() + " --camera-seed seven", "--camera-seed"},
        {"simulate --out " + dirOf("bad3").string() + " --scenario calibration-rig --rig-frames 0", "--rig-frames"},
        {"simulate --out " + dirOf("bad4").string() + " --scenario calibration-rigs", "calibration-rig"},
    };
    for (const auto &c : cases) {
        const ToolRun r = tool(c.args);
        EXPECT_NE(r.code, 0) << c.args;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << ": " << r.out;
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    }
}

} // namespace
