// Writing a recording: the layout of docs/recording.md through the NetCDF C
// library, frame after frame, synced at least once a second.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "qzrad/counted.hpp"
#include "qzrad/error.hpp"
#include "qzrad/recording.hpp"
#include "recording_netcdf.hpp"

namespace qzrad {

// Creates a NetCDF-4 file, appends detector frames along its unlimited time dimension and closes
// it. The constructor checks the setup and lets create() define the layout, write the fixed arrays
// and sync once. Each append() then reserves disk space, writes one record per variable and syncs
// when enough frames or seconds have passed. Most library calls go through call(), which takes a
// shared lock and whose check() turns a failure into a FileError and marks the writer failed.
// After that, or after closing, usable() refuses further appends, syncs and closes.
struct RecordingWriter::Impl {
    std::string path;
    RecordingSetup setup;
    RecordingWriterOptions options;
    int ncid = -1;
    int vTime = -1, vRaw = -1, vRows = -1, vParams = -1, vTemp = -1, vUnc = -1;
    // The difference between frames and framesAtSync is the number of frames written since the
    // last sync; reserve() keeps room for them.
    uint64_t frames = 0, framesAtSync = 0;
    std::chrono::steady_clock::time_point lastSync = std::chrono::steady_clock::now();
    bool failed = false, closed = false;

    // After a failed write the HDF5 library's picture of the file (its
    // end, its metadata cache) no longer matches the disk, and flushing it
    // (at a close, or when the process exits) would write metadata that
    // points past what is there: the file would no longer open. So the
    // file's descriptor is turned read-only underneath the library: nothing
    // more reaches the file, which keeps its state of the last sync, as
    // after a kill.
    void seal() {
        std::error_code ec;
        const std::filesystem::path target = std::filesystem::canonical(path, ec);
        if (ec) return;
        for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
            std::error_code e2;
            if (std::filesystem::read_symlink(entry.path(), e2) != target || e2) continue;
            const int fd = std::stoi(entry.path().filename().string());
            // dup2 puts the read-only open under the old descriptor number, so the library still
            // holds a valid number but its later writes fail. The temporary descriptor is closed
            // again.
            const int ro = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (ro >= 0) {
                ::dup2(ro, fd);
                ::close(ro);
            }
        }
    }
    // Throws FileError for a failed NetCDF call, naming the file, what was
    // being done and the reason (the system's, when it gave one).
    void check(int status, const std::string &what, int err) {
        if (status == NC_NOERR) return;
        // Sealing happens on the first failure while the file is open. close() has already reset
        // ncid when it reports its own status, so no sealing is tried there.
        if (ncid >= 0 && !failed) seal();
        failed = true;
        std::string reason = recording::ncText(status);
        if (err != 0 && status != NC_EEXIST) reason += std::string(" (") + std::strerror(err) + ")";
        if (what == "write" || what == "sync") reason += "; the frames synced before stay readable";
        throw FileError("cannot " + what + " " + path + ": " + reason);
    }
    // Runs one NetCDF call under the library lock and hands its status to check(), which throws
    // after the lock is released. The text in what is the verb of the message and also selects the
    // remark about synced frames, so "write" and "sync" must be spelled exactly so.
    template <class F> void call(const std::string &what, F f) {
        int st, err;
        {
            std::lock_guard<std::mutex> lock(recording::libraryLock());
            // errno is cleared first and copied before the lock goes, so check() sees a value from
            // this call and not a leftover.
            errno = 0;
            st = f();
            err = errno;
        }
        check(st, what, err);
    }
    // Using a closed recording is the caller's mistake and gives logic_error; an earlier failed
    // write gives FileError. Closed is tested first, so it wins when append() has set both flags
    // after running out of space.
    void usable() const {
        if (closed) throw std::logic_error("recording " + path + " is closed");
        if (failed) throw FileError("cannot write " + path + ": an earlier write failed");
    }

    int defDim(const char *name, size_t len) {
        int id = -1;
        call("create", [&] { return nc_def_dim(ncid, name, len, &id); });
        return id;
    }
    // Defines a variable, then attaches long_name and units, which need its id. Dimensions are
    // listed slowest first, so {dTime, dY, dX} stores a frame row by row.
    int defVar(const char *name, nc_type type, std::initializer_list<int> dims, const char *longName, const char *units) {
        int id = -1;
        const std::vector<int> d(dims);
        call("create", [&] { return nc_def_var(ncid, name, type, static_cast<int>(d.size()), d.data(), &id); });
        text(id, "long_name", longName);
        text(id, "units", units);
        return id;
    }
    void text(int var, const char *name, const std::string &value) {
        call("create", [&] { return nc_put_att_text(ncid, var, name, value.size(), value.data()); });
    }
    void number(int var, const char *name, double v) {
        call("create", [&] { return nc_put_att_double(ncid, var, name, NC_DOUBLE, 1, &v); });
    }
    void integer(int var, const char *name, int v) {
        call("create", [&] { return nc_put_att_int(ncid, var, name, NC_INT, 1, &v); });
    }
    // One frame per chunk, shuffled and deflated.
    void frameChunks(int var, size_t rows, size_t cols) {
        // The chunk matches what append() writes at once, so a frame is compressed once and can be
        // read back without its neighbours. Deflate level 0 leaves it uncompressed, and as whole
        // frames are written, prefilling would be wasted work.
        const size_t chunk[3] = {1, rows, cols};
        call("create", [&] { return nc_def_var_chunking(ncid, var, NC_CHUNKED, chunk); });
        if (options.deflateLevel > 0) call("create", [&] { return nc_def_var_deflate(ncid, var, 1, 1, options.deflateLevel); });
        call("create", [&] { return nc_def_var_fill(ncid, var, NC_NOFILL, nullptr); });
    }
    // Groups kSeriesChunk frames in one chunk, because a chunk per frame would be tiny for a
    // handful of values.
    void seriesChunks(int var, size_t cols) {
        const size_t chunk[2] = {recording::kSeriesChunk, cols};
        call("create", [&] { return nc_def_var_chunking(ncid, var, NC_CHUNKED, chunk); });
    }

    // Disk space is reserved ahead of the NetCDF library's writes, so that
    // a full disk (or a file size limit) shows here, while the file is
    // whole, and not in the middle of an HDF5 write or flush: reserved is
    // enough for every frame up to the next sync plus the sync itself, so
    // the recording can still be synced and closed with every frame
    // appended before.
    int reserveFd = -1;
    // reserved is the end offset asked for so far, and syncedSize the file's size at the last
    // sync. frameBytes is an estimate on the high side for one frame: at 640x480 without maps or
    // parameters, 616960 raw bytes plus 2 percent plus 4096 make 633395.
    uint64_t reserved = 0, syncedSize = 0, frameBytes = 0;
    static constexpr uint64_t kSlack = 1u << 20;   // metadata of a sync and the close

    uint64_t fileSize() const {
        struct stat st {};
        return reserveFd >= 0 && ::fstat(reserveFd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    }
    // Reserves room for one more frame; false (errno set) when the disk
    // cannot give it.
    bool reserve() {
        // Without the second descriptor the recording goes on unreserved.
        if (reserveFd < 0) return true;
        // Counted from the last sync, since later frames may still sit in the library's cache.
        // With 5 frames since then, need is syncedSize plus 6 frameBytes plus 1 MiB.
        const uint64_t need = syncedSize + (frames - framesAtSync + 1) * frameBytes + kSlack;
        if (need <= reserved) return true;
        // Eight extra frames keep fallocate from running on each append. If nothing is synced in
        // between, the first reservation covers appends 1 to 9 and the tenth reserves again.
        const uint64_t target = need + 8 * frameBytes;
        // A file size limit (RLIMIT_FSIZE) is a full disk for this file.
        struct rlimit lim {};
        if (::getrlimit(RLIMIT_FSIZE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY && target > lim.rlim_cur) {
            errno = EFBIG;
            return false;
        }
        // The blocks are reserved without changing the file's size, which
        // stays the library's own.
        if (::fallocate(reserveFd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(target)) != 0 && errno != EOPNOTSUPP) return false;
        // Also reached when the filesystem has no fallocate (EOPNOTSUPP): nothing is reserved
        // then, but the recording goes on and the same range is not asked for again.
        reserved = target;
        return true;
    }

    void create();
    void sync() {
        call("sync", [&] { return nc_sync(ncid); });
        // call() throws on failure, so these marks move only after nc_sync has succeeded.
        framesAtSync = frames;
        lastSync = std::chrono::steady_clock::now();
        syncedSize = fileSize();
    }
};

// Builds the file in one pass: dimensions, variables and attributes first, then nc_enddef, then
// the arrays that stay the same for the whole recording. The ids of optional parts stay at -1 when
// they are left out. A failure throws and leaves closing the file to the constructor.
void RecordingWriter::Impl::create() {
    const RecordingSetup &s = setup;
    const size_t w = static_cast<size_t>(s.width), h = static_cast<size_t>(s.height);
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) throw FileError("cannot write " + path + ": it is a folder");
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty() && !std::filesystem::is_directory(parent, ec))
        throw FileError("cannot write " + path + ": folder " + parent.string() + " does not exist");
    call("create", [&] { return nc_create(path.c_str(), NC_NETCDF4 | NC_CLOBBER, &ncid); });

    const int dTime = defDim("time", NC_UNLIMITED), dY = defDim("y", h), dX = defDim("x", w), dRow = defDim("info_row", 2);
    const int dCal = defDim("calibration_byte", s.calibration.size());
    int dParam = -1;
    // NetCDF reads a length of 0 as NC_UNLIMITED, so an empty parameter list gets no dimension.
    // dParam at -1 then skips the host_param variables here and their data further down.
    if (!s.hostParams.empty()) dParam = defDim("host_param", s.hostParams.size());

    // Taken once, because the units of time and the start_time attribute must name the same
    // moment.
    const std::string start = s.startTime.empty() ? recording::utcNow() : s.startTime;
    vTime = defVar("time", NC_DOUBLE, {dTime}, "time of the frame", ("seconds since " + start).c_str());
    text(vTime, "standard_name", "time");
    text(vTime, "axis", "T");
    text(vTime, "calendar", "standard");
    {
        // With NaN as fill value, a record whose frame data was written but whose time was not
        // reads as NaN and not as a plausible time.
        const double nan = std::nan("");
        call("create", [&] { return nc_def_var_fill(ncid, vTime, 0, &nan); });
        const size_t chunk = recording::kSeriesChunk;
        call("create", [&] { return nc_def_var_chunking(ncid, vTime, NC_CHUNKED, &chunk); });
    }
    const int vY = defVar("y", NC_INT, {dY}, "pixel row", "1");
    const int vX = defVar("x", NC_INT, {dX}, "pixel column", "1");
    text(vY, "axis", "Y");
    text(vX, "axis", "X");
    vRaw = defVar("raw", NC_USHORT, {dTime, dY, dX}, "raw detector gray", "1");
    frameChunks(vRaw, h, w);
    vRows = defVar("info_rows", NC_USHORT, {dTime, dRow, dX}, "information rows of the frame, verbatim", "1");
    frameChunks(vRows, 2, w);
    int vPid = -1, vPname = -1, vPunit = -1, vPscale = -1;
    if (dParam >= 0) {
        vPid = defVar("host_param", NC_INT, {dParam}, "runtime parameter number", "1");
        vPname = defVar("host_param_name", NC_STRING, {dParam}, "runtime parameter name", "1");
        vPunit = defVar("host_param_unit", NC_STRING, {dParam}, "unit of the scaled runtime parameter", "1");
        vPscale = defVar("host_param_scale", NC_DOUBLE, {dParam}, "value in host_param_unit per stored integer", "1");
        vParams = defVar("host_param_value", NC_INT, {dTime, dParam}, "runtime parameter the host set for the frame (integer transport)", "1");
        seriesChunks(vParams, s.hostParams.size());
        call("create", [&] { return nc_def_var_fill(ncid, vParams, NC_NOFILL, nullptr); });
    }
    const int vCal = defVar("calibration", NC_UBYTE, {dCal}, "calibration block as loaded into the camera", "1");
    // The bytes themselves are stored unchanged; parsing them here supplies hash, model, version
    // and form as readable attributes.
    Calibration cal = Calibration::fromBytes(s.calibration);
    text(vCal, "sha256", cal.sha256());
    text(vCal, "model", cal.info().model);
    integer(vCal, "version", static_cast<int>(cal.info().version));
    text(vCal, "form", calibFormName(cal.info().form));
    int vGain = -1, vOffset = -1, vFault = -1;
    if (s.correction) {
        const Correction &c = *s.correction;
        const int dRange = defDim("correction_range", static_cast<size_t>(c.ranges()));
        vGain = defVar("correction_gain", NC_FLOAT, {dRange, dY, dX}, "per-pixel gain of the correction, per temperature range", "1");
        vOffset = defVar("correction_offset", NC_FLOAT, {dRange, dY, dX}, "per-pixel offset of the correction, per temperature range", "1");
        vFault = defVar("correction_fault", NC_UBYTE, {dY, dX}, "why a pixel is replaced by its neighbours", "1");
        for (int v : {vGain, vOffset, vFault}) {
            // A fixed level 1 with shuffle, independent of options.deflateLevel.
            call("create", [&] { return nc_def_var_deflate(ncid, v, 1, 1, 1); });
        }
        text(vGain, "sha256", c.sha256());
        text(vGain, "comment", "corrected gray = round(correction_gain x raw + correction_offset), held to 0..16383");
        // CF pairs flag_values with the words of flag_meanings by position: 0 good, 1 dead, 2 hot,
        // 3 flickering. The two lists must change together.
        const unsigned char flags[4] = {0, 1, 2, 3};
        call("create", [&] { return nc_put_att_uchar(ncid, vFault, "flag_values", NC_UBYTE, 4, flags); });
        text(vFault, "flag_meanings", "good dead hot flickering");
        const CorrectionLimits &l = c.limits();
        number(vFault, "min_responsivity", l.minResponsivity);
        number(vFault, "max_responsivity", l.maxResponsivity);
        number(vFault, "max_offset", l.maxOffsetGray);
        number(vFault, "max_noise_ratio", l.maxNoiseRatio);
        if (s.uniformSceneFrames > 0) integer(NC_GLOBAL, "uniform_scene_frames", s.uniformSceneFrames);
    }
    if (s.temperature) {
        vTemp = defVar("temperature", NC_FLOAT, {dTime, dY, dX}, "object temperature", "degC");
        frameChunks(vTemp, h, w);
        number(vTemp, "emissivity", s.object.emissivity);
        number(vTemp, "reflected_temperature", s.object.reflectedC);
        number(vTemp, "distance", s.object.distanceM);
    }
    if (s.uncertainty) {
        vUnc = defVar("uncertainty", NC_FLOAT, {dTime, dY, dX}, "standard uncertainty of the temperature (k=1)", "K");
        frameChunks(vUnc, h, w);
    }

    text(NC_GLOBAL, "Conventions", "CF-1.10");
    text(NC_GLOBAL, "title", "qzrad radiometric recording");
    text(NC_GLOBAL, "history", recording::utcNow() + " " + (s.history.empty() ? std::string("qzrad") : s.history));
    text(NC_GLOBAL, "source", s.source.empty() ? std::string("unknown") : s.source);
    text(NC_GLOBAL, "qzrad_format", recording::kFormat);
    integer(NC_GLOBAL, "qzrad_format_version", recording::kFormatVersion);
    integer(NC_GLOBAL, "width", s.width);
    integer(NC_GLOBAL, "height", s.height);
    number(NC_GLOBAL, "frame_rate", s.frameRate);
    text(NC_GLOBAL, "start_time", start);
    number(NC_GLOBAL, "emissivity", s.object.emissivity);
    number(NC_GLOBAL, "reflected_temperature", s.object.reflectedC);
    number(NC_GLOBAL, "distance", s.object.distanceM);
    if (s.airTemperatureC) number(NC_GLOBAL, "air_temperature", *s.airTemperatureC);
    if (s.humidity) number(NC_GLOBAL, "humidity", *s.humidity);
    if (s.referenceBlackbody.mode != 0) {
        const Camera::ReferenceBlackbody &r = s.referenceBlackbody;
        // The order is fixed (mode, x, y, temperature, emissivity, distance), as a reader has
        // nothing but the position to tell the six numbers apart.
        const double v[6] = {double(r.mode), double(r.x), double(r.y), r.temperatureC, r.emissivity, r.distanceM};
        call("create", [&] { return nc_put_att_double(ncid, NC_GLOBAL, "reference_blackbody", NC_DOUBLE, 6, v); });
    }
    text(NC_GLOBAL, "measurement_setup", s.measurementSetup.empty() ? std::string("[]") : s.measurementSetup);
    text(NC_GLOBAL, "percentiles", nlohmann::json(s.percentiles).dump());
    text(NC_GLOBAL, "unit", s.unit);
    text(NC_GLOBAL, "provenance", provenanceJson(s.provenance));
    // close() replaces this with "closed", so a file that still says "open" is being written or
    // was interrupted.
    text(NC_GLOBAL, "recording_state", "open");
    call("create", [&] { return nc_enddef(ncid); });

    // One run 0, 1, 2, ... as long as the larger side serves both axes, since nc_put_var_int takes
    // as many values as the variable holds. At 640x480, y uses the first 480 of the 640.
    std::vector<int> idx(std::max(w, h));
    for (size_t i = 0; i < idx.size(); ++i) idx[i] = static_cast<int>(i);
    call("write", [&] { return nc_put_var_int(ncid, vY, idx.data()); });
    call("write", [&] { return nc_put_var_int(ncid, vX, idx.data()); });
    call("write", [&] { return nc_put_var_uchar(ncid, vCal, s.calibration.data()); });
    if (s.correction) {
        call("write", [&] { return nc_put_var_float(ncid, vGain, s.correction->gain().data()); });
        call("write", [&] { return nc_put_var_float(ncid, vOffset, s.correction->offset().data()); });
        call("write", [&] { return nc_put_var_uchar(ncid, vFault, s.correction->faults().data()); });
    }
    if (dParam >= 0) {
        std::vector<int> ids;
        std::vector<std::string> names, units;
        std::vector<double> scales;
        for (uint32_t id : s.hostParams) {
            const HostParamInfo info = hostParamInfo(id);
            ids.push_back(static_cast<int>(id));
            names.push_back(info.name);
            units.push_back(info.unit);
            scales.push_back(info.scale);
        }
        // The pointers are taken in a second loop, once names and units have stopped growing. A
        // push_back can move the strings, and short ones may keep their text inside the object, so
        // pointers taken earlier could dangle.
        std::vector<const char *> np, up;
        for (size_t i = 0; i < ids.size(); ++i) {
            np.push_back(names[i].c_str());
            up.push_back(units[i].c_str());
        }
        call("write", [&] { return nc_put_var_int(ncid, vPid, ids.data()); });
        call("write", [&] { return nc_put_var_string(ncid, vPname, np.data()); });
        call("write", [&] { return nc_put_var_string(ncid, vPunit, up.data()); });
        call("write", [&] { return nc_put_var_double(ncid, vPscale, scales.data()); });
    }
    // Compressed frames can come out a little larger than raw ones.
    frameBytes = (w * (h + 2) * 2 + (s.temperature ? w * h * 4 : 0) + (s.uncertainty ? w * h * 4 : 0)) * 102 / 100 + 4096 +
                 s.hostParams.size() * 4;
    // This second descriptor serves to reserve, measure and truncate; no data is written through
    // it. It has to be open before sync(), which measures the file through it and so gives the
    // first reserve() its starting size.
    reserveFd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    sync();
}

// Checks the setup before any file is touched, so that a bad argument cannot overwrite an existing
// recording: create() opens with NC_CLOBBER. The setup is copied, and append() later checks frames
// against that copy.
RecordingWriter::RecordingWriter(const std::string &path, const RecordingSetup &setup, RecordingWriterOptions options)
    : p_(std::make_unique<Impl>()) {
    if (setup.width < 32 || setup.height < 32 || setup.width > 65535 || setup.height > 65535)
        throw std::invalid_argument("recording frame size " + std::to_string(setup.width) + "x" + std::to_string(setup.height) +
                                    " is outside 32..65535 pixels each way");
    if (!(setup.frameRate >= 0.0 && std::isfinite(setup.frameRate))) throw std::invalid_argument("recording frame rate must be 0 or above");
    if (options.deflateLevel < 0 || options.deflateLevel > 9) throw std::invalid_argument("deflate level must be 0..9");
    for (uint32_t id : setup.hostParams)
        if (id < 1 || id > 62) throw std::invalid_argument("runtime parameter " + std::to_string(id) + " is outside 1..62");
    if (!nlohmann::json::accept(setup.measurementSetup.empty() ? "[]" : setup.measurementSetup))
        throw std::invalid_argument("recording measurement setup is not JSON");
    if (const Correction *c = setup.correction.get(); c && (c->width() != setup.width || c->height() != setup.height))
        throw std::invalid_argument("a " + std::to_string(c->width()) + "x" + std::to_string(c->height()) + " correction does not fit " +
                                    std::to_string(setup.width) + "x" + std::to_string(setup.height) + " frames");
    if (setup.uniformSceneFrames < 0 || (setup.uniformSceneFrames > 0 && !setup.correction))
        throw std::invalid_argument("an offset update from a uniform scene needs a correction (and a frame count of 1 or more)");
    p_->path = path;
    p_->setup = setup;
    p_->options = options;
    try {
        p_->create();
    } catch (...) {
        // The destructor does not run when a constructor throws, so the NetCDF handle is closed
        // here. The status is ignored because the first failure is the one rethrown.
        if (p_->ncid >= 0) {
            std::lock_guard<std::mutex> lock(recording::libraryLock());
            nc_close(p_->ncid);
        }
        p_->ncid = -1;
        throw;
    }
}

RecordingWriter::~RecordingWriter() {
    // After a failure the file stays as it was at the last sync: it is not
    // closed (a close would flush what the failure left behind).
    if (p_ && p_->ncid >= 0 && !p_->closed && !p_->failed) {
        // A destructor must not throw, so a failure here goes unreported; a caller who needs to
        // know calls close() first.
        try {
            close();
        } catch (...) {
        }
    }
    if (p_ && p_->reserveFd >= 0) ::close(p_->reserveFd);
}

// Takes one frame as h image rows followed by 2 information rows, with its time, parameters and
// maps. Arguments are checked before anything is written, so an invalid_argument leaves the
// recording usable. A failed write does not: call() marks the writer failed, and the frame stays
// uncounted.
void RecordingWriter::append(const uint16_t *frame, size_t words, double timeS, const std::vector<int32_t> &hostParams,
                             const float *temperature, const float *uncertainty) {
    Impl &p = *p_;
    p.usable();
    const size_t w = static_cast<size_t>(p.setup.width), h = static_cast<size_t>(p.setup.height);
    // At 640x480 a frame is 640 x 482 = 308480 words, and its information rows start at word
    // 307200.
    if (frame == nullptr || words != w * (h + 2))
        throw std::invalid_argument("recording frame of " + std::to_string(words) + " words, not " + std::to_string(w) + " x (" +
                                    std::to_string(h) + " + 2)");
    if (!std::isfinite(timeS)) throw std::invalid_argument("recording frame time must be finite");
    if (hostParams.size() != p.setup.hostParams.size())
        throw std::invalid_argument("recording frame with " + std::to_string(hostParams.size()) + " runtime parameters, not " +
                                    std::to_string(p.setup.hostParams.size()));
    // A missing map would leave undefined values, as these variables are not prefilled. A map the
    // recording has no variable for is ignored.
    if ((p.vTemp >= 0 && temperature == nullptr) || (p.vUnc >= 0 && uncertainty == nullptr))
        throw std::invalid_argument("the recording holds temperature (and uncertainty) maps: give one with every frame");
    if (!p.reserve()) {
        // Out of space before this frame: the frames so far are closed
        // into a whole recording, and the failure is reported.
        const int err = errno;
        const uint64_t n = p.frames;
        // If closing fails as well, the lack of space is still the error reported; err was copied
        // first because close() overwrites errno.
        try {
            close();
        } catch (const FileError &) {
        }
        p.failed = true;
        throw FileError("cannot write " + p.path + ": " + std::strerror(err) + " (the recording is closed with the " +
                        counted(n, "frame") + " before)");
    }
    const size_t f = static_cast<size_t>(p.frames);
    {
        const size_t start[3] = {f, 0, 0}, count[3] = {1, h, w};
        p.call("write", [&] { return nc_put_vara_ushort(p.ncid, p.vRaw, start, count, frame); });
        const size_t rc[3] = {1, 2, w};
        p.call("write", [&] { return nc_put_vara_ushort(p.ncid, p.vRows, start, rc, frame + w * h); });
        if (p.vTemp >= 0) p.call("write", [&] { return nc_put_vara_float(p.ncid, p.vTemp, start, count, temperature); });
        if (p.vUnc >= 0) p.call("write", [&] { return nc_put_vara_float(p.ncid, p.vUnc, start, count, uncertainty); });
    }
    if (p.vParams >= 0) {
        const size_t start[2] = {f, 0}, count[2] = {1, hostParams.size()};
        p.call("write", [&] { return nc_put_vara_int(p.ncid, p.vParams, start, count, hostParams.data()); });
    }
    // The time last: a frame counts once its time is there.
    p.call("write", [&] { return nc_put_var1_double(p.ncid, p.vTime, &f, &timeS); });
    ++p.frames;
    const auto now = std::chrono::steady_clock::now();
    // Both limits are looked at only when a frame arrives, so a pause in the frames also pauses
    // syncing unless sync() is called. With syncFrames at 0, each append syncs.
    if (p.frames - p.framesAtSync >= p.options.syncFrames ||
        std::chrono::duration<double>(now - p.lastSync).count() >= p.options.syncSeconds)
        p.sync();
}

void RecordingWriter::sync() {
    p_->usable();
    p_->sync();
}

// Marks the recording closed, closes the file and gives back unused space. The status of nc_close
// is checked last, so that a failure is thrown only after the second descriptor is closed too. A
// second call throws logic_error.
void RecordingWriter::close() {
    Impl &p = *p_;
    p.usable();
    p.call("write", [&] { return nc_put_att_text(p.ncid, NC_GLOBAL, "recording_state", 6, "closed"); });
    const int id = p.ncid;
    int st, err;
    {
        std::lock_guard<std::mutex> lock(recording::libraryLock());
        errno = 0;
        st = nc_close(id);
        err = errno;
    }
    // Reset before check(), which would otherwise try to seal a file the library has been told to
    // close. closed is set even if nc_close failed, so the destructor does not try again.
    p.ncid = -1;
    p.closed = true;
    // What was reserved beyond the file's end goes back to the disk.
    if (p.reserveFd >= 0 && st == NC_NOERR) {
        // Measured after nc_close, which can still lengthen the file; an earlier size could cut
        // off its end.
        const uint64_t size = p.fileSize();
        if (::ftruncate(p.reserveFd, static_cast<off_t>(size)) != 0) {
        }
    }
    if (p.reserveFd >= 0) ::close(p.reserveFd);
    p.reserveFd = -1;
    p.check(st, "close", err);
}

uint64_t RecordingWriter::frames() const noexcept { return p_->frames; }
const std::string &RecordingWriter::path() const noexcept { return p_->path; }

} // namespace qzrad
