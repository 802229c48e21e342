// qzrad demo and simulate with the drifting scenarios, run as a user runs
// them: the accuracy report of the warm-up (from summary.json) holds the
// targets with the compensations on and shows what each one carries, a
// missed tolerance is exit code 3, unknown scenario names are refused, and
// simulate writes the scenario's history into scene.json.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "qzsim.h"
#include "tool_fixture.h"

namespace {

using json = nlohmann::json;
using qztooltest::RunResult;
using qztooltest::slurp;

class DemoTest : public qztooltest::ToolRun {
protected:
    // Runs the demo into a folder of its own and reads its summary.
    json demo(const std::string &args, int expectedExit = 0) {
        const std::string out = dir_ + "/demo" + std::to_string(runs_++);
        last_ = tool("demo --out '" + out + "' " + args);
        EXPECT_EQ(last_.exitCode, expectedExit) << args << "\n" << last_.err;
        const std::string js = slurp(out + "/summary.json");
        EXPECT_FALSE(js.empty()) << args << "\n" << last_.err;
        return js.empty() ? json{} : json::parse(js);
    }
    RunResult last_;
    int runs_ = 0;
};

// The configuration of that name in the summary's accuracy report.
const json &config(const json &summary, const std::string &name) {
    for (const json &c : summary.at("accuracy").at("configurations"))
        if (c.at("name").get<std::string>() == name) return c;
    throw std::runtime_error("no configuration " + name);
}

double maxAbs(const json &c, size_t object, const char *pathName) {
    return c.at("objects").at(object).at(pathName).at("max_abs").get<double>();
}

// ---- the warm-up's accuracy report ------------------------------------------

// The library works in whole grays and the rows in telemetry code steps:
// up to 0.075 degC at the cold pack through a warm-up.
constexpr double kLibraryStepsC = 0.075;

TEST_F(DemoTest, WarmUpHeldWithinTargetAndEachCompensationCarriesItsShare) {
    const json v = demo("--scenario warm-up");
    EXPECT_EQ(v.at("scenario").get<std::string>(), "warm-up");
    EXPECT_EQ(v.at("frames").get<double>(), 181);
    EXPECT_EQ(v.at("duration_s").get<double>(), 1800);
    EXPECT_TRUE(v.at("within_tolerance").get<bool>());
    EXPECT_NEAR(v.at("tolerance").get<double>(), 0.1 + qzsim::kUnmodelledResidualC, 1e-9);
    const json &on = config(v, "all-on");
    const json &off = config(v, "all-off");
    ASSERT_EQ(on.at("objects").size(), 5u);
    for (size_t i = 0; i < 5; ++i)
        for (const char *p : {"map", "spot"}) {
            const std::string what = on.at("objects").at(i).at("name").get<std::string>() + " " + p;
            EXPECT_LE(maxAbs(on, i, p), 0.1) << what;
            // A naive host that hands the library the calibration
            // temperatures gets at least ten times the error.
            EXPECT_GE(maxAbs(off, i, p), 10.0 * maxAbs(on, i, p)) << what;
            EXPECT_GT(on.at("objects").at(i).at(p).at("mean").get<double>(), -0.1) << what;
        }
    EXPECT_LE(on.at("worst").get<double>(), kLibraryStepsC + qzsim::kUnmodelledResidualC);
    EXPECT_DOUBLE_EQ(v.at("max_abs_error").get<double>(), on.at("worst").get<double>());
    EXPECT_GT(off.at("worst").get<double>(), 5.0);

    // Each compensation switched off on its own: the cavity drift carries
    // most of it, the rise and the optics (a lens of 0.92) a part each.
    const double worstOn = on.at("worst").get<double>();
    EXPECT_GT(config(v, "cavity-drift-off").at("worst").get<double>(), 4.0);
    EXPECT_GT(config(v, "rise-hep-off").at("worst").get<double>(), 2.5 * worstOn);
    EXPECT_GT(config(v, "optics-off").at("worst").get<double>(), 4.0 * worstOn);
    // The camera's 2 gray per degC of zero-set drift stays below the
    // library's steps: never better without the compensation, but no worse.
    EXPECT_GE(config(v, "zero-set-off").at("worst").get<double>(), worstOn);
    EXPECT_EQ(config(v, "zero-set-off").at("off").at(0).get<std::string>(), "zero-set");

    // The report prints one row per configuration and its worst error.
    for (const char *label : {"all compensations on", "cavity drift off", "rise (HEP) off", "zero set off", "optics off", "all off"})
        EXPECT_NE(last_.out.find(label), std::string::npos) << label;
    EXPECT_NE(last_.out.find("every object within 0.113 degC"), std::string::npos) << last_.out;
}

TEST_F(DemoTest, ZeroSetCompensationShowsOnAStrongZeroSetDrift) {
    // Ten times the zero-set drift: the offset aged since the last zero set
    // (every 60 s) is then well above the library's steps.
    const json v = demo("--scenario warm-up --zero-set-drift 20");
    const double on = config(v, "all-on").at("worst").get<double>();
    EXPECT_LE(on, 0.1);
    EXPECT_GT(config(v, "zero-set-off").at("worst").get<double>(), 0.3);
    EXPECT_GT(config(v, "zero-set-off").at("worst").get<double>(), 4.0 * on);
}

struct ScenarioCase {
    const char *scenario;
    double tolerance;  // the scenario's own
    const char *naive; // the configuration a naive host is
};

class DemoScenario : public DemoTest, public ::testing::WithParamInterface<ScenarioCase> {};

TEST_P(DemoScenario, CompensationsHoldTheToleranceANaiveHostMissesByFar) {
    const ScenarioCase &c = GetParam();
    const json v = demo(std::string("--scenario ") + c.scenario);
    EXPECT_EQ(v.at("scenario").get<std::string>(), c.scenario);
    EXPECT_NEAR(v.at("tolerance").get<double>(), c.tolerance, 1e-9);
    const json &on = config(v, "all-on"), &naive = config(v, c.naive);
    EXPECT_LE(on.at("worst").get<double>(), c.tolerance);
    for (size_t i = 1; i < 5; ++i) EXPECT_GE(maxAbs(naive, i, "spot"), 10.0 * maxAbs(on, i, "spot")) << i;
    EXPECT_FALSE(naive.at("ref_blackbody").get<bool>());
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
        const json v = demo(args, 3);
        EXPECT_FALSE(v.at("within_tolerance").get<bool>()) << args;
        EXPECT_GT(v.at("max_abs_error").get<double>(), v.at("tolerance").get<double>()) << args;
        EXPECT_NE(last_.out.find("NOT every object within"), std::string::npos) << args;
    }
    // And a scenario's: the warm-up held to 0.05 degC over the sequence.
    const json w = demo("--scenario warm-up --tolerance 0.05", 3);
    EXPECT_GT(config(w, "all-on").at("worst").get<double>(), 0.05);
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
    const json v = json::parse(slurp(path("s/scene.json")));
    EXPECT_EQ(v.at("scenario").get<std::string>(), "ambient-step");
    EXPECT_EQ(v.at("frames").get<double>(), 25);
    const json &t = v.at("times"), &air = v.at("internal_temps").at("air"), &cav = v.at("internal_temps").at("cavity");
    ASSERT_EQ(t.size(), 25u);
    ASSERT_EQ(air.size(), 25u);
    for (size_t f = 0; f < 25; ++f) EXPECT_DOUBLE_EQ(t.at(f).get<double>(), 10.0 * f);
    // The air ramps from 23 to 28 degC at 120..180 s; the cavity follows.
    EXPECT_DOUBLE_EQ(air.at(0).get<double>(), 23.0);
    EXPECT_DOUBLE_EQ(air.at(12).get<double>(), 23.0);
    EXPECT_DOUBLE_EQ(air.at(24).get<double>(), 28.0);
    EXPECT_DOUBLE_EQ(cav.at(0).get<double>(), 31.0);
    EXPECT_GT(cav.at(24).get<double>(), cav.at(18).get<double>());
    // The lens of 0.92 needs the optics temperature per frame, which measure
    // does not set: scene.json and the printed text say so.
    EXPECT_FALSE(v.at("measure_reproduces").get<bool>());
    EXPECT_EQ(v.at("host_params").at("21").size(), 25u);
    EXPECT_NE(r.out.find("measure cannot reproduce"), std::string::npos) << r.out;
    EXPECT_EQ(std::filesystem::file_size(path("s/frames.raw")), 25u * 256 * 194 * 2);

    // A lossless lens: measure reproduces everything from the rows.
    const RunResult r1 = tool("simulate --out '" + path("s1") + "' --scenario warm-up --frames 3 --fps 1 --optics-transmit 1");
    ASSERT_EQ(r1.exitCode, 0) << r1.err;
    const json v1 = json::parse(slurp(path("s1/scene.json")));
    EXPECT_TRUE(v1.at("measure_reproduces").get<bool>());
    EXPECT_DOUBLE_EQ(v1.at("times").at(2).get<double>(), 2.0);
    EXPECT_LT(v1.at("internal_temps").at("cavity").at(0).get<double>(), v1.at("internal_temps").at("cavity").at(2).get<double>());
    EXPECT_EQ(r1.out.find("measure cannot reproduce"), std::string::npos) << r1.out;
}

} // namespace
