// Broker address and credentials for the MQTT publisher: the parts of its
// configuration that come from the user and get one-line errors.
#include "mqtt_publisher.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace qzrad::live {

namespace {

std::string inQuotes(std::string_view text) { return "'" + std::string(text) + "'"; }

// Turns the text after the colon into a port; whole is the complete argument and is used only in
// the error messages.
int parsePort(std::string_view whole, std::string_view digits) {
    if (digits.empty())
        throw MqttError("--mqtt " + inQuotes(whole) + ": the port after ':' is missing");
    // Allowing at most five characters, all of them digits, keeps std::stoi from overflowing or
    // accepting a sign or blanks. "65536" passes here and is refused by the range check below.
    if (digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string_view::npos)
        throw MqttError("--mqtt " + inQuotes(whole) + ": port " + inQuotes(digits) +
                        " is not a number from 1 to 65535");
    int port = std::stoi(std::string(digits));
    if (port < 1 || port > 65535)
        throw MqttError("--mqtt " + inQuotes(whole) + ": port " + inQuotes(digits) +
                        " is not a number from 1 to 65535");
    return port;
}

} // namespace

// Splits HOST, HOST:PORT, [IPV6] or [IPV6]:PORT. Both branches leave in rest either nothing or the
// port with its leading colon, so the port is parsed in one place. Without a port, address.port is
// left as it was constructed.
BrokerAddress parseBrokerAddress(std::string_view text) {
    BrokerAddress address;
    if (text.empty()) throw MqttError("--mqtt: the broker host is empty");
    for (char c : text)
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f)
            throw MqttError("--mqtt " + inQuotes(text) +
                            ": white space or control characters in the broker address");
    std::string_view rest;
    if (text.front() == '[') {
        std::size_t close = text.find(']');
        if (close == std::string_view::npos)
            throw MqttError("--mqtt " + inQuotes(text) + ": ']' missing after the IPv6 address");
        // The brackets are not part of the host: "[::1]:1883" gives host "::1" and rest ":1883".
        address.host = std::string(text.substr(1, close - 1));
        // Hex groups, colons, an embedded IPv4 address, and a zone after '%'
        // ("fe80::1%eth0").
        const std::string address6 = address.host.substr(0, address.host.find('%'));
        // The last condition catches a '%' with no zone after it: "fe80::1%" has 8 characters
        // against 7 before the '%'. This checks the characters used, not the full IPv6 grammar.
        if (address6.empty() ||
            address6.find_first_not_of("0123456789abcdefABCDEF:.") != std::string::npos ||
            address6.find(':') == std::string::npos ||
            address.host.size() == address6.size() + 1)
            throw MqttError("--mqtt " + inQuotes(text) + ": " + inQuotes(address.host) +
                            " in brackets is not an IPv6 address");
        rest = text.substr(close + 1);
        if (!rest.empty() && rest.front() != ':')
            throw MqttError("--mqtt " + inQuotes(text) + ": expected ':PORT' after ']'");
    } else {
        // Two colons without brackets are refused because the last group of an IPv6 address could
        // not be told from a port.
        std::size_t colon = text.find(':');
        if (colon != std::string_view::npos && text.find(':', colon + 1) != std::string_view::npos)
            throw MqttError("--mqtt " + inQuotes(text) +
                            ": put an IPv6 address in brackets, e.g. [::1]:1883");
        address.host = std::string(text.substr(0, colon));
        if (address.host.empty())
            throw MqttError("--mqtt " + inQuotes(text) + ": the broker host is empty");
        if (colon != std::string_view::npos) rest = text.substr(colon);
    }
    // "host:" leaves rest as ":" and so reaches parsePort with no digits, which reports the
    // missing port.
    if (!rest.empty()) address.port = parsePort(text, rest.substr(1));
    return address;
}

// Checks the file's type and mode before opening it, then accepts either of two layouts.
MqttCredentials readCredentialsFile(const std::string &path) {
    const std::string where = "credentials file " + inQuotes(path);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        throw MqttError("cannot read " + where + ": " + std::strerror(errno));
    if (!S_ISREG(st.st_mode)) throw MqttError(where + " is not a regular file");
    // Any permission bit for group or others is enough to refuse: 0640 and 0604 fail, 0600 and
    // 0400 pass.
    if (st.st_mode & (S_IRWXG | S_IRWXO)) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        throw MqttError(where + " is accessible by group or others (mode " + mode +
                        "); make it private with chmod 600");
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) throw MqttError("cannot read " + where + ": " + std::strerror(errno));
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) throw MqttError("cannot read " + where);
    std::string text = buffer.str();
    if (text.size() > 4096) throw MqttError(where + " is too long for a user name and password");
    if (text.find('\0') != std::string::npos) throw MqttError(where + " contains a NUL byte");

    std::vector<std::string> lines;
    std::size_t start = 0;
    // A final newline does not start another line: "bob\nsecret\n" gives two lines, while a blank
    // line after it would count as a third and be refused. One '\r' before each newline is
    // dropped, so CRLF files work.
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    const char *format = "expected 'user:password' on one line, or the user name and the "
                         "password on two lines";
    MqttCredentials credentials;
    if (lines.size() == 1) {
        // The first colon separates, so "bob:a:b" means user "bob" and password "a:b". A user name
        // that contains a colon needs the two-line layout.
        std::size_t colon = lines[0].find(':');
        if (colon == std::string::npos)
            throw MqttError(where + " has no ':' between user name and password; " + format);
        credentials.user = lines[0].substr(0, colon);
        credentials.password = lines[0].substr(colon + 1);
    } else if (lines.size() == 2) {
        credentials.user = lines[0];
        credentials.password = lines[1];
    } else {
        throw MqttError(where + (lines.empty() ? " is empty; " : " has more than two lines; ") +
                        format);
    }
    // Catches ":secret" and a blank first line; an empty password is accepted.
    if (credentials.user.empty()) throw MqttError(where + ": the user name is empty");
    return credentials;
}

// Returns nothing when neither variable is set, which means connecting without credentials. A user
// without a password is allowed and leaves the password unset, which differs from an empty one.
std::optional<MqttCredentials> credentialsFromEnvironment() {
    const char *user = std::getenv("QZRAD_MQTT_USER");
    const char *password = std::getenv("QZRAD_MQTT_PASSWORD");
    if (!user && !password) return std::nullopt;
    if (!user || !*user)
        throw MqttError("QZRAD_MQTT_PASSWORD is set but QZRAD_MQTT_USER is not; set both");
    MqttCredentials credentials;
    credentials.user = user;
    if (password) credentials.password = password;
    return credentials;
}

} // namespace qzrad::live
