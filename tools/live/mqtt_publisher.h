// The MQTT publisher of `qzrad watch`: per-frame region statistics and alarm
// events go to a broker without ever holding up the measuring thread.
//
// Topics under the prefix (default "qzrad"):
//   <prefix>/stats   statistics JSON, QoS 0, not retained; the first thing
//                    dropped when the broker is slow or away
//   <prefix>/alarm   every alarm event JSON, QoS 1, not retained
//   <prefix>/status  "online" after each connection, "offline" on a clean stop
//                    and as the last will when the connection dies; retained
//
// Every published object gets a "seq" member (one counter for statistics, one
// for alarm events, both from 1), so a subscriber sees gaps in the statistics
// and drops the duplicates QoS 1 allows in the alarm events.
//
// Delivery rules:
// - publishStats()/publishAlarm() only queue; a network thread of the
//   publisher connects, sends and reconnects. They never block on the network.
// - The queue is kept in order. Above `queueLimit` entries the oldest
//   statistics entry is dropped for every new entry. When only alarm events
//   are left they are kept beyond `queueLimit`, up to `alarmHardLimit` alarm
//   events waiting or in flight, however many statistics arrive meanwhile; an
//   alarm event beyond that bound is refused (publishAlarm returns 0, it is
//   not queued), counted once in alarmsDropped and reported on the log (the
//   first refusal and every thousandth), never dropped silently.
// - An alarm event counts as delivered when the broker's PUBACK arrived. Those
//   sent but not acknowledged when a connection is lost go back to the head of
//   the queue and are sent again after reconnecting, ahead of everything queued
//   later: duplicates occur only for events in flight at the loss (at most
//   `maxInflight`), and the first copies arrive in sequence order.
// - Reconnection waits `reconnectDelay`, doubling after every failed attempt
//   up to `reconnectDelayMax`, and starts again from `reconnectDelay` once a
//   connection is accepted. Each connection is a fresh MQTT session (clean
//   session): the publisher, not the broker, keeps what is undelivered.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace qzrad::live {

// A refused option, an unreadable or unsafe credentials file, a TLS file that
// cannot be used, or a broker that refused the connection. One line, naming
// the cause.
class MqttError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct BrokerAddress {
    std::string host;
    std::optional<int> port;  // absent when the text named none
};

// "HOST", "HOST:PORT", "[IPV6]" or "[IPV6]:PORT"; port 1..65535 in decimal.
// Throws MqttError ("--mqtt '::1': put an IPv6 address in brackets, e.g.
// [::1]:1883").
BrokerAddress parseBrokerAddress(std::string_view text);

struct MqttCredentials {
    std::string user;
    std::optional<std::string> password;
};

// Reads a credentials file: either one line "user:password" (split at the
// first colon, so the password may contain colons) or two lines, the user
// name then the password. A trailing line end and a CR before it are ignored;
// lines after the second are refused. The file must not be readable or
// writable by group or others (chmod 600), like an ssh key.
// Throws MqttError naming the file and the problem.
MqttCredentials readCredentialsFile(const std::string &path);

// QZRAD_MQTT_USER and QZRAD_MQTT_PASSWORD; std::nullopt when neither is set.
// A password without a user name is refused (MqttError).
std::optional<MqttCredentials> credentialsFromEnvironment();

struct MqttOptions {
    std::string host = "127.0.0.1";
    std::optional<int> port;        // default 1883, or 8883 with TLS
    std::string topicPrefix = "qzrad";
    std::string clientId;           // default "qzrad-watch-<host name>-<pid>"
    int keepaliveSeconds = 30;

    // Statistics are published at most this many times per second (further
    // calls are skipped and counted); 0 publishes every frame.
    double statsRate = 0;

    // TLS: on when `tls` is set or any TLS file is named. Without a CA file or
    // directory the system's certificate authorities are used.
    bool tls = false;
    std::string caFile;
    std::string caPath;
    std::string certFile;           // client certificate, with keyFile
    std::string keyFile;
    bool tlsInsecure = false;       // skip the host name check (testing only)

    // Credentials: the file when named, otherwise the environment, otherwise
    // none. Never from the command line.
    std::string credentialsFile;
    std::optional<MqttCredentials> credentials;  // set directly (tests, API)

    std::size_t queueLimit = 10000;      // soft bound, entries
    std::size_t alarmHardLimit = 100000; // alarm events kept at most
    int maxInflight = 20;                // alarm events sent and not acknowledged

    std::chrono::milliseconds reconnectDelay{500};
    std::chrono::milliseconds reconnectDelayMax{30000};
    // A connection attempt that has no answer from the broker by then is
    // abandoned and retried.
    std::chrono::milliseconds connectTimeout{10000};

    // Retained messages (topic, payload; an empty payload clears a retained
    // message) published at QoS 1 after every accepted connection, before
    // "online": Home Assistant's discovery configurations.
    std::vector<std::pair<std::string, std::string>> retainedOnConnect;

    // Retained messages to clear, looked up on the publisher's own
    // connection: after the first accepted connection, before
    // retainedOnConnect, the retained messages the broker holds under `filter`
    // are read and those `stale` picks from their topics are cleared (an empty
    // retained message at QoS 1). Done once; a connection lost during the
    // look-up repeats it on the next one, a broker that does not answer within
    // `timeout` is logged and the look-up given up. Measuring never waits for
    // it; flush() does while connected.
    struct RetainedCleanup {
        std::string filter;
        std::function<std::vector<std::string>(const std::vector<std::string> &)> stale;
        std::chrono::milliseconds timeout{5000};
    };
    std::optional<RetainedCleanup> cleanupOnConnect;

    // Connection state changes and losses, one line each, from the network
    // thread (a refused alarm event from the publishing thread). Default:
    // "qzrad: mqtt: <line>" on standard error.
    std::function<void(const std::string &)> log;
};

struct MqttCounters {
    uint64_t statsPublished = 0;   // handed to the socket (QoS 0)
    uint64_t statsSkipped = 0;     // above statsRate
    uint64_t statsDropped = 0;     // dropped from the queue under pressure
    uint64_t alarmsPublished = 0;  // acknowledged by the broker
    uint64_t alarmsDropped = 0;    // refused beyond alarmHardLimit
    uint64_t queued = 0;           // waiting or in flight now
    uint64_t queuedAlarms = 0;     // alarm events waiting or in flight now
    uint64_t alarmsInFlight = 0;   // sent, PUBACK not yet received
    uint64_t reconnects = 0;       // connections accepted after the first
    bool connected = false;
};

struct FlushResult {
    bool complete = false;           // every alarm event acknowledged
    uint64_t alarmsUndelivered = 0;  // queued or unacknowledged at the stop
};

class MqttPublisher {
public:
    // Checks the options (throws MqttError for a bad host or port, a TLS file
    // that cannot be read, a missing key or certificate, unreadable
    // credentials) and starts connecting in the background: it returns at
    // once, whether the broker answers or not.
    explicit MqttPublisher(MqttOptions options);
    // Stops without waiting for the queue (see flush); a clean disconnect
    // when connected. Undelivered alarm events are reported on the log.
    ~MqttPublisher();
    MqttPublisher(const MqttPublisher &) = delete;
    MqttPublisher &operator=(const MqttPublisher &) = delete;

    // Waits for the first accepted connection. True when connected, false
    // when the broker did not answer in time (the publisher keeps trying).
    // Throws MqttError when the broker refused the connection (bad user name
    // or password, not authorised, client id refused) or TLS failed, so that
    // a command can stop at start-up instead of retrying for ever. A zero
    // timeout only asks: a command that measures while the publisher
    // connects asks once per frame until it is connected.
    bool waitConnected(std::chrono::milliseconds timeout);

    // Queues one statistics object; returns its sequence number, 0 when it
    // was skipped by the rate limit or after flush(). `stats` must be a JSON
    // object; "seq" is added.
    uint64_t publishStats(nlohmann::json stats);
    // Queues one alarm event; returns its sequence number, 0 when refused
    // beyond alarmHardLimit or after flush().
    uint64_t publishAlarm(nlohmann::json event);

    // Queues a plain message for a topic of its own (a Home Assistant state).
    // `reliable`: QoS 1, kept in order with the alarm events and waited for
    // by flush(); else QoS 0 with the statistics, dropped first. Not counted
    // as statistics or alarm events. False after flush().
    bool publishMessage(std::string topic, std::string payload, bool reliable, bool retain);

    // For a clean stop: waits up to `timeout` for every queued alarm event to
    // be acknowledged (reconnecting at once if the broker is away), publishes
    // "offline" and disconnects. Later publish calls are ignored.
    FlushResult flush(std::chrono::milliseconds timeout);

    MqttCounters counters() const;
    // "127.0.0.1:1883" as connected to.
    std::string endpoint() const;
    // The last connection problem, empty when none since the last connection.
    std::string lastError() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace qzrad::live
