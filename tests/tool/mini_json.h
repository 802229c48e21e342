// A minimal JSON reader for the tool's summaries in the tests: objects,
// arrays, strings (simple escapes), numbers, true, false, null.
#pragma once

#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace minijson {

// Turns JSON text into a tree of values that own their children, in a single recursive-descent
// pass. parse() sets up a Parser whose value() picks a branch by the next character and calls
// itself for members and elements. All its methods share the position p_ and leave it just behind
// what they consumed. kind tells which field of a Value holds the data; errors are thrown as
// std::runtime_error.
struct Value {
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    bool b = false;
    double num = 0;
    std::string str;
    std::vector<Value> arr;
    std::map<std::string, Value> obj;

    // Unlike the std::map operator, this throws on a missing key and never inserts one, so it
    // works on const values.
    const Value &operator[](const std::string &k) const {
        auto it = obj.find(k);
        if (kind != Object || it == obj.end()) throw std::runtime_error("no key " + k);
        return it->second;
    }
    const Value &operator[](size_t i) const {
        if (kind != Array || i >= arr.size()) throw std::runtime_error("no index");
        return arr[i];
    }
    bool has(const std::string &k) const { return kind == Object && obj.count(k) != 0; }
};

// Keeps a reference to the text, which must outlive the parser.
class Parser {
public:
    explicit Parser(const std::string &s) : s_(s) {}
    Value parse() {
        Value v = value();
        ws();
        if (p_ != s_.size()) throw std::runtime_error("trailing characters");
        return v;
    }

private:
    void ws() {
        while (p_ < s_.size() && (s_[p_] == ' ' || s_[p_] == '\n' || s_[p_] == '\t' || s_[p_] == '\r')) ++p_;
    }
    char peek() {
        ws();
        if (p_ >= s_.size()) throw std::runtime_error("unexpected end");
        return s_[p_];
    }
    void expect(char c) {
        if (peek() != c) throw std::runtime_error(std::string("expected ") + c);
        ++p_;
    }
    // Does not skip blanks; value() has already done so through peek(). On a mismatch p_ stays
    // put, so the next word can be tried.
    bool word(const char *w) {
        const std::string ws_(w);
        if (s_.compare(p_, ws_.size(), ws_) == 0) {
            p_ += ws_.size();
            return true;
        }
        return false;
    }
    std::string string() {
        expect('"');
        std::string out;
        while (p_ < s_.size() && s_[p_] != '"') {
            char c = s_[p_++];
            if (c == '\\' && p_ < s_.size()) {
                // Taking the escaped character here keeps an escaped quote from ending the loop.
                char e = s_[p_++];
                if (e == 'n') c = '\n';
                else if (e == 't') c = '\t';
                else if (e == 'u') { c = static_cast<char>(std::strtol(s_.substr(p_, 4).c_str(), nullptr, 16)); p_ += 4; }
                else c = e;
            }
            out += c;
        }
        expect('"');
        return out;
    }
    Value value() {
        Value v;
        const char c = peek();
        if (c == '{') {
            ++p_;
            v.kind = Value::Object;
            if (peek() == '}') { ++p_; return v; }
            for (;;) {
                std::string k = string();
                expect(':');
                // A repeated key overwrites the earlier value.
                v.obj[k] = value();
                if (peek() == ',') { ++p_; continue; }
                expect('}');
                return v;
            }
        }
        if (c == '[') {
            ++p_;
            v.kind = Value::Array;
            if (peek() == ']') { ++p_; return v; }
            for (;;) {
                v.arr.push_back(value());
                if (peek() == ',') { ++p_; continue; }
                expect(']');
                return v;
            }
        }
        if (c == '"') { v.kind = Value::String; v.str = string(); return v; }
        if (word("true")) { v.kind = Value::Bool; v.b = true; return v; }
        if (word("false")) { v.kind = Value::Bool; return v; }
        if (word("null")) return v;
        char *end = nullptr;
        v.num = std::strtod(s_.c_str() + p_, &end);
        // strtod leaves end at the start when it finds no number, so unknown words end up here.
        if (end == s_.c_str() + p_) throw std::runtime_error("bad value");
        p_ = static_cast<size_t>(end - s_.c_str());
        v.kind = Value::Number;
        return v;
    }
    const std::string &s_;
    size_t p_ = 0;
};

inline Value parse(const std::string &s) { return Parser(s).parse(); }

} // namespace minijson
