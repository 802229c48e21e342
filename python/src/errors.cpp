// Exceptions: a refusal of the measurement library (qzrad::Error) becomes
// qzrad.Error, a subclass of RuntimeError carrying the status, its name and
// text and the refused call; an unusable file (qzrad::FileError) becomes an
// OSError. std::invalid_argument already arrives as ValueError.
#include "binding.hpp"

#include "qzrad/error.hpp"

#include <cstring>

namespace qzpy {

namespace {

PyObject *g_error = nullptr;   // the class qzrad.Error (kept for the life of the process)

const char *kErrorDoc =
    "The measurement library refused a call.\n\n"
    "Attributes:\n"
    "    status (int): the library's status code (negative).\n"
    "    name (str): its name, e.g. \"QZ_ERR_VALUE\".\n"
    "    text (str): what the status means.\n"
    "    call (str): the refused call, e.g. \"QZ_SetConfig(7, frame)\".\n";

void raiseError(const qzrad::Error &e) {
    py::gil_scoped_acquire gil;   // translators run with the GIL; be explicit
    py::object cls = py::reinterpret_borrow<py::object>(g_error);
    py::object exc = cls(py::str(e.what()), py::int_(e.status()), py::str(e.call()));
    PyErr_SetObject(g_error, exc.ptr());
}

} // namespace

void bindErrors(py::module_ &m) {
    py::dict attrs;
    attrs["__doc__"] = kErrorDoc;
    attrs["status"] = 0;
    attrs["name"] = "";
    attrs["text"] = "";
    attrs["call"] = "";
    g_error = PyErr_NewException("qzrad.Error", PyExc_RuntimeError, attrs.ptr());
    if (!g_error) throw py::error_already_set();
    m.add_object("Error", py::handle(g_error));
    // Pickled with its attributes, so an error in a worker process arrives
    // whole in the process that waits for the result.
    py::handle errorClass(g_error);
    errorClass.attr("__init__") = py::cpp_function(
        [](py::object self, py::str message, py::object status, py::object call) {
            py::handle base(PyExc_RuntimeError);
            base.attr("__init__")(self, message);
            if (!status.is_none()) {
                const int32_t s = status.cast<int32_t>();
                self.attr("status") = py::int_(s);
                self.attr("name") = py::str(qzrad::statusName(s));
                self.attr("text") = py::str(qzrad::statusText(s));
            }
            if (!call.is_none()) self.attr("call") = call;
        },
        py::is_method(errorClass), py::arg("message"), py::arg("status") = py::none(), py::arg("call") = py::none());
    errorClass.attr("__reduce__") = py::cpp_function(
        [](py::object self) {
            return py::make_tuple(py::type::handle_of(self), py::make_tuple(py::str(self), self.attr("status"), self.attr("call")));
        },
        py::is_method(errorClass));

    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const qzrad::Error &e) {
            raiseError(e);
        } catch (const qzrad::FileError &e) {
            PyErr_SetString(PyExc_OSError, e.what());
        }
    });

    m.def("describe_status", &qzrad::describeStatus, py::arg("status"),
          "The name, code and text of a library status, e.g. \"QZ_ERR_VALUE (-19): ...\".");
}

std::string pathArgument(const py::handle &path, const char *what) {
    py::object fs = py::module_::import("os").attr("fsdecode");
    py::object p;
    try {
        p = fs(path);
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_TypeError)) throw;
        throw py::type_error(std::string(what) + " must be a str, bytes or os.PathLike, not " +
                             std::string(py::str(py::type::handle_of(path).attr("__name__"))));
    }
    std::string s = p.cast<std::string>();
    if (s.find('\0') != std::string::npos) throw py::value_error(std::string(what) + " contains a NUL character");
    return s;
}

std::string dtypeName(const py::dtype &dt) {
    return py::str(static_cast<const py::handle &>(dt)).cast<std::string>();
}

} // namespace qzpy
