/*
 * Turns the text of a posted region set into a JSON object that has both "regions" and "isotherm",
 * or throws std::invalid_argument at the first problem found. A region is serialised again and
 * read by parseRegionJson purely as a check; the item as posted is what enters the result. The
 * small helpers word the refusals, so that a message says where the problem lies.
 */
#include "view_regions.h"

#include <cmath>
#include <set>
#include <stdexcept>

#include "qzrad/region_text.hpp"
#include "qzrad/regions.hpp"

namespace qzrad::view {

namespace {

using nlohmann::json;

[[noreturn]] void refuse(const std::string &why) { throw std::invalid_argument(why); }

double numberField(const json &obj, const char *key, const std::string &what) {
    auto it = obj.find(key);
    if (it == obj.end()) refuse(what + ": missing \"" + key + "\"");
    if (!it->is_number()) refuse(what + ": \"" + key + "\" must be a number");
    double v = it->get<double>();
    if (!std::isfinite(v)) refuse(what + ": \"" + key + "\" must be finite");
    return v;
}

// Tests for an object first, so callers can use find() on the value afterwards.
void onlyKeys(const json &obj, std::initializer_list<const char *> keys, const std::string &what) {
    if (!obj.is_object()) refuse(what + " must be an object");
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        bool known = false;
        for (const char *k : keys) known = known || it.key() == k;
        if (!known) refuse(what + ": unknown key \"" + it.key() + "\"");
    }
}

} // namespace

nlohmann::json parseRegions(const std::string &body, int width, int height) {
    // With exceptions off, malformed text comes back as a discarded value and is refused with the
    // same exception type as everything else.
    json in = json::parse(body, nullptr, false);
    if (in.is_discarded()) refuse("the body is not JSON");
    onlyKeys(in, {"regions", "isotherm"}, "the region set");
    json out = {{"regions", json::array()}, {"isotherm", nullptr}};

    if (auto it = in.find("regions"); it != in.end()) {
        if (!it->is_array()) refuse("\"regions\" must be an array");
        if (it->size() > kMaxRegions) refuse("more than " + std::to_string(kMaxRegions) + " regions");
        std::set<std::string> seen;
        for (size_t i = 0; i < it->size(); ++i) {
            const std::string where = "regions[" + std::to_string(i) + "]: ";
            const json &item = (*it)[i];
            try {
                const Region r = parseRegionJson(item.dump());
                // A size of 0 means no frame is known yet; the bounds check is then skipped.
                if (width > 0 && height > 0) validateRegion(r, width, height);
                // Thrown inside the try, so this message also gets the index: a repeat in the
                // second item starts with "regions[1]: ".
                if (!seen.insert(r.name).second) refuse("region \"" + r.name + "\": the name is used twice");
            } catch (const std::invalid_argument &e) {
                refuse(where + e.what());
            }
            out["regions"].push_back(item);
        }
    }
    if (auto it = in.find("isotherm"); it != in.end() && !it->is_null()) {
        onlyKeys(*it, {"lo", "hi"}, "the isotherm");
        double lo = numberField(*it, "lo", "the isotherm"), hi = numberField(*it, "hi", "the isotherm");
        // Equal bounds are refused too: lo 30 with hi 30 fails.
        if (!(lo < hi)) refuse("the isotherm needs lo < hi");
        out["isotherm"] = {{"lo", lo}, {"hi", hi}};
    }
    return out;
}

} // namespace qzrad::view
