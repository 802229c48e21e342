// JSON of region statistics and alarm events, in the caller's unit.
#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "qzrad/alarms.hpp"
#include "qzrad/regions.hpp"

namespace qzrad {

namespace {

// NaN (a quantity that is not known) is written as null.
nlohmann::json number(double v) { return std::isfinite(v) ? nlohmann::json(v) : nlohmann::json(nullptr); }

// %g drops trailing zeros, so 50.0 gives the key "p50" and 99.5 gives "p99.5".
std::string percentileKey(double p) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "p%g", p);
    return buf;
}

} // namespace

// Temperatures go through t, which converts from Celsius first and then lets number turn a
// non-finite result into null.
nlohmann::json toJson(const RegionStats &s, Unit unit) {
    auto t = [unit](double c) { return number(fromCelsius(c, unit)); };
    // Pairs that begin with a string make an object, while two bare numbers, as in min_at, make
    // the array [x, y]. The spread is a difference, so it must scale without the zero offset: 2
    // degC of spread is 3.6 in Fahrenheit, not 35.6.
    nlohmann::json j = {
        {"name", s.name},
        {"kind", regionKindName(s.kind)},
        {"count", s.count},
        {"unit", unitSymbol(unit)},
        {"value", t(s.valueC)},
        {"min", t(s.minC)},
        {"min_at", {s.minAt.x, s.minAt.y}},
        {"max", t(s.maxC)},
        {"max_at", {s.maxAt.x, s.maxAt.y}},
        {"mean", t(s.meanC)},
        {"std", number(differenceFromCelsius(s.stdC, unit))},
        {"median", t(s.medianC)},
        {"below_range", number(s.belowRange)},
        {"above_range", number(s.aboveRange)},
    };
    // Starting from an empty object makes a region without percentiles write {} instead of null.
    nlohmann::json ps = nlohmann::json::object();
    for (const PercentileValue &p : s.percentiles) ps[percentileKey(p.p)] = t(p.valueC);
    j["percentiles"] = ps;
    nlohmann::json iso = nlohmann::json::array();
    for (double f : s.isothermFractions) iso.push_back(f);
    j["isotherms"] = iso;
    // Only a line carries a profile, so readers must expect the member to be absent for other
    // kinds.
    if (s.kind == RegionKind::Line) {
        nlohmann::json prof = nlohmann::json::array();
        for (float c : s.profileC) prof.push_back(t(c));
        j["profile"] = prof;
    }
    return j;
}

nlohmann::json toJson(const AlarmEvent &e, Unit unit) {
    // Value and threshold share one conversion, so they stay comparable. The difference flag alone
    // picks it; the rate flag only adds "/s" to the unit.
    auto conv = [&](double c) { return number(e.difference ? differenceFromCelsius(c, unit) : fromCelsius(c, unit)); };
    return {
        {"event", alarmEventKindName(e.kind)},
        {"rule", e.rule},
        {"text", e.text},
        {"region", e.region},
        {"statistic", e.statistic},
        {"value", conv(e.value)},
        {"threshold", conv(e.threshold)},
        {"unit", std::string(unitSymbol(unit)) + (e.rate ? "/s" : "")},
        {"frame", e.frame},
        {"time_s", e.timeS},
    };
}

} // namespace qzrad
