// The run's outputs together, and what several of them share: the frame's
// summary in JSON, the picture's caption and numbered file names.
#include "qzrad/outputs.hpp"

#include <cstdio>

#include "json_values.hpp"

namespace qzrad {

Output::~Output() = default;

// Null outputs are dropped here, so the loops below can call each entry without a check.
void Outputs::add(std::unique_ptr<Output> output) {
    if (output) outputs_.push_back(std::move(output));
}

// Outputs are served in the order they were added; one that throws keeps the frame from those
// after it.
void Outputs::frame(const FrameOutput &f) {
    for (const std::unique_ptr<Output> &o : outputs_) o->frame(f);
}

// The outputs are not committed as a unit: if one throws, those before it stay committed and those
// after it are not committed.
void Outputs::commit(const RunEnd &end) {
    for (const std::unique_ptr<Output> &o : outputs_) o->commit(end);
}

namespace json_values {

// f.result must be set. Without spots or regions the keys remain, with empty arrays, so a reader
// finds the same fields in each entry.
json frameSummary(const FrameOutput &f, const OutputContext &c) {
    using json_values::number;
    const FrameResult &r = *f.result;
    const Unit u = c.unit;
    json fs = json::object();
    fs["frame"] = r.frame;
    fs["time_s"] = number(r.timeS);
    fs["held"] = r.held;
    fs["unit"] = unitSymbol(u);
    fs["min"] = number(fromCelsius(r.whole.minC, u));
    fs["max"] = number(fromCelsius(r.whole.maxC, u));
    fs["mean"] = number(fromCelsius(r.whole.meanC, u));
    // Two plain numbers in braces become the array [x, y]; the key and value pairs used for the
    // spots below become objects.
    fs["min_at"] = {r.whole.minAt.x, r.whole.minAt.y};
    fs["max_at"] = {r.whole.maxAt.x, r.whole.maxAt.y};
    fs["below_range_pixels"] = r.whole.belowRange;
    fs["above_range_pixels"] = r.whole.aboveRange;
    json spots = json::array();
    if (f.spots)
        for (const Reading &p : *f.spots)
            spots.push_back({{"x", p.x}, {"y", p.y}, {"temp", number(fromCelsius(p.temperatureC, u))}, {"status", rangeStatusText(p.status)}});
    fs["spots"] = std::move(spots);
    json regs = json::array();
    for (size_t i = 0; i < r.regions.regions.size(); ++i) {
        json j = of(r.regions.regions[i], u);
        // The factor 1.0 gives the standard uncertainty (k = 1). The index check leaves the key
        // out for a region that has no uncertainty entry.
        if (f.regions && i < f.regions->size()) j["uncertainty"] = of((*f.regions)[i], c.width, 1.0, u);
        regs.push_back(std::move(j));
    }
    fs["regions"] = std::move(regs);
    fs["alarms_active"] = f.activeAlarms;
    return fs;
}

} // namespace json_values

// extraFirst is the text of a JSON object whose keys come first. A key present in both keeps its
// place but takes the frame's value; malformed text makes parse() throw.
std::string frameSummaryJson(const FrameOutput &f, const OutputContext &c, const std::string &extraFirst) {
    if (extraFirst.empty()) return json_values::frameSummary(f, c).dump();
    json_values::json j = json_values::json::parse(extraFirst);
    j.update(json_values::frameSummary(f, c));
    return j.dump();
}

// Frame 7 turns "out/pic.png" into "out/pic-00007.png". In "run.d/pic" the dot belongs to the
// folder, so the number goes at the end. Five digits are a minimum: frame 123456 keeps all six.
std::string numberedPath(const std::string &path, uint64_t frame) {
    const size_t dot = path.find_last_of('.'), slash = path.find_last_of('/');
    char idx[24];
    std::snprintf(idx, sizeof idx, "-%05llu", static_cast<unsigned long long>(frame));
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + idx;
    return path.substr(0, dot) + idx + path.substr(dot);
}

// The range's limits are added only if the context lists that index; otherwise the caption says
// just "range 3", for example.
std::string pictureCaption(uint64_t frame, const OutputContext &c, int rangeIndex) {
    const std::string label = unitLabel(c.unit);
    std::string range = "range " + std::to_string(rangeIndex);
    for (const TemperatureRange &tr : c.ranges)
        if (tr.index == rangeIndex)
            range += " (" + formatValue(fromCelsius(tr.minC, c.unit), 0) + ".." + formatValue(fromCelsius(tr.maxC, c.unit), 0) + " " + label + ")";
    // snprintf cuts a longer caption at 199 characters instead of running past the array.
    char cap[200];
    std::snprintf(cap, sizeof cap, "frame %llu  e=%.2f  refl %.1f %s  %.1f m  %s", static_cast<unsigned long long>(frame),
                  c.object.emissivity, fromCelsius(c.object.reflectedC, c.unit), label.c_str(), c.object.distanceM, range.c_str());
    return cap;
}

} // namespace qzrad
