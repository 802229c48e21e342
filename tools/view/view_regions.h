// Region sets posted by the page: parsed and checked before the producer
// sees them, so that its callback only ever gets well-formed regions inside
// the frame. A region is written as in a --rois file (qzrad/region_text.hpp):
// an object {"name", "kind", coordinates, optional "emissivity", "reflected"
// (degC), "distance"} or the command-line text, read by the host library's
// one region parser.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace qzrad::view {

constexpr int kMaxRegions = 64;

// Parses the body {"regions": [...], "isotherm": {"lo": .., "hi": ..} or
// null} (both optional) and returns {"regions": [...as posted...],
// "isotherm": {...} or null}. Throws std::invalid_argument naming the fault:
// not JSON, unknown keys, a region the parser refuses ("regions[1]: region
// "b1": ..."), a region outside width x height (when known, i.e. > 0), a
// name used twice, isotherm bounds that are not finite or not lo < hi, more
// than kMaxRegions regions.
nlohmann::json parseRegions(const std::string &body, int width, int height);

} // namespace qzrad::view
