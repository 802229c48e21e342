// The viewer's handling of a request, without sockets: the input is the
// request as it arrives (request line, header lines, an empty line, the
// body). It is split the way the HTTP library splits it (method, target and
// version; path decoded and query parameters parsed by the library's own
// functions; "Name: value" headers), then taken through the viewer's checks
// in the order its pre-routing guard applies them (target, Content-Length,
// Host, token by header, cookie or query), once for a viewer without a token
// and once for one with a token, and on to what the handler of the path does
// with outside data (the page's assets are fixed): query numbers, the posted region set, the hold post,
// the frame header and body, and downloads with their palette, span and
// unit on a small frame.
#include <httplib.h>

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "view_codec.h"
#include "view_downloads.h"
#include "view_guard.h"
#include "view_regions.h"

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

// Splits the request as the HTTP library does; false where it refuses it.
bool parseRequest(const std::string &input, httplib::Request &req) {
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
    std::size_t count = 0;
    httplib::detail::split(line.data(), line.data() + line.size(), ' ', [&](const char *b, const char *e) {
        if (count == 0) req.method.assign(b, e);
        if (count == 1) req.target.assign(b, e);
        if (count == 2) req.version.assign(b, e);
        ++count;
    });
    if (count != 3 || (req.version != "HTTP/1.1" && req.version != "HTTP/1.0")) return false;
    count = 0;
    httplib::detail::split(req.target.data(), req.target.data() + req.target.size(), '?',
                           [&](const char *b, const char *e) {
                               if (count == 0) req.path = httplib::detail::decode_url(std::string(b, e), false);
                               if (count == 1 && e > b) httplib::detail::parse_query_text(std::string(b, e), req.params);
                               ++count;
                           });
    if (count > 2) return false;
    while (lineEnd != std::string::npos) {
        const std::size_t from = lineEnd + 1;
        lineEnd = head.find('\n', from);
        std::string h = head.substr(from, lineEnd == std::string::npos ? std::string::npos : lineEnd - from);
        if (!h.empty() && h.back() == '\r') h.pop_back();
        const std::size_t colon = h.find(':');
        if (colon == std::string::npos || colon == 0) return false;
        std::size_t v = h.find_first_not_of(" \t", colon + 1);
        std::size_t e = h.find_last_not_of(" \t");
        req.headers.emplace(h.substr(0, colon), v == std::string::npos ? std::string() : h.substr(v, e - v + 1));
    }
    return true;
}

// The viewer's guard: true when the request reaches the handler of its path.
bool guard(const httplib::Request &req, const std::string &token) {
    if (!targetProblem(req.target, req.path).empty()) return false;
    if (req.has_header("Content-Length") &&
        !parseCount(req.get_header_value("Content-Length"), 0, static_cast<uint64_t>(kMaxBody))) {
        parseCount(req.get_header_value("Content-Length"), 0, UINT64_MAX - 1);
        return false;
    }
    if (!req.has_header("Host")) return false;
    if (token.empty() && !isLoopbackHostHeader(req.get_header_value("Host"))) return false;
    if (!token.empty()) {
        const std::string auth = req.get_header_value("Authorization");
        bool ok = auth.size() > 7 && auth.compare(0, 7, "Bearer ") == 0 && tokenMatches(auth.substr(7), token);
        if (!ok) {
            const std::string cookie = cookieValue(req.get_header_value("Cookie"), "qzrad_token");
            ok = !cookie.empty() && tokenMatches(cookie, token);
        }
        if (!ok) {
            if ((req.path == "/" || req.path == "/index.html") && req.method == "GET" && req.has_param("token"))
                tokenMatches(req.get_param_value("token"), token);
            return false;
        }
    }
    if (!knownPath(req.path)) return false;
    if (req.method == "POST") {
        const std::string type = req.get_header_value("Content-Type");
        if (type.substr(0, type.find(';')) != "application/json") return false;
        if (req.has_header("Origin") && req.get_header_value("Origin") != "http://" + req.get_header_value("Host"))
            return false;
    }
    return true;
}

// What the handler of the path does with the request's own data.
void handle(const httplib::Request &req) {
    const ViewFrame &f = frame();
    const std::string &p = req.path;
    if (p == "/api/frame" || p == "/api/meta") {
        std::optional<uint64_t> after, wait;
        if (req.has_param("after")) after = parseCount(req.get_param_value("after"), 0, UINT64_MAX - 1);
        if (req.has_param("wait")) wait = parseCount(req.get_param_value("wait"), 0, 10000);
        if (req.has_param("after") && !after) return;
        if (req.has_param("wait") && !wait) return;
        frameHeader(f, after.value_or(0) + 1).dump(-1, ' ', false, json::error_handler_t::replace);
        if (p == "/api/frame") encodeFrame(f, after.value_or(0) + 1);
    } else if (p == "/api/frame.csv" || p == "/api/frame.tiff" || p == "/api/frame.png") {
        if (req.has_param("seq") && !parseCount(req.get_param_value("seq"), 1, UINT64_MAX - 1)) return;
        serveDownload(req.params, f, p.substr(p.rfind('.') + 1));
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
    httplib::Request req;
    if (!parseRequest(input, req)) return 0;
    if (req.body.size() > kMaxBody) return 0;   // the library refuses a longer body itself
    if (guard(req, "") || guard(req, kToken)) handle(req);
    return 0;
}
