// Radiometric recordings: a NetCDF-4 (CF-1.10) file that holds a
// measurement whole (docs/recording.md describes the format). A
// RecordingWriter writes one frame after frame, syncing it at least once a
// second so that a writer killed on the way leaves a readable file; a
// Recording reads and checks one and gives random access to its frames; a
// RecordingSource replays one as a FrameSource and sets each frame's runtime
// parameters on the camera.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "qzrad/calibration.hpp"
#include "qzrad/camera.hpp"
#include "qzrad/export.hpp"
#include "qzrad/frame_source.hpp"
#include "qzrad/output_file.hpp"

namespace qzrad {

namespace recording {
struct FileAccess;
class ReadAhead;
}

// A file given as a recording that is damaged or is not one; the message
// names the file and what is wrong ("rec.nc: variable raw is float, not
// uint16").
class QZRAD_HOST_API RecordingError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// A runtime parameter as the host sets it (the library's integer transport).
struct QZRAD_HOST_API HostParamValue {
    uint32_t id = 0;
    int32_t value = 0;
    bool operator==(const HostParamValue &o) const { return id == o.id && value == o.value; }
};

// What the recording says of a runtime parameter: "curOptTemp", "degC",
// 0.001 (value in the unit = integer x scale). Unknown numbers read
// "runtime parameter N", "1", 1.
struct QZRAD_HOST_API HostParamInfo {
    uint32_t id = 0;
    std::string name, unit;
    double scale = 1.0;
};
QZRAD_HOST_API HostParamInfo hostParamInfo(uint32_t id);

// Everything of a recording but its frames.
struct QZRAD_HOST_API RecordingSetup {
    int width = 0, height = 0;
    double frameRate = 0.0;              // frames per second the source states, 0 none
    std::vector<uint8_t> calibration;    // the block as given to the camera
    ObjectParams object;
    std::optional<double> airTemperatureC;   // set by the host, else from the rows
    std::optional<double> humidity;          // fraction, set by the host
    Camera::ReferenceBlackbody referenceBlackbody;   // mode 0: not in use
    // Runtime parameters the host sets per frame, in the order of
    // RecordingWriter::append's values.
    std::vector<uint32_t> hostParams;
    // Regions, isotherms and rules: a JSON list of documents in the form
    // of a --rois file (parseMeasurementSetup); "[]" for none.
    std::string measurementSetup = "[]";
    std::vector<double> percentiles;
    std::string unit = "C";
    Provenance provenance;
    std::string source;       // "simulated core, scenario warm-up"
    std::string history;      // the command that wrote it
    std::string startTime;    // ISO 8601 UTC of the first frame; empty: now
    bool temperature = false, uncertainty = false;   // optional float maps
    // The unit's per-pixel correction the camera applied to the raw grays
    // (as it was before the first frame), or none. The raw frames are kept
    // as the camera gave them; a replay applies it again.
    std::shared_ptr<const Correction> correction;
    // Frames of a uniform scene (a lens cap) at the start that refreshed the
    // correction's offsets (Camera::updateOffsetsFromUniformScene), 0: none.
    int uniformSceneFrames = 0;
};

// The camera as the setup says: calibration, object parameters, air
// temperature, humidity, reference blackbody, the correction and its offset
// update from a uniform scene (not yet the per-frame runtime parameters:
// RecordingSource sets those). Throws what Camera does.
QZRAD_HOST_API void configureCamera(Camera &camera, const RecordingSetup &setup);

struct QZRAD_HOST_API RecordingWriterOptions {
    int deflateLevel = 1;          // 1..9 with the shuffle filter; 0: stored as they are (fastest to read back)
    double syncSeconds = 1.0;      // nc_sync at least this often (wall time)
    uint64_t syncFrames = 256;     // and at least every this many frames
};

// Writes a recording frame after frame. The file is created at once (an
// existing file is replaced) and is readable at every sync; close() marks it
// closed. Every failure (unwritable folder, full disk) throws FileError
// naming the file and the reason; the frames synced before stay readable,
// and after a failure every further call throws.
class QZRAD_HOST_API RecordingWriter {
public:
    RecordingWriter(const std::string &path, const RecordingSetup &setup, RecordingWriterOptions options = {});
    ~RecordingWriter();   // closes the file when close() was not called (errors ignored)
    RecordingWriter(const RecordingWriter &) = delete;
    RecordingWriter &operator=(const RecordingWriter &) = delete;

    // One raw frame (width x (height + 2) words), its time in seconds since
    // the start, the values of setup.hostParams for it (same order and
    // count) and, when the setup asks for them, width x height floats of
    // temperature and uncertainty. Throws std::invalid_argument for wrong
    // sizes, a time that is not finite, or a missing map.
    void append(const uint16_t *frame, size_t words, double timeS, const std::vector<int32_t> &hostParams = {},
                const float *temperature = nullptr, const float *uncertainty = nullptr);
    void append(const std::vector<uint16_t> &frame, double timeS, const std::vector<int32_t> &hostParams = {}) {
        append(frame.data(), frame.size(), timeS, hostParams);
    }
    // Makes everything appended so far durable and readable.
    void sync();
    // Syncs, marks the recording closed and closes it. Throws FileError.
    void close();
    uint64_t frames() const noexcept;
    const std::string &path() const noexcept;

private:
    struct QZRAD_HOST_LOCAL Impl;
    std::unique_ptr<Impl> p_;
};

// How a recording is checked when it is opened. The HDF5 library under the
// NetCDF library can crash on a damaged file; Isolated first opens and
// checks it (and reads its first and last frames) in a child process
// (fork), so that such a file is refused with a RecordingError instead.
// InProcess skips that, for a process that must not fork (one whose other
// threads may be inside the NetCDF library at the time) and files it trusts.
enum class RecordingCheck { Isolated, InProcess };

// A recording opened for reading, checked whole when it is opened: throws
// RecordingError naming what is wrong, FileError when it cannot be read.
// Not safe for use from several threads at once (the NetCDF library is not).
class QZRAD_HOST_API Recording {
public:
    explicit Recording(const std::string &path, RecordingCheck check = RecordingCheck::Isolated);
    // A recording held in memory (nc_open_mem); `name` names it in messages.
    static Recording fromMemory(const void *data, size_t bytes, const std::string &name = "recording in memory",
                                RecordingCheck check = RecordingCheck::Isolated);
    ~Recording();
    Recording(Recording &&) noexcept;
    Recording &operator=(Recording &&) noexcept;

    const std::string &path() const noexcept;
    uint64_t frames() const noexcept;
    int width() const noexcept;
    int height() const noexcept;
    size_t frameWords() const noexcept;   // width x (height + 2)
    const RecordingSetup &setup() const noexcept;
    // The calibration block, loaded and checked against its SHA-256.
    const Calibration &calibration() const noexcept;
    // The correction the frames were measured with (checked against its
    // SHA-256), or nullptr for a recording without one.
    const Correction *correction() const noexcept;
    const std::vector<double> &times() const noexcept;   // seconds since the start
    bool hasTemperature() const noexcept;
    bool hasUncertainty() const noexcept;
    bool closed() const noexcept;   // false: the writer did not close it

    // Frame i as the camera takes it (image, then the two information rows).
    // Throws std::out_of_range, RecordingError when the frame cannot be read.
    void frame(uint64_t i, std::vector<uint16_t> &words) const;
    std::vector<uint16_t> frame(uint64_t i) const;
    // The runtime parameters in force for frame i (setup().hostParams).
    std::vector<HostParamValue> hostParams(uint64_t i) const;
    // The recorded temperature map of frame i (degC), width x height.
    std::vector<float> temperature(uint64_t i) const;
    std::vector<float> uncertainty(uint64_t i) const;

private:
    friend struct recording::FileAccess;
    Recording();
    struct QZRAD_HOST_LOCAL Impl;
    QZRAD_HOST_LOCAL static void readFrame(const Impl &p, uint64_t i, std::vector<uint16_t> &words);
    std::unique_ptr<Impl> p_;
};

// Replays a recording frame by frame (looping on request). Attached to a
// camera, next() first sets on it the runtime parameters that frame i was
// recorded with (only those that differ: each marks the tables for a
// rebuild), so the frame it returns is measured as it was live.
//
// The frames of a recording file are read ahead of next(): `threads`
// threads (0: up to 6, one fewer than the cores) inflate the next few frames
// while the caller maps the last, so a compressed recording replays about
// as fast as a raw file. The frames are the ones Recording::frame returns,
// word for word; a recording in memory, or a file laid out otherwise than
// this library writes it, is read through Recording::frame on the calling
// thread.
class QZRAD_HOST_API RecordingSource : public FrameSource {
public:
    explicit RecordingSource(std::shared_ptr<const Recording> recording, bool loop = false, uint64_t first = 0,
                             unsigned threads = 0);
    ~RecordingSource() override;
    bool next(std::vector<uint16_t> &frame) override;
    std::optional<uint64_t> size() const override { return recording_->frames(); }
    double frameRate() const override { return recording_->setup().frameRate; }
    std::string name() const override { return recording_->path(); }

    void attach(Camera *camera) noexcept { camera_ = camera; }
    // Sets frame i's runtime parameters on the camera (what next() does).
    void apply(Camera &camera, uint64_t i) const;
    // The index of the frame next() returned last.
    uint64_t index() const noexcept { return last_; }
    const Recording &recording() const noexcept { return *recording_; }
    // Threads reading ahead; 0 when the frames are read on the calling thread.
    unsigned readAheadThreads() const noexcept;

private:
    std::shared_ptr<const Recording> recording_;
    std::unique_ptr<recording::ReadAhead> readAhead_;   // after recording_: it goes first
    bool loop_;
    uint64_t next_, last_ = 0;
    Camera *camera_ = nullptr;
};

} // namespace qzrad
