// A correction as a NetCDF-4/CF file (docs/correction.md): built in memory
// through the NetCDF C library and written whole through OutputFile, read
// back from the file's bytes with every name, type and size checked.
#include <netcdf.h>
#include <netcdf_mem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>

#include "qzrad/correction.hpp"
#include "qzrad/error.hpp"
#include "qzrad/output_file.hpp"
#include "recording_netcdf.hpp"

namespace qzrad {

namespace {

constexpr const char *kFormat = "qzrad correction";
constexpr int kFormatVersion = 1;
// These words pair by position with the flag_values 0, 1, 2, 3 written in toBytes(), so 2 means
// hot. Reordering them changes what a file says without changing any pixel data.
constexpr const char *kFlagMeanings = "good dead hot flickering";

// Turns a NetCDF status other than NC_NOERR into std::runtime_error. It does not own ncid:
// toBytes() closes or aborts the file.
struct Writer {
    int ncid = -1;
    void check(int status, const char *what) {
        if (status == NC_NOERR) return;
        throw std::runtime_error(std::string("cannot write the correction (") + what + "): " + recording::ncText(status));
    }
    void text(int var, const char *name, const std::string &value) {
        check(nc_put_att_text(ncid, var, name, value.size(), value.c_str()), name);
    }
    void dbl(int var, const char *name, double value) { check(nc_put_att_double(ncid, var, name, NC_DOUBLE, 1, &value), name); }
    void i32(int var, const char *name, int value) { check(nc_put_att_int(ncid, var, name, NC_INT, 1, &value), name); }
};

// Unfit content and failed checks end in refuse(), whose std::invalid_argument begins with name;
// parseLocked() relies on that beginning to tell these errors from others. ncid is -1 while no
// file is open, and the type does not close it by itself.
struct Reader {
    int ncid = -1;
    std::string name;
    [[noreturn]] void refuse(const std::string &why) const {
        throw std::invalid_argument(name + " is not a usable correction: " + why);
    }
    void check(int status, const std::string &what) const {
        if (status != NC_NOERR) refuse(what + " (" + recording::ncText(status) + ")");
    }
    // Does not refuse: an absent attribute, one that is not NC_CHAR or one over 4096 bytes gives
    // an empty string, and the caller decides what that means. An empty result fails the
    // qzrad_format comparison but skips the sha256 one. The length comes from the file, so the
    // limit also bounds the allocation below.
    std::string text(int var, const char *att) const {
        nc_type t;
        size_t len = 0;
        if (nc_inq_att(ncid, var, att, &t, &len) != NC_NOERR || t != NC_CHAR || len > 4096) return {};
        std::string s(len, '\0');
        if (len != 0 && nc_get_att_text(ncid, var, att, s.data()) != NC_NOERR) return {};
        return s;
    }
    // A single-precision attribute is accepted too, as the library converts it to double. The
    // finite test after the read keeps NaN and infinity out of the limits.
    double dbl(int var, const char *att) const {
        nc_type t;
        size_t len = 0;
        check(nc_inq_att(ncid, var, att, &t, &len), std::string("no attribute ") + att);
        if (len != 1 || (t != NC_DOUBLE && t != NC_FLOAT)) refuse(std::string("attribute ") + att + " is not one number");
        double v = 0.0;
        check(nc_get_att_double(ncid, var, att, &v), std::string("attribute ") + att);
        if (!std::isfinite(v)) refuse(std::string("attribute ") + att + " is not finite");
        return v;
    }
    int i32(int var, const char *att) const {
        nc_type t;
        size_t len = 0;
        check(nc_inq_att(ncid, var, att, &t, &len), std::string("no attribute ") + att);
        if (len != 1 || t != NC_INT) refuse(std::string("attribute ") + att + " is not one 32-bit integer");
        int v = 0;
        check(nc_get_att_int(ncid, var, att, &v), std::string("attribute ") + att);
        return v;
    }
    // A (y, x) variable of the expected type, or (range, y, x) with dr.
    int image(const char *var, nc_type type, int dy, int dx, int dr = -1) const {
        int id = -1;
        check(nc_inq_varid(ncid, var, &id), std::string("no variable ") + var);
        nc_type t;
        int nd = 0;
        int dims[NC_MAX_VAR_DIMS];
        check(nc_inq_var(ncid, id, nullptr, &t, &nd, dims, nullptr), std::string("variable ") + var);
        if (t != type) refuse(std::string("variable ") + var + " has the wrong type");
        // The dimensions are compared by id, not by length, so on a square 512 x 512 grid a
        // variable stored as (x, y) is still refused. nd is tested first because only the first nd
        // entries of dims are filled in.
        if (dr >= 0 ? (nd != 3 || dims[0] != dr || dims[1] != dy || dims[2] != dx) : (nd != 2 || dims[0] != dy || dims[1] != dx))
            refuse(std::string("variable ") + var + (dr >= 0 ? " is not on the (range, y, x) grid" : " is not on the (y, x) grid"));
        return id;
    }
};

} // namespace

// Defines dimensions, variables and attributes, then writes the data, closes the file and reads
// the scratch file back. parseLocked() demands the same names, types and dimension order, so a
// change to them has to be made on both sides.
std::vector<uint8_t> Correction::toBytes(const std::string &source) const {
    // Held to the end because the NetCDF C library is not thread-safe. Being declared first, the
    // lock is released last, after the scratch file has been removed.
    std::lock_guard<std::mutex> lock(recording::libraryLock());
    // Written through a private scratch file and handed out as bytes (a file
    // made in memory by the NetCDF library opens read-only only), so that
    // the target is written whole through OutputFile.
    std::string scratchPath = (std::filesystem::temp_directory_path() / "qzrad-correction-XXXXXX").string();
    // mkstemp() replaces the X characters inside this buffer, so scratchPath must stay alive and
    // unchanged while scratch is in use. Only the name is needed: the descriptor is closed at once
    // and NetCDF opens the file itself, with NC_CLOBBER letting it replace the empty file already
    // there.
    char *scratch = scratchPath.data();
    const int fd = ::mkstemp(scratch);
    if (fd < 0) throw FileError(std::string("cannot create a scratch file for the correction: ") + std::strerror(errno));
    ::close(fd);
    // Removes the scratch file on every way out from here on, by return or by exception.
    struct Unlink {
        const char *p;
        ~Unlink() { ::unlink(p); }
    } unlinkScratch{scratch};
    Writer w;
    // Stands before the try block because a failed create leaves no id to abort.
    w.check(nc_create(scratch, NC_NETCDF4 | NC_CLOBBER, &w.ncid), "create");
    try {
        int dr, dy, dx;
        w.check(nc_def_dim(w.ncid, "range", static_cast<size_t>(ranges_), &dr), "range");
        w.check(nc_def_dim(w.ncid, "y", static_cast<size_t>(height_), &dy), "y");
        w.check(nc_def_dim(w.ncid, "x", static_cast<size_t>(width_), &dx), "x");
        int vr, vy, vx, vg, vo, vb;
        w.check(nc_def_var(w.ncid, "range", NC_INT, 1, &dr, &vr), "range");
        w.check(nc_def_var(w.ncid, "y", NC_INT, 1, &dy, &vy), "y");
        w.check(nc_def_var(w.ncid, "x", NC_INT, 1, &dx, &vx), "x");
        // The last dimension varies fastest, so the value for range r, row y, column x lies at (r
        // * height_ + y) * width_ + x in gain_ and offset_. With 4 columns and 3 rows, range 1,
        // row 2, column 3 is (1 * 3 + 2) * 4 + 3 = 23, the last of the 24 values of two ranges.
        const int d2[2] = {dy, dx}, d3[3] = {dr, dy, dx};
        w.check(nc_def_var(w.ncid, "gain", NC_FLOAT, 3, d3, &vg), "gain");
        w.check(nc_def_var(w.ncid, "offset", NC_FLOAT, 3, d3, &vo), "offset");
        w.check(nc_def_var(w.ncid, "bad_pixel", NC_UBYTE, 2, d2, &vb), "bad_pixel");
        for (int v : {vg, vo, vb}) w.check(nc_def_var_deflate(w.ncid, v, 1, 1, 1), "deflate");
        w.text(vr, "long_name", "temperature range index");
        w.text(vr, "units", "1");
        w.text(vy, "long_name", "pixel row");
        w.text(vy, "units", "1");
        w.text(vy, "axis", "Y");
        w.text(vx, "long_name", "pixel column");
        w.text(vx, "units", "1");
        w.text(vx, "axis", "X");
        w.text(vg, "long_name", "per-pixel gain applied to the raw gray");
        w.text(vg, "units", "1");
        w.text(vo, "long_name", "per-pixel offset added after the gain");
        w.text(vo, "units", "1");
        w.text(vo, "comment", "corrected gray = round(gain x raw gray + offset), held to 0..16383");
        w.text(vb, "long_name", "bad pixel kind");
        w.text(vb, "units", "1");
        const uint8_t flags[4] = {0, 1, 2, 3};
        w.check(nc_put_att_ubyte(w.ncid, vb, "flag_values", NC_UBYTE, 4, flags), "flag_values");
        w.text(vb, "flag_meanings", kFlagMeanings);
        w.text(vb, "comment", "bad pixels take the mean of their nearest good neighbours");
        w.text(NC_GLOBAL, "Conventions", "CF-1.10");
        w.text(NC_GLOBAL, "title", "qzrad non-uniformity correction");
        w.text(NC_GLOBAL, "history", recording::utcNow() + " written by qzrad");
        w.text(NC_GLOBAL, "source", source);
        w.text(NC_GLOBAL, "qzrad_format", kFormat);
        w.i32(NC_GLOBAL, "qzrad_format_version", kFormatVersion);
        // Repeats the sizes of the x and y dimensions; parseLocked() refuses a file in which the
        // two disagree.
        w.i32(NC_GLOBAL, "width", width_);
        w.i32(NC_GLOBAL, "height", height_);
        w.text(NC_GLOBAL, "sha256", sha256());
        w.dbl(NC_GLOBAL, "min_responsivity", limits_.minResponsivity);
        w.dbl(NC_GLOBAL, "max_responsivity", limits_.maxResponsivity);
        w.dbl(NC_GLOBAL, "max_offset_gray", limits_.maxOffsetGray);
        w.dbl(NC_GLOBAL, "max_noise_ratio", limits_.maxNoiseRatio);
        w.check(nc_enddef(w.ncid), "enddef");
        std::vector<int> ys(static_cast<size_t>(height_)), xs(static_cast<size_t>(width_));
        for (int i = 0; i < height_; ++i) ys[i] = i;
        for (int i = 0; i < width_; ++i) xs[i] = i;
        std::vector<int> rs(static_cast<size_t>(ranges_));
        for (int i = 0; i < ranges_; ++i) rs[i] = i;
        w.check(nc_put_var_int(w.ncid, vr, rs.data()), "range");
        w.check(nc_put_var_int(w.ncid, vy, ys.data()), "y");
        w.check(nc_put_var_int(w.ncid, vx, xs.data()), "x");
        // The library takes the element count from the variable's dimensions, not from the vector,
        // so gain_ and offset_ must hold ranges_ * height_ * width_ values and faults_ height_ *
        // width_.
        w.check(nc_put_var_float(w.ncid, vg, gain_.data()), "gain");
        w.check(nc_put_var_float(w.ncid, vo, offset_.data()), "offset");
        w.check(nc_put_var_ubyte(w.ncid, vb, faults_.data()), "bad_pixel");
    } catch (...) {
        nc_abort(w.ncid);
        throw;
    }
    // Data may stay buffered until here, so the close is checked like a write and has to come
    // before the file is read back. It follows the try block so that nc_abort() is not called on
    // an id already given to nc_close().
    w.check(nc_close(w.ncid), "close");
    std::ifstream in(scratch, std::ios::binary);
    std::vector<uint8_t> out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) throw FileError(std::string("cannot read back the scratch file ") + scratch);
    return out;
}

// toBytes() finishes before OutputFile gets the path, so a failure in the NetCDF library is thrown
// before the target is involved.
void Correction::writeFile(const std::string &path, const std::string &source) const {
    const std::vector<uint8_t> bytes = toBytes(source);
    OutputFile f(path);
    f.write(bytes.data(), bytes.size());
    f.commit();
}

// The path doubles as the name that begins the refusal messages. A file that cannot be opened is a
// FileError, unfit content a std::invalid_argument.
Correction Correction::fromFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw FileError("cannot open " + path + ": " + std::strerror(errno));
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw FileError("cannot read " + path);
    return fromBytes(bytes, path);
}

namespace {

// The file's content checked and read; the caller holds the library lock.
Correction parseLocked(const std::vector<uint8_t> &bytes, const std::string &name) {
    std::vector<float> gain, offset;
    std::vector<uint8_t> faults;
    CorrectionLimits limits;
    int width = 0, height = 0;
    {
        Reader r;
        r.name = name;
        if (bytes.size() < 8) r.refuse("not a NetCDF file");
        std::vector<uint8_t> copy(bytes);   // the library may write to the memory it opens
        // The library reads straight from copy, which therefore has to stay in place until
        // nc_close().
        if (nc_open_mem(name.c_str(), NC_NOWRITE, copy.size(), copy.data(), &r.ncid) != NC_NOERR)
            r.refuse("not a NetCDF file, or damaged");
        try {
            if (r.text(NC_GLOBAL, "qzrad_format") != kFormat) r.refuse("its qzrad_format attribute is not \"qzrad correction\"");
            const int version = r.i32(NC_GLOBAL, "qzrad_format_version");
            if (version != kFormatVersion)
                r.refuse("format version " + std::to_string(version) + " (this qzrad reads " + std::to_string(kFormatVersion) + ")");
            width = r.i32(NC_GLOBAL, "width");
            height = r.i32(NC_GLOBAL, "height");
            if (width <= 0 || height <= 0 || width > 65535 || height > 65535)
                r.refuse("frame size " + std::to_string(width) + "x" + std::to_string(height));
            int dr = -1, dy = -1, dx = -1;
            size_t lr = 0, ly = 0, lx = 0;
            r.check(nc_inq_dimid(r.ncid, "range", &dr), "no dimension range");
            r.check(nc_inq_dimlen(r.ncid, dr, &lr), "dimension range");
            if (lr < 1 || lr > 5) r.refuse("it has " + std::to_string(lr) + " range tables (1 to 5)");
            r.check(nc_inq_dimid(r.ncid, "y", &dy), "no dimension y");
            r.check(nc_inq_dimid(r.ncid, "x", &dx), "no dimension x");
            r.check(nc_inq_dimlen(r.ncid, dy, &ly), "dimension y");
            r.check(nc_inq_dimlen(r.ncid, dx, &lx), "dimension x");
            // The buffers below are sized from width and height, while the library writes as many
            // values as the dimensions say. This equality, together with the dimension ids checked
            // by image(), keeps the two counts the same.
            if (ly != static_cast<size_t>(height) || lx != static_cast<size_t>(width))
                r.refuse("its grid is " + std::to_string(lx) + "x" + std::to_string(ly) + ", its attributes say " +
                         std::to_string(width) + "x" + std::to_string(height));
            // The cast makes the product a size_t: 65535 x 65535 is 4294836225, beyond a 32-bit
            // int.
            const size_t n = static_cast<size_t>(width) * height;
            gain.resize(n * lr);
            offset.resize(n * lr);
            faults.resize(n);
            r.check(nc_get_var_float(r.ncid, r.image("gain", NC_FLOAT, dy, dx, dr), gain.data()), "gain unreadable");
            r.check(nc_get_var_float(r.ncid, r.image("offset", NC_FLOAT, dy, dx, dr), offset.data()), "offset unreadable");
            r.check(nc_get_var_ubyte(r.ncid, r.image("bad_pixel", NC_UBYTE, dy, dx), faults.data()), "bad_pixel unreadable");
            limits.minResponsivity = r.dbl(NC_GLOBAL, "min_responsivity");
            limits.maxResponsivity = r.dbl(NC_GLOBAL, "max_responsivity");
            limits.maxOffsetGray = r.dbl(NC_GLOBAL, "max_offset_gray");
            limits.maxNoiseRatio = r.dbl(NC_GLOBAL, "max_noise_ratio");
            const std::string sha = r.text(NC_GLOBAL, "sha256");
            // Everything needed has been read, so the file is closed before the Correction is
            // built. The -1 tells the handler below not to close it again if the constructor or
            // the hash test throws.
            nc_close(r.ncid);
            r.ncid = -1;
            Correction c(width, height, std::move(gain), std::move(offset), std::move(faults), limits);
            // The hash is computed anew from the loaded object, so it covers what was actually
            // read. Without a sha256 attribute the comparison is skipped.
            if (!sha.empty() && sha != c.sha256()) r.refuse("its content does not match its SHA-256");
            return c;
        } catch (const std::invalid_argument &e) {
            if (r.ncid >= 0) nc_close(r.ncid);
            const std::string what = e.what();
            // Messages from refuse() begin with the name and pass unchanged; another
            // std::invalid_argument, such as one thrown while the Correction is built, gets the
            // usual beginning. For the name a.nc, "bad gain" becomes "a.nc is not a usable
            // correction: bad gain".
            if (what.rfind(name, 0) == 0) throw;
            r.ncid = -1;
            r.refuse(what);
        }
    }
}

} // namespace

// The HDF5 library under NetCDF can crash on a damaged file (its parser
// trusts what it reads): the file is read once in a child process first,
// and a crash there is a refusal here.
Correction Correction::fromBytes(const std::vector<uint8_t> &bytes, const std::string &name) {
    // The object parsed in the child is dropped: only a crash or a failure with its message comes
    // back, so the same bytes are parsed again here once the child has got through them.
    const recording::ChildCheck c = recording::checkInChild(name, [&] { parseLocked(bytes, name); });
    if (c.crashed)
        throw std::invalid_argument(name + " is not a usable correction: damaged (the NetCDF/HDF5 library failed on it: " + c.signalName +
                                    ")");
    if (c.failed) throw std::invalid_argument(c.message.empty() ? name + " is not a usable correction: it cannot be checked" : c.message);
    std::lock_guard<std::mutex> lock(recording::libraryLock());
    return parseLocked(bytes, name);
}

} // namespace qzrad
