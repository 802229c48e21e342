// A request as the viewer's handlers see it (method, raw target, decoded
// path, query parameters, header fields, body) and the answer they give,
// independent of the server that carries them.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qzrad::view {

// Query parameters, decoded ('+' is a space, %XX a byte), in their order.
using Query = std::multimap<std::string, std::string>;

// A request whose head and body have arrived within the server's limits.
struct Request {
    std::string method;   // "GET", "POST", ...
    std::string target;   // as sent: "/api/frame?after=3"
    std::string path;     // decoded path of the target: "/api/frame"
    Query query;
    std::vector<std::pair<std::string, std::string>> fields;   // header fields as sent
    std::string body;
    bool upgrade = false;   // a WebSocket opening handshake

    // Header fields by name, case-insensitive.
    bool has(const std::string &name) const;
    std::string header(const std::string &name) const;   // the first value, empty when absent
    bool hasParam(const std::string &name) const { return query.count(name) != 0; }
    std::string param(const std::string &name) const;
};

struct Answer {
    int status = 200;
    std::string contentType;   // empty: no body
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;   // extra fields
    // When set, the body (a frame every client shares; sent, not copied).
    std::shared_ptr<const std::string> shared;
    bool close = false;   // end the connection after this answer

    static Answer text(int status, const std::string &message) {
        Answer a;
        a.status = status;
        a.contentType = "text/plain; charset=utf-8";
        a.body = message + "\n";
        return a;
    }
};

// "%41b" -> "Ab". With plusIsSpace (query text) '+' becomes ' '. A '%'
// without two hexadecimal digits stays as it is.
std::string decodePercent(const std::string &text, bool plusIsSpace);

// The text after '?' split at '&' into decoded name=value pairs (a part
// without '=' has an empty value; empty parts are skipped).
Query parseQuery(const std::string &text);

// The first value of a parameter, empty when absent.
std::string queryValue(const Query &query, const std::string &name);

} // namespace qzrad::view
