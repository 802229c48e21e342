/*
 * Decides whether pieces of a request are acceptable: host names, the request target, access
 * tokens, query numbers and cookies. The functions share no state and mostly report a refusal
 * through their return value, leaving the HTTP status to the caller; readTokenFile throws instead,
 * as it reads configuration rather than a request. parseCount is the common strict parser, used
 * for the port in a Host header too.
 */
#include "view_guard.h"

#include <arpa/inet.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include <openssl/crypto.h>
#include <openssl/sha.h>

namespace qzrad::view {

namespace {

std::string lower(std::string s) {
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

} // namespace

bool isLoopbackHost(const std::string &host) {
    std::string h = lower(host);
    if (h == "localhost") return true;
    if (h.size() > 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    in_addr a4{};
    if (inet_pton(AF_INET, h.c_str(), &a4) == 1) return (ntohl(a4.s_addr) >> 24) == 127;
    in6_addr a6{};
    if (inet_pton(AF_INET6, h.c_str(), &a6) == 1) {
        static const in6_addr loop = IN6ADDR_LOOPBACK_INIT;
        return std::equal(std::begin(a6.s6_addr), std::end(a6.s6_addr), std::begin(loop.s6_addr));
    }
    return false;
}

bool isLoopbackHostHeader(const std::string &hostHeader) {
    std::string h = hostHeader;
    // "[::1]:8080" splits into "[::1]" and the port 8080. IPv6 needs the brackets here: a bare
    // "::1" is cut at its first colon further down, and ":1" is no port.
    if (!h.empty() && h.front() == '[') {
        size_t end = h.find(']');
        if (end == std::string::npos) return false;
        std::string rest = h.substr(end + 1);
        if (!rest.empty() && (rest[0] != ':' || !parseCount(rest.substr(1), 1, 65535))) return false;
        return isLoopbackHost(h.substr(0, end + 1));
    }
    size_t colon = h.find(':');
    if (colon != std::string::npos) {
        if (!parseCount(h.substr(colon + 1), 1, 65535)) return false;
        h = h.substr(0, colon);
    }
    return isLoopbackHost(h);
}

std::string readTokenFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read the token file " + path);
    // One byte more than the limit is asked for, so that a longer file is noticed without being
    // read whole.
    std::string text(4097, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(in.gcount()));
    if (in.bad()) throw std::runtime_error("cannot read the token file " + path);
    if (text.size() > 4096) throw std::runtime_error("the token file " + path + " is longer than 4096 bytes");
    size_t eol = text.find_first_of("\r\n");
    if (eol != std::string::npos) text.resize(eol);
    size_t b = text.find_first_not_of(" \t");
    size_t e = text.find_last_not_of(" \t");
    text = b == std::string::npos ? std::string() : text.substr(b, e - b + 1);
    if (text.empty()) throw std::runtime_error("the token file " + path + " holds no token on its first line");
    for (unsigned char c : text)
        if (c < 0x21 || c > 0x7e)
            throw std::runtime_error("the token in " + path + " has characters other than printable ASCII");
    return text;
}

bool tokenMatches(const std::string &presented, const std::string &expected) {
    unsigned char a[SHA256_DIGEST_LENGTH], b[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char *>(presented.data()), presented.size(), a);
    SHA256(reinterpret_cast<const unsigned char *>(expected.data()), expected.size(), b);
    // An empty expected token matches nothing, not even an empty presented one.
    return CRYPTO_memcmp(a, b, sizeof a) == 0 && !expected.empty();
}

std::string targetProblem(const std::string &target, const std::string &decodedPath) {
    if (target.empty() || target[0] != '/') return "the request target is not an absolute path";
    // In the raw target only the part before '?' is checked, so escapes such as %2F remain allowed
    // in a query value.
    std::string raw = target.substr(0, target.find('?'));
    std::string rawLower = lower(raw);
    if (rawLower.find("%2e") != std::string::npos || rawLower.find("%2f") != std::string::npos ||
        rawLower.find("%5c") != std::string::npos || rawLower.find("%00") != std::string::npos)
        return "encoded dots or separators in the path";
    // The decoded path is checked as well, because decoding can bring forth characters that the
    // raw text shows only as escapes, such as %0a.
    const std::string *both[] = {&raw, &decodedPath};
    for (const std::string *s : both) {
        for (unsigned char c : *s)
            if (c < 0x20 || c == 0x7f || c == '\\') return "control characters or backslashes in the path";
        if (s->find("//") != std::string::npos) return "empty path segment";
        // Dot segments: "/." or "/.." followed by the end or a separator.
        for (size_t i = 0; (i = s->find("/.", i)) != std::string::npos; ++i) {
            // "/." at the end and "/../" are caught, while "/.well-known" and "/..." pass, since
            // another character follows the dots.
            size_t j = i + 2;
            if (j < s->size() && (*s)[j] == '.') ++j;
            if (j == s->size() || (*s)[j] == '/') return "dot segments in the path";
        }
    }
    return {};
}

std::optional<uint64_t> parseCount(const std::string &text, uint64_t lo, uint64_t hi) {
    // Twenty digits is the length of the largest uint64_t, 18446744073709551615; a larger
    // twenty-digit number is reported by from_chars as out of range.
    if (text.empty() || text.size() > 20) return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    uint64_t v = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || ptr != text.data() + text.size() || v < lo || v > hi) return std::nullopt;
    return v;
}

std::optional<double> parseNumber(const std::string &text) {
    if (text.empty() || text.size() > 64) return std::nullopt;
    for (char c : text)
        if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'))
            return std::nullopt;   // refuses "nan", "inf", hex and white space
    char *end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    // Allowed characters alone do not make a number: "1e" stops strtod before the end, and "1e400"
    // overflows to infinity; both are refused.
    if (end != text.c_str() + text.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

std::string cookieValue(const std::string &cookieHeader, const std::string &name) {
    size_t pos = 0;
    while (pos < cookieHeader.size()) {
        size_t end = cookieHeader.find(';', pos);
        if (end == std::string::npos) end = cookieHeader.size();
        std::string part = cookieHeader.substr(pos, end - pos);
        size_t b = part.find_first_not_of(' ');
        if (b != std::string::npos) part = part.substr(b);
        size_t eq = part.find('=');
        // The cut is at the first '=', so later ones stay in the value; when a name occurs twice,
        // the first wins.
        if (eq != std::string::npos && part.substr(0, eq) == name) return part.substr(eq + 1);
        pos = end + 1;
    }
    return {};
}

} // namespace qzrad::view
