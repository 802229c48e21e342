// JSON of the uncertainty inputs, budgets and region uncertainties.
#include <cmath>

#include "json_values.hpp"

namespace qzrad {

namespace json_values {

json of(const UncertaintyInputs &in) {
    json cal;
    // A host-supplied function has no JSON form, so only its presence is recorded; the floor and
    // fraction are left out because at() ignores them once a function is set.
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

json of(const Budget &b, double k, Unit unit) {
    // Uncertainties are temperature differences, so they must not take the zero offset of a scale:
    // 1 K is 1.8 degF here, not 33.8.
    auto d = [unit](double v) { return number(differenceFromCelsius(v, unit)); };
    json contributions = json::object();
    // Values stay signed and at k = 1 whatever k is passed. Shares are squared ratios:
    // contributions of 3 and 4 K give a standard uncertainty of 5 K and shares of 0.36 and 0.64.
    for (int i = 0; i < kInputCount; ++i) {
        const Input in = static_cast<Input>(i);
        contributions[inputKey(in)] = {{"value", d(b.contribution(in))}, {"share", number(b.share(in))}};
    }
    // NaN fails this comparison as zero does, so a gray outside the range gets a null leading
    // input instead of the first one by default.
    const bool known = b.standardK > 0.0;
    return {
        {"temperature", number(fromCelsius(b.temperatureC, unit))},
        {"unit", unitSymbol(unit)},
        {"status", rangeStatusText(b.status)},
        {"k", k},
        {"standard_uncertainty", d(b.standardK)},
        {"expanded_uncertainty", d(b.expandedK(k))},
        {"leading", known ? json(inputKey(b.leading())) : json(nullptr)},
        {"leading_share", known ? number(b.share(b.leading())) : json(nullptr)},
        {"contributions", contributions},
    };
}

json of(const RegionUncertainty &r, int width, double k, Unit unit) {
    json max = of(r.max, k, unit), min = of(r.min, k, unit);
    // Pixel indices run row by row, so column and row need the frame width: at width 640, index
    // 1285 is column 5, row 2. Without a positive width the positions are omitted, which also
    // avoids dividing by zero.
    if (width > 0) {
        max["at"] = {r.maxIndex % static_cast<uint32_t>(width), r.maxIndex / static_cast<uint32_t>(width)};
        min["at"] = {r.minIndex % static_cast<uint32_t>(width), r.minIndex / static_cast<uint32_t>(width)};
    }
    return {
        {"pixels", r.pixels},
        {"in_range", r.inRange},
        {"mean", of(r.mean, k, unit)},
        {"max", max},
        {"min", min},
    };
}

} // namespace json_values

std::string toJson(const UncertaintyInputs &inputs) { return json_values::of(inputs).dump(); }
std::string toJson(const Budget &budget, double k, Unit unit) { return json_values::of(budget, k, unit).dump(); }
std::string toJson(const RegionUncertainty &region, int width, double k, Unit unit) {
    return json_values::of(region, width, k, unit).dump();
}

} // namespace qzrad
