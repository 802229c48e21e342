// Temperature units at the edge of the host library. The measurement library
// works in degrees Celsius throughout; kelvin and Fahrenheit exist only here.
#pragma once

#include <string>

#include "qzrad/export.hpp"

namespace qzrad {

enum class Unit { Celsius, Kelvin, Fahrenheit };

constexpr double kZeroCelsiusK = 273.15;

// A temperature in degC converted to the unit.
constexpr double fromCelsius(double c, Unit u) {
    return u == Unit::Kelvin ? c + kZeroCelsiusK : u == Unit::Fahrenheit ? c * 1.8 + 32.0 : c;
}
// A temperature in the unit converted to degC.
constexpr double toCelsius(double v, Unit u) {
    return u == Unit::Kelvin ? v - kZeroCelsiusK : u == Unit::Fahrenheit ? (v - 32.0) / 1.8 : v;
}
// A temperature difference in degC converted to the unit (no offset).
constexpr double differenceFromCelsius(double dc, Unit u) { return u == Unit::Fahrenheit ? dc * 1.8 : dc; }

// "degC", "K", "degF": the unit in machine-readable names (JSON, CSV
// columns, TIFF tags).
QZRAD_HOST_API const char *unitSymbol(Unit u);
// "°C", "K", "°F" (UTF-8): the unit as pictures and reports print it.
QZRAD_HOST_API const char *unitLabel(Unit u);
// Parses "C", "degC", "K", "F", "degF" (case-insensitive); throws std::invalid_argument.
QZRAD_HOST_API Unit parseUnit(const std::string &text);

} // namespace qzrad
