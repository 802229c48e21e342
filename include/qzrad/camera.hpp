// One camera session on the measurement library: the two memory blocks, the
// calibration, the frames as they arrive, the gray-to-temperature tables and
// the temperature map, point measurements and the runtime parameters.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qzrad/calibration.hpp"
#include "qzrad/correction.hpp"
#include "qzrad/export.hpp"
#include "qzrad/units.hpp"

namespace qzrad {

// What the camera looks at, as the radiometry needs it. The defaults are the
// library's own (runtime parameters 19, 34 and 7 after creation).
struct QZRAD_HOST_API ObjectParams {
    double emissivity = 0.97;   // 0.01 .. 1
    double reflectedC = 20.0;   // reflected apparent temperature, degC
    double distanceM = 10.0;    // target distance, m
    bool operator==(const ObjectParams &o) const {
        return emissivity == o.emissivity && reflectedC == o.reflectedC && distanceM == o.distanceM;
    }
    bool operator!=(const ObjectParams &o) const { return !(*this == o); }
};

// Above and below the calibrated range are results, not errors.
// Held: the camera held its measurement for this frame (a hold flag of its
// information rows, e.g. while the shutter closes); no temperature (NaN).
enum class RangeStatus { InRange = 0, AboveRange = 1, BelowRange = 2, Held = 3 };
// "in range", "above range", "below range", "held".
QZRAD_HOST_API const char *rangeStatusText(RangeStatus s);

struct QZRAD_HOST_API Reading {
    int x = 0, y = 0;
    uint32_t gray = 0;               // raw gray of the pixel
    double temperatureC = 0.0;       // degC
    RangeStatus status = RangeStatus::InRange;
    double in(Unit u) const { return fromCelsius(temperatureC, u); }
};

// Frame service 3: the grays at two positions of the last frame and one gray
// the host gives (a reference it measured elsewhere), each averaged over
// frames while it stays within 30 grays of the last call's, and converted
// with the camera's object parameters. The averaging's state is in the
// record: pass the same one every frame.
struct QZRAD_HOST_API SmoothedSpots {
    // In: x, y of the first two; gray (0..16383) of the third. Out: each
    // smoothed gray, its temperature and range status.
    std::array<Reading, 3> spots;
    // The grays the last call returned, from which the next one averages.
    std::array<uint16_t, 3> previousGrays{};
};

// Frame service 7: four point temperatures smoothed over frames by a running
// mean of `length` frames; a change of `thresholdC` or more passes at once.
struct QZRAD_HOST_API TemporalSmoothing {
    std::array<Reading, 4> current;  // as just measured
    std::array<Reading, 4> smoothed; // the state, rewritten by every call
    double thresholdC = 2.0;         // degC
    uint32_t length = 4;             // frames, at least 1
};

// Settings fixed when the camera is created.
struct QZRAD_HOST_API CameraOptions {
    // Air temperature from the information rows (runtime parameter 14 = 0),
    // as a camera core reports it; false lets the library derive it from the
    // cavity temperature and the estimated warm-up rise.
    bool airFromRows = true;
    // Reserve the per-pixel size-of-source factor map.
    bool factorMap = false;
    // The table also follows the camera's internal temperatures: the base
    // gray's drift moves every gray alike, which the map follows without a
    // new table, but the detector's responsivity changes with the cavity
    // temperature as the camera warms up, and only a new table follows that.
    // The table is rebuilt when the sensor, cavity, rise-reference, zero-set
    // or optics temperature has moved by more than this (degC) since it was
    // built; infinity keeps one table for as long as its other inputs hold.
    double rebuildOnInternalChangeC = 0.05;
};

// A measurement instance and everything it needs. Move-only; the blocks are
// freed when it goes away.
//
// The library keeps one warm-up (rise-estimation) state for the whole
// process, shared by every instance: several cameras in one process that
// derive the air temperature automatically with a warm-up period set
// disturb each other's estimate. The camera warns once on standard error
// when a second such camera starts.
class QZRAD_HOST_API Camera {
public:
    Camera(const Calibration &calibration, int width, int height, CameraOptions options = {});
    ~Camera();
    Camera(Camera &&) noexcept;
    Camera &operator=(Camera &&) noexcept;
    Camera(const Camera &) = delete;
    Camera &operator=(const Camera &) = delete;

    int width() const noexcept;
    int height() const noexcept;
    // Words of one raw frame: width x (height + 2) (image, then the two
    // information rows).
    size_t frameWords() const noexcept;
    const Calibration &calibration() const;
    const CameraOptions &options() const;
    // Loads another calibration; the next frame rebuilds the tables.
    void setCalibration(const Calibration &calibration);

    // One raw frame (frameWords() words): the camera keeps a copy, runs the
    // frame's telemetry through the library and rebuilds the table when
    // something it depends on has changed (object parameters, temperature
    // range, calibration, the internal temperatures beyond
    // CameraOptions::rebuildOnInternalChangeC, or the first frame). Otherwise
    // the map follows the drift of the base gray as the library designs it. Throws
    // std::invalid_argument for a wrong size, qzrad::Error when the library
    // refuses the frame.
    void push(const uint16_t *frame, size_t words);
    void push(const std::vector<uint16_t> &frame) { push(frame.data(), frame.size()); }
    // Takes the vector over instead of copying it; the vector the camera held
    // before comes back in `frame` (so a stream can recycle its buffers).
    void pushSwap(std::vector<uint16_t> &frame);
    // The same without a copy: the camera reads the caller's words in place
    // for everything it does with this frame (its map, tables, point
    // measurements, frameData()) until the next push. The words must stay
    // alive and unchanged until then: point measurements and maps of the
    // frame taken later read them as they are at that time. lastFrame()
    // takes a copy of them at its first call.
    void pushBorrowed(const uint16_t *frame, size_t words);
    // The unit's per-pixel correction, applied to the image words of every
    // frame pushed from now on before the library sees them (the information
    // rows stay as they are; lastFrame() holds the corrected words). Frames
    // with a hold flag set (the shutter closed) are gathered and, when the
    // shutter opens again, refresh the correction's offsets, as a core does
    // after a shutter event. Throws std::invalid_argument for a correction of
    // another frame size.
    void setCorrection(const Correction &correction);
    void clearCorrection();
    // The correction in use (with its offsets as refreshed), or nullptr.
    const Correction *correction() const noexcept;
    // Takes the next `frames` frames (1 or more) as a uniform scene and
    // refreshes the offsets from them after the last one (which is already
    // corrected with the new offsets). Throws std::logic_error without a
    // correction, std::invalid_argument for fewer than one frame.
    void updateOffsetsFromUniformScene(int frames);
    // Offset refreshes so far (shutter events and requests).
    uint64_t offsetUpdates() const noexcept;
    // Frames pushed so far.
    uint64_t frameCount() const noexcept;
    // The last frame (frameWords() words); empty before the first push.
    const std::vector<uint16_t> &lastFrame() const;
    // The words of the last frame where the camera reads them (its copy, or
    // the caller's words after pushBorrowed); nullptr before the first push.
    const uint16_t *frameData() const noexcept;

    // The float map of the last frame in degC, row-major width x height,
    // with the object parameters of the camera. Computed on first use after
    // a push; NaN everywhere when the camera held the frame. Throws
    // std::logic_error before the first frame.
    const std::vector<float> &temperatureMap();
    std::vector<float> temperatureMap(Unit unit);
    // The map with other object parameters (for a region with its own
    // emissivity, reflected temperature or distance): a table built for
    // them at the same base gray as the camera's own, kept while it stays
    // valid.
    const std::vector<float> &temperatureMap(const ObjectParams &object);
    // The same maps written straight into the caller's buffer of exactly
    // width x height floats (no copy when the map was not computed yet).
    // Throws std::invalid_argument for a wrong size.
    void temperatureMapInto(float *out, size_t n);
    void temperatureMapInto(const ObjectParams &object, float *out, size_t n);
    // The camera's gray-to-temperature table (16384 entries, degC), and the
    // table temperatureMap(object) looks up (built when needed, like the map).
    const std::vector<float> &table();
    const std::vector<float> &table(const ObjectParams &object);
    // Raw grays of the last frame that the table maps inside the calibrated
    // range, for the given object: pixels with a gray below `first` are below
    // the range, above `last` above it.
    struct GrayRange { int32_t first, last; };
    GrayRange inRangeGrays(const ObjectParams &object);
    GrayRange inRangeGrays() { return inRangeGrays(object()); }
    // Table builds so far (the tool reports them).
    uint64_t tableBuilds() const noexcept;

    // Point measurement (exact conversion, QZ_Process) of the pixel (x, y) of
    // the last frame with the camera's object parameters or the given ones.
    Reading spot(int x, int y);
    Reading spot(int x, int y, const ObjectParams &object);
    // The same for many pixels in one call (xs and ys of equal length).
    std::vector<Reading> points(const std::vector<int> &xs, const std::vector<int> &ys, const ObjectParams &object);
    std::vector<Reading> points(const std::vector<int> &xs, const std::vector<int> &ys) { return points(xs, ys, object()); }
    // Converts a gray with the current measurement state.
    Reading grayToTemperature(uint32_t gray, const ObjectParams &object, int x = 0, int y = 0);
    // The gray the camera would report for an object at temperatureC.
    int32_t temperatureToGray(double temperatureC, const ObjectParams &object);

    // Object parameters of the tables and the map (runtime parameters 19,
    // 34 and 7).
    ObjectParams object() const;
    void setObject(const ObjectParams &object);
    double emissivity() const;
    void setEmissivity(double e);
    double reflectedTemperature() const;   // degC
    void setReflectedTemperature(double c);
    double distance() const;               // m
    void setDistance(double m);
    // Air temperature supplied by the host (runtime parameters 62 and 5), or
    // std::nullopt to take it from the rows again (or the automatic estimate).
    void setAirTemperature(std::optional<double> c);
    std::optional<double> airTemperatureOverride() const;
    // Air temperature the library works with now, degC.
    double airTemperature() const;
    // Relative humidity, 0..1, as the library works with it now: from the
    // information rows, unless the host sets its own, which then holds for
    // every frame until std::nullopt gives the rows theirs back (from the
    // next frame). Host air temperature and humidity take effect at once:
    // the next table and point measurement use them.
    double humidity() const;
    void setHumidity(std::optional<double> fraction);
    std::optional<double> humidityOverride() const;
    // Reference blackbody: mode 0 off, 1 base gray from the patch, 2 offset
    // correction (runtime parameters 22 to 27).
    struct ReferenceBlackbody {
        int mode = 0;
        int x = 0, y = 0;
        double temperatureC = 0.0;
        double emissivity = 1.0;
        double distanceM = 0.0;
    };
    void setReferenceBlackbody(const ReferenceBlackbody &r);
    ReferenceBlackbody referenceBlackbody() const;
    int rangeIndex() const;                // temperature range of the last frame
    int gainLevel() const;                 // runtime parameter 32
    bool highTempRange() const;            // runtime parameter 60
    // A hold flag of the last frame's information rows is set: its map is
    // NaN and its points read Held.
    bool held() const;
    // Any runtime parameter by its id (raw integer transport); setting one
    // marks the tables for a rebuild.
    void setParam(uint32_t id, int32_t value);
    int32_t param(uint32_t id) const;

    // Frame service 3 on the last frame, the record updated in place: mode 0
    // takes the grays as measured or given, 1 averages them. Throws
    // std::logic_error before the first frame, std::invalid_argument for a
    // spot outside the frame or a given gray outside 0..16383 (the record
    // untouched), qzrad::Error when the library refuses the call or finds no
    // temperature for a gray (the grays and their state are written).
    void smoothedSpots(SmoothedSpots &spots, uint32_t mode);
    // Frame service 7: each smoothed reading becomes the current one with
    // the smoothed temperature; returns whether any of the four was averaged
    // (the others jumped to their new temperature).
    bool smoothTemperatures(TemporalSmoothing &smoothing);

    // The library's handle, for calls the host library does not wrap.
    void *handle() const noexcept;

private:
    struct QZRAD_HOST_LOCAL Impl;
    QZRAD_HOST_LOCAL Impl &impl() const;
    std::unique_ptr<Impl> p_;
};

} // namespace qzrad
