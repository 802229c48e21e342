// The JSON of the host library's values, for its own writers (the JSON
// summary, JSON lines, TIFF descriptions, recordings). Internal: the public
// headers hand out JSON as text.
#pragma once

#include <cmath>

#include <nlohmann/json.hpp>

#include "qzrad/alarms.hpp"
#include "qzrad/outputs.hpp"
#include "qzrad/provenance.hpp"
#include "qzrad/regions.hpp"
#include "qzrad/uncertainty.hpp"

namespace qzrad::json_values {

using json = nlohmann::ordered_json;

// NaN (a quantity that is not known) is written as null.
inline json number(double v) { return std::isfinite(v) ? json(v) : json(nullptr); }

json of(const ProvenanceValue &value);
// An object in the fields' order; std::invalid_argument for a repeated key.
json of(const Provenance &fields);
ProvenanceValue valueOf(const json &j);

json of(const RegionStats &stats, Unit unit);
json of(const AlarmEvent &event, Unit unit);
json of(const UncertaintyInputs &inputs);
json of(const Budget &budget, double k, Unit unit);
json of(const RegionUncertainty &region, int width, double k, Unit unit);

// The frame's summary (frameSummaryJson).
json frameSummary(const FrameOutput &frame, const OutputContext &context);

} // namespace qzrad::json_values
