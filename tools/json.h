// A small JSON writer for the tool's summaries: values are appended in
// order, strings escaped, non-finite numbers written as null.
#pragma once

#include <cmath>
#include <cstdio>
#include <string>

namespace qztool {

// Builds JSON text in a single string, with commas placed by one flag instead of a nesting stack.
// first_ means that no comma is due: opening a container or writing a key sets it, and a finished
// value or container clears it. So key("a"), value(1), key("b") gives "a":1,"b": with one comma.
// Calls must be balanced and in order by the caller, as nothing checks them.
class Json {
public:
    Json &beginObject() { sep(); out_ += '{'; first_ = true; return *this; }
    Json &endObject() { out_ += '}'; first_ = false; return *this; }
    Json &beginArray() { sep(); out_ += '['; first_ = true; return *this; }
    Json &endArray() { out_ += ']'; first_ = false; return *this; }
    Json &key(const std::string &k) { sep(); str(k); out_ += ':'; first_ = true; return *this; }
    Json &value(const std::string &s) { sep(); str(s); return *this; }
    // Without this overload a string literal would pick value(bool) and be written as true.
    Json &value(const char *s) { return value(std::string(s)); }
    Json &value(bool b) { sep(); out_ += b ? "true" : "false"; return *this; }
    Json &value(long long v) { sep(); out_ += std::to_string(v); return *this; }
    Json &value(int v) { return value(static_cast<long long>(v)); }
    Json &value(unsigned v) { return value(static_cast<long long>(v)); }
    Json &value(double v) {
        sep();
        if (!std::isfinite(v)) { out_ += "null"; return *this; }
        char buf[40];
        // Six significant digits: 1234567.0 becomes 1.23457e+06.
        std::snprintf(buf, sizeof buf, "%.6g", v);
        out_ += buf;
        return *this;
    }
    template <class T> Json &field(const std::string &k, T v) { key(k); return value(v); }
    const std::string &text() const { return out_; }

private:
    void sep() {
        if (!first_) out_ += ',';
        first_ = false;
    }
    void str(const std::string &s) {
        out_ += '"';
        for (unsigned char c : s) {
            if (c == '"' || c == '\\') { out_ += '\\'; out_ += static_cast<char>(c); }
            else if (c < 0x20) { char b[8]; std::snprintf(b, sizeof b, "\\u%04x", c); out_ += b; }
            else out_ += static_cast<char>(c);
        }
        out_ += '"';
    }
    std::string out_;
    bool first_ = true;
};

} // namespace qztool
