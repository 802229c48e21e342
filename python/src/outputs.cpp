// The provenance the host library gives every output, for Python's outputs
// (batch conversion): the same keys and values as the tool's files.
#include "binding.hpp"
#include "qzrad/provenance.hpp"

namespace qzpy {

void bindOutputs(py::module_ &m) {
    m.def(
        "provenance_of",
        [](const PyCamera &c, const py::handle &unit, const std::string &software) {
            return jsonToPython(qzrad::provenanceJson(qzrad::provenanceOf(c.cam, unitArgument(unit), software)));
        },
        py::arg("camera"), py::arg("unit") = "C", py::arg("software") = "qzrad python",
        R"doc(Where the numbers of an output made with this camera come from, as every qzrad output records it:
software, library and host versions, calibration SHA-256, model, version and form, frame size, the object
parameters (emissivity, reflected_temperature_degC, distance_m), the air temperature and its source, the
range and the unit. A dict in that order; numbers are int or float, an unknown value None.)doc");
}

} // namespace qzpy
