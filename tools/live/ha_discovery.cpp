/*
 * Turns region statistics and alarm rules into the topics and JSON payloads that Home Assistant's
 * MQTT discovery reads, and each frame's results into plain text values. parsePublishList checks
 * the requested statistics against the regions, and its result is what the HaDiscovery constructor
 * expects. The constructor fixes the prefixes, the node id and one id per rule, and the const
 * methods derive their topics from these. Nothing here talks to a broker: callers get topic and
 * payload pairs, plus a filter and callback for clearing outdated configurations.
 */
#include "ha_discovery.h"


#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <set>
#include <stdexcept>

namespace qzrad::live {

namespace {

using json = nlohmann::json;

// The names parsePublishList accepts. A name added here also needs a branch in statisticC, which
// would otherwise return the standard deviation for it.
const std::vector<std::string> kStatistics = {"value", "min", "max", "mean", "median", "std"};

double statisticC(const qzrad::RegionStats &s, const std::string &stat) {
    if (stat == "value") return s.valueC;
    if (stat == "min") return s.minC;
    if (stat == "max") return s.maxC;
    if (stat == "mean") return s.meanC;
    if (stat == "median") return s.medianC;
    return s.stdC;
}

// Home Assistant's spelling of the temperature units.
const char *haUnit(qzrad::Unit u) {
    switch (u) {
    case qzrad::Unit::Kelvin: return "K";
    case qzrad::Unit::Fahrenheit: return "\u00b0F";
    default: return "\u00b0C";
    }
}

} // namespace

// Works byte by byte, so different texts can give the same id: "Door 1" and "door-1" both become
// "door_1". The unsigned char matters because std::isalnum is undefined for negative values. Empty
// text gives "_", so a topic level built from it is not empty.
std::string haId(const std::string &text) {
    std::string out;
    for (unsigned char c : text) out += std::isalnum(c) ? static_cast<char>(std::tolower(c)) : '_';
    return out.empty() ? "_" : out;
}

std::vector<HaStatistic> parsePublishList(const std::string &text, const std::vector<qzrad::Region> &regions) {
    std::vector<HaStatistic> out;
    if (text.empty()) {
        for (const qzrad::Region &r : regions) out.push_back({r.name, "value"});
        return out;
    }
    std::set<std::pair<std::string, std::string>> seen;
    size_t at = 0;
    // The <= lets a trailing comma produce one last empty item, which is then rejected: for
    // "a.max," the comma is at 5, at becomes 6, the size, and the item is "". Without a further
    // comma, at moves past the size and ends the loop.
    while (at <= text.size()) {
        const size_t comma = text.find(',', at);
        const std::string item = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        at = comma == std::string::npos ? text.size() + 1 : comma + 1;
        // Splitting at the last dot allows dots in region names: "a.b.max" is region "a.b" with
        // statistic "max".
        const size_t dot = item.rfind('.');
        if (item.empty() || dot == std::string::npos || dot == 0 || dot + 1 == item.size())
            throw std::invalid_argument("--publish \"" + item + "\": expected REGION.STATISTIC, e.g. door.max");
        HaStatistic s{item.substr(0, dot), item.substr(dot + 1)};
        if (std::none_of(regions.begin(), regions.end(), [&](const qzrad::Region &r) { return r.name == s.region; }))
            throw std::invalid_argument("--publish \"" + item + "\": no region \"" + s.region + "\" (give it with --roi)");
        if (std::find(kStatistics.begin(), kStatistics.end(), s.statistic) == kStatistics.end())
            throw std::invalid_argument("--publish \"" + item + "\": the statistic is one of value, min, max, mean, median, std");
        // A repeated entry is dropped without error, and the first occurrence keeps its place in
        // the order.
        if (seen.insert({s.region, s.statistic}).second) out.push_back(s);
    }
    return out;
}

HaDiscovery::HaDiscovery(std::string discoveryPrefix, std::string topicPrefix, HaDevice device, std::vector<HaStatistic> statistics,
                         const std::vector<qzrad::AlarmRule> &rules, qzrad::Unit unit)
    : disc_(std::move(discoveryPrefix)), topicPrefix_(std::move(topicPrefix)), device_(std::move(device)), stats_(std::move(statistics)),
      unit_(unit) {
    while (!disc_.empty() && disc_.back() == '/') disc_.pop_back();
    // The explicit length 3 keeps the NUL in the searched set; without it the string would end
    // after '#'.
    if (disc_.empty() || disc_.find_first_of(std::string("+#\0", 3)) != std::string::npos)
        throw std::invalid_argument("--mqtt-discovery \"" + disc_ + "\": the prefix must be a topic without wildcards");
    node_ = haId(topicPrefix_);
    std::set<std::string> taken;
    for (const qzrad::AlarmRule &r : rules) {
        std::string id = haId(r.name);
        // Rules whose names reduce to the same id get a number: "Hot 1" and "hot-1" become "hot_1"
        // and "hot_1_2". The suffix depends on the order of the rules, so reordering such rules
        // swaps their topics.
        for (int n = 2; !taken.insert(id).second; ++n) id = haId(r.name) + "_" + std::to_string(n);
        rules_.push_back(r.name);
        ruleIds_.push_back(id);
    }
}

// The identifier is the same in each configuration, which is how Home Assistant groups the
// entities under one device.
json HaDiscovery::deviceJson() const {
    json d = {{"identifiers", json::array({"qzrad_" + node_})}, {"name", device_.name}, {"manufacturer", "qzrad"}};
    if (!device_.model.empty()) d["model"] = device_.model;
    if (!device_.swVersion.empty()) d["sw_version"] = device_.swVersion;
    return d;
}

// Shared by configs and states, so the announced state_topic and the topic the values go to stay
// equal.
std::string HaDiscovery::sensorId(const HaStatistic &s) const { return haId(s.region) + "_" + s.statistic; }

std::vector<std::pair<std::string, std::string>> HaDiscovery::configs() const {
    std::vector<std::pair<std::string, std::string>> out;
    const json avail = {{"availability_topic", availabilityTopic()}, {"payload_available", "online"}, {"payload_not_available", "offline"}};
    for (const HaStatistic &s : stats_) {
        const std::string id = sensorId(s);
        json c = {{"name", s.region + " " + s.statistic},
                  {"unique_id", node_ + "_" + id},
                  {"state_topic", topicPrefix_ + "/sensor/" + id},
                  {"unit_of_measurement", haUnit(unit_)},
                  {"device_class", "temperature"},
                  {"state_class", "measurement"},
                  {"suggested_display_precision", 1},
                  {"device", deviceJson()}};
        c.update(avail);
        out.emplace_back(disc_ + "/sensor/" + node_ + "/" + id + "/config", c.dump());
    }
    // rules_ and ruleIds_ run in parallel: index i is the same rule in both.
    for (size_t i = 0; i < rules_.size(); ++i) {
        json c = {{"name", "alarm " + rules_[i]},
                  {"unique_id", node_ + "_alarm_" + ruleIds_[i]},
                  {"state_topic", alarmTopic(rules_[i])},
                  {"payload_on", "ON"},
                  {"payload_off", "OFF"},
                  {"device_class", "problem"},
                  {"device", deviceJson()}};
        c.update(avail);
        out.emplace_back(disc_ + "/binary_sensor/" + node_ + "/alarm_" + ruleIds_[i] + "/config", c.dump());
    }
    return out;
}

// Each '+' matches exactly one topic level: the first covers sensor and binary_sensor, the second
// the entity id.
std::string HaDiscovery::configFilter() const { return disc_ + "/+/" + node_ + "/+/config"; }

// Compares topics only, so a configuration whose JSON changed under the same topic is not stale.
// Any topic outside configs() counts as stale, so the input must be limited to this node, as
// configFilter does.
std::vector<std::string> HaDiscovery::stale(const std::vector<std::string> &retained) const {
    std::set<std::string> current;
    for (const auto &c : configs()) current.insert(c.first);
    std::vector<std::string> out;
    for (const std::string &t : retained)
        if (!current.count(t)) out.push_back(t);
    return out;
}

std::vector<std::pair<std::string, std::string>> HaDiscovery::states(const qzrad::FrameResult &r) const {
    std::vector<std::pair<std::string, std::string>> out;
    if (r.held) return out;
    for (const HaStatistic &s : stats_) {
        const qzrad::RegionStats *rs = r.regions.find(s.region);
        if (!rs) continue;
        const double c = statisticC(*rs, s.statistic);
        if (!std::isfinite(c)) continue;
        // A standard deviation is a difference, so it takes the scale but not the offset of the
        // unit: 2 degC of spread is 3.6 degF, while a temperature of 2 degC is 35.6 degF.
        const double v = s.statistic == "std" ? qzrad::differenceFromCelsius(c, unit_) : qzrad::fromCelsius(c, unit_);
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.2f", v);
        out.emplace_back(topicPrefix_ + "/sensor/" + sensorId(s), buf);
    }
    return out;
}

// Looks up the rule's original name, not its id, because the id may carry a suffix that the name
// alone does not reveal. An unknown name throws.
std::string HaDiscovery::alarmTopic(const std::string &rule) const {
    for (size_t i = 0; i < rules_.size(); ++i)
        if (rules_[i] == rule) return topicPrefix_ + "/binary_sensor/" + ruleIds_[i];
    throw std::invalid_argument("no alarm rule \"" + rule + "\"");
}

MqttOptions::RetainedCleanup HaDiscovery::cleanup() const {
    MqttOptions::RetainedCleanup c;
    c.filter = configFilter();
    // A copy: the publisher's network thread may outlive this object.
    c.stale = [self = *this](const std::vector<std::string> &retained) { return self.stale(retained); };
    return c;
}

} // namespace qzrad::live
