// The JSON lines of `qzrad watch` (one object per line; "type" names it):
//   provenance  the first line: where the numbers come from, the source, the
//               frame size and rate, the regions and rules
//   stats       one per frame: the whole frame and every region
//   event       an alarm starts or ends (in the order of the rules)
//   end         the last line: frames, events, why the run stopped, the
//               MQTT counters
// The MQTT payloads are the stats and event objects without "type" (the
// publisher adds "seq").
#pragma once

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "mqtt_publisher.h"
#include "qzrad/alarms.hpp"
#include "qzrad/output_file.hpp"
#include "qzrad/regions.hpp"
#include "qzrad/session.hpp"
#include "qzrad/units.hpp"

namespace qztool {

class WatchLines {
public:
    using json = nlohmann::json;
    explicit WatchLines(qzrad::Unit unit) : unit_(unit) {}

    json provenance(const qzrad::Provenance &fields, const std::string &source, int width, int height, double frameRate,
                    const qzrad::SessionSetup &setup) const {
        json p = json::object();
        for (const qzrad::ProvenanceField &f : fields) p[f.key] = f.value;
        json regions = json::array(), rules = json::array();
        for (const qzrad::Region &r : setup.regions) regions.push_back({{"name", r.name}, {"kind", qzrad::regionKindName(r.kind)}});
        for (const qzrad::AlarmRule &r : setup.rules) rules.push_back({{"name", r.name}, {"text", r.text}});
        return {{"type", "provenance"}, {"provenance", p}, {"source", source}, {"width", width}, {"height", height},
                {"frame_rate", number(frameRate > 0 ? frameRate : NAN)}, {"unit", qzrad::unitSymbol(unit_)},
                {"regions", regions}, {"rules", rules}};
    }

    // {"type":"stats","frame":12,"time_s":1.2,"held":false,"unit":"degC",
    //  "min":..,"max":..,"mean":..,"min_at":[x,y],"max_at":[x,y],
    //  "below_range_pixels":0,"above_range_pixels":0,
    //  "regions":[{region statistics}],"alarms_active":["rule", ...]}
    json stats(const qzrad::FrameResult &r, const std::vector<std::string> &active) const {
        json regions = json::array();
        for (const qzrad::RegionStats &s : r.regions.regions) regions.push_back(qzrad::toJson(s, unit_));
        return {{"type", "stats"},
                {"frame", r.frame},
                {"time_s", number(r.timeS)},
                {"held", r.held},
                {"unit", qzrad::unitSymbol(unit_)},
                {"min", number(qzrad::fromCelsius(r.whole.minC, unit_))},
                {"max", number(qzrad::fromCelsius(r.whole.maxC, unit_))},
                {"mean", number(qzrad::fromCelsius(r.whole.meanC, unit_))},
                {"min_at", {r.whole.minAt.x, r.whole.minAt.y}},
                {"max_at", {r.whole.maxAt.x, r.whole.maxAt.y}},
                {"below_range_pixels", r.whole.belowRange},
                {"above_range_pixels", r.whole.aboveRange},
                {"regions", regions},
                {"alarms_active", active}};
    }

    // {"type":"event","event":"start","rule":..,"text":..,"region":..,
    //  "statistic":..,"value":..,"threshold":..,"unit":..,"frame":..,"time_s":..}
    json event(const qzrad::AlarmEvent &e) const {
        const json body = qzrad::toJson(e, unit_);
        json j = {{"type", "event"}};
        j.update(body);
        return j;
    }

    json end(uint64_t frames, uint64_t events, const std::string &reason, const std::optional<qzrad::live::MqttCounters> &c,
             const std::optional<qzrad::live::FlushResult> &flushed) const {
        json j = {{"type", "end"}, {"frames", frames}, {"events", events}, {"stopped_by", reason}};
        if (c) {
            j["mqtt"] = {{"stats_published", c->statsPublished},
                         {"stats_skipped", c->statsSkipped},
                         {"stats_dropped", c->statsDropped},
                         {"alarms_acknowledged", c->alarmsPublished},
                         {"alarms_dropped", c->alarmsDropped},
                         {"alarms_undelivered", flushed ? flushed->alarmsUndelivered : c->queuedAlarms},
                         {"reconnects", c->reconnects}};
        }
        return j;
    }

private:
    static json number(double v) { return std::isfinite(v) ? json(v) : json(nullptr); }
    qzrad::Unit unit_;
};

} // namespace qztool
