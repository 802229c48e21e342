// Home Assistant's MQTT discovery for `qzrad watch --mqtt-discovery`: the
// camera announces itself as one device with a temperature sensor per
// region statistic asked for and a binary sensor per alarm rule, so that Home
// Assistant lists them without any configuration.
//
// Topics (DISC the discovery prefix, default "homeassistant"; PREFIX the
// watch topic prefix, default "qzrad"; NODE the prefix made topic-safe):
//   DISC/sensor/NODE/REGION_STAT/config        retained configuration
//   DISC/binary_sensor/NODE/alarm_RULE/config  retained configuration
//   PREFIX/sensor/REGION_STAT                  the value, plain text ("23.41")
//   PREFIX/binary_sensor/RULE                  "ON" / "OFF", retained
//   PREFIX/status                              availability (online/offline)
// Configurations of this node that the broker still holds but the setup no
// longer has (a region removed) are cleared with an empty retained message.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "mqtt_publisher.h"
#include "qzrad/alarms.hpp"
#include "qzrad/regions.hpp"
#include "qzrad/session.hpp"
#include "qzrad/units.hpp"

namespace qzrad::live {

// One statistic of one region: "door.max".
struct HaStatistic {
    std::string region;
    std::string statistic;   // value, min, max, mean, median, std
};

// "door.max,door.mean" against the regions of the setup; empty: each
// region's main value. Throws std::invalid_argument naming the entry.
std::vector<HaStatistic> parsePublishList(const std::string &text, const std::vector<qzrad::Region> &regions);

// Lowercase letters, digits and '_' only (others become '_'), for topics and ids.
std::string haId(const std::string &text);

struct HaDevice {
    std::string name;          // "qzrad qzrad"
    std::string model;         // the calibration's camera model
    std::string swVersion;     // the host library's version
};

class HaDiscovery {
public:
    HaDiscovery(std::string discoveryPrefix, std::string topicPrefix, HaDevice device, std::vector<HaStatistic> statistics,
                const std::vector<qzrad::AlarmRule> &rules, qzrad::Unit unit);

    // The retained configurations, topic and JSON text.
    std::vector<std::pair<std::string, std::string>> configs() const;
    // The filter that matches every configuration topic of this node.
    std::string configFilter() const;
    // Of `retained` (configuration topics the broker holds for this node),
    // those the setup no longer has.
    std::vector<std::string> stale(const std::vector<std::string> &retained) const;
    // For the publisher: clear the stale configurations on its first
    // connection (configFilter, stale).
    MqttOptions::RetainedCleanup cleanup() const;

    // The plain values of one frame (none for a held frame or a value that
    // is not a number).
    std::vector<std::pair<std::string, std::string>> states(const qzrad::FrameResult &r) const;
    // The state topic of a rule's binary sensor.
    std::string alarmTopic(const std::string &rule) const;
    const std::vector<std::string> &ruleNames() const { return rules_; }
    std::string availabilityTopic() const { return topicPrefix_ + "/status"; }

private:
    std::string disc_, topicPrefix_, node_;
    HaDevice device_;
    std::vector<HaStatistic> stats_;
    std::vector<std::string> rules_;
    std::vector<std::string> ruleIds_;
    qzrad::Unit unit_;
    nlohmann::json deviceJson() const;
    std::string sensorId(const HaStatistic &s) const;
};

} // namespace qzrad::live
