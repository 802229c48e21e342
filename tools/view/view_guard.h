// Checks the viewer applies to every request before it reaches a handler:
// the request target, the access token, the numbers in a query.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qzrad::view {

// True when host names a loopback address (127.0.0.0/8, ::1, localhost).
bool isLoopbackHost(const std::string &host);

// True when a Host header names a loopback host (with or without a port):
// without a token the viewer answers only those, so that a page of another
// site whose name resolves to 127.0.0.1 cannot read the camera.
bool isLoopbackHostHeader(const std::string &hostHeader);

// Reads the token file: first line, white space around it removed. Throws
// std::runtime_error with a one-line message (unreadable, empty, too long,
// characters outside printable ASCII).
std::string readTokenFile(const std::string &path);

// Compares a presented token with the expected one in time independent of
// where they differ (both are hashed first, so the length leaks nothing).
bool tokenMatches(const std::string &presented, const std::string &expected);

// Empty when the raw request target is a plain absolute path; otherwise why
// it is refused: dot segments (also percent-encoded), backslashes, empty
// segments, NUL or control bytes, an absolute URI or a relative path.
std::string targetProblem(const std::string &target, const std::string &decodedPath);

// Strict decimal parsing of query values: digits only (no sign, no
// exponent, no white space), within [lo, hi]. std::nullopt otherwise.
std::optional<uint64_t> parseCount(const std::string &text, uint64_t lo, uint64_t hi);
// A finite decimal number ("-12.5", "3e1"); std::nullopt for anything else.
std::optional<double> parseNumber(const std::string &text);

// The value of a cookie in a Cookie header, empty when absent.
std::string cookieValue(const std::string &cookieHeader, const std::string &name);

} // namespace qzrad::view
