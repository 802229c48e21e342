// The measurement setup a streaming command takes on its command line:
// regions (--roi, --rois FILE), isotherm bands, alarm rules, percentiles and
// the unit, turned into the session's setup with one-line errors.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "qzrad/camera.hpp"
#include "qzrad/uncertainty.hpp"
#include "qzrad/session.hpp"
#include "qzrad/units.hpp"

namespace CLI {
class App;
}

namespace qztool {

struct SetupOptions {
    std::vector<std::string> rois;        // --roi KIND:NAME:COORDS[@e=..,refl=..,dist=..]
    std::string roisFile;                 // --rois FILE (regions, isotherms, rules)
    std::vector<std::string> isotherms;   // --isotherm LO:HI[:COLOUR]
    std::vector<std::string> alarms;      // --alarm RULE
    std::vector<double> percentiles;      // --percentile P
    std::string unit = "C";               // --unit C|K|F
};

// Adds --roi, --rois, --isotherm, --alarm, --percentile and --unit.
void addSetupOptions(CLI::App *command, SetupOptions &o);

struct Setup {
    qzrad::SessionSetup session;
    qzrad::Unit unit = qzrad::Unit::Celsius;
};

// Parses every region, isotherm and rule (regions without own object
// parameters take `defaults`), checks the regions against the frame and the
// rules against the regions, before any frame is read. Throws ToolError
// with one line naming what is wrong.
Setup buildSetup(const SetupOptions &o, const qzrad::ObjectParams &defaults, int width, int height, double frameRate);

// --uncertainty and the standard uncertainties of the inputs.
struct UncertaintyOptions {
    bool enabled = false;
    double emissivity = 0.02, reflectedK = 2.0, distanceM = 0.2, airK = 1.0;
    double calibrationK = -1;   // < 0: the host library's default
};

// Adds --uncertainty (its help text says what it adds to the command) and
// --u-emissivity, --u-reflected, --u-distance, --u-air, --u-calibration.
void addUncertaintyOptions(CLI::App *command, UncertaintyOptions &o, const std::string &what);

// The estimator for the camera, or null without --uncertainty. Throws
// ToolError for inputs the estimator refuses.
std::unique_ptr<qzrad::UncertaintyEstimator> makeUncertainty(const UncertaintyOptions &o, qzrad::Camera &camera);

} // namespace qztool
