// The validation of a calibrated unit on the rig's validation steps, as a
// test laboratory reports it: error against the blackbody with its expanded
// uncertainty, stability over the warm-up, uniformity, NETD and the bad
// pixels, each against stated limits.
#pragma once

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "qzrad/report.hpp"

namespace qzlab {

struct UnitCalibration;

// The validation of a calibration whose block, correction and fit are done,
// measured again from the rig's recordings: sets c.validation and the
// residual map.
void validateUnit(UnitCalibration &c, const std::function<void(double, const std::string &)> &progress);

// The same as a report document (tables and plots) for the PDF.
qzrad::ReportDocument validationReport(const UnitCalibration &c);

} // namespace qzlab
