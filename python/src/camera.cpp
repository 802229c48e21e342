// qzrad.Camera: one camera session of the host library, with numpy arrays
// in and out. Every call into the library runs with the GIL released, so
// cameras on several Python threads measure in parallel. A camera itself is
// not thread-safe in C++: the binding gives each one a mutex, taken after the
// GIL is released (never the other way round), so two threads that share a
// camera take turns instead of corrupting it.
#include "binding.hpp"

#include "qzrad/camera.hpp"
#include "qzrad/error.hpp"
#include "qzrad/units.hpp"

#include <cstring>
#include <mutex>
#include <optional>

namespace qzpy {

namespace {

// Runs f(camera) without the GIL and with the camera's mutex held.
template <class F>
auto locked(PyCamera &c, F &&f) {
    // Locals are destroyed in reverse order, so the mutex is released before the GIL is taken
    // back, also when f throws; pybind11 translates the exception after that. f must not touch
    // Python objects, which is why callers fetch data pointers beforehand and build results
    // afterwards. The plain auto return type drops references, so whatever f returns is copied
    // while the lock is still held.
    py::gil_scoped_release nogil;
    std::lock_guard<std::mutex> lock(c.mu);
    return f(c.cam);
}

// Gives the bare class name for error messages, without its module: "list", or "ndarray" for a
// numpy array.
std::string typeName(const py::handle &o) { return py::str(py::type::handle_of(o).attr("__name__")); }

// Writes a shape as Python prints a tuple, including the comma that a single dimension needs:
// (82560,) for a flat array, (258, 320) for two dimensions and () for a scalar array.
std::string shapeText(const py::array &a) {
    std::string s = "(";
    for (py::ssize_t k = 0; k < a.ndim(); ++k) s += (k ? ", " : "") + std::to_string(a.shape(k));
    return s + (a.ndim() == 1 ? ",)" : ")");
}

// An enum value is taken as it is and a string is parsed by the library; other types raise a
// TypeError. It needs the GIL, so callers run it before they enter locked().
qzrad::Unit unitArg(const py::handle &u) {
    if (py::isinstance<qzrad::Unit>(u)) return u.cast<qzrad::Unit>();
    if (py::isinstance<py::str>(u)) return qzrad::parseUnit(u.cast<std::string>());
    throw py::type_error("unit must be \"C\", \"K\", \"F\" or a qzrad.Unit, not " + typeName(u));
}

// The camera's object parameters with the ones the caller gives in place.
struct ObjectArgs {
    // Optionals keep "not given" apart from any number, so 0 does not have to stand for a default.
    std::optional<double> emissivity, reflected, distance;
    // Tests whether a value was given, not what it is: distance=0.0 counts as given.
    bool any() const { return emissivity || reflected || distance; }
    // Works on a copy, so parameters passed to one call do not change the camera's own. With a
    // base of 0.97, 20 °C and 10 m, emissivity=0.9 alone gives 0.9, 20 °C and 10 m. Callers pass
    // k.object() from inside locked(), so the base cannot change between reading it and using it.
    qzrad::ObjectParams over(const qzrad::ObjectParams &base) const {
        qzrad::ObjectParams o = base;
        if (emissivity) o.emissivity = *emissivity;
        if (reflected) o.reflectedC = *reflected;
        if (distance) o.distanceM = *distance;
        return o;
    }
};

// A raw frame from Python: a uint16 ndarray of shape (height + 2, width) or
// (width * (height + 2),); a non-contiguous or misaligned one is copied.
py::array frameArray(const PyCamera &c, const py::handle &frame) {
    const int w = c.cam.width(), h = c.cam.height();
    // Built up front because several of the messages below use it. A 320x256 camera gives "shape
    // (258, 320) or (82560,)", as 320 x 258 = 82560.
    const std::string expected = "shape (" + std::to_string(h + 2) + ", " + std::to_string(w) + ") or (" +
                                 std::to_string(c.cam.frameWords()) + ",)";
    if (!py::isinstance<py::array>(frame))
        throw py::type_error("frame must be a numpy.ndarray of dtype uint16 and " + expected + ", not " + typeName(frame));
    py::array a = py::reinterpret_borrow<py::array>(frame);
    // The words are read through a raw uint16 pointer, so the dtype must match exactly; big-endian
    // ">u2" is refused because its bytes would be read swapped. Nothing is converted silently,
    // since a wider type could lose data: 70000 cast to uint16 wraps to 4464.
    if (!a.dtype().equal(py::dtype::of<uint16_t>()))
        throw py::type_error("frame must have dtype uint16 (native byte order), not " + dtypeName(a.dtype()) +
                             " (convert with frame.astype(numpy.uint16) if the values fit)");
    // Both dimensions are compared, not just the number of words: a transposed (width, height + 2)
    // array holds as many words, but its rows would be read as columns.
    const bool ok = (a.ndim() == 2 && a.shape(0) == h + 2 && a.shape(1) == w) ||
                    (a.ndim() == 1 && static_cast<size_t>(a.shape(0)) == c.cam.frameWords());
    if (!ok)
        throw py::value_error("a " + std::to_string(w) + "x" + std::to_string(h) + " camera takes frames of " + expected +
                              " (image and two information rows), not " + shapeText(a));
    // The library walks the frame as one run of words from a plain pointer, so rows must lie back
    // to back and the address must suit uint16. A view such as big[:, 10:330] has gaps between its
    // rows and fails this test.
    const int need = py::array::c_style | py::detail::npy_api::NPY_ARRAY_ALIGNED_;
    if ((a.flags() & need) != need) {
        py::object np = py::module_::import("numpy");
        // From here on a is a new array and no longer the caller's. Since push hands a to
        // pushInPlace, it is this copy that stays alive for the camera, and later changes to the
        // caller's array do not reach it.
        a = np.attr("require")(a, py::dtype::of<uint16_t>(), py::make_tuple("C", "A"));
    }
    return a;
}

// Integer pixel coordinates (any integer array-like), checked against the
// frame, as the int vector the host library takes.
std::vector<int> coordinates(const py::handle &obj, const char *name, int limit, const char *axis, py::array &shaped) {
    py::object np = py::module_::import("numpy");
    py::array a = np.attr("asarray")(obj);
    const char kind = a.dtype().kind();
    // numpy gives an empty list the dtype float64, so an array without elements passes whatever
    // its kind, and a request for no points is not an error. Floats are otherwise refused instead
    // of rounded, and so are booleans, whose kind is neither 'i' nor 'u'.
    if (kind != 'i' && kind != 'u' && !(a.size() == 0))
        throw py::type_error(std::string(name) + " must hold integer pixel " + axis + "s, not " + dtypeName(a.dtype()));
    // One integer type for the check below, whatever width the caller used. The c_style flag makes
    // the values contiguous in row-major order, which the plain index d[i] relies on.
    py::array_t<int64_t, py::array::c_style | py::array::forcecast> v = np.attr("asarray")(a, "int64");
    std::vector<int> out(static_cast<size_t>(v.size()));
    const int64_t *d = v.data();
    for (size_t i = 0; i < out.size(); ++i) {
        // Checked in 64 bits, before the value is narrowed to int. An unsigned 64-bit value of
        // 2^63 or more turns negative in the conversion to int64 and is refused by the same test
        // as a negative pixel. The index in the message counts elements in row-major order: in a
        // (2, 3) array, element [1][0] is reported as 3.
        if (d[i] < 0 || d[i] >= limit || (kind == 'u' && a.itemsize() == 8 && d[i] < 0))
            throw py::value_error(std::string(name) + "[" + std::to_string(i) + "] = " + std::to_string(d[i]) + " lies outside 0.." +
                                  std::to_string(limit - 1));
        // The value lies in 0..limit-1 here and limit is an int, so the narrowing loses nothing.
        out[i] = static_cast<int>(d[i]);
    }
    // The returned vector is flat; the caller's shape travels back through this array, so that
    // points() can compare the two shapes and give its results the same one.
    shaped = a;
    return out;
}

// The new array is not cleared: its contents are undefined until the caller has written the whole
// map into it.
py::array_t<float> mapArray(const PyCamera &c) {
    return py::array_t<float>({static_cast<size_t>(c.cam.height()), static_cast<size_t>(c.cam.width())});
}

// out= of temperature_map: a writeable C-contiguous float32 (height, width).
py::array_t<float> outArray(const PyCamera &c, const py::handle &out) {
    const std::string expected = "a writeable C-contiguous float32 array of shape (" + std::to_string(c.cam.height()) + ", " +
                                 std::to_string(c.cam.width()) + ")";
    // Unlike an input frame, an unsuitable array is refused and not copied: the map would land in
    // the copy, and the caller's own buffer would stay unfilled without notice.
    if (!py::isinstance<py::array>(out)) throw py::type_error("out must be " + expected + ", not " + typeName(out));
    py::array a = py::reinterpret_borrow<py::array>(out);
    if (!a.dtype().equal(py::dtype::of<float>())) throw py::type_error("out must be " + expected + ", not of dtype " + dtypeName(a.dtype()));
    // Contiguous and aligned because the library writes through a plain float pointer, and
    // writeable because numpy can mark arrays read-only, for example views of immutable bytes.
    const int need = py::array::c_style | py::detail::npy_api::NPY_ARRAY_ALIGNED_ | py::detail::npy_api::NPY_ARRAY_WRITEABLE_;
    if (a.ndim() != 2 || a.shape(0) != c.cam.height() || a.shape(1) != c.cam.width() || (a.flags() & need) != need)
        throw py::value_error("out must be " + expected + ", not shape " + shapeText(a) +
                              ((a.flags() & need) != need ? " (not writeable, contiguous and aligned)" : ""));
    // Borrows the same object without a conversion, so the array returned to the caller is the
    // very one passed as out.
    return py::reinterpret_borrow<py::array_t<float>>(a);
}

// qzrad.RangeStatus is a Python IntEnum (qzrad/_enums.py), so that the int8
// status arrays of points() compare with its members.
py::object rangeStatus(qzrad::RangeStatus s) {
    // The conversion goes by number, so the values of the C++ enum and of the Python IntEnum have
    // to agree. Python keeps imported modules, so the repeated import is a lookup, not a reload.
    return py::module_::import("qzrad._enums").attr("RangeStatus")(static_cast<int>(s));
}

// Shared tail of several docstrings below. They are joined into temporary strings, which is enough
// because pybind11 copies the docstring during def().
const char *kObjectDoc =
    "emissivity (0.01..1), reflected (reflected apparent temperature, degC) and distance (m) default to the camera's "
    "own object parameters.";

} // namespace

// The value types are registered before Camera, because pybind11 writes the signatures into the
// docstrings at registration and uses the Python name of a type only if it is already known.
void bindCamera(py::module_ &m) {
    py::enum_<qzrad::Unit>(m, "Unit", "Temperature unit at the edge of the library (it works in degC).")
        .value("CELSIUS", qzrad::Unit::Celsius)
        .value("KELVIN", qzrad::Unit::Kelvin)
        .value("FAHRENHEIT", qzrad::Unit::Fahrenheit)
        .def_property_readonly("symbol", [](qzrad::Unit u) { return qzrad::unitSymbol(u); }, "\"degC\", \"K\" or \"degF\".");

    py::class_<qzrad::ObjectParams>(m, "ObjectParams", "What the camera looks at, as the radiometry needs it.")
        .def(py::init([](double e, double r, double d) { return qzrad::ObjectParams{e, r, d}; }), py::arg("emissivity") = 0.97,
             py::arg("reflected_c") = 20.0, py::arg("distance_m") = 10.0)
        .def_readwrite("emissivity", &qzrad::ObjectParams::emissivity, "Emissivity, 0.01..1 (float).")
        .def_readwrite("reflected_c", &qzrad::ObjectParams::reflectedC, "Reflected apparent temperature, degC (float).")
        .def_readwrite("distance_m", &qzrad::ObjectParams::distanceM, "Target distance, m (float).")
        .def("__eq__", [](const qzrad::ObjectParams &a, const qzrad::ObjectParams &b) { return a == b; })
        .def("__repr__", [](const qzrad::ObjectParams &o) {
            // %g keeps six significant digits, so the text is for reading: an emissivity of
            // 0.1234567 shows as 0.123457, and parameters that compare unequal can print alike.
            char buf[160];
            std::snprintf(buf, sizeof buf, "ObjectParams(emissivity=%g, reflected_c=%g, distance_m=%g)", o.emissivity, o.reflectedC,
                          o.distanceM);
            return std::string(buf);
        });

    py::class_<qzrad::Reading>(m, "Reading", "A point measurement: pixel, raw gray, temperature and range status.")
        .def_readonly("x", &qzrad::Reading::x, "Pixel column (int).")
        .def_readonly("y", &qzrad::Reading::y, "Pixel row (int).")
        .def_readonly("gray", &qzrad::Reading::gray, "Raw gray of the pixel (int).")
        .def_readonly("temperature_c", &qzrad::Reading::temperatureC, "Temperature, degC (float; NaN when held).")
        .def_property_readonly("status", [](const qzrad::Reading &r) { return rangeStatus(r.status); },
                               "Range status (RangeStatus, an IntEnum).")
        .def_property_readonly("in_range", [](const qzrad::Reading &r) { return r.status == qzrad::RangeStatus::InRange; },
                               "The temperature lies inside the calibrated range (bool).")
        .def("temperature", [](const qzrad::Reading &r, const py::handle &unit) { return r.in(unitArg(unit)); }, py::arg("unit") = "C",
             "The temperature in the unit (\"C\", \"K\", \"F\" or a Unit) (float).")
        .def("__repr__", [](const qzrad::Reading &r) {
            char buf[160];
            std::snprintf(buf, sizeof buf, "Reading(x=%d, y=%d, gray=%u, temperature_c=%.4f, status=%s)", r.x, r.y, r.gray, r.temperatureC,
                          qzrad::rangeStatusText(r.status));
            return std::string(buf);
        });

    py::class_<qzrad::Camera::ReferenceBlackbody>(m, "ReferenceBlackbody",
                                                 "Reference blackbody in the scene: mode 0 off, 1 base gray from the patch, "
                                                 "2 offset correction.")
        .def(py::init([](int mode, int x, int y, double t, double e, double d) {
                 // Initialises the aggregate by position, so these arguments must follow the order
                 // of the members in the struct.
                 return qzrad::Camera::ReferenceBlackbody{mode, x, y, t, e, d};
             }),
             py::arg("mode") = 0, py::arg("x") = 0, py::arg("y") = 0, py::arg("temperature_c") = 0.0, py::arg("emissivity") = 1.0,
             py::arg("distance_m") = 0.0)
        .def_readwrite("mode", &qzrad::Camera::ReferenceBlackbody::mode, "0 off, 1 base gray from the patch, 2 offset correction (int).")
        .def_readwrite("x", &qzrad::Camera::ReferenceBlackbody::x, "Patch column (int).")
        .def_readwrite("y", &qzrad::Camera::ReferenceBlackbody::y, "Patch row (int).")
        .def_readwrite("temperature_c", &qzrad::Camera::ReferenceBlackbody::temperatureC, "Patch temperature, degC (float).")
        .def_readwrite("emissivity", &qzrad::Camera::ReferenceBlackbody::emissivity, "Patch emissivity (float).")
        .def_readwrite("distance_m", &qzrad::Camera::ReferenceBlackbody::distanceM, "Patch distance, m (float).")
        .def("__repr__", [](const qzrad::Camera::ReferenceBlackbody &r) {
            char buf[200];
            std::snprintf(buf, sizeof buf, "ReferenceBlackbody(mode=%d, x=%d, y=%d, temperature_c=%g, emissivity=%g, distance_m=%g)", r.mode,
                          r.x, r.y, r.temperatureC, r.emissivity, r.distanceM);
            return std::string(buf);
        });

    py::class_<PyCamera> cls(m, "Camera", R"doc(One camera session: calibration, frames, tables, temperature map and spots.

Camera(calibration, width, height, *, air_from_rows=True, factor_map=False)

width x height is the image (32..65535 each way); a raw frame has two
information rows below it: width x (height + 2) uint16 words.
air_from_rows takes the air temperature from the information rows (as a
camera core reports it); False lets the library estimate it from the cavity
temperature. factor_map reserves the per-pixel size-of-source factor map.

Thread safety: every call releases the GIL, so cameras on different threads
measure in parallel. Calls on one camera from several threads are taken in
turn (each camera has its own lock); they never run at the same time.

The library keeps one warm-up (rise-estimation) state per process, shared by
all cameras: cameras that estimate the air temperature automatically with a
warm-up period set disturb each other (a warning is printed once).)doc");

    cls.def(py::init([](const qzrad::Calibration &cal, int w, int h, bool airFromRows, bool factorMap) {
                qzrad::CameraOptions o;
                o.airFromRows = airFromRows;
                o.factorMap = factorMap;
                // The camera is constructed without the GIL but needs no lock, since no other
                // thread can know it yet. The unique_ptr is handed to Python after the lambda has
                // returned and the GIL is held again.
                py::gil_scoped_release nogil;
                return std::make_unique<PyCamera>(cal, w, h, o);
            }),
            py::arg("calibration"), py::arg("width"), py::arg("height"), py::kw_only(), py::arg("air_from_rows") = true,
            py::arg("factor_map") = false)
        .def_property_readonly("width", [](PyCamera &c) { return c.cam.width(); }, "Image width, pixels (int).")
        .def_property_readonly("height", [](PyCamera &c) { return c.cam.height(); }, "Image height, pixels, without the two information rows (int).")
        .def_property_readonly("shape", [](PyCamera &c) { return py::make_tuple(c.cam.height(), c.cam.width()); },
                               "Shape of the temperature map: (height, width).")
        .def_property_readonly("frame_shape", [](PyCamera &c) { return py::make_tuple(c.cam.height() + 2, c.cam.width()); },
                               "Shape of a raw frame: (height + 2, width).")
        .def_property_readonly("frame_words", [](PyCamera &c) { return c.cam.frameWords(); },
                               "uint16 words of one raw frame: width x (height + 2) (int).")
        .def_property_readonly("frame_count", [](PyCamera &c) { return locked(c, [](qzrad::Camera &k) { return k.frameCount(); }); },
                               "Frames pushed so far (int).")
        .def_property_readonly("table_builds", [](PyCamera &c) { return locked(c, [](qzrad::Camera &k) { return k.tableBuilds(); }); },
                               "Gray-to-temperature table builds so far (int).")
        .def_property(
            "calibration", [](PyCamera &c) { return locked(c, [](qzrad::Camera &k) { return k.calibration(); }); },
            [](PyCamera &c, const qzrad::Calibration &cal) { locked(c, [&](qzrad::Camera &k) { k.setCalibration(cal); }); },
            "The calibration in use (Calibration); setting another one rebuilds the tables with the next frame.")
        .def_property(
            "correction",
            [](PyCamera &c) -> std::optional<qzrad::Correction> {
                return locked(c, [](qzrad::Camera &k) -> std::optional<qzrad::Correction> {
                    // correction() gives a pointer into the camera, null when none is set. The
                    // object is copied while the lock is held, as another thread may replace or
                    // clear the correction right after; Python converts the copy, and an empty
                    // optional becomes None.
                    if (const qzrad::Correction *x = k.correction()) return *x;
                    return std::nullopt;
                });
            },
            [](PyCamera &c, const std::optional<qzrad::Correction> &x) {
                locked(c, [&](qzrad::Camera &k) {
                    // None from Python arrives as an empty optional and clears the correction;
                    // there is no separate method for that.
                    if (x) k.setCorrection(*x);
                    else k.clearCorrection();
                });
            },
            "The unit's per-pixel correction applied to the raw grays before they are measured (Correction, a copy "
            "with its offsets as refreshed so far), or None. Setting None clears it; a correction of another size "
            "raises ValueError. Frames with the shutter closed (hold flags) refresh its offsets.")
        .def(
            "update_offsets_from_uniform_scene",
            [](PyCamera &c, int frames) {
                // This check depends on the argument alone and so runs before the lock is taken,
                // without waiting for a push on another thread.
                if (frames < 1) throw py::value_error("frames must be 1 or more, not " + std::to_string(frames));
                locked(c, [&](qzrad::Camera &k) {
                    // Tested under the same lock as the request below, so no other thread can
                    // clear the correction in between. pybind11 turns std::invalid_argument into a
                    // Python ValueError after locked() has released the mutex and regained the
                    // GIL.
                    if (!k.correction()) throw std::invalid_argument("an offset update needs a correction (set Camera.correction first)");
                    k.updateOffsetsFromUniformScene(frames);
                });
            },
            py::arg("frames"),
            "The next `frames` frames show a uniform scene (a lens cap, a uniform target): after the last of them the "
            "correction's offsets are refreshed from them (that frame is corrected with the new offsets already). "
            "Raises ValueError without a correction or for fewer than one frame.")
        .def_property_readonly("offset_updates", [](PyCamera &c) { return locked(c, [](qzrad::Camera &k) { return k.offsetUpdates(); }); },
                               "Offset refreshes so far, from shutter events and requests (int).")

        .def(
            "push",
            [](PyCamera &c, const py::handle &frame, bool map, const py::handle &out) -> py::object {
                // The checks, and the copy if one is needed, are done with the GIL held, before
                // the camera is touched: a refused frame leaves the camera's state as it was.
                py::array a = frameArray(c, frame);
                // Pointer and length come from a, not from the argument, since a may be the
                // contiguous copy. They are read here because array accessors belong to the time
                // when the GIL is held.
                const uint16_t *data = static_cast<const uint16_t *>(a.data());
                const size_t words = static_cast<size_t>(a.size());
                // Adapts locked() to pushInPlace, which expects a callable that supplies the
                // camera with the lock held. The exchange of the kept array reference then happens
                // under the same lock as the push.
                auto lock = [&](auto &&f) { return locked(c, f); };
                if (!map && out.is_none()) {
                    pushInPlace(c, a, lock, [&](qzrad::Camera &k) {
                        k.pushBorrowed(data, words);
                        // pushInPlace stores what the callable returns in a variable, so the
                        // callable cannot return void; the 0 is not used.
                        return 0;
                    });
                    return py::none();
                }
                // The frame and its map in one call: one release of the GIL
                // per frame, which is what lets cameras on many threads run
                // side by side.
                py::array_t<float> result = out.is_none() ? mapArray(c) : outArray(c, out);
                float *dst = result.mutable_data();
                const size_t n = static_cast<size_t>(result.size());
                // Push and map share one locked section, so the map belongs to this frame even if
                // another thread pushes to the same camera. As two separate calls, that thread's
                // frame could come in between. pushBorrowed has to come first, as pushInPlace
                // requires and because the map is made from the frame just pushed.
                pushInPlace(c, a, lock, [&](qzrad::Camera &k) {
                    k.pushBorrowed(data, words);
                    k.temperatureMapInto(dst, n);
                    return 0;
                });
                return std::move(result);
            },
            py::arg("frame"), py::kw_only(), py::arg("map") = false, py::arg("out") = py::none(),
            R"doc(Measures one raw frame.

frame: numpy.ndarray of dtype uint16 (native byte order), shape
(height + 2, width) or flat (width * (height + 2),): the image rows, then the
two information rows. A contiguous, aligned array is read in place, not
copied: the camera keeps a reference to it until the next push, and its
later maps, tables and point measurements of this frame read the array as
it is then, so leave it unchanged until the next push (push a copy to
refill the buffer at once). A non-contiguous or misaligned array is first
copied into a contiguous one, which the camera keeps. Other dtypes raise
TypeError (no silent conversion), other shapes ValueError.

With map=True, or out= a writeable C-contiguous float32 (height, width)
array, it also returns the frame's temperature map in degC (as
temperature_map() would), computed in the same call: the cheapest way to
stream frames, and the one that scales over threads. Otherwise it returns
None.

The table is rebuilt when something it depends on changed (object
parameters, temperature range, calibration, the camera's internal
temperatures, or the first frame); otherwise the map follows the drift of
the base gray. Raises qzrad.Error when the library refuses the frame.)doc")

        .def(
            "temperature_map",
            [](PyCamera &c, const py::handle &unit, std::optional<double> e, std::optional<double> r, std::optional<double> d,
               const py::handle &out) {
                // The unit is resolved first, while the GIL is held, so a wrong one raises before
                // an array is allocated or a map computed.
                const qzrad::Unit u = unitArg(unit);
                const ObjectArgs args{e, r, d};
                py::array_t<float> result = out.is_none() ? mapArray(c) : outArray(c, out);
                float *dst = result.mutable_data();
                const size_t n = static_cast<size_t>(result.size());
                locked(c, [&](qzrad::Camera &k) {
                    // Written straight into the numpy array: no copy through the
                    // camera's own map.
                    if (args.any())
                        k.temperatureMapInto(args.over(k.object()), dst, n);
                    else
                        k.temperatureMapInto(dst, n);
                    // The library writes degC, and the conversion runs in place over the finished
                    // map: 25 becomes 298.15 for K and 77 for F. It sits inside the locked
                    // function so that it too runs without the GIL; for Celsius the pass is
                    // skipped.
                    if (u != qzrad::Unit::Celsius)
                        for (size_t i = 0; i < n; ++i) dst[i] = static_cast<float>(qzrad::fromCelsius(dst[i], u));
                });
                return result;
            },
            py::arg("unit") = "C", py::kw_only(), py::arg("emissivity") = py::none(), py::arg("reflected") = py::none(),
            py::arg("distance") = py::none(), py::arg("out") = py::none(),
            R"doc(The temperature map of the last frame.

Returns a new numpy.ndarray of dtype float32 and shape (height, width)
(row-major), in degC unless unit is "K" or "F" (or a Unit). It is a copy:
it stays valid and unchanged whatever the camera does next. out= takes a
writeable C-contiguous float32 (height, width) array to fill instead (and
returns it), for loops that keep one buffer.

Without object parameters the map uses the camera's own (its table); with
any of emissivity (0.01..1), reflected (degC) or distance (m) it uses a
table built for them at the same base gray. NaN everywhere when the camera
held the frame. Raises RuntimeError before the first frame.)doc")

        .def(
            "table",
            [](PyCamera &c) {
                py::array_t<float> t(16384);
                float *dst = t.mutable_data();
                locked(c, [&](qzrad::Camera &k) {
                    // A reference to the camera's own vector, which the next push on another
                    // thread may rebuild. It is therefore copied before the lock is released and
                    // not handed to Python.
                    const std::vector<float> &v = k.table();
                    // The count is capped at the 16384 entries allocated above, so a longer vector
                    // cannot write past the numpy array.
                    std::memcpy(dst, v.data(), std::min<size_t>(v.size(), 16384) * sizeof(float));
                });
                return t;
            },
            "The camera's gray-to-temperature table: numpy.ndarray float32 of shape (16384,), degC, indexed by raw gray.")

        .def(
            "in_range_grays",
            [](PyCamera &c, std::optional<double> e, std::optional<double> r, std::optional<double> d) {
                const ObjectArgs args{e, r, d};
                // The gray limits come back as a plain C++ value; the Python tuple is built
                // afterwards, with the GIL held. They hold for the base gray at the time of the
                // call and can shift with the next frame.
                const auto g = locked(c, [&](qzrad::Camera &k) { return k.inRangeGrays(args.over(k.object())); });
                return py::make_tuple(g.first, g.last);
            },
            py::kw_only(), py::arg("emissivity") = py::none(), py::arg("reflected") = py::none(), py::arg("distance") = py::none(),
            (std::string("Raw grays (first, last) that map inside the calibrated range at the current base gray (tuple[int, int]). ") +
             kObjectDoc)
                .c_str())

        .def(
            "spot",
            [](PyCamera &c, int x, int y, std::optional<double> e, std::optional<double> r, std::optional<double> d) {
                const ObjectArgs args{e, r, d};
                // The given values are laid over the camera's own parameters inside the lock, so
                // the parameters and the frame belong to one moment. The Reading is returned by
                // value and stays unchanged after later pushes.
                return locked(c, [&](qzrad::Camera &k) { return k.spot(x, y, args.over(k.object())); });
            },
            py::arg("x"), py::arg("y"), py::kw_only(), py::arg("emissivity") = py::none(), py::arg("reflected") = py::none(),
            py::arg("distance") = py::none(),
            (std::string("Point measurement of pixel (x, y) of the last frame with the exact conversion (not the table): a Reading "
                         "(temperature_c in degC, status). ") +
             kObjectDoc + " Raises ValueError for a pixel outside the frame, RuntimeError before the first frame.")
                .c_str())

        .def(
            "points",
            [](PyCamera &c, const py::handle &xs, const py::handle &ys, std::optional<double> e, std::optional<double> r,
               std::optional<double> d) {
                py::array xa, ya;
                // Columns are checked against the width and rows against the height, so a swapped
                // pair is caught only where a value exceeds the other limit: on a 320x256 camera,
                // x = 300 given as a row is refused, x = 100 is not.
                std::vector<int> vx = coordinates(xs, "xs", c.cam.width(), "column", xa);
                std::vector<int> vy = coordinates(ys, "ys", c.cam.height(), "row", ya);
                // The dimension counts must be compared first, as std::equal reads as many entries
                // from ya as xa has dimensions. Shapes are not broadcast: (2, 3) and (3, 2) both
                // hold six points but are refused, since their pairing would be a guess.
                if (xa.ndim() != ya.ndim() || !std::equal(xa.shape(), xa.shape() + xa.ndim(), ya.shape()))
                    throw py::value_error("xs and ys must have the same shape, not " + shapeText(xa) + " and " + shapeText(ya));
                // Both results take the shape of the input, so the temperature at temps[i, j]
                // belongs to the pixel (xs[i, j], ys[i, j]).
                std::vector<py::ssize_t> shape(xa.shape(), xa.shape() + xa.ndim());
                py::array_t<double> temps(shape);
                py::array_t<int8_t> status(shape);
                // Fetched before locked() releases the GIL; inside it the loop writes through
                // these plain pointers and makes no Python calls.
                double *td = temps.mutable_data();
                int8_t *sd = status.mutable_data();
                const ObjectArgs args{e, r, d};
                locked(c, [&](qzrad::Camera &k) {
                    const std::vector<qzrad::Reading> rs = k.points(vx, vy, args.over(k.object()));
                    for (size_t i = 0; i < rs.size(); ++i) {
                        // Reading i goes to flat position i of both arrays. That is the right
                        // element because new numpy arrays are row-major, the same order in which
                        // coordinates() flattened the input.
                        td[i] = rs[i].temperatureC;
                        // Stored as a small number instead of a Python object per pixel;
                        // RangeStatus is an IntEnum, so the codes compare directly with its
                        // members.
                        sd[i] = static_cast<int8_t>(rs[i].status);
                    }
                });
                return py::make_tuple(temps, status);
            },
            py::arg("xs"), py::arg("ys"), py::kw_only(), py::arg("emissivity") = py::none(), py::arg("reflected") = py::none(),
            py::arg("distance") = py::none(),
            (std::string("Point measurements of many pixels in one call, as spot() does each.\n\n"
                         "xs, ys: integer array-likes of one shape (columns and rows). Returns (temperatures, status): "
                         "numpy.ndarray float64 of degC and numpy.ndarray int8 of RangeStatus codes, both of the shape of xs. ") +
             kObjectDoc + " Raises TypeError for non-integer coordinates, ValueError for a pixel outside the frame.")
                .c_str())

        .def(
            "gray_to_temperature",
            [](PyCamera &c, uint32_t gray, std::optional<double> e, std::optional<double> r, std::optional<double> d) {
                const ObjectArgs args{e, r, d};
                // pybind11 refuses a negative number for the uint32 argument with a TypeError
                // before this runs. The conversion depends on the camera's current state, so the
                // same gray can give another temperature after the next push.
                return locked(c, [&](qzrad::Camera &k) { return k.grayToTemperature(gray, args.over(k.object())); });
            },
            py::arg("gray"), py::kw_only(), py::arg("emissivity") = py::none(), py::arg("reflected") = py::none(),
            py::arg("distance") = py::none(),
            (std::string("Converts a raw gray (0..16383) with the current measurement state: a Reading. ") + kObjectDoc).c_str())
        .def(
            "temperature_to_gray",
            [](PyCamera &c, double t, std::optional<double> e, std::optional<double> r, std::optional<double> d) {
                const ObjectArgs args{e, r, d};
                // Uses the state and parameters that grayToTemperature would use at this moment,
                // which is why it takes the lock although it changes nothing the caller can see
                // here.
                return locked(c, [&](qzrad::Camera &k) { return k.temperatureToGray(t, args.over(k.object())); });
            },
            py::arg("temperature_c"), py::kw_only(), py::arg("emissivity") = py::none(), py::arg("reflected") = py::none(),
            py::arg("distance") = py::none(),
            (std::string("The raw gray (int) the camera would report for an object at temperature_c (degC). ") + kObjectDoc).c_str())

        .def_property_readonly(
            "last_frame",
            [](PyCamera &c) -> py::object {
                // Allocated before the lock because creating a numpy array needs the GIL, at the
                // cost of an unused array when no frame has been pushed yet.
                py::array_t<uint16_t> a({static_cast<size_t>(c.cam.height() + 2), static_cast<size_t>(c.cam.width())});
                uint16_t *dst = a.mutable_data();
                const bool any = locked(c, [&](qzrad::Camera &k) {
                    const std::vector<uint16_t> &f = k.lastFrame();
                    // An empty vector means that no frame has arrived. The answer leaves as a
                    // bool, because None cannot be made while the GIL is released.
                    if (f.empty()) return false;
                    // Copied under the lock, so a push on another thread cannot mix two frames in
                    // the result, and the caller may change the copy freely.
                    std::memcpy(dst, f.data(), f.size() * sizeof(uint16_t));
                    return true;
                });
                if (!any) return py::none();
                return std::move(a);
            },
            "A copy of the last frame: numpy.ndarray uint16 of shape (height + 2, width), or None before the first push.")
        .def_property_readonly("held", [](PyCamera &c) { return locked(c, [](qzrad::Camera &k) { return k.held(); }); },
                               "The camera held its measurement for the last frame (a hold flag set) (bool).")

        .def_property(
            "object", [](PyCamera &c) { return locked(c, [](qzrad::Camera &k) { return k.object(); }); },
            [](PyCamera &c, const qzrad::ObjectParams &o) { locked(c, [&](qzrad::Camera &k) { k.setObject(o); }); },
            "Object parameters of the camera's table and map (ObjectParams).")
        .def_property(
            "emissivity", [](PyCamera &c) { return locked(c, [](qzrad::Camera &k) { return k.emissivity(); }); },
            [](PyCamera &c, double v) { locked(c, [&](qzrad::Camera &k) { k.setEmissivity(v); }); },
            "Emissivity of the camera's table and map, 0.01..1 (float).")
        .def_property(
            "reflected_temperature_c", [](PyCamera &c) { return locked(c, [](qzrad::Camera &k) { return k.reflectedTemperature(); }); },
            [](PyCamera &c, double v) { locked(c, [&](qzrad::Camera &k) { k.setReflectedTemperature(v); }); },
            "Reflected apparent temperature of the camera's table and map, degC (float).")
        .def_property(
            "distance_m", [](PyCamera &c) { return locked(c, [](qzrad::Camera &k) { return k.distance(); }); },
            [](PyCamera &c, double v) { locked(c, [&](qzrad::Camera &k) { k.setDistance(v); }); },
            "Target distance of the camera's table and map, m (float).")
        .def_property(
            "air_temperature_c", [](PyCamera &c) { return locked(c, [](qzrad::Camera &k) { return k.airTemperature(); }); },
            [](PyCamera &c, std::optional<double> v) { locked(c, [&](qzrad::Camera &k) { k.setAirTemperature(v); }); },
            "Air temperature the library works with now, degC (float). Setting a float (-273..100) supplies it from the "
            "host; setting None takes it from the information rows again (or the automatic estimate).")
        .def_property_readonly("air_temperature_override_c",
                               [](PyCamera &c) { return locked(c, [](qzrad::Camera &k) { return k.airTemperatureOverride(); }); },
                               "The air temperature supplied by the host, degC, or None (float | None).")
        .def_property(
            "humidity", [](PyCamera &c) { return locked(c, [](qzrad::Camera &k) { return k.humidity(); }); },
            [](PyCamera &c, double v) { locked(c, [&](qzrad::Camera &k) { k.setHumidity(v); }); },
            "Relative humidity of the air, as a fraction 0..1 (float).")
        .def_property(
            "reference_blackbody",
            [](PyCamera &c) { return locked(c, [](qzrad::Camera &k) { return k.referenceBlackbody(); }); },
            [](PyCamera &c, const qzrad::Camera::ReferenceBlackbody &r) { locked(c, [&](qzrad::Camera &k) { k.setReferenceBlackbody(r); }); },
            "The reference blackbody settings (ReferenceBlackbody).")
        .def_property_readonly("range_index", [](PyCamera &c) { return locked(c, [](qzrad::Camera &k) { return k.rangeIndex(); }); },
                               "Temperature range of the last frame (int).")
        .def_property_readonly("gain_level", [](PyCamera &c) { return locked(c, [](qzrad::Camera &k) { return k.gainLevel(); }); },
                               "Gain level (runtime parameter 32) (int).")
        .def_property_readonly("high_temp_range",
                               [](PyCamera &c) { return locked(c, [](qzrad::Camera &k) { return k.highTempRange(); }); },
                               "The high-temperature range is in use (runtime parameter 60) (bool).")
        .def(
            "set_param", [](PyCamera &c, uint32_t id, int32_t value) { locked(c, [&](qzrad::Camera &k) { k.setParam(id, value); }); },
            py::arg("id"), py::arg("value"),
            "Sets a runtime parameter by its id (raw int32 transport, the library's scaling); marks the tables for a "
            "rebuild. Raises qzrad.Error when the library refuses the id or value.")
        .def(
            "param", [](PyCamera &c, uint32_t id) { return locked(c, [&](qzrad::Camera &k) { return k.param(id); }); }, py::arg("id"),
            "A runtime parameter by its id (int, the library's raw int32 value).")
        .def("__repr__", [](PyCamera &c) {
            // The frame count goes through locked(), so printing a camera waits for a push in
            // progress on another thread. The GIL is released during that wait, and other Python
            // threads keep running.
            return "<qzrad.Camera " + std::to_string(c.cam.width()) + "x" + std::to_string(c.cam.height()) + ", " +
                   std::to_string(locked(c, [](qzrad::Camera &k) { return k.frameCount(); })) + " frames>";
        });
}

} // namespace qzpy
