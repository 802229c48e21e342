// qzrad.Region, qzrad.Isotherm, qzrad.RegionStats and region_stats(): the
// regions of interest of the host library with numpy maps in and out.
//
// A region is a small value (its geometry, name and optional object
// parameters); its pixels come from a RegionMask compiled for a frame size.
// Statistics are computed by the host library on the caller's map, with the
// GIL released.
#include "binding.hpp"

#include "qzrad/camera.hpp"
#include "qzrad/isotherm.hpp"
#include "qzrad/region_text.hpp"
#include "qzrad/regions.hpp"
#include "qzrad/units.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <cstring>

namespace qzpy {

// Gives the bare class name of an object for error messages, so a wrong argument reads as "not
// list" or "not ndarray" instead of showing its whole value.
std::string pyTypeName(const py::handle &o) { return py::str(py::type::handle_of(o).attr("__name__")); }

// Accepts a qzrad.Unit as it is and hands a str to the host library's parser, which decides which
// spellings count. Anything else, None included, is a TypeError, so callers that want a default
// must supply one, as the bindings below do with "C".
qzrad::Unit unitArgument(const py::handle &u) {
    if (py::isinstance<qzrad::Unit>(u)) return u.cast<qzrad::Unit>();
    if (py::isinstance<py::str>(u)) return qzrad::parseUnit(u.cast<std::string>());
    throw py::type_error("unit must be \"C\", \"K\", \"F\" or a qzrad.Unit, not " + pyTypeName(u));
}

// Turns JSON text from the host library into Python objects with the standard json module, so a
// JSON null arrives as None. Both to_dict methods go through here, which keeps their keys and
// values the same as the library's own JSON.
py::object jsonToPython(const std::string &text) { return py::module_::import("json").attr("loads")(py::str(text)); }

// Builds the Python-side RangeStatus from the integer value of the C++ one. The link between the
// two is the number alone, so renumbering or reordering one side means changing the other to
// match.
py::object rangeStatusOf(qzrad::RangeStatus s) {
    return py::module_::import("qzrad._enums").attr("RangeStatus")(static_cast<int>(s));
}

namespace {

// A region in the form a --rois file writes it (a dict, or the text), read by
// the host library's one region parser.
qzrad::Region parsedRegion(const py::handle &obj, const qzrad::ObjectParams &defaults, qzrad::Unit unit) {
    // Text goes straight to the text parser. Whatever else arrives is serialised with json.dumps
    // first, so values json cannot write raise their error there, before the host library sees
    // anything. Callers check for str or dict beforehand.
    if (py::isinstance<py::str>(obj)) return qzrad::parseRegion(obj.cast<std::string>(), defaults, unit);
    const std::string text = py::str(py::module_::import("json").attr("dumps")(obj));
    return qzrad::parseRegionJson(text, defaults, unit);
}

// Names follow the one rule of the host library, also for regions made here.
std::string checkedName(std::string name) {
    // An empty problem text means the name is accepted. Otherwise the text becomes the ValueError
    // message, so a name starting with a digit fails here and no region is built from it.
    if (const std::string why = qzrad::regionNameProblem(name); !why.empty()) throw py::value_error("region: " + why);
    return name;
}

} // namespace

// Lets a function take a region in three forms and always work on a C++ value. Text and dicts are
// read with the library's default object parameters and a reflected temperature in degC; a caller
// who needs other defaults or another unit has to use parse_region first and pass the Region. The
// argument `what` only labels the error.
qzrad::Region regionArgument(const py::handle &obj, const char *what) {
    if (py::isinstance<qzrad::Region>(obj)) return obj.cast<qzrad::Region>();
    if (py::isinstance<py::str>(obj) || py::isinstance<py::dict>(obj)) return parsedRegion(obj, {}, qzrad::Unit::Celsius);
    throw py::type_error(std::string(what) + " must be a qzrad.Region, its text (e.g. \"box:b1:10,10,20,20\") or its dict, not " +
                         pyTypeName(obj));
}

// Converts an iterable of regions, keeping its order and any duplicates. An empty iterable gives
// an empty vector, and one bad item fails the whole call.
std::vector<qzrad::Region> regionList(const py::handle &obj, const char *what) {
    // A str has to be refused by name because it is iterable too: without this test
    // "box:b1:10,10,20,20" would be taken apart into single characters, each then parsed as a
    // region.
    if (py::isinstance<py::str>(obj) || py::isinstance<qzrad::Region>(obj) || !py::isinstance<py::iterable>(obj))
        throw py::type_error(std::string(what) + " must be a list of qzrad.Region (or region texts), not " + pyTypeName(obj));
    std::vector<qzrad::Region> out;
    size_t i = 0;
    for (py::handle item : obj) {
        // The index goes into the label so that an error points at the item; for `what` =
        // "regions" the third item is reported as "regions[2]".
        const std::string name = std::string(what) + "[" + std::to_string(i++) + "]";
        out.push_back(regionArgument(item, name.c_str()));
    }
    return out;
}

namespace {

// Gives pixel positions to Python as (x, y), column first, which is the reverse of the [y, x]
// order used to index a numpy map.
py::tuple pointTuple(const qzrad::Point &p) { return py::make_tuple(p.x, p.y); }

// Merges the separately given parameters over the defaults into one complete set. For example,
// emissivity=0.9 with no defaults yields 0.9 together with the library's own reflected temperature
// and distance.
std::optional<qzrad::ObjectParams> objectOf(const std::optional<double> &e, const std::optional<double> &r,
                                            const std::optional<double> &d, const std::optional<qzrad::ObjectParams> &defaults) {
    // With none of the three given the region gets no parameters of its own, even when `defaults`
    // was passed. That keeps "measure with the camera's" distinct from "measure with values that
    // happen to equal the defaults".
    if (!e && !r && !d) return std::nullopt;
    // The limits below are applied to the merged set, so an out-of-range value taken from
    // `defaults` is refused just like one given directly.
    qzrad::ObjectParams o = defaults.value_or(qzrad::ObjectParams{});
    if (e) o.emissivity = *e;
    if (r) o.reflectedC = *r;
    if (d) o.distanceM = *d;
    // The same limits the camera applies, checked when the region is made
    // rather than at the first frame.
    if (!(o.emissivity >= 0.01 && o.emissivity <= 1.0))
        throw py::value_error("emissivity must be 0.01..1, not " + std::to_string(o.emissivity));
    // The condition is written as a negated "is good" test because NaN fails every comparison and
    // so ends up refused. Positive infinity passes the >= part, which is why isfinite is needed as
    // well.
    if (!(o.reflectedC >= -273.15 && std::isfinite(o.reflectedC)))
        throw py::value_error("reflected temperature must be a finite degC value above -273.15, not " + std::to_string(o.reflectedC));
    if (!(o.distanceM >= 0.0 && std::isfinite(o.distanceM)))
        throw py::value_error("distance must be a finite number of metres >= 0, not " + std::to_string(o.distanceM));
    return o;
}

// Shows own parameters in the same "@e=...,refl=...,dist=..." form that region texts use, and
// leaves the suffix out when the region has none. %g keeps six significant digits, so the repr is
// for reading and not for an exact round trip.
std::string regionRepr(const qzrad::Region &r) {
    std::string s = "<qzrad.Region " + r.name + ": " + r.describe();
    if (r.object) {
        char buf[160];
        // Three %g numbers and the fixed words fit well inside 160 characters. The name and
        // geometry, whose length varies, are joined as std::string and never pass through this
        // buffer.
        std::snprintf(buf, sizeof buf, " @e=%g,refl=%g,dist=%g", r.object->emissivity, r.object->reflectedC, r.object->distanceM);
        s += buf;
    }
    return s + ">";
}

// Reads an integer for a coordinate or a gray limit without rounding: 3 and numpy.int32(3) pass,
// while 3.0 is a TypeError. Used where the argument arrives as a plain Python object and pybind11
// has not converted it already.
int wholeNumber(const py::handle &v, const std::string &what) {
    // In Python bool is a subclass of int, so True would pass as 1. Sending it to the numpy test
    // refuses it, since it is not a numpy.integer either. Ordinary ints skip that branch and the
    // numpy import.
    if (py::isinstance<py::bool_>(v) || !py::isinstance<py::int_>(v)) {
        // numpy integers are accepted, floats are not.
        py::object np = py::module_::import("numpy");
        if (!py::isinstance(v, np.attr("integer")))
            throw py::type_error(what + " must be a whole number (int), not " + pyTypeName(v));
    }
    // The conversion goes through Python's int so that numpy integers of any width take the same
    // path as plain ones.
    const long long x = py::int_(py::reinterpret_borrow<py::object>(v)).cast<long long>();
    // The check is made on the long long, before narrowing, so the cast to int below cannot change
    // the value. The limit also leaves ample room for adding or subtracting two coordinates in
    // int.
    if (x < -1000000 || x > 1000000) throw py::value_error(what + " = " + std::to_string(x) + " is not a pixel coordinate");
    return static_cast<int>(x);
}

// Reads polygon corners from any iterable of pairs, including the rows of an (n, 2) integer array.
// The number of vertices is not checked here. An error names the exact element: a float y in the
// second pair is reported as "vertices[1][1]".
std::vector<qzrad::Point> vertexList(const py::handle &obj) {
    if (py::isinstance<py::str>(obj) || !py::isinstance<py::iterable>(obj))
        throw py::type_error("vertices must be a sequence of (x, y) pairs, not " + pyTypeName(obj));
    std::vector<qzrad::Point> pts;
    size_t i = 0;
    for (py::handle item : obj) {
        const std::string at = "vertices[" + std::to_string(i++) + "]";
        // The order of these tests matters. A two-character string is a sequence of length 2 and
        // must be turned away first, and py::len raises on objects that have no length, so it may
        // only run once the sequence test has passed.
        if (py::isinstance<py::str>(item) || !py::isinstance<py::sequence>(item) || py::len(item) != 2) {
            if (py::isinstance<py::array>(item) && py::len(item) == 2) {
                // a row of an (n, 2) integer array
            } else {
                throw py::type_error(at + " must be an (x, y) pair, not " + pyTypeName(item));
            }
        }
        py::sequence p = py::reinterpret_borrow<py::sequence>(item);
        pts.push_back({wholeNumber(p[0], at + "[0]"), wholeNumber(p[1], at + "[1]")});
    }
    return pts;
}

// A float32 (height, width) map, C-contiguous (copied when it is not).
py::array_t<float, py::array::c_style> mapArgument(const py::handle &obj, const char *what) {
    // Lists and other array-likes are refused instead of converted, so a caller never pays for a
    // hidden element-by-element conversion of a whole frame.
    if (!py::isinstance<py::array>(obj))
        throw py::type_error(std::string(what) + " must be a numpy.ndarray of dtype float32 and shape (height, width), not " +
                             pyTypeName(obj));
    py::array a = py::reinterpret_borrow<py::array>(obj);
    // The dtype is compared before array_t is built, because array_t would otherwise convert:
    // float64 or integer input would be silently cast. A float32 array in the other byte order
    // counts as a different dtype and is refused too.
    if (!a.dtype().equal(py::dtype::of<float>()))
        throw py::type_error(std::string(what) + " must have dtype float32 (degC), not " + dtypeName(a.dtype()));
    // The dimension count comes first so that shape(1) is read only on a 2-D array. Maps with zero
    // rows or columns stop here, so later code can rely on at least one pixel.
    if (a.ndim() != 2 || a.shape(0) < 1 || a.shape(1) < 1)
        throw py::value_error(std::string(what) + " must have shape (height, width), not " + std::to_string(a.ndim()) + " dimensions");
    // The same limit as in Region.mask. It also lets region_stats narrow both dimensions to int
    // without loss.
    if (a.shape(0) > 65535 || a.shape(1) > 65535) throw py::value_error(std::string(what) + " is larger than 65535 pixels each way");
    return py::array_t<float, py::array::c_style>(a);  // a copy numpy cannot allocate raises MemoryError
}

// uint16 grays of the image: shape (height, width), or a raw frame of shape
// (height + 2, width) whose image rows are used.
py::array_t<uint16_t, py::array::c_style> grayArgument(const py::handle &obj, py::ssize_t h, py::ssize_t w) {
    // The description of what is accepted is built once because the three errors below share it.
    // For a 480 x 640 map it names (480, 640) and (482, 640).
    const std::string expected = "a numpy.ndarray of dtype uint16 and shape (" + std::to_string(h) + ", " + std::to_string(w) +
                                 ") (the image) or (" + std::to_string(h + 2) + ", " + std::to_string(w) + ") (a raw frame)";
    if (!py::isinstance<py::array>(obj)) throw py::type_error("grays must be " + expected + ", not " + pyTypeName(obj));
    py::array a = py::reinterpret_borrow<py::array>(obj);
    if (!a.dtype().equal(py::dtype::of<uint16_t>()))
        throw py::type_error("grays must be " + expected + ", not of dtype " + dtypeName(a.dtype()));
    // The width must match exactly and the height may be h or h + 2; no other difference is
    // accepted. The caller keeps using h as the frame height, so in a raw frame the two rows after
    // the image are not part of the view.
    if (a.ndim() != 2 || a.shape(1) != w || (a.shape(0) != h && a.shape(0) != h + 2))
        throw py::value_error("grays must be " + expected + " to match the map");
    return py::array_t<uint16_t, py::array::c_style>(a);  // a copy numpy cannot allocate raises MemoryError
}

// Reads the percentiles in the order given and keeps duplicates. None and an empty sequence both
// mean that none are wanted.
std::vector<double> percentileList(const py::handle &obj) {
    std::vector<double> ps;
    if (obj.is_none()) return ps;
    if (py::isinstance<py::str>(obj) || !py::isinstance<py::iterable>(obj))
        throw py::type_error("percentiles must be a sequence of numbers 0..100, not " + pyTypeName(obj));
    for (py::handle v : obj) {
        // Python's float() would turn "50" into 50.0 and True into 1.0, so both types are refused
        // before the conversion below.
        if (py::isinstance<py::str>(v) || py::isinstance<py::bool_>(v))
            throw py::type_error("percentiles must be numbers 0..100, not " + pyTypeName(v));
        const double p = py::float_(py::reinterpret_borrow<py::object>(v)).cast<double>();
        // Both ends are allowed. The negated form also refuses NaN, for which neither comparison
        // holds.
        if (!(p >= 0.0 && p <= 100.0)) throw py::value_error("percentile " + std::to_string(p) + " lies outside 0..100");
        ps.push_back(p);
    }
    return ps;
}

// Converts one list item, either an Isotherm or its text; isothermList calls it for each entry.
qzrad::Isotherm isothermArgument(const py::handle &obj) {
    if (py::isinstance<qzrad::Isotherm>(obj)) return obj.cast<qzrad::Isotherm>();
    if (py::isinstance<py::str>(obj)) return qzrad::parseIsotherm(obj.cast<std::string>());
    throw py::type_error("an isotherm must be a qzrad.Isotherm or its text \"LO:HI[:COLOUR]\", not " + pyTypeName(obj));
}


} // namespace

// None gives an empty list. A lone Isotherm or a lone text is refused so that forgetting the
// brackets gives a clear TypeError; a text would otherwise be walked character by character. The
// order is kept because isotherm_fractions is matched to the bands by position.
std::vector<qzrad::Isotherm> isothermList(const py::handle &obj) {
    std::vector<qzrad::Isotherm> out;
    if (obj.is_none()) return out;
    if (py::isinstance<py::str>(obj) || py::isinstance<qzrad::Isotherm>(obj) || !py::isinstance<py::iterable>(obj))
        throw py::type_error("isotherms must be a list of qzrad.Isotherm (or \"LO:HI[:COLOUR]\" texts), not " + pyTypeName(obj));
    for (py::handle v : obj) out.push_back(isothermArgument(v));
    return out;
}

// percentileList has internal linkage; this wrapper gives code outside this source file the same
// checks.
std::vector<double> percentilesArgument(const py::handle &obj) { return percentileList(obj); }

// Python sees the PyRegionStats wrapper, not qzrad::RegionStats itself. The cast works only after
// bindRegions has registered that wrapper class.
py::object regionStatsObject(const qzrad::RegionStats &s) { return py::cast(PyRegionStats{s}); }

// Registers the region, isotherm and statistics classes and their functions on the module.
// ObjectParams and Unit are used in the signatures and conversions but not registered here, so
// their bindings must be in place before these functions are called with such objects.
void bindRegions(py::module_ &m) {
    py::class_<qzrad::Region> region(m, "Region", R"doc(A region of interest: spot, box, ellipse, line or polygon, with a name.

Make one with Region.spot, .box, .ellipse, .line, .polygon or parse_region.
A name is a letter or _ followed by letters, digits or _ (the rule of the
command line, --rois files and the viewer; ValueError otherwise).
Coordinates are pixels, x to the right and y down from the top-left pixel
(0, 0). Which pixels a region covers:

  spot     the pixel (x, y); with mean3x3 its 3 x 3 neighbourhood, clipped to
           the frame, whose mean is its value.
  box      pixels x .. x+w-1 by y .. y+h-1.
  ellipse  pixels whose centres lie inside the ellipse inscribed in the box.
  line     Bresenham's line, both ends included, in order from the first end.
  polygon  vertices on pixel corners; pixels whose centres are inside.

A region may carry object parameters of its own (emissivity, reflected
temperature in degC, distance in m); a Session measures it on a map built
for them. Parameters not given come from `defaults` (an ObjectParams, the
library's own 0.97 / 20 degC / 10 m when omitted; pass camera.object to take
the camera's). A region that leaves the frame or is degenerate is refused
with ValueError naming it when it meets a frame (mask, region_stats,
Session).)doc");

    // The five factories follow one pattern: check the name, build the geometry, then attach the
    // optional object parameters. The parameters are keyword-only, so a stray extra number cannot
    // be taken for an emissivity. No frame size is known at this point, so fitting the frame is
    // left to the mask.
    region
        .def_static(
            "spot",
            [](std::string name, int x, int y, bool mean3x3, std::optional<double> e, std::optional<double> r,
               std::optional<double> d, std::optional<qzrad::ObjectParams> defaults) {
                // A bad name raises before the region is built. `name` is moved from here and must
                // not be read afterwards; use g.name instead.
                qzrad::Region g = qzrad::Region::spot(checkedName(std::move(name)), x, y, mean3x3);
                g.object = objectOf(e, r, d, defaults);
                return g;
            },
            py::arg("name"), py::arg("x"), py::arg("y"), py::arg("mean3x3") = false, py::kw_only(), py::arg("emissivity") = py::none(),
            py::arg("reflected") = py::none(), py::arg("distance") = py::none(), py::arg("defaults") = py::none(),
            "A spot at pixel (x, y); mean3x3=True measures the mean of its 3 x 3 neighbourhood.")
        .def_static(
            "box",
            [](std::string name, int x, int y, int w, int h, std::optional<double> e, std::optional<double> r, std::optional<double> d,
               std::optional<qzrad::ObjectParams> defaults) {
                qzrad::Region g = qzrad::Region::box(checkedName(std::move(name)), x, y, w, h);
                g.object = objectOf(e, r, d, defaults);
                return g;
            },
            py::arg("name"), py::arg("x"), py::arg("y"), py::arg("w"), py::arg("h"), py::kw_only(), py::arg("emissivity") = py::none(),
            py::arg("reflected") = py::none(), py::arg("distance") = py::none(), py::arg("defaults") = py::none(),
            "A box of w x h pixels with its top-left pixel at (x, y).")
        .def_static(
            "ellipse",
            [](std::string name, int x, int y, int w, int h, std::optional<double> e, std::optional<double> r, std::optional<double> d,
               std::optional<qzrad::ObjectParams> defaults) {
                qzrad::Region g = qzrad::Region::ellipse(checkedName(std::move(name)), x, y, w, h);
                g.object = objectOf(e, r, d, defaults);
                return g;
            },
            py::arg("name"), py::arg("x"), py::arg("y"), py::arg("w"), py::arg("h"), py::kw_only(), py::arg("emissivity") = py::none(),
            py::arg("reflected") = py::none(), py::arg("distance") = py::none(), py::arg("defaults") = py::none(),
            "The ellipse inscribed in the box x, y, w, h (pixels whose centres lie inside it).")
        .def_static(
            "line",
            [](std::string name, int x0, int y0, int x1, int y1, std::optional<double> e, std::optional<double> r, std::optional<double> d,
               std::optional<qzrad::ObjectParams> defaults) {
                // The two ends are kept in the order given. That order matters for a line, since
                // its indices and its temperature profile run from the first end to the second.
                qzrad::Region g = qzrad::Region::line(checkedName(std::move(name)), x0, y0, x1, y1);
                g.object = objectOf(e, r, d, defaults);
                return g;
            },
            py::arg("name"), py::arg("x0"), py::arg("y0"), py::arg("x1"), py::arg("y1"), py::kw_only(), py::arg("emissivity") = py::none(),
            py::arg("reflected") = py::none(), py::arg("distance") = py::none(), py::arg("defaults") = py::none(),
            "A line from (x0, y0) to (x1, y1), both ends included; its statistics carry the temperature profile.")
        .def_static(
            "polygon",
            [](std::string name, const py::handle &vertices, std::optional<double> e, std::optional<double> r, std::optional<double> d,
               std::optional<qzrad::ObjectParams> defaults) {
                // C++ does not fix the order in which these two arguments are evaluated, so when
                // both the name and the vertices are bad, either error may be the one reported.
                qzrad::Region g = qzrad::Region::polygon(checkedName(std::move(name)), vertexList(vertices));
                g.object = objectOf(e, r, d, defaults);
                return g;
            },
            py::arg("name"), py::arg("vertices"), py::kw_only(), py::arg("emissivity") = py::none(), py::arg("reflected") = py::none(),
            py::arg("distance") = py::none(), py::arg("defaults") = py::none(),
            "A polygon of at least 3 vertices [(x, y), ...] on pixel corners (0..width, 0..height); pixels whose centres "
            "lie inside (even-odd rule).")
        .def_property_readonly("name", [](const qzrad::Region &r) { return r.name; }, "The region's name (str).")
        .def_property_readonly("kind", [](const qzrad::Region &r) { return std::string(qzrad::regionKindName(r.kind)); },
                               "\"spot\", \"box\", \"ellipse\", \"line\" or \"polygon\" (str).")
        .def_property_readonly(
            "geometry",
            [](const qzrad::Region &r) -> py::tuple {
                // Spot, box and ellipse keep their geometry in x, y, w and h, while the remaining
                // kinds keep theirs in `points`. A new kind would fall into the default branch and
                // needs its own case unless it uses `points` too.
                switch (r.kind) {
                case qzrad::RegionKind::Spot: return py::make_tuple(r.x, r.y);
                case qzrad::RegionKind::Box:
                case qzrad::RegionKind::Ellipse: return py::make_tuple(r.x, r.y, r.w, r.h);
                default: {
                    // The points are collected in a list because their number varies, then turned
                    // into a tuple so that the result looks immutable, like the region itself.
                    py::list l;
                    for (const auto &p : r.points) l.append(py::make_tuple(p.x, p.y));
                    return py::tuple(l);
                }
                }
            },
            "spot: (x, y); box, ellipse: (x, y, w, h); line, polygon: ((x, y), ...) (tuple).")
        .def_property_readonly("mean3x3", [](const qzrad::Region &r) { return r.mean3x3; }, "A spot measured as its 3 x 3 mean (bool).")
        .def_property_readonly("object", [](const qzrad::Region &r) { return r.object; },
                               "The region's own object parameters (ObjectParams), or None to measure with the camera's.")
        .def(
            "to_dict", [](const qzrad::Region &r, const py::handle &unit) { return jsonToPython(qzrad::regionJson(r, unitArgument(unit))); },
            py::kw_only(), py::arg("unit") = "C",
            "The region as a --rois file writes it (dict; \"reflected\" in `unit`); parse_region takes it back.")
        .def("describe", &qzrad::Region::describe, "The geometry as the command line writes it, e.g. \"box 10,10,20,20\" (str).")
        .def(
            "mask",
            [](const qzrad::Region &r, int width, int height, bool indices) -> py::object {
                // The upper limit makes every index y * width + x fit in uint32: the largest frame
                // has 65535 * 65535 = 4294836225 pixels, just below 2^32 = 4294967296.
                if (width < 1 || height < 1 || width > 65535 || height > 65535)
                    throw py::value_error("frame size " + std::to_string(width) + "x" + std::to_string(height) +
                                          " is outside 1..65535 pixels each way");
                // An optional lets the mask be constructed inside the block that runs without the
                // GIL and still be read after it.
                std::optional<qzrad::RegionMask> mask;
                {
                    // No Python object may be touched in this block. If the constructor throws for
                    // a region that does not fit, unwinding destroys `nogil` and takes the GIL
                    // back before pybind11 turns the exception into a Python one.
                    py::gil_scoped_release nogil;
                    mask.emplace(r, width, height);
                }
                if (indices) {
                    const std::vector<uint32_t> idx = mask->indices();
                    py::array_t<uint32_t> a(static_cast<py::ssize_t>(idx.size()));
                    // The test for empty avoids calling memcpy with the pointer of an empty
                    // vector, which may be null.
                    if (!idx.empty()) std::memcpy(a.mutable_data(), idx.data(), idx.size() * sizeof(uint32_t));
                    return std::move(a);
                }
                py::array_t<bool> a({static_cast<py::ssize_t>(height), static_cast<py::ssize_t>(width)});
                bool *d = a.mutable_data();
                // A new numpy array has uninitialised contents, so it must be cleared before the
                // runs are drawn. The cast to size_t comes before the multiplication because 65535
                // * 65535 does not fit in int.
                std::memset(d, 0, static_cast<size_t>(width) * height);
                // Each run covers x0 up to but not including x1 on one row. With width 10, a run
                // with y = 2, x0 = 3, x1 = 6 sets elements 23, 24 and 25.
                for (const auto &run : mask->runs())
                    for (int x = run.x0; x < run.x1; ++x) d[static_cast<size_t>(run.y) * width + x] = true;
                return std::move(a);
            },
            py::arg("width"), py::arg("height"), py::kw_only(), py::arg("indices") = false,
            "The region's pixels on a width x height frame: a numpy.ndarray of dtype bool and shape (height, width), or "
            "with indices=True a numpy.ndarray uint32 of pixel indices y * width + x (raster order; a line in its own "
            "order from the first end). Raises ValueError when the region leaves the frame or is degenerate.")
        .def("__eq__",
             [](const qzrad::Region &a, const qzrad::Region &b) {
                 // Compares the name and own parameters as well as the geometry, so two equal
                 // boxes with different names are unequal. A field added to Region must be added
                 // here too. As pybind11 sets __hash__ to None for a class with __eq__ alone,
                 // regions cannot be dict keys or set members.
                 return a.kind == b.kind && a.name == b.name && a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h &&
                        a.mean3x3 == b.mean3x3 && a.points == b.points && a.object == b.object;
             })
        .def("__repr__", &regionRepr);

    m.def(
        "parse_region",
        [](const py::handle &text, std::optional<qzrad::ObjectParams> defaults, const py::handle &unit) {
            // parsedRegion sends anything that is not a str through json.dumps, so a list or a
            // number would reach the JSON parser and fail with a less helpful message. A Region
            // object is refused here as well; only its text or dict is read.
            if (!py::isinstance<py::str>(text) && !py::isinstance<py::dict>(text))
                throw py::type_error("parse_region takes a region text or dict, not " + pyTypeName(text));
            // `unit` applies to the reflected temperature in the text or dict. Omitted `defaults`
            // become the library's own ObjectParams.
            return parsedRegion(text, defaults.value_or(qzrad::ObjectParams{}), unitArgument(unit));
        },
        py::arg("text"), py::kw_only(), py::arg("defaults") = py::none(), py::arg("unit") = "C",
        R"doc(A region from its command-line text or its dict as a --rois file writes it (Region).

  spot:NAME:X,Y   spot3:NAME:X,Y (3 x 3 mean)   box:NAME:X,Y,W,H
  ellipse:NAME:X,Y,W,H   line:NAME:X0,Y0,X1,Y1   polygon:NAME:X0,Y0,X1,Y1,X2,Y2,...

optionally followed by own object parameters "@e=0.95,refl=20,dist=3"
(refl in `unit`); those not given come from `defaults` (ObjectParams).
A dict is the object form, e.g. {"name": "b1", "kind": "box", "x": 10,
"y": 10, "width": 20, "height": 20, "emissivity": 0.9} ("reflected" in
`unit`). Raises ValueError with one line naming the region, TypeError for
anything but a str or dict.)doc");

    py::class_<qzrad::Isotherm>(m, "Isotherm", "A band of temperatures lo <= t < hi (degC) with the colour images highlight it in.")
        .def(py::init([](double lo, double hi, const std::string &colour) {
                 // Equal edges are refused because a band that includes lo and excludes hi would
                 // then hold no temperature. The finite test also covers NaN and open-ended bands
                 // with an infinite edge.
                 if (!std::isfinite(lo) || !std::isfinite(hi) || !(lo < hi))
                     throw py::value_error("an isotherm needs finite lo < hi, not " + std::to_string(lo) + " .. " + std::to_string(hi));
                 qzrad::Isotherm iso;
                 iso.loC = lo;
                 iso.hiC = hi;
                 // parseColour supplies the RGB value used for drawing, while the text is kept
                 // next to it unchanged so that `colour` and the repr show what the caller wrote.
                 iso.colour = qzrad::parseColour(colour);
                 iso.colourName = colour;
                 return iso;
             }),
             py::arg("lo"), py::arg("hi"), py::arg("colour") = "green",
             "lo, hi: degC (lo < hi); colour: red, green, blue, yellow, cyan, magenta, orange, white, black or \"#RRGGBB\".")
        .def_readonly("lo", &qzrad::Isotherm::loC, "Lower edge, degC, inclusive (float).")
        .def_readonly("hi", &qzrad::Isotherm::hiC, "Upper edge, degC, exclusive (float).")
        .def_readonly("colour", &qzrad::Isotherm::colourName, "The colour as given (str).")
        .def_property_readonly("rgb", [](const qzrad::Isotherm &i) { return py::make_tuple(i.colour.r, i.colour.g, i.colour.b); },
                               "The colour as (r, g, b), 0..255 each (tuple[int, int, int]).")
        .def("contains", &qzrad::Isotherm::contains, py::arg("temperature_c"), "lo <= temperature_c < hi (bool).")
        .def("__repr__", [](const qzrad::Isotherm &i) {
            char buf[200];
            // snprintf cuts off a text longer than the buffer instead of writing past it. A
            // typical result is Isotherm(30, 40, colour="green").
            std::snprintf(buf, sizeof buf, "Isotherm(%g, %g, colour=\"%s\")", i.loC, i.hiC, i.colourName.c_str());
            return std::string(buf);
        });

    // Unlike the Isotherm constructor, whose edges are plain degC, this can read edges written in
    // another unit. The Isotherm it returns holds degC either way.
    m.def(
        "parse_isotherm", [](const std::string &text, const py::handle &unit) { return qzrad::parseIsotherm(text, unitArgument(unit)); },
        py::arg("text"), py::kw_only(), py::arg("unit") = "C",
        "An isotherm from its text \"LO:HI[:COLOUR]\" in `unit` (stored in degC) (Isotherm). Raises ValueError.");

    // There is no constructor for Python: objects come from regionStatsObject. The properties are
    // read-only and hand out copies, so changing a returned list or dict leaves the statistics as
    // they were.
    py::class_<PyRegionStats>(m, "RegionStats", R"doc(Statistics of one region on one frame (temperatures in degC).

min and max give the position of their first pixel in raster order on ties;
std is the population standard deviation; median and percentiles interpolate
linearly between order statistics (numpy's default); below_range and
above_range are the fractions (0..1) of pixels whose raw gray lies outside the
calibrated range (NaN when no grays were given).)doc")
        .def_property_readonly("name", [](const PyRegionStats &p) { return p.s.name; }, "Region name (str).")
        .def_property_readonly("kind", [](const PyRegionStats &p) { return std::string(qzrad::regionKindName(p.s.kind)); },
                               "Region kind (str).")
        .def_property_readonly("count", [](const PyRegionStats &p) { return p.s.count; }, "Pixels of the region (int).")
        .def_property_readonly("value", [](const PyRegionStats &p) { return p.s.valueC; },
                               "The main value: a spot's temperature (its 3 x 3 mean for mean3x3), the mean otherwise (float).")
        .def_property_readonly("min", [](const PyRegionStats &p) { return p.s.minC; }, "Lowest temperature, degC (float).")
        .def_property_readonly("max", [](const PyRegionStats &p) { return p.s.maxC; }, "Highest temperature, degC (float).")
        .def_property_readonly("mean", [](const PyRegionStats &p) { return p.s.meanC; }, "Mean temperature, degC (float).")
        .def_property_readonly("std", [](const PyRegionStats &p) { return p.s.stdC; },
                               "Population standard deviation, K (float).")
        .def_property_readonly("median", [](const PyRegionStats &p) { return p.s.medianC; }, "Median temperature, degC (float).")
        .def_property_readonly(
            "percentiles",
            [](const PyRegionStats &p) {
                // A new dict is built at each access. Python dicts keep insertion order, which
                // gives the order requested, and a percentile requested twice appears once. Since
                // 25 and 25.0 are equal keys in Python, d[25] finds the entry too.
                py::dict d;
                for (const auto &v : p.s.percentiles) d[py::float_(v.p)] = v.valueC;
                return d;
            },
            "The requested percentiles: {p (float, 0..100): degC (float)}, in the order requested.")
        .def("percentile", [](const PyRegionStats &p, double q) { return p.s.percentile(q); }, py::arg("p"),
             "The requested percentile p, degC (float); IndexError when it was not requested.")
        .def_property_readonly("min_at", [](const PyRegionStats &p) { return pointTuple(p.s.minAt); }, "(x, y) of the minimum (tuple).")
        .def_property_readonly("max_at", [](const PyRegionStats &p) { return pointTuple(p.s.maxAt); }, "(x, y) of the maximum (tuple).")
        .def_property_readonly("below_range", [](const PyRegionStats &p) { return p.s.belowRange; },
                               "Fraction of pixels below the calibrated range, 0..1 (float; NaN without grays).")
        .def_property_readonly("above_range", [](const PyRegionStats &p) { return p.s.aboveRange; },
                               "Fraction of pixels above the calibrated range, 0..1 (float; NaN without grays).")
        .def_property_readonly("isotherm_fractions", [](const PyRegionStats &p) { return p.s.isothermFractions; },
                               "Fraction of pixels inside each isotherm band, 0..1, in the order given (list[float]).")
        .def_property_readonly(
            "profile",
            [](const PyRegionStats &p) -> py::object {
                // Tested by kind and not by whether the profile is empty, so None consistently
                // means "not a line".
                if (p.s.kind != qzrad::RegionKind::Line) return py::none();
                py::array_t<float> a(static_cast<py::ssize_t>(p.s.profileC.size()));
                // The profile is copied into memory owned by numpy, so the array stays valid after
                // the statistics object is gone.
                if (!p.s.profileC.empty()) std::memcpy(a.mutable_data(), p.s.profileC.data(), p.s.profileC.size() * sizeof(float));
                return std::move(a);
            },
            "Lines: the temperatures along the line from its first end, numpy.ndarray float32 of shape (count,), degC; "
            "None for other kinds.")
        .def(
            "to_dict", [](const PyRegionStats &p, const py::handle &unit) { return jsonToPython(qzrad::toJson(p.s, unitArgument(unit))); },
            py::arg("unit") = "C",
            "The statistics as a JSON-ready dict (the host library's JSON: temperatures in `unit`, NaN as None).")
        .def("__repr__", [](const PyRegionStats &p) {
            char buf[240];
            // A very long region name may cut the text short at 239 characters, which affects only
            // the repr. %zu matches the size_t pixel count.
            std::snprintf(buf, sizeof buf, "<qzrad.RegionStats %s (%s, %zu px): value %.3f, min %.3f, max %.3f, mean %.3f degC>",
                          p.s.name.c_str(), qzrad::regionKindName(p.s.kind), p.s.count, p.s.valueC, p.s.minC, p.s.maxC, p.s.meanC);
            return std::string(buf);
        });

    // The work has two halves: first every Python argument is checked and turned into C++ values
    // or raw pointers, then the mask and the statistics are computed without the GIL. New
    // arguments must be converted in the first half.
    m.def(
        "region_stats",
        [](const py::handle &regionObj, const py::handle &mapObj, const py::handle &graysObj, const py::handle &rangeObj,
           const py::handle &percentiles, const py::handle &isotherms) {
            const qzrad::Region r = regionArgument(regionObj, "region");
            // Keep this array object in scope to the end: when the input was not contiguous it is
            // the sole owner of the copy that view.temperatureC points into.
            py::array_t<float, py::array::c_style> map = mapArgument(mapObj, "temperature_map");
            const int h = static_cast<int>(map.shape(0)), w = static_cast<int>(map.shape(1));
            qzrad::StatsOptions opt;
            opt.percentiles = percentileList(percentiles);
            opt.isotherms = isothermList(isotherms);
            // The view holds bare pointers and sizes and owns nothing; `map` and `grays` keep the
            // memory alive.
            qzrad::FrameView view;
            view.temperatureC = map.data();
            view.width = w;
            view.height = h;
            // Declared outside the if so that the buffer behind view.gray lives until computeStats
            // has finished. Inside the block it would be released before its first use.
            py::array_t<uint16_t, py::array::c_style> grays;
            // Grays without a range are an error, because there would be nothing to compare them
            // with. A range without grays is accepted and still checked, but view.gray is then
            // left unset and there are no grays to count.
            if (!graysObj.is_none()) {
                grays = grayArgument(graysObj, h, w);
                if (rangeObj.is_none())
                    throw py::value_error("grays need gray_range=(first, last): the grays inside the calibrated range "
                                          "(camera.in_range_grays())");
                view.gray = grays.data();
            }
            if (!rangeObj.is_none()) {
                // As with vertices, a str is refused first and the length is taken only of
                // something known to be a sequence.
                if (py::isinstance<py::str>(rangeObj) || !py::isinstance<py::sequence>(rangeObj) || py::len(rangeObj) != 2)
                    throw py::type_error("gray_range must be a pair (first, last) of ints, not " + pyTypeName(rangeObj));
                py::sequence s = py::reinterpret_borrow<py::sequence>(rangeObj);
                // wholeNumber refuses floats and bools here as it does for vertices, so (100.0,
                // 200) is a TypeError that names gray_range[0].
                view.grayFirst = wholeNumber(s[0], "gray_range[0]");
                view.grayLast = wholeNumber(s[1], "gray_range[1]");
            }
            qzrad::RegionStats st;
            {
                // The region, the view and the options are plain C++ by now, so other Python
                // threads can run during the computation. An exception from the mask or the
                // statistics leaves this block first, which restores the GIL before it is
                // translated.
                py::gil_scoped_release nogil;
                // The mask is compiled for exactly the size of the map, so its pixels match the
                // view. A region that leaves the map is refused at this step, before any
                // temperature is read.
                qzrad::RegionMask mask(r, w, h);
                st = qzrad::computeStats(mask, view, opt);
            }
            // Creating the Python object needs the GIL, so it happens after the block has ended;
            // `st` is declared before the block for that reason.
            return regionStatsObject(st);
        },
        py::arg("region"), py::arg("temperature_map"), py::kw_only(), py::arg("grays") = py::none(), py::arg("gray_range") = py::none(),
        py::arg("percentiles") = py::tuple(), py::arg("isotherms") = py::tuple(),
        R"doc(Statistics of a region on a temperature map (RegionStats).

region: a Region or its text. temperature_map: numpy.ndarray float32 of
shape (height, width), degC (e.g. camera.temperature_map()); the region's
own object parameters are not applied here (pass the map made for them,
camera.temperature_map(emissivity=...)). grays: numpy.ndarray uint16 of
shape (height, width) or the raw frame (height + 2, width), with
gray_range=(first, last) the grays inside the calibrated range
(camera.in_range_grays()): then below_range and above_range are counted.
percentiles: numbers 0..100; isotherms: Isotherm objects or "LO:HI" texts.
Raises TypeError for a wrong dtype, ValueError for a wrong shape, a region
that leaves the map or a percentile outside 0..100.)doc");
}

} // namespace qzpy
