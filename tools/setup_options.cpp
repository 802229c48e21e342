/*
 * Binds command-line options to plain structs, then turns the parsed values into the library's
 * session setup and uncertainty estimator. The add functions hand CLI11 references to the caller's
 * struct, which it fills while parsing, so the struct must outlive the parse and the build
 * functions must run after it. Invalid arguments and unreadable setup files that the library
 * reports as exceptions leave here as ToolError.
 */
#include "setup_options.h"

#include <CLI/CLI.hpp>

#include "cli_checks.h"
#include "qzrad/alarms.hpp"
#include "qzrad/error.hpp"
#include "qzrad/region_text.hpp"
#include "tool_error.h"

namespace qztool {

void addSetupOptions(CLI::App *c, SetupOptions &o) {
    c->add_option("--roi", o.rois,
                  "region to measure (repeatable): spot:NAME:X,Y, spot3:NAME:X,Y (3 x 3 mean), box:NAME:X,Y,W,H, "
                  "ellipse:NAME:X,Y,W,H, line:NAME:X0,Y0,X1,Y1, polygon:NAME:X0,Y0,X1,Y1,X2,Y2,..., each optionally "
                  "followed by @e=E,refl=T,dist=M (own emissivity, reflected temperature, distance)");
    c->add_option("--rois", o.roisFile, "JSON file of regions, isotherms and alarm rules");
    c->add_option("--isotherm", o.isotherms, "isotherm band LO:HI[:COLOUR] in the unit (repeatable), e.g. 35:40:red");
    c->add_option("--alarm", o.alarms,
                  "alarm rule (repeatable), e.g. \"box1.max > 60\", \"box1.max - spot2 > 5 for 3\", "
                  "\"spot1.rise > 2/s over 5s\"");
    c->add_option("--percentile", o.percentiles, "percentile to report for every region, 0..100 (repeatable)")
        ->check(numberIn(0.0, 100.0));
    c->add_option("--unit", o.unit, "temperature unit of the outputs, thresholds and bands: C, K or F")->capture_default_str();
}

Setup buildSetup(const SetupOptions &o, const qzrad::ObjectParams &defaults, int width, int height, double frameRate) {
    Setup s;
    try {
        // The unit comes first because the setup file, regions, isotherms and rules below are all
        // read in it.
        s.unit = qzrad::parseUnit(o.unit);
        qzrad::SessionSetup &ss = s.session;
        ss.frameRate = frameRate;
        ss.percentiles = o.percentiles;
        if (!o.roisFile.empty()) {
            qzrad::MeasurementSetup file = qzrad::loadMeasurementSetup(o.roisFile, defaults, s.unit);
            // Entries from the file come first and those from the command line are appended: two
            // regions in the file and one --roi give three, with the --roi last. The percentiles
            // come from the options alone.
            ss.regions = std::move(file.regions);
            ss.isotherms = std::move(file.isotherms);
            ss.rules = std::move(file.rules);
        }
        for (const std::string &text : o.rois) ss.regions.push_back(qzrad::parseRegion(text, defaults, s.unit));
        for (const std::string &text : o.isotherms) ss.isotherms.push_back(qzrad::parseIsotherm(text, s.unit));
        for (const std::string &text : o.alarms) ss.rules.push_back(qzrad::parseRule(text, {}, s.unit));
        // Runs on the merged list, so regions from the file and from --roi face the same frame
        // check. The engine built next is thrown away; constructing it is the test of the rules.
        qzrad::validateRegions(ss.regions, width, height);
        // Rules against regions, and a frame rate for rates of change.
        qzrad::AlarmEngine check(ss.rules, ss.regions);
        // A rule without a rate passes at any frame rate; one with a rate is refused at 0 or
        // below. The exception is caught just below, so it reaches the caller as a ToolError too.
        for (const qzrad::AlarmRule &r : ss.rules)
            if (r.rate != qzrad::Rate::None && frameRate <= 0.0)
                throw std::invalid_argument("rule \"" + r.text + "\" measures a rate of change and needs a frame rate (--fps)");
    } catch (const std::invalid_argument &e) {
        throw ToolError(e.what());
    } catch (const qzrad::FileError &e) {
        throw ToolError(e.what());
    }
    return s;
}

void addUncertaintyOptions(CLI::App *c, UncertaintyOptions &o, const std::string &what) {
    c->add_flag("--uncertainty", o.enabled, "per-pixel standard uncertainty (k = 1): " + what);
    c->add_option("--u-emissivity", o.emissivity, "standard uncertainty of the emissivity")->capture_default_str()->check(numberIn(0.0, 1.0));
    c->add_option("--u-reflected", o.reflectedK, "standard uncertainty of the reflected temperature, K")
        ->capture_default_str()->check(numberIn(0.0, 100.0));
    c->add_option("--u-distance", o.distanceM, "standard uncertainty of the distance, m")->capture_default_str()->check(numberIn(0.0, 100000.0));
    c->add_option("--u-air", o.airK, "standard uncertainty of the air temperature, K")->capture_default_str()->check(numberIn(0.0, 100.0));
    // No default is captured here, so the help does not show the -1 that marks the option as
    // absent.
    c->add_option("--u-calibration", o.calibrationK, "standard uncertainty of the calibration, K (default: max(1.15 K, 1.15 % of the reading))")
        ->check(numberIn(0.0, 100.0));
}

std::unique_ptr<qzrad::UncertaintyEstimator> makeUncertainty(const UncertaintyOptions &o, qzrad::Camera &camera) {
    // Callers must expect null here; the other inputs are not validated in that case.
    if (!o.enabled) return nullptr;
    qzrad::UncertaintyInputs in;
    in.emissivity = o.emissivity;
    in.reflectedK = o.reflectedK;
    in.distanceM = o.distanceM;
    in.airK = o.airK;
    // Zero counts as a given value: 0 sets a constant 0 K, while -1 leaves the library's default
    // in place.
    if (o.calibrationK >= 0) in.calibration = qzrad::CalibrationUncertainty::constant(o.calibrationK);
    try {
        in.validate();
    } catch (const std::invalid_argument &e) {
        throw ToolError(std::string("uncertainty inputs: ") + e.what());
    }
    return std::make_unique<qzrad::UncertaintyEstimator>(camera, in);
}

} // namespace qztool
