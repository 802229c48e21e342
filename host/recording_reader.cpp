// Reading a recording: every dimension, variable and attribute is checked
// when it is opened, so that a damaged or foreign file is refused with a
// message naming what is wrong before any frame is used.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include <nlohmann/json.hpp>

#include "qzrad/counted.hpp"
#include "qzrad/error.hpp"
#include "qzrad/recording.hpp"
#include "qzrad/region_text.hpp"
#include "recording_netcdf.hpp"

#include <netcdf_mem.h>

namespace qzrad {

namespace {

// Gives var, text and the other checks a word for the type found, so a refusal can read "is int16,
// not uint16". Types defined inside the file have no fixed constant and fall to the default.
const char *typeName(nc_type t) {
    switch (t) {
    case NC_BYTE: return "int8";
    case NC_UBYTE: return "uint8";
    case NC_CHAR: return "char";
    case NC_SHORT: return "int16";
    case NC_USHORT: return "uint16";
    case NC_INT: return "int32";
    case NC_UINT: return "uint32";
    case NC_INT64: return "int64";
    case NC_UINT64: return "uint64";
    case NC_FLOAT: return "float";
    case NC_DOUBLE: return "double";
    case NC_STRING: return "string";
    default: return "a user-defined type";
    }
}

} // namespace

struct Recording::Impl {
    std::string path;
    std::vector<uint8_t> memory;   // the file, for a recording in memory
    uint64_t fileBytes = 0;
    uint64_t device = 0, inode = 0;   // of the file opened
    // Stays -1 until nc_open succeeds; the destructor uses that to tell whether there is a handle
    // to close.
    int ncid = -1;
    RecordingSetup setup;
    std::unique_ptr<Calibration> calibration;
    // After load this holds exactly `frames` entries, cut at the first time that is not finite.
    std::vector<double> times;
    // Stored frame after frame: the value of parameter k in frame i is at i * hostParams.size() +
    // k. With 3 parameters, frame 2 and k = 1 give index 7.
    std::vector<int32_t> params;   // frames x hostParams
    uint64_t frames = 0;
    // NetCDF variable ids kept for the later frame reads. vTemp and vUnc remain -1 when the file
    // holds no such maps, and the accessors test for that.
    int vRaw = -1, vRows = -1, vTemp = -1, vUnc = -1;
    bool closed = false;
    bool inChild = false;   // the checking child: it holds the lock already

    // Runs also when load has refused the file after the handle was opened. It takes the library
    // lock itself, so an Impl must not be destroyed by a thread that already holds that lock. The
    // body runs before the members go, so `memory` still exists while the library closes a file
    // held in it.
    ~Impl() {
        if (ncid >= 0) {
            std::lock_guard<std::mutex> lock(recording::libraryLock());
            nc_close(ncid);
        }
    }

    // Each message starts with the path and a colon; openIsolated looks for that prefix when it
    // passes on a message from the child.
    [[noreturn]] void refuse(const std::string &what) const { throw RecordingError(path + ": " + what); }
    void nc(int status, const std::string &what) const {
        if (status != NC_NOERR) refuse(what + ": " + recording::ncText(status));
    }

    // A missing optional dimension returns -1 and leaves `len` as the caller set it, so callers
    // start it at 0. Lengths are not judged here; load does that for each dimension.
    int dim(const char *name, size_t &len, bool required = true) {
        int id = -1;
        if (nc_inq_dimid(ncid, name, &id) != NC_NOERR) {
            if (!required) return -1;
            refuse(std::string("dimension ") + name + " is missing");
        }
        nc(nc_inq_dimlen(ncid, id, &len), std::string("dimension ") + name);
        return id;
    }
    // The variable `name` of `type` on exactly the dimensions `dims`.
    int var(const char *name, nc_type type, std::initializer_list<int> dims, bool required = true) {
        // `required` only excuses absence. An optional variable that is present with the wrong
        // type or shape is still refused.
        int id = -1;
        if (nc_inq_varid(ncid, name, &id) != NC_NOERR) {
            if (!required) return -1;
            refuse(std::string("variable ") + name + " is missing");
        }
        nc_type t;
        int nd = 0;
        nc(nc_inq_var(ncid, id, nullptr, &t, &nd, nullptr, nullptr), std::string("variable ") + name);
        if (t != type) refuse(std::string("variable ") + name + " is " + typeName(t) + ", not " + typeName(type));
        const std::vector<int> want(dims);
        if (nd != static_cast<int>(want.size()))
            refuse(std::string("variable ") + name + " has " + std::to_string(nd) + " dimensions, not " + std::to_string(want.size()));
        // The ids are compared in order, so raw stored as (time, x, y) is refused although it has
        // the same three dimensions. The reads pass start and count in the order (time, y, x), and
        // the whole-variable reads pass no buffer length, so this match is what keeps them within
        // the vectors sized from the dimensions.
        std::vector<int> got(static_cast<size_t>(nd));
        nc(nc_inq_vardimid(ncid, id, got.data()), std::string("variable ") + name);
        if (got != want) refuse(std::string("variable ") + name + " has the wrong dimensions (shape)");
        return id;
    }
    bool hasAtt(int v, const char *name) const { return nc_inq_attid(ncid, v, name, nullptr) == NC_NOERR; }
    // A missing optional attribute gives an empty string, the same as one that is present but
    // empty. Callers put their defaults in place of either.
    std::string text(int v, const char *name, bool required = true) const {
        nc_type t;
        size_t len = 0;
        if (nc_inq_att(ncid, v, name, &t, &len) != NC_NOERR) {
            if (!required) return {};
            refuse(std::string("attribute ") + name + " is missing");
        }
        if (t != NC_CHAR) refuse(std::string("attribute ") + name + " is " + typeName(t) + ", not text");
        // The length comes from the file, so it is bounded to 64 MiB before a string of that size
        // is allocated.
        if (len > (64u << 20)) refuse(std::string("attribute ") + name + " is too long");
        std::string s(len, '\0');
        // Trailing NUL characters, as left by writers that store the C terminator, are dropped
        // below; otherwise comparisons such as the one with "closed" would fail.
        if (len) nc(nc_get_att_text(ncid, v, name, s.data()), std::string("attribute ") + name);
        while (!s.empty() && s.back() == '\0') s.pop_back();
        return s;
    }
    // Accepts any numeric type, since the library converts to double, but the count must be
    // exactly n. An integer attribute 640 and a double 640.0 read alike.
    std::vector<double> numbers(int v, const char *name, size_t n) const {
        nc_type t;
        size_t len = 0;
        if (nc_inq_att(ncid, v, name, &t, &len) != NC_NOERR) refuse(std::string("attribute ") + name + " is missing");
        if (t == NC_CHAR || t == NC_STRING || len != n)
            refuse(std::string("attribute ") + name + " must be " + counted(n, "number"));
        std::vector<double> d(n);
        nc(nc_get_att_double(ncid, v, name, d.data()), std::string("attribute ") + name);
        // Refusing NaN and infinity here lets load use plain range tests and casts on the values
        // it gets.
        for (double x : d)
            if (!std::isfinite(x)) refuse(std::string("attribute ") + name + " is not a finite number");
        return d;
    }
    double number(int v, const char *name) const { return numbers(v, name, 1)[0]; }

    void load();
    void open();
    void openIsolated();
};

// Fills setup, calibration, times and params in an order that matters: the format is identified
// first, sizes are settled before buffers are made from them, and object parameters and unit are
// known before the measurement setup is parsed. A refusal part way leaves the Impl half filled,
// and the exception keeps it from becoming a usable Recording.
void Recording::Impl::load() {
    // Read as optional so that a NetCDF-4 file of some other kind gets this message rather than
    // one about a missing attribute.
    if (text(NC_GLOBAL, "qzrad_format", false) != recording::kFormat)
        refuse("another NetCDF file, not a qzrad recording (no qzrad_format = \"qzrad recording\" attribute)");
    const double version = number(NC_GLOBAL, "qzrad_format_version");
    if (version != recording::kFormatVersion)
        refuse("format version " + std::to_string(static_cast<long long>(version)) + " is not one this reader knows (1)");

    size_t nT = 0, nY = 0, nX = 0, nRow = 0, nCal = 0, nParam = 0;
    const int dTime = dim("time", nT), dY = dim("y", nY), dX = dim("x", nX), dRow = dim("info_row", nRow);
    const int dCal = dim("calibration_byte", nCal);
    const int dParam = dim("host_param", nParam, false);
    RecordingSetup &s = setup;
    // Read as doubles so that a value such as 640.5 or 70000 is seen and refused before the casts
    // to int below, which would otherwise hide the fraction.
    const double w = number(NC_GLOBAL, "width"), h = number(NC_GLOBAL, "height");
    if (!(w >= 32 && w <= 65535 && h >= 32 && h <= 65535) || w != std::floor(w) || h != std::floor(h))
        refuse("frame size " + std::to_string(w) + " x " + std::to_string(h) + " is outside 32..65535 pixels each way");
    s.width = static_cast<int>(w);
    s.height = static_cast<int>(h);
    if (nX != static_cast<size_t>(s.width) || nY != static_cast<size_t>(s.height))
        refuse("dimensions x and y (" + std::to_string(nX) + " x " + std::to_string(nY) + ") differ from width and height (" +
               std::to_string(s.width) + " x " + std::to_string(s.height) + ")");
    if (nRow != 2) refuse("dimension info_row has length " + std::to_string(nRow) + ", not 2");

    // The variables are checked against the dimension ids just found. The two optional maps give
    // -1 when absent, which later becomes the temperature and uncertainty flags.
    const int vTime = var("time", NC_DOUBLE, {dTime});
    vRaw = var("raw", NC_USHORT, {dTime, dY, dX});
    vRows = var("info_rows", NC_USHORT, {dTime, dRow, dX});
    vTemp = var("temperature", NC_FLOAT, {dTime, dY, dX}, false);
    vUnc = var("uncertainty", NC_FLOAT, {dTime, dY, dX}, false);
    const int vCal = var("calibration", NC_UBYTE, {dCal});
    const std::string units = text(vTime, "units");
    if (units.rfind("seconds since ", 0) != 0) refuse("variable time has units \"" + units + "\", not \"seconds since <start>\"");

    // Frames: those whose time was written (the writer writes it last).
    // The times are stored uncompressed, 8 bytes each: a length the file
    // cannot hold is damage, not a reason to allocate.
    if (nT > fileBytes / 8) refuse("dimension time claims " + std::to_string(nT) + " frames, more than the file can hold");
    // The check above bounds this allocation: a file of 4096 bytes can claim at most 512 times.
    times.resize(nT);
    if (nT) nc(nc_get_var_double(ncid, vTime, times.data()), "variable time cannot be read");
    // Only the leading run of finite times counts. Times 0, 0.04, NaN, 0.12 give 2 frames; the
    // fourth is not used, because frame indexes must stay without gaps.
    size_t n = 0;
    while (n < nT && std::isfinite(times[n])) ++n;
    times.resize(n);
    frames = n;

    // The calibration block, as loaded, against its SHA-256.
    if (nCal == 0 || nCal > Calibration::kMaxBytes) refuse("calibration block of " + std::to_string(nCal) + " bytes");
    // The bytes stay in the setup as stored, beside the Calibration parsed from them.
    s.calibration.resize(nCal);
    nc(nc_get_var_uchar(ncid, vCal, s.calibration.data()), "variable calibration cannot be read");
    try {
        calibration = std::make_unique<Calibration>(Calibration::fromBytes(s.calibration));
    } catch (const std::exception &e) {
        refuse(std::string("calibration block refused: ") + e.what());
    }
    const std::string sha = text(vCal, "sha256");
    if (sha != calibration->sha256())
        refuse("calibration block does not match its SHA-256 (recorded " + sha + ", block " + calibration->sha256() + ")");

    // The unit's correction, when the frames were measured with one.
    size_t nRange = 0;
    // This dimension alone decides whether a correction is read; without it setup.correction stays
    // null and correction() returns nullptr.
    const int dRange = dim("correction_range", nRange, false);
    if (dRange >= 0) {
        if (nRange < 1 || nRange > 5) refuse("dimension correction_range has length " + std::to_string(nRange) + ", not 1..5");
        const int vGain = var("correction_gain", NC_FLOAT, {dRange, dY, dX});
        const int vOffset = var("correction_offset", NC_FLOAT, {dRange, dY, dX});
        const int vFault = var("correction_fault", NC_UBYTE, {dY, dX});
        // One gain and one offset per pixel for each range: 3 ranges of 640 x 480 pixels make
        // 921600 floats in each vector. The fault map has a single layer for all ranges.
        const size_t pixels = nX * nY;
        std::vector<float> gain(nRange * pixels), offset(nRange * pixels);
        std::vector<uint8_t> faults(pixels);
        nc(nc_get_var_float(ncid, vGain, gain.data()), "variable correction_gain cannot be read");
        nc(nc_get_var_float(ncid, vOffset, offset.data()), "variable correction_offset cannot be read");
        nc(nc_get_var_uchar(ncid, vFault, faults.data()), "variable correction_fault cannot be read");
        // The limits are attributes of the fault variable, while the digest checked below is an
        // attribute of the gain variable.
        CorrectionLimits limits;
        limits.minResponsivity = number(vFault, "min_responsivity");
        limits.maxResponsivity = number(vFault, "max_responsivity");
        limits.maxOffsetGray = number(vFault, "max_offset");
        limits.maxNoiseRatio = number(vFault, "max_noise_ratio");
        try {
            // The three vectors are moved into the Correction and must not be used after this
            // call.
            s.correction = std::make_shared<const Correction>(s.width, s.height, std::move(gain), std::move(offset), std::move(faults), limits);
        } catch (const std::exception &e) {
            refuse(std::string("correction refused: ") + e.what());
        }
        const std::string sha = text(vGain, "sha256");
        if (sha != s.correction->sha256())
            refuse("correction does not match its SHA-256 (recorded " + sha + ", correction " + s.correction->sha256() + ")");
        if (hasAtt(NC_GLOBAL, "uniform_scene_frames")) {
            const double n = number(NC_GLOBAL, "uniform_scene_frames");
            if (!(n >= 1 && n <= 1e6) || n != std::floor(n)) refuse("uniform_scene_frames is not a frame count of 1..1000000");
            s.uniformSceneFrames = static_cast<int>(n);
        }
    } else if (int stray = -1; nc_inq_varid(ncid, "correction_gain", &stray) == NC_NOERR) {
        // Without the dimension the branch above is skipped, so a gain variable left on its own
        // would go unnoticed and the frames would pass as having no correction.
        refuse("variable correction_gain without dimension correction_range");
    }

    // Runtime parameters per frame.
    if (nParam > 62) refuse("dimension host_param has length " + std::to_string(nParam) + ", more than the 62 runtime parameters");
    if (dParam >= 0 && nParam > 0) {
        const int vId = var("host_param", NC_INT, {dParam});
        const int vVal = var("host_param_value", NC_INT, {dTime, dParam});
        std::vector<int> ids(nParam);
        nc(nc_get_var_int(ncid, vId, ids.data()), "variable host_param cannot be read");
        // Catches an id listed twice, which would give one parameter two values in the same frame.
        std::set<int> seen;
        for (int id : ids) {
            if (id < 1 || id > 62) refuse("host_param holds runtime parameter " + std::to_string(id) + ", outside 1..62");
            if (!seen.insert(id).second) refuse("host_param holds runtime parameter " + std::to_string(id) + " twice");
            s.hostParams.push_back(static_cast<uint32_t>(id));
        }
        // Sized by the frames that count, not by the length of the time dimension, so only the
        // rows of those frames are read. With nT = 100 and 98 finite times, 98 rows are fetched.
        params.resize(frames * nParam);
        if (frames) {
            const size_t start[2] = {0, 0}, count[2] = {frames, nParam};
            nc(nc_get_vara_int(ncid, vVal, start, count, params.data()), "variable host_param_value cannot be read");
        }
    }

    s.frameRate = number(NC_GLOBAL, "frame_rate");
    // NaN would slip through both comparisons, but number() has refused it already.
    if (s.frameRate < 0 || s.frameRate > 10000) refuse("frame_rate is outside 0..10000");
    s.object.emissivity = number(NC_GLOBAL, "emissivity");
    s.object.reflectedC = number(NC_GLOBAL, "reflected_temperature");
    s.object.distanceM = number(NC_GLOBAL, "distance");
    if (!(s.object.emissivity >= 0.01 && s.object.emissivity <= 1.0)) refuse("emissivity is outside 0.01..1");
    if (!(s.object.reflectedC >= -273.15 && s.object.reflectedC <= 2000)) refuse("reflected_temperature is outside -273.15..2000 degC");
    if (!(s.object.distanceM >= 0 && s.object.distanceM <= 100000)) refuse("distance is outside 0..100000 m");
    // Air temperature and humidity are optional; absent ones keep the setup's initial state
    // instead of a made-up number.
    if (hasAtt(NC_GLOBAL, "air_temperature")) s.airTemperatureC = number(NC_GLOBAL, "air_temperature");
    if (hasAtt(NC_GLOBAL, "humidity")) {
        s.humidity = number(NC_GLOBAL, "humidity");
        if (*s.humidity < 0 || *s.humidity > 1) refuse("humidity is outside 0..1");
    }
    if (hasAtt(NC_GLOBAL, "reference_blackbody")) {
        const std::vector<double> r = numbers(NC_GLOBAL, "reference_blackbody", 6);
        // Position and mode are tested as doubles before the casts. In a frame 640 wide, column
        // 639 passes and 640 is refused.
        if (!(r[0] >= 0 && r[0] <= 2 && r[1] >= 0 && r[1] < w && r[2] >= 0 && r[2] < h))
            refuse("reference_blackbody: mode must be 0..2 and the patch inside the frame");
        s.referenceBlackbody = {static_cast<int>(r[0]), static_cast<int>(r[1]), static_cast<int>(r[2]), r[3], r[4], r[5]};
    }
    s.unit = text(NC_GLOBAL, "unit", false);
    if (s.unit.empty()) s.unit = "C";
    // Parsed to refuse an unknown unit now, and needed again below to read the measurement
    // documents; the setup itself keeps the text.
    Unit unit;
    try {
        unit = parseUnit(s.unit);
    } catch (const std::exception &e) {
        refuse(std::string("unit: ") + e.what());
    }
    s.measurementSetup = text(NC_GLOBAL, "measurement_setup", false);
    if (s.measurementSetup.empty()) s.measurementSetup = "[]";
    try {
        const nlohmann::json docs = nlohmann::json::parse(s.measurementSetup);
        if (!docs.is_array()) throw std::invalid_argument("not a list of documents");
        // Regions of all documents are gathered so that validateRegions sees them together. They
        // are dropped afterwards: this pass only proves that the stored text can be used, and the
        // setup keeps that text.
        std::vector<Region> regions;
        for (const nlohmann::json &d : docs) {
            // Depends on s.object and unit having been filled above, so those steps must stay
            // ahead of this one.
            MeasurementSetup m = parseMeasurementSetup(d.dump(), "measurement_setup", s.object, unit);
            regions.insert(regions.end(), m.regions.begin(), m.regions.end());
        }
        validateRegions(regions, s.width, s.height);
    } catch (const std::exception &e) {
        refuse(std::string("attribute measurement_setup: ") + e.what());
    }
    try {
        const std::string list = text(NC_GLOBAL, "percentiles", false);
        const nlohmann::json pc = nlohmann::json::parse(list.empty() ? "[]" : list);
        if (!pc.is_array()) throw std::invalid_argument("not a list");
        for (const nlohmann::json &v : pc) {
            // The type is tested first, since get<double> throws on a string. 95 is accepted; 101
            // and "95" are refused.
            if (!v.is_number() || !(v.get<double>() >= 0 && v.get<double>() <= 100)) throw std::invalid_argument("not a percentile");
            s.percentiles.push_back(v.get<double>());
        }
    } catch (const std::exception &e) {
        refuse(std::string("attribute percentiles: ") + e.what());
    }
    const std::string prov = text(NC_GLOBAL, "provenance", false);
    if (!prov.empty()) {
        try {
            s.provenance = provenanceFromJson(prov);
        } catch (const std::exception &e) {
            refuse(std::string("attribute provenance: ") + e.what());
        }
    }
    s.source = text(NC_GLOBAL, "source", false);
    s.history = text(NC_GLOBAL, "history", false);
    // The prefix was checked when the units were read, so the 14 characters can be cut off without
    // running past the end.
    s.startTime = units.substr(std::strlen("seconds since "));
    s.temperature = vTemp >= 0;
    s.uncertainty = vUnc >= 0;
    // A missing or different state is not a refusal: the recording opens with the frames counted
    // above and closed() returns false.
    closed = text(NC_GLOBAL, "recording_state", false) == "closed";
}

// An empty shell for fromMemory to fill; the accessors have nothing valid to return until open has
// run.
Recording::Recording() : p_(std::make_unique<Impl>()) {}

namespace {

// Classic NetCDF files (and anything else that is not HDF5) are told apart
// by their first bytes before the NetCDF library parses them.
void checkSignature(const std::string &name, const unsigned char *b, size_t n) {
    // Looked for at the very start only, so an HDF5 file whose signature comes after a user block
    // is refused as well.
    static const unsigned char hdf5[8] = {0x89, 'H', 'D', 'F', '\r', '\n', 0x1a, '\n'};
    if (n >= 8 && std::memcmp(b, hdf5, 8) == 0) return;
    if (n >= 4 && b[0] == 'C' && b[1] == 'D' && b[2] == 'F' && (b[3] == 1 || b[3] == 2 || b[3] == 5))
        throw RecordingError(name + ": another NetCDF file (classic format), not a qzrad recording (NetCDF-4)");
    // Comes after the classic test, so a 5-byte piece of a classic file is still named as classic,
    // while any other input under 8 bytes is reported as truncated.
    if (n < 8) throw RecordingError(name + ": truncated or empty (" + std::to_string(n) + " bytes), not a recording");
    throw RecordingError(name + ": not a NetCDF-4 file");
}

} // namespace

// The caller holds the library lock.
void Recording::Impl::open() {
    // An empty `memory` means a file on disk. For nc_open_mem the buffer has to outlive the
    // handle; it belongs to the Impl, which stays in place when a Recording is moved.
    const int st = memory.empty() ? nc_open(path.c_str(), NC_NOWRITE, &ncid)
                                  : nc_open_mem(path.c_str(), NC_NOWRITE, memory.size(), memory.data(), &ncid);
    if (st != NC_NOERR) {
        // Keeps the destructor from closing a handle that was never opened.
        ncid = -1;
        refuse("cannot be opened as NetCDF-4 (damaged or truncated?): " + recording::ncText(st));
    }
    load();
}

// The HDF5 library can crash on a damaged file (its parser trusts what it
// reads). The recording is therefore first opened and checked, and its first
// and last frames read, in a child process: a crash there is a refusal
// here, and only a file that passed is opened in this process.
void Recording::Impl::openIsolated() {
    const recording::ChildCheck c = recording::checkInChild(path, [&] {
        // Makes readFrame skip the library lock, which is not recursive and is already held here.
        // The flag is set in the child's copy of the Impl, so in this process it remains false.
        inChild = true;
        open();
        if (frames > 0) {
            std::vector<uint16_t> words;
            Recording::readFrame(*this, 0, words);
            Recording::readFrame(*this, frames - 1, words);
        }
    });
    if (c.crashed) refuse("damaged: the NetCDF/HDF5 library failed on it (" + c.signalName + ")");
    // A message from refuse in the child already begins with the path; sending it through refuse
    // again would give "a.nc: a.nc: ...".
    if (c.failed) {
        if (c.message.rfind(path + ": ", 0) == 0) throw RecordingError(c.message);
        refuse(c.message.empty() ? std::string("cannot be checked") : c.message);
    }
    // What the child loaded stays in its own address space, so the file is opened and checked
    // again to fill this Impl.
    std::lock_guard<std::mutex> lock(recording::libraryLock());
    open();
}

Recording::Recording(const std::string &path, RecordingCheck check) : p_(std::make_unique<Impl>()) {
    p_->path = path;
    {
        std::ifstream in(path, std::ios::binary);
        if (!in) throw FileError("cannot open " + path + ": " + std::strerror(errno));
        // gcount gives the bytes really read, so a file shorter than 8 bytes is judged by its true
        // length and not by the zero padding.
        unsigned char b[8] = {};
        in.read(reinterpret_cast<char *>(b), 8);
        checkSignature(path, b, static_cast<size_t>(in.gcount()));
    }
    std::error_code ec;
    // Must be set before open, because load uses it to bound the time dimension.
    p_->fileBytes = std::filesystem::file_size(path, ec);
    if (ec) throw FileError("cannot read the size of " + path + ": " + ec.message());
    struct stat st {};
    // If this fails, inode stays 0 and sameFile answers false; opening goes on regardless.
    if (::stat(path.c_str(), &st) == 0) {
        p_->device = static_cast<uint64_t>(st.st_dev);
        p_->inode = static_cast<uint64_t>(st.st_ino);
    }
    if (check == RecordingCheck::Isolated) p_->openIsolated();
    else {
        // The guard's scope ends before p_ is destroyed when open throws. Were it still held then,
        // ~Impl would wait for a lock its own thread has.
        std::lock_guard<std::mutex> lock(recording::libraryLock());
        p_->open();
    }
}

Recording Recording::fromMemory(const void *data, size_t bytes, const std::string &name, RecordingCheck check) {
    Recording r;
    r.p_->path = name;
    // Done before the copy, and it also ensures at least 8 bytes, so `memory` is never empty for a
    // recording in memory. Both open and FileAccess rely on that to tell the two kinds apart.
    checkSignature(name, static_cast<const unsigned char *>(data), bytes);
    // The data is copied, so the caller may release its buffer once this returns.
    r.p_->memory.assign(static_cast<const uint8_t *>(data), static_cast<const uint8_t *>(data) + bytes);
    r.p_->fileBytes = bytes;
    if (check == RecordingCheck::Isolated) r.p_->openIsolated();
    else {
        std::lock_guard<std::mutex> lock(recording::libraryLock());
        r.p_->open();
    }
    return r;
}

Recording::~Recording() = default;
Recording::Recording(Recording &&) noexcept = default;
Recording &Recording::operator=(Recording &&) noexcept = default;

const std::string &Recording::path() const noexcept { return p_->path; }
uint64_t Recording::frames() const noexcept { return p_->frames; }
int Recording::width() const noexcept { return p_->setup.width; }
int Recording::height() const noexcept { return p_->setup.height; }
// The image and its two information rows: 640 x 480 pixels give 640 * 482 = 308480 words.
size_t Recording::frameWords() const noexcept {
    return static_cast<size_t>(p_->setup.width) * (static_cast<size_t>(p_->setup.height) + 2);
}
const RecordingSetup &Recording::setup() const noexcept { return p_->setup; }
const Calibration &Recording::calibration() const noexcept { return *p_->calibration; }
const Correction *Recording::correction() const noexcept { return p_->setup.correction.get(); }
const std::vector<double> &Recording::times() const noexcept { return p_->times; }
bool Recording::hasTemperature() const noexcept { return p_->vTemp >= 0; }
bool Recording::hasUncertainty() const noexcept { return p_->vUnc >= 0; }
bool Recording::closed() const noexcept { return p_->closed; }

namespace {

// Throws for any index on an empty recording, since frames() is then 0.
void checkIndex(const Recording &r, uint64_t i) {
    if (i >= r.frames())
        throw std::out_of_range("frame " + std::to_string(i) + " of " + r.path() + ": it has " + counted(r.frames(), "frame"));
}

} // namespace

// Takes the Impl so that the check in the child can use it before a Recording is complete. It does
// not test the index; callers must pass i below frames. A vector reused between calls keeps its
// storage.
void Recording::readFrame(const Impl &p, uint64_t i, std::vector<uint16_t> &words) {
    const size_t w = static_cast<size_t>(p.setup.width), h = static_cast<size_t>(p.setup.height);
    words.resize(w * (h + 2));
    const size_t start[3] = {static_cast<size_t>(i), 0, 0}, count[3] = {1, h, w}, rows[3] = {1, 2, w};
    // Locked only outside the child. Both reads run under one hold, and the lock is released if
    // either of them throws.
    std::unique_lock<std::mutex> lock(recording::libraryLock(), std::defer_lock);
    if (!p.inChild) lock.lock();
    p.nc(nc_get_vara_ushort(p.ncid, p.vRaw, start, count, words.data()), "frame " + std::to_string(i) + " cannot be read");
    // The information rows follow the image directly: for 640 x 480 they start at word 307200.
    p.nc(nc_get_vara_ushort(p.ncid, p.vRows, start, rows, words.data() + w * h),
         "information rows of frame " + std::to_string(i) + " cannot be read");
}

void Recording::frame(uint64_t i, std::vector<uint16_t> &words) const {
    checkIndex(*this, i);
    readFrame(*p_, i, words);
}

std::vector<uint16_t> Recording::frame(uint64_t i) const {
    std::vector<uint16_t> words;
    frame(i, words);
    return words;
}

// Returns an id and value pair for each recorded parameter, in the order of setup().hostParams, or
// an empty list when the file records none. The values are in memory since load, so no library
// lock is needed.
std::vector<HostParamValue> Recording::hostParams(uint64_t i) const {
    checkIndex(*this, i);
    const std::vector<uint32_t> &ids = p_->setup.hostParams;
    std::vector<HostParamValue> v;
    for (size_t k = 0; k < ids.size(); ++k) v.push_back({ids[k], p_->params[static_cast<size_t>(i) * ids.size() + k]});
    return v;
}

namespace {

// Shared by temperature() and uncertainty(). The index is checked first, so a bad index is
// reported as out of range even when the recording has no such maps.
std::vector<float> floatFrame(const Recording &r, int ncid, int var, uint64_t i, const char *name) {
    checkIndex(r, i);
    // Asking for maps that are absent counts as a caller's error; hasTemperature() and
    // hasUncertainty() tell beforehand.
    if (var < 0) throw std::logic_error(r.path() + " holds no " + name + " maps");
    std::vector<float> map(static_cast<size_t>(r.width()) * static_cast<size_t>(r.height()));
    const size_t start[3] = {static_cast<size_t>(i), 0, 0}, count[3] = {1, static_cast<size_t>(r.height()), static_cast<size_t>(r.width())};
    int st;
    {
        std::lock_guard<std::mutex> lock(recording::libraryLock());
        st = nc_get_vara_float(ncid, var, start, count, map.data());
    }
    if (st != NC_NOERR) throw RecordingError(r.path() + ": " + name + " of frame " + std::to_string(i) + " cannot be read: " + nc_strerror(st));
    return map;
}

} // namespace

namespace recording {

// One mutex for the whole process and not one per recording, because the NetCDF and HDF5 libraries
// keep global state that calls on different files share. It is created on first use and is not
// recursive, so a thread holding it must not call frame(), temperature() or uncertainty().
std::mutex &libraryLock() {
    static std::mutex m;
    return m;
}

bool FileAccess::inMemory(const Recording &r) { return !r.p_->memory.empty(); }
// False for a recording in memory and when the inode could not be read on opening; otherwise
// device and inode must both match, since inode numbers repeat across file systems.
bool FileAccess::sameFile(const Recording &r, uint64_t device, uint64_t inode) {
    return r.p_->memory.empty() && r.p_->inode != 0 && r.p_->device == device && r.p_->inode == inode;
}

} // namespace recording

std::vector<float> Recording::temperature(uint64_t i) const { return floatFrame(*this, p_->ncid, p_->vTemp, i, "temperature"); }
std::vector<float> Recording::uncertainty(uint64_t i) const { return floatFrame(*this, p_->ncid, p_->vUnc, i, "uncertainty"); }

} // namespace qzrad
