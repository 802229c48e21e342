#include "qzrad/provenance.hpp"

#include <cstdio>

#include "qzrad/version.hpp"

namespace qzrad {

namespace {

std::string number(double v) {
    char b[40];
    std::snprintf(b, sizeof b, "%.9g", v);
    return b;
}

} // namespace

Provenance provenanceOf(const Camera &camera, Unit unit, const std::string &software) {
    const CalibrationInfo &info = camera.calibration().info();
    const ObjectParams o = camera.object();
    Provenance p;
    p.push_back({"software", software + " " + hostVersion()});
    p.push_back({"library_version", std::to_string(libraryVersion())});
    p.push_back({"host_version", hostVersion()});
    p.push_back({"calibration_sha256", camera.calibration().sha256()});
    p.push_back({"calibration_model", info.model});
    p.push_back({"calibration_version", std::to_string(info.version)});
    p.push_back({"calibration_form", calibFormName(info.form)});
    if (const Correction *c = camera.correction()) p.push_back({"correction_sha256", c->sha256()});
    p.push_back({"width", std::to_string(camera.width())});
    p.push_back({"height", std::to_string(camera.height())});
    p.push_back({"emissivity", number(o.emissivity)});
    p.push_back({"reflected_temperature_c", number(o.reflectedC)});
    p.push_back({"distance_m", number(o.distanceM)});
    const std::optional<double> air = camera.airTemperatureOverride();
    p.push_back({"air_temperature", air                              ? number(*air) + " degC (host)"
                                  : camera.options().airFromRows ? std::string("information rows")
                                                                 : std::string("automatic (cavity and warm-up rise)")});
    p.push_back({"range_index", std::to_string(camera.rangeIndex())});
    p.push_back({"unit", unitSymbol(unit)});
    return p;
}

} // namespace qzrad
