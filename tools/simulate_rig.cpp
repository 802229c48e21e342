// qzrad simulate for a unit of the model (--camera-seed) and the
// calibration rig around it (--scenario calibration-rig).
#include "simulate_rig.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <future>
#include <thread>

#include "cli_checks.h"
#include "qzrad/output_file.hpp"
#include "qzrad/recording.hpp"
#include "rig.h"
#include "tool_common.h"

namespace qztool {

// simulate.cpp: the camera of the options (lens, zero-set drift).
qzsim::CameraModel scenarioCamera(const SceneOptions &o);

namespace {

using json = nlohmann::ordered_json;

// The rig's lens is the one of the drifting scenarios (it emits), so that
// the fit covers the optics as those scenes have them.
constexpr double kRigOpticsTransmit = 0.92;

// JSON has no NaN or infinity, so such a value is written as null.
json number(double v) { return std::isfinite(v) ? json(v) : json(nullptr); }

// unitJson calls this for both the true and the nominal model, so the two blocks have the same
// keys and can be compared entry by entry.
json coefficientsJson(const qzsim::CameraModel &c) {
    json j;
    json ranges = json::array();
    for (int r = 0; r < 2; ++r)
        ranges.push_back({{"R", c.planck[r].R}, {"B", c.planck[r].B}, {"O", c.planck[r].O}, {"F", c.planck[r].F}});
    j["planck"] = ranges;
    // The response as it enters the gray, lens included: gray = R / (exp(B /
    // T) - F) + O. Only these combinations show in frames (R with the lens
    // gain, O with the lens gain and offset).
    json gray = json::array();
    // The lens gain multiplies the whole response, so it scales R and O but leaves B and F, which
    // sit inside the fraction. With gain 0.9, O = 100 and lens offset 50, the O written here is
    // 0.9 * 100 + 50 = 140.
    for (int r = 0; r < 2; ++r)
        gray.push_back({{"R", c.lensGain * c.planck[r].R},
                        {"B", c.planck[r].B},
                        {"O", c.lensGain * c.planck[r].O + c.lensOffset},
                        {"F", c.planck[r].F}});
    j["response_gray"] = gray;
    j["lens_gain"] = c.lensGain;
    j["lens_offset"] = c.lensOffset;
    j["self_emission"] = c.selfEmission;           // k0
    j["self_emission_per_k"] = c.selfEmissionPerK; // k4
    j["hep_linear"] = c.hepLinear;                 // a
    j["hep_quadratic"] = c.hepQuadratic;           // b
    j["zero_set"] = c.zeroSetCoeff;                // z
    j["resp_rate"] = {c.respRate[0], c.respRate[1]};
    j["optics_transmit"] = c.opticsTransmit;
    return j;
}

// One pass gathers the sum and the sum of squares; the deviation is the population one. For the
// values 1 and 3 the mean is 2 and the sd is sqrt(10 / 2 - 4) = 1. An empty map gives zero for all
// four results.
json mapSummary(const std::vector<float> &v) {
    double sum = 0.0, sum2 = 0.0, lo = v.empty() ? 0.0 : v[0], hi = lo;
    for (float f : v) {
        sum += f;
        // The cast comes before the multiplication so that the square is formed in double, not
        // rounded to float first.
        sum2 += static_cast<double>(f) * f;
        lo = std::min<double>(lo, f);
        hi = std::max<double>(hi, f);
    }
    const double n = static_cast<double>(std::max<size_t>(v.size(), 1));
    const double mean = sum / n;
    // Rounding can leave the variance of a nearly constant map slightly below zero; the clamp
    // keeps sqrt from returning NaN.
    return {{"mean", mean}, {"sd", std::sqrt(std::max(sum2 / n - mean * mean, 0.0))}, {"min", lo}, {"max", hi}};
}

// Frames of a step rendered on all cores (each frame on its own), so that
// a 640 x 512 rig is quick to make.
std::vector<std::vector<uint16_t>> renderStep(const qzsim::Unit &u, const qzsim::Scene &scene, bool shutter) {
    const int n = scene.params.frames;
    // Sized before the threads start: each worker then assigns to its own elements and the outer
    // vector does not reallocate, so no lock is needed.
    std::vector<std::vector<uint16_t>> frames(static_cast<size_t>(n));
    std::atomic<int> next{0};
    auto work = [&] {
        qzsim::UnitFrameOptions opt;
        opt.shutterClosed = shutter;
        // The atomic increment hands each frame index to exactly one worker. Each worker stops at
        // its first index past the end, so 3 frames and 2 workers leave the counter at 5.
        for (int f; (f = next++) < n;) frames[static_cast<size_t>(f)] = qzsim::renderUnitFrame(u, scene, f, opt).raw;
    };
    // hardware_concurrency may return 0 when the count is unknown, which becomes 1; 16 becomes 4.
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    std::vector<std::thread> pool;
    // Counts from 1 because the calling thread is a worker too.
    for (unsigned i = 1; i < threads; ++i) pool.emplace_back(work);
    work();
    // The workers hold references to locals of this function, so all must finish before it
    // returns.
    for (std::thread &t : pool) t.join();
    return frames;
}

} // namespace

// The choice depends on whether a seed was given, not on its value, so seed 0 also draws a unit.
qzsim::Unit simulatedUnit(const qzsim::CameraModel &nominal, const SimulateOptions &o) {
    return o.unit ? qzsim::makeUnit(nominal, o.cameraSeed, o.scene.width, o.scene.height)
                  : qzsim::calibratedUnit(nominal, o.scene.width, o.scene.height);
}

// An explicit noise wins even if it equals the option's default, which is why the flag is tested
// and not the value.
double unitNoise(const qzsim::Unit &u, const SimulateOptions &o) { return o.noiseGiven ? o.scene.noise : u.noiseGray; }

json unitJson(const qzsim::Unit &u) {
    json j;
    j["camera_seed"] = u.calibrated ? json(nullptr) : json(u.cameraSeed);
    j["serial"] = u.serial;
    j["calibration"] = u.calibrated ? "calib.bin is this camera's own block"
                                    : "calib.bin is the model's nominal block: the unit as it ships, before its own calibration";
    j["true"] = coefficientsJson(u.truth);
    j["nominal"] = coefficientsJson(u.nominal);
    j["netd_c"] = u.netdK;
    j["noise_gray"] = u.noiseGray;
    j["pixel_reference_gray"] = {qzsim::pixelReferenceGray(u, 0), qzsim::pixelReferenceGray(u, 1)};
    j["pixel_gain"] = mapSummary(u.gain);
    j["pixel_offset"] = mapSummary(u.offset);
    // Indexed by the numeric value of the pixel kind and reported below as dead, hot, flickering.
    // The enum must keep that order, and another kind needs a larger array.
    int counts[3] = {0, 0, 0};
    json list = json::array();
    for (const qzsim::BadPixel &b : u.bad) {
        ++counts[static_cast<int>(b.kind)];
        json e = {{"x", b.x}, {"y", b.y}, {"kind", qzsim::badPixelKindName(b.kind)}};
        // The level of a flickering pixel is written as a jump, together with its dwell time; for
        // the other kinds it is written as the gray level itself.
        if (b.kind == qzsim::BadPixelKind::Flickering) {
            e["jump_gray"] = b.level;
            e["dwell_s"] = b.dwellS;
        } else {
            e["level_gray"] = b.level;
        }
        list.push_back(e);
    }
    j["bad_pixels"] = {{"count", u.bad.size()}, {"dead", counts[0]}, {"hot", counts[1]}, {"flickering", counts[2]}, {"pixels", list}};
    return j;
}

// runSimulate branches here before its own checks, so the scene is checked again on this path. All
// descriptions and scenes are built first, then the steps are rendered and written, and finally
// the files are put in place.
int runRig(const SimulateOptions &o) {
    checkScene(o.scene);
    if (o.rigFrames < 1 || o.rigFrames > 10000) throw ToolError("--rig-frames must be 1..10000");
    SceneOptions so = o.scene;
    // A negative value means the option was not given. It must be filled in before scenarioCamera,
    // which has no table entry for the rig and would fall back to the steady scenario's
    // transmittance of 1.0.
    if (so.opticsTransmit < 0) so.opticsTransmit = kRigOpticsTransmit;
    const qzsim::CameraModel nominal = scenarioCamera(so);
    const qzsim::Unit unit = simulatedUnit(nominal, o);
    const std::vector<qzsim::RigStep> steps = qzsim::rigSteps(o.rigFrames);
    const fs::path dir(o.outDir);
    makeDir((dir / "steps").string());

    qzsim::SceneParams base;
    base.width = so.width;
    base.height = so.height;
    base.noiseSigma = unitNoise(unit, o);
    base.seed = so.seed;
    std::vector<qzsim::Scene> scenes;
    // scenes[i] belongs to steps[i]; the render and write loop below relies on the shared index.
    for (size_t i = 0; i < steps.size(); ++i) scenes.push_back(qzsim::rigScene(nominal, steps[i], i, base));

    json rig;
    rig["format"] = "qzrad-rig";
    rig["version"] = 1;
    rig["unit"] = {{"model", nominal.model}, {"serial", unit.serial}, {"width", so.width}, {"height", so.height}};
    rig["calibration"] = "calib.bin";
    json stepsJs = json::array();
    for (const qzsim::RigStep &s : steps) {
        const bool shutter = s.purpose == qzsim::RigPurpose::Shutter;
        json e;
        e["name"] = s.name;
        e["recording"] = "steps/" + s.name + ".nc";
        e["purpose"] = qzsim::rigPurposeName(s.purpose);
        e["range"] = s.range;
        // A shutter step has no blackbody temperature to state, hence null.
        e["blackbody_c"] = shutter ? json(nullptr) : json(s.blackbodyC);
        e["blackbody_emissivity"] = qzsim::kBlackbodyEmissivity;
        e["blackbody_emissivity_u"] = qzsim::kBlackbodyEmissivityU;
        e["blackbody_u_c"] = qzsim::kBlackbodyUC;
        e["chamber_c"] = s.chamberC;
        e["settled"] = s.settled;
        e["start_s"] = s.startS;
        e["frames"] = s.frames;
        stepsJs.push_back(e);
    }
    rig["steps"] = stepsJs;

    json scene;
    scene["scenario"] = kRigScenario;
    scene["camera_seed"] = unit.calibrated ? json(nullptr) : json(unit.cameraSeed);
    scene["seed"] = so.seed;
    scene["noise"] = number(base.noiseSigma);
    scene["optics_transmit"] = nominal.opticsTransmit;
    scene["blackbody_distance_m"] = nominal.calibDistance;
    scene["unit"] = unitJson(unit);

    // Every recording goes to a temporary name and all of them, calib.bin,
    // scene.json and lastly rig.json are put in place once every step is
    // complete: a rig folder is whole or not there.
    std::vector<fs::path> parts;
    // The temporary file sits in the same folder as its final name, so putting it in place is a
    // plain rename. A step named a is written to steps/.a.nc.partial.
    auto partOf = [&](const qzsim::RigStep &s) { return dir / "steps" / ("." + s.name + ".nc.partial"); };
    // The progress line rewrites itself with a carriage return, which suits a terminal but would
    // clutter a log.
    const bool progress = isatty(STDERR_FILENO) != 0;
    try {
        // Built from the nominal model, not from the unit's true coefficients, which go to
        // scene.json.
        const std::vector<uint8_t> calib = qzsim::buildCalibration(nominal);
        qzrad::OutputFile calibFile((dir / "calib.bin").string());
        qzrad::OutputFile sceneFile((dir / "scene.json").string());
        qzrad::OutputFile rigFile((dir / "rig.json").string());
        calibFile.write(calib.data(), calib.size());
        sceneFile.write(scene.dump(1) + "\n");
        rigFile.write(rig.dump(1) + "\n");
        // The next step renders while this one is written (the NetCDF
        // library takes one thread at a time).
        auto render = [&](size_t i) {
            return renderStep(unit, scenes[i], steps[i].purpose == qzsim::RigPurpose::Shutter);
        };
        // The async policy starts the work at once; the default policy could defer it until get.
        // If an exception leaves this block, the future's destructor waits for the running render,
        // so the scenes it refers to outlive it.
        std::future<std::vector<std::vector<uint16_t>>> next = std::async(std::launch::async, render, size_t{0});
        for (size_t i = 0; i < steps.size(); ++i) {
            // Takes the finished frames before the next render starts, so at most two steps are in
            // memory at a time.
            std::vector<std::vector<uint16_t>> frames = next.get();
            if (i + 1 < steps.size()) next = std::async(std::launch::async, render, i + 1);
            if (progress) std::fprintf(stderr, "\rrig: step %zu/%zu %-28s", i + 1, steps.size(), steps[i].name.c_str());
            SimRecording r;
            r.scene = &scenes[i];
            // Emissivity, reflected temperature and distance: the blackbody reflects the chamber,
            // so the chamber temperature takes the second place.
            r.object = {qzsim::kBlackbodyEmissivity, steps[i].chamberC, nominal.calibDistance};
            r.source = "simulated core " + unit.serial + ", calibration rig step " + steps[i].name;
            r.history = "qzrad simulate --scenario calibration-rig";
            // Borrows this iteration's frames, which is enough because writeSimRecording fetches
            // every frame before it returns.
            r.frame = [&frames](int f) { return frames[static_cast<size_t>(f)]; };
            // Noted before the write, so a recording that fails halfway is also removed by the
            // handler below.
            parts.push_back(partOf(steps[i]));
            writeSimRecording(parts.back().string(), nominal, r);
        }
        if (progress) std::fprintf(stderr, "\n");
        for (size_t i = 0; i < steps.size(); ++i) {
            std::error_code ec;
            const fs::path to = dir / "steps" / (steps[i].name + ".nc");
            fs::rename(parts[i], to, ec);
            if (ec) throw qzrad::FileError("cannot write " + to.string() + ": " + ec.message());
        }
        calibFile.commit();
        sceneFile.commit();
        rigFile.commit();
    } catch (const qzrad::FileError &e) {
        std::error_code ec;
        // The error code overload does not throw, so a part that was not created or is already
        // renamed does not stop the cleanup or hide the first error.
        for (const fs::path &p : parts) fs::remove(p, ec);
        throw ToolError(e.what());
    }
    int fit = 0, validation = 0;
    for (const qzsim::RigStep &s : steps) {
        fit += s.purpose == qzsim::RigPurpose::Fit;
        validation += s.purpose == qzsim::RigPurpose::Validation;
    }
    // The shutter count is what remains after the fit, validation and single warm-up steps: 20
    // steps with 12 fit and 4 validation leave 3. A second warm-up step would be counted as
    // shutter.
    std::printf("wrote %s: rig.json, calib.bin (the model's nominal block), scene.json and %zu recordings in steps/ "
                "(%d fit, %d validation, 1 warm-up, %zu shutter; %d frames of %dx%d per settled step)\n",
                o.outDir.c_str(), steps.size(), fit, validation, steps.size() - fit - validation - 1, o.rigFrames, so.width, so.height);
    std::printf("unit: %s, NETD %.0f mK at 30 degC, %zu bad pixels\n", unit.serial.c_str(), unit.netdK * 1000.0, unit.bad.size());
    return 0;
}

} // namespace qztool
