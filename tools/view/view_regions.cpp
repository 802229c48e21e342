/*
 * Turns a posted JSON body into a checked region set or throws std::invalid_argument at the first
 * fault. parseRegions walks spots, boxes and the isotherm in that order, with small helpers for
 * the checks, and copies accepted values into a new object rather than passing on the input. One
 * set of names spans spots and boxes, so a spot and a box cannot share a name either.
 */
#include "view_regions.h"

#include <cmath>
#include <set>
#include <stdexcept>

namespace qzrad::view {

namespace {

using nlohmann::json;

// Being noreturn, it lets the helpers use an iterator right after the check that refused a missing
// key.
[[noreturn]] void refuse(const std::string &why) { throw std::invalid_argument(why); }

int integerField(const json &obj, const char *key, const std::string &what, long lo, long hi) {
    auto it = obj.find(key);
    if (it == obj.end()) refuse(what + ": missing \"" + key + "\"");
    if (!it->is_number_integer()) refuse(what + ": \"" + key + "\" must be an integer");
    // The cap keeps an unsigned value above the long long range from turning negative: 2^63
    // becomes 2^40, which is still beyond the limits used here and is refused.
    long long v = it->is_number_unsigned() ? static_cast<long long>(std::min<uint64_t>(it->get<uint64_t>(), 1ull << 40))
                                           : it->get<long long>();
    if (v < lo || v > hi)
        refuse(what + ": \"" + key + "\" = " + std::to_string(v) + " outside " + std::to_string(lo) + ".." +
               std::to_string(hi));
    return static_cast<int>(v);
}

double numberField(const json &obj, const char *key, const std::string &what) {
    auto it = obj.find(key);
    if (it == obj.end()) refuse(what + ": missing \"" + key + "\"");
    if (!it->is_number()) refuse(what + ": \"" + key + "\" must be a number");
    double v = it->get<double>();
    if (!std::isfinite(v)) refuse(what + ": \"" + key + "\" must be finite");
    return v;
}

// Also establishes that obj is an object, which the field lookups after it rely on. Missing keys
// are left to those lookups.
void onlyKeys(const json &obj, std::initializer_list<const char *> keys, const std::string &what) {
    if (!obj.is_object()) refuse(what + " must be an object");
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        bool known = false;
        for (const char *k : keys) known = known || it.key() == k;
        if (!known) refuse(what + ": unknown key \"" + it.key() + "\"");
    }
}

std::string checkedName(const json &obj, const std::string &what, std::set<std::string> &seen) {
    auto it = obj.find("name");
    if (it == obj.end() || !it->is_string()) refuse(what + ": \"name\" must be a string");
    std::string name = it->get<std::string>();
    if (name.empty() || name.size() > 32) refuse(what + ": a name has 1 to 32 characters");
    // The bytes are taken as unsigned because isalnum is undefined for the negative values a plain
    // char can give.
    for (unsigned char c : name)
        if (!(std::isalnum(c) || c == '_' || c == '-' || c == '.'))
            refuse(what + ": the name may hold letters, digits, '_', '-' and '.' only");
    if (!seen.insert(name).second) refuse("region name \"" + name + "\" used twice");
    return name;
}

} // namespace

nlohmann::json parseRegions(const std::string &body, int width, int height) {
    // With exceptions off, a syntax error yields a discarded value, so it is reported through
    // refuse like the other faults.
    json in = json::parse(body, nullptr, false);
    if (in.is_discarded()) refuse("the body is not JSON");
    onlyKeys(in, {"spots", "boxes", "isotherm"}, "the region set");
    // For 640 x 480 the limits are 639 and 479; an unknown size falls back to 65535.
    const long maxX = width > 0 ? width - 1 : 65535, maxY = height > 0 ? height - 1 : 65535;
    std::set<std::string> seen;
    // The three keys are present in the result even if the body omits them.
    json out = {{"spots", json::array()}, {"boxes", json::array()}, {"isotherm", nullptr}};

    if (auto it = in.find("spots"); it != in.end()) {
        if (!it->is_array()) refuse("\"spots\" must be an array");
        if (it->size() > kMaxRegionsPerKind) refuse("more than 32 spots");
        for (size_t i = 0; i < it->size(); ++i) {
            const json &s = (*it)[i];
            std::string what = "spot " + std::to_string(i + 1);
            onlyKeys(s, {"name", "x", "y"}, what);
            std::string name = checkedName(s, what, seen);
            int x = integerField(s, "x", name, 0, maxX), y = integerField(s, "y", name, 0, maxY);
            out["spots"].push_back({{"name", name}, {"x", x}, {"y", y}});
        }
    }
    if (auto it = in.find("boxes"); it != in.end()) {
        if (!it->is_array()) refuse("\"boxes\" must be an array");
        if (it->size() > kMaxRegionsPerKind) refuse("more than 32 boxes");
        for (size_t i = 0; i < it->size(); ++i) {
            const json &b = (*it)[i];
            std::string what = "box " + std::to_string(i + 1);
            onlyKeys(b, {"name", "x", "y", "w", "h"}, what);
            std::string name = checkedName(b, what, seen);
            int x = integerField(b, "x", name, 0, maxX), y = integerField(b, "y", name, 0, maxY);
            // Keeps the box inside the frame: at width 640 and x = 600, w may be 1 to 40, covering
            // columns 600..639. x and y must therefore be checked first.
            int w = integerField(b, "w", name, 1, maxX + 1 - x), h = integerField(b, "h", name, 1, maxY + 1 - y);
            out["boxes"].push_back({{"name", name}, {"x", x}, {"y", y}, {"w", w}, {"h", h}});
        }
    }
    // An explicit null means no isotherm, the same as leaving the key out.
    if (auto it = in.find("isotherm"); it != in.end() && !it->is_null()) {
        onlyKeys(*it, {"lo", "hi"}, "the isotherm");
        double lo = numberField(*it, "lo", "the isotherm"), hi = numberField(*it, "hi", "the isotherm");
        if (!(lo < hi)) refuse("the isotherm needs lo < hi");
        out["isotherm"] = {{"lo", lo}, {"hi", hi}};
    }
    return out;
}

} // namespace qzrad::view
