// The viewer's handling of a request, without sockets: the input is the
// request as it arrives (request line, header lines, an empty line, the
// body). It is split into the viewer's own request (method, target and
// version; path decoded and query parameters parsed by the viewer's own
// functions; "Name: value" headers), then taken through the viewer's checks
// in the order its pre-routing guard applies them (target, Content-Length,
// Host, token by header, cookie or query), once for a viewer without a token
// and once for one with a token, and on to what the handler of the path does
// with outside data (the page's assets are fixed): query numbers, the posted region set, the hold post,
// the frame header and body, and downloads with their palette, span and
// unit on a small frame.
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "view_codec.h"
#include "view_downloads.h"
#include "view_guard.h"
#include "view_regions.h"
#include "view_request.h"

namespace {

using namespace qzrad::view;
using nlohmann::json;

constexpr const char *kToken = "fuzz-token-3f9a";
constexpr std::size_t kMaxBody = 64 * 1024;

const char *const kPaths[] = {"/", "/index.html", "/viewer.js", "/viewer.css", "/favicon.ico", "/api/info",
                              "/api/palettes", "/api/frame", "/api/meta", "/api/frame.csv", "/api/frame.tiff",
                              "/api/frame.png", "/api/regions", "/api/hold"};

bool knownPath(const std::string &p) {
    for (const char *k : kPaths)
        if (p == k) return true;
    return false;
}

// A small frame with one held (NaN) pixel, as a producer publishes it.
const ViewFrame &frame() {
    static const ViewFrame f = [] {
        ViewFrame v;
        v.index = 7;
        v.timeS = 0.5;
        v.width = 8;
        v.height = 6;
        for (int i = 0; i < 48; ++i) v.temperatureC.push_back(20.0f + 0.37f * i);
        v.temperatureC[13] = std::nanf("");
        v.uncertaintyC.assign(48, 0.4f);
        v.rangeMinC = -20.0;
        v.rangeMaxC = 150.0;
        v.regions = {{"b1", {{"min", 20.0}, {"max", 37.0}}}};
        return v;
    }();
    return f;
}

// Splits the request into its parts; false where it is no HTTP/1.x request.
bool parseRequest(const std::string &input, Request &req) {
    std::size_t headEnd = input.find("\r\n\r\n");
    std::size_t bodyAt = headEnd == std::string::npos ? std::string::npos : headEnd + 4;
    if (headEnd == std::string::npos) {
        headEnd = input.find("\n\n");
        bodyAt = headEnd == std::string::npos ? input.size() : headEnd + 2;
        if (headEnd == std::string::npos) headEnd = input.size();
    }
    const std::string head = input.substr(0, headEnd);
    req.body = input.substr(std::min(bodyAt, input.size()));
    std::size_t lineEnd = head.find('\n');
    std::string line = head.substr(0, lineEnd);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t sp1 = line.find(' '), sp2 = sp1 == std::string::npos ? sp1 : line.find(' ', sp1 + 1);
    if (sp2 == std::string::npos || line.find(' ', sp2 + 1) != std::string::npos) return false;
    req.method = line.substr(0, sp1);
    req.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    const std::string version = line.substr(sp2 + 1);
    if (version != "HTTP/1.1" && version != "HTTP/1.0") return false;
    const std::size_t q = req.target.find('?');
    req.path = decodePercent(req.target.substr(0, q), false);
    if (q != std::string::npos) req.query = parseQuery(req.target.substr(q + 1));
    while (lineEnd != std::string::npos) {
        const std::size_t from = lineEnd + 1;
        lineEnd = head.find('\n', from);
        std::string h = head.substr(from, lineEnd == std::string::npos ? std::string::npos : lineEnd - from);
        if (!h.empty() && h.back() == '\r') h.pop_back();
        const std::size_t colon = h.find(':');
        if (colon == std::string::npos || colon == 0) return false;
        std::size_t v = h.find_first_not_of(" \t", colon + 1);
        std::size_t e = h.find_last_not_of(" \t");
        req.fields.emplace_back(h.substr(0, colon), v == std::string::npos ? std::string() : h.substr(v, e - v + 1));
    }
    return true;
}

// The viewer's guard: true when the request reaches the handler of its path.
bool guard(const Request &req, const std::string &token) {
    if (!targetProblem(req.target, req.path).empty()) return false;
    if (req.has("Content-Length") &&
        !parseCount(req.header("Content-Length"), 0, static_cast<uint64_t>(kMaxBody))) {
        parseCount(req.header("Content-Length"), 0, UINT64_MAX - 1);
        return false;
    }
    if (!req.has("Host")) return false;
    if (token.empty() && !isLoopbackHostHeader(req.header("Host"))) return false;
    if (!token.empty()) {
        const std::string auth = req.header("Authorization");
        bool ok = auth.size() > 7 && auth.compare(0, 7, "Bearer ") == 0 && tokenMatches(auth.substr(7), token);
        if (!ok) {
            const std::string cookie = cookieValue(req.header("Cookie"), "qzrad_token");
            ok = !cookie.empty() && tokenMatches(cookie, token);
        }
        if (!ok) {
            if ((req.path == "/" || req.path == "/index.html") && req.method == "GET" && req.hasParam("token"))
                tokenMatches(req.param("token"), token);
            return false;
        }
    }
    if (!knownPath(req.path)) return false;
    if (req.method == "POST") {
        const std::string type = req.header("Content-Type");
        if (type.substr(0, type.find(';')) != "application/json") return false;
        if (req.has("Origin") && req.header("Origin") != "http://" + req.header("Host"))
            return false;
    }
    return true;
}

// What the handler of the path does with the request's own data.
void handle(const Request &req) {
    const ViewFrame &f = frame();
    const std::string &p = req.path;
    if (p == "/api/frame" || p == "/api/meta") {
        std::optional<uint64_t> after, wait;
        if (req.hasParam("after")) after = parseCount(req.param("after"), 0, UINT64_MAX - 1);
        if (req.hasParam("wait")) wait = parseCount(req.param("wait"), 0, 10000);
        if (req.hasParam("after") && !after) return;
        if (req.hasParam("wait") && !wait) return;
        frameHeader(f, after.value_or(0) + 1).dump(-1, ' ', false, json::error_handler_t::replace);
        if (p == "/api/frame") encodeFrame(f, after.value_or(0) + 1);
    } else if (p == "/api/frame.csv" || p == "/api/frame.tiff" || p == "/api/frame.png") {
        if (req.hasParam("seq") && !parseCount(req.param("seq"), 1, UINT64_MAX - 1)) return;
        serveDownload(req.query, f, p.substr(p.rfind('.') + 1));
    } else if (p == "/api/regions" && req.method == "POST") {
        for (int size : {0, 1}) {
            try {
                json set = parseRegions(req.body, size ? f.width : 0, size ? f.height : 0);
                set.dump();   // the viewer answers with the normalised set
            } catch (const std::invalid_argument &) {
            }
        }
    } else if (p == "/api/hold") {
        json in = json::parse(req.body, nullptr, false);
        if (in.is_object() && in.contains("seq") && in["seq"].is_number_unsigned()) in["seq"].get<uint64_t>();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string input(reinterpret_cast<const char *>(data), size);
    Request req;
    if (!parseRequest(input, req)) return 0;
    if (req.body.size() > kMaxBody) return 0;   // the library refuses a longer body itself
    if (guard(req, "") || guard(req, kToken)) handle(req);
    return 0;
}
