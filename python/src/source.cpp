// Frame sources for Python: qzrad.open_source(text, width, height) gives an
// iterator of (height + 2, width) uint16 frames from any source text of the
// host library's factory (a GStreamer pipeline, a frames file, standard
// input). A live source waits with the GIL released and hears Ctrl-C.
#include <cstring>
#include <memory>
#include <string>

#include "binding.hpp"
#include "qzrad/gst_source.hpp"
#include "qzrad/source_factory.hpp"

namespace qzpy {

namespace {

// The Python exception of a source that cannot deliver: qzrad.SourceError
// with .kind "missing_element", "syntax", "caps", "timeout" or "stream".
py::object &sourceErrorClass() {
    // Empty until bindSource fills it, which therefore has to happen before any source can raise.
    static py::object cls;
    return cls;
}

const char *kindName(qzrad::GstError::Kind k) {
    switch (k) {
    case qzrad::GstError::Kind::MissingElement: return "missing_element";
    case qzrad::GstError::Kind::Syntax: return "syntax";
    case qzrad::GstError::Kind::Caps: return "caps";
    case qzrad::GstError::Kind::Timeout: return "timeout";
    case qzrad::GstError::Kind::Stream: return "stream";
    }
    // Reached only for a value outside the listed kinds. With no default in the switch, compilers
    // can warn when a new kind is added.
    return "stream";
}

// Builds the exception instance by hand so that .kind is set before it is raised;
// error_already_set then takes over the pending error. Acquiring the GIL nests, so a caller that
// already holds it may call this.
[[noreturn]] void raiseSourceError(const qzrad::GstError &e) {
    py::gil_scoped_acquire gil;
    py::object err = sourceErrorClass()(py::str(e.what()));
    err.attr("kind") = py::str(kindName(e.kind));
    PyErr_SetObject(sourceErrorClass().ptr(), err.ptr());
    throw py::error_already_set();
}

// An open source is a non-null source_; the end of the stream, close() and an interrupt all reset
// it, and next() then raises StopIteration. The cancel callback holds this, so the object must
// stay at one address, which is why it is created on the heap.
class PySource {
public:
    PySource(const std::string &text, int width, int height, double fps, bool loop, double timeout, bool reconnect)
        : width_(width), height_(height) {
        if (width < 32 || height < 32) throw py::value_error("width and height must be at least 32");
        qzrad::SourceParams p;
        p.width = width;
        p.height = height;
        p.frameRate = fps;
        p.loop = loop;
        p.timeoutS = timeout;
        p.reconnect = reconnect;
        // A KeyboardInterrupt while the source waits: the wait ends, and the
        // pending signal raises once the GIL is back.
        p.cancelled = [this] {
            // The callback runs while the GIL is released, and checking signals needs it. The
            // Python error is cleared and remembered in interrupted_, since it should not stay
            // pending while the C++ wait unwinds. The flag stays set, so later polls also answer
            // "cancel".
            py::gil_scoped_acquire gil;
            if (PyErr_CheckSignals() != 0) {
                interrupted_ = true;
                PyErr_Clear();
            }
            return interrupted_;
        };
        try {
            // The guard lives inside the try block, so the GIL is held again before a handler runs
            // and creates Python exceptions.
            py::gil_scoped_release nogil;
            source_ = qzrad::openSource(text, p);
        } catch (const qzrad::GstError &e) {
            raiseSourceError(e);
        } catch (const std::invalid_argument &e) {
            throw py::value_error(e.what());
        }
        // A cancelled opening may also return normally, so the flag is checked before the object
        // is handed out.
        checkInterrupt();
    }

    py::object next() {
        if (!source_) throw py::stop_iteration();
        py::array_t<uint16_t> out(std::vector<py::ssize_t>{height_ + 2, width_});
        bool more = false;
        try {
            py::gil_scoped_release nogil;
            // The source fills a C++ buffer while other Python threads run; the copy into the
            // array waits until the GIL is back.
            more = source_->next(frame_);
        } catch (const qzrad::GstError &e) {
            raiseSourceError(e);
        }
        // Must come before the test of more: a wait ended by Ctrl-C could otherwise pass for the
        // normal end of the stream.
        checkInterrupt();
        if (!more) {
            // Dropping the source here makes closed true and lets further calls stop at the first
            // line.
            source_.reset();
            throw py::stop_iteration();
        }
        std::memcpy(out.mutable_data(), frame_.data(), frame_.size() * 2);
        return std::move(out);
    }

    // Closing twice is harmless, as resetting an empty pointer does nothing.
    void close() { source_.reset(); }
    std::string name() const { return source_ ? source_->name() : name_; }
    double frameRate() const { return source_ ? source_->frameRate() : 0.0; }
    bool closed() const { return !source_; }
    int width() const { return width_; }
    int height() const { return height_; }

private:
    void checkInterrupt() {
        if (!interrupted_) return;
        // Clearing the flag makes one Ctrl-C raise once. The source is dropped as well, so
        // iteration cannot resume after the KeyboardInterrupt.
        interrupted_ = false;
        source_.reset();
        PyErr_SetNone(PyExc_KeyboardInterrupt);
        throw py::error_already_set();
    }

    int width_, height_;
    std::unique_ptr<qzrad::FrameSource> source_;
    // Kept between calls so that its memory can be reused from frame to frame.
    std::vector<uint16_t> frame_;
    std::string name_ = "closed source";
    bool interrupted_ = false;
};

} // namespace

void bindSource(py::module_ &m) {
    // Runs at module import, before _open_source is defined, so the class exists by the time a
    // source can fail. Deriving from RuntimeError lets callers catch it as either.
    sourceErrorClass() = py::reinterpret_borrow<py::object>(
        PyErr_NewExceptionWithDoc("qzrad._qzrad.SourceError",
                                  "A frame source cannot deliver frames. .kind says why: \"missing_element\" (no such "
                                  "GStreamer element), \"syntax\" (the pipeline does not parse), \"caps\" (the pipeline's caps "
                                  "are not the frame size's), \"timeout\" (no frame in time), \"stream\" (the pipeline failed).",
                                  PyExc_RuntimeError, nullptr));
    m.attr("SourceError") = sourceErrorClass();

    // __iter__ returns the object itself, so a second loop goes on where the first stopped instead
    // of starting over. __exit__ returns None, so an exception raised in a with block still
    // reaches the caller.
    py::class_<PySource>(m, "FrameSource",
                         "Frames from a source text, one (height + 2, width) uint16 array each (the image rows, then the "
                         "two information rows), as Camera.push takes them. Iterate over it; close() or a with block "
                         "stops a live pipeline.")
        .def("__iter__", [](py::object self) { return self; })
        .def("__next__", &PySource::next)
        .def("close", &PySource::close, "Stops the source (a pipeline is shut down); iteration then ends.")
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__", [](PySource &s, py::args) { s.close(); })
        .def_property_readonly("name", &PySource::name, "\"gst:PIPELINE\", the file's path or \"standard input\".")
        .def_property_readonly("frame_rate", &PySource::frameRate, "Frames per second the source states (0.0 when none).")
        .def_property_readonly("closed", &PySource::closed, "True after close() or the end of the source.")
        .def_property_readonly("width", &PySource::width, "Frame width, pixels.")
        .def_property_readonly("height", &PySource::height, "Image height, pixels (without the two information rows).");

    // The unique_ptr passes ownership to Python without moving the PySource, which keeps the this
    // pointer in its cancel callback valid.
    m.def(
        "_open_source",
        [](const std::string &text, int width, int height, double fps, bool loop, double timeout, bool reconnect) {
            return std::make_unique<PySource>(text, width, height, fps, loop, timeout, reconnect);
        },
        py::arg("source"), py::arg("width"), py::arg("height"), py::arg("fps") = 0.0, py::arg("loop") = false,
        py::arg("timeout") = 10.0, py::arg("reconnect") = false,
        "Opens a frame source: \"gst:PIPELINE\" (a GStreamer pipeline; qzrad appends its own sink for\n"
        "video/x-raw,format=GRAY16_LE,width=WIDTH,height=HEIGHT+2), a raw frames file (\"file:PATH\" or a path),\n"
        "or \"-\" for standard input. width and height are the image's, without the two information rows.\n"
        "fps states a frame rate; loop replays a file; timeout is the seconds a live source may go without a\n"
        "frame (SourceError kind \"timeout\"); reconnect rebuilds a failed pipeline with back-off.\n"
        "Raises SourceError for a pipeline that cannot deliver, ValueError for a bad size, OSError for a file.");
}

} // namespace qzpy
