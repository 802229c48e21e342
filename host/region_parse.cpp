// Regions, isotherms and rules as users write them: the command-line texts
// and the --rois JSON file (schema in qzrad/region_text.hpp).
#include "qzrad/region_text.hpp"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <stdexcept>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "qzrad/error.hpp"

namespace qzrad {

namespace {

using nlohmann::json;

// Reads regions, isotherms, alarm rules and colours from short texts or JSON, and writes regions
// back as JSON. The text and object forms of a region end in the same Region factories and the
// same object parameter check. A whole setup goes from loadMeasurementSetup() through
// parseMeasurementSetup(), which parses the JSON and catches duplicate members, to SetupReader,
// which settles the unit before it reads any temperature. Bad content is reported as
// std::invalid_argument, and file trouble as FileError.
std::vector<std::string> split(const std::string &s, char sep) {
    std::vector<std::string> out;
    size_t b = 0;
    // Running one step past the end pushes the last part too. Empty parts are kept: "1,,2" gives
    // "1", "" and "2", and an empty text gives one empty part, so callers see a missing field and
    // not a shorter list.
    for (size_t i = 0; i <= s.size(); ++i)
        if (i == s.size() || s[i] == sep) out.push_back(s.substr(b, i - b)), b = i + 1;
    return out;
}

// Whole decimal number with an optional minus (a negative coordinate is then
// refused as leaving the frame, which says more than "not a number").
bool parseWhole(const std::string &t, int &out) {
    const size_t d = !t.empty() && t[0] == '-' ? 1 : 0;
    // At most 9 digits are let through, so the value fits an int and atoi cannot overflow. A lone
    // "-" has no digits and is refused, as is a leading "+".
    if (t.size() == d || t.size() - d > 9 || std::strspn(t.c_str() + d, "0123456789") != t.size() - d) return false;
    out = std::atoi(t.c_str());
    return true;
}

// Finite decimal number: [-+]digits[.digits][e[-+]digits], no hexadecimal,
// nan or inf.
bool parseDecimal(const std::string &t, double &out) {
    static const std::regex form(R"([-+]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][-+]?[0-9]+)?)");
    if (!std::regex_match(t, form)) return false;
    // strtod reports overflow through errno, which has to be cleared first. "1e999" has the right
    // form but is refused here; "5." and ".5" are accepted.
    errno = 0;
    out = std::strtod(t.c_str(), nullptr);
    return std::isfinite(out) && errno != ERANGE;
}

std::string inQuotes(const std::string &s) { return "\"" + s + "\""; }

// Needs r.object to be set. The conditions are negated comparisons, so a NaN fails them as well,
// and the first one that fails throws.
void checkObject(const Region &r) {
    const ObjectParams &o = *r.object;
    auto refuse = [&](const std::string &m) { throw std::invalid_argument("region " + inQuotes(r.name) + ": " + m); };
    char buf[128];
    if (!(o.emissivity >= 0.01 && o.emissivity <= 1.0))
        std::snprintf(buf, sizeof buf, "emissivity %g lies outside 0.01..1", o.emissivity), refuse(buf);
    if (!(o.distanceM >= 0.0)) std::snprintf(buf, sizeof buf, "distance %g m is negative", o.distanceM), refuse(buf);
    if (!(o.reflectedC >= -273.15)) std::snprintf(buf, sizeof buf, "reflected temperature %g degC lies below absolute zero", o.reflectedC), refuse(buf);
}

// Builds a region from a kind already known to be valid and its flat list of numbers. refuse must
// throw: the indexing after need() relies on the count being right. Whatever is not matched by
// name is treated as a polygon, so an unknown kind has to be stopped by the caller.
Region makeRegion(const std::string &kind, const std::string &name, const std::vector<int> &c,
                  const std::function<void(const std::string &)> &refuse) {
    auto need = [&](size_t n, const char *what) {
        if (c.size() != n) refuse(kind + " takes " + what + ", not " + std::to_string(c.size()) + " numbers");
    };
    if (kind == "spot" || kind == "spot3") {
        need(2, "X,Y");
        return Region::spot(name, c[0], c[1], kind == "spot3");
    }
    if (kind == "box" || kind == "ellipse") {
        need(4, "X,Y,W,H");
        return kind == "box" ? Region::box(name, c[0], c[1], c[2], c[3]) : Region::ellipse(name, c[0], c[1], c[2], c[3]);
    }
    if (kind == "line") {
        need(4, "X0,Y0,X1,Y1");
        return Region::line(name, c[0], c[1], c[2], c[3]);
    }
    // Oddness is tested first, so 7 numbers are reported as a broken pair; 4 numbers then fail as
    // 2 vertices.
    if (c.size() % 2) refuse("a polygon takes pairs X,Y, not " + std::to_string(c.size()) + " numbers");
    if (c.size() < 6) refuse("a polygon needs at least 3 vertices, not " + std::to_string(c.size() / 2));
    std::vector<Point> v;
    for (size_t i = 0; i < c.size(); i += 2) v.push_back({c[i], c[i + 1]});
    return Region::polygon(name, std::move(v));
}

// The kinds of the text form. JSON has no spot3 and uses a spot with "mean3x3" instead.
const char *const kKinds[] = {"spot", "spot3", "box", "ellipse", "line", "polygon"};

bool knownKind(const std::string &k) {
    for (const char *n : kKinds)
        if (k == n) return true;
    return false;
}

} // namespace

// Reads KIND:NAME:COORDINATES with optional object parameters after @, as in
// box:box1:10,10,40,30@e=0.95,dist=2. Messages quote the whole text until the name has been
// checked, and the name alone after that. Whether the region fits a frame is not tested here, as
// no frame size is known.
Region parseRegion(const std::string &text, const ObjectParams &defaults, Unit unit) {
    auto refuseSpec = [&](const std::string &m) { throw std::invalid_argument("region " + inQuotes(text) + ": " + m); };
    const size_t at = text.find('@');
    // Without an @, at is npos and substr() returns the whole text.
    const std::string geometry = text.substr(0, at);
    const std::vector<std::string> parts = split(geometry, ':');
    if (parts.size() != 3) refuseSpec("expected KIND:NAME:COORDINATES, e.g. box:box1:10,10,40,30");
    const std::string &kind = parts[0], &name = parts[1];
    if (!knownKind(kind)) refuseSpec("unknown kind " + inQuotes(kind) + " (spot, spot3, box, ellipse, line, polygon)");
    if (const std::string why = regionNameProblem(name); !why.empty()) refuseSpec(why);
    auto refuse = [&](const std::string &m) { throw std::invalid_argument("region " + inQuotes(name) + ": " + m); };
    std::vector<int> c;
    for (const std::string &t : split(parts[2], ',')) {
        int v = 0;
        if (!parseWhole(t, v)) refuse("coordinate " + inQuotes(t) + " is not a whole number");
        c.push_back(v);
    }
    Region r = makeRegion(kind, name, c, refuse);
    if (at != std::string::npos) {
        // Starting from the defaults lets a user override one parameter: @e=0.95 keeps the default
        // reflected temperature and distance. Without an @ this function sets no object parameters
        // on the region.
        ObjectParams o = defaults;
        std::set<std::string> seen;
        const std::string params = text.substr(at + 1);
        if (params.empty()) refuse("nothing after @ (e=EMISSIVITY,refl=TEMPERATURE,dist=METRES)");
        for (const std::string &kv : split(params, ',')) {
            const size_t eq = kv.find('=');
            const std::string key = kv.substr(0, eq);
            const std::string val = eq == std::string::npos ? std::string() : kv.substr(eq + 1);
            double v = 0.0;
            if (key != "e" && key != "refl" && key != "dist")
                refuse("unknown parameter " + inQuotes(key) + " after @ (e, refl, dist)");
            if (!seen.insert(key).second) refuse("parameter " + key + " is given twice");
            // A key without "=" ends here too, reported with an empty value.
            if (eq == std::string::npos || !parseDecimal(val, v)) refuse(key + "=" + inQuotes(val) + " is not a number");
            if (key == "e") o.emissivity = v;
            else if (key == "refl") o.reflectedC = toCelsius(v, unit);
            else o.distanceM = v;
        }
        r.object = o;
        checkObject(r);
    }
    return r;
}

// Returns the reason a name is refused, or an empty string for a good one, so each caller can put
// its own prefix in front and choose how to fail.
std::string regionNameProblem(const std::string &name) {
    if (name.empty()) return "the region has no name";
    if (isValidRegionName(name)) return {};
    return "the name " + inQuotes(name) + " is not a letter or _ followed by letters, digits or _";
}

namespace {

// One region of a parsed document (the object form or the text).
Region regionFromJson(const json &o, const ObjectParams &defaults, Unit unit) {
    if (o.is_string()) return parseRegion(o.get<std::string>(), defaults, unit);
    auto fail = [](const std::string &m) { throw std::invalid_argument(m); };
    if (!o.is_object()) fail("a region is an object or a command-line region text");
    if (!o.contains("name") || !o["name"].is_string()) fail("a region needs a \"name\" string");
    const std::string name = o["name"].get<std::string>();
    if (const std::string why = regionNameProblem(name); !why.empty()) fail(why);
    auto refuse = [&](const std::string &m) { fail("region " + inQuotes(name) + ": " + m); };
    if (!o.contains("kind") || !o["kind"].is_string()) refuse("needs a \"kind\" (spot, box, ellipse, line, polygon)");
    const std::string kind = o["kind"].get<std::string>();
    static const std::set<std::string> common = {"name", "kind", "emissivity", "reflected", "distance"};
    std::set<std::string> allowed;
    if (kind == "spot") allowed = {"x", "y", "mean3x3"};
    else if (kind == "box" || kind == "ellipse") allowed = {"x", "y", "width", "height"};
    else if (kind == "line" || kind == "polygon") allowed = {"points"};
    else refuse("unknown kind " + inQuotes(kind) + " (spot, box, ellipse, line, polygon)");
    for (const auto &[key, value] : o.items())
        if (!common.count(key) && !allowed.count(key)) refuse("member " + inQuotes(key) + " does not belong to a " + kind);
    // o is const, and nlohmann's const operator[] must not be used with a missing key, so the
    // required members are established here before o["x"] and the others are read.
    for (const std::string &key : allowed)
        if (key != "mean3x3" && !o.contains(key)) refuse("a " + kind + " needs " + inQuotes(key));

    // The unsigned test comes first because a huge unsigned value would turn negative when read as
    // long long. The bound of 1000000000 keeps the cast to int exact. A number written as 10.0 is
    // a float to the parser and is refused.
    auto whole = [&](const json &v, const std::string &what) {
        if (!v.is_number_integer() || (v.is_number_unsigned() && v.get<unsigned long long>() > 1000000000ULL) ||
            v.get<long long>() < -1000000000LL || v.get<long long>() > 1000000000LL)
            refuse(what + " must be a whole number");
        return static_cast<int>(v.get<long long>());
    };
    Region r;
    if (kind == "spot") {
        bool mean3 = false;
        if (o.contains("mean3x3")) {
            if (!o["mean3x3"].is_boolean()) refuse("\"mean3x3\" must be true or false");
            mean3 = o["mean3x3"].get<bool>();
        }
        r = Region::spot(name, whole(o["x"], "\"x\""), whole(o["y"], "\"y\""), mean3);
    } else if (kind == "box" || kind == "ellipse") {
        const int x = whole(o["x"], "\"x\""), y = whole(o["y"], "\"y\"");
        const int w = whole(o["width"], "\"width\""), h = whole(o["height"], "\"height\"");
        r = kind == "box" ? Region::box(name, x, y, w, h) : Region::ellipse(name, x, y, w, h);
    } else {
        const json &pts = o["points"];
        if (!pts.is_array()) refuse("\"points\" must be an array of [x, y] pairs");
        std::vector<Point> v;
        for (size_t i = 0; i < pts.size(); ++i) {
            const std::string what = "\"points\"[" + std::to_string(i) + "]";
            if (!pts[i].is_array() || pts[i].size() != 2) refuse(what + " must be an [x, y] pair");
            v.push_back({whole(pts[i][0], what + "[0]"), whole(pts[i][1], what + "[1]")});
        }
        if (kind == "line") {
            if (v.size() != 2) refuse("a line has two \"points\", not " + std::to_string(v.size()));
            r = Region::line(name, v[0].x, v[0].y, v[1].x, v[1].y);
        } else {
            if (v.size() < 3) refuse("a polygon needs at least 3 vertices, not " + std::to_string(v.size()));
            r = Region::polygon(name, std::move(v));
        }
    }
    // Call it only for a key that is present, as the code below does.
    auto number = [&](const char *key) {
        if (!o[key].is_number()) refuse(inQuotes(key) + " must be a number");
        return o[key].get<double>();
    };
    // One of the three members is enough to give the region its own parameters; the others are
    // filled from the defaults. With none, r.object is left alone.
    if (o.contains("emissivity") || o.contains("reflected") || o.contains("distance")) {
        ObjectParams op = defaults;
        if (o.contains("emissivity")) op.emissivity = number("emissivity");
        if (o.contains("reflected")) op.reflectedC = toCelsius(number("reflected"), unit);
        if (o.contains("distance")) op.distanceM = number("distance");
        r.object = op;
        checkObject(r);
    }
    return r;
}

// The reverse of regionFromJson(): read back with the same unit, the members it writes are the
// ones accepted there. "mean3x3" is written just when true, since reading takes its absence as
// false.
json regionObject(const Region &r, Unit unit) {
    json j = {{"name", r.name}, {"kind", regionKindName(r.kind)}};
    switch (r.kind) {
    case RegionKind::Spot:
        j["x"] = r.x, j["y"] = r.y;
        if (r.mean3x3) j["mean3x3"] = true;
        break;
    case RegionKind::Box:
    case RegionKind::Ellipse:
        j["x"] = r.x, j["y"] = r.y, j["width"] = r.w, j["height"] = r.h;
        break;
    case RegionKind::Line:
    case RegionKind::Polygon: {
        json pts = json::array();
        for (const Point &p : r.points) pts.push_back({p.x, p.y});
        j["points"] = pts;
        break;
    }
    }
    if (r.object) {
        j["emissivity"] = r.object->emissivity;
        j["reflected"] = fromCelsius(r.object->reflectedC, unit);
        j["distance"] = r.object->distanceM;
    }
    return j;
}

} // namespace

// Takes the JSON of a single region; a JSON string holding the command-line form works as well.
// Syntax errors are turned into std::invalid_argument, so callers have one exception type to
// catch.
Region parseRegionJson(const std::string &jsonText, const ObjectParams &defaults, Unit unit) {
    json o;
    try {
        o = json::parse(jsonText);
    } catch (const json::exception &e) {
        throw std::invalid_argument(std::string("a region in JSON: ") + e.what());
    }
    return regionFromJson(o, defaults, unit);
}

std::string regionJson(const Region &region, Unit unit) { return regionObject(region, unit).dump(); }

// Matches the names without regard to case, then tries #RRGGBB.
Rgb parseColour(const std::string &text) {
    static const struct {
        const char *name;
        Rgb rgb;
    } names[] = {{"red", {255, 0, 0}},      {"green", {0, 255, 0}},   {"blue", {0, 0, 255}},
                 {"yellow", {255, 255, 0}}, {"cyan", {0, 255, 255}},  {"magenta", {255, 0, 255}},
                 {"orange", {255, 165, 0}}, {"white", {255, 255, 255}}, {"black", {0, 0, 0}}};
    std::string lower;
    // tolower() is undefined for negative values, which a plain char can have for non-ASCII bytes,
    // hence the cast to unsigned char.
    for (char ch : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    for (const auto &n : names)
        if (lower == n.name) return n.rgb;
    // Length 7 with 6 hex digits after the # leaves nothing for strtoul to reject, so its result
    // needs no check.
    if (text.size() == 7 && text[0] == '#' && std::strspn(text.c_str() + 1, "0123456789abcdefABCDEF") == 6) {
        const unsigned long v = std::strtoul(text.c_str() + 1, nullptr, 16);
        // Each cast keeps the lowest 8 bits: #FF8000 shifted by 16 gives 255, shifted by 8 gives
        // 0xFF80 and so 128, and unshifted gives 0.
        return {static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
    }
    throw std::invalid_argument("colour " + inQuotes(text) +
                                " is neither red, green, blue, yellow, cyan, magenta, orange, white, black nor #RRGGBB");
}

// Reads LO:HI or LO:HI:COLOUR in the caller's unit, e.g. 30:40:red. The ends must differ, so 30:30
// is refused. Without a colour, the one Isotherm starts with stays.
Isotherm parseIsotherm(const std::string &text, Unit unit) {
    auto refuse = [&](const std::string &m) { throw std::invalid_argument("isotherm " + inQuotes(text) + ": " + m); };
    const std::vector<std::string> parts = split(text, ':');
    if (parts.size() < 2 || parts.size() > 3) refuse("expected LO:HI or LO:HI:COLOUR");
    Isotherm iso;
    double lo = 0.0, hi = 0.0;
    if (!parseDecimal(parts[0], lo)) refuse("the low end " + inQuotes(parts[0]) + " is not a number");
    if (!parseDecimal(parts[1], hi)) refuse("the high end " + inQuotes(parts[1]) + " is not a number");
    if (!(lo < hi)) refuse("the low end " + parts[0] + " must lie below the high end " + parts[1]);
    iso.loC = toCelsius(lo, unit);
    iso.hiC = toCelsius(hi, unit);
    if (parts.size() == 3) {
        try {
            iso.colour = parseColour(parts[2]);
        } catch (const std::invalid_argument &e) {
            // Rethrown through refuse() so the message also quotes the isotherm the bad colour
            // came from.
            refuse(e.what());
        }
        iso.colourName = parts[2];
    }
    return iso;
}

namespace {

// Walks the parsed document; every message starts with the source and the
// member path.
class SetupReader {
public:
    SetupReader(const std::string &source, const ObjectParams &defaults, Unit unit)
        : source_(source), defaults_(defaults), unit_(unit) {}

    // Reads the document in a fixed order: known members, unit, the three lists, then the checks
    // that need them complete. A reader serves one document, since a "unit" member replaces unit_
    // for good.
    MeasurementSetup read(const json &doc) {
        MeasurementSetup s;
        s.unit = unit_;
        if (!doc.is_object()) fail("", "the file must hold one JSON object with \"regions\", \"isotherms\" and \"rules\"");
        for (const auto &[key, value] : doc.items())
            if (key != "unit" && key != "regions" && key != "isotherms" && key != "rules")
                fail("", "unknown member " + inQuotes(key) + " (unit, regions, isotherms, rules)");
        // The unit comes first wherever it stands in the file, because the regions, isotherms and
        // rules below are converted with unit_.
        if (doc.contains("unit")) {
            if (!doc["unit"].is_string()) fail("unit", "must be a string such as \"degC\"");
            try {
                unit_ = s.unit = parseUnit(doc["unit"].get<std::string>());
            } catch (const std::invalid_argument &e) {
                fail("unit", e.what());
            }
        }
        for (const auto &[path, item] : list(doc, "regions")) s.regions.push_back(region(path, item));
        for (const auto &[path, item] : list(doc, "isotherms")) s.isotherms.push_back(isotherm(path, item));
        for (const auto &[path, item] : list(doc, "rules")) s.rules.push_back(rule(path, item));

        // The index in the message is that of the later region, the one repeating a name.
        std::unordered_set<std::string> names;
        for (size_t i = 0; i < s.regions.size(); ++i)
            if (!names.insert(s.regions[i].name).second)
                fail("regions[" + std::to_string(i) + "]", "region " + inQuotes(s.regions[i].name) + ": the name is used twice");
        try {
            // The engine is built for the checks its constructor makes of the rules against the
            // regions, and is then dropped.
            AlarmEngine check(s.rules, s.regions);
        } catch (const std::invalid_argument &e) {
            fail("rules", e.what());
        }
        return s;
    }

private:
    // Joins source, member path and message, as in "FILE: regions[2]: ...". An empty path is left
    // out along with its colon.
    [[noreturn]] void fail(const std::string &path, const std::string &msg) const {
        throw std::invalid_argument(source_ + ": " + (path.empty() ? "" : path + ": ") + msg);
    }

    // Pairs each element with its path for messages. The pointers refer into doc, which must
    // outlive the list unchanged. A missing member counts as an empty list, so all three are
    // optional.
    std::vector<std::pair<std::string, const json *>> list(const json &doc, const char *key) const {
        std::vector<std::pair<std::string, const json *>> out;
        if (!doc.contains(key)) return out;
        const json &a = doc[key];
        if (!a.is_array()) fail(key, "must be an array");
        for (size_t i = 0; i < a.size(); ++i) out.emplace_back(std::string(key) + "[" + std::to_string(i) + "]", &a[i]);
        return out;
    }

    Region region(const std::string &path, const json *item) const {
        // regionFromJson() knows nothing of the file, so its message gets source and path added
        // here.
        try {
            return regionFromJson(*item, defaults_, unit_);
        } catch (const std::invalid_argument &e) {
            fail(path, e.what());
        }
    }

    // The string form goes to parseIsotherm(); the object form is checked here by the same rule,
    // low strictly below high, before converting to Celsius.
    Isotherm isotherm(const std::string &path, const json *item) const {
        const json &o = *item;
        try {
            if (o.is_string()) return parseIsotherm(o.get<std::string>(), unit_);
        } catch (const std::invalid_argument &e) {
            fail(path, e.what());
        }
        if (!o.is_object()) fail(path, "an isotherm is an object {\"low\", \"high\", \"colour\"} or a LO:HI[:COLOUR] string");
        for (const auto &[key, value] : o.items())
            if (key != "low" && key != "high" && key != "colour") fail(path, "unknown member " + inQuotes(key) + " (low, high, colour)");
        if (!o.contains("low") || !o["low"].is_number() || !o.contains("high") || !o["high"].is_number())
            fail(path, "an isotherm needs numbers \"low\" and \"high\"");
        Isotherm iso;
        const double lo = o["low"].get<double>(), hi = o["high"].get<double>();
        if (!(lo < hi)) fail(path, "\"low\" must lie below \"high\"");
        iso.loC = toCelsius(lo, unit_);
        iso.hiC = toCelsius(hi, unit_);
        if (o.contains("colour")) {
            if (!o["colour"].is_string()) fail(path, "\"colour\" must be a string");
            try {
                iso.colour = parseColour(o["colour"].get<std::string>());
            } catch (const std::invalid_argument &e) {
                fail(path, e.what());
            }
            iso.colourName = o["colour"].get<std::string>();
        }
        return iso;
    }

    // Reads a rule string, or an object whose "for" and "clear" members supply the frame counts in
    // place of the words in the rule text.
    AlarmRule rule(const std::string &path, const json *item) const {
        const json &o = *item;
        try {
            if (o.is_string()) return parseRule(o.get<std::string>(), {}, unit_);
            if (!o.is_object()) fail(path, "a rule is an object {\"name\", \"rule\", \"for\", \"clear\"} or a rule string");
            for (const auto &[key, value] : o.items())
                if (key != "name" && key != "rule" && key != "for" && key != "clear")
                    fail(path, "unknown member " + inQuotes(key) + " (name, rule, for, clear)");
            if (!o.contains("rule") || !o["rule"].is_string()) fail(path, "a rule needs a \"rule\" string, e.g. \"box1.max > 60\"");
            std::string name;
            if (o.contains("name")) {
                if (!o["name"].is_string() || o["name"].get<std::string>().empty()) fail(path, "\"name\" must be a non-empty string");
                name = o["name"].get<std::string>();
            }
            const std::string text = o["rule"].get<std::string>();
            AlarmRule r = parseRule(text, name, unit_);
            // These find "for 3" or "clear 3" as words in the rule text. A digit has to follow, so
            // a region that is itself named "for", as in "for.max > 60", does not match.
            static const std::regex forWord(R"((^|\s)for\s+[0-9])"), clearWord(R"((^|\s)clear\s+[0-9])");
            auto count = [&](const char *key, const std::regex &inText) {
                // 0 stands for an absent member. That is unambiguous because a given count must be
                // at least 1.
                if (!o.contains(key)) return 0;
                if (std::regex_search(text, inText)) fail(path, std::string("\"") + key + "\" is given both in the rule text and as a member");
                const json &v = o[key];
                if (!v.is_number_integer() || v.get<long long>() < 1 || v.get<long long>() > 1000000)
                    fail(path, std::string("\"") + key + "\" must be a whole number 1..1000000");
                return static_cast<int>(v.get<long long>());
            };
            if (const int n = count("for", forWord)) {
                r.startFrames = n;
                // "for" alone sets both counts: {"rule": "box1.max > 60", "for": 3} starts and
                // ends after 3 frames. A clear count in the text or as a member keeps its own
                // value, so adding "clear": 5 gives 3 and 5.
                if (!o.contains("clear") && !std::regex_search(text, clearWord)) r.endFrames = n;
            }
            if (const int n = count("clear", clearWord)) r.endFrames = n;
            return r;
        } catch (const std::invalid_argument &e) {
            const std::string m = e.what();
            // fail() inside the try block throws the same type and lands here as well. A message
            // that already starts with the source is passed on as it is, or it would carry source
            // and path twice.
            if (m.rfind(source_ + ": ", 0) == 0) throw;
            fail(path, m);
        }
    }

    std::string source_;
    ObjectParams defaults_;
    Unit unit_;
};

// "line:column" of a byte offset of the text (1-based).
std::string position(const std::string &text, size_t byte) {
    size_t line = 1, col = 1;
    for (size_t i = 0; i + 1 < byte && i < text.size(); ++i) {
        if (text[i] == '\n') ++line, col = 1;
        else ++col;
    }
    return std::to_string(line) + ":" + std::to_string(col);
}

} // namespace

MeasurementSetup parseMeasurementSetup(const std::string &jsonText, const std::string &source, const ObjectParams &defaults,
                                       Unit unit) {
    json doc;
    // Duplicate members are an error: nlohmann keeps the last one silently.
    std::vector<std::set<std::string>> keys;
    std::string duplicate;
    // keys works as a stack with one set of names per open object, so a name may recur in
    // different objects but not within one. The first duplicate is remembered and reported after
    // parsing; returning true keeps all values.
    auto callback = [&](int, json::parse_event_t ev, json &parsed) {
        if (ev == json::parse_event_t::object_start) keys.emplace_back();
        else if (ev == json::parse_event_t::object_end && !keys.empty()) keys.pop_back();
        else if (ev == json::parse_event_t::key && !keys.empty() && !keys.back().insert(parsed.get<std::string>()).second && duplicate.empty())
            duplicate = parsed.get<std::string>();
        return true;
    };
    try {
        doc = json::parse(jsonText, callback);
    } catch (const json::parse_error &e) {
        std::string msg = e.what();
        // "[json.exception.parse_error.101] parse error at line 3, column 17: syntax error ..."
        const size_t col = msg.find("column ");
        // Drops the library's own prefix and position, as position() gives the place in the
        // shorter line:column form. If the wording does not match, the full message is kept.
        const size_t colon = col == std::string::npos ? std::string::npos : msg.find(": ", col);
        if (colon != std::string::npos) msg = msg.substr(colon + 2);
        throw std::invalid_argument(source + ":" + position(jsonText, e.byte) + ": " + msg);
    } catch (const json::out_of_range &e) {
        // A number the parser cannot hold ("1e999"): as plain an error as a
        // syntax error, naming the file.
        std::string msg = e.what();
        const size_t bracket = msg.find("] ");
        if (bracket != std::string::npos) msg = msg.substr(bracket + 2);
        throw std::invalid_argument(source + ": " + msg);
    }
    if (!duplicate.empty()) throw std::invalid_argument(source + ": the member " + inQuotes(duplicate) + " appears twice in one object");
    return SetupReader(source, defaults, unit).read(doc);
}

// Reads the whole file into memory and parses it, with the path as the source named in messages.
MeasurementSetup loadMeasurementSetup(const std::string &path, const ObjectParams &defaults, Unit unit) {
    constexpr size_t kMaxBytes = 16u << 20;
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) throw FileError(path + ": is a folder, not a regions file");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw FileError("cannot open " + path + ": " + std::strerror(errno));
    std::string text;
    char buf[65536];
    // Read with a bound, so that /dev/zero or a huge file fails at once.
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        text.append(buf, static_cast<size_t>(in.gcount()));
        if (text.size() > kMaxBytes) throw FileError(path + ": larger than 16 MiB, not a regions file");
    }
    // Tells a real read error from the ordinary end of the file, which also leaves the stream in a
    // failed state.
    if (in.bad()) throw FileError("cannot read " + path + ": " + std::strerror(errno));
    return parseMeasurementSetup(text, path, defaults, unit);
}

} // namespace qzrad
