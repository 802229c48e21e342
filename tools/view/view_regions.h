// Region sets posted by the page: parsed and checked before the producer
// sees them, so that its callback only ever gets well-formed regions inside
// the frame.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace qzrad::view {

constexpr int kMaxRegionsPerKind = 32;

// Parses the body and returns the normalised set {"spots": [...], "boxes":
// [...], "isotherm": {...} or null}. Throws std::invalid_argument naming the
// fault: not JSON, unknown keys, names (1..32 letters, digits, '_', '-',
// '.', unique across the set), coordinates that are not integers or lie
// outside width x height (when known, i.e. > 0), boxes without area,
// isotherm bounds that are not finite or not lo < hi, too many regions.
nlohmann::json parseRegions(const std::string &body, int width, int height);

} // namespace qzrad::view
