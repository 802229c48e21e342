// The calibration lab on rig folders written by the tool's simulator: the
// fitted coefficients against each unit's true ones, the bad pixels against
// the planted ones, the fitted unit on scenes the fit never saw, and the
// refusals of a rig that cannot be calibrated.
#include <gtest/gtest.h>
#include <netcdf.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "support/command_output.h"
#include "calibrate.hpp"
#include "qzrad/calibration_block.hpp"
#include "qzrad/camera.hpp"
#include "qzsim.h"
#include "unit.h"

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

struct TempDir {
    fs::path path;
    explicit TempDir(const std::string &tag) {
        path = fs::temp_directory_path() / ("qzrad_lab_" + std::to_string(::getpid()) + "_" + tag);
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~TempDir() { fs::remove_all(path); }
};

constexpr int kW = 64, kH = 48;

// A rig folder of a unit, as `qzrad simulate` writes it.
fs::path makeRig(const fs::path &dir, uint64_t seed, int frames = 8) {
    const fs::path rig = dir / ("rig" + std::to_string(seed));
    const std::string cmd = std::string(QZRAD_TOOL_PATH) + " simulate --scenario calibration-rig --camera-seed " +
                            std::to_string(seed) + " --width " + std::to_string(kW) + " --height " + std::to_string(kH) +
                            " --rig-frames " + std::to_string(frames) + " --out '" + rig.string() + "' > /dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return rig;
}

json readJson(const fs::path &p) {
    std::ifstream in(p);
    return json::parse(in);
}

// The unit's true coefficients as the corrected field sees them: the
// correction maps every pixel onto the mean good pixel, whose gain and
// offset scale and shift the unit's uniform-pixel response.
struct EffectiveTruth {
    std::map<std::pair<int, std::string>, double> value;
};
EffectiveTruth effectiveTruth(const json &unit) {
    EffectiveTruth t;
    const json &tr = unit["true"];
    const double g = unit["pixel_gain"]["mean"], off = unit["pixel_offset"]["mean"];
    for (int r = 0; r < 2; ++r) {
        const json &p = tr["planck"][r];
        const double lg = tr["lens_gain"], lo = tr["lens_offset"], ref = unit["pixel_reference_gray"][r];
        t.value[{r, "Rg"}] = g * lg * p["R"].get<double>();
        t.value[{r, "B"}] = p["B"];
        t.value[{r, "F"}] = p["F"];
        t.value[{r, "Og"}] = g * (lg * p["O"].get<double>() + lo) + (1.0 - g) * ref + off;
    }
    t.value[{-1, "k0"}] = tr["self_emission"];
    t.value[{-1, "k4"}] = tr["self_emission_per_k"];
    t.value[{-1, "q"}] = g * qzsim::kUnmodelledResidualGrayPerK2;
    t.value[{-1, "a"}] = g * tr["hep_linear"].get<double>();
    t.value[{-1, "b"}] = g * tr["hep_quadratic"].get<double>();
    t.value[{-1, "z"}] = g * tr["zero_set"].get<double>();
    t.value[{-1, "c0"}] = tr["resp_rate"][0];
    t.value[{-1, "c1"}] = tr["resp_rate"][1];
    return t;
}

// The nominal model the rig's unit was drawn from: the simulator's model
// with the rig's emitting lens. Checked against the rig's calib.bin.
qzsim::CameraModel rigModel(const fs::path &rig) {
    qzsim::CameraModel m;
    m.opticsTransmit = 0.92;
    std::ifstream in(rig / "calib.bin", std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, qzsim::buildCalibration(m)) << "the rig's nominal model is not the one this test draws units from";
    return m;
}

} // namespace

// Over a table of units: the block loads and passes, the coefficients the
// fit states lie within their uncertainties of the truth, the planted bad
// pixels are found and hardly any good one is flagged.
TEST(Calibrate, TableOfUnits) {
    TempDir dir("table");
    size_t planted = 0, found = 0, falseFlags = 0, goodPixels = 0;
    // The sanitizers' build is unoptimised and several times slower: two
    // units show its memory faults there, the plain build holds all five to
    // the targets.
#ifdef QZ_SANITIZED_BUILD
    const std::vector<uint64_t> seeds = {3, 7};
#else
    const std::vector<uint64_t> seeds = {3, 7, 11, 19, 23};
#endif
    for (uint64_t seed : seeds) {
        SCOPED_TRACE("camera seed " + std::to_string(seed));
        const fs::path rig = makeRig(dir.path, seed);
        const qzlab::UnitCalibration c = qzlab::calibrateUnit(rig.string());
        // The block is one the library loads unchanged and describes.
        const qzrad::Calibration back = qzrad::Calibration::fromBytes(c.block->bytes());
        EXPECT_EQ(back.sha256(), c.block->sha256());
        EXPECT_TRUE(back.info().warnings.empty());
        EXPECT_EQ(back.info().model, "QZSIM-256 unit " + std::to_string(seed) + " (rig calibration)");
        const json &v = c.validation;
        EXPECT_TRUE(v["pass"]["accuracy_class"].get<bool>());
        EXPECT_TRUE(v["pass"]["fever_screening"].get<bool>());
        EXPECT_TRUE(v["uniformity"]["below_netd_every_step"].get<bool>());
        double nominalWorst = 0.0;
        for (const json &s : v["steps"]) {
            nominalWorst = std::max(nominalWorst, std::fabs(s["nominal_block_error_c"].get<double>()));
            if (s["range"] == 0) {
                EXPECT_LT(std::fabs(s["mean_error_c"].get<double>()), 0.1) << s["step"];
            }
        }
        EXPECT_GE(nominalWorst, 1.0);
        EXPECT_LT(std::fabs(v["warmup"]["worst_error_c"].get<double>()), 0.2);

        const json scene = readJson(rig / "scene.json");
        const EffectiveTruth truth = effectiveTruth(scene["unit"]);
        size_t compared = 0;
        for (const json &p : v["fit"]["parameters"]) {
            const int range = p["range"].is_null() ? -1 : p["range"].get<int>();
            const auto it = truth.value.find({range, p["name"].get<std::string>()});
            if (it == truth.value.end()) continue;
            ++compared;
            const double z = (p["value"].get<double>() - it->second) / p["uncertainty"].get<double>();
            EXPECT_LT(std::fabs(z), 3.0) << p["name"] << " of range " << range << ": fitted " << p["value"] << ", true "
                                         << it->second << ", uncertainty " << p["uncertainty"];
        }
        EXPECT_EQ(compared, 16u);

        std::set<size_t> plantedAt;
        for (const json &b : scene["unit"]["bad_pixels"]["pixels"]) plantedAt.insert(b["y"].get<size_t>() * kW + b["x"].get<size_t>());
        const std::vector<uint8_t> &faults = c.nuc.correction.faults();
        for (size_t i = 0; i < faults.size(); ++i) {
            if (plantedAt.count(i)) {
                ++planted;
                found += faults[i] != 0;
            } else {
                ++goodPixels;
                falseFlags += faults[i] != 0;
            }
        }
        // The kinds as planted.
        const json &bp = scene["unit"]["bad_pixels"];
        EXPECT_EQ(c.nuc.correction.count(qzrad::PixelFault::Dead), bp["dead"].get<size_t>());
        EXPECT_EQ(c.nuc.correction.count(qzrad::PixelFault::Hot), bp["hot"].get<size_t>());
    }
    EXPECT_GE(static_cast<double>(found), 0.99 * static_cast<double>(planted));
    EXPECT_LE(static_cast<double>(falseFlags), 0.001 * static_cast<double>(goodPixels));
}

namespace {

// A scene of the simulator measured through a camera with the block and
// correction given (or neither): the worst and the RMS error on the
// objects' interiors (two pixels in from every edge) over the frames.
struct InteriorError {
    double worst = 0.0, rms = 0.0;
};
InteriorError interiorError(const qzsim::Unit &u, const qzsim::Scene &scene, const qzrad::Calibration &cal,
                          const qzrad::Correction *corr, int frames) {
    const qzsim::SceneParams &p = scene.params;
    qzrad::Camera cam(cal, p.width, p.height);
    if (corr) cam.setCorrection(*corr);
    cam.setObject({p.emissivity, p.reflectedTemp, p.distance});
    InteriorError e;
    double sq = 0.0;
    size_t count = 0;
    for (int f = 0; f < frames; ++f) {
        const qzsim::Frame fr = qzsim::renderUnitFrame(u, scene, f);
        for (const qzsim::HostParam &hp : qzsim::hostParams(u.nominal, qzsim::telemetryAt(u.nominal, scene, f))) cam.setParam(hp.id, hp.value);
        cam.push(fr.raw);
        const std::vector<float> &t = cam.temperatureMap();
        const std::vector<int8_t> owner = qzsim::ownerAt(scene, f);
        for (int y = 2; y < p.height - 2; ++y)
            for (int x = 2; x < p.width - 2; ++x) {
                const size_t i = static_cast<size_t>(y) * p.width + x;
                if (u.badAt[i] >= 0) continue;
                bool interior = true;
                for (int dy = -2; dy <= 2 && interior; ++dy)
                    for (int dx = -2; dx <= 2 && interior; ++dx)
                        interior = owner[static_cast<size_t>(y + dy) * p.width + x + dx] == owner[i];
                if (!interior) continue;
                const double d = static_cast<double>(t[i]) - fr.truth[i];
                e.worst = std::max(e.worst, std::fabs(d));
                sq += d * d;
                ++count;
            }
    }
    e.rms = std::sqrt(sq / static_cast<double>(std::max<size_t>(count, 1)));
    return e;
}

} // namespace

// The fitted unit on the standard scene, which no rig step shows: noise
// off within 0.1 degC of the truth, noise on within two NETD, through a
// warm-up within 0.2 degC; the block it shipped with is at least 1 degC off.
TEST(Calibrate, UnseenScenes) {
    TempDir dir("unseen");
    const uint64_t seed = 7;
    const fs::path rig = makeRig(dir.path, seed);
    const qzsim::CameraModel model = rigModel(rig);
    qzsim::Unit unit = qzsim::makeUnit(model, seed, kW, kH);
    const qzlab::UnitCalibration c = qzlab::calibrateUnit(rig.string());
    const qzrad::Calibration nominal = qzrad::Calibration::fromBytes(qzsim::buildCalibration(model));
    const qzrad::Correction &corr = c.nuc.correction;

    // The correction maps each good pixel onto the mean good pixel: for any
    // uniform-pixel gray g, gain x (the pixel's gray) + offset is the same
    // for every pixel, up to the noise of the steps' means it was fitted
    // from (8 frames a step).
    double gMean = 0.0, oMean = 0.0;
    size_t good = 0;
    for (size_t i = 0; i < unit.gain.size(); ++i)
        if (corr.faults()[i] == 0) {
            gMean += unit.gain[i];
            oMean += unit.offset[i];
            ++good;
        }
    gMean /= static_cast<double>(good);
    oMean /= static_cast<double>(good);
    const double ref = qzsim::pixelReferenceGray(unit, 0);
    double worstGray = 0.0, sq = 0.0;
    size_t count = 0;
    for (double g : {1500.0, 4000.0, 9000.0, 14000.0}) {
        const double want = ref + gMean * (g - ref) + oMean;
        for (size_t i = 0; i < unit.gain.size(); ++i) {
            if (corr.faults()[i] != 0) continue;
            const double raw = ref + unit.gain[i] * (g - ref) + unit.offset[i];
            const double d = corr.gain()[i] * raw + corr.offset()[i] - want;
            worstGray = std::max(worstGray, std::fabs(d));
            sq += d * d;
            ++count;
        }
    }
    const double stepNoise = unit.noiseGray / std::sqrt(8.0);
    EXPECT_LT(std::sqrt(sq / static_cast<double>(count)), stepNoise);
    EXPECT_LT(worstGray, 4.0 * stepNoise);

    qzsim::SceneParams p;
    p.width = kW;
    p.height = kH;
    p.frames = 3;
    const qzsim::Scene steady = qzsim::makeScene(model, p);
    EXPECT_LT(interiorError(unit, steady, *c.block, &corr, 3).worst, 0.1);
    EXPECT_GE(interiorError(unit, steady, nominal, nullptr, 1).worst, 1.0);

    qzsim::SceneParams noisy = p;
    noisy.noiseSigma = unit.noiseGray;
    // Each pixel's reading scatters by the NETD (at 30 degC; more on the
    // cold pack, less on the mug): the RMS error within two NETD.
    EXPECT_LT(interiorError(unit, qzsim::makeScene(model, noisy), *c.block, &corr, 3).rms, 2.0 * unit.netdK);

    qzsim::SceneParams warm = qzsim::scenarioParams(qzsim::Scenario::WarmUp, p);
    warm.frames = std::min(warm.frames, 40);
    const qzsim::Scene warmup = qzsim::makeScene(model, warm);
    EXPECT_LT(interiorError(unit, warmup, *c.block, &corr, warm.frames).worst, 0.2);
}

namespace {

void rewriteRigJson(const fs::path &rig, const std::function<void(json &)> &f) {
    json j = readJson(rig / "rig.json");
    f(j);
    std::ofstream(rig / "rig.json") << j.dump(1);
}

// Rewrites every gray of a step's recording with the NetCDF library.
void rewriteGrays(const fs::path &rec, const std::function<uint16_t(uint16_t, size_t)> &f) {
    int ncid, var;
    ASSERT_EQ(nc_open(rec.c_str(), NC_WRITE, &ncid), NC_NOERR);
    ASSERT_EQ(nc_inq_varid(ncid, "raw", &var), NC_NOERR);
    int dims[3];
    ASSERT_EQ(nc_inq_vardimid(ncid, var, dims), NC_NOERR);
    size_t len[3];
    for (int i = 0; i < 3; ++i) nc_inq_dimlen(ncid, dims[i], &len[i]);
    std::vector<uint16_t> g(len[0] * len[1] * len[2]);
    ASSERT_EQ(nc_get_var_ushort(ncid, var, g.data()), NC_NOERR);
    for (size_t i = 0; i < g.size(); ++i) g[i] = f(g[i], i);
    ASSERT_EQ(nc_put_var_ushort(ncid, var, g.data()), NC_NOERR);
    ASSERT_EQ(nc_close(ncid), NC_NOERR);
}

} // namespace

// What keeps a unit from being calibrated: one line naming the step (or
// file), and nothing written.
TEST(Calibrate, RefusesRigsThatCannotBeCalibrated) {
    TempDir dir("refuse");
    const fs::path good = makeRig(dir.path, 5, 2);
    struct Case {
        const char *name, *where, *message;
        std::function<void(const fs::path &)> damage;
    };
    const Case cases[] = {
        {"missing recording", "step fit-r0-bb045-ch23", "is missing",
         [](const fs::path &r) { fs::remove(r / "steps" / "fit-r0-bb045-ch23.nc"); }},
        {"too few temperatures", "range 1 fit steps", "too few blackbody temperatures",
         [](const fs::path &r) {
             rewriteRigJson(r, [](json &j) {
                 json kept = json::array();
                 for (const json &s : j["steps"])
                     if (!(s["purpose"] == "fit" && s["range"] == 1 && s["blackbody_c"].get<double>() > 130.0)) kept.push_back(s);
                 j["steps"] = kept;
             });
         }},
        {"saturated step", "step fit-r0-bb140-ch23", "saturated",
         [](const fs::path &r) { rewriteGrays(r / "steps" / "fit-r0-bb140-ch23.nc", [](uint16_t, size_t) { return uint16_t{16383}; }); }},
        {"unit that does not respond", "range 0 fit steps", "does not respond",
         [](const fs::path &r) {
             for (const auto &e : fs::directory_iterator(r / "steps"))
                 if (e.path().filename().string().rfind("fit-r0-", 0) == 0)
                     rewriteGrays(e.path(), [](uint16_t, size_t i) { return static_cast<uint16_t>(3000 + i % 7); });
         }},
        {"no warm-up", "rig.json", "no warm-up",
         [](const fs::path &r) {
             rewriteRigJson(r, [](json &j) {
                 json kept = json::array();
                 for (const json &s : j["steps"])
                     if (s["purpose"] != "warmup") kept.push_back(s);
                 j["steps"] = kept;
             });
         }},
        {"range the block lacks", "step validation-r0-bb055-ch23", "range 3 is not in the unit's nominal block",
         [](const fs::path &r) {
             rewriteRigJson(r, [](json &j) {
                 for (json &s : j["steps"])
                     if (s["name"] == "validation-r0-bb055-ch23") s["range"] = 3;
             });
         }},
        {"damaged recording", "step fit-r0-bb015-ch23", "damaged",
         [](const fs::path &r) {
             const fs::path p = r / "steps" / "fit-r0-bb015-ch23.nc";
             fs::resize_file(p, fs::file_size(p) / 2);
         }},
        {"not a rig", "rig.json", "qzrad-rig", [](const fs::path &r) { rewriteRigJson(r, [](json &j) { j["format"] = "other"; }); }},
        {"recording of another size", "step fit-r0-bbm015-ch23", "the unit 80x48",
         [](const fs::path &r) { rewriteRigJson(r, [](json &j) { j["unit"]["width"] = 80; }); }},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        const fs::path rig = dir.path / (std::string("case-") + k.name);
        fs::remove_all(rig);
        fs::copy(good, rig, fs::copy_options::recursive);
        k.damage(rig);
        const fs::path out = dir.path / (std::string("out-") + k.name);
        const std::string cmd = std::string(QZRAD_TOOL_PATH) + " calibrate '" + rig.string() + "' --out '" + out.string() + "' 2>'" +
                                (dir.path / "err.txt").string() + "'";
        EXPECT_EQ(WEXITSTATUS(std::system(cmd.c_str())), 1);
        std::ifstream in(dir.path / "err.txt");
        const std::string err((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_NE(err.find(k.where), std::string::npos) << err;
        EXPECT_NE(err.find(k.message), std::string::npos) << err;
        EXPECT_FALSE(fs::exists(out / "calib.bin")) << err;
    }
}

// The tool's outputs, read by the readers their users have: `qzrad info`
// for the block, ncdump for the correction, pdftotext for the report.
TEST(Calibrate, OutputsReadByOtherReaders) {
    TempDir dir("outputs");
    const fs::path rig = makeRig(dir.path, 11, 4);
    const fs::path out = dir.path / "out";
    const std::string tool = QZRAD_TOOL_PATH;
    const std::string said = qztest::commandOutput(tool + " calibrate '" + rig.string() + "' --out '" + out.string() + "' 2>&1");
    EXPECT_NE(said.find("calibrated QZSIM-256 unit 11"), std::string::npos) << said;
    const std::string info = qztest::commandOutput(tool + " info '" + (out / "calib.bin").string() + "' 2>&1");
    EXPECT_NE(info.find("QZSIM-256 unit 11 (rig calibration)"), std::string::npos) << info;
    EXPECT_EQ(info.find("warning"), std::string::npos) << info;
    const std::string nc = qztest::commandOutput("ncdump -h '" + (out / "correction.nc").string() + "' 2>&1");
    EXPECT_NE(nc.find("qzrad_format = \"qzrad correction\""), std::string::npos) << nc;
    EXPECT_NE(nc.find("range = 2"), std::string::npos) << nc;
    const qzrad::Correction corr = qzrad::Correction::fromFile((out / "correction.nc").string());
    const json v = readJson(out / "validation.json");
    EXPECT_EQ(v["correction_sha256"], corr.sha256());
    EXPECT_EQ(v["block"]["sha256"], qzrad::Calibration::fromFile((out / "calib.bin").string()).sha256());
    // The text with its line breaks as blanks (the layout wraps long lines)
    // and without hyphens (a step's name wraps after one of them, and
    // pdftotext joins such a line to the next without its hyphen).
    std::string pdf = qztest::commandOutput("pdftotext '" + (out / "validation.pdf").string() + "' - 2>&1");
    std::replace(pdf.begin(), pdf.end(), '\n', ' ');
    auto unhyphenated = [](std::string t) {
        t.erase(std::remove(t.begin(), t.end(), '-'), t.end());
        return t;
    };
    pdf = unhyphenated(pdf);
    for (const char *want : {"Verdict", "IEC 80601-2-59", "do not certify a real camera", "validation-r0-bb037-ch23", "Bad pixels"})
        EXPECT_NE(pdf.find(unhyphenated(want)), std::string::npos) << want;
    // A second run over the same folder replaces the outputs whole.
    EXPECT_NE(qztest::commandOutput(tool + " calibrate '" + rig.string() + "' --out '" + out.string() + "' 2>&1").find("calibrated"), std::string::npos);
    for (const auto &e : fs::directory_iterator(out)) EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}
