// The MQTT publisher: a queue filled by the measuring thread and a network
// thread that owns the libmosquitto client.
//
// The network thread drives libmosquitto itself (mosquitto_loop with a short
// timeout) instead of the library's threaded loop, and creates a fresh client
// for every connection. That keeps everything undelivered in one place, our
// queue: libmosquitto would otherwise hold its own copies of unacknowledged
// messages across a reconnect and send them a second time after ours.
#include "mqtt_publisher.h"

#include <mosquitto.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <iostream>
#include <mutex>
#include <thread>

#include "qzrad/counted.hpp"

namespace qzrad::live {

namespace {

using Clock = std::chrono::steady_clock;

// libmosquitto needs one mosquitto_lib_init per process before a client is created. The once_flag
// lets several publishers be constructed, even at the same time, and still initialise it a single
// time.
void initLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

// The process id keeps two processes on one host apart: a broker closes the older connection when
// a second client arrives with the same id.
std::string defaultClientId() {
    char host[256] = {};
    // One byte less than the buffer is offered because gethostname may leave a truncated name
    // without a terminator. The last byte stays zero from the initialiser, so the name always
    // ends.
    if (gethostname(host, sizeof host - 1) != 0) std::strcpy(host, "host");
    return "qzrad-watch-" + std::string(host) + "-" + std::to_string(getpid());
}

std::string inQuotes(const std::string &text) { return "'" + text + "'"; }

// Checks a configured file in the constructor, so that a bad path is reported with its name at
// start-up and not as a TLS failure on the network thread. An empty path means the option was not
// given and passes.
void checkReadableFile(const std::string &path, const char *what) {
    if (path.empty()) return;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        throw MqttError(std::string("cannot read TLS ") + what + " " + inQuotes(path) + ": " +
                        std::strerror(errno));
    // The type is checked before the file is opened, because fopen on a FIFO would block until a
    // writer appears.
    if (!S_ISREG(st.st_mode))
        throw MqttError(std::string("TLS ") + what + " " + inQuotes(path) + " is not a regular file");
    // stat succeeds without read permission on the file itself, so a trial open is what shows that
    // this user can read it.
    if (std::FILE *f = std::fopen(path.c_str(), "rb"))
        std::fclose(f);
    else
        throw MqttError(std::string("cannot read TLS ") + what + " " + inQuotes(path) + ": " +
                        std::strerror(errno));
}

void checkDirectory(const std::string &path, const char *what) {
    if (path.empty()) return;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        throw MqttError(std::string("cannot read TLS ") + what + " " + inQuotes(path) + ": " +
                        std::strerror(errno));
    if (!S_ISDIR(st.st_mode))
        throw MqttError(std::string("TLS ") + what + " " + inQuotes(path) + " is not a directory");
}

// Where Debian's OpenSSL keeps the system's certificate authorities; used
// when TLS is asked for without a CA file or directory.
constexpr const char *kSystemCaPath = "/etc/ssl/certs";

// One queued message. Two deques hold the entries, and `order` is what lets the network thread
// merge them back into the sequence in which they were queued. `seq` is the number already written
// into the payload.
struct Entry {
    uint64_t order = 0;  // position in the common queue order
    uint64_t seq = 0;
    std::string payload;
    std::string topic;   // empty: the statistics or alarm topic
    bool retain = false;
};

// What the outcome of one connection attempt or connection was.
struct SessionEnd {
    bool connected = false;  // a CONNACK accepted the connection
    std::string reason;      // why it ended (empty on a requested stop)
};

} // namespace

// Everything the network thread shares with the callers. The fields above the mutex are written by
// the constructor before the thread starts and are read without a lock afterwards. From
// `nextOrder` down to `cleanupPending`, and the three deques, access goes through `m` once the
// thread runs.
struct MqttPublisher::State {
    MqttOptions opt;
    int port = 1883;
    std::string statsTopic, alarmTopic, statusTopic;
    std::optional<MqttCredentials> credentials;
    Clock::duration statsInterval{0};

    mutable std::mutex m;
    std::condition_variable netWake;  // ends the back-off wait
    std::condition_variable changed;  // connection state and queue progress
    // Separate deques let the oldest statistics entry be dropped in one step even when alarm
    // events stand before it in the common order.
    std::deque<Entry> stats, alarms;
    std::deque<std::pair<int, Entry>> inflight;  // mid and alarm event, in order
    uint64_t nextOrder = 1, statsSeq = 0, alarmSeq = 0;
    MqttCounters c;
    bool everConnected = false, connected = false;
    std::string lastError;
    // Makes waitConnected throw and nothing more: run() keeps retrying regardless, and the next
    // accepted connection clears it.
    bool permanentError = false;
    // A stop goes through these in turn: `accepting` turns new entries away, `wakeNow` cuts a
    // running back-off short, and `stopNow` finally ends the session and the thread.
    bool accepting = true, stopNow = false, wakeNow = false;
    Clock::time_point flushDeadline{};
    bool haveLastStats = false;
    Clock::time_point lastStats{};
    bool softWarned = false;
    // Stays true until the look-up has been finished or given up and the announcement was accepted
    // by the library, so a connection lost before that repeats the whole step.
    bool cleanupPending = false;  // cleanupOnConnect not yet done
    std::thread thread;

    std::mutex logMutex;

    // Called without `m` held, so that a log callback may use counters() or lastError(), which
    // take that mutex. `logMutex` keeps lines from the network thread and the publishing threads
    // apart. It is not recursive: a callback must not cause another log line on its own thread.
    void log(const std::string &line) {
        std::lock_guard<std::mutex> lock(logMutex);
        if (opt.log)
            opt.log(line);
        else
            std::cerr << "qzrad: mqtt: " << line << std::endl;
    }

    std::string endpoint() const {
        // A colon in the host marks an IPv6 address, which needs brackets to stay distinct from
        // the port: host "::1" with port 1883 gives "[::1]:1883".
        std::string host = opt.host.find(':') != std::string::npos ? "[" + opt.host + "]" : opt.host;
        return host + ":" + std::to_string(port);
    }

    uint64_t enqueue(std::string payload, uint64_t seq, bool alarm, std::string topic = {}, bool retain = false);
    void run();
    SessionEnd session();
    int announce(mosquitto *mosq);
};

// --- the per-connection client --------------------------------------------

namespace {

// What the callbacks record about one client, for session() to act on after each mosquitto_loop.
// It lives on the stack of session(), and only the network thread touches it, so it needs no lock.
// A new connection starts from these initial values.
struct Connection {
    MqttPublisher::State *state = nullptr;
    mosquitto *mosq = nullptr;
    int connack = -1;             // CONNACK code, -1 before it arrived
    bool disconnected = false;
    // Message ids start at 1, so -1 matches no acknowledgement before "offline" has been
    // published.
    int offlineMid = -1;
    bool offlineAcked = false;
    std::string lastLibraryError;  // libmosquitto's own error log line (TLS)

    // The look-up of retained messages to clear (cleanupOnConnect).
    bool scanning = false, scanAnswered = false;
    std::string probe;
    int filterMid = -1;
    Clock::time_point scanDeadline{};
    std::vector<std::string> retained;
};

// libmosquitto's callbacks run on the network thread inside mosquitto_loop.
void onConnect(mosquitto *, void *obj, int rc) { static_cast<Connection *>(obj)->connack = rc; }

void onDisconnect(mosquitto *, void *obj, int) {
    static_cast<Connection *>(obj)->disconnected = true;
}

// The broker sends the retained messages of a subscription before it handles
// our next packet: when the probe published after the SUBACK comes back, all
// of them have arrived.
void onSubscribe(mosquitto *mosq, void *obj, int mid, int, const int *) {
    auto *conn = static_cast<Connection *>(obj);
    // Two subscriptions are made, for the probe and for the filter, and each gets a SUBACK. Only
    // the filter's may trigger the probe: an earlier one could bring the probe back before the
    // retained messages.
    if (conn->scanning && mid == conn->filterMid)
        mosquitto_publish(mosq, nullptr, conn->probe.c_str(), 1, "1", 0, false);
}

// Gathers topics during the look-up. The retain flag marks messages the broker had stored before
// the subscription, so live traffic under the same filter is left out, and an empty payload holds
// nothing to clear.
void onMessage(mosquitto *, void *obj, const mosquitto_message *msg) {
    auto *conn = static_cast<Connection *>(obj);
    if (!conn->scanning) return;
    if (conn->probe == msg->topic)
        conn->scanAnswered = true;
    else if (msg->retain && msg->payloadlen > 0)
        conn->retained.emplace_back(msg->topic);
}

void onLog(mosquitto *, void *obj, int level, const char *text) {
    if (level == MOSQ_LOG_ERR && text) static_cast<Connection *>(obj)->lastLibraryError = text;
}

// For QoS 1 this fires when the PUBACK has arrived, for QoS 0 once the message was written out.
// Only entries found in `inflight` are alarm-queue messages. Erasing one makes room in the window
// and may be what flush() waits for.
void onPublish(mosquitto *, void *obj, int mid) {
    auto *conn = static_cast<Connection *>(obj);
    if (mid == conn->offlineMid) {
        conn->offlineAcked = true;
        return;
    }
    MqttPublisher::State &s = *conn->state;
    std::lock_guard<std::mutex> lock(s.m);
    auto it = std::find_if(s.inflight.begin(), s.inflight.end(),
                           [mid](const auto &p) { return p.first == mid; });
    if (it == s.inflight.end()) return;  // a statistics message or the status
    // An entry with a topic of its own came from publishMessage; it leaves the window like an
    // alarm event but is not counted as one.
    if (it->second.topic.empty()) ++s.c.alarmsPublished;
    s.inflight.erase(it);
    s.changed.notify_all();
}

std::string describe(int rc, const Connection &conn) {
    if (rc == MOSQ_ERR_ERRNO) return std::strerror(errno);
    if (rc == MOSQ_ERR_EAI) return "the host name cannot be resolved";
    if (rc == MOSQ_ERR_CONN_LOST) return "the connection was lost";
    // The library's return code says only that TLS failed. The last error line caught by onLog
    // usually names the cause, such as a certificate problem, so it is preferred when there is
    // one.
    if (rc == MOSQ_ERR_TLS && !conn.lastLibraryError.empty())
        return "TLS failed: " + conn.lastLibraryError;
    return mosquitto_strerror(rc);
}

struct MosqDeleter {
    void operator()(mosquitto *m) const { mosquitto_destroy(m); }
};

} // namespace

// Runs one connection from client creation to its end, whatever ends it: a refusal, a loss, a
// timeout or a requested stop. `connected` in the result tells run() whether to restart the
// back-off. An alarm event still unacknowledged stays in `inflight` for run() to put back.
SessionEnd MqttPublisher::State::session() {
    Connection conn;
    conn.state = this;
    // `owner` is declared after `conn`, so the client is destroyed first on each return path and
    // cannot call back into a Connection that is gone.
    std::unique_ptr<mosquitto, MosqDeleter> owner(
        mosquitto_new(opt.clientId.c_str(), true, &conn));
    if (!owner) return {false, "cannot create the MQTT client: " + std::string(std::strerror(errno))};
    mosquitto *mosq = owner.get();
    conn.mosq = mosq;
    mosquitto_int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    // Room for our window of alarm events plus the status messages.
    mosquitto_int_option(mosq, MOSQ_OPT_SEND_MAXIMUM, opt.maxInflight + 2);
    mosquitto_connect_callback_set(mosq, onConnect);
    mosquitto_disconnect_callback_set(mosq, onDisconnect);
    mosquitto_publish_callback_set(mosq, onPublish);
    mosquitto_subscribe_callback_set(mosq, onSubscribe);
    mosquitto_message_callback_set(mosq, onMessage);
    mosquitto_log_callback_set(mosq, onLog);
    // The will travels inside the CONNECT packet and so has to be set before connecting. 7 is the
    // length of "offline".
    mosquitto_will_set(mosq, statusTopic.c_str(), 7, "offline", 1, true);
    if (credentials)
        mosquitto_username_pw_set(mosq, credentials->user.c_str(),
                                  credentials->password ? credentials->password->c_str() : nullptr);
    if (opt.tls) {
        const bool ownCa = !opt.caFile.empty() || !opt.caPath.empty();
        if (!ownCa) mosquitto_int_option(mosq, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
        int rc = mosquitto_tls_set(
            mosq, opt.caFile.empty() ? nullptr : opt.caFile.c_str(),
            ownCa ? (opt.caPath.empty() ? nullptr : opt.caPath.c_str()) : kSystemCaPath,
            opt.certFile.empty() ? nullptr : opt.certFile.c_str(),
            opt.keyFile.empty() ? nullptr : opt.keyFile.c_str(), nullptr);
        if (rc != MOSQ_ERR_SUCCESS) return {false, "TLS files refused: " + describe(rc, conn)};
        mosquitto_tls_insecure_set(mosq, opt.tlsInsecure);
    }

    // Does not wait for the broker's answer. The CONNACK comes in through the loop below, which
    // also enforces `connectDeadline`.
    int rc = mosquitto_connect_async(mosq, opt.host.c_str(), port, opt.keepaliveSeconds);
    if (rc != MOSQ_ERR_SUCCESS) {
        std::string why = describe(rc, conn);
        if (rc == MOSQ_ERR_EAI) {
            // A misspelt host name: waitConnected reports it at start-up.
            std::lock_guard<std::mutex> lock(m);
            lastError = "cannot connect to " + endpoint() + ": " + why;
            permanentError = true;
            changed.notify_all();
        }
        return {false, why};
    }

    const Clock::time_point connectDeadline = Clock::now() + opt.connectTimeout;
    bool up = false;
    while (true) {
        // The 10 ms timeout is also the longest an idle connection takes to notice a new queue
        // entry or a stop, since publishing threads do not wake this loop.
        rc = mosquitto_loop(mosq, 10, 1);
        // Tested before the return code, because a refusal also makes the loop fail, and the plain
        // error would hide the broker's reason. Code 3 leaves `permanentError` false, while 5 (not
        // authorised) sets it and lets waitConnected throw.
        if (conn.connack > 0) {
            const char *text = mosquitto_connack_string(conn.connack);
            std::lock_guard<std::mutex> lock(m);
            lastError = "broker " + endpoint() + " refused the connection: " + text;
            // "Server unavailable" may pass; a refused identity or protocol
            // stays refused until the configuration changes.
            permanentError = conn.connack != 3;
            changed.notify_all();
            return {false, lastError};
        }
        // `connack` stays 0 for the rest of the connection; `up` makes this block run once.
        if (!up && conn.connack == 0) {
            up = true;
            {
                std::lock_guard<std::mutex> lock(m);
                // The first accepted connection finds `everConnected` false and is not a
                // reconnect; with three accepted connections the counter reads 2.
                if (everConnected) ++c.reconnects;
                everConnected = connected = true;
                lastError.clear();
                permanentError = false;
                changed.notify_all();
            }
            log("connected to " + endpoint());
            bool cleanup;
            {
                std::lock_guard<std::mutex> lock(m);
                cleanup = cleanupPending;
            }
            if (cleanup) {
                // The look-up runs on this connection while the loop goes
                // on; the announcement follows its answer.
                conn.scanning = true;
                conn.scanDeadline = Clock::now() + opt.cleanupOnConnect->timeout;
                conn.probe = opt.topicPrefix + "/discovery-probe/" + std::to_string(::getpid());
                // The probe's subscription goes first, so that it is in place when onSubscribe
                // publishes the probe after the filter's SUBACK. `filterMid` is set here before
                // that SUBACK can be handled, as callbacks run in a later mosquitto_loop on this
                // same thread.
                rc = mosquitto_subscribe(mosq, nullptr, conn.probe.c_str(), 0);
                if (rc == MOSQ_ERR_SUCCESS)
                    rc = mosquitto_subscribe(mosq, &conn.filterMid, opt.cleanupOnConnect->filter.c_str(), 0);
            } else {
                rc = announce(mosq);
            }
        }
        if (rc != MOSQ_ERR_SUCCESS || conn.disconnected) {
            std::string why =
                rc != MOSQ_ERR_SUCCESS ? describe(rc, conn) : "the broker closed the connection";
            if (!up && rc == MOSQ_ERR_TLS) {
                std::lock_guard<std::mutex> lock(m);
                lastError = "cannot connect to " + endpoint() + ": " + why;
                permanentError = true;
                changed.notify_all();
            }
            return {up, why};
        }
        if (!up && Clock::now() > connectDeadline)
            return {false, "no answer from the broker within " +
                               std::to_string(opt.connectTimeout.count()) + " ms"};

        bool stop;
        Clock::time_point deadline;
        {
            std::lock_guard<std::mutex> lock(m);
            stop = stopNow;
            deadline = flushDeadline;
        }
        if (stop) {
            // Before a CONNACK there is no session to say goodbye on, so a stop just drops the
            // attempt.
            if (!up) return {false, ""};
            // A clean stop: "offline" (the will is not sent on a clean
            // disconnect), then DISCONNECT, each given a short grace.
            const auto grace = std::clamp<Clock::duration>(deadline - Clock::now(),
                                                           std::chrono::milliseconds(100),
                                                           std::chrono::milliseconds(1000));
            Clock::time_point end = Clock::now() + grace;
            int mid = 0;
            if (mosquitto_publish(mosq, &mid, statusTopic.c_str(), 7, "offline", 1, true) ==
                MOSQ_ERR_SUCCESS) {
                // onPublish compares against this id, and the PUBACK can only be handled in the
                // loop calls that follow, so setting it after the publish is early enough.
                conn.offlineMid = mid;
                while (!conn.offlineAcked && !conn.disconnected && Clock::now() < end &&
                       mosquitto_loop(mosq, 10, 1) == MOSQ_ERR_SUCCESS) {
                }
            }
            mosquitto_disconnect(mosq);
            end = Clock::now() + std::chrono::milliseconds(500);
            while (!conn.disconnected && Clock::now() < end &&
                   mosquitto_loop(mosq, 10, 1) == MOSQ_ERR_SUCCESS) {
            }
            return {true, ""};
        }
        if (!up) continue;
        if (conn.scanning) {
            const bool late = !conn.scanAnswered && Clock::now() > conn.scanDeadline;
            // While the look-up is open nothing is taken from the queue; entries wait there under
            // the usual limits, so the announcement goes out before them. An answer that came in
            // after the deadline but before this test still counts.
            if (!conn.scanAnswered && !late) continue;
            conn.scanning = false;
            // With `scanning` false onMessage ignores what still arrives, so the unsubscribe calls
            // need not be waited for and their results do not matter.
            mosquitto_unsubscribe(mosq, nullptr, opt.cleanupOnConnect->filter.c_str());
            mosquitto_unsubscribe(mosq, nullptr, conn.probe.c_str());
            if (late)
                log("no answer to the look-up of retained messages under '" + opt.cleanupOnConnect->filter + "' within " +
                    std::to_string(opt.cleanupOnConnect->timeout.count()) + " ms; none cleared");
            else
                for (const std::string &topic : opt.cleanupOnConnect->stale(conn.retained)) {
                    rc = mosquitto_publish(mosq, nullptr, topic.c_str(), 0, nullptr, 1, true);
                    if (rc != MOSQ_ERR_SUCCESS) break;
                }
            if (rc == MOSQ_ERR_SUCCESS) rc = announce(mosq);
            // Leaving here keeps `cleanupPending` set, so the next connection looks again.
            if (rc != MOSQ_ERR_SUCCESS) return {true, describe(rc, conn)};
            std::lock_guard<std::mutex> lock(m);
            cleanupPending = false;
            changed.notify_all();
        }

        // Hand the queue to the socket in order while it takes data. An
        // alarm event waits while the window of unacknowledged ones is full,
        // and so does everything behind it.
        bool sent = false;
        // Once the library has unsent bytes the hand-over stops. The backlog then stays in our
        // queue, where old statistics can still be dropped, and does not pile up inside
        // libmosquitto.
        while (!mosquitto_want_write(mosq)) {
            Entry e;
            bool alarm;
            {
                std::lock_guard<std::mutex> lock(m);
                if (stats.empty() && alarms.empty()) break;
                // The smaller `order` goes first: with an alarm event of order 5 and a statistics
                // entry of order 3 at the heads, the statistics entry is sent, then the alarm
                // event if no statistics entry below 5 remains.
                alarm = !alarms.empty() &&
                        (stats.empty() || alarms.front().order < stats.front().order);
                if (alarm && inflight.size() >= static_cast<std::size_t>(opt.maxInflight)) break;
                std::deque<Entry> &q = alarm ? alarms : stats;
                e = std::move(q.front());
                q.pop_front();
            }
            int mid = 0;
            const std::string &topic = !e.topic.empty() ? e.topic : alarm ? alarmTopic : statsTopic;
            rc = mosquitto_publish(mosq, &mid, topic.c_str(),
                                   static_cast<int>(e.payload.size()), e.payload.data(),
                                   alarm ? 1 : 0, e.retain);
            // The lock was released during the publish so that callers can go on queueing. It is
            // taken again because the deques and counters are shared.
            std::lock_guard<std::mutex> lock(m);
            if (rc != MOSQ_ERR_SUCCESS) {
                (alarm ? alarms : stats).push_front(std::move(e));
                break;
            }
            sent = true;
            if (alarm)
                inflight.emplace_back(mid, std::move(e));
            else if (e.topic.empty())
                ++c.statsPublished;
        }
        if (sent) changed.notify_all();
        if (rc != MOSQ_ERR_SUCCESS) return {true, describe(rc, conn)};
    }
}

// After each accepted connection: the retained messages, then "online".
int MqttPublisher::State::announce(mosquitto *mosq) {
    // Ends at the first message the library does not accept, and the caller then gives up the
    // connection. The ids are not kept, so onPublish passes over these acknowledgements.
    for (const auto &[topic, payload] : opt.retainedOnConnect) {
        const int rc = mosquitto_publish(mosq, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                                         payload.empty() ? nullptr : payload.data(), 1, true);
        if (rc != MOSQ_ERR_SUCCESS) return rc;
    }
    return mosquitto_publish(mosq, nullptr, statusTopic.c_str(), 6, "online", 1, true);
}

// Body of the network thread: one session after another with a back-off between them, until
// flush() sets `stopNow`.
void MqttPublisher::State::run() {
    auto delay = opt.reconnectDelay;
    std::string lastLogged;
    while (true) {
        SessionEnd end = session();
        {
            // What was sent and not acknowledged goes back to the head of the
            // queue, in its order, to be sent again on the next connection.
            std::lock_guard<std::mutex> lock(m);
            // Moving from the back of one deque to the front of the other keeps the order: in
            // flight 4, 5 and waiting 6 becomes 5, 6 and then 4, 5, 6. The old message ids are
            // discarded, as the next client assigns its own.
            while (!inflight.empty()) {
                alarms.push_front(std::move(inflight.back().second));
                inflight.pop_back();
            }
            connected = false;
            changed.notify_all();
            // Comes after the events were put back, so that flush() finds all undelivered ones in
            // `alarms` once the thread has ended.
            if (stopNow) return;
            // Fills in a reason only when none is stored, so a more exact text set by session(),
            // such as the broker's refusal, is not overwritten.
            if (!end.connected && lastError.empty()) lastError = "cannot connect to " + endpoint() + ": " + end.reason;
        }
        if (end.connected) {
            delay = opt.reconnectDelay;
            log("connection to " + endpoint() + " lost (" + end.reason + "); reconnecting");
            // Forgetting the last line lets the same problem be logged again after a connection
            // that worked.
            lastLogged.clear();
        } else if (end.reason != lastLogged) {
            // One line per distinct problem, not one per attempt.
            log("cannot connect to " + endpoint() + ": " + end.reason + "; retrying in " +
                std::to_string(delay.count()) + " ms, then doubling up to " +
                std::to_string(opt.reconnectDelayMax.count()) + " ms");
            lastLogged = end.reason;
        }
        {
            std::unique_lock<std::mutex> lock(m);
            netWake.wait_for(lock, delay, [this] { return stopNow || wakeNow; });
            // Used up by one wait; otherwise each later failure would retry without a pause.
            wakeNow = false;
            if (stopNow) return;
        }
        // With the defaults the waits are 500, 1000, 2000, 4000, 8000, 16000 and then 30000 ms.
        // After a lost connection the delay is not doubled, so the first failed attempt that
        // follows waits 500 ms again.
        if (!end.connected) delay = std::min(delay * 2, opt.reconnectDelayMax);
    }
}

// Applies the queue limits and returns `seq`, or 0 when the entry was not queued. `alarm` picks
// the deque and with it QoS 1. A warning is composed under the lock but logged after it is
// released.
uint64_t MqttPublisher::State::enqueue(std::string payload, uint64_t seq, bool alarm, std::string topic, bool retain) {
    std::string warning;
    bool refused = false;
    {
        std::lock_guard<std::mutex> lock(m);
        if (!accepting) return 0;
        const std::size_t total = stats.size() + alarms.size();
        Entry e{nextOrder++, seq, std::move(payload), std::move(topic), retain};
        if (!alarm) {
            // With a limit of 3 and two statistics entries and one alarm event queued, the older
            // statistics entry goes and the new one is added, so the total stays 3. A dropped
            // entry is counted either way, be it the old one or the new one.
            if (total >= opt.queueLimit) {
                ++c.statsDropped;
                if (stats.empty()) return 0;  // only alarm events queued: this one goes
                stats.pop_front();
            }
            stats.push_back(std::move(e));
            return seq;
        }
        // The hard bound counts every alarm event not yet acknowledged,
        // waiting or in flight; statistics in the queue change nothing.
        if (alarms.size() + inflight.size() >= opt.alarmHardLimit) {
            refused = true;
            ++c.alarmsDropped;
            // Logs refusals 1, 1000, 2000 and so on, so that a long outage does not write a line
            // for each event.
            if (c.alarmsDropped == 1 || c.alarmsDropped % 1000 == 0)
                warning = "ALARM EVENTS LOST: " + qzrad::counted(alarms.size() + inflight.size(), "alarm event") +
                          " wait for broker " + endpoint() + "; event " +
                          std::to_string(seq) + " refused, " + std::to_string(c.alarmsDropped) +
                          " refused so far";
        } else {
            // Within the hard bound the event is kept; the queue makes room
            // by dropping its oldest statistics first.
            if (total >= opt.queueLimit && !stats.empty()) {
                stats.pop_front();
                ++c.statsDropped;
            }
            alarms.push_back(std::move(e));
            // `softWarned` is never reset: this warning appears at most once in the life of a
            // publisher.
            if (alarms.size() > opt.queueLimit && !softWarned) {
                softWarned = true;
                warning = "more than " + std::to_string(opt.queueLimit) +
                          " alarm events wait for broker " + endpoint() + "; keeping up to " +
                          std::to_string(opt.alarmHardLimit);
            }
        }
    }
    if (!warning.empty()) log(warning);
    return refused ? 0 : seq;
}

// --- the public face --------------------------------------------------------

MqttPublisher::MqttPublisher(MqttOptions options) : state_(std::make_shared<State>()) {
    State &s = *state_;
    MqttOptions &o = options;
    if (o.host.empty()) throw MqttError("MQTT broker host is empty");
    if (o.port && (*o.port < 1 || *o.port > 65535))
        throw MqttError("MQTT broker port " + std::to_string(*o.port) + " is not from 1 to 65535");
    while (!o.topicPrefix.empty() && o.topicPrefix.back() == '/') o.topicPrefix.pop_back();
    if (o.topicPrefix.empty()) throw MqttError("MQTT topic prefix is empty");
    // The explicit length 3 puts the NUL byte into the set of characters; a plain string literal
    // would end before it.
    if (o.topicPrefix.find_first_of(std::string("+#\0", 3)) != std::string::npos)
        throw MqttError("MQTT topic prefix " + inQuotes(o.topicPrefix) +
                        " contains a wildcard ('+', '#') or a NUL byte");
    if (o.keepaliveSeconds < 5 || o.keepaliveSeconds > 65535)
        throw MqttError("MQTT keepalive " + std::to_string(o.keepaliveSeconds) +
                        " s is not from 5 to 65535");
    if (!std::isfinite(o.statsRate) || o.statsRate < 0)
        throw MqttError("MQTT statistics rate must be a number of messages per second, 0 or more");
    if (o.queueLimit < 1) throw MqttError("MQTT queue limit must be at least 1");
    if (o.alarmHardLimit < o.queueLimit)
        throw MqttError("MQTT alarm hard limit must not be below the queue limit");
    if (o.maxInflight < 1 || o.maxInflight > 65000)
        throw MqttError("MQTT in-flight window must be from 1 to 65000");
    if (o.reconnectDelay.count() <= 0 || o.reconnectDelayMax < o.reconnectDelay)
        throw MqttError("MQTT reconnect delays must be positive, the maximum not below the first");
    if (o.connectTimeout.count() <= 0) throw MqttError("MQTT connect timeout must be positive");
    if (o.cleanupOnConnect) {
        const MqttOptions::RetainedCleanup &c = *o.cleanupOnConnect;
        if (c.filter.empty() || !c.stale || c.timeout.count() <= 0)
            throw MqttError("MQTT retained clean-up needs a topic filter, a choice of topics and a positive timeout");
        s.cleanupPending = true;
    }

    // Has to come before the port is chosen: naming a TLS file alone moves the default port from
    // 1883 to 8883.
    if (!o.caFile.empty() || !o.caPath.empty() || !o.certFile.empty() || !o.keyFile.empty())
        o.tls = true;
    if (o.certFile.empty() != o.keyFile.empty())
        throw MqttError(o.certFile.empty()
                            ? "TLS client key given without its certificate (--mqtt-cert)"
                            : "TLS client certificate given without its key (--mqtt-key)");
    checkReadableFile(o.caFile, "CA file");
    checkDirectory(o.caPath, "CA directory");
    checkReadableFile(o.certFile, "certificate");
    checkReadableFile(o.keyFile, "key");

    if (o.credentials)
        s.credentials = o.credentials;
    else if (!o.credentialsFile.empty())
        s.credentials = readCredentialsFile(o.credentialsFile);
    else
        s.credentials = credentialsFromEnvironment();
    if (s.credentials && s.credentials->user.empty())
        throw MqttError("MQTT user name is empty");

    if (o.clientId.empty()) o.clientId = defaultClientId();
    s.port = o.port ? *o.port : (o.tls ? 8883 : 1883);
    s.statsTopic = o.topicPrefix + "/stats";
    s.alarmTopic = o.topicPrefix + "/alarm";
    s.statusTopic = o.topicPrefix + "/status";
    // A rate of 4 gives an interval of 250 ms. At rate 0 the interval stays zero, which
    // publishStats takes as no limit.
    if (o.statsRate > 0)
        s.statsInterval = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(1.0 / o.statsRate));
    s.opt = std::move(options);

    initLibrary();
    // The thread keeps a plain reference to the State, which stays valid because the destructor
    // joins the thread before `state_` is released.
    s.thread = std::thread([&s] { s.run(); });
}

// After an explicit flush() the thread is already joined, and there is nothing left to do.
MqttPublisher::~MqttPublisher() {
    if (state_->thread.joinable()) flush(std::chrono::milliseconds(0));
}

bool MqttPublisher::waitConnected(std::chrono::milliseconds timeout) {
    State &s = *state_;
    std::unique_lock<std::mutex> lock(s.m);
    // With a zero timeout the condition is tested once without waiting. `everConnected` is looked
    // at first below, so a refusal after an earlier success still returns true.
    s.changed.wait_for(lock, timeout, [&s] { return s.everConnected || s.permanentError; });
    if (s.everConnected) return true;
    if (s.permanentError) throw MqttError(s.lastError);
    return false;
}

uint64_t MqttPublisher::publishStats(nlohmann::json stats) {
    if (!stats.is_object()) throw std::invalid_argument("publishStats: a JSON object is required");
    State &s = *state_;
    uint64_t seq;
    {
        const Clock::time_point now = Clock::now();
        std::lock_guard<std::mutex> lock(s.m);
        if (!s.accepting) return 0;
        // A skipped call does not move `lastStats`, so the interval runs from the last accepted
        // one. At 4 per second and a frame every 100 ms, the frames at 0, 300 and 600 ms pass.
        if (s.statsInterval.count() > 0 && s.haveLastStats && now - s.lastStats < s.statsInterval) {
            ++s.c.statsSkipped;
            return 0;
        }
        s.haveLastStats = true;
        s.lastStats = now;
        // Numbered after the rate check, so skipped frames leave no gap in "seq", while entries
        // dropped later from the queue do.
        seq = ++s.statsSeq;
    }
    stats["seq"] = seq;
    return s.enqueue(stats.dump(), seq, false);
}

uint64_t MqttPublisher::publishAlarm(nlohmann::json event) {
    if (!event.is_object()) throw std::invalid_argument("publishAlarm: a JSON object is required");
    State &s = *state_;
    uint64_t seq;
    {
        std::lock_guard<std::mutex> lock(s.m);
        if (!s.accepting) return 0;
        // The number is used up even if enqueue then refuses the event, so a refusal shows as a
        // gap to subscribers. The lock is released while the JSON is written out; numbers follow
        // the queue order as long as one thread publishes.
        seq = ++s.alarmSeq;
    }
    event["seq"] = seq;
    return s.enqueue(event.dump(), seq, true);
}

bool MqttPublisher::publishMessage(std::string topic, std::string payload, bool reliable, bool retain) {
    if (topic.empty() || topic.find_first_of(std::string("+#\0", 3)) != std::string::npos)
        throw std::invalid_argument("publishMessage: topic '" + topic + "' is empty or holds a wildcard");
    // Sequence 1: enqueue reports a refusal as 0.
    return state_->enqueue(std::move(payload), 1, reliable, std::move(topic), retain) != 0;
}

// The first call stops the thread and joins it; later calls skip that part and only report what
// was left. No entry can be queued after `accepting` is false.
FlushResult MqttPublisher::flush(std::chrono::milliseconds timeout) {
    State &s = *state_;
    std::unique_lock<std::mutex> lock(s.m);
    if (s.thread.joinable()) {
        s.accepting = false;
        s.flushDeadline = Clock::now() + timeout;
        s.wakeNow = true;  // reconnect now rather than after the back-off
        s.netWake.notify_all();
        // Alarm events are waited for until the deadline even while disconnected, as a reconnect
        // may still deliver them. Statistics and a pending clean-up hold the stop back only while
        // there is a connection.
        s.changed.wait_until(lock, s.flushDeadline, [&s] {
            return s.alarms.empty() && s.inflight.empty() && ((s.stats.empty() && !s.cleanupPending) || !s.connected);
        });
        s.stopNow = true;
        s.netWake.notify_all();
        lock.unlock();
        // The mutex must be free here, because the thread takes it several times on its way out.
        s.thread.join();
        lock.lock();
    }
    FlushResult result;
    result.alarmsUndelivered = s.alarms.size() + s.inflight.size();
    result.complete = result.alarmsUndelivered == 0;
    lock.unlock();
    if (!result.complete)
        s.log(qzrad::counted(result.alarmsUndelivered, "alarm event") + " not delivered to broker " +
              s.endpoint());
    return result;
}

// A snapshot taken under one lock, so the figures fit together. In-flight events count as queued:
// 2 waiting, 3 in flight and 4 statistics entries give alarmsInFlight 3, queuedAlarms 5 and queued
// 9.
MqttCounters MqttPublisher::counters() const {
    const State &s = *state_;
    std::lock_guard<std::mutex> lock(s.m);
    MqttCounters c = s.c;
    c.alarmsInFlight = s.inflight.size();
    c.queuedAlarms = s.alarms.size() + s.inflight.size();
    c.queued = c.queuedAlarms + s.stats.size();
    c.connected = s.connected;
    return c;
}

std::string MqttPublisher::endpoint() const { return state_->endpoint(); }

std::string MqttPublisher::lastError() const {
    std::lock_guard<std::mutex> lock(state_->m);
    return state_->lastError;
}

} // namespace qzrad::live
