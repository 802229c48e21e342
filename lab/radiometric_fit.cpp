// The joint least-squares fit with Ceres: one residual per observed gray,
// weighted by its standard uncertainty, one per drift coefficient for its
// prior; the covariance from Ceres' own estimator, scaled by the reduced
// chi-square when the scatter is larger than the stated uncertainties.
#include "radiometric_fit.hpp"

#include <ceres/ceres.h>

#include <cmath>

#include "rig.hpp"

namespace qzlab {

// The order is that in which modelGray unpacks resp, and so also that of each range's entries in
// the covariance.
const char *responseParamName(int i) {
    static const char *names[kResponseParams] = {"Rg", "B", "F", "Og"};
    return i >= 0 && i < kResponseParams ? names[i] : "?";
}

namespace {

// The solver works on scaled deviations from the starting point, so that
// every unknown is of order one: relative for R and B, absolute for F and O,
// in units of its prior's standard deviation for the drift.
struct Scaling {
    // A coefficient is start + scale * unknown, so zero stands for the starting point: with Rg
    // starting at 50000, an unknown of 0.02 means 51000.
    Response start{}, respScale{};
    Drift driftStart{}, driftScale{};
    // A template because Ceres evaluates it with its derivative-carrying numbers, while
    // fitRadiometry uses plain doubles to read the result back.
    template <class T> void response(const T *p, T *out) const {
        for (int i = 0; i < kResponseParams; ++i) out[i] = T(start[i]) + T(respScale[i]) * p[i];
    }
    template <class T> void drift(const T *q, T *out) const {
        for (int i = 0; i < kDriftParams; ++i) out[i] = T(driftStart[i]) + T(driftScale[i]) * q[i];
    }
};

// Rg and B must not start at zero: their scale would be zero too, and the solver could never move
// them.
Response responseScale(const Response &start) { return {std::fabs(start[0]), std::fabs(start[1]), 1.0, 1.0}; }

// Holds its own copies of the observation, constants and scaling, so it does not depend on the
// caller's objects while the solver runs.
struct GrayResidual {
    GrayObservation o;
    BlockConstants c;
    Scaling s;
    template <class T> bool operator()(const T *p, const T *q, T *r) const {
        T resp[kResponseParams], drift[kDriftParams];
        s.response(p, resp);
        s.drift(q, drift);
        // Model minus measured, the opposite sign of residualGray, which makes no difference once
        // squared. A model gray of 1010 against a measured 1000 with sigma 5 gives 2. Sigma must
        // not be zero.
        r[0] = (modelGray(resp, drift, o, c) - T(o.gray)) / T(o.sigma);
        return true;
    }
};

// The prior: the drift near the nominal coefficients, within the
// production tolerances (q is in units of them already).
struct PriorResidual {
    Drift offset;   // (start - nominal) / sigma
    template <class T> bool operator()(const T *q, T *r) const {
        // q counts sigmas from the start and offset is the start's own distance from nominal, so
        // the sum is the coefficient's distance from nominal in sigmas.
        for (int i = 0; i < kDriftParams; ++i) r[i] = q[i] + T(offset[i]);
        return true;
    }
};

} // namespace

// The index runs over the ranges' responses, four each, then the drift: with two ranges, k0 is 8
// and k4 is 9. NaN is returned for an index past the end or before the covariance is filled; tiny
// negative variances from rounding count as zero.
double RadiometricFit::sigmaOf(size_t index) const {
    const size_t n = parameterCount();
    if (index >= n || covariance.size() != n * n) return std::nan("");
    return std::sqrt(std::max(0.0, covariance[index * n + index]));
}

// Runs the same template the solver minimises, so residuals and uncertainties refer to exactly the
// fitted model.
double predictGray(const Response &r, const Drift &d, const GrayObservation &o, const BlockConstants &c) {
    return modelGray(r.data(), d.data(), o, c);
}

// Each range has its own block of response unknowns, and all ranges share one drift block, which
// is what ties them together. `start` gives one response per range and must not be empty, since
// the drift is read back through the first range's scaling.
RadiometricFit fitRadiometry(const std::vector<GrayObservation> &observations, const BlockConstants &constants,
                             const std::vector<Response> &start, const DriftPrior &prior) {
    RadiometricFit fit;
    const size_t ranges = start.size();
    std::vector<Scaling> scaling(ranges);
    for (size_t r = 0; r < ranges; ++r) {
        scaling[r].start = start[r];
        scaling[r].respScale = responseScale(start[r]);
        scaling[r].driftStart = prior.nominal;
        scaling[r].driftScale = prior.sigma;
    }
    // The unknowns: per range p (4), shared q (7), all zero at the start.
    std::vector<Response> p(ranges, Response{});
    // Ceres keeps raw pointers to p and q and writes the solution into them, so p must not be
    // resized before the covariance has been computed.
    Drift q{};
    std::vector<int> used(ranges, 0);
    ceres::Problem problem;
    for (const GrayObservation &o : observations) {
        if (o.range < 0 || o.range >= static_cast<int>(ranges)) continue;
        ++used[static_cast<size_t>(o.range)];
        // The problem owns the cost function and that owns the residual, so neither is deleted
        // here. With no loss function the fit is plain least squares, and an outlying step pulls
        // with its full squared weight.
        problem.AddResidualBlock(new ceres::AutoDiffCostFunction<GrayResidual, 1, kResponseParams, kDriftParams>(
                                     new GrayResidual{o, constants, scaling[static_cast<size_t>(o.range)]}),
                                 nullptr, p[static_cast<size_t>(o.range)].data(), q.data());
    }
    for (size_t r = 0; r < start.size(); ++r)
        if (used[r] < kResponseParams)
            throw LabError("radiometric fit", "too few blackbody temperatures in range " + std::to_string(r) + " (" +
                                                  std::to_string(used[r]) + " steps, at least " +
                                                  std::to_string(kResponseParams + 1) + ")");
    // The offset is zero because the drift starts at the nominal coefficients. These residuals
    // also keep every drift unknown determined when the observations say nothing about it.
    problem.AddResidualBlock(new ceres::AutoDiffCostFunction<PriorResidual, kDriftParams, kDriftParams>(new PriorResidual{Drift{}}),
                             nullptr, q.data());
    ceres::Solver::Options options;
    options.linear_solver_type = ceres::DENSE_QR;
    options.max_num_iterations = 200;
    options.function_tolerance = 1e-12;
    options.parameter_tolerance = 1e-12;
    options.gradient_tolerance = 1e-14;
    options.num_threads = 1;
    options.logging_type = ceres::SILENT;
    ceres::Solver::Summary summary;
    ceres::Solve(options, &problem, &summary);
    fit.summary = summary.BriefReport();
    fit.iterations = static_cast<int>(summary.iterations.size());
    // Running out of iterations leaves this false but still counts as a usable solution below, so
    // no error is thrown and callers have to look at the flag.
    fit.converged = summary.termination_type == ceres::CONVERGENCE;
    if (!summary.IsSolutionUsable()) throw LabError("radiometric fit", "the solver failed: " + summary.message);
    fit.response.resize(ranges);
    for (size_t r = 0; r < ranges; ++r) scaling[r].response(p[r].data(), fit.response[r].data());
    // The drift part of the scaling is the same for every range, so the first one serves.
    scaling[0].drift(q.data(), fit.drift.data());

    double chi2 = 0.0, sq = 0.0;
    for (const GrayObservation &o : observations) {
        if (o.range < 0 || o.range >= static_cast<int>(start.size())) continue;
        const double res = o.gray - predictGray(fit.response[static_cast<size_t>(o.range)], fit.drift, o, constants);
        // Observations with a range outside `start` are skipped here as in the problem, so the
        // indices match the input only when none was skipped.
        fit.residualGray.push_back(res);
        chi2 += (res / o.sigma) * (res / o.sigma);
        sq += res * res;
    }
    // The drift unknowns are not subtracted because their prior residuals, equal in number, are
    // not counted either. Twenty observations in two ranges leave 20 - 8 = 12.
    const double dof = std::max(1.0, static_cast<double>(fit.residualGray.size()) -
                                         static_cast<double>(start.size() * kResponseParams));
    fit.reducedChi2 = chi2 / dof;
    fit.rmsGray = std::sqrt(sq / std::max<size_t>(fit.residualGray.size(), 1));

    // Covariance of every block against every other.
    ceres::Covariance::Options co;
    co.algorithm_type = ceres::DENSE_SVD;
    // No rank deficiency is tolerated: Compute then fails on undetermined coefficients instead of
    // returning a pseudo-inverse that would hide them.
    co.null_space_rank = 0;
    ceres::Covariance cov(co);
    std::vector<const double *> blocks;
    // Responses first, drift last: startOf and the parameter order of the covariance rely on this.
    for (Response &r : p) blocks.push_back(r.data());
    blocks.push_back(q.data());
    std::vector<std::pair<const double *, const double *>> pairs;
    for (size_t i = 0; i < blocks.size(); ++i)
        for (size_t j = i; j < blocks.size(); ++j) pairs.emplace_back(blocks[i], blocks[j]);
    if (!cov.Compute(pairs, &problem)) throw LabError("radiometric fit", "the steps do not determine every coefficient (singular covariance)");
    const size_t n = fit.parameterCount();
    fit.covariance.assign(n * n, 0.0);
    // Only the last block has the drift's size. Since all blocks before it are responses, a
    // multiple of four is the right start for it too: 0, 4 and 8 with two ranges.
    auto sizeOf = [&](size_t b) { return b + 1 < blocks.size() ? kResponseParams : kDriftParams; };
    auto startOf = [&](size_t b) { return b * kResponseParams; };
    // A reduced chi-square of 2.25 widens every standard uncertainty by 1.5; one below 1 does not
    // narrow them.
    const double scale = std::max(1.0, fit.reducedChi2);
    // Back from the scaled unknowns to the coefficients.
    std::vector<double> unit(n);
    for (size_t r = 0; r < ranges; ++r)
        for (int i = 0; i < kResponseParams; ++i) unit[r * kResponseParams + i] = scaling[r].respScale[static_cast<size_t>(i)];
    for (int i = 0; i < kDriftParams; ++i) unit[ranges * kResponseParams + i] = prior.sigma[static_cast<size_t>(i)];
    for (size_t i = 0; i < blocks.size(); ++i)
        for (size_t j = i; j < blocks.size(); ++j) {
            std::vector<double> m(static_cast<size_t>(sizeOf(i) * sizeOf(j)));
            cov.GetCovarianceBlock(blocks[i], blocks[j], m.data());
            for (int a = 0; a < sizeOf(i); ++a)
                for (int b = 0; b < sizeOf(j); ++b) {
                    // Each index brings its own unit: a scaled variance of 1e-6 for an Rg starting
                    // at 50000 becomes 1e-6 * 50000^2 = 2500, a standard uncertainty of 50.
                    const double v = scale * m[static_cast<size_t>(a * sizeOf(j) + b)] * unit[startOf(i) + a] * unit[startOf(j) + b];
                    fit.covariance[(startOf(i) + a) * n + startOf(j) + b] = v;
                    // Only block pairs with i <= j were computed, so the mirrored entry is filled
                    // from the same value.
                    fit.covariance[(startOf(j) + b) * n + startOf(i) + a] = v;
                }
        }
    return fit;
}

// Propagates the parameter covariance to a gray variance through the gradient g, then divides by
// the gray per kelvin.
double temperatureUncertaintyK(const RadiometricFit &fit, const GrayObservation &o, const BlockConstants &c) {
    const size_t n = fit.parameterCount();
    // A negative range turns into a huge index here and is caught by the check below.
    const size_t r = static_cast<size_t>(o.range);
    if (r >= fit.response.size() || fit.covariance.size() != n * n) return std::nan("");
    // Gray per kelvin of the blackbody, and gray per parameter, by central
    // differences of the model.
    GrayObservation up = o, down = o;
    up.bbKelvin += 0.01;
    down.bbKelvin -= 0.01;
    const double slope = (predictGray(fit.response[r], fit.drift, up, c) - predictGray(fit.response[r], fit.drift, down, c)) / 0.02;
    std::vector<double> g(n, 0.0);
    for (int i = 0; i < kResponseParams; ++i) {
        Response a = fit.response[r], b = a;
        // The step follows the coefficient's size with a floor for those near zero: 0.05 for an Rg
        // of 50000, 1e-6 for an Og of 0. Entries of other ranges stay zero in g, as they do not
        // affect this reading.
        const double h = 1e-6 * std::max(1.0, std::fabs(a[i]));
        a[i] += h;
        b[i] -= h;
        g[r * kResponseParams + i] = (predictGray(a, fit.drift, o, c) - predictGray(b, fit.drift, o, c)) / (2 * h);
    }
    for (int i = 0; i < kDriftParams; ++i) {
        Drift a = fit.drift, b = a;
        // A lower floor than for the response, because drift coefficients can be far smaller: a c1
        // of 0.00001 is stepped by 1e-9.
        const double h = 1e-6 * std::max(1e-3, std::fabs(a[i]));
        a[i] += h;
        b[i] -= h;
        g[fit.response.size() * kResponseParams + i] = (predictGray(fit.response[r], a, o, c) - predictGray(fit.response[r], b, o, c)) / (2 * h);
    }
    // The full double sum is needed: correlated coefficients partly cancel, and the diagonal alone
    // would misstate the result.
    double var = 0.0;
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < n; ++j) var += g[i] * fit.covariance[i * n + j] * g[j];
    // A gray uncertainty of 3 at 60 gray per kelvin gives 0.05 K.
    return std::sqrt(std::max(var, 0.0)) / std::fabs(slope);
}

} // namespace qzlab
