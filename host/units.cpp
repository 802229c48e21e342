/*
 * Turns temperature units into display labels or plain ASCII symbols, and parses user text back
 * into a unit, ignoring case.
 */
#include "qzrad/units.hpp"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace qzrad {

const char *unitLabel(Unit u) {
    switch (u) {
    case Unit::Kelvin: return "K";
    // The literal is split because F, a hex digit, would otherwise extend the \xB0 escape.
    case Unit::Fahrenheit: return "\xC2\xB0" "F";
    default: return "\xC2\xB0" "C";
    }
}

const char *unitSymbol(Unit u) {
    switch (u) {
    case Unit::Kelvin: return "K";
    case Unit::Fahrenheit: return "degF";
    default: return "degC";
    }
}

Unit parseUnit(const std::string &text) {
    std::string t(text);
    // Taking unsigned char keeps negative char values away from tolower, where they are undefined.
    std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (t == "c" || t == "degc" || t == "celsius") return Unit::Celsius;
    if (t == "k" || t == "kelvin") return Unit::Kelvin;
    if (t == "f" || t == "degf" || t == "fahrenheit") return Unit::Fahrenheit;
    throw std::invalid_argument("unknown temperature unit \"" + text + "\" (use C, K or F)");
}

} // namespace qzrad
