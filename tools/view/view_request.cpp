/*
 * Supplies the text handling behind a request: percent decoding, splitting a query into a
 * multimap, and lookups of header fields and parameters. parseQuery cuts the raw text first and
 * hands the pieces to decodePercent, while the Request methods read what is already stored.
 * Looking up an absent header or parameter value gives an empty string.
 */
#include "view_request.h"

#include <cctype>

namespace qzrad::view {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

std::string decodePercent(const std::string &text, bool plusIsSpace) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Both digits must exist: "%41" has size 3 and passes at i = 0, "%4" does not and is
        // copied as it stands.
        if (c == '%' && i + 2 < text.size()) {
            const int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                // Together with the loop's ++i this passes the whole escape, so decoded output is
                // not decoded again: "%2541" becomes "%41".
                i += 2;
                continue;
            }
        }
        out.push_back(plusIsSpace && c == '+' ? ' ' : c);
    }
    return out;
}

Query parseQuery(const std::string &text) {
    Query q;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t end = text.find('&', pos);
        if (end == std::string::npos) end = text.size();
        if (end > pos) {
            const std::string part = text.substr(pos, end - pos);
            // Splitting comes before decoding, so an escaped "%3D" or "%26" stays part of its name
            // or value. Only the first '=' separates: "a=b=c" gives "b=c".
            const size_t eq = part.find('=');
            if (eq == std::string::npos) q.emplace(decodePercent(part, true), std::string());
            else q.emplace(decodePercent(part.substr(0, eq), true), decodePercent(part.substr(eq + 1), true));
        }
        pos = end + 1;
    }
    return q;
}

namespace {

bool sameName(const std::string &a, const std::string &b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

} // namespace

// Tells a field sent with an empty value from an absent one, which header() cannot.
bool Request::has(const std::string &name) const {
    for (const auto &f : fields)
        if (sameName(f.first, name)) return true;
    return false;
}

std::string Request::header(const std::string &name) const {
    for (const auto &f : fields)
        if (sameName(f.first, name)) return f.second;
    return {};
}

std::string Request::param(const std::string &name) const { return queryValue(query, name); }

std::string queryValue(const Query &query, const std::string &name) {
    auto it = query.find(name);
    return it == query.end() ? std::string() : it->second;
}

} // namespace qzrad::view
