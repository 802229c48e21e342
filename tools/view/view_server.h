// The live viewer of `qzrad view`: an HTTP server that serves the embedded
// page and hands every client the frames a producer publishes, as binary
// float arrays (degC), together with their metadata (object parameters,
// range, alarms, region statistics).
//
// The server is event-driven (Boost.Beast over Asio on a few threads): a
// client that is idle, slow or waiting for a frame holds a socket and a small
// buffer, never a thread. Pages watch through a WebSocket (/api/stream), one
// binary message per frame; scripts and older pages poll GET /api/frame.
// Every limit is in ViewOptions; a client that breaks one gets the HTTP
// answer for it (400, 408, 413, 414, 431, 503) and the connection is closed.
//
// The producer never waits for the server: publish() swaps a shared pointer
// under a short lock and wakes the clients that wait for a newer frame; the
// frame is encoded once, lazily, by the first client that asks for it, and
// every client is sent the same bytes. A client whose link is slower than
// the frame rate is sent the latest frame when it has taken the previous
// one: it skips frames, it never holds up the others.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "qzrad/provenance.hpp"
#include "qzrad/units.hpp"

namespace qzrad::view {

struct ViewOptions {
    // Address to listen on. Loopback (127.0.0.0/8, ::1, "localhost") needs
    // no token; any other address (including 0.0.0.0) refuses to start
    // without one.
    std::string host = "127.0.0.1";
    // 0 picks a free port; ViewServer::port() reports the one in use.
    int port = 0;
    // File holding the access token (first line, surrounding white space
    // removed). When set, every request must carry it, also on loopback.
    std::string tokenFile;
    // The token itself, for programs that hold it already (tokenFile wins
    // when both are set).
    std::string token;
    // Largest request body accepted (JSON posts, plain or chunked), bytes: 413.
    size_t maxBodyBytes = 64 * 1024;
    // Request line and header fields together, bytes: 431 (414 when the
    // request line alone is too long).
    size_t maxHeaderBytes = 16 * 1024;
    // Longest request line, bytes: 414.
    size_t maxRequestLine = 8 * 1024;
    // Most header fields in one request: 431.
    int maxHeaderFields = 100;
    // Time a client has to send one request, head and body, from its first
    // byte (or from the end of the previous answer on a kept-alive
    // connection), ms: 408 (a connection that sent nothing is just closed).
    int requestTimeoutMs = 10000;
    // Time a client may take to receive one answer or one pushed frame, ms;
    // a client that takes longer is disconnected.
    int writeTimeoutMs = 10000;
    // Open connections in total and from one client address; one more is
    // answered 503 and closed. Each costs a file descriptor: the server
    // raises its soft limit (ulimit -n) towards the hard one as far as
    // maxConnections needs and lowers maxConnections to what it can get.
    int maxConnections = 2048;
    int maxConnectionsPerAddress = 512;
    // The palette the page starts with (one of qzrad::paletteNames()).
    std::string palette = "iron";
    // Threads of the event loop (a waiting client holds none); 0: one per
    // processor, 2 to 8. Pushing 640 x 512 frames at 30 frames/s to 200 pages
    // (8 GB/s of copies into sockets) needs about 8.
    int threads = 0;
    // Longest wait of one long-poll request for a newer frame, ms.
    int maxWaitMs = 10000;
    // Frames a paused page can still download after newer ones arrived.
    int holdFrames = 16;
    // The regions the producer measures from the start (the command line's
    // and --rois'), in their JSON form (qzrad::regionJson, degC): the page
    // draws and lists them beside its own (GET /api/info, "regions").
    nlohmann::json fixedRegions = nlohmann::json::array();
};

// One frame as the page sees it. Temperatures are degC, row-major
// width x height; the page converts to the user's unit.
struct ViewFrame {
    uint64_t index = 0;       // the producer's frame index
    double timeS = 0.0;       // seconds since the stream started
    int width = 0, height = 0;
    std::vector<float> temperatureC;
    // Optional per-pixel standard uncertainty (degC), empty or width x height.
    std::vector<float> uncertaintyC;
    Unit unit = Unit::Celsius;    // unit the user asked for (display only)
    double emissivity = 0.97;
    double reflectedC = 20.0;
    double distanceM = 10.0;
    double rangeMinC = 0.0, rangeMaxC = 0.0;   // calibrated range of the frame
    // [{"name": "box1.max > 60", "active": true, "value": 61.2}, ...]
    nlohmann::json alarms = nlohmann::json::array();
    // {"box1": {"min": .., "max": .., "mean": .., ...}, "spot1": {...}}
    nlohmann::json regions = nlohmann::json::object();
    // Anything else the producer wants the page to show (source, fps, ...).
    nlohmann::json extra = nlohmann::json::object();
    // The run's provenance (camera, calibration, regions), for the downloads.
    std::shared_ptr<const Provenance> provenance;
};

// Regions the page defines, already read by the host library's region
// parser and checked against the frame size (view_regions.h):
// {"regions": [{"name": "s1", "kind": "spot", "x": 10, "y": 20},
//              {"name": "b1", "kind": "box", "x": 5, "y": 6, "width": 30, "height": 20,
//               "emissivity": 0.9}, ...],
//  "isotherm": {"lo": 30.0, "hi": 40.0} or null}   (temperatures in degC)
// The callback runs on a server thread; it may throw std::invalid_argument
// to refuse the set (the page sees a 400 with the message).
using RegionsCallback = std::function<void(const nlohmann::json &regions)>;

class ViewServer {
public:
    // Binds the address and starts serving. Throws std::runtime_error with a
    // one-line message (no token off loopback, unreadable or empty token
    // file, address in use).
    explicit ViewServer(ViewOptions options);
    ~ViewServer();   // stops and joins
    ViewServer(const ViewServer &) = delete;
    ViewServer &operator=(const ViewServer &) = delete;

    // The port in use (the chosen one when the options asked for 0).
    int port() const noexcept;
    const std::string &host() const noexcept;
    // "http://127.0.0.1:8080/" (with "?token=..." when a token is in use).
    std::string url(bool withToken = false) const;

    // Hands a frame to every client. Throws std::invalid_argument for a
    // frame whose sizes disagree. Never waits for a client.
    void publish(ViewFrame frame);
    // Frames published so far (the sequence number clients poll with).
    uint64_t published() const;

    // Called when a page posts a region set.
    void onRegions(RegionsCallback callback);
    // The last region set accepted (null before the first).
    nlohmann::json regions() const;

    // What the server holds right now (for tests, benchmarks and the soak).
    struct Load {
        int connections = 0;    // counted connections (HTTP and push)
        int pushClients = 0;    // open push channels
        int waiting = 0;        // long polls waiting for a frame
        uint64_t refused = 0;   // connections answered 503 since the start
        uint64_t pushed = 0;    // frames sent on push channels since the start
        uint64_t skipped = 0;   // frames a push channel skipped for a newer one (slow links)
    };
    Load load() const;
    // The connection limit in force (maxConnections, lowered to what the
    // file descriptor limit allows).
    int maxConnections() const;

    // Stops serving and closes every connection. Idempotent.
    void stop();

    struct Impl;

private:
    std::unique_ptr<Impl> p_;
};

} // namespace qzrad::view
