// Regions, isotherms and alarm rules as users write them: on the command
// line and in a JSON file.
//
// Command line (one region per argument):
//   spot:NAME:X,Y            spot3:NAME:X,Y (mean of the 3 x 3 neighbourhood)
//   box:NAME:X,Y,W,H         ellipse:NAME:X,Y,W,H
//   line:NAME:X0,Y0,X1,Y1    polygon:NAME:X0,Y0,X1,Y1,X2,Y2,...
// each optionally followed by own object parameters
//   @e=0.95,refl=20,dist=3   (emissivity 0.01..1, reflected temperature in
//                            the caller's unit, distance in m >= 0; any
//                            subset, the others from the given defaults)
// Coordinates are whole decimal numbers; parameters finite decimal numbers
// (no hexadecimal, nan or inf). Isotherms: LO:HI[:COLOUR], LO < HI in the
// caller's unit, COLOUR one of red, green, blue, yellow, cyan, magenta,
// orange, white, black, or #RRGGBB (default green).
//
// JSON file (--rois FILE): one object; every member optional, unknown
// members refused (a misspelt "emisivity" must not be ignored):
//   {
//     "unit": "degC",                       // of temperatures in this file
//     "regions": [
//       {"name": "spot1", "kind": "spot", "x": 40, "y": 30, "mean3x3": true},
//       {"name": "box1", "kind": "box", "x": 10, "y": 10, "width": 60, "height": 40,
//        "emissivity": 0.95, "reflected": 22.0, "distance": 3.0},
//       {"name": "lid", "kind": "ellipse", "x": 80, "y": 20, "width": 30, "height": 20},
//       {"name": "pipe", "kind": "line", "points": [[0, 100], [200, 120]]},
//       {"name": "panel", "kind": "polygon", "points": [[5, 5], [50, 8], [30, 40]]},
//       "box:box2:100,100,20,20@e=0.9"      // the command-line form also works
//     ],
//     "isotherms": [
//       {"low": 40, "high": 60, "colour": "red"},
//       "60:90:#FFA000"
//     ],
//     "rules": [
//       {"name": "hot", "rule": "box1.max > 60", "for": 3, "clear": 5},
//       "spot1.rise > 2/s over 5s"
//     ]
//   }
// "for"/"clear" in a rule object set the frame counts of its hysteresis
// (the rule text may say them instead, not both). Errors name the file with
// the line and column of a syntax error, or the member path of a bad value:
//   rois.json:3:17: syntax error: ...
//   rois.json: regions[1] "box1": "width" must be a whole number
#pragma once

#include <string>
#include <vector>

#include "qzrad/alarms.hpp"
#include "qzrad/camera.hpp"
#include "qzrad/export.hpp"
#include "qzrad/regions.hpp"
#include "qzrad/units.hpp"

namespace qzrad {

// Parses one command-line region. Missing object parameters come from
// `defaults`; `unit` is the unit of refl=. Throws std::invalid_argument with
// one line naming the region (or the text when it has no readable name),
// e.g. `region "b1": width "1x" is not a whole number`.
QZRAD_HOST_API Region parseRegion(const std::string &text, const ObjectParams &defaults = {}, Unit unit = Unit::Celsius);

// The one rule for region names, wherever a region comes from (command line,
// --rois file, the viewer's page, Python): empty when `name` is valid
// (isValidRegionName), otherwise the reason as one line, e.g.
// `the name "1b" is not a letter or _ followed by letters, digits or _`.
QZRAD_HOST_API std::string regionNameProblem(const std::string &name);

// Parses one region in its JSON form (the text of a JSON value): an object
// as in "regions" of the file below, or a string holding the command-line
// form. Missing object
// parameters come from `defaults`; "reflected" is in `unit`. Throws
// std::invalid_argument with one line naming the region (not the frame: see
// validateRegion).
QZRAD_HOST_API Region parseRegionJson(const std::string &jsonText, const ObjectParams &defaults = {},
                                      Unit unit = Unit::Celsius);
// The object form of a region as JSON text on one line ("reflected" in `unit`; the object parameters
// only when the region has its own): parseRegionJson(regionJson(r, u), {}, u)
// gives r again (the reflected temperature up to the unit's rounding).
QZRAD_HOST_API std::string regionJson(const Region &region, Unit unit = Unit::Celsius);

// Parses "LO:HI[:COLOUR]" in `unit` (stored in degC).
QZRAD_HOST_API Isotherm parseIsotherm(const std::string &text, Unit unit = Unit::Celsius);
// A colour name from the set above or #RRGGBB; throws std::invalid_argument.
QZRAD_HOST_API Rgb parseColour(const std::string &text);

// What a --rois file holds.
struct QZRAD_HOST_API MeasurementSetup {
    std::vector<Region> regions;
    std::vector<Isotherm> isotherms;
    std::vector<AlarmRule> rules;
    // The file's "unit" (temperatures in the rules' thresholds, isotherms and
    // "reflected"), or the caller's when it gives none.
    Unit unit = Unit::Celsius;
};

// Parses the JSON text; `source` names it in messages. Region names must be
// unique and rules must name existing regions (checked here, before a run).
QZRAD_HOST_API MeasurementSetup parseMeasurementSetup(const std::string &jsonText, const std::string &source,
                                       const ObjectParams &defaults = {}, Unit unit = Unit::Celsius);
// Reads and parses the file (qzrad::FileError when it cannot be read; files
// above 16 MiB are refused without reading them).
QZRAD_HOST_API MeasurementSetup loadMeasurementSetup(const std::string &path, const ObjectParams &defaults = {}, Unit unit = Unit::Celsius);

} // namespace qzrad
