// The calibration of a unit from its rig, in the order a laboratory works:
// the uniform steps give the per-pixel correction, the corrected field
// grays of the fit steps and the warm-up give the block's coefficients, the
// block is written from the unit's nominal one with them, and the
// validation steps check the result.
#include "calibrate.hpp"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <cstring>
#include <map>
#include <set>

#include "qzrad/calibration_block.hpp"
#include "qzrad/error.hpp"
#include "qzrad/output_file.hpp"
#include "validation.hpp"

namespace qzlab {

namespace fs = std::filesystem;

namespace {

// A floor under the standard uncertainty of a field gray: what the
// library's whole-gray steps and the telemetry's code steps leave.
constexpr double kGrayFloor = 0.05;

// The sigma is the standard uncertainty of the mean gray, not the spread of the pixels; the fit
// receives both values through observation().
struct FieldGray {
    double gray = 0.0, sigma = 0.0;
};

// The corrected field's mean gray over the good pixels.
FieldGray fieldGray(const qzrad::Correction &c, const StepData &d) {
    // The correction is applied to the step's mean image in one go, with the tables of the step's
    // own range. Faulty pixels stay in the image and are skipped in the loop, so the divisor n
    // counts the good ones only.
    const std::vector<double> img = c.correctedImage(d.mean, d.plan.range);
    double sum = 0.0, var = 0.0;
    size_t n = 0;
    for (size_t i = 0; i < img.size(); ++i) {
        if (c.faults()[i] != 0) continue;
        sum += img[i];
        // Gain scales a pixel's variance by its square: a variance of 4 at gain 1.5 becomes 9. The
        // offset adds none. The gain table holds one whole image per range, hence the range times
        // image size in the index.
        var += d.variance[i] * static_cast<double>(c.gain()[static_cast<size_t>(d.plan.range) * img.size() + i]) *
               c.gain()[static_cast<size_t>(d.plan.range) * img.size() + i];
        ++n;
    }
    FieldGray f;
    f.gray = sum / static_cast<double>(n);
    // The root of the mean variance, divided by the root of all samples averaged. A mean variance
    // of 4 over 10000 pixels and 100 frames gives 2 / 1000 = 0.002 gray, so the floor of 0.05
    // dominates the sum below. A frame count of 0 is taken as 1 to keep the division defined.
    const double stat = std::sqrt(var / static_cast<double>(n)) / std::sqrt(static_cast<double>(n * std::max<size_t>(d.frames, 1)));
    f.sigma = std::hypot(stat, kGrayFloor);
    return f;
}

// Joins what the plan states (range, blackbody, chamber) with what the telemetry read (the
// internal temperatures and the air). The index is the position in the fit data, or -1 for a
// warm-up frame; the residuals are sorted back by it after the fit.
GrayObservation observation(const StepPlan &p, const FrameState &s, double gray, double sigma, int index) {
    GrayObservation o;
    o.range = p.range;
    o.gray = gray;
    o.sigma = sigma;
    o.bbKelvin = blackbodyEquivalentK(p.blackbodyC, p.emissivity, p.chamberC, s.airC);
    o.cavityC = s.cavityC;
    o.hepRefC = s.hepRefC;
    o.zeroSetC = s.zeroSetC;
    o.opticsC = s.opticsC;
    o.opticsTransmit = s.opticsTransmit;
    o.zeroSetOff = s.zeroSetOff;
    o.step = index;
    return o;
}

// Copying the bytes avoids an unaligned read. The value is taken in the host's byte order, and the
// caller must make sure that four bytes exist at the offset.
float f32At(const std::vector<uint8_t> &b, size_t at) {
    float f;
    std::memcpy(&f, &b[at], 4);
    return f;
}

} // namespace

std::string fittedModelText(const RigPlan &rig) {
    std::string t = rig.serial.empty() ? rig.model : rig.serial;
    const std::string tail = " (rig calibration)";
    // The tail is 18 characters, so a name longer than 45 is cut and the whole text never exceeds
    // 63. The tail itself always survives.
    if (t.size() + tail.size() > 63) t.resize(63 - tail.size());
    // Works byte by byte: a UTF-8 character of two bytes turns into two question marks, and the
    // length stays the same.
    for (char &ch : t)
        if (static_cast<unsigned char>(ch) < 0x20 || static_cast<unsigned char>(ch) > 0x7E) ch = '?';
    return t + tail;
}

// Runs the whole chain and returns everything it derived. Each stage reads what the one before
// stored in the result, so the order is fixed: correction, field grays, fit, block, validation,
// report. Bad input ends it with a LabError naming the file, step or range concerned.
UnitCalibration calibrateUnit(const std::string &rigDir, const CalibrateOptions &options) {
    auto progress = [&](double share, const std::string &what) {
        if (options.progress) options.progress(share, what);
    };
    UnitCalibration c;
    c.rig = readRigPlan(rigDir);
    const RigPlan &rig = c.rig;
    qzrad::Calibration nominal = [&] {
        try {
            return qzrad::Calibration::fromFile(rig.calibrationPath);
        } catch (const std::exception &e) {
            throw LabError("calib.bin", e.what());
        }
    }();
    // The size check also covers the direct read at a fixed offset further down, which has no
    // bounds check of its own.
    if (nominal.info().form != qzrad::CalibForm::Current || nominal.bytes().size() != 14336)
        throw LabError("calib.bin", "the unit's nominal block must be of the current form, 14336 bytes");
    // Stays unchanged throughout as the reference for lens gains, offsets and drift; the fitted
    // values go into a second writer made from the same bytes.
    const qzrad::CalibrationBlockWriter nominalBlock(nominal.bytes());

    // What the block fixes, and the nominal coefficients the fit starts from.
    c.constants.calibCavityC = nominalBlock.calibTemps(0, 2).cavity;
    c.constants.calibHepRefC = nominalBlock.calibTemps(0, 2).hepReference;
    c.constants.calibOptTransmit = f32At(nominal.bytes(), 10228);
    int ranges = 0;
    for (const StepPlan &s : rig.steps)
        if (s.purpose == Purpose::Fit) ranges = std::max(ranges, s.range + 1);
    // The count is the highest fitted range index plus one, so fit steps in ranges 0 and 2 alone
    // still give 3, and range 1 must then have steps too.
    if (ranges == 0) throw LabError("rig.json", "no fit steps");
    // Applies to every step, the warm-up and validation ones included, before any frames are read.
    for (const StepPlan &s : rig.steps) {
        bool declared = false;
        for (const qzrad::TemperatureRange &tr : nominal.info().ranges) declared = declared || tr.index == s.range;
        if (!declared) throw LabError("step " + s.name, "range " + std::to_string(s.range) + " is not in the unit's nominal block");
    }
    for (int r = 0; r < ranges; ++r) {
        const qzrad::BlockResponse p = nominalBlock.response(r, 2);
        const double g1 = nominalBlock.lensGain(r, 2), g0 = nominalBlock.lensOffset(r, 2);
        // The lens gain and offset are folded into the response, so the fit works directly in
        // output grays. Sub-range 2 stands for the range here; the writing below undoes the
        // folding.
        c.nominalResponse.push_back({g1 * p.R, p.B, p.F, g1 * p.O + g0});
    }
    const qzrad::BlockDrift nd = nominalBlock.drift(0, 2);
    const std::array<double, 4> rate = nominalBlock.responseRate(0, 2);
    // The order matters: entries 0 to 6 of the fitted drift are written back to the same block
    // fields below. The eighth starts at zero and is not written to the block.
    c.nominalDrift = {nd.selfEmission, nd.selfEmissionPerK, nd.riseLinear, nd.riseQuadratic, nd.zeroSet, rate[0], rate[1], 0.0};

    // The steps the fit reads.
    std::map<double, int> chambers;
    const StepPlan *warmup = nullptr;
    std::vector<const StepPlan *> fitPlans;
    for (const StepPlan &s : rig.steps) {
        if (s.purpose == Purpose::Fit) {
            if (!s.settled) throw LabError("step " + s.name, "a fit step must be settled");
            fitPlans.push_back(&s);
            ++chambers[s.chamberC];
        }
        if (s.purpose == Purpose::WarmUp) warmup = &s;
    }
    if (warmup == nullptr) throw LabError("rig.json", "no warm-up step: the rise and zero-set drift cannot be fitted");
    // The chamber temperature with the most fit steps becomes the reference. The map runs upwards
    // and only a larger count replaces the choice, so a tie goes to the colder one: 10 degC with 4
    // steps, 23 with 6 and 40 with 6 gives 23. Temperatures group by exact equality.
    double refChamber = chambers.begin()->first;
    for (const auto &[ch, count] : chambers)
        if (count > chambers[refChamber]) refChamber = ch;

    c.referenceChamberC = refChamber;
    std::vector<StepData> fitData;
    fitData.reserve(fitPlans.size());
    const double readShare = 0.55;
    for (size_t i = 0; i < fitPlans.size(); ++i) {
        progress(readShare * static_cast<double>(i) / fitPlans.size(), "reading " + fitPlans[i]->name);
        fitData.push_back(readStep(rig, *fitPlans[i], nominal));
    }

    // The correction from the reference chamber's steps.
    progress(readShare, "non-uniformity correction");
    // The pointers refer to elements of fitData, which must not grow from here on. Steps at other
    // chamber temperatures are left out of the correction but still take part in the radiometric
    // fit.
    std::vector<std::vector<const StepData *>> byRange(static_cast<size_t>(ranges));
    for (const StepData &d : fitData)
        if (d.plan.chamberC == refChamber) byRange[static_cast<size_t>(d.plan.range)].push_back(&d);
    c.nuc = fitCorrection(byRange, rig.width, rig.height, options.limits);
    const qzrad::Correction &corr = c.nuc.correction;

    // The observations: one per fit step, one per warm-up frame.
    std::vector<GrayObservation> obs;
    std::vector<int> perRange(static_cast<size_t>(ranges), 0);
    std::vector<std::set<double>> tempsPerRange(static_cast<size_t>(ranges));
    // Fit steps go in first and in the order of fitData; the residual bookkeeping after the fit
    // depends on that.
    for (size_t i = 0; i < fitData.size(); ++i) {
        const FieldGray g = fieldGray(corr, fitData[i]);
        obs.push_back(observation(fitData[i].plan, fitData[i].meanState(), g.gray, g.sigma, static_cast<int>(i)));
        tempsPerRange[static_cast<size_t>(fitData[i].plan.range)].insert(fitData[i].plan.blackbodyC);
    }
    // Counts distinct blackbody temperatures, not steps: the same temperature repeated in two
    // chambers counts once. One more than the number of response parameters is required, so that
    // the points of a range overdetermine its curve.
    for (int r = 0; r < ranges; ++r)
        if (tempsPerRange[static_cast<size_t>(r)].size() < static_cast<size_t>(kResponseParams + 1)) {
            std::string names;
            for (const StepData &d : fitData)
                if (d.plan.range == r) names += (names.empty() ? "" : ", ") + d.plan.name;
            throw LabError("range " + std::to_string(r) + " fit steps (" + (names.empty() ? "none" : names) + ")",
                           "too few blackbody temperatures for the fit (" + std::to_string(tempsPerRange[static_cast<size_t>(r)].size()) +
                               ", at least " + std::to_string(kResponseParams + 1) + ")");
        }
    progress(0.6, "reading " + warmup->name);
    std::vector<double> warmupTimes;
    {
        const size_t n = static_cast<size_t>(rig.width) * rig.height;
        std::vector<double> frameGray;
        const size_t t = static_cast<size_t>(warmup->range) * n;
        size_t good = 0;
        for (size_t i = 0; i < n; ++i) good += corr.faults()[i] == 0;
        // Each frame is corrected and averaged as it is read, giving one gray per frame. Averaging
        // the frames first, as for the fit steps, would wipe out the drift this step is there to
        // show. The mask keeps the low 14 bits of a word, the gray.
        StepData w = readStep(rig, *warmup, nominal, [&](size_t, const std::vector<uint16_t> &words) {
            double sum = 0.0;
            for (size_t i = 0; i < n; ++i)
                if (corr.faults()[i] == 0) sum += static_cast<double>(corr.gain()[t + i]) * (words[i] & 0x3FFF) + corr.offset()[t + i];
            frameGray.push_back(sum / static_cast<double>(good));
        });
        const double noise = c.nuc.medianNoiseGray[static_cast<size_t>(std::min(warmup->range, ranges - 1))];
        // A single frame averages over pixels only: a noise of 2 gray over 250000 good pixels
        // leaves 0.004, and with the floor about 0.0502.
        const double sigma = std::hypot(noise / std::sqrt(static_cast<double>(good)), kGrayFloor);
        for (size_t f = 0; f < frameGray.size(); ++f) {
            obs.push_back(observation(w.plan, w.states[f], frameGray[f], sigma, -1));
            warmupTimes.push_back(w.states[f].timeS);
        }
    }

    progress(0.65, "radiometric fit");
    c.fit = fitRadiometry(obs, c.constants, c.nominalResponse, productionTolerances(c.nominalDrift));
    // Warm-up observations follow the fit steps, so subtracting the number of fit steps gives the
    // index into the warm-up times.
    for (size_t i = 0; i < obs.size() && i < c.fit.residualGray.size(); ++i) {
        if (obs[i].step >= 0) c.stepResidualGray.emplace_back(fitData[static_cast<size_t>(obs[i].step)].plan.name, c.fit.residualGray[i]);
        else c.warmupResidualGray.emplace_back(warmupTimes[i - fitData.size()], c.fit.residualGray[i]);
    }

    // The block: the nominal one with the fitted coefficients in every
    // sub-range of each fitted range.
    qzrad::CalibrationBlockWriter w(nominal.bytes());
    try {
        w.setModel(fittedModelText(rig));
        for (int r = 0; r < ranges; ++r) {
            const Response &p = c.fit.response[static_cast<size_t>(r)];
            for (int s = 0; s < 5; ++s) {
                const double g1 = nominalBlock.lensGain(r, s), g0 = nominalBlock.lensOffset(r, s);
                // The inverse of the folding above, with the lens values of each sub-range, so all
                // five give the same overall response. With gain 2 and offset 10, a fitted offset
                // of 20 is stored as 5, and 2 x 5 + 10 is 20 again.
                w.setResponse(r, s, {p[0] / g1, p[1], (p[3] - g0) / g1, p[2]});
                // Starts from the sub-range's nominal drift, so fields the fit does not cover keep
                // their values; the response rates below are treated likewise.
                qzrad::BlockDrift d = nominalBlock.drift(r, s);
                d.selfEmission = c.fit.drift[0];
                d.selfEmissionPerK = c.fit.drift[1];
                d.riseLinear = c.fit.drift[2];
                d.riseQuadratic = c.fit.drift[3];
                d.zeroSet = c.fit.drift[4];
                w.setDrift(r, s, d);
                std::array<double, 4> rr = nominalBlock.responseRate(r, s);
                rr[0] = c.fit.drift[5];
                rr[1] = c.fit.drift[6];
                w.setResponseRate(r, s, rr);
            }
        }
        const std::time_t now = std::time(nullptr);
        std::tm tm{};
        gmtime_r(&now, &tm);
        // The date is in UTC. The year is reduced to two digits (2031 gives 31), and the month is
        // raised by one because tm_mon counts from 0.
        w.setVersionInfo({1, 0, 0, 1}, (tm.tm_year + 1900) % 100, tm.tm_mon + 1, tm.tm_mday);
        c.block = w.build();
    } catch (const std::invalid_argument &e) {
        throw LabError("fitted block", e.what());
    }

    progress(0.7, "validation");
    // Runs after the block is built and stored in the result it is handed. Its own progress of 0
    // to 1 is mapped to 0.70 to 0.99.
    validateUnit(c, [&](double share, const std::string &what) { progress(0.7 + 0.29 * share, what); });
    c.report = validationReport(c);
    progress(1.0, "done");
    return c;
}

// Expects the result of a finished calibrateUnit, since the block is dereferenced without a check.
// An output directory that exists already is no error.
void writeCalibrationOutputs(const UnitCalibration &c, const std::string &outDir) {
    std::error_code ec;
    fs::create_directories(outDir, ec);
    if (ec) throw qzrad::FileError("cannot create " + outDir + ": " + ec.message());
    const fs::path dir(outDir);
    // The correction and the report are turned into bytes before any output is opened, so a
    // failure there leaves the directory's files as they were.
    const std::vector<uint8_t> correction = c.nuc.correction.toBytes(c.rig.serial);
    const std::vector<uint8_t> pdf = qzrad::reportPdf(c.report);
    const std::string json = c.validation.dump(1) + "\n";
    // Every file is complete in its temporary before the first is put in
    // place.
    qzrad::OutputFile fc((dir / "correction.nc").string()), fb((dir / "calib.bin").string()),
        fj((dir / "validation.json").string()), fp((dir / "validation.pdf").string());
    fc.write(correction.data(), correction.size());
    fb.write(c.block->bytes().data(), c.block->bytes().size());
    fj.write(json);
    fp.write(pdf.data(), pdf.size());
    fc.commit();
    fb.commit();
    fj.commit();
    fp.commit();
}

} // namespace qzlab
