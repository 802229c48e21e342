// The validation measurements: every validation step (and the warm-up,
// which the drift fit has seen, for stability) measured through a camera
// with the fitted block and the correction, and through the unit as it
// ships (nominal block, no correction) for comparison.
#include "validation.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "calibrate.hpp"
#include "qzrad/camera.hpp"
#include "qzrad/recording.hpp"
#include "qzrad/uncertainty.hpp"

namespace qzlab {

using json = nlohmann::ordered_json;

namespace {

// Limits the report checks against.
constexpr double kClassFloorC = 2.0, kClassFraction = 0.02;   // the model's accuracy class: 2 degC or 2 %
constexpr double kFeverLimitC = 0.5, kFeverLowC = 34.0, kFeverHighC = 39.0;
// Compared with == in validateUnit, so only a step whose blackbody is set to exactly 30 counts.
constexpr double kNetdBlackbodyC = 30.0;
// Written word for word into the validation's "standard" entry. It spells out the limits defined
// above, so the text and the constants have to change together.
constexpr const char *kStandard =
    "Accuracy class: the model's stated accuracy of ±2 °C or ±2 % of the reading, whichever is greater, for every pixel "
    "of the central field. Fever screening: the laboratory accuracy IEC 80601-2-59 asks of a screening thermograph, at "
    "most 0.5 °C over 34..39 °C including the expanded uncertainty (k = 2) of the test. These results come from a "
    "simulated unit on a simulated rig: they show that the method works; they do not certify a real camera.";

// The three series run in parallel, with one entry for each frame not held, while the scalars and
// the map come from the averages over those frames. The plan pointer refers to the caller's step
// and must not outlive it.
struct StepResult {
    const StepPlan *plan = nullptr;
    double meanErrorC = 0.0, worstErrorC = 0.0, nominalErrorC = 0.0, expandedC = 0.0;
    double uniformityAfterMk = 0.0, uniformityBeforeMk = 0.0, netdMk = 0.0;
    std::vector<float> residualMap;  // mean reading minus truth, per pixel
    std::vector<double> timeS, errorC, nominalErrorSeries;
};

// Copying the bytes works at any offset, where a cast pointer would need the float to be aligned.
// The value is taken in the byte order of the machine.
float f32At(const std::vector<uint8_t> &b, size_t at) {
    float f;
    std::memcpy(&f, &b[at], 4);
    return f;
}

// Sample standard deviation with n - 1 in the denominator: 1 and 3 have mean 2 and give the square
// root of 2. Fewer than two values have no spread to estimate and give 0.
double sd(const std::vector<double> &v) {
    if (v.size() < 2) return 0.0;
    double m = 0.0;
    for (double x : v) m += x;
    m /= static_cast<double>(v.size());
    double s = 0.0;
    for (double x : v) s += (x - m) * (x - m);
    return std::sqrt(s / static_cast<double>(v.size() - 1));
}

StepResult measureStepUnchecked(const UnitCalibration &c, const StepPlan &step, const qzrad::Calibration &nominal, double distanceM);

// Whatever keeps a step from being measured names the step.
StepResult measureStep(const UnitCalibration &c, const StepPlan &step, const qzrad::Calibration &nominal, double distanceM) {
    try {
        return measureStepUnchecked(c, step, nominal, distanceM);
    } catch (const LabError &) {
        // A LabError already names its step, and passing it on unchanged keeps the prefix from
        // appearing twice.
        throw;
    } catch (const std::exception &e) {
        throw LabError("step " + step.name, e.what());
    }
}

// Runs two cameras side by side over one recording, one with the fitted block and correction, one
// with the nominal block alone. Both must get the same object, settings and frames, so that a
// difference between their readings comes from the calibration and nothing else.
StepResult measureStepUnchecked(const UnitCalibration &c, const StepPlan &step, const qzrad::Calibration &nominal, double distanceM) {
    const int w = c.rig.width, h = c.rig.height;
    const size_t n = static_cast<size_t>(w) * h;
    const qzrad::Correction &corr = c.nuc.correction;
    qzrad::Camera fit(*c.block, w, h), ship(nominal, w, h);
    fit.setCorrection(corr);
    const qzrad::ObjectParams object{step.emissivity, step.chamberC, distanceM};
    fit.setObject(object);
    ship.setObject(object);
    // The central field: the middle half each way, good pixels only.
    std::vector<uint32_t> central;
    // For 640x480 this takes rows 120 to 359 and columns 160 to 479, at most 76,800 pixels. The
    // list is used for both cameras, so the before and after figures cover the same pixels.
    for (int y = h / 4; y < 3 * h / 4; ++y)
        for (int x = w / 4; x < 3 * w / 4; ++x) {
            const size_t i = static_cast<size_t>(y) * w + x;
            if (corr.faults()[i] == 0) central.push_back(static_cast<uint32_t>(i));
        }
    qzrad::UncertaintyInputs in;
    in.emissivity = step.emissivityU;
    in.reflectedK = 0.1;   // the chamber's wall temperature, measured
    in.airK = 0.1;
    // Zero takes the distance and the humidity as exactly known, so neither adds to the
    // uncertainty.
    in.distanceM = 0.0;
    in.humidity = 0.0;
    GrayObservation at;
    // A step in a range beyond the fitted ones uses the last fitted range: with two responses,
    // range 4 becomes index 1.
    at.range = std::min<int>(step.range, static_cast<int>(c.fit.response.size()) - 1);
    // Gives the calibration's uncertainty at any temperature the estimator asks for, joining that
    // of the fit and that of the blackbody as independent parts: 0.3 and 0.4 make 0.5. It holds c,
    // at and step by reference, so it may be called only while this function runs.
    in.calibration.of = [&c, &at, &step](double tC) {
        GrayObservation o = at;
        o.bbKelvin = tC + kZeroCelsius;
        return std::hypot(temperatureUncertaintyK(c.fit, o, c.constants), step.blackbodyUC);
    };
    qzrad::UncertaintyEstimator est(fit, in);

    StepResult r;
    r.plan = &step;
    const qzrad::Recording rec(step.recording, qzrad::RecordingCheck::Isolated);
    std::vector<uint16_t> words;
    std::vector<double> sum(n, 0.0), sum2(n, 0.0), shipSum(n, 0.0);
    uint64_t used = 0;
    std::vector<uint16_t> lastUsed;
    std::vector<qzrad::HostParamValue> lastParams;
    double expanded = 0.0;
    const std::vector<double> &times = rec.times();
    for (uint64_t f = 0; f < rec.frames(); ++f) {
        rec.frame(f, words);
        // Settings first, then the frame, for both cameras, in the same order as in readStep.
        for (const qzrad::HostParamValue &hp : rec.hostParams(f)) {
            fit.setParam(hp.id, hp.value);
            ship.setParam(hp.id, hp.value);
        }
        fit.push(words);
        ship.push(words);
        // The skip comes after both pushes, so the cameras still see every frame in order and
        // carry their state through a closed shutter; only the sums and series leave the frame
        // out.
        if (fit.held()) continue;   // the shutter closed: no reading of the blackbody
        ++used;
        const std::vector<float> &tf = fit.temperatureMap();
        double cm = 0.0;
        for (size_t i = 0; i < n; ++i) {
            // The sums cover faulty pixels too; these are dropped later, when the maps are
            // reduced.
            sum[i] += tf[i];
            sum2[i] += static_cast<double>(tf[i]) * tf[i];
        }
        for (uint32_t i : central) cm += tf[i];
        const std::vector<float> &ts = ship.temperatureMap();
        double sm = 0.0;
        for (size_t i = 0; i < n; ++i) shipSum[i] += ts[i];
        for (uint32_t i : central) sm += ts[i];
        r.timeS.push_back(step.startS + (f < times.size() ? times[f] - times[0] : 0.0));
        // One error for each frame, averaged over the central field. The warm-up's drift and
        // stability are taken from this series.
        r.errorC.push_back(cm / central.size() - step.blackbodyC);
        r.nominalErrorSeries.push_back(sm / central.size() - step.blackbodyC);
        // Kept because the recording may end with the shutter closed, in which case the frame has
        // to be pushed again for the uncertainty.
        lastUsed = words;
        lastParams = rec.hostParams(f);
    }
    // The uncertainty of the last frame the camera did not hold.
    if (used != 0) {
        // The estimator reads the camera as it stands. If frames 98 and 99 of 100 were held, frame
        // 97 is pushed again with its own settings. This must stay after the loop, because the
        // extra push changes the camera's state and would otherwise affect later readings.
        if (fit.held()) {
            for (const qzrad::HostParamValue &hp : lastParams) fit.setParam(hp.id, hp.value);
            fit.push(lastUsed);
        }
        est.update(fit);
        // Expanded with k = 2, which the report states as its coverage factor; change both
        // together.
        expanded = est.region(central).mean.expandedK(2.0);
    }
    if (used == 0) throw LabError("step " + step.name, "every frame of its recording is held (shutter closed)");
    const double frames = static_cast<double>(used);
    std::vector<double> meanMap(n), shipMap(n), noise;
    // Faulty pixels keep NaN, so that they cannot be taken for pixels with no error.
    r.residualMap.assign(n, std::nanf(""));
    double mean = 0.0, worst = 0.0, ship0 = 0.0;
    std::vector<double> after, before;
    for (size_t i = 0; i < n; ++i) {
        meanMap[i] = sum[i] / frames;
        shipMap[i] = shipSum[i] / frames;
        if (corr.faults()[i] == 0) {
            r.residualMap[i] = static_cast<float>(meanMap[i] - step.blackbodyC);
            // The temporal noise of each good pixel, over the whole frame and not just the central
            // field, by the same sum formula as the variance in readStep. With a single used frame
            // the list stays empty.
            if (frames > 1) noise.push_back(std::sqrt(std::max(0.0, (sum2[i] - sum[i] * meanMap[i]) / (frames - 1.0))));
        }
    }
    for (uint32_t i : central) {
        mean += meanMap[i];
        ship0 += shipMap[i];
        // The worst error is that of a pixel's mean over the step, so noise in single frames
        // largely averages out: readings 1 degree high and 1 degree low give no error.
        worst = std::max(worst, std::fabs(meanMap[i] - step.blackbodyC));
        after.push_back(meanMap[i]);
        before.push_back(shipMap[i]);
    }
    r.meanErrorC = mean / central.size() - step.blackbodyC;
    r.nominalErrorC = ship0 / central.size() - step.blackbodyC;
    r.worstErrorC = worst;
    r.expandedC = expanded;
    // The spread between the pixels' mean readings, in millikelvin: 0.025 degrees becomes 25.
    r.uniformityAfterMk = 1000.0 * sd(after);
    r.uniformityBeforeMk = 1000.0 * sd(before);
    // The median keeps a few very noisy pixels from setting the figure. Without noise values it is
    // NaN, which num writes as null.
    r.netdMk = noise.empty() ? std::nan("") : 1000.0 * median(noise);
    return r;
}

// Rounds for the report: 0.12345 at three decimals becomes 123.45, then 123, then 0.123. JSON has
// no NaN or infinity, so these become null, and readers of the report must expect null in numeric
// fields.
json num(double v, int decimals = 3) {
    if (!std::isfinite(v)) return nullptr;
    const double s = std::pow(10.0, decimals);
    return std::round(v * s) / s;
}

} // namespace

// Needs the block, the correction, the fit and the nominal parameters already in c. Each
// validation step is measured in turn and judged on its own, then the warm-up if there is one, and
// the results are gathered into one document.
void validateUnit(UnitCalibration &c, const std::function<void(double, const std::string &)> &progress) {
    const qzrad::Calibration nominal = qzrad::Calibration::fromFile(c.rig.calibrationPath);
    const double distanceM = f32At(c.block->bytes(), 8620 + 8);   // the block's calibration distance
    std::vector<const StepPlan *> plans;
    const StepPlan *warm = nullptr;
    for (const StepPlan &s : c.rig.steps) {
        if (s.purpose == Purpose::Validation) plans.push_back(&s);
        // If the plan has several warm-up steps, the last one is used. The pointers refer into
        // c.rig.steps, which must not change while they are in use.
        if (s.purpose == Purpose::WarmUp) warm = &s;
    }
    // Thrown before anything in c is changed.
    if (plans.empty()) throw LabError("rig.json", "no validation steps");
    json steps = json::array();
    bool classPass = true, feverPass = true;
    int feverSteps = 0;
    bool netdMap = false, allUniform = true;
    c.residualMapC.clear();
    double netd = std::nan(""), worstUniformity = 0.0, worstBefore = 0.0;
    for (size_t i = 0; i < plans.size(); ++i) {
        // The extra one in the divisor leaves room for the warm-up: four steps report 0, 0.2, 0.4
        // and 0.6, and the warm-up 0.8. The value 1 is not reported here.
        if (progress) progress(static_cast<double>(i) / (plans.size() + 1), "validating " + plans[i]->name);
        const StepResult r = measureStep(c, *plans[i], nominal, distanceM);
        // The first step's map is taken so that there is one in any case, and the first step at 30
        // degrees then replaces it. With blackbodies at 10, 30, 50 and 30, the second step's map
        // is kept.
        if (c.residualMapC.empty() || (plans[i]->blackbodyC == kNetdBlackbodyC && !netdMap)) {
            c.residualMapC = r.residualMap;
            c.residualStep = plans[i]->name;
            netdMap = plans[i]->blackbodyC == kNetdBlackbodyC;
        }
        // The percentage takes over above 100 degrees: at 50 the limit is 2, at 150 it is 3. It is
        // held against the worst pixel, so a single central pixel can fail the step.
        const double classLimit = std::max(kClassFloorC, kClassFraction * std::fabs(plans[i]->blackbodyC));
        const bool inClass = r.worstErrorC <= classLimit;
        classPass = classPass && inClass;
        const bool fever = plans[i]->blackbodyC >= kFeverLowC && plans[i]->blackbodyC <= kFeverHighC;
        bool feverOk = true;
        if (fever) {
            ++feverSteps;
            // The uncertainty counts against the unit: an error of -0.2 with 0.25 expanded gives
            // 0.45 and passes, while 0.3 with 0.25 gives 0.55 and fails. Unlike the accuracy
            // class, this uses the mean of the field.
            feverOk = std::fabs(r.meanErrorC) + r.expandedC <= kFeverLimitC;
            feverPass = feverPass && feverOk;
        }
        // The first step at 30 degrees gives the figure, and one measured at the reference chamber
        // temperature replaces it. If several match that temperature, the last one stands.
        if (plans[i]->blackbodyC == kNetdBlackbodyC && (std::isnan(netd) || plans[i]->chamberC == c.referenceChamberC))
            netd = r.netdMk;
        worstUniformity = std::max(worstUniformity, r.uniformityAfterMk);
        // Each step is held against its own noise. A NaN NETD, from a step with one used frame,
        // makes the comparison false, so that step does not count as uniform.
        const bool uniform = r.uniformityAfterMk < r.netdMk;
        allUniform = allUniform && uniform;
        worstBefore = std::max(worstBefore, r.uniformityBeforeMk);
        json e;
        e["step"] = plans[i]->name;
        e["range"] = plans[i]->range;
        e["blackbody_c"] = plans[i]->blackbodyC;
        e["chamber_c"] = plans[i]->chamberC;
        e["mean_error_c"] = num(r.meanErrorC);
        e["worst_pixel_error_c"] = num(r.worstErrorC);
        e["expanded_uncertainty_c"] = num(r.expandedC);
        e["coverage_factor"] = 2;
        e["nominal_block_error_c"] = num(r.nominalErrorC);
        e["uniformity_mk"] = num(r.uniformityAfterMk, 1);
        e["uniformity_before_mk"] = num(r.uniformityBeforeMk, 1);
        e["netd_mk"] = num(r.netdMk, 1);
        e["uniformity_below_netd"] = uniform;
        e["accuracy_class_limit_c"] = classLimit;
        e["accuracy_class_pass"] = inClass;
        // Present only for steps within the 34 to 39 degree band, so a reader must allow for the
        // key to be absent.
        if (fever) e["fever_screening_pass"] = feverOk;
        steps.push_back(e);
    }
    // The ordered JSON type keeps keys as inserted, so the order of these assignments is the order
    // in the written document.
    json out;
    out["format"] = "qzrad-validation";
    out["version"] = 1;
    out["unit"] = {{"model", c.rig.model}, {"serial", c.rig.serial}, {"width", c.rig.width}, {"height", c.rig.height}};
    out["block"] = {{"model", c.block->info().model}, {"sha256", c.block->sha256()}};
    out["correction_sha256"] = c.nuc.correction.sha256();
    out["standard"] = kStandard;
    out["steps"] = steps;
    // The warm-up is optional; without one the "warmup" entry is absent. Its figures are only
    // reported and do not enter the pass verdicts.
    if (warm != nullptr) {
        if (progress) progress(static_cast<double>(plans.size()) / (plans.size() + 1), "validating " + warm->name);
        // measureStep throws when every frame is held, so the series has at least one entry and
        // front() and back() below are valid.
        const StepResult r = measureStep(c, *warm, nominal, distanceM);
        double worst = 0.0, worstShip = 0.0;
        // The largest error of a whole frame's central mean, unlike the validation steps' worst
        // error, which is that of a single pixel.
        for (double e : r.errorC) worst = std::max(worst, std::fabs(e));
        for (double e : r.nominalErrorSeries) worstShip = std::max(worstShip, std::fabs(e));
        json series = json::array();
        // One row for each used frame, in the order that series_columns names; the two must be
        // kept alike.
        for (size_t i = 0; i < r.timeS.size(); ++i)
            series.push_back({num(r.timeS[i], 1), num(r.errorC[i]), num(r.nominalErrorSeries[i])});
        out["warmup"] = {{"step", warm->name},
                         {"note", "the drift fit used this step: its readings show stability, not an independent check"},
                         {"blackbody_c", warm->blackbodyC},
                         {"worst_error_c", num(worst)},
                         {"drift_c", num(r.errorC.back() - r.errorC.front())},
                         {"stability_sd_c", num(sd(r.errorC))},
                         {"nominal_block_worst_error_c", num(worstShip)},
                         {"series_columns", {"time_s", "error_c", "nominal_block_error_c"}},
                         {"series", series}};
    }
    const qzrad::Correction &corr = c.nuc.correction;
    out["uniformity"] = {{"worst_after_mk", num(worstUniformity, 1)}, {"worst_before_mk", num(worstBefore, 1)},
                         {"netd_mk", num(netd, 1)}, {"below_netd_every_step", allUniform},
                         {"note", "uniformity: spatial standard deviation of the step's mean reading over the good pixels of "
                                  "the central field (it holds the temporal noise averaged over the step's frames); "
                                  "each step's against its own NETD (temporal standard deviation, median over good pixels)"}};
    out["bad_pixels"] = {{"count", corr.badPixels()},
                         {"dead", corr.count(qzrad::PixelFault::Dead)},
                         {"hot", corr.count(qzrad::PixelFault::Hot)},
                         {"flickering", corr.count(qzrad::PixelFault::Flickering)},
                         {"limits",
                          {{"min_responsivity", corr.limits().minResponsivity},
                           {"max_responsivity", corr.limits().maxResponsivity},
                           {"max_offset_gray", corr.limits().maxOffsetGray},
                           {"max_noise_ratio", corr.limits().maxNoiseRatio}}}};
    json params = json::array();
    // The fit numbers its parameters range by range. If a range had 4, parameter 2 of range 1
    // would be index 1 x 4 + 2 = 6. The uncertainty is looked up by this index, so the order must
    // match the fit's.
    for (size_t r = 0; r < c.fit.response.size(); ++r)
        for (int i = 0; i < kResponseParams; ++i)
            params.push_back({{"range", r}, {"name", responseParamName(i)}, {"value", c.fit.response[r][static_cast<size_t>(i)]},
                              {"uncertainty", c.fit.sigmaOf(r * kResponseParams + i)},
                              {"nominal", c.nominalResponse[r][static_cast<size_t>(i)]}});
    // The drift parameters follow those of all ranges, hence the offset by the whole response
    // block. They belong to no single range, which the null marks.
    for (int i = 0; i < kDriftParams; ++i)
        params.push_back({{"range", nullptr}, {"name", driftParamName(i)}, {"value", c.fit.drift[static_cast<size_t>(i)]},
                          {"uncertainty", c.fit.sigmaOf(c.fit.response.size() * kResponseParams + i)},
                          {"nominal", c.nominalDrift[static_cast<size_t>(i)]}});
    out["fit"] = {{"parameters", params},
                  {"rms_residual_gray", num(c.fit.rmsGray, 4)},
                  {"reduced_chi2", num(c.fit.reducedChi2, 3)},
                  {"observations", c.fit.residualGray.size()},
                  {"step_residual_gray", [&] {
                       // Starting from an explicit object makes an empty set of residuals appear
                       // as {} instead of null.
                       json r = json::object();
                       for (const auto &[name, g] : c.stepResidualGray) r[name] = num(g, 4);
                       return r;
                   }()},
                  {"warmup_residual_gray", [&] {
                       // Likewise an explicit array, so that without warm-up residuals the entry
                       // is [] and not null. Each entry is a pair of time and residual gray.
                       json r = json::array();
                       for (const auto &[t, g] : c.warmupResidualGray) r.push_back({num(t, 1), num(g, 4)});
                       return r;
                   }()},
                  {"converged", c.fit.converged},
                  {"solver", c.fit.summary}};
    // feverPass starts out true, so the count is needed as well: a rig with no step in the fever
    // band must not pass a test that was never made. Uniformity is reported above but is not part
    // of the verdict.
    out["pass"] = {{"accuracy_class", classPass}, {"fever_screening", feverSteps > 0 && feverPass}, {"fever_steps", feverSteps}};
    // Stored only once complete, so an exception on the way leaves the earlier validation in
    // place. The residual map and its step name are set during the loop and may already have
    // changed by then.
    c.validation = std::move(out);
}

} // namespace qzlab
