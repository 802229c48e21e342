// qzrad.Correction: a unit's per-pixel correction (gains and offsets per
// temperature range, the bad pixels), read from the file qzrad calibrate
// writes; its tables as read-only numpy arrays.
#include "binding.hpp"

#include "qzrad/correction.hpp"
#include "qzrad/error.hpp"

namespace qzpy {

namespace {

// A read-only view of one of the correction's tables, kept alive by `owner`.
template <class T>
py::array tableView(const std::vector<T> &v, std::vector<py::ssize_t> shape, py::handle owner) {
    // Passing a base makes pybind11 wrap v.data() instead of copying it, and numpy then holds a
    // reference to owner. So v must live inside owner, keep its storage in place, and hold as many
    // elements as the shape multiplies out to. Empty strides mean C order: with shape (2, 480,
    // 640), element [1, 0, 0] is v[307200].
    py::array a(py::dtype::of<T>(), shape, {}, v.data(), owner);
    // pybind11 marks an array over outside memory as writeable, so the bit is cleared before
    // Python sees the array; otherwise a script could change the correction's const tables in
    // place.
    py::detail::array_proxy(a.ptr())->flags &= ~py::detail::npy_api::NPY_ARRAY_WRITEABLE_;
    return a;
}

// The (ranges, height, width) view of the gains or the offsets.
using Tables = const std::vector<float> &(qzrad::Correction::*)() const noexcept;
// Takes the Python object rather than a C++ reference because the object itself must become the
// array's base.
py::array rangeTables(const py::object &self, Tables table) {
    const auto &c = self.cast<const qzrad::Correction &>();
    // The member pointer returns a reference, so the view points into c's own vector; a by-value
    // getter would leave it pointing at a destroyed temporary.
    return tableView((c.*table)(), {c.ranges(), c.height(), c.width()}, self);
}

} // namespace

// No constructor is bound, so calling Correction() from Python raises TypeError and from_file is
// the way to get one.
void bindCorrection(py::module_ &m) {
    py::class_<qzrad::Correction> cls(m, "Correction", R"doc(A camera unit's per-pixel correction, applied to the raw grays
before the measurement library sees them: each image word becomes
round(gain x raw + offset) with the gains and offsets of the frame's
temperature range, and each bad pixel takes the mean of its good neighbours.
Read one with Correction.from_file (the correction.nc qzrad calibrate writes)
and give it to Camera.correction.)doc");
    cls.def_static(
           "from_file",
           [](const py::handle &path) {
               // Needs the GIL, since it calls os.fsdecode; the resulting std::string can be used
               // without it.
               const std::string p = pathArgument(path, "path");
               // Lets other Python threads run during the read. The GIL is taken back when the
               // lambda exits, by return or by exception, before the result or the error is turned
               // into a Python object.
               py::gil_scoped_release nogil;
               return qzrad::Correction::fromFile(p);
           },
           py::arg("path"),
           "Reads a correction file (str or os.PathLike). Raises qzrad.FileError when it cannot be read and ValueError "
           "when it is not a correction or is damaged.")
        .def_property_readonly("width", &qzrad::Correction::width, "Image width, pixels (int).")
        .def_property_readonly("height", &qzrad::Correction::height, "Image height, pixels (int).")
        .def_property_readonly("shape", [](const qzrad::Correction &c) { return py::make_tuple(c.height(), c.width()); },
                               "Shape of the image: (height, width).")
        .def_property_readonly("ranges", &qzrad::Correction::ranges, "Temperature ranges with a table of their own (int).")
        .def_property_readonly("sha256", &qzrad::Correction::sha256,
                               "SHA-256 of the content (lower-case hex, str), as the outputs' provenance names it.")
        .def_property_readonly(
            "gain", [](const py::object &self) { return rangeTables(self, &qzrad::Correction::gain); },
            "Per-pixel gains: read-only float32 array of shape (ranges, height, width).")
        .def_property_readonly(
            "offset", [](const py::object &self) { return rangeTables(self, &qzrad::Correction::offset); },
            "Per-pixel offsets, gray: read-only float32 array of shape (ranges, height, width).")
        .def_property_readonly(
            "faults",
            [](py::object self) {
                const auto &c = self.cast<const qzrad::Correction &>();
                // One fault table serves all temperature ranges, hence no leading ranges axis.
                return tableView(c.faults(), {c.height(), c.width()}, self);
            },
            "Why each pixel is replaced: read-only uint8 array of shape (height, width); 0 good, 1 dead, 2 hot, 3 flickering.")
        .def_property_readonly("bad_pixels", &qzrad::Correction::badPixels, "Number of bad pixels (int).")
        .def("__repr__", [](const qzrad::Correction &c) {
            // Width comes first here, unlike in shape: an image of shape (480, 640) prints as
            // 640x480.
            return "<qzrad.Correction " + std::to_string(c.width()) + "x" + std::to_string(c.height()) + ", " +
                   std::to_string(c.ranges()) + " range(s), " + std::to_string(c.badPixels()) + " bad pixels, sha256 " +
                   c.sha256().substr(0, 12) + "...>";
        });
}

} // namespace qzpy
