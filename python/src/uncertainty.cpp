// qzrad.UncertaintyInputs, qzrad.UncertaintyEstimator, qzrad.Budget and
// qzrad.RegionUncertainty: the per-pixel uncertainty of the host library.
//
// A calibration uncertainty given as a Python callable is called from the
// estimator's C++ code, which runs without the GIL: the wrapper takes the GIL
// for each call, and the callable itself is held by a shared pointer whose
// last owner releases it with the GIL held (the C++ inputs are copied freely
// inside the estimator, without the GIL).
#include "binding.hpp"

#include "qzrad/camera.hpp"
#include "qzrad/regions.hpp"
#include "qzrad/uncertainty.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>
#include <memory>

namespace qzpy {

namespace {

// Pairs what the library computes with and what Python sees: the library's calibration type does
// not hand back the object it was made from, so that object is kept beside it. setCalibration is
// the one place that writes both, which keeps them in step.
struct PyInputs {
    qzrad::UncertaintyInputs in;
    py::object calibration;   // None, a float or the callable, as given
};

// The callable, released with the GIL held whichever thread drops it last.
std::shared_ptr<py::object> holdCallable(const py::handle &f) {
    // The new py::object takes a reference of its own, because the handle is only borrowed from
    // the call's arguments. The custom deleter is needed because a plain delete would drop that
    // Python reference on a thread that may not hold the GIL.
    return std::shared_ptr<py::object>(new py::object(py::reinterpret_borrow<py::object>(f)), [](py::object *p) {
        py::gil_scoped_acquire gil;
        delete p;
    });
}

// Sorts the argument by Python type and stores the matching library form. Each failing branch
// throws before anything is assigned, so a rejected argument leaves p as it was. Must be called
// with the GIL held, since it inspects and references Python objects.
void setCalibration(PyInputs &p, const py::handle &c) {
    if (c.is_none()) {
        p.in.calibration = qzrad::CalibrationUncertainty{};
    } else if (py::isinstance<py::bool_>(c)) {
        // Tested before the number branch because Python's bool is a subclass of int: without
        // this, True would be accepted as an uncertainty of 1 K and False as 0 K.
        throw py::type_error("calibration_k must be None, a float (K, k = 1) or a callable of the temperature (degC), not bool");
    } else if (py::isinstance<py::float_>(c) || py::isinstance<py::int_>(c)) {
        // Goes through Python's own float conversion, so an int such as 2 becomes 2.0; an int too
        // large for a double raises Python's OverflowError here.
        const double k = py::float_(py::reinterpret_borrow<py::object>(c)).cast<double>();
        // Zero is accepted and means no calibration term; isfinite turns away NaN as well as the
        // infinities.
        if (!(k >= 0.0 && std::isfinite(k))) throw py::value_error("calibration_k must be a finite number of K >= 0, not " + std::to_string(k));
        p.in.calibration = qzrad::CalibrationUncertainty::constant(k);
    } else if (PyCallable_Check(c.ptr())) {
        // Only checked for being callable at this point. What it returns can be judged only when
        // it is called with a temperature, so that check sits inside the lambda below.
        std::shared_ptr<py::object> f = holdCallable(c);
        qzrad::CalibrationUncertainty u;
        // The lambda captures the shared pointer by value. Copying it therefore moves only the
        // shared pointer's atomic count and leaves the Python reference count alone, which may be
        // touched only under the GIL.
        u.of = [f](double t) {
            py::gil_scoped_acquire gil;
            // The Python float returned by the call is a temporary that dies at the end of this
            // statement, while the GIL is still held; only the plain double goes on. An exception
            // raised by the callable travels up through the estimator as a C++ exception.
            const double v = (*f)(t).cast<double>();
            // Checked on each call, as a callable can be good at one temperature and bad at
            // another. A result of -0.5 at 80 degC gives "calibration_k(80.000000) gave -0.500000:
            // ...", which pybind11 raises as ValueError.
            if (!(v >= 0.0 && std::isfinite(v)))
                throw std::invalid_argument("calibration_k(" + std::to_string(t) + ") gave " + std::to_string(v) +
                                            ": it must return a finite number of K >= 0");
            return v;
        };
        p.in.calibration = u;
    } else {
        throw py::type_error("calibration_k must be None, a float (K, k = 1) or a callable of the temperature (degC), not " +
                             pyTypeName(c));
    }
    // Reached only when a branch above accepted the argument. Keeping the object itself lets the
    // calibration_k property return the very callable or number that was passed.
    p.calibration = py::reinterpret_borrow<py::object>(c);
}

// Holds a mutex, so it can be neither copied nor moved and is built behind a unique_ptr. Two
// guards are at work: mu covers the calls that compute in est, while inputs is read and written
// with the GIL held.
struct PyEstimator {
    std::unique_ptr<qzrad::UncertaintyEstimator> est;
    PyInputs inputs;
    std::mutex mu;   // after the GIL is released, before a camera's lock
};

// Walks the input enumeration by number, so its values must run from 0 to kInputCount - 1 without
// gaps. The dict is filled in that order, which is also the order Python shows. Needs the GIL, as
// it builds Python objects.
py::dict contributionsDict(const qzrad::Budget &b, bool shares) {
    py::dict d;
    for (int i = 0; i < qzrad::kInputCount; ++i) {
        const auto in = static_cast<qzrad::Input>(i);
        d[py::str(qzrad::inputKey(in))] = shares ? b.share(in) : b.contribution(in);
    }
    return d;
}

struct PyRegionUnc {
    qzrad::RegionUncertainty r;
    // Region results name pixels by flat index y * width + x, so the width must travel with them
    // to give (x, y) back. With a width of 256, index 1000 is x = 1000 % 256 = 232 and y = 1000 /
    // 256 = 3.
    int width;
};

// Lays the given parameters over a copy of base and leaves the others as base has them. The base
// decides the meaning: map() passes the camera's current object, budget_at() the library's
// defaults. Values are not checked here.
qzrad::ObjectParams objectOver(const qzrad::ObjectParams &base, std::optional<double> e, std::optional<double> r,
                               std::optional<double> d) {
    qzrad::ObjectParams o = base;
    if (e) o.emissivity = *e;
    if (r) o.reflectedC = *r;
    if (d) o.distanceM = *d;
    return o;
}

} // namespace

// Registers the four classes. The value types come before the estimator that takes or returns
// them, because pybind11 writes the signatures in the docstrings when a method is defined and can
// show the Python name only of a type it already knows.
void bindUncertainty(py::module_ &m) {
    // All properties are read-only, so an instance does not change after construction. To alter
    // the inputs of an estimator, build a new UncertaintyInputs and assign it to the estimator's
    // inputs property.
    py::class_<PyInputs>(m, "UncertaintyInputs", R"doc(Standard uncertainties (k = 1) of the inputs of a reading.

UncertaintyInputs(emissivity=0.02, reflected_k=2.0, distance_m=0.2,
                  air_k=1.0, humidity=0.05, quantisation=True,
                  noise_gray=0.0, calibration_k=None)

emissivity: absolute (0.02 = +-0.02); reflected_k, air_k: K; distance_m: m;
humidity: absolute fraction (0.05 = 5 % RH); quantisation: include the gray
quantisation (1 / sqrt(12) gray through the table's slope); noise_gray:
temporal detector noise of one frame, gray (0 = off). calibration_k: the
camera's stated calibration uncertainty: None for the data-sheet default
(+-2 degC or 2 % of the reading as a rectangular limit: 1.15 K, 1.15 % above
100 degC), a float in K, or a callable of the temperature (degC) returning K.
The inputs are taken as independent and the temperature as linear in each
over +-u. Raises ValueError for a negative or non-finite value.)doc")
        .def(py::init([](double e, double refl, double dist, double air, double hum, bool quant, double noise, const py::handle &cal) {
                 PyInputs p;
                 p.in.emissivity = e;
                 p.in.reflectedK = refl;
                 p.in.distanceM = dist;
                 p.in.airK = air;
                 p.in.humidity = hum;
                 p.in.quantisation = quant;
                 p.in.noiseGray = noise;
                 setCalibration(p, cal);
                 // Runs last, when every field including the calibration is filled in, so an
                 // object with refused values never reaches Python.
                 p.in.validate();
                 return p;
             }),
             py::arg("emissivity") = 0.02, py::arg("reflected_k") = 2.0, py::arg("distance_m") = 0.2, py::arg("air_k") = 1.0,
             py::arg("humidity") = 0.05, py::arg("quantisation") = true, py::arg("noise_gray") = 0.0, py::arg("calibration_k") = py::none())
        .def_property_readonly("emissivity", [](const PyInputs &p) { return p.in.emissivity; }, "u(emissivity), absolute (float).")
        .def_property_readonly("reflected_k", [](const PyInputs &p) { return p.in.reflectedK; }, "u(reflected temperature), K (float).")
        .def_property_readonly("distance_m", [](const PyInputs &p) { return p.in.distanceM; }, "u(distance), m (float).")
        .def_property_readonly("air_k", [](const PyInputs &p) { return p.in.airK; }, "u(air temperature), K (float).")
        .def_property_readonly("humidity", [](const PyInputs &p) { return p.in.humidity; }, "u(relative humidity), fraction (float).")
        .def_property_readonly("quantisation", [](const PyInputs &p) { return p.in.quantisation; }, "Gray quantisation included (bool).")
        .def_property_readonly("noise_gray", [](const PyInputs &p) { return p.in.noiseGray; }, "Temporal noise, gray (float).")
        .def_property_readonly("calibration_k", [](const PyInputs &p) { return p.calibration; },
                               "The calibration uncertainty as given: None (data-sheet default), K, or a callable.")
        .def("to_dict", [](const PyInputs &p) { return jsonToPython(qzrad::toJson(p.in)); },
             "The stated inputs as a JSON-ready dict (what a result file records).")
        .def("__repr__", [](const PyInputs &p) {
            char buf[300];
            // The repr of a callable can have any length; snprintf cuts the whole text at 299
            // characters and still ends it with a null. The temporary std::string lives until the
            // call returns, which keeps its c_str() valid.
            std::snprintf(buf, sizeof buf,
                          "UncertaintyInputs(emissivity=%g, reflected_k=%g, distance_m=%g, air_k=%g, humidity=%g, quantisation=%s, "
                          "noise_gray=%g, calibration_k=%s)",
                          p.in.emissivity, p.in.reflectedK, p.in.distanceM, p.in.airK, p.in.humidity, p.in.quantisation ? "True" : "False",
                          p.in.noiseGray, std::string(py::repr(p.calibration)).c_str());
            return std::string(buf);
        });

    py::class_<qzrad::Budget>(m, "Budget", R"doc(The uncertainty budget of one temperature.

contributions are c_i u_i in K at k = 1: signed for the inputs (the change
of the reading when the input rises by its uncertainty), positive for
quantisation, noise and calibration; shares are each one's part of the
variance (0..1, summing to 1). standard_k is the combined standard
uncertainty u_c (k = 1); expanded(k) = k u_c.)doc")
        .def_readonly("temperature_c", &qzrad::Budget::temperatureC, "The temperature, degC (float; NaN outside the range).")
        .def_property_readonly("status", [](const qzrad::Budget &b) { return rangeStatusOf(b.status); }, "Range status (RangeStatus).")
        .def_readonly("standard_k", &qzrad::Budget::standardK, "Combined standard uncertainty u_c, K, k = 1 (float; NaN without one).")
        .def_property_readonly("contributions", [](const qzrad::Budget &b) { return contributionsDict(b, false); },
                               "{input: c_i u_i in K} for emissivity, reflected_temperature, distance, air_temperature, "
                               "humidity, quantisation, noise, calibration (dict[str, float]).")
        .def_property_readonly("shares", [](const qzrad::Budget &b) { return contributionsDict(b, true); },
                               "{input: share of the variance, 0..1} (dict[str, float]; NaN without a temperature).")
        .def_property_readonly("leading", [](const qzrad::Budget &b) { return std::string(qzrad::inputKey(b.leading())); },
                               "The input with the largest share, as a contributions key (str).")
        .def_property_readonly("leading_text", &qzrad::Budget::leadingText, "E.g. \"emissivity: 78 %\"; \"none\" without one (str).")
        .def("expanded", &qzrad::Budget::expandedK, py::arg("k") = 2.0, "The expanded uncertainty k x u_c, K (float).")
        .def(
            "to_dict",
            [](const qzrad::Budget &b, double k, const py::handle &unit) { return jsonToPython(qzrad::toJson(b, k, unitArgument(unit))); },
            py::arg("k") = 1.0, py::arg("unit") = "C", "The budget as a JSON-ready dict at coverage factor k.")
        .def("__repr__", [](const qzrad::Budget &b) {
            char buf[200];
            // Reads for example "<qzrad.Budget 35.200 degC +- 1.183 K (k = 1), emissivity: 78 %>".
            // The uncertainty is the one at k = 1, whatever factor was used for a map.
            std::snprintf(buf, sizeof buf, "<qzrad.Budget %.3f degC +- %.3f K (k = 1), %s>", b.temperatureC, b.standardK,
                          b.leadingText().c_str());
            return std::string(buf);
        });

    // The mean cannot be treated like a single pixel: an emissivity error shifts all pixels
    // together and does not shrink with their number, while independent noise does. That is why it
    // has a budget of its own beside those of the two extreme pixels.
    py::class_<PyRegionUnc>(m, "RegionUncertainty", R"doc(The uncertainty of a region's mean, maximum and minimum.

mean: the inputs and calibration act on every pixel alike (their signed
contributions averaged), quantisation and noise average down; max and min:
the budget of that pixel. pixels: pixels given; in_range: of them inside the
calibrated range (the others take no part).)doc")
        .def_property_readonly("pixels", [](const PyRegionUnc &p) { return p.r.pixels; }, "Pixels given (int).")
        .def_property_readonly("in_range", [](const PyRegionUnc &p) { return p.r.inRange; }, "Pixels inside the calibrated range (int).")
        .def_property_readonly("mean", [](const PyRegionUnc &p) { return p.r.mean; }, "Budget of the region's mean (Budget).")
        .def_property_readonly("max", [](const PyRegionUnc &p) { return p.r.max; }, "Budget of the hottest pixel (Budget).")
        .def_property_readonly("min", [](const PyRegionUnc &p) { return p.r.min; }, "Budget of the coldest pixel (Budget).")
        .def_property_readonly("max_at", [](const PyRegionUnc &p) { return py::make_tuple(p.r.maxIndex % p.width, p.r.maxIndex / p.width); },
                               "(x, y) of the hottest pixel (tuple).")
        .def_property_readonly("min_at", [](const PyRegionUnc &p) { return py::make_tuple(p.r.minIndex % p.width, p.r.minIndex / p.width); },
                               "(x, y) of the coldest pixel (tuple).")
        .def(
            "to_dict",
            [](const PyRegionUnc &p, double k, const py::handle &unit) {
                return jsonToPython(qzrad::toJson(p.r, p.width, k, unitArgument(unit)));
            },
            py::arg("k") = 1.0, py::arg("unit") = "C", "As a JSON-ready dict at coverage factor k.")
        .def("__repr__", [](const PyRegionUnc &p) {
            return "<qzrad.RegionUncertainty " + std::to_string(p.r.inRange) + "/" + std::to_string(p.r.pixels) + " px, mean " +
                   p.r.mean.leadingText() + ">";
        });

    py::class_<PyEstimator>(m, "UncertaintyEstimator", R"doc(Per-pixel uncertainty of a camera's temperature map.

UncertaintyEstimator(camera, inputs=UncertaintyInputs())

The sensitivity of the temperature to each input comes from tables built at
the input plus and minus its uncertainty (central differences), combined in
quadrature with the quantisation, noise and calibration terms. Call map()
after each camera.push (the estimator follows the camera's frames and
settings; the camera is only read); budget_at() and region() then describe
that frame. Pixels outside the calibrated range get NaN.

Thread safety: the work runs with the GIL released; calls on one estimator
are taken in turn.)doc")
        .def(py::init([](const py::handle &camera, std::optional<PyInputs> inputs) {
                 CameraRef c = cameraRef(camera, "camera");
                 // Created before the GIL is released, so that if the library's constructor
                 // throws, the GIL is taken back first and only then is this object, with its
                 // Python reference, destroyed.
                 auto e = std::make_unique<PyEstimator>();
                 if (inputs) e->inputs = *inputs;
                 else setCalibration(e->inputs, py::none());
                 py::gil_scoped_release nogil;
                 // Waiting for this lock with the GIL held could deadlock: another thread in map()
                 // may hold the camera's lock while its calibration callable waits for the GIL.
                 // The estimator's own mutex is not needed, as no other thread can see the object
                 // yet.
                 std::lock_guard<std::mutex> lock(*c.mutex);
                 e->est = std::make_unique<qzrad::UncertaintyEstimator>(*c.camera, e->inputs.in);
                 return e;
             }),
             py::arg("camera"), py::arg("inputs") = py::none())
        .def_property(
            "inputs", [](PyEstimator &e) { return e.inputs; },
            [](PyEstimator &e, const PyInputs &in) {
                {
                    // The inner block makes the lock end first and the GIL come back second, since
                    // locals are destroyed in reverse order. Replacing the inputs may also drop
                    // the last owner of an old callable, whose deleter takes the GIL itself.
                    py::gil_scoped_release nogil;
                    std::lock_guard<std::mutex> lock(e.mu);
                    e.est->setInputs(in.in);
                }
                // Stands outside the block because copying the inputs changes Python reference
                // counts, which needs the GIL. It comes after setInputs so that a throw there
                // leaves the property showing the old inputs.
                e.inputs = in;
            },
            "The stated inputs (UncertaintyInputs); setting them applies from the next map().")
        .def_property_readonly("width", [](PyEstimator &e) { return e.est->width(); }, "Frame width (int).")
        .def_property_readonly("height", [](PyEstimator &e) { return e.est->height(); }, "Frame height (int).")
        .def_property_readonly("frame", [](PyEstimator &e) {
            // Even this short read lets go of the GIL before waiting: map() can hold the mutex
            // while a calibration callable needs the GIL, and neither thread could then go on.
            py::gil_scoped_release nogil;
            std::lock_guard<std::mutex> lock(e.mu);
            return e.est->frame();
        }, "The camera's frame count at the last update (int; 0 before).")
        .def(
            "map",
            [](PyEstimator &e, const py::handle &camera, double k, std::optional<double> em, std::optional<double> refl,
               std::optional<double> dist) {
                CameraRef c = cameraRef(camera, "camera");
                if (!(k > 0.0 && std::isfinite(k))) throw py::value_error("k must be a finite coverage factor > 0, not " + std::to_string(k));
                // The array is allocated and its data pointer fetched while the GIL is held;
                // afterwards only the raw pointer is used. For a 256x192 estimator this is 192
                // rows of 256 floats, so n is 49152.
                py::array_t<float> out({static_cast<py::ssize_t>(e.est->height()), static_cast<py::ssize_t>(e.est->width())});
                float *dst = out.mutable_data();
                const size_t n = static_cast<size_t>(out.size());
                {
                    py::gil_scoped_release nogil;
                    // The estimator's lock first, the camera's second. Any new method that takes
                    // both has to keep this order, or two threads could each hold the lock the
                    // other one waits for.
                    std::lock_guard<std::mutex> a(e.mu);
                    std::lock_guard<std::mutex> b(*c.mutex);
                    // The camera passed here need not be the one the estimator was built with, so
                    // its size is compared on each call, under its lock. On a throw both locks are
                    // released and the GIL is retaken before pybind11 raises ValueError.
                    if (c.camera->width() != e.est->width() || c.camera->height() != e.est->height())
                        throw std::invalid_argument("the camera's frame (" + std::to_string(c.camera->width()) + "x" +
                                                    std::to_string(c.camera->height()) + ") is not the estimator's (" +
                                                    std::to_string(e.est->width()) + "x" + std::to_string(e.est->height()) + ")");
                    // A single override is enough to choose the first form: emissivity=0.9 alone
                    // keeps the camera's reflected temperature and distance. The result is bound
                    // by reference, so it may be the estimator's own buffer and has to be copied
                    // out before the locks are released.
                    const std::vector<float> &u = (em || refl || dist)
                                                      ? e.est->map(*c.camera, objectOver(c.camera->object(), em, refl, dist), k)
                                                      : e.est->map(*c.camera, k);
                    // Guards the memcpy below, which would otherwise read past the vector or write
                    // a partial map if its length differed from the array's.
                    if (u.size() != n) throw std::logic_error("uncertainty map of an unexpected size");
                    std::memcpy(dst, u.data(), n * sizeof(float));
                }
                return out;
            },
            py::arg("camera"), py::arg("k") = 1.0, py::kw_only(), py::arg("emissivity") = py::none(), py::arg("reflected") = py::none(),
            py::arg("distance") = py::none(),
            R"doc(The expanded uncertainty k x u_c of every pixel of the camera's last frame.

Returns a new numpy.ndarray of dtype float32 and shape (height, width), K;
NaN outside the calibrated range and when the camera held the frame. With
emissivity, reflected (degC) or distance (m) the map is for those object
parameters instead of the camera's. Raises RuntimeError before the camera's
first frame, ValueError for a camera of another frame size or k <= 0.)doc")
        .def(
            "budget_at",
            [](PyEstimator &e, int x, int y, std::optional<double> em, std::optional<double> refl, std::optional<double> dist) {
                // Valid columns are 0 to width - 1 and rows 0 to height - 1, so x = 256 is refused
                // in a frame 256 wide.
                if (x < 0 || y < 0 || x >= e.est->width() || y >= e.est->height())
                    throw py::value_error("pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") lies outside the " +
                                          std::to_string(e.est->width()) + "x" + std::to_string(e.est->height()) + " frame");
                // From here on only C++ values are handled. The returned Budget is turned into a
                // Python object after the lambda has ended, when the GIL is held again.
                py::gil_scoped_release nogil;
                std::lock_guard<std::mutex> lock(e.mu);
                if (!(em || refl || dist)) return e.est->budgetAt(x, y);
                // The region-parameter form needs a base: the library's defaults
                // for the parameters not given.
                return e.est->budgetAt(x, y, objectOver(qzrad::ObjectParams{}, em, refl, dist));
            },
            py::arg("x"), py::arg("y"), py::kw_only(), py::arg("emissivity") = py::none(), py::arg("reflected") = py::none(),
            py::arg("distance") = py::none(),
            "The budget of pixel (x, y) of the last frame given to map() (Budget). With object parameters (the others "
            "from ObjectParams() defaults) the budget for those. Raises ValueError outside the frame, RuntimeError "
            "before the first map().")
        .def(
            "region",
            [](PyEstimator &e, const py::handle &reg) {
                PyRegionUnc out{{}, e.est->width()};
                if (py::isinstance<qzrad::Region>(reg) || py::isinstance<py::str>(reg)) {
                    // Resolved while the GIL is held, since the argument is a Python object; the
                    // resulting Region is a C++ value that can be used without it.
                    const qzrad::Region r = regionArgument(reg, "region");
                    const int w = e.est->width(), h = e.est->height();
                    py::gil_scoped_release nogil;
                    // The mask depends only on local values, so it is built before the estimator's
                    // lock is taken and does not hold up other calls on the estimator.
                    qzrad::RegionMask mask(r, w, h);
                    std::lock_guard<std::mutex> lock(e.mu);
                    out.r = e.est->region(mask);
                    return out;
                }
                if (!py::isinstance<py::array>(reg))
                    throw py::type_error("region must be a qzrad.Region, its text, or a numpy.ndarray of pixel indices "
                                         "y * width + x, not " + pyTypeName(reg));
                py::array a = py::reinterpret_borrow<py::array>(reg);
                const char kind = a.dtype().kind();
                // Refuses boolean and floating-point arrays, which the forced cast below would
                // accept without complaint: a boolean mask would turn into the indices 0 and 1,
                // and 7.9 into 7.
                if (kind != 'i' && kind != 'u')
                    throw py::type_error("pixel indices must be an integer array, not " + dtypeName(a.dtype()));
                if (a.ndim() != 1) throw py::value_error("pixel indices must be a 1-dimensional array");
                // Gives a contiguous int64 array, so that data()[i] is right for a strided slice
                // such as a[::2] too. A uint64 value beyond the int64 range wraps to a negative
                // number (2^64 - 1 becomes -1) and is caught by the range check.
                py::array_t<int64_t, py::array::c_style | py::array::forcecast> v(a);
                const int64_t limit = static_cast<int64_t>(e.est->width()) * e.est->height();
                // The indices are copied out because the array belongs to Python, and another
                // thread could change it once the GIL is released.
                std::vector<uint32_t> idx(static_cast<size_t>(v.size()));
                for (size_t i = 0; i < idx.size(); ++i) {
                    const int64_t p = v.data()[i];
                    // Checked in 64 bits before narrowing: 4294967301 cast straight to uint32_t
                    // would become 5, a valid but wrong pixel. For a 256x192 frame the limit is
                    // 49152 and the last valid index 49151.
                    if (p < 0 || p >= limit)
                        throw py::value_error("pixel index " + std::to_string(p) + " lies outside 0.." + std::to_string(limit - 1));
                    idx[i] = static_cast<uint32_t>(p);
                }
                py::gil_scoped_release nogil;
                std::lock_guard<std::mutex> lock(e.mu);
                // The indices go on in the order given and with any duplicates kept; an empty
                // array arrives as an empty vector.
                out.r = e.est->region(idx);
                return out;
            },
            py::arg("region"),
            "The uncertainty of a region of the last frame (RegionUncertainty): a Region (with its own object "
            "parameters when it has them) or its text, or a 1-d integer array of pixel indices y * width + x.")
        .def("__repr__", [](PyEstimator &e) {
            // Reads only the frame size and does not take the mutex, so printing an estimator does
            // not wait for a map() running in another thread.
            return "<qzrad.UncertaintyEstimator " + std::to_string(e.est->width()) + "x" + std::to_string(e.est->height()) + ">";
        });
}

} // namespace qzpy
