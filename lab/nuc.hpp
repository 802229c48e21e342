// Non-uniformity correction from the uniform blackbody steps: each pixel's
// gray against the field's (median) gray over the steps of a range gives its
// responsivity and offset; pixels outside the limits on responsivity,
// offset or temporal noise are bad.
#pragma once

#include <vector>

#include "qzrad/correction.hpp"
#include "rig.hpp"

namespace qzlab {

struct NucFit {
    qzrad::Correction correction{1, 1};
    // Per range: the mean good pixel gray of each step used, and the median
    // pixel's temporal noise (gray, k = 1).
    std::vector<std::vector<double>> fieldGray;
    std::vector<double> medianNoiseGray;
};

// `byRange[r]`: the settled uniform steps of range r (at least two
// blackbody temperatures each; every range from 0 up to the highest used
// must have them). Throws LabError naming the steps for too few
// temperatures or a unit that does not respond.
NucFit fitCorrection(const std::vector<std::vector<const StepData *>> &byRange, int width, int height,
                     const qzrad::CorrectionLimits &limits = {});

// The median of the values (a copy is partially sorted).
double median(std::vector<double> v);

} // namespace qzlab
