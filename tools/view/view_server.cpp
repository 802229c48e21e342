/*
 * Implements the viewer's server around a private Impl: publish() numbers frames and keeps the
 * recent ones, check() decides whether a request is refused, and route() works out the reply.
 * route() relies on check() having passed, since it does not repeat the token, method or origin
 * tests. The mutex m guards the current, recent and held frames and the sequence counter;
 * regionsMutex guards the accepted region set and its callback. Frames are shared through
 * EntryPtr, so one that has left the lists lives on while a reply still uses it.
 */
#include "view_server.h"

#include <algorithm>
#include <stdexcept>
#include <thread>

#include "view_assets.h"
#include "view_codec.h"
#include "view_downloads.h"
#include "view_guard.h"
#include "view_net.h"
#include "view_regions.h"
#include "view_server_impl.h"

namespace qzrad::view {

namespace {

using nlohmann::json;

constexpr const char *kCookie = "qzrad_token";

// Methods each path answers; everything else is 404 (unknown path) or 405.
struct Route {
    const char *path;
    bool get, post;
};
// HEAD counts as get. A path needs both an entry here and a branch in route(): without the entry
// check() answers 404, without the branch route() does.
const Route kRoutes[] = {
    {"/", true, false},           {"/index.html", true, false},   {"/viewer.js", true, false},
    {"/viewer.css", true, false}, {"/favicon.ico", true, false},  {"/api/info", true, false},
    {"/api/palettes", true, false}, {"/api/frame", true, false},  {"/api/meta", true, false},
    {"/api/frame.csv", true, false}, {"/api/frame.tiff", true, false}, {"/api/frame.png", true, false},
    {"/api/regions", true, true}, {"/api/hold", false, true},     {"/api/stream", true, false},
};

const Route *findRoute(const std::string &path) {
    for (const Route &r : kRoutes)
        if (path == r.path) return &r;
    return nullptr;
}

// Bytes that are not valid UTF-8 are replaced in the output; with the default handler dump() would
// throw on them.
Answer jsonAnswer(const json &j) {
    Answer a;
    a.contentType = "application/json";
    a.body = j.dump(-1, ' ', false, json::error_handler_t::replace);
    return a;
}

} // namespace

// call_once makes concurrent first callers wait for a single encoding. The sequence number goes
// into the bytes, so seq must be final before the first call; the returned reference is valid as
// long as the Entry.
const std::string &Entry::encoded() const {
    std::call_once(once, [this] { body = encodeFrame(frame, seq); });
    return body;
}

// Returns a copy of the pointer, so the caller can use the frame after the lock is gone, even if a
// newer one replaces it.
EntryPtr ViewServer::Impl::latest() const {
    std::lock_guard<std::mutex> lock(m);
    return current;
}

// Looks through the current, recent and held frames and gives null when the number is in none of
// them. It locks m itself, and m is not recursive, so call it without holding m.
EntryPtr ViewServer::Impl::find(uint64_t s) const {
    std::lock_guard<std::mutex> lock(m);
    if (current && current->seq == s) return current;
    for (const auto *list : {&recent, &held})
        for (const EntryPtr &e : *list)
            if (e->seq == s) return e;
    return nullptr;
}

// Gives the latest frame, not the next one: with after = 3 and frame 5 current, the client gets 5
// and never sees 4. An empty result means that nothing newer exists yet. Without maps the answer
// is just the JSON description of the frame.
std::optional<Answer> ViewServer::Impl::newer(uint64_t after, bool withMaps) const {
    EntryPtr e = latest();
    if (!e || e->seq <= after) return std::nullopt;
    Answer a;
    a.headers.emplace_back("X-Frame-Seq", std::to_string(e->seq));
    if (!withMaps) {
        a.contentType = "application/json";
        a.body = frameHeader(e->frame, e->seq).dump(-1, ' ', false, json::error_handler_t::replace);
        return a;
    }
    a.contentType = "application/octet-stream";
    a.shared = sharedBody(e);   // every client is sent the same bytes
    return a;
}

bool ViewServer::Impl::authorised(const Request &req) const {
    if (token.empty()) return true;
    std::string auth = req.header("Authorization");
    // "Bearer " is 7 characters long; requiring more than 7 rules out an empty credential. If this
    // header does not match, the cookie still gets its chance.
    if (auth.size() > 7 && auth.compare(0, 7, "Bearer ") == 0 && tokenMatches(auth.substr(7), token)) return true;
    std::string cookie = cookieValue(req.header("Cookie"), kCookie);
    return !cookie.empty() && tokenMatches(cookie, token);
}

// Returns the refusal, or nothing when the request may go on to route(). The order matters: the
// token is tested before the path is looked up, so a client without it gets 401 for known and
// unknown paths alike.
std::optional<Answer> ViewServer::Impl::check(const Request &req) const {
    if (std::string why = targetProblem(req.target, req.path); !why.empty())
        return Answer::text(400, "bad request target: " + why);
    if (req.has("Content-Length") &&
        !parseCount(req.header("Content-Length"), 0, static_cast<uint64_t>(options.maxBodyBytes))) {
        // The second, wider parse picks the status: with the default limit of 65536, "70000" is a
        // valid number and gives 413, while "abc" gives 400.
        Answer a = Answer::text(parseCount(req.header("Content-Length"), 0, UINT64_MAX - 1) ? 413 : 400,
                                "bad or too large Content-Length");
        // The declared length was not accepted, so there is no agreed point at which a next
        // request on this connection would begin.
        a.close = true;
        return a;
    }
    if (!req.has("Host")) return Answer::text(400, "the request has no Host header");
    // Without a token only loopback names are answered (a foreign page whose
    // name resolves to 127.0.0.1 must not read the camera).
    if (token.empty() && !isLoopbackHostHeader(req.header("Host")))
        return Answer::text(403, "this viewer answers only requests for a loopback host name");
    if (!authorised(req)) {
        // The first page load may carry the token in the query; it is moved
        // into a cookie at once and the address bar loses it.
        if ((req.path == "/" || req.path == "/index.html") && req.method == "GET" && req.hasParam("token") &&
            tokenMatches(req.param("token"), token)) {
            Answer a;
            // 303 sends the browser to "/" with a GET; the cookie set here then satisfies
            // authorised() on that request.
            a.status = 303;
            a.headers = {{"Location", "/"},
                         {"Set-Cookie", std::string(kCookie) + "=" + token + "; Path=/; HttpOnly; SameSite=Strict"}};
            return a;
        }
        Answer a = Answer::text(401, "a token is required: open the address printed by qzrad view (it ends in ?token=...)");
        a.headers.emplace_back("WWW-Authenticate", "Bearer realm=\"qzrad view\"");
        return a;
    }
    const Route *route = findRoute(req.path);
    if (!route) return Answer::text(404, "no such page: " + req.path);
    bool isGet = req.method == "GET" || req.method == "HEAD";
    // The last condition covers methods other than GET, HEAD and POST, so DELETE on a known path
    // gives 405. For GET on /api/hold the Allow field reads "POST".
    if ((isGet && !route->get) || (req.method == "POST" && !route->post) || (!isGet && req.method != "POST")) {
        std::string allow = route->get ? (route->post ? "GET, HEAD, POST" : "GET, HEAD") : "POST";
        Answer a = Answer::text(405, req.method + " is not allowed on " + req.path + " (allowed: " + allow + ")");
        a.headers.emplace_back("Allow", allow);
        return a;
    }
    const bool foreignOrigin = req.has("Origin") && req.header("Origin") != "http://" + req.header("Host");
    if (req.method == "POST") {
        std::string type = req.header("Content-Type");
        // Parameters after ';' are ignored, so "application/json; charset=utf-8" passes. Without a
        // ';' find() gives npos and the whole value is compared; a missing header is an empty
        // string and gets 415.
        if (type.substr(0, type.find(';')) != "application/json") return Answer::text(415, "posts must be application/json");
        // Posts from a page of another origin are refused (the JSON content
        // type already forces a preflight the viewer never grants).
        if (foreignOrigin) return Answer::text(403, "posts from another origin are refused");
    }
    if (req.path == "/api/stream") {
        // A browser opens a WebSocket to any address a page names, and no
        // preflight protects it: the origin must be the viewer's own.
        if (foreignOrigin) return Answer::text(403, "the frame stream is refused to pages of another origin");
        // HEAD passed the method test above as a form of GET, so the method is tested again here.
        if (!req.upgrade || req.method != "GET") {
            Answer a = Answer::text(426, "/api/stream is a WebSocket: open it with new WebSocket(...)");
            a.headers = {{"Upgrade", "websocket"}, {"Connection", "Upgrade"}};
            return a;
        }
    }
    return std::nullopt;
}

// The result is either a finished Answer or a description of work still to be done: Upgrade for
// the stream, FrameWait for a poll, Blocking for a download. Nothing in here waits for a frame.
Routed ViewServer::Impl::route(const Request &req) {
    const std::string &p = req.path;
    if (p == "/" || p == "/index.html" || p == "/viewer.js" || p == "/viewer.css") {
        const Asset *asset = findAsset(p == "/index.html" ? "/" : p);
        if (!asset) return Answer::text(404, "no such page: " + p);
        Answer a;
        a.contentType = asset->contentType;
        a.body.assign(reinterpret_cast<const char *>(asset->data), asset->size);
        return a;
    }
    if (p == "/favicon.ico") {
        Answer a;
        a.status = 204;
        return a;
    }
    if (p == "/api/stream") return Upgrade{};
    if (p == "/api/info") {
        EntryPtr e = latest();
        // Sequence numbers start at 1, so a seq of 0 tells the page that no frame has been
        // published.
        return jsonAnswer({{"seq", e ? e->seq : 0},
                           {"width", e ? e->frame.width : 0},
                           {"height", e ? e->frame.height : 0},
                           {"maxWaitMs", options.maxWaitMs},
                           {"holdFrames", options.holdFrames},
                           {"stream", "/api/stream"},
                           {"regions", options.fixedRegions},
                           {"downloads", downloadFormats()}});
    }
    if (p == "/api/palettes") return jsonAnswer(palettesJson(options.palette));
    if (p == "/api/frame" || p == "/api/meta") {
        FrameWait w;
        w.withMaps = p == "/api/frame";
        // The default wait is 5 s, or less if the limit is lower: maxWaitMs = 2000 gives 2000.
        w.waitMs = std::min(5000, options.maxWaitMs);
        if (req.hasParam("after")) {
            auto v = parseCount(req.param("after"), 0, UINT64_MAX - 1);
            if (!v) return Answer::text(400, "after must be a frame sequence number (digits only)");
            w.after = *v;
        }
        if (req.hasParam("wait")) {
            auto v = parseCount(req.param("wait"), 0, static_cast<uint64_t>(options.maxWaitMs));
            if (!v) return Answer::text(400, "wait must be 0.." + std::to_string(options.maxWaitMs) + " ms (digits only)");
            // The cast cannot overflow, as parseCount was given maxWaitMs, an int, as its upper
            // bound.
            w.waitMs = static_cast<int>(*v);
        }
        return w;
    }
    if (p == "/api/frame.csv" || p == "/api/frame.tiff" || p == "/api/frame.png") {
        EntryPtr e;
        if (req.hasParam("seq")) {
            auto v = parseCount(req.param("seq"), 1, UINT64_MAX - 1);
            if (!v) return Answer::text(400, "seq must be a frame sequence number (digits only)");
            e = find(*v);
            if (!e) return Answer::text(410, "frame " + std::to_string(*v) + " is no longer held; pause first, then download");
        } else {
            e = latest();
            if (!e) return Answer::text(503, "no frame yet");
        }
        // Rendering and encoding take a while: off the event loop.
        return Blocking{[e, query = req.query, format = p.substr(p.rfind('.') + 1)] {
            // The lambda owns all it needs: e keeps the frame alive if it is dropped from the
            // lists meanwhile, and query and format are copies that do not depend on req. The
            // format is the text after the last dot, "tiff" for /api/frame.tiff.
            return serveDownload(query, e->frame, format);
        }};
    }
    if (p == "/api/regions" && req.method != "POST") {
        std::lock_guard<std::mutex> lock(regionsMutex);
        return jsonAnswer(regions);
    }
    if (p == "/api/regions") {
        EntryPtr e = latest();
        json set;
        try {
            set = parseRegions(req.body, e ? e->frame.width : 0, e ? e->frame.height : 0);
            RegionsCallback cb;
            {
                std::lock_guard<std::mutex> lock(regionsMutex);
                // The callback is copied under the lock and called outside it. It may therefore
                // call regions() or onRegions(), which take the same mutex, and a slow one does
                // not hold up readers.
                cb = callback;
            }
            if (cb) cb(set);
        } catch (const std::invalid_argument &err) {
            return Answer::text(400, std::string("regions refused: ") + err.what());
        }
        std::lock_guard<std::mutex> lock(regionsMutex);
        // Reached only when both the parser and the callback accepted the set; after a refusal the
        // previous set stays in force.
        regions = set;
        return jsonAnswer(set);
    }
    if (p == "/api/hold") {
        json in = json::parse(req.body, nullptr, false);
        // A failed parse gives a value that is not an object, so it ends here too. Negative
        // numbers and fractions are refused by the unsigned test.
        if (!in.is_object() || !in.contains("seq") || !in["seq"].is_number_unsigned())
            return Answer::text(400, "expected {\"seq\": N}");
        uint64_t s = in["seq"].get<uint64_t>();
        // Must come before the lock below, because find() locks m as well. e keeps the frame alive
        // in between.
        EntryPtr e = find(s);
        if (!e) return Answer::text(410, "frame " + std::to_string(s) + " is no longer held");
        std::lock_guard<std::mutex> lock(m);
        // A frame is held once however often it is posted, so repeats do not push others out.
        // Beyond 8 held frames the oldest goes first; a held frame stays available after it has
        // left the recent list.
        if (std::none_of(held.begin(), held.end(), [&](const EntryPtr &h) { return h->seq == s; })) {
            held.push_back(e);
            while (held.size() > 8) held.pop_front();
        }
        return jsonAnswer({{"seq", s}});
    }
    return Answer::text(404, "no such page: " + p);
}

// Works on the stored options through the reference o, so the corrected values are the ones used
// later. Values that cannot be honoured throw; out-of-range limits are mostly pulled into range.
ViewServer::ViewServer(ViewOptions options) : p_(std::make_unique<Impl>()) {
    Impl &p = *p_;
    p.options = std::move(options);
    ViewOptions &o = p.options;
    if (o.port < 0 || o.port > 65535) throw std::runtime_error("port " + std::to_string(o.port) + " is not 0..65535");
    (void)palettesJson(o.palette);   // an unknown palette throws std::invalid_argument here
    // hardware_concurrency() may return 0 when it is unknown, which becomes 2. The cap of 8
    // applies to this automatic choice; an explicit number may go up to 64.
    if (o.threads <= 0) o.threads = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 2u, 8u));
    o.threads = std::min(o.threads, 64);
    if (o.holdFrames < 1) o.holdFrames = 1;
    // route() casts this limit to an unsigned type, where a negative value would become a huge
    // one.
    if (o.maxWaitMs < 0) o.maxWaitMs = 0;
    o.maxConnections = std::max(o.maxConnections, 1);
    // maxConnections is raised to at least 1 first because clamp needs its lower bound not to
    // exceed the upper. A per-address limit of 512 with 100 connections in total becomes 100.
    o.maxConnectionsPerAddress = std::clamp(o.maxConnectionsPerAddress, 1, o.maxConnections);
    o.maxHeaderFields = std::max(o.maxHeaderFields, 1);
    o.maxHeaderBytes = std::max<size_t>(o.maxHeaderBytes, 256);
    // Also depends on the line before: maxHeaderBytes is at least 256 by now, so the lower bound
    // of 16 is valid.
    o.maxRequestLine = std::clamp<size_t>(o.maxRequestLine, 16, o.maxHeaderBytes);
    o.requestTimeoutMs = std::max(o.requestTimeoutMs, 1);
    o.writeTimeoutMs = std::max(o.writeTimeoutMs, 1);
    p.token = !o.tokenFile.empty() ? readTokenFile(o.tokenFile) : o.token;
    // The range 0x21..0x7e leaves out the space and control characters. The token is written
    // unescaped into the Set-Cookie header and the URL, where a line break would end the field.
    if (!o.tokenFile.empty() || !o.token.empty())
        for (unsigned char c : p.token)
            if (c < 0x21 || c > 0x7e) throw std::runtime_error("the token has characters other than printable ASCII");
    if (!isLoopbackHost(o.host) && p.token.empty())
        throw std::runtime_error("listening on " + o.host + " (not loopback) needs a token: --token FILE");
    // Net receives the whole Impl, so it is created last, when the options and the token are
    // final.
    p.net = std::make_unique<Net>(p);
}

ViewServer::~ViewServer() { stop(); }

void ViewServer::stop() {
    if (p_ && p_->net) p_->net->stop();
}

int ViewServer::port() const noexcept { return p_->net->port(); }
const std::string &ViewServer::host() const noexcept { return p_->options.host; }

std::string ViewServer::url(bool withToken) const {
    std::string h = p_->options.host;
    if (h == "0.0.0.0") h = "127.0.0.1";
    if (h == "::") h = "::1";
    if (h.find(':') != std::string::npos && h.front() != '[') h = "[" + h + "]";
    std::string u = "http://" + h + ":" + std::to_string(port()) + "/";
    if (withToken && !p_->token.empty()) u += "?token=" + p_->token;
    return u;
}

void ViewServer::publish(ViewFrame frame) {
    if (frame.width <= 0 || frame.height <= 0 || frame.width > 16384 || frame.height > 16384)
        throw std::invalid_argument("view frame: width and height must be 1..16384");
    // Widened before multiplying. With both sides at most 16384 the product is at most 268435456.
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
        // Numbered under the same lock that makes the frame current, so the numbers follow the
        // order in which frames become current and no reader meets an entry without one.
        e->seq = ++p_->seq;
        old = std::move(p_->current);
        p_->current = e;
        if (old) {
            // The previous frame moves to the recent list, and old is then reused for the one
            // pushed out. With holdFrames = 16, the 17th entry makes the oldest leave; until then
            // old is just a second reference to a frame still in the list.
            p_->recent.push_back(old);
            while (p_->recent.size() > static_cast<size_t>(p_->options.holdFrames)) {
                old = std::move(p_->recent.front());
                p_->recent.pop_front();
            }
        }
    }
    // Called after m is released, so that clients woken by it can take m in latest().
    p_->net->published(e);
    // `old` (a frame nobody holds any more) is freed here, outside the lock.
}

uint64_t ViewServer::published() const {
    std::lock_guard<std::mutex> lock(p_->m);
    return p_->seq;
}

// Takes effect for later posts; a post that has already copied the previous callback still calls
// that one.
void ViewServer::onRegions(RegionsCallback callback) {
    std::lock_guard<std::mutex> lock(p_->regionsMutex);
    p_->callback = std::move(callback);
}

// Returns a copy made under the lock, so the caller's value does not change when a page posts a
// new set.
nlohmann::json ViewServer::regions() const {
    std::lock_guard<std::mutex> lock(p_->regionsMutex);
    return p_->regions;
}

ViewServer::Load ViewServer::load() const { return p_->net->load(); }
int ViewServer::maxConnections() const { return p_->net->maxConnections(); }

} // namespace qzrad::view
