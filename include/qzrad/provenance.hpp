// Where a number came from: every output (CSV, JSON, JSON lines, TIFF, PNG,
// SVG, PDF, recordings, reports) records the library and host versions, the
// SHA-256 of the calibration block as loaded, the model, every measurement
// parameter used and the unit, and each region with its geometry and its own
// object parameters.
//
// A provenance is an ordered list of key/value fields; a value is text, a
// number, a boolean, null, a list or a nested object. It is written as JSON
// (numbers as numbers), as "# key: value" comment lines, as PNG and TIFF text
// and as PDF metadata; lists and objects are written as compact JSON where
// only text fits.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qzrad/export.hpp"
#include "qzrad/units.hpp"

namespace qzrad {

class Camera;
struct ProvenanceField;
struct SessionSetup;

class QZRAD_HOST_API ProvenanceValue {
public:
    enum class Kind { Null, Text, Number, Integer, Boolean, List, Object };

    ProvenanceValue() = default;
    ProvenanceValue(std::string text);
    ProvenanceValue(const char *text);
    ProvenanceValue(double number);
    ProvenanceValue(int number);
    ProvenanceValue(long number);
    ProvenanceValue(long long number);
    ProvenanceValue(unsigned number);
    ProvenanceValue(unsigned long number);
    ProvenanceValue(unsigned long long number);
    ProvenanceValue(bool flag);
    static ProvenanceValue list(std::vector<ProvenanceValue> items);
    static ProvenanceValue object(std::vector<ProvenanceField> fields);

    Kind kind() const noexcept { return kind_; }
    // Text as it is; a number as the shortest text that reads back the same
    // double; true/false; null; a list or an object as compact JSON.
    std::string text() const;
    // The value as JSON (a NaN or infinite number as null).
    std::string json() const;
    double number() const noexcept { return number_; }     // Number (Integer: converted)
    long long integer() const noexcept { return integer_; } // Integer
    bool flag() const noexcept { return flag_; }
    const std::vector<ProvenanceValue> &items() const noexcept { return items_; }
    const std::vector<ProvenanceField> &fields() const noexcept { return fields_; }
    bool operator==(const ProvenanceValue &o) const;
    bool operator!=(const ProvenanceValue &o) const { return !(*this == o); }

private:
    Kind kind_ = Kind::Null;
    std::string text_;
    double number_ = 0.0;
    long long integer_ = 0;
    bool flag_ = false;
    std::vector<ProvenanceValue> items_;
    std::vector<ProvenanceField> fields_;
};

struct ProvenanceField {
    std::string key;
    ProvenanceValue value;
    bool operator==(const ProvenanceField &o) const { return key == o.key && value == o.value; }
};
using Provenance = std::vector<ProvenanceField>;

// The field of that key, or nullptr.
QZRAD_HOST_API const ProvenanceValue *findProvenance(const Provenance &fields, std::string_view key);
// Replaces the field of that key, or appends it.
QZRAD_HOST_API void setProvenance(Provenance &fields, std::string key, ProvenanceValue value);

// {"key": value, ...} in the order given (one line, UTF-8, numbers as
// numbers). Throws std::invalid_argument for a repeated key.
QZRAD_HOST_API std::string provenanceJson(const Provenance &fields);
// The fields of a JSON object (as provenanceJson writes it). Throws
// std::invalid_argument for text that is not a JSON object.
QZRAD_HOST_API Provenance provenanceFromJson(std::string_view text);
// One "<prefix>key: value" line per field (value as text()), each ending in
// '\n' (for the header comment lines of a CSV file). Line breaks inside a
// value are written as "\n".
QZRAD_HOST_API std::string provenanceComments(const Provenance &fields, std::string_view prefix = "# ");

// The camera's provenance: software, library_version, host_version,
// calibration_sha256, calibration_model, calibration_version,
// calibration_form, width, height, emissivity, reflected_temperature_degC,
// distance_m, air_temperature_degC (the host's value, or null) with
// air_temperature_source ("host", "information rows" or "automatic (cavity
// and warm-up rise)"), range_index, unit. `software` names the program
// ("qzrad measure").
QZRAD_HOST_API Provenance provenanceOf(const Camera &camera, Unit unit, const std::string &software);

// The measurement setup of a run: "frame_rate" (null without one),
// "percentiles", "regions" (each with name, kind, geometry as written on the
// command line, its coordinates, whether it has its own object parameters,
// and the emissivity, reflected_temperature_degC and distance_m it is
// measured with: its own, else the camera's), "isotherms" (low, high in the
// unit, colour) and "rules" (name, text). `camera` is the object the camera
// measures with.
QZRAD_HOST_API void addSetupProvenance(Provenance &fields, const SessionSetup &setup, const Camera &camera, Unit unit);

} // namespace qzrad
