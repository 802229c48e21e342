/*
 * Gathers the settings behind a result as a list of key/value fields and turns that list into JSON
 * or comment lines. A ProvenanceValue is a tagged value: kind_ says which member counts, and lists
 * and objects nest further values. provenanceOf builds the fields of a camera, and
 * addSetupProvenance then puts those of a session's setup into the same list. json_values::of
 * walks the values into a JSON tree for both dumps, while valueOf walks a parsed tree back for
 * provenanceFromJson.
 */
#include "qzrad/provenance.hpp"

#include <cmath>
#include <stdexcept>

#include "json_values.hpp"
#include "qzrad/camera.hpp"
#include "qzrad/session.hpp"
#include "qzrad/version.hpp"

namespace qzrad {

ProvenanceValue::ProvenanceValue(std::string text) : kind_(Kind::Text), text_(std::move(text)) {}
// A string literal would otherwise convert to bool before std::string and be stored as a flag.
// Null becomes empty text, as a std::string cannot be built from it.
ProvenanceValue::ProvenanceValue(const char *text) : kind_(Kind::Text), text_(text ? text : "") {}
ProvenanceValue::ProvenanceValue(double number) : kind_(Kind::Number), number_(number) {}
ProvenanceValue::ProvenanceValue(int number) : ProvenanceValue(static_cast<long long>(number)) {}
ProvenanceValue::ProvenanceValue(long number) : ProvenanceValue(static_cast<long long>(number)) {}
// The narrower integer constructors delegate here, so 640 as int equals 640 as long long. The
// double copy is inexact for some counts beyond 2^53; comparison uses integer_.
ProvenanceValue::ProvenanceValue(long long number)
    : kind_(Kind::Integer), number_(static_cast<double>(number)), integer_(number) {}
ProvenanceValue::ProvenanceValue(unsigned number) : ProvenanceValue(static_cast<long long>(number)) {}
ProvenanceValue::ProvenanceValue(unsigned long number) : ProvenanceValue(static_cast<unsigned long long>(number)) {}
ProvenanceValue::ProvenanceValue(unsigned long long number) {
    // Beyond the signed range a count is kept as its nearest double.
    if (number > static_cast<unsigned long long>(INT64_MAX)) {
        // For example 9223372036854775808, one past INT64_MAX, becomes a Number, while
        // 9223372036854775807 stays an Integer.
        kind_ = Kind::Number;
        number_ = static_cast<double>(number);
    } else {
        *this = ProvenanceValue(static_cast<long long>(number));
    }
}
ProvenanceValue::ProvenanceValue(bool flag) : kind_(Kind::Boolean), flag_(flag) {}

ProvenanceValue ProvenanceValue::list(std::vector<ProvenanceValue> items) {
    ProvenanceValue v;
    v.kind_ = Kind::List;
    v.items_ = std::move(items);
    return v;
}

ProvenanceValue ProvenanceValue::object(std::vector<ProvenanceField> fields) {
    ProvenanceValue v;
    v.kind_ = Kind::Object;
    v.fields_ = std::move(fields);
    return v;
}

// Text comes back bare, without the quotes and escapes json() would give it; a list of 1 and 2
// reads [1,2].
std::string ProvenanceValue::text() const { return kind_ == Kind::Text ? text_ : json(); }

std::string ProvenanceValue::json() const {
    // Indent -1 keeps the output on one line. Invalid UTF-8 in a text is replaced by U+FFFD; the
    // default handler would throw.
    return json_values::of(*this).dump(-1, ' ', false, json_values::json::error_handler_t::replace);
}

// Kinds must match before contents are looked at, so Integer 1 and Number 1.0 are unequal.
bool ProvenanceValue::operator==(const ProvenanceValue &o) const {
    if (kind_ != o.kind_) return false;
    switch (kind_) {
    case Kind::Null: return true;
    case Kind::Text: return text_ == o.text_;
    // NaN counts as equal to NaN here, so that a value holding one still equals its own copy.
    case Kind::Number: return number_ == o.number_ || (std::isnan(number_) && std::isnan(o.number_));
    case Kind::Integer: return integer_ == o.integer_;
    case Kind::Boolean: return flag_ == o.flag_;
    // Lists and objects compare element by element, so the same items in another order are
    // unequal.
    case Kind::List: return items_ == o.items_;
    case Kind::Object: return fields_ == o.fields_;
    }
    return false;
}

// The pointer reaches into the caller's list and may dangle once fields are added or removed. Null
// means the key is absent.
const ProvenanceValue *findProvenance(const Provenance &fields, std::string_view key) {
    for (const ProvenanceField &f : fields)
        if (f.key == key) return &f.value;
    return nullptr;
}

// A key already present keeps its position and gets the new value; a new key goes to the end.
void setProvenance(Provenance &fields, std::string key, ProvenanceValue value) {
    for (ProvenanceField &f : fields)
        if (f.key == key) {
            f.value = std::move(value);
            return;
        }
    fields.push_back({std::move(key), std::move(value)});
}

namespace json_values {

json of(const ProvenanceValue &v) {
    switch (v.kind()) {
    case ProvenanceValue::Kind::Null: return nullptr;
    // text() returns a Text's own string without calling json(), which would lead back here.
    case ProvenanceValue::Kind::Text: return v.text();
    case ProvenanceValue::Kind::Number: return number(v.number());
    case ProvenanceValue::Kind::Integer: return v.integer();
    case ProvenanceValue::Kind::Boolean: return v.flag();
    case ProvenanceValue::Kind::List: {
        json a = json::array();
        for (const ProvenanceValue &i : v.items()) a.push_back(of(i));
        return a;
    }
    case ProvenanceValue::Kind::Object: return of(v.fields());
    }
    return nullptr;
}

json of(const Provenance &fields) {
    json j = json::object();
    for (const ProvenanceField &f : fields) {
        // Assigning through j[key] would silently overwrite the earlier value, so a repeated key
        // is refused, in nested objects too.
        if (j.contains(f.key)) throw std::invalid_argument("provenance key '" + f.key + "' given twice");
        j[f.key] = of(f.value);
    }
    return j;
}

ProvenanceValue valueOf(const json &j) {
    if (j.is_null()) return {};
    if (j.is_string()) return j.get<std::string>();
    if (j.is_boolean()) return j.get<bool>();
    // Must come before the signed test, which is also true for unsigned numbers: a count above
    // INT64_MAX would not fit long long. A small one such as 5 still ends up as Integer.
    if (j.is_number_unsigned()) return j.get<unsigned long long>();
    if (j.is_number_integer()) return j.get<long long>();
    if (j.is_number()) return j.get<double>();
    if (j.is_array()) {
        std::vector<ProvenanceValue> items;
        for (const json &i : j) items.push_back(valueOf(i));
        return ProvenanceValue::list(std::move(items));
    }
    std::vector<ProvenanceField> fields;
    for (auto it = j.begin(); it != j.end(); ++it) fields.push_back({it.key(), valueOf(it.value())});
    return ProvenanceValue::object(std::move(fields));
}

} // namespace json_values

std::string provenanceJson(const Provenance &fields) {
    return json_values::of(fields).dump(-1, ' ', false, json_values::json::error_handler_t::replace);
}

Provenance provenanceFromJson(std::string_view text) {
    json_values::json j;
    try {
        j = json_values::json::parse(text);
    } catch (const json_values::json::exception &e) {
        // Parse errors leave as the same exception type as a wrong top-level value, so a caller
        // needs one handler for both.
        throw std::invalid_argument(std::string("provenance: ") + e.what());
    }
    if (!j.is_object()) throw std::invalid_argument("provenance: not a JSON object");
    return json_values::valueOf(j).fields();
}

// Writes one line per field: prefix "# ", key width and value 640 give "# width: 640".
std::string provenanceComments(const Provenance &fields, std::string_view prefix) {
    std::string out;
    for (const ProvenanceField &f : fields) {
        out.append(prefix).append(f.key).append(": ");
        for (char c : f.value.text()) {
            // A raw line break would end the comment and leave the rest of the value on a line
            // without the prefix.
            if (c == '\n')
                out += "\\n";
            else if (c == '\r')
                out += "\\r";
            else
                out += c;
        }
        out += '\n';
    }
    return out;
}

namespace {

// Shared by the camera and its regions, so both state these parameters under the same keys.
std::vector<ProvenanceField> objectFields(const ObjectParams &o) {
    return {{"emissivity", o.emissivity}, {"reflected_temperature_degC", o.reflectedC}, {"distance_m", o.distanceM}};
}

} // namespace

Provenance provenanceOf(const Camera &camera, Unit unit, const std::string &software) {
    const CalibrationInfo &info = camera.calibration().info();
    Provenance p;
    p.push_back({"software", software + " " + hostVersion()});
    p.push_back({"library_version", libraryVersion()});
    p.push_back({"host_version", hostVersion()});
    p.push_back({"calibration_sha256", camera.calibration().sha256()});
    p.push_back({"calibration_model", info.model});
    p.push_back({"calibration_version", info.version});
    p.push_back({"calibration_form", calibFormName(info.form)});
    // Without a correction the key is left out altogether, unlike the air temperature below, which
    // is then written as null.
    if (const Correction *c = camera.correction()) p.push_back({"correction_sha256", c->sha256()});
    p.push_back({"width", camera.width()});
    p.push_back({"height", camera.height()});
    for (ProvenanceField &f : objectFields(camera.object())) p.push_back(std::move(f));
    const std::optional<double> air = camera.airTemperatureOverride();
    p.push_back({"air_temperature_degC", air ? ProvenanceValue(*air) : ProvenanceValue()});
    // A temperature set by the host wins over the airFromRows option; the automatic source is
    // named when neither applies.
    p.push_back({"air_temperature_source", air                             ? "host"
                                           : camera.options().airFromRows ? "information rows"
                                                                          : "automatic (cavity and warm-up rise)"});
    p.push_back({"range_index", camera.rangeIndex()});
    p.push_back({"unit", unitSymbol(unit)});
    return p;
}

// Fields are set rather than appended, so a second call on the same list replaces the earlier
// setup instead of repeating its keys.
void addSetupProvenance(Provenance &p, const SessionSetup &setup, const Camera &camera, Unit unit) {
    // A rate of zero or less is recorded as null.
    setProvenance(p, "frame_rate", setup.frameRate > 0 ? ProvenanceValue(setup.frameRate) : ProvenanceValue());
    std::vector<ProvenanceValue> percentiles;
    for (double pc : setup.percentiles) percentiles.emplace_back(pc);
    setProvenance(p, "percentiles", ProvenanceValue::list(std::move(percentiles)));
    std::vector<ProvenanceValue> regions;
    for (const Region &r : setup.regions) {
        std::vector<ProvenanceField> f = {{"name", r.name}, {"kind", regionKindName(r.kind)}, {"geometry", r.describe()}};
        // Lines and polygons are given by their points, the other kinds by x and y, with width and
        // height added except for a spot.
        if (r.kind == RegionKind::Line || r.kind == RegionKind::Polygon) {
            std::vector<ProvenanceValue> pts;
            for (const Point &pt : r.points) pts.push_back(ProvenanceValue::list({pt.x, pt.y}));
            f.push_back({"points", ProvenanceValue::list(std::move(pts))});
        } else {
            f.push_back({"x", r.x});
            f.push_back({"y", r.y});
            if (r.kind != RegionKind::Spot) {
                f.push_back({"width", r.w});
                f.push_back({"height", r.h});
            }
        }
        // The parameters that follow are the ones in effect, the region's own or else the
        // camera's; this flag tells which.
        f.push_back({"own_object_parameters", r.object.has_value()});
        for (ProvenanceField &o : objectFields(r.object ? *r.object : camera.object())) f.push_back(std::move(o));
        regions.push_back(ProvenanceValue::object(std::move(f)));
    }
    setProvenance(p, "regions", ProvenanceValue::list(std::move(regions)));
    // Bounds are held in Celsius and written in the given unit. It should be the unit passed to
    // provenanceOf, since the "unit" field is not updated here.
    std::vector<ProvenanceValue> isotherms;
    for (const Isotherm &i : setup.isotherms)
        isotherms.push_back(ProvenanceValue::object(
            {{"low", fromCelsius(i.loC, unit)}, {"high", fromCelsius(i.hiC, unit)}, {"colour", i.colourName}}));
    setProvenance(p, "isotherms", ProvenanceValue::list(std::move(isotherms)));
    std::vector<ProvenanceValue> rules;
    for (const AlarmRule &r : setup.rules) rules.push_back(ProvenanceValue::object({{"name", r.name}, {"text", r.text}}));
    setProvenance(p, "rules", ProvenanceValue::list(std::move(rules)));
}

} // namespace qzrad
