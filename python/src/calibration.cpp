// qzrad.Calibration and its description (CalibrationInfo, TemperatureRange).
#include "binding.hpp"

#include "qzrad/calibration.hpp"

#include <cstring>

namespace qzpy {

namespace {

// The bytes of any object that exposes a contiguous byte buffer (bytes,
// bytearray, memoryview, a uint8/int8 numpy array, mmap).
std::vector<uint8_t> bufferBytes(const py::handle &data) {
    // The type is tested before any buffer is requested, so an int, a list or a str gets an error
    // that names its own type. A str is refused here because text has no single byte form.
    if (!PyObject_CheckBuffer(data.ptr()) || PyUnicode_Check(data.ptr()))
        throw py::type_error("calibration data must be bytes-like (bytes, bytearray, memoryview or a uint8 array), not " +
                             std::string(py::str(py::type::handle_of(data).attr("__name__"))));
    Py_buffer view;
    // The request demands C-contiguous memory and the item format. A strided view such as
    // memoryview(b)[::2] cannot meet it, and the Python error it leaves pending must be cleared
    // before another exception is thrown.
    if (PyObject_GetBuffer(data.ptr(), &view, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT) != 0) {
        PyErr_Clear();
        throw py::value_error("calibration data must be one contiguous block of bytes");
    }
    std::vector<uint8_t> out;
    // Contiguity alone is not enough: a uint16 array is contiguous too, but its item size is 2, so
    // it is never copied and is refused once the view has been released.
    const bool bytes = view.itemsize == 1;
    // An empty buffer is no error at this point. The copy is skipped, since buf need not point at
    // anything when len is 0, and an empty vector goes back to the caller.
    if (bytes && view.len > 0) {
        out.resize(static_cast<size_t>(view.len));
        std::memcpy(out.data(), view.buf, out.size());
    }
    // The format text belongs to the view, so it is copied while the view is still held. A null
    // format means unsigned bytes in the buffer protocol, hence "B".
    const std::string format = view.format ? view.format : "B";
    // The release comes before the type check, so both outcomes return the buffer to its owner. A
    // bytearray, for one, cannot be resized while a view on it is open.
    PyBuffer_Release(&view);
    if (!bytes)
        throw py::type_error("calibration data must be a buffer of bytes (item size 1), not items of format '" + format + "'");
    return out;
}

// Builds the repr on one line: ranges and warnings appear only as counts, while the lens numbers
// are written out.
std::string infoRepr(const qzrad::CalibrationInfo &i) {
    std::string s = "CalibrationInfo(form='" + std::string(qzrad::calibFormName(i.form)) + "', version=" +
                    std::to_string(i.version) + ", model='" + i.model + "', detector_type=" + std::to_string(i.detectorType) +
                    ", ranges=" + std::to_string(i.ranges.size()) + ", lenses=[";
    // The separator is added from the second lens on, so lenses {0, 2} give "[0, 2]" and an empty
    // list gives "[]".
    for (size_t k = 0; k < i.lenses.size(); ++k) s += (k ? ", " : "") + std::to_string(i.lenses[k]);
    return s + "], warnings=" + std::to_string(i.warnings.size()) + ")";
}

} // namespace

// CalibForm and TemperatureRange are registered ahead of CalibrationInfo, whose attributes return
// them, and CalibrationInfo ahead of Calibration. pybind11 can then put Python names instead of
// C++ ones into the generated signatures.
void bindCalibration(py::module_ &m) {
    py::enum_<qzrad::CalibForm>(m, "CalibForm", "Form of a calibration block as given (older forms are converted on loading).")
        .value("CURRENT", qzrad::CalibForm::Current)
        .value("LEGACY", qzrad::CalibForm::Legacy)
        .value("ALTERNATIVE", qzrad::CalibForm::Alternative)
        .def_property_readonly("text", [](qzrad::CalibForm f) { return qzrad::calibFormName(f); },
                               "\"current\", \"legacy\" or \"alternative (fixed point)\".");

    py::class_<qzrad::TemperatureRange>(m, "TemperatureRange", "One calibrated temperature range.")
        .def_readonly("index", &qzrad::TemperatureRange::index, "Range index the camera reports in its information rows (int).")
        .def_readonly("min_c", &qzrad::TemperatureRange::minC, "Lower end of the range, degC (float).")
        .def_readonly("max_c", &qzrad::TemperatureRange::maxC, "Upper end of the range, degC (float).")
        .def("__repr__", [](const qzrad::TemperatureRange &r) {
            // The longest possible text stays well below 128 characters, because %g prints six
            // significant digits at most. The repr is therefore rounded; min_c and max_c give the
            // full values.
            char buf[128];
            std::snprintf(buf, sizeof buf, "TemperatureRange(index=%d, min_c=%g, max_c=%g)", r.index, r.minC, r.maxC);
            return std::string(buf);
        });

    py::class_<qzrad::CalibrationInfo>(m, "CalibrationInfo",
                                       "What the library holds after loading a calibration block (read back from its copy).")
        .def_readonly("form", &qzrad::CalibrationInfo::form, "Form of the block as given (CalibForm).")
        .def_property_readonly("form_text", [](const qzrad::CalibrationInfo &i) { return qzrad::calibFormName(i.form); },
                               "The form as text (str).")
        .def_readonly("size", &qzrad::CalibrationInfo::bytes, "Size of the block as given, bytes (int).")
        .def_readonly("version", &qzrad::CalibrationInfo::version, "Format version as loaded (int).")
        .def_readonly("version_text", &qzrad::CalibrationInfo::versionText,
                      "Version text, printable (bytes outside ASCII shown as \\xNN) (str).")
        .def_readonly("model", &qzrad::CalibrationInfo::model, "Camera model text, printable (str).")
        .def_readonly("detector_type", &qzrad::CalibrationInfo::detectorType, "Detector type code (int).")
        .def_readonly("ranges", &qzrad::CalibrationInfo::ranges, "Calibrated temperature ranges (list[TemperatureRange]).")
        .def_readonly("high_temp_range", &qzrad::CalibrationInfo::highTempRange, "The block has a high-temperature range (bool).")
        .def_readonly("lens_records", &qzrad::CalibrationInfo::lensRecords, "Per-lens records are in use (bool).")
        .def_readonly("lenses", &qzrad::CalibrationInfo::lenses,
                      "Calibrated lenses: 0 (standard) and 1..4 when present (list[int]).")
        .def_readonly("warnings", &qzrad::CalibrationInfo::warnings,
                      "Signs of a damaged or implausible block that the library still loads (list[str]).")
        .def("__repr__", &infoRepr);

    // Equality compares the bytes as given, while the hash comes from the SHA-256 of the block as
    // loaded. Equal bytes must therefore always load to the same copy, or equal objects would hash
    // differently. Two different blocks that load to the same copy share a hash but still compare
    // unequal, which Python allows.
    py::class_<qzrad::Calibration>(m, "Calibration",
                                   "A camera's factory calibration block, checked and described.\n\n"
                                   "Create one with Calibration.from_file(path) or Calibration.from_bytes(data). "
                                   "Immutable; picklable (as its bytes).")
        .def_static(
            "from_file",
            [](const py::handle &path) {
                const std::string p = pathArgument(path, "path");
                // The path is already a C++ string, so reading and checking need no Python. The
                // GIL is taken back when nogil is destroyed, also when fromFile throws, so the
                // exception is translated with the GIL held.
                py::gil_scoped_release nogil;
                return qzrad::Calibration::fromFile(p);
            },
            py::arg("path"),
            "Reads and checks a calibration block file (str or os.PathLike).\n\n"
            "Raises OSError when the file cannot be read, ValueError when the block fails the checks "
            "(size bounds, form, size word), qzrad.Error when the library refuses it.")
        .def_static(
            "from_bytes",
            [](const py::handle &data) {
                // The bytes are copied while the GIL is held. After that, another thread may
                // change or free the caller's bytearray without affecting the load.
                std::vector<uint8_t> b = bufferBytes(data);
                py::gil_scoped_release nogil;
                return qzrad::Calibration::fromBytes(std::move(b));
            },
            py::arg("data"),
            "Checks a calibration block given as bytes-like data (bytes, bytearray, memoryview, "
            "a C-contiguous uint8 array).\n\n"
            "Raises TypeError for data that is not bytes-like, ValueError when the block fails the checks, "
            "qzrad.Error when the library refuses it.")
        .def_property_readonly("info", &qzrad::Calibration::info, py::return_value_policy::reference_internal,
                               "Description of the block as loaded (CalibrationInfo).")
        .def_property_readonly("sha256", &qzrad::Calibration::sha256,
                               "SHA-256 of the block as loaded (the library's own copy), lower-case hex (str).")
        .def_property_readonly(
            "data", [](const qzrad::Calibration &c) {
                // Each access builds a new bytes object from the stored block, so callers that
                // read it repeatedly should keep the result.
                const auto &b = c.bytes();
                return py::bytes(reinterpret_cast<const char *>(b.data()), b.size());
            },
            "The block as given (bytes).")
        .def("__len__", [](const qzrad::Calibration &c) { return c.bytes().size(); })
        .def("__eq__", [](const qzrad::Calibration &a, const qzrad::Calibration &b) { return a.bytes() == b.bytes(); })
        .def("__hash__", [](const qzrad::Calibration &c) { return py::hash(py::str(c.sha256())); })
        .def("__repr__",
             [](const qzrad::Calibration &c) {
                 // Only the first 12 of the 64 hex digits are shown, enough to tell blocks apart
                 // by eye; comparisons should use sha256 or ==.
                 return "<qzrad.Calibration " + c.info().model + ", " + qzrad::calibFormName(c.info().form) + " form, version " +
                        std::to_string(c.info().version) + ", sha256 " + c.sha256().substr(0, 12) + "...>";
             })
        .def(py::pickle(
            [](const qzrad::Calibration &c) {
                // The state is a tuple of one item holding the bytes as given, not the loaded
                // copy, so unpickling repeats the loading from the same input.
                const auto &b = c.bytes();
                return py::make_tuple(py::bytes(reinterpret_cast<const char *>(b.data()), b.size()));
            },
            [](const py::tuple &t) {
                // The tuple length is checked before t[0] is read. The item then passes through
                // bufferBytes and fromBytes, so a pickled block meets the same checks as one given
                // to from_bytes.
                if (t.size() != 1) throw py::value_error("a pickled Calibration holds one bytes object");
                return qzrad::Calibration::fromBytes(bufferBytes(t[0]));
            }));
}

} // namespace qzpy
