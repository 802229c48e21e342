// Where a number came from: every output file records the library and host
// versions, the SHA-256 of the calibration block as loaded, the model, every
// measurement parameter used and the unit.
#pragma once

#include <string>

#include "qzrad/camera.hpp"
#include "qzrad/export.hpp"
#include "qzrad/output_file.hpp"
#include "qzrad/units.hpp"

namespace qzrad {

// The camera's provenance: software, library_version, host_version,
// calibration_sha256, calibration_model, calibration_version,
// calibration_form, width, height, emissivity, reflected_temperature_c,
// distance_m, air_temperature (a host value in degC, or "information rows"
// / "automatic"), humidity (a fraction), range_index, unit. `software`
// names the program ("qzrad measure").
QZRAD_HOST_API Provenance provenanceOf(const Camera &camera, Unit unit, const std::string &software);

} // namespace qzrad
