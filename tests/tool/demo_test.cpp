// qzrad demo and simulate with the drifting scenarios, run as a user runs
// them: the accuracy report of the warm-up (from summary.json) holds the
// targets with the compensations on and shows what each one carries, a
// missed tolerance is exit code 3, unknown scenario names are refused, and
// simulate writes the scenario's history into scene.json.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "mini_json.h"
#include "qzsim.h"

namespace {

struct RunResult {
    int exitCode = -1;
    std::string out, err;
};

std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class DemoTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/qzrad-demo-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        const std::string cmd = "rm -rf '" + dir_ + "'";
        if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot remove " << dir_;
    }
    RunResult tool(const std::string &args) {
        RunResult r;
        const std::string cmd = std::string("'") + QZRAD_TOOL_PATH + "' " + args + " >'" + dir_ + "/out.txt' 2>'" + dir_ +
                                "/err.txt' </dev/null";
        const int st = std::system(cmd.c_str());
        r.exitCode = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        r.out = slurp(dir_ + "/out.txt");
        r.err = slurp(dir_ + "/err.txt");
        return r;
    }
    // Runs the demo into a folder of its own and reads its summary.
    minijson::Value demo(const std::string &args, int expectedExit = 0) {
        const std::string out = dir_ + "/demo" + std::to_string(runs_++);
        last_ = tool("demo --out '" + out + "' " + args);
        EXPECT_EQ(last_.exitCode, expectedExit) << args << "\n" << last_.err;
        const std::string js = slurp(out + "/summary.json");
        EXPECT_FALSE(js.empty()) << args << "\n" << last_.err;
        return js.empty() ? minijson::Value{} : minijson::parse(js);
    }
    std::string path(const std::string &name) const { return dir_ + "/" + name; }
    std::string dir_;
    RunResult last_;
    int runs_ = 0;
};

// The configuration of that name in the summary's accuracy report.
const minijson::Value &config(const minijson::Value &summary, const std::string &name) {
    for (const minijson::Value &c : summary["accuracy"]["configurations"].arr)
        if (c["name"].str == name) return c;
    throw std::runtime_error("no configuration " + name);
}

double maxAbs(const minijson::Value &c, size_t object, const char *pathName) { return c["objects"][object][pathName]["max_abs"].num; }

// ---- the warm-up's accuracy report ------------------------------------------

// The library works in whole grays and the rows in telemetry code steps:
// up to 0.075 degC at the cold pack through a warm-up.
constexpr double kLibraryStepsC = 0.075;

TEST_F(DemoTest, WarmUpHeldWithinTargetAndEachCompensationCarriesItsShare) {
    const minijson::Value v = demo("--scenario warm-up");
    EXPECT_EQ(v["scenario"].str, "warm-up");
    EXPECT_EQ(v["frames"].num, 181);
    EXPECT_EQ(v["duration_s"].num, 1800);
    EXPECT_TRUE(v["within_tolerance"].b);
    EXPECT_NEAR(v["tolerance"].num, 0.1 + qzsim::kUnmodelledResidualC, 1e-9);
    const minijson::Value &on = config(v, "all-on");
    const minijson::Value &off = config(v, "all-off");
    ASSERT_EQ(on["objects"].arr.size(), 5u);
    for (size_t i = 0; i < 5; ++i)
        for (const char *p : {"map", "spot"}) {
            const std::string what = on["objects"][i]["name"].str + " " + p;
            EXPECT_LE(maxAbs(on, i, p), 0.1) << what;
            // A naive host that hands the library the calibration
            // temperatures gets at least ten times the error.
            EXPECT_GE(maxAbs(off, i, p), 10.0 * maxAbs(on, i, p)) << what;
            EXPECT_GT(on["objects"][i][p]["mean"].num, -0.1) << what;
        }
    EXPECT_LE(on["worst"].num, kLibraryStepsC + qzsim::kUnmodelledResidualC);
    EXPECT_DOUBLE_EQ(v["max_abs_error"].num, on["worst"].num);
    EXPECT_GT(off["worst"].num, 5.0);

    // Each compensation switched off on its own: the cavity drift carries
    // most of it, the rise and the optics (a lens of 0.92) a part each.
    const double worstOn = on["worst"].num;
    EXPECT_GT(config(v, "cavity-drift-off")["worst"].num, 4.0);
    EXPECT_GT(config(v, "rise-hep-off")["worst"].num, 2.5 * worstOn);
    EXPECT_GT(config(v, "optics-off")["worst"].num, 4.0 * worstOn);
    // The camera's 2 gray per degC of zero-set drift stays below the
    // library's steps: never better without the compensation, but no worse.
    EXPECT_GE(config(v, "zero-set-off")["worst"].num, worstOn);
    EXPECT_EQ(config(v, "zero-set-off")["off"][0].str, "zero-set");

    // The report prints one row per configuration and its worst error.
    for (const char *label : {"all compensations on", "cavity drift off", "rise (HEP) off", "zero set off", "optics off", "all off"})
        EXPECT_NE(last_.out.find(label), std::string::npos) << label;
    EXPECT_NE(last_.out.find("every object within 0.113 degC"), std::string::npos) << last_.out;
}

TEST_F(DemoTest, ZeroSetCompensationShowsOnAStrongZeroSetDrift) {
    // Ten times the zero-set drift: the offset aged since the last zero set
    // (every 60 s) is then well above the library's steps.
    const minijson::Value v = demo("--scenario warm-up --zero-set-drift 20");
    const double on = config(v, "all-on")["worst"].num;
    EXPECT_LE(on, 0.1);
    EXPECT_GT(config(v, "zero-set-off")["worst"].num, 0.3);
    EXPECT_GT(config(v, "zero-set-off")["worst"].num, 4.0 * on);
}

struct ScenarioCase {
    const char *scenario;
    double tolerance;  // the scenario's own
    const char *naive; // the configuration a naive host is
};

class DemoScenario : public DemoTest, public ::testing::WithParamInterface<ScenarioCase> {};

TEST_P(DemoScenario, CompensationsHoldTheToleranceANaiveHostMissesByFar) {
    const ScenarioCase &c = GetParam();
    const minijson::Value v = demo(std::string("--scenario ") + c.scenario);
    EXPECT_EQ(v["scenario"].str, c.scenario);
    EXPECT_NEAR(v["tolerance"].num, c.tolerance, 1e-9);
    const minijson::Value &on = config(v, "all-on"), &naive = config(v, c.naive);
    EXPECT_LE(on["worst"].num, c.tolerance);
    for (size_t i = 1; i < 5; ++i) EXPECT_GE(maxAbs(naive, i, "spot"), 10.0 * maxAbs(on, i, "spot")) << i;
    EXPECT_FALSE(naive["ref_blackbody"].b);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, DemoScenario,
                         ::testing::Values(ScenarioCase{"ambient-step", 0.15, "all-off"},
                                           ScenarioCase{"ref-bb", 0.1 + qzsim::kUnmodelledResidualC, "naive"}),
                         [](const ::testing::TestParamInfo<ScenarioCase> &i) {
                             std::string n = i.param.scenario;
                             for (char &ch : n)
                                 if (ch == '-') ch = '_';
                             return n;
                         });

// ---- exit codes and refusals ----------------------------------------------------

TEST_F(DemoTest, MissedToleranceExitsWithThreeAfterWritingTheReport) {
    // The steady demo's largest error is some 0.016 degC: a tolerance of
    // 0.005 is missed, a noisy detector misses the default 0.2.
    for (const char *args : {"--tolerance 0.005", "--noise 20 --seed 3 --frames 1"}) {
        const minijson::Value v = demo(args, 3);
        EXPECT_FALSE(v["within_tolerance"].b) << args;
        EXPECT_GT(v["max_abs_error"].num, v["tolerance"].num) << args;
        EXPECT_NE(last_.out.find("NOT every object within"), std::string::npos) << args;
    }
    // And a scenario's: the warm-up held to 0.05 degC over the sequence.
    const minijson::Value w = demo("--scenario warm-up --tolerance 0.05", 3);
    EXPECT_GT(config(w, "all-on")["worst"].num, 0.05);
    EXPECT_NE(last_.out.find("NOT every object within 0.050 degC"), std::string::npos) << last_.out;
}

TEST_F(DemoTest, UnknownScenariosRefusedInOneLineNamingTheValidOnes) {
    for (const char *cmd : {"demo", "simulate"})
        for (const char *name : {"warmup", "Steady", "''"}) {
            const RunResult r = tool(std::string(cmd) + " --out '" + path("o") + "' --scenario " + name);
            EXPECT_EQ(r.exitCode, 1) << cmd << " " << name;
            EXPECT_NE(r.err.find("steady, warm-up, ambient-step, ref-bb, live"), std::string::npos) << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
            struct stat st;
            EXPECT_NE(stat(path("o").c_str(), &st), 0) << "nothing written for " << cmd << " " << name;
        }
}

// ---- simulate --scenario ---------------------------------------------------------

TEST_F(DemoTest, SimulateWritesTheScenarioHistoryIntoSceneJson) {
    const RunResult r = tool("simulate --out '" + path("s") + "' --scenario ambient-step --frames 25");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const minijson::Value v = minijson::parse(slurp(path("s/scene.json")));
    EXPECT_EQ(v["scenario"].str, "ambient-step");
    EXPECT_EQ(v["frames"].num, 25);
    const minijson::Value &t = v["times"], &air = v["internal_temps"]["air"], &cav = v["internal_temps"]["cavity"];
    ASSERT_EQ(t.arr.size(), 25u);
    ASSERT_EQ(air.arr.size(), 25u);
    for (size_t f = 0; f < 25; ++f) EXPECT_DOUBLE_EQ(t[f].num, 10.0 * f);
    // The air ramps from 23 to 28 degC at 120..180 s; the cavity follows.
    EXPECT_DOUBLE_EQ(air[0].num, 23.0);
    EXPECT_DOUBLE_EQ(air[12].num, 23.0);
    EXPECT_DOUBLE_EQ(air[24].num, 28.0);
    EXPECT_DOUBLE_EQ(cav[0].num, 31.0);
    EXPECT_GT(cav[24].num, cav[18].num);
    // The lens of 0.92 needs the optics temperature per frame, which measure
    // does not set: scene.json and the printed text say so.
    EXPECT_FALSE(v["measure_reproduces"].b);
    EXPECT_EQ(v["host_params"]["21"].arr.size(), 25u);
    EXPECT_NE(r.out.find("measure cannot reproduce"), std::string::npos) << r.out;
    EXPECT_EQ(std::filesystem::file_size(path("s/frames.raw")), 25u * 256 * 194 * 2);

    // A lossless lens: measure reproduces everything from the rows.
    const RunResult r1 = tool("simulate --out '" + path("s1") + "' --scenario warm-up --frames 3 --fps 1 --optics-transmit 1");
    ASSERT_EQ(r1.exitCode, 0) << r1.err;
    const minijson::Value v1 = minijson::parse(slurp(path("s1/scene.json")));
    EXPECT_TRUE(v1["measure_reproduces"].b);
    EXPECT_DOUBLE_EQ(v1["times"][2].num, 2.0);
    EXPECT_LT(v1["internal_temps"]["cavity"][0].num, v1["internal_temps"]["cavity"][2].num);
    EXPECT_EQ(r1.out.find("measure cannot reproduce"), std::string::npos) << r1.out;
}

} // namespace
