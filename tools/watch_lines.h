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
#include "qzrad/outputs.hpp"
#include "qzrad/regions.hpp"
#include "qzrad/session.hpp"
#include "qzrad/units.hpp"

namespace qztool {

class WatchLines {
public:
    using json = nlohmann::json;
    explicit WatchLines(qzrad::Unit unit, int width = 0, int height = 0) {
        context_.unit = unit;
        context_.width = width;
        context_.height = height;
    }

    json provenance(const qzrad::Provenance &fields, const std::string &source, int width, int height, double frameRate,
                    const qzrad::SessionSetup &setup) const {
        json regions = json::array(), rules = json::array();
        for (const qzrad::Region &r : setup.regions) regions.push_back({{"name", r.name}, {"kind", qzrad::regionKindName(r.kind)}});
        for (const qzrad::AlarmRule &r : setup.rules) rules.push_back({{"name", r.name}, {"text", r.text}});
        return {{"type", "provenance"}, {"provenance", json::parse(qzrad::provenanceJson(fields))}, {"source", source}, {"width", width},
                {"height", height}, {"frame_rate", number(frameRate > 0 ? frameRate : NAN)}, {"unit", qzrad::unitSymbol(context_.unit)},
                {"regions", regions}, {"rules", rules}};
    }

    // {"type":"stats", then the frame's summary as every output writes it
    // (qzrad::frameSummaryJson): "frame", "time_s", "held", "unit", "min",
    // "max", "mean", "min_at", "max_at", "below_range_pixels",
    // "above_range_pixels", "spots", "regions", "alarms_active"}
    json stats(const qzrad::FrameResult &r, const std::vector<std::string> &active) const {
        qzrad::FrameOutput f;
        f.result = &r;
        f.activeAlarms = active;
        return json::parse(qzrad::frameSummaryJson(f, context_, R"({"type":"stats"})"));
    }

    // {"type":"event","event":"start","rule":..,"text":..,"region":..,
    //  "statistic":..,"value":..,"threshold":..,"unit":..,"frame":..,"time_s":..}
    json event(const qzrad::AlarmEvent &e) const {
        json j = {{"type", "event"}};
        j.update(json::parse(qzrad::toJson(e, context_.unit)));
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
    qzrad::OutputContext context_;
};

} // namespace qztool
