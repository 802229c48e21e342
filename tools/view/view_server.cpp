/*
 * Serves live frames over HTTP to browser pages and hands posted region sets to the producer.
 * publish wraps an accepted frame in an Entry that is shared by pointer, so handlers on httplib's
 * pool threads read it without holding a lock. Requests first pass guard, which refuses them or
 * lets them on to the handlers set up in routes. One mutex covers the frame lists and the stop
 * flag, another the regions and their callback. The constructor binds and starts the listening
 * thread; stop wakes waiting requests before it joins that thread.
 */
#include "view_server.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "view_assets.h"
#include "view_codec.h"
#include "view_downloads.h"
#include "view_guard.h"
#include "view_regions.h"


namespace qzrad::view {

namespace {

using nlohmann::json;

constexpr const char *kCookie = "qzrad_token";

// One published frame and its encoded body, made once by the first client
// that needs it.
struct Entry {
    ViewFrame frame;
    // Given by publish while it holds the lock, starting at 1.
    uint64_t seq = 0;
    // Mutable because entries are shared as const, and encoding on first use still has to store
    // its result.
    mutable std::once_flag once;
    mutable std::string body;
    const std::string &encoded() const {
        // Clients arriving together wait for the one that encodes; if encodeFrame throws, the flag
        // stays unset and a later call tries again. Afterwards body no longer changes, so the
        // returned reference holds as long as the entry.
        std::call_once(once, [this] { body = encodeFrame(frame, seq); });
        return body;
    }
};
using EntryPtr = std::shared_ptr<const Entry>;

// Methods each path answers; everything else is 404 (unknown path) or 405.
struct Route {
    const char *path;
    bool get, post;
};
// Must agree with the handlers registered in routes(): guard answers 404 for a path missing here,
// even if a handler for it exists.
const Route kRoutes[] = {
    {"/", true, false},           {"/index.html", true, false},   {"/viewer.js", true, false},
    {"/viewer.css", true, false}, {"/favicon.ico", true, false},  {"/api/info", true, false},
    {"/api/palettes", true, false}, {"/api/frame", true, false},  {"/api/meta", true, false},
    {"/api/frame.csv", true, false}, {"/api/frame.tiff", true, false}, {"/api/frame.png", true, false},
    {"/api/regions", true, true}, {"/api/hold", false, true},
};

const Route *findRoute(const std::string &path) {
    for (const Route &r : kRoutes)
        if (path == r.path) return &r;
    return nullptr;
}

void fail(httplib::Response &res, int status, const std::string &message) {
    res.status = status;
    res.set_content(message + "\n", "text/plain; charset=utf-8");
}

} // namespace

// State shared by the ViewServer methods, the listening thread and the handlers. It sits on the
// heap behind p_, so handlers may keep references to it. options, token and port are set by the
// constructor and then read without a lock.
struct ViewServer::Impl {
    ViewOptions options;
    std::string token;
    httplib::Server svr;
    std::thread thread;
    std::atomic<bool> listenDone{false};
    int port = 0;

    // Guards current, recent, held, seq and stopping.
    mutable std::mutex m;
    std::condition_variable cv;
    EntryPtr current;
    std::deque<EntryPtr> recent;   // the last holdFrames frames
    std::deque<EntryPtr> held;     // frames a paused page asked to keep
    // Number of the newest frame; 0 means none has been published.
    uint64_t seq = 0;
    bool stopping = false;

    std::mutex regionsMutex;
    RegionsCallback callback;
    // Stays null until a posted set has been accepted.
    json regions = nullptr;

    // The copied pointer keeps the entry alive after the lock is released, even if publish drops
    // it from the lists meanwhile.
    EntryPtr latest() const {
        std::lock_guard<std::mutex> lock(m);
        return current;
    }

    // The frame of that sequence number if still held, else nullptr.
    EntryPtr find(uint64_t s) const {
        std::lock_guard<std::mutex> lock(m);
        if (current && current->seq == s) return current;
        for (const auto *list : {&recent, &held})
            for (const EntryPtr &e : *list)
                if (e->seq == s) return e;
        return nullptr;
    }

    // Waits for a frame newer than `after`, at most waitMs; nullptr on time-out
    // or when stopping.
    EntryPtr waitNewer(uint64_t after, int waitMs) {
        std::unique_lock<std::mutex> lock(m);
        // Tested before sleeping and after a wake-up, so a newer frame already there is returned
        // at once. The result is the newest frame, not the next: a client that has 7 may get 12.
        auto ready = [&] { return stopping || (current && current->seq > after); };
        cv.wait_for(lock, std::chrono::milliseconds(waitMs), ready);
        if (stopping || !current || current->seq <= after) return nullptr;
        return current;
    }

    // Accepts the token from an Authorization header or from the cookie; a bearer value that does
    // not match still leaves the cookie to be tried.
    bool authorised(const httplib::Request &req) const {
        if (token.empty()) return true;
        std::string auth = req.get_header_value("Authorization");
        if (auth.size() > 7 && auth.compare(0, 7, "Bearer ") == 0 && tokenMatches(auth.substr(7), token)) return true;
        std::string cookie = cookieValue(req.get_header_value("Cookie"), kCookie);
        return !cookie.empty() && tokenMatches(cookie, token);
    }

    httplib::Server::HandlerResponse guard(const httplib::Request &req, httplib::Response &res);
    void routes();
    void serveFrame(const httplib::Request &req, httplib::Response &res, bool withMaps);
    EntryPtr downloadEntry(const httplib::Request &req, httplib::Response &res);
};

// Runs before routing. HR::Handled means that res is complete and no handler runs; HR::Unhandled
// lets httplib go on. The order matters: the target is checked before the path is used for
// lookups, and the token before the route table, so without it an unknown path gives 401 rather
// than 404.
httplib::Server::HandlerResponse ViewServer::Impl::guard(const httplib::Request &req, httplib::Response &res) {
    using HR = httplib::Server::HandlerResponse;
    // Set first so that refusals carry it too.
    res.set_header("Cache-Control", "no-store");
    if (std::string why = targetProblem(req.target, req.path); !why.empty()) {
        fail(res, 400, "bad request target: " + why);
        return HR::Handled;
    }
    // httplib reads an unparsable Content-Length as none; refuse it instead.
    if (req.has_header("Content-Length") &&
        !parseCount(req.get_header_value("Content-Length"), 0, static_cast<uint64_t>(options.maxBodyBytes))) {
        // A well-formed number above the limit gets 413, other text 400: with a limit of 1000,
        // "2000" gives 413 and "12x" gives 400.
        fail(res, parseCount(req.get_header_value("Content-Length"), 0, UINT64_MAX - 1) ? 413 : 400,
             "bad or too large Content-Length");
        return HR::Handled;
    }
    if (!req.has_header("Host")) {
        fail(res, 400, "the request has no Host header");
        return HR::Handled;
    }
    // Without a token only loopback names are answered (a foreign page whose
    // name resolves to 127.0.0.1 must not read the camera).
    if (token.empty() && !isLoopbackHostHeader(req.get_header_value("Host"))) {
        fail(res, 403, "this viewer answers only requests for a loopback host name");
        return HR::Handled;
    }
    if (!authorised(req)) {
        // The first page load may carry the token in the query; it is moved
        // into a cookie at once and the address bar loses it.
        if ((req.path == "/" || req.path == "/index.html") && req.method == "GET" && req.has_param("token") &&
            tokenMatches(req.get_param_value("token"), token)) {
            // 303 makes the browser load "/" anew without the query; HttpOnly keeps the cookie out
            // of reach of page scripts.
            res.status = 303;
            res.set_header("Location", "/");
            res.set_header("Set-Cookie", std::string(kCookie) + "=" + token + "; Path=/; HttpOnly; SameSite=Strict");
            return HR::Handled;
        }
        res.set_header("WWW-Authenticate", "Bearer realm=\"qzrad view\"");
        fail(res, 401, "a token is required: open the address printed by qzrad view (it ends in ?token=...)");
        return HR::Handled;
    }
    const Route *route = findRoute(req.path);
    if (!route) {
        fail(res, 404, "no such page: " + req.path);
        return HR::Handled;
    }
    bool isGet = req.method == "GET" || req.method == "HEAD";
    if ((isGet && !route->get) || (req.method == "POST" && !route->post) || (!isGet && req.method != "POST")) {
        std::string allow = route->get ? (route->post ? "GET, HEAD, POST" : "GET, HEAD") : "POST";
        res.set_header("Allow", allow);
        fail(res, 405, req.method + " is not allowed on " + req.path + " (allowed: " + allow + ")");
        return HR::Handled;
    }
    if (req.method == "POST") {
        std::string type = req.get_header_value("Content-Type");
        if (type.substr(0, type.find(';')) != "application/json") {
            fail(res, 415, "posts must be application/json");
            return HR::Handled;
        }
        // Posts from a page of another origin are refused (the JSON content
        // type already forces a preflight the viewer never grants).
        if (req.has_header("Origin") && req.get_header_value("Origin") != "http://" + req.get_header_value("Host")) {
            fail(res, 403, "posts from another origin are refused");
            return HR::Handled;
        }
    }
    return HR::Unhandled;
}

// Answers /api/frame and /api/meta as a long poll. While it waits it occupies one thread of the
// pool, for up to options.maxWaitMs.
void ViewServer::Impl::serveFrame(const httplib::Request &req, httplib::Response &res, bool withMaps) {
    // Sequence numbers start at 1, so 0 accepts whatever frame is current.
    uint64_t after = 0;
    int waitMs = std::min(5000, options.maxWaitMs);
    if (req.has_param("after")) {
        auto v = parseCount(req.get_param_value("after"), 0, UINT64_MAX - 1);
        if (!v) return fail(res, 400, "after must be a frame sequence number (digits only)");
        after = *v;
    }
    if (req.has_param("wait")) {
        // The constructor raises a negative maxWaitMs to 0, so this cast cannot wrap, and the
        // accepted value fits an int.
        auto v = parseCount(req.get_param_value("wait"), 0, static_cast<uint64_t>(options.maxWaitMs));
        if (!v) return fail(res, 400, "wait must be 0.." + std::to_string(options.maxWaitMs) + " ms (digits only)");
        waitMs = static_cast<int>(*v);
    }
    EntryPtr e = waitNewer(after, waitMs);
    if (!e) {
        res.status = 204;   // nothing newer yet: ask again
        return;
    }
    res.set_header("X-Frame-Seq", std::to_string(e->seq));
    if (!withMaps) {
        // The replace handler puts a substitute character for invalid UTF-8, where dump would
        // otherwise throw.
        res.set_content(frameHeader(e->frame, e->seq).dump(-1, ' ', false, json::error_handler_t::replace),
                        "application/json");
        return;
    }
    // Encoding here gives the size for the response, and a failure surfaces before the body is
    // streamed.
    const std::string &body = e->encoded();
    // The body is streamed from the shared entry: no copy per client.
    res.set_content_provider(body.size(), "application/octet-stream",
                             [e](size_t offset, size_t length, httplib::DataSink &sink) {
                                 // The captured pointer keeps the entry alive until the transfer
                                 // ends, even when publish has dropped the frame. The encoding is
                                 // already done, so this call just returns it.
                                 const std::string &b = e->encoded();
                                 return sink.write(b.data() + offset, std::min(length, b.size() - offset));
                             });
}

// A null result means that the error answer is already in res, so callers simply return. Without
// seq the newest frame is used.
EntryPtr ViewServer::Impl::downloadEntry(const httplib::Request &req, httplib::Response &res) {
    if (req.has_param("seq")) {
        auto v = parseCount(req.get_param_value("seq"), 1, UINT64_MAX - 1);
        if (!v) {
            fail(res, 400, "seq must be a frame sequence number (digits only)");
            return nullptr;
        }
        EntryPtr e = find(*v);
        if (!e) fail(res, 410, "frame " + std::to_string(*v) + " is no longer held; pause first, then download");
        return e;
    }
    EntryPtr e = latest();
    if (!e) fail(res, 503, "no frame yet");
    return e;
}

void ViewServer::Impl::routes() {
    auto asset = [](const httplib::Request &req, httplib::Response &res) {
        const Asset *a = findAsset(req.path == "/index.html" ? "/" : req.path);
        if (!a) return fail(res, 404, "no such page: " + req.path);
        res.set_content(reinterpret_cast<const char *>(a->data), a->size, a->contentType);
    };
    for (const char *p : {"/", "/index.html", "/viewer.js", "/viewer.css"}) svr.Get(p, asset);
    svr.Get("/favicon.ico", [](const httplib::Request &, httplib::Response &res) { res.status = 204; });

    svr.Get("/api/info", [this](const httplib::Request &, httplib::Response &res) {
        EntryPtr e = latest();
        json info = {{"seq", e ? e->seq : 0},
                     {"width", e ? e->frame.width : 0},
                     {"height", e ? e->frame.height : 0},
                     {"maxWaitMs", options.maxWaitMs},
                     {"holdFrames", options.holdFrames},
                     {"downloads", downloadFormats()}};
        res.set_content(info.dump(), "application/json");
    });
    // The text is made once here and kept in the lambda, so options must be set before routes()
    // runs.
    svr.Get("/api/palettes", [body = palettesJson(options.palette).dump()](const httplib::Request &, httplib::Response &res) {
        res.set_content(body, "application/json");
    });
    svr.Get("/api/frame", [this](const httplib::Request &q, httplib::Response &r) { serveFrame(q, r, true); });
    svr.Get("/api/meta", [this](const httplib::Request &q, httplib::Response &r) { serveFrame(q, r, false); });

    svr.Get("/api/frame.csv", [this](const httplib::Request &req, httplib::Response &res) {
        if (EntryPtr e = downloadEntry(req, res)) serveDownload(req, res, e->frame, "csv");
    });
    svr.Get("/api/frame.tiff", [this](const httplib::Request &req, httplib::Response &res) {
        if (EntryPtr e = downloadEntry(req, res)) serveDownload(req, res, e->frame, "tiff");
    });
    svr.Get("/api/frame.png", [this](const httplib::Request &req, httplib::Response &res) {
        if (EntryPtr e = downloadEntry(req, res)) serveDownload(req, res, e->frame, "png");
    });

    svr.Get("/api/regions", [this](const httplib::Request &, httplib::Response &res) {
        std::lock_guard<std::mutex> lock(regionsMutex);
        res.set_content(regions.dump(), "application/json");
    });
    svr.Post("/api/regions", [this](const httplib::Request &req, httplib::Response &res) {
        EntryPtr e = latest();
        json set;
        try {
            // Without a frame the size is passed as 0 x 0, which makes parseRegions use its
            // fallback limits.
            set = parseRegions(req.body, e ? e->frame.width : 0, e ? e->frame.height : 0);
            RegionsCallback cb;
            {
                std::lock_guard<std::mutex> lock(regionsMutex);
                // Copied under the lock and called outside it, so the callback may itself call
                // regions() or onRegions() without deadlock.
                cb = callback;
            }
            // The producer can refuse a set by throwing std::invalid_argument: the client gets a
            // 400 and the stored regions stay as they were.
            if (cb) cb(set);
        } catch (const std::invalid_argument &err) {
            return fail(res, 400, std::string("regions refused: ") + err.what());
        }
        std::lock_guard<std::mutex> lock(regionsMutex);
        regions = set;
        res.set_content(set.dump(), "application/json");
    });
    svr.Post("/api/hold", [this](const httplib::Request &req, httplib::Response &res) {
        json in = json::parse(req.body, nullptr, false);
        if (!in.is_object() || !in.contains("seq") || !in["seq"].is_number_unsigned())
            return fail(res, 400, "expected {\"seq\": N}");
        uint64_t s = in["seq"].get<uint64_t>();
        // find takes m itself, so it has to run before the lock below; e keeps the frame alive in
        // between.
        EntryPtr e = find(s);
        if (!e) return fail(res, 410, "frame " + std::to_string(s) + " is no longer held");
        std::lock_guard<std::mutex> lock(m);
        // Holding a frame twice must not use up two of the eight places. A ninth frame pushes out
        // the oldest.
        if (std::none_of(held.begin(), held.end(), [&](const EntryPtr &h) { return h->seq == s; })) {
            held.push_back(e);
            while (held.size() > 8) held.pop_front();
        }
        res.set_content(json{{"seq", s}}.dump(), "application/json");
    });
}

// Checks and adjusts the options, sets up httplib, then binds and starts the thread, so bad
// options or a busy port throw here, in the caller's thread.
ViewServer::ViewServer(ViewOptions options) : p_(std::make_unique<Impl>()) {
    Impl &p = *p_;
    p.options = std::move(options);
    ViewOptions &o = p.options;
    if (o.port < 0 || o.port > 65535) throw std::runtime_error("port " + std::to_string(o.port) + " is not 0..65535");
    // A long poll occupies a thread while it waits; with at least two, a single one leaves room
    // for another request.
    if (o.threads < 2) o.threads = 2;
    if (o.holdFrames < 1) o.holdFrames = 1;
    if (o.maxWaitMs < 0) o.maxWaitMs = 0;
    p.token = !o.tokenFile.empty() ? readTokenFile(o.tokenFile) : o.token;
    if (!o.tokenFile.empty() || !o.token.empty())
        for (unsigned char c : p.token)
            if (c < 0x21 || c > 0x7e) throw std::runtime_error("the token has characters other than printable ASCII");
    if (!isLoopbackHost(o.host) && p.token.empty())
        throw std::runtime_error("listening on " + o.host + " (not loopback) needs a token: --token FILE");

    const size_t threads = static_cast<size_t>(o.threads);
    p.svr.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    p.svr.set_payload_max_length(o.maxBodyBytes);
    p.svr.set_keep_alive_max_count(100000);
    p.svr.set_keep_alive_timeout(10);
    p.svr.set_read_timeout(5);
    p.svr.set_write_timeout(5);
    p.svr.set_tcp_nodelay(true);
    p.svr.set_default_headers({
        {"X-Content-Type-Options", "nosniff"},
        {"Referrer-Policy", "no-referrer"},
        {"X-Frame-Options", "DENY"},
        {"Content-Security-Policy",
         "default-src 'self'; img-src 'self' data: blob:; connect-src 'self'; script-src 'self'; "
         "style-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'"},
    });
    // p refers to the Impl on the heap, not to a local object, so the reference stays good after
    // the constructor returns.
    p.svr.set_pre_routing_handler([&p](const httplib::Request &q, httplib::Response &r) { return p.guard(q, r); });
    p.svr.set_error_handler([](const httplib::Request &, httplib::Response &res) {
        if (res.body.empty()) res.set_content("HTTP " + std::to_string(res.status) + "\n", "text/plain; charset=utf-8");
    });
    p.svr.set_exception_handler([](const httplib::Request &, httplib::Response &res, std::exception_ptr ep) {
        std::string what = "internal error";
        try {
            std::rethrow_exception(ep);
        } catch (const std::exception &e) {
            what += std::string(": ") + e.what();
        } catch (...) {
        }
        fail(res, 500, what);
    });
    p.routes();

    // Port 0 lets the system choose; p.port then holds the real number for port() and url().
    if (o.port == 0) {
        p.port = p.svr.bind_to_any_port(o.host);
        if (p.port <= 0) throw std::runtime_error("cannot listen on " + o.host + ": address not available");
    } else {
        if (!p.svr.bind_to_port(o.host, o.port))
            throw std::runtime_error("cannot listen on " + o.host + ":" + std::to_string(o.port) +
                                     ": address in use or not available");
        p.port = o.port;
    }
    p.thread = std::thread([&p] {
        p.svr.listen_after_bind();
        p.listenDone = true;
    });
    // Serving once the constructor returns (and stop() can always end the
    // accept loop: httplib ignores a stop before it runs).
    while (!p.svr.is_running() && !p.listenDone) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!p.svr.is_running()) {
        // Destroying a joinable std::thread ends the process, and the destructor of ViewServer
        // does not run when its constructor throws.
        p.thread.join();
        throw std::runtime_error("cannot serve on " + o.host + ":" + std::to_string(p.port));
    }
}

ViewServer::~ViewServer() { stop(); }

// May be called again, as the destructor does after an explicit stop: joinable() is false once the
// thread has been joined.
void ViewServer::stop() {
    if (!p_) return;
    {
        std::lock_guard<std::mutex> lock(p_->m);
        // Set under m so that a request between its check and its sleep cannot miss the change;
        // the notification then lets long polls end early instead of holding up the join.
        p_->stopping = true;
    }
    p_->cv.notify_all();
    p_->svr.stop();
    if (p_->thread.joinable()) p_->thread.join();
}

int ViewServer::port() const noexcept { return p_->port; }
const std::string &ViewServer::host() const noexcept { return p_->options.host; }

std::string ViewServer::url(bool withToken) const {
    std::string h = p_->options.host;
    // A wildcard address is for listening, not for opening, so loopback stands in: "::" becomes
    // "::1" and then "[::1]", since its colons would otherwise be confused with the port
    // separator.
    if (h == "0.0.0.0") h = "127.0.0.1";
    if (h == "::") h = "::1";
    if (h.find(':') != std::string::npos && h.front() != '[') h = "[" + h + "]";
    std::string u = "http://" + h + ":" + std::to_string(p_->port) + "/";
    // This is the query form that guard turns into a cookie on the first page load.
    if (withToken && !p_->token.empty()) u += "?token=" + p_->token;
    return u;
}

// Checks the frame before any state changes, so a refused frame uses up no sequence number. The
// frame is moved into a fresh Entry outside the lock, which keeps the locked part short.
void ViewServer::publish(ViewFrame frame) {
    if (frame.width <= 0 || frame.height <= 0 || frame.width > 16384 || frame.height > 16384)
        throw std::invalid_argument("view frame: width and height must be 1..16384");
    const size_t n = static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height);
    if (frame.temperatureC.size() != n)
        throw std::invalid_argument("view frame: " + std::to_string(frame.temperatureC.size()) +
                                    " temperatures for " + std::to_string(frame.width) + " x " +
                                    std::to_string(frame.height));
    if (!frame.uncertaintyC.empty() && frame.uncertaintyC.size() != n)
        throw std::invalid_argument("view frame: the uncertainty map must be empty or width x height");
    auto e = std::make_shared<Entry>();
    e->frame = std::move(frame);
    EntryPtr old;
    {
        std::lock_guard<std::mutex> lock(p_->m);
        e->seq = ++p_->seq;
        old = std::move(p_->current);
        p_->current = e;
        if (old) {
            p_->recent.push_back(old);
            // With holdFrames = 3, recent holds 2, 3 and 4 once frame 5 is current; publishing 6
            // appends 5 and drops 2. A frame in held lives on there.
            while (p_->recent.size() > static_cast<size_t>(p_->options.holdFrames)) {
                old = std::move(p_->recent.front());
                p_->recent.pop_front();
            }
        }
    }
    p_->cv.notify_all();
    // `old` (a frame nobody holds any more) is freed here, outside the lock.
}

uint64_t ViewServer::published() const {
    std::lock_guard<std::mutex> lock(p_->m);
    return p_->seq;
}

// Replaces an earlier callback; with an empty one, posted sets are checked and stored but passed
// to nobody.
void ViewServer::onRegions(RegionsCallback callback) {
    std::lock_guard<std::mutex> lock(p_->regionsMutex);
    p_->callback = std::move(callback);
}

json ViewServer::regions() const {
    std::lock_guard<std::mutex> lock(p_->regionsMutex);
    return p_->regions;
}

} // namespace qzrad::view
