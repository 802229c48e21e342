// Per-pixel gain and offset and the bad pixels, from uniform blackbody steps.
#include "nuc.hpp"

#include <algorithm>
#include <cmath>
#include <set>

namespace qzlab {

// Takes a copy because nth_element reorders its input. After it, v[mid] is the upper middle value
// and nothing before it is larger, so for an even count the largest of the front half is the other
// middle value: {4, 1, 3, 2} gives 3 and 2, hence 2.5. An empty input gives NaN.
double median(std::vector<double> v) {
    if (v.empty()) return std::nan("");
    const size_t mid = v.size() / 2;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(mid), v.end());
    double m = v[mid];
    if (v.size() % 2 == 0) m = 0.5 * (m + *std::max_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(mid)));
    return m;
}

namespace {

// The straight line of every pixel's mean gray against the field gray.
struct PixelLines {
    // One entry per pixel, for the line gray = intercept + slope * field. residualRms is the
    // scatter of the step means about that line, noise the temporal noise within the steps.
    std::vector<double> slope, intercept, residualRms, noise;
};

// Ordinary least squares per pixel. The field's mean and sum of squares are the same for every
// pixel and are taken once. `field` needs one level per step, and the levels must differ or sff is
// zero and the slopes are not finite.
PixelLines fitLines(const std::vector<const StepData *> &steps, const std::vector<double> &field, size_t n) {
    PixelLines p;
    p.slope.resize(n);
    p.intercept.resize(n);
    p.residualRms.resize(n);
    p.noise.resize(n);
    const size_t k = steps.size();
    double fMean = 0.0;
    for (double f : field) fMean += f;
    fMean /= static_cast<double>(k);
    double sff = 0.0;
    for (double f : field) sff += (f - fMean) * (f - fMean);
    for (size_t i = 0; i < n; ++i) {
        double mMean = 0.0, var = 0.0;
        for (size_t s = 0; s < k; ++s) {
            mMean += steps[s]->mean[i];
            var += steps[s]->variance[i];
        }
        mMean /= static_cast<double>(k);
        double sfm = 0.0;
        for (size_t s = 0; s < k; ++s) sfm += (field[s] - fMean) * (steps[s]->mean[i] - mMean);
        // With field levels 100, 200, 300 and pixel means 120, 230, 340, sfm is 22000 and sff
        // 20000, so the slope is 1.1 and the intercept 230 - 1.1 * 200 = 10.
        const double b = sfm / sff, a = mMean - b * fMean;
        double r2 = 0.0;
        for (size_t s = 0; s < k; ++s) {
            const double r = steps[s]->mean[i] - (a + b * field[s]);
            r2 += r * r;
        }
        p.slope[i] = b;
        p.intercept[i] = a;
        // Divided by the number of steps, so a line through only two steps passes through both and
        // leaves practically no residual; fitCorrection's residual floor covers that case.
        p.residualRms[i] = std::sqrt(r2 / static_cast<double>(k));
        p.noise[i] = std::sqrt(var / static_cast<double>(k));
    }
    return p;
}

std::string stepNames(const std::vector<const StepData *> &steps) {
    std::string s;
    for (const StepData *d : steps) s += (s.empty() ? "" : ", ") + d->plan.name;
    return s.empty() ? "none" : s;
}

} // namespace

// Works in two passes: lines against the median field find the bad pixels, then lines against the
// mean of the good pixels give the gains and offsets. The second pass needs the fault of every
// pixel settled first.
NucFit fitCorrection(const std::vector<std::vector<const StepData *>> &byRange, int width, int height,
                     const qzrad::CorrectionLimits &limits) {
    const size_t n = static_cast<size_t>(width) * height;
    const int ranges = static_cast<int>(byRange.size());
    if (ranges < 1) throw LabError("non-uniformity correction", "no uniform steps");
    NucFit out;
    // Laid out range after range, n pixels each. The starting values 1 and 0 are the identity,
    // which bad pixels keep.
    std::vector<float> gain(n * ranges, 1.0f), offset(n * ranges, 0.0f);
    std::vector<uint8_t> faults(n, 0);
    std::vector<PixelLines> lines(static_cast<size_t>(ranges));
    std::vector<std::vector<double>> fields(static_cast<size_t>(ranges));
    for (int r = 0; r < ranges; ++r) {
        const std::vector<const StepData *> &steps = byRange[static_cast<size_t>(r)];
        const std::string where = "range " + std::to_string(r) + " fit steps (" + stepNames(steps) + ")";
        // A set, so repeated steps at one temperature count once: 20, 20 and 40 degC make two. A
        // line needs two different levels.
        std::set<double> temps;
        for (const StepData *s : steps) temps.insert(s->plan.blackbodyC);
        if (temps.size() < 2)
            throw LabError(where, "too few blackbody temperatures for the correction (" + std::to_string(temps.size()) + ", at least 2)");
        std::vector<double> &field = fields[static_cast<size_t>(r)];
        // The median across the pixels, since the bad ones are not known yet and would pull a
        // mean.
        for (const StepData *s : steps) field.push_back(median(s->mean));
        const auto [lo, hi] = std::minmax_element(field.begin(), field.end());
        // The span of the blackbody sets the least acceptable change: steps from 20 to 60 degC
        // must move the field by 20 gray. This also keeps constant field levels out of fitLines
        // below.
        double tLo = 1e300, tHi = -1e300;
        for (const StepData *s : steps) {
            tLo = std::min(tLo, s->plan.blackbodyC);
            tHi = std::max(tHi, s->plan.blackbodyC);
        }
        // A unit that responds gives several gray per kelvin at least.
        if (*hi - *lo < 0.5 * (tHi - tLo))
            throw LabError(where, "the unit does not respond: the field gray changes by " + std::to_string(*hi - *lo) +
                                      " between " + std::to_string(tLo) + " and " + std::to_string(tHi) + " degC");
        lines[static_cast<size_t>(r)] = fitLines(steps, field, n);
    }
    // Bad pixels from the lowest range's lines (the finest gray per kelvin),
    // responsivity from every range.
    const PixelLines &p0 = lines[0];
    const std::vector<double> &field0 = fields[0];
    const std::vector<const StepData *> &steps0 = byRange[0];
    // The reference step: the middle of the field levels.
    size_t ref = 0;
    {
        const double mid = median(field0);
        // The strict comparison keeps the earlier step on a tie: levels 100, 200, 300, 400 have
        // the median 250, and the step at 200 is taken.
        for (size_t s = 0; s < field0.size(); ++s)
            if (std::fabs(field0[s] - mid) < std::fabs(field0[ref] - mid)) ref = s;
    }
    std::vector<double> rel(ranges), medSlope(ranges);
    for (int r = 0; r < ranges; ++r) medSlope[r] = median(lines[static_cast<size_t>(r)].slope);
    const double noiseMed = median(p0.noise), residMed = median(p0.residualRms);
    size_t framesMin = steps0.front()->frames;
    for (const StepData *s : steps0) framesMin = std::min(framesMin, s->frames);
    // The scatter to expect from averaging alone: a noise of 2 gray over 100 frames leaves 0.2
    // gray in a mean. Without this floor, two-step fits with their vanishing residuals would mark
    // pixels on rounding errors.
    const double residFloor = std::max(residMed, noiseMed / std::sqrt(static_cast<double>(std::max<size_t>(framesMin, 1))));
    for (size_t i = 0; i < n; ++i) {
        const double dev = steps0[ref]->mean[i] - field0[ref];
        bool deadResp = false;
        for (int r = 0; r < ranges; ++r) {
            // The slope relative to the range's median pixel. The test below is negated so that a
            // NaN also counts as dead, and failing in one range is enough because a pixel has a
            // single fault for all ranges.
            const double rr = lines[static_cast<size_t>(r)].slope[i] / medSlope[r];
            if (!(rr >= limits.minResponsivity && rr <= limits.maxResponsivity)) deadResp = true;
        }
        // The order of the tests decides the fault. With an offset limit of 500 gray, a pixel 800
        // above the field is Hot whether it responds or not; one 800 below is Dead if it does not
        // respond and Hot if it does. Noise is looked at only when all of these pass.
        qzrad::PixelFault f = qzrad::PixelFault::Good;
        if (dev > limits.maxOffsetGray) f = qzrad::PixelFault::Hot;
        else if (deadResp) f = qzrad::PixelFault::Dead;
        else if (std::fabs(dev) > limits.maxOffsetGray) f = qzrad::PixelFault::Hot;
        else if (p0.noise[i] > limits.maxNoiseRatio * noiseMed || p0.residualRms[i] > limits.maxNoiseRatio * residFloor)
            f = qzrad::PixelFault::Flickering;
        faults[i] = static_cast<uint8_t>(f);
    }
    // The correction maps every good pixel onto the mean good pixel: the
    // field level of each step is taken again as the mean over the good
    // pixels, and the lines fitted against it.
    for (int r = 0; r < ranges; ++r) {
        const std::vector<const StepData *> &steps = byRange[static_cast<size_t>(r)];
        std::vector<double> &field = fields[static_cast<size_t>(r)];
        for (size_t s = 0; s < steps.size(); ++s) {
            double sum = 0.0;
            size_t good = 0;
            for (size_t i = 0; i < n; ++i)
                if (faults[i] == 0) {
                    sum += steps[s]->mean[i];
                    ++good;
                }
            if (good == 0) throw LabError("non-uniformity correction", "every pixel is bad");
            // Replaces the median level in place, so the fieldGray handed back holds the good
            // pixels' means.
            field[s] = sum / static_cast<double>(good);
        }
        lines[static_cast<size_t>(r)] = fitLines(steps, field, n);
    }
    for (int r = 0; r < ranges; ++r) {
        const PixelLines &p = lines[static_cast<size_t>(r)];
        for (size_t i = 0; i < n; ++i) {
            if (faults[i] != 0) continue;
            // The fitted line solved for the field: field = gray / slope - intercept / slope. For
            // slope 1.1 and intercept 10 the gain is 0.909 and the offset -9.09, and a gray of 230
            // comes out as 200.
            gain[r * n + i] = static_cast<float>(1.0 / p.slope[i]);
            offset[r * n + i] = static_cast<float>(-p.intercept[i] / p.slope[i]);
        }
        out.medianNoiseGray.push_back(median(p.noise));
    }
    out.correction = qzrad::Correction(width, height, std::move(gain), std::move(offset), std::move(faults), limits);
    out.fieldGray = std::move(fields);
    return out;
}

} // namespace qzlab
