// A real Mosquitto broker for the MQTT tests, on 127.0.0.1 and a free port,
// and a subscriber that records what reaches it.
#pragma once

#include <mosquitto.h>
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace qztest {

// Its own temporary folder holds the configuration, the password file, the
// log and the persistence file. With `persistence` the broker keeps the
// subscriptions and queued messages of clean-session-off clients across a
// stop() and start(), so a subscriber misses nothing while it reconnects.
class MosquittoBroker {
public:
    struct Config {
        std::vector<std::pair<std::string, std::string>> users;  // none: anonymous
        bool persistence = true;
        // TLS listener instead of plain TCP (files in PEM).
        std::string caFile, certFile, keyFile;
    };
    // QoS 1 messages the broker sends a subscriber before it waits for their
    // acknowledgements (set in its configuration): at most this many are
    // delivered again after a subscriber's connection ends.
    static constexpr int kInflightToSubscriber = 20;

    explicit MosquittoBroker(Config config);
    MosquittoBroker() : MosquittoBroker(Config{}) {}
    ~MosquittoBroker();

    // Starts the broker and waits until it accepts connections on the port.
    void start();
    // SIGTERM and wait: the broker saves its persistence file on the way out.
    // A frozen broker ends without reading what reached its sockets.
    void stop();
    // SIGSTOP: connections stay open, nothing is read or acknowledged.
    void freeze();
    bool running() const { return pid_ > 0; }
    int port() const { return port_; }
    const std::string &dir() const { return dir_; }
    std::string log() const;

private:
    Config config_;
    std::string dir_;
    int port_ = 0;
    pid_t pid_ = -1;
};

// A port on 127.0.0.1 with no listener at the moment.
int freePort();

struct ReceivedMessage {
    std::string topic;
    std::string payload;
    bool retained = false;
};

// A libmosquitto subscriber with its own network thread. With
// cleanSession=false and a fixed client id it resumes its session on a
// persistent broker.
class Subscriber {
public:
    Subscriber(int port, std::string clientId, bool cleanSession, std::string topicFilter,
               std::string user = "", std::string password = "");
    ~Subscriber();

    // Disconnects and ends the network thread: everything that reached this
    // subscriber until then stays in messages(), nothing arrives later.
    void stop();
    // Waits for the subscription to be acknowledged.
    bool ready(std::chrono::milliseconds timeout);
    std::vector<ReceivedMessage> messages() const;
    // Waits until pred(messages) holds; false on timeout.
    bool waitFor(const std::function<bool(const std::vector<ReceivedMessage> &)> &pred,
                 std::chrono::milliseconds timeout) const;

private:
    static void onConnect(mosquitto *, void *, int);
    static void onSubscribe(mosquitto *, void *, int, int, const int *);
    static void onMessage(mosquitto *, void *, const mosquitto_message *);

    mosquitto *mosq_ = nullptr;
    std::string filter_;
    mutable std::mutex m_;
    mutable std::condition_variable cv_;
    bool subscribed_ = false;
    std::vector<ReceivedMessage> messages_;
};

} // namespace qztest
