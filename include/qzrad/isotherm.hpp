// An isotherm: a band of temperatures that images highlight in a colour of
// its own and region statistics report the share of.
#pragma once

#include <string>

#include "qzrad/export.hpp"
#include "qzrad/palette.hpp"

namespace qzrad {

// degC, lo <= t < hi (lo < hi): bands that meet share no pixel.
struct QZRAD_HOST_API Isotherm {
    double loC = 0.0, hiC = 0.0;
    Rgb colour{0, 255, 0};
    std::string colourName = "green";   // as given: a name or "#RRGGBB"
    bool contains(double tC) const { return tC >= loC && tC < hiC; }
};

} // namespace qzrad
