// JSON of the uncertainty inputs, budgets and region uncertainties.
#include <cmath>

#include <nlohmann/json.hpp>

#include "qzrad/uncertainty.hpp"

namespace qzrad {

namespace {

// JSON has no NaN or infinity, so a non-finite value becomes an explicit null that readers must
// accept.
nlohmann::json number(double v) { return std::isfinite(v) ? nlohmann::json(v) : nlohmann::json(nullptr); }

} // namespace

nlohmann::json toJson(const UncertaintyInputs &in) {
    nlohmann::json cal;
    // A set function replaces the whole object with a string, so "calibration" has two possible
    // types and floor and fraction are then not reported.
    if (in.calibration.of)
        cal = "function";
    else
        cal = {{"floor_K", in.calibration.floorK}, {"fraction_of_reading", in.calibration.fraction}};
    return {
        {"emissivity", in.emissivity},
        {"reflected_temperature_K", in.reflectedK},
        {"distance_m", in.distanceM},
        {"air_temperature_K", in.airK},
        {"humidity", in.humidity},
        {"quantisation", in.quantisation},
        {"noise_gray", in.noiseGray},
        {"calibration", cal},
        {"coverage", "k = 1 standard uncertainties, independent, combined in quadrature"},
    };
}

nlohmann::json toJson(const Budget &b, double k, Unit unit) {
    // Uncertainties are differences and must not pick up the scale's zero offset: 1 K is 1.8 degF,
    // not 33.8. The temperature itself goes through fromCelsius.
    auto d = [unit](double v) { return number(differenceFromCelsius(v, unit)); };
    nlohmann::json contributions = nlohmann::json::object();
    // The cast relies on Input values running without gaps from 0 to kInputCount - 1.
    for (int i = 0; i < kInputCount; ++i) {
        const Input in = static_cast<Input>(i);
        contributions[inputKey(in)] = {{"value", d(b.contribution(in))}, {"share", number(b.share(in))}};
    }
    // False for zero and also for NaN, so no input is named as leading when there is no usable
    // total.
    const bool known = b.standardK > 0.0;
    return {
        {"temperature", number(fromCelsius(b.temperatureC, unit))},
        {"unit", unitSymbol(unit)},
        {"status", rangeStatusText(b.status)},
        {"k", k},
        {"standard_uncertainty", d(b.standardK)},
        {"expanded_uncertainty", d(b.expandedK(k))},
        {"leading", known ? nlohmann::json(inputKey(b.leading())) : nlohmann::json(nullptr)},
        {"leading_share", known ? number(b.share(b.leading())) : nlohmann::json(nullptr)},
        {"contributions", contributions},
    };
}

nlohmann::json toJson(const RegionUncertainty &r, int width, double k, Unit unit) {
    nlohmann::json max = toJson(r.max, k, unit), min = toJson(r.min, k, unit);
    if (width > 0) {
        // Splits a row-major index into [column, row]: with width 384, index 1000 gives [232, 2].
        // Without a positive width "at" is left out, which also avoids dividing by zero.
        max["at"] = {r.maxIndex % static_cast<uint32_t>(width), r.maxIndex / static_cast<uint32_t>(width)};
        min["at"] = {r.minIndex % static_cast<uint32_t>(width), r.minIndex / static_cast<uint32_t>(width)};
    }
    return {
        {"pixels", r.pixels},
        {"in_range", r.inRange},
        {"mean", toJson(r.mean, k, unit)},
        {"max", max},
        {"min", min},
    };
}

} // namespace qzrad
