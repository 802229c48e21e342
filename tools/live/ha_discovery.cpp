#include "ha_discovery.h"

#include <mosquitto.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>

namespace qzrad::live {

namespace {

using json = nlohmann::json;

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
    while (at <= text.size()) {
        const size_t comma = text.find(',', at);
        const std::string item = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        at = comma == std::string::npos ? text.size() + 1 : comma + 1;
        const size_t dot = item.rfind('.');
        if (item.empty() || dot == std::string::npos || dot == 0 || dot + 1 == item.size())
            throw std::invalid_argument("--publish \"" + item + "\": expected REGION.STATISTIC, e.g. door.max");
        HaStatistic s{item.substr(0, dot), item.substr(dot + 1)};
        if (std::none_of(regions.begin(), regions.end(), [&](const qzrad::Region &r) { return r.name == s.region; }))
            throw std::invalid_argument("--publish \"" + item + "\": no region \"" + s.region + "\" (give it with --roi)");
        if (std::find(kStatistics.begin(), kStatistics.end(), s.statistic) == kStatistics.end())
            throw std::invalid_argument("--publish \"" + item + "\": the statistic is one of value, min, max, mean, median, std");
        if (seen.insert({s.region, s.statistic}).second) out.push_back(s);
    }
    return out;
}

HaDiscovery::HaDiscovery(std::string discoveryPrefix, std::string topicPrefix, HaDevice device, std::vector<HaStatistic> statistics,
                         const std::vector<qzrad::AlarmRule> &rules, qzrad::Unit unit)
    : disc_(std::move(discoveryPrefix)), topicPrefix_(std::move(topicPrefix)), device_(std::move(device)), stats_(std::move(statistics)),
      unit_(unit) {
    while (!disc_.empty() && disc_.back() == '/') disc_.pop_back();
    if (disc_.empty() || disc_.find_first_of(std::string("+#\0", 3)) != std::string::npos)
        throw std::invalid_argument("--mqtt-discovery \"" + disc_ + "\": the prefix must be a topic without wildcards");
    node_ = haId(topicPrefix_);
    std::set<std::string> taken;
    for (const qzrad::AlarmRule &r : rules) {
        std::string id = haId(r.name);
        for (int n = 2; !taken.insert(id).second; ++n) id = haId(r.name) + "_" + std::to_string(n);
        rules_.push_back(r.name);
        ruleIds_.push_back(id);
    }
}

json HaDiscovery::deviceJson() const {
    json d = {{"identifiers", json::array({"qzrad_" + node_})}, {"name", device_.name}, {"manufacturer", "qzrad"}};
    if (!device_.model.empty()) d["model"] = device_.model;
    if (!device_.swVersion.empty()) d["sw_version"] = device_.swVersion;
    return d;
}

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

std::string HaDiscovery::configFilter() const { return disc_ + "/+/" + node_ + "/+/config"; }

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
        const double v = s.statistic == "std" ? qzrad::differenceFromCelsius(c, unit_) : qzrad::fromCelsius(c, unit_);
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.2f", v);
        out.emplace_back(topicPrefix_ + "/sensor/" + sensorId(s), buf);
    }
    return out;
}

std::string HaDiscovery::alarmTopic(const std::string &rule) const {
    for (size_t i = 0; i < rules_.size(); ++i)
        if (rules_[i] == rule) return topicPrefix_ + "/binary_sensor/" + ruleIds_[i];
    throw std::invalid_argument("no alarm rule \"" + rule + "\"");
}

// ---- What the broker holds -------------------------------------------------

namespace {

struct Scan {
    std::string probe;
    int filterMid = -1;
    bool subscribed = false, done = false, connected = false;
    int connack = -1;
    std::vector<std::string> topics;
};

void onConnect(mosquitto *, void *obj, int rc) {
    auto *s = static_cast<Scan *>(obj);
    s->connack = rc;
    s->connected = rc == 0;
}

void onSubscribe(mosquitto *m, void *obj, int mid, int, const int *) {
    auto *s = static_cast<Scan *>(obj);
    if (mid != s->filterMid) return;
    s->subscribed = true;
    // The broker sends the retained messages of a subscription before it
    // handles our next packet: when this one comes back, all have arrived.
    mosquitto_publish(m, nullptr, s->probe.c_str(), 1, "1", 0, false);
}

void onMessage(mosquitto *, void *obj, const mosquitto_message *msg) {
    auto *s = static_cast<Scan *>(obj);
    if (s->probe == msg->topic) {
        s->done = true;
        return;
    }
    if (msg->retain && msg->payloadlen > 0) s->topics.emplace_back(msg->topic);
}

struct MosqDeleter {
    void operator()(mosquitto *m) const { mosquitto_destroy(m); }
};

} // namespace

std::vector<std::string> retainedTopics(const MqttOptions &o, const std::string &filter, std::chrono::milliseconds timeout) {
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
    Scan scan;
    scan.probe = o.topicPrefix + "/discovery-probe/" + std::to_string(::getpid());
    std::unique_ptr<mosquitto, MosqDeleter> owner(mosquitto_new(nullptr, true, &scan));
    if (!owner) throw MqttError("cannot create an MQTT client");
    mosquitto *m = owner.get();
    mosquitto_int_option(m, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_connect_callback_set(m, onConnect);
    mosquitto_subscribe_callback_set(m, onSubscribe);
    mosquitto_message_callback_set(m, onMessage);
    std::optional<MqttCredentials> creds = o.credentials;
    if (!creds && !o.credentialsFile.empty()) creds = readCredentialsFile(o.credentialsFile);
    if (!creds) creds = credentialsFromEnvironment();
    if (creds) mosquitto_username_pw_set(m, creds->user.c_str(), creds->password ? creds->password->c_str() : nullptr);
    const bool tls = o.tls || !o.caFile.empty() || !o.caPath.empty() || !o.certFile.empty();
    if (tls) {
        const bool ownCa = !o.caFile.empty() || !o.caPath.empty();
        if (!ownCa) mosquitto_int_option(m, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
        if (mosquitto_tls_set(m, o.caFile.empty() ? nullptr : o.caFile.c_str(),
                              ownCa ? (o.caPath.empty() ? nullptr : o.caPath.c_str()) : "/etc/ssl/certs",
                              o.certFile.empty() ? nullptr : o.certFile.c_str(), o.keyFile.empty() ? nullptr : o.keyFile.c_str(),
                              nullptr) != MOSQ_ERR_SUCCESS)
            throw MqttError("TLS files refused");
        mosquitto_tls_insecure_set(m, o.tlsInsecure);
    }
    const int port = o.port ? *o.port : (tls ? 8883 : 1883);
    int rc = mosquitto_connect(m, o.host.c_str(), port, 10);
    if (rc != MOSQ_ERR_SUCCESS)
        throw MqttError("cannot connect to " + o.host + ":" + std::to_string(port) + ": " +
                        (rc == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(rc)));
    const auto end = std::chrono::steady_clock::now() + timeout;
    bool asked = false;
    while (!scan.done && std::chrono::steady_clock::now() < end) {
        rc = mosquitto_loop(m, 20, 1);
        if (rc != MOSQ_ERR_SUCCESS) throw MqttError(std::string("the connection was lost: ") + mosquitto_strerror(rc));
        if (scan.connack > 0) throw MqttError(std::string("the broker refused the connection: ") + mosquitto_connack_string(scan.connack));
        if (scan.connected && !asked) {
            asked = true;
            mosquitto_subscribe(m, nullptr, scan.probe.c_str(), 0);
            mosquitto_subscribe(m, &scan.filterMid, filter.c_str(), 0);
        }
    }
    mosquitto_disconnect(m);
    if (!scan.done) throw MqttError("the broker did not answer within " + std::to_string(timeout.count()) + " ms");
    return scan.topics;
}

} // namespace qzrad::live
