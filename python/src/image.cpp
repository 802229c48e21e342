// Images of temperature maps: 32-bit float TIFF pages with provenance (the
// batch conversion writes these), false-colour rendering and PNG output,
// and the palettes.
#include "binding.hpp"

#include "qzrad/image.hpp"
#include "qzrad/palette.hpp"
#include "qzrad/version.hpp"

#include <atomic>
#include <stdexcept>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

namespace qzpy {

namespace {

// Checks Python arguments, turns them into the host library's types and copies its results into
// new numpy arrays. Reading TIFF files, writing and committing pages, rendering and PNG output run
// with the interpreter lock released, so whatever touches a Python object is done before or after
// them. Maps for the TIFF writer and for rendering pass through mapOf(), TIFF provenance and PNG
// text through provenanceOf(). A TiffWriter is open from construction, takes pages through write()
// and is closed by commit() or discard(); its mutex guards the library writer, and two atomics let
// Python read the progress without waiting for it.
std::string typeName(const py::handle &o) { return py::str(py::type::handle_of(o).attr("__name__")); }

// A Unit is taken as it is and a str goes through the library's parser; anything else, None
// included, is a TypeError.
qzrad::Unit unitOf(const py::handle &u) {
    if (py::isinstance<qzrad::Unit>(u)) return u.cast<qzrad::Unit>();
    if (py::isinstance<py::str>(u)) return qzrad::parseUnit(u.cast<std::string>());
    throw py::type_error("unit must be \"C\", \"K\", \"F\" or a qzrad.Unit, not " + typeName(u));
}

// {key: value} in the caller's order; numbers, booleans, None, lists and
// dicts are kept as such (JSON), anything else is written as str(value).
qzrad::Provenance provenanceOf(const py::handle &p) {
    // None gives an empty provenance, the same as leaving the argument out.
    if (p.is_none()) return {};
    if (!py::isinstance<py::dict>(p)) throw py::type_error("provenance must be a dict of str keys, not " + typeName(p));
    // The keys are checked here because json.dumps would quietly turn a key such as 1 into "1".
    // Only the top level is checked, not dicts nested in the values.
    for (auto kv : py::reinterpret_borrow<py::dict>(p))
        if (!py::isinstance<py::str>(kv.first)) throw py::type_error("provenance keys must be str, not " + typeName(kv.first));
    const py::object dumps = py::module_::import("json").attr("dumps");
    const py::object str = py::module_::import("builtins").attr("str");
    // json.dumps calls str for values it cannot encode, also inside lists and dicts: {"n": 3, "p":
    // Path("a")} becomes {"n": 3, "p": "a"}.
    return qzrad::provenanceFromJson(dumps(p, py::arg("default") = str).cast<std::string>());
}

// Bounds of what the image functions take: a map side of the camera's
// largest frame, a rendered map of 64 megapixels and a picture (the map
// times its scale) of 256 megapixels, and TIFF and PNG sides of 2^20.
constexpr py::ssize_t kMaxRenderSide = 65535;
// 2^26 = 67108864 pixels, for example a map of 8192 x 8192.
constexpr py::ssize_t kMaxRenderPixels = py::ssize_t{1} << 26;
// 2^28 = 268435456 pixels, four times the map limit, so a map of the full 2^26 pixels can be drawn
// at scale 2 but not at 3.
constexpr py::ssize_t kMaxPicturePixels = py::ssize_t{1} << 28;
constexpr py::ssize_t kMaxImageSide = py::ssize_t{1} << 20;

// The array itself when it is C-contiguous and aligned already, otherwise a
// C-contiguous copy. numpy reports a copy it cannot allocate as MemoryError
// (pybind11's ensure() would hand back an empty array instead).
template <class T> py::array_t<T, py::array::c_style> contiguous(const py::array &a) {
    // The result may share the caller's memory, so it has to stay alive as long as its data
    // pointer is in use.
    return py::array_t<T, py::array::c_style>(a);
}

// A float32 map of shape (height, width), C-contiguous (copied when not).
py::array_t<float, py::array::c_style> mapOf(const py::handle &obj, int width, int height, const char *what) {
    // Built first because each of the three errors below starts with it. The parameters come as
    // width, height but numpy's shape is (height, width): 640 and 480 read "(480, 640)".
    const std::string expected = std::string(what) + " must be a float32 numpy.ndarray of shape (" + std::to_string(height) + ", " +
                                 std::to_string(width) + ")";
    if (!py::isinstance<py::array>(obj)) throw py::type_error(expected + ", not " + typeName(obj));
    py::array a = py::reinterpret_borrow<py::array>(obj);
    // Without this test contiguous() would convert some other types on its own, an int16 map for
    // example, and raw counts would pass as temperatures.
    if (!a.dtype().equal(py::dtype::of<float>())) throw py::type_error(expected + ", not of dtype " + dtypeName(a.dtype()));
    // The number of dimensions is tested first, since shape(1) of a 1-D array throws an index
    // error of its own.
    if (a.ndim() != 2 || a.shape(0) != height || a.shape(1) != width) {
        std::string shape = "(";
        for (py::ssize_t k = 0; k < a.ndim(); ++k) shape += (k ? ", " : "") + std::to_string(a.shape(k));
        // Written as Python prints a tuple: one dimension of 5 gives "(5,)", three give "(480,
        // 640, 3)".
        throw py::value_error(expected + ", not of shape " + shape + (a.ndim() == 1 ? ",)" : ")"));
    }
    return contiguous<float>(a);
}

// One writer may be used from several threads: write() calls take turns
// (each waits, without the interpreter lock, for the one in progress), and
// commit() or discard() while another thread writes is refused with
// RuntimeError instead of closing the file under that write.
class TiffWriter {
public:
    TiffWriter(const std::string &path, int width, int height, const qzrad::TiffOptions &o) : width_(width), height_(height) {
        if (width < 1 || height < 1) throw py::value_error("width and height must be positive");
        // Both sides are compared as 64-bit values with the limit of 1048576; exactly that many is
        // still accepted.
        if (width > kMaxImageSide || height > kMaxImageSide)
            throw py::value_error("width and height must be at most " + std::to_string(kMaxImageSide) + ", not " +
                                  std::to_string(width) + "x" + std::to_string(height));
        // Made last, so a refused size does not reach the library.
        w_ = std::make_unique<qzrad::FloatTiffWriter>(path, width, height, o);
    }
    void write(const py::handle &map) {
        // Done while the interpreter lock is still held, because it inspects a Python object and
        // may allocate a copy. The local array keeps the memory behind d alive during the write.
        auto a = mapOf(map, width_, height_, "map");
        const float *d = a.data();
        {
            // Released before m_ is taken and, by the reverse order of destruction, taken back
            // after m_ is unlocked. A thread waiting for m_ therefore does not stop the
            // interpreter, and none holds m_ while waiting for the interpreter lock.
            py::gil_scoped_release nogil;
            std::lock_guard<std::mutex> lock(m_);
            // writer() is called with m_ held, so a discard() that got in first is seen here as a
            // closed writer.
            writer().writeFrame(d);
            // Copied out under m_ so that frames() need not touch w_, which discard() may be
            // destroying.
            frames_ = w_->frames();
        }
    }
    void commit() {
        py::gil_scoped_release nogil;
        // Tries once and does not wait: a busy mutex means a write or another closing call is in
        // progress.
        std::unique_lock<std::mutex> lock(m_, std::try_to_lock);
        if (!lock.owns_lock()) throw std::runtime_error(busy("commit"));
        writer().commit();
        // Reached only when the library's commit did not throw. After a failure the writer still
        // counts as open, so discard() can drop the file.
        done_ = true;
    }
    // Drops the file: the target stays as it was.
    void discard() {
        // This runs with the interpreter lock held, which is fine because trying the mutex does
        // not block.
        std::unique_lock<std::mutex> lock(m_, std::try_to_lock);
        if (!lock.owns_lock()) throw std::runtime_error(busy("discard"));
        // Destroying the library writer is what drops the file. A second discard() resets an empty
        // pointer and does nothing.
        w_.reset();
        // After three pages and a discard(), frames reads 0 again; committed is left as it was.
        frames_ = 0;
    }
    int frames() const { return frames_; }
    bool committed() const { return done_; }
    // Set once in the constructor, which is why write() may read them before it holds m_.
    int width_, height_;

private:
    static std::string busy(const char *call) {
        return std::string("TiffWriter.") + call + "() while another thread writes a page: wait for the write to return";
    }
    // With m_ held.
    qzrad::FloatTiffWriter &writer() {
        // Closed means discarded (no w_) or committed (done_ set while w_ is kept), so a second
        // commit() raises ValueError as well.
        if (!w_ || done_) throw py::value_error("the TIFF writer is closed");
        return *w_;
    }
    // Guards w_ and the calls into it.
    std::mutex m_;
    std::unique_ptr<qzrad::FloatTiffWriter> w_;
    // Atomic because the properties read these two without m_, possibly while another thread
    // writes or commits.
    std::atomic<int> frames_{0};
    std::atomic<bool> done_{false};
};

} // namespace

void bindImage(py::module_ &m) {
    m.def("library_version", &qzrad::libraryVersion, "The measurement library's version code (int), e.g. 136720014.");
    m.def("host_version", &qzrad::hostVersion, "The host library's version (str), e.g. \"1.0.0\".");
    m.def("palette_names", &qzrad::paletteNames, "Names of the false-colour palettes (list[str]).");
    m.def(
        "palette",
        [](const std::string &name) {
            const qzrad::Palette &p = qzrad::palette(name);
            py::array_t<uint8_t> a({256, 3});
            // Copied colour by colour into an array of its own, so a caller who edits it does not
            // change the library's palette.
            for (size_t i = 0; i < 256; ++i) {
                a.mutable_at(i, 0) = p[i].r;
                a.mutable_at(i, 1) = p[i].g;
                a.mutable_at(i, 2) = p[i].b;
            }
            return a;
        },
        py::arg("name"), "The palette's 256 colours: numpy.ndarray uint8 of shape (256, 3) (RGB). ValueError for an unknown name.");

    py::class_<TiffWriter>(m, "TiffWriter", R"doc(Writes temperature maps as 32-bit float TIFF pages, one per frame.

TiffWriter(path, width, height, *, unit="C", provenance=None, software=None, bigtiff=False)

Each page holds the map in the unit (degC converted), with PageName,
Software and an ImageDescription in JSON carrying the frame number, unit and
provenance (a dict of str keys; numbers, booleans, None, lists and dicts kept,
other values written as str). The file is written
to a temporary file and renamed over path by commit(): as a context manager
it commits when the block ends normally and leaves path untouched when it
raises. bigtiff=True uses 64-bit offsets (files above 4 GB).)doc")
        .def(py::init([](const py::handle &path, int w, int h, const py::handle &unit, const py::handle &prov,
                         std::optional<std::string> software, bool big) {
                 qzrad::TiffOptions o;
                 // Unit and provenance are converted before the writer is constructed, so a bad
                 // argument raises first.
                 o.unit = unitOf(unit);
                 o.provenance = provenanceOf(prov);
                 // With host version 1.0.0 and no software given, the pages say "qzrad 1.0.0".
                 o.version = software ? *software : std::string("qzrad ") + qzrad::hostVersion();
                 o.bigTiff = big;
                 const std::string p = pathArgument(path, "path");
                 return std::make_unique<TiffWriter>(p, w, h, o);
             }),
             py::arg("path"), py::arg("width"), py::arg("height"), py::kw_only(), py::arg("unit") = "C",
             py::arg("provenance") = py::none(), py::arg("software") = py::none(), py::arg("bigtiff") = false)
        .def("write", &TiffWriter::write, py::arg("map"),
             "Appends one page: map is a float32 numpy.ndarray of shape (height, width), degC.")
        .def("commit", &TiffWriter::commit, "Finishes the file and renames it over the target. OSError on any failure.")
        .def("discard", &TiffWriter::discard, "Drops the pages written so far; the target stays as it was.")
        .def_property_readonly("frames", &TiffWriter::frames, "Pages written so far (int).")
        .def_property_readonly("committed", &TiffWriter::committed, "commit() has succeeded (bool).")
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__", [](TiffWriter &w, const py::handle &type, const py::handle &, const py::handle &) {
            if (type.is_none()) {
                // A commit() made inside the block is not repeated, since the second one would
                // raise.
                if (!w.committed()) w.commit();
            } else {
                w.discard();
            }
            // False lets an exception from the block go on to the caller.
            return false;
        });

    m.def(
        "read_float_tiff",
        [](const py::handle &path) {
            const std::string p = pathArgument(path, "path");
            // Declared outside the unlocked block: the pages are read whole into C++ memory first,
            // and Python objects are made from them once the interpreter lock is back.
            std::vector<qzrad::FloatPage> pages;
            {
                py::gil_scoped_release nogil;
                pages = qzrad::readFloatTiff(p);
            }
            py::list out;
            for (qzrad::FloatPage &pg : pages) {
                py::array_t<float> v({static_cast<size_t>(pg.height), static_cast<size_t>(pg.width)});
                // The data pointer of an empty vector may be null, which memcpy must not be given
                // even for zero bytes.
                if (!pg.values.empty()) std::memcpy(v.mutable_data(), pg.values.data(), pg.values.size() * sizeof(float));
                py::dict d;
                d["name"] = pg.name;
                d["description"] = pg.description;
                d["software"] = pg.software;
                d["values"] = v;
                out.append(d);
            }
            return out;
        },
        py::arg("path"),
        "Every page of a 32-bit float TIFF: a list of dicts with name, description, software (str) and values "
        "(numpy.ndarray float32 of shape (height, width)). OSError for a missing or damaged file or a page that is "
        "not single-channel 32-bit float.");

    m.def(
        "render",
        [](const py::handle &map, const std::string &palette, std::optional<std::pair<double, double>> span,
           const py::handle &unit, const std::string &caption, int scale, bool colourBar) {
            // Two dimensions are needed before the shape is read below; the dtype is left to
            // mapOf().
            if (!py::isinstance<py::array>(map) || py::reinterpret_borrow<py::array>(map).ndim() != 2)
                throw py::type_error("map must be a float32 numpy.ndarray of shape (height, width)");
            if (scale < 0 || scale > 16) throw py::value_error("scale must be 0 (automatic) .. 16");
            py::array a0 = py::reinterpret_borrow<py::array>(map);
            const py::ssize_t rows = a0.shape(0), cols = a0.shape(1);
            // The sides are tested before the product, which then stays below 2^32 and fits
            // py::ssize_t on a 64-bit platform.
            if (rows < 1 || cols < 1 || rows > kMaxRenderSide || cols > kMaxRenderSide || rows * cols > kMaxRenderPixels)
                throw py::value_error("map must have 1.." + std::to_string(kMaxRenderSide) + " rows and columns and at most " +
                                      std::to_string(kMaxRenderPixels) + " pixels, not shape (" + std::to_string(rows) + ", " +
                                      std::to_string(cols) + ")");
            // The scale enlarges both sides, so it counts squared: 1000 x 1000 at 16 makes
            // 256000000 pixels and passes, 1100 x 1000 at 16 makes 281600000 and is refused. Scale
            // 0 has no factor to multiply yet.
            if (scale > 0 && rows * cols * scale * scale > kMaxPicturePixels)
                throw py::value_error("map of shape (" + std::to_string(rows) + ", " + std::to_string(cols) + ") at scale " +
                                      std::to_string(scale) + " makes a picture above " + std::to_string(kMaxPicturePixels) +
                                      " pixels: choose a smaller scale");
            const int h = static_cast<int>(rows), w = static_cast<int>(cols);
            auto a = mapOf(map, w, h, "map");
            qzrad::RenderOptions o;
            o.palette = palette;
            // Without a span the option keeps the library's default.
            if (span) o.span = qzrad::fixedSpan(span->first, span->second);
            o.unit = unitOf(unit);
            o.caption = caption;
            o.scale = scale;
            o.colourBar = colourBar;
            const float *d = a.data();
            qzrad::Rendered r;
            {
                py::gil_scoped_release nogil;
                r = qzrad::render(d, w, h, o);
            }
            py::array_t<uint8_t> img({static_cast<size_t>(r.image.height), static_cast<size_t>(r.image.width), size_t(3)});
            // The library's RGB bytes and the new array share one layout, three bytes a pixel, row
            // by row, so a single copy does.
            std::memcpy(img.mutable_data(), r.image.rgb.data(), r.image.rgb.size());
            return img;
        },
        py::arg("map"), py::kw_only(), py::arg("palette") = "iron", py::arg("span") = py::none(), py::arg("unit") = "C",
        py::arg("caption") = "", py::arg("scale") = 0, py::arg("colour_bar") = true,
        "False-colour picture of a temperature map (float32 numpy.ndarray of shape (height, width), degC, NaN where no "
        "value) with a colour bar: numpy.ndarray uint8 of shape (rows, columns, 3), RGB. span=(lo, hi) in degC fixes the "
        "colours' ends (default: the 1st and 99th percentiles); unit is that of the colour bar labels.");

    m.def(
        "write_png",
        [](const py::handle &path, const py::handle &rgb, const py::handle &text) {
            const std::string p = pathArgument(path, "path");
            if (!py::isinstance<py::array>(rgb)) throw py::type_error("image must be a uint8 numpy.ndarray of shape (rows, columns, 3)");
            py::array a = py::reinterpret_borrow<py::array>(rgb);
            // The order matters: shape(2) is read only once the array is known to have three
            // dimensions.
            if (!a.dtype().equal(py::dtype::of<uint8_t>()) || a.ndim() != 3 || a.shape(2) != 3 || a.shape(0) < 1 || a.shape(1) < 1)
                throw py::value_error("image must be a uint8 numpy.ndarray of shape (rows, columns, 3), not dtype " + dtypeName(a.dtype()) +
                                      " with " + std::to_string(a.ndim()) + " dimensions");
            if (a.shape(0) > kMaxImageSide || a.shape(1) > kMaxImageSide)
                throw py::value_error("image must have at most " + std::to_string(kMaxImageSide) + " rows and columns, not " +
                                      std::to_string(a.shape(0)) + "x" + std::to_string(a.shape(1)));
            // The pixels are read below as one run of bytes, which a view such as picture[:, ::-1]
            // does not offer; it is copied into order here.
            auto c = contiguous<uint8_t>(a);
            qzrad::RgbImage img;
            img.height = static_cast<int>(a.shape(0));
            img.width = static_cast<int>(a.shape(1));
            // The library's image owns its pixels, hence this copy; 480 x 640 gives 921600 bytes.
            img.rgb.assign(c.data(), c.data() + c.size());
            const qzrad::Provenance prov = provenanceOf(text);
            // Comes after provenanceOf(), which runs Python code. Being declared last it is
            // destroyed first, so the interpreter lock is back before the arrays above drop their
            // references.
            py::gil_scoped_release nogil;
            qzrad::writePng(p, img, prov);
        },
        py::arg("path"), py::arg("image"), py::arg("text") = py::none(),
        "Writes an RGB image (uint8 numpy.ndarray of shape (rows, columns, 3)) as PNG with one text chunk per entry of "
        "text (dict of str keys), never half-written. OSError on failure.");
}

} // namespace qzpy
