// JSON of region statistics and alarm events, in the caller's unit.
#include <cmath>
#include <cstdio>

#include "json_values.hpp"

namespace qzrad {

namespace json_values {

namespace {

// Turns region statistics and alarm events into compact JSON text. The toJson() functions dump
// what the of() overloads build, and those convert the stored Celsius values to the caller's unit
// on the way. Percentiles become an object keyed by their number, so 95 gives "p95" and 2.5 gives
// "p2.5".
std::string percentileKey(double p) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "p%g", p);
    return buf;
}

} // namespace

json of(const RegionStats &s, Unit unit) {
    auto t = [unit](double c) { return number(fromCelsius(c, unit)); };
    json j = {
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
    // Starting from an explicit object makes an empty list come out as {} and not null.
    json ps = json::object();
    for (const PercentileValue &p : s.percentiles) ps[percentileKey(p.p)] = t(p.valueC);
    j["percentiles"] = ps;
    json iso = json::array();
    for (double f : s.isothermFractions) iso.push_back(f);
    j["isotherms"] = iso;
    if (s.kind == RegionKind::Line) {
        json prof = json::array();
        for (float c : s.profileC) prof.push_back(t(c));
        j["profile"] = prof;
    }
    return j;
}

json of(const AlarmEvent &e, Unit unit) {
    // Value and threshold share one conversion, chosen by e.difference. e.rate does not change the
    // numbers, just the "/s" on the unit.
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

} // namespace json_values

std::string toJson(const RegionStats &stats, Unit unit) { return json_values::of(stats, unit).dump(); }
std::string toJson(const AlarmEvent &event, Unit unit) { return json_values::of(event, unit).dump(); }

} // namespace qzrad
