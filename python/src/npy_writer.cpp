// qzrad.NpyWriter: temperature maps into a .npy file through the host
// library's writer (plain buffered writes, one sync at the commit).
#include <memory>
#include <stdexcept>

#include "binding.hpp"
#include "qzrad/npy_writer.hpp"

namespace qzpy {

namespace {

class NpyWriter {
public:
    NpyWriter(const std::string &path, size_t frames, int width, int height) : width_(width), height_(height) {
        if (width < 1 || height < 1) throw py::value_error("width and height must be positive");
        w_ = std::make_unique<qzrad::NpyWriter>(path, frames, width, height);
    }
    void write(const py::handle &obj) {
        // Asked first, so a closed writer is reported whatever the argument is.
        auto &w = writer();
        // The dtype is tested before ensure(), which would convert an int16 array to float32
        // instead of refusing it.
        if (!py::isinstance<py::array>(obj) ||
            !py::reinterpret_borrow<py::array>(obj).dtype().equal(py::dtype::of<float>()))
            throw py::type_error("map must be a float32 numpy.ndarray of shape (" + std::to_string(height_) + ", " +
                                 std::to_string(width_) + ")");
        auto a = py::array_t<float, py::array::c_style>::ensure(obj);
        if (a.ndim() != 2 || a.shape(0) != height_ || a.shape(1) != width_)
            throw py::value_error("map must have shape (" + std::to_string(height_) + ", " + std::to_string(width_) + ")");
        // With 3 frames declared the fourth write() raises here, before the library is called, and
        // the three written stay.
        if (w.frames() == w.expected())
            throw py::value_error("the file holds " + std::to_string(w.expected()) + " frames; no more fit");
        const float *d = a.data();
        // The data pointer is fetched before this; the array outlives the unlocked write because
        // it was declared earlier.
        py::gil_scoped_release nogil;
        w.writeFrame(d);
    }
    void commit() {
        auto &w = writer();
        // A short file is refused but the writer stays open: with 2 of 3 maps written, the third
        // can still follow and commit() be called again.
        if (w.frames() != w.expected())
            throw py::value_error("the file was declared with " + std::to_string(w.expected()) + " frames, " +
                                  std::to_string(w.frames()) + " written");
        py::gil_scoped_release nogil;
        w.commit();
        // Skipped when the library's commit throws, so the writer does not count as committed
        // then.
        done_ = true;
    }
    // May be called twice, as resetting an empty pointer does nothing.
    void discard() { w_.reset(); }
    // The library writer is kept after commit(), so the full count can still be read; after
    // discard() it is 0.
    size_t frames() const { return w_ ? w_->frames() : 0; }
    bool committed() const { return done_; }

private:
    qzrad::NpyWriter &writer() {
        if (!w_ || done_) throw py::value_error("the .npy writer is closed");
        return *w_;
    }
    std::unique_ptr<qzrad::NpyWriter> w_;
    int width_, height_;
    bool done_ = false;
};

} // namespace

void bindNpy(py::module_ &m) {
    py::class_<NpyWriter>(m, "NpyWriter", R"doc(Writes temperature maps into a .npy file: one float32 array of shape (frames, height, width).

NpyWriter(path, frames, width, height)

The frame count is stated up front (it is in the header); write(map) appends
one map (float32, shape (height, width), degC) with a plain write, no page
faults and no sync per frame. commit() syncs once and renames the temporary
file over path: as a context manager it commits when the block ends normally
and leaves path untouched when it raises. numpy.load(path) reads the file
(mmap_mode="r" for large ones).)doc")
        .def(py::init([](const py::handle &path, size_t frames, int w, int h) {
                 // A negative frame count does not convert to size_t, and pybind11 raises
                 // TypeError before this runs.
                 return std::make_unique<NpyWriter>(pathArgument(path, "path"), frames, w, h);
             }),
             py::arg("path"), py::arg("frames"), py::arg("width"), py::arg("height"))
        .def("write", &NpyWriter::write, py::arg("map"), "Appends one map: float32 numpy.ndarray of shape (height, width), degC.")
        .def("commit", &NpyWriter::commit, "Syncs the file and renames it over path (ValueError when frames are missing).")
        .def("discard", &NpyWriter::discard, "Drops the file: path stays as it was.")
        .def_property_readonly("frames", &NpyWriter::frames, "Maps written so far (int).")
        .def_property_readonly("committed", &NpyWriter::committed, "True after commit() (bool).")
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__", [](NpyWriter &w, const py::handle &type, const py::handle &, const py::handle &) {
            if (type.is_none()) {
                // A block that ends normally with maps missing, say 7 of 10, raises ValueError
                // from here. A commit() already made in the block is not repeated.
                if (!w.committed()) w.commit();
            } else {
                w.discard();
            }
            return false;
        });
}

} // namespace qzpy
