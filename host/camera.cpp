/*
 * Turns raw sensor frames into temperatures by driving one instance of the measurement library per
 * camera. The constructor loads the calibration, a push hands a frame to the library, and
 * afterFrame() then decides whether the gray-to-temperature tables are out of date. Tables are
 * built lazily, at the first request after something marked them dirty, and the maps made from
 * them are cached by frame number. Point readings go to the library directly, without a table. The
 * object parameters exist twice, as the camera's own and as what the instance holds now, and
 * useObject() keeps the two in step. Impl puts no lock around this state, so calls on one camera
 * must not overlap.
 */
#include "qzrad/camera.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <stdexcept>

#include "instance.hpp"
#include "qzrad.h"
#include "qzrad/error.hpp"

namespace qzrad {

namespace {

// Runtime parameter ids the camera uses.
enum : uint32_t {
    // Parameters 1, 2, 3 and 16 are read back in telemetry code steps, while the optics
    // temperature (21) is in milli-degC; internalTemps() brings them to one unit.
    kSensorTemp = 1,
    kHepRefTemp = 2,
    kCavTemp = 3,
    kAtmTemp = 5,       // milli-degC
    // A humidity fraction is multiplied by 100000: 0.45 is 45 percent and is stored as 45000.
    kHumidity = 6,      // milli-percent
    kDistance = 7,      // mm
    kSubRange = 11,
    kRange = 12,
    kAutoAtm = 14,
    // Either hold flag alone is enough to set Impl::held.
    kHold1 = 17,
    kHold2 = 18,
    kTableEmiss = 19,   // x1000
    kRefBBFlag = 22,
    kRefBBPosX = 23,
    kRefBBPosY = 24,
    kRefBBTemp = 25,    // milli-degC
    kRefBBEmiss = 26,   // x1000
    kRefBBDistance = 27, // mm
    kZeroSetTemp = 16,
    kOptTemp = 21,      // milli-degC
    kRiseEstPeriod = 29,
    kGainLevel = 32,
    kTableRefTemp = 34, // milli-degC
    kHighTempRange = 60,
    kExtAtm = 62,
};

// One entry for each 14-bit gray, 0 to 16383, so a frame word within that scale is directly an
// index.
constexpr int kTableEntries = 16384;
// Stands for "at no frame". Zero would not do, since the frame count itself starts there.
constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();

// Rounds to the nearest step with halves away from zero: -20.0006 degC becomes -20001. The limits
// in checkObject() keep the product inside 32 bits, as 100000 m gives 100000000.
int32_t milli(double v) { return static_cast<int32_t>(std::lround(v * 1000.0)); }

// A point record carries its temperature also as degC x 10000 in 32 bits.
constexpr double kMaxPointC = 200000.0;

// The conditions are negated so that a NaN, for which every comparison is false, is refused too.
void checkObject(const ObjectParams &o) {
    if (!(o.emissivity >= 0.01 && o.emissivity <= 1.0))
        throw std::invalid_argument("emissivity must be 0.01..1, not " + std::to_string(o.emissivity));
    if (!(o.reflectedC >= -273.15 && o.reflectedC <= 2000.0))
        throw std::invalid_argument("reflected temperature must be -273.15..2000 degC, not " + std::to_string(o.reflectedC));
    if (!(o.distanceM >= 0.0 && o.distanceM <= 100000.0))
        throw std::invalid_argument("distance must be 0..100000 m, not " + std::to_string(o.distanceM));
}

// Above and below range are results a reading can carry; another failing status becomes an
// exception that names the call.
RangeStatus rangeOf(int32_t status, const char *call) {
    switch (status) {
    case QZ_OK: return RangeStatus::InRange;
    case QZ_ERR_ABOVE_RANGE: return RangeStatus::AboveRange;
    case QZ_ERR_BELOW_RANGE: return RangeStatus::BelowRange;
    default: throw Error(status, call);
    }
}

// Process-wide: cameras that derive the air temperature automatically with
// a warm-up period share the library's one rise-estimation state.
std::atomic<int> gWarmupCameras{0};
// Limits the warning to one per process, however often a second camera joins.
std::once_flag gWarmupWarning;

// Marks a point the library did not write (a hold flag stopped the pass).
constexpr int32_t kUnwritten = 1;

} // namespace

const char *rangeStatusText(RangeStatus s) {
    switch (s) {
    case RangeStatus::AboveRange: return "above range";
    case RangeStatus::BelowRange: return "below range";
    case RangeStatus::Held: return "held";
    default: return "in range";
    }
}

// The whole state of a camera behind one pointer. Moving a Camera moves the pointer, so references
// into Impl stay good across a move, and a null pointer marks a camera that was moved from.
struct Camera::Impl {
    // One gray-to-temperature table for one set of object parameters, with the map last computed
    // from it. The map is current when mapFrame equals the frame count.
    struct Table {
        ObjectParams object;
        std::vector<float> entries;
        std::vector<float> map;
        uint64_t mapFrame = kNever;
    };

    detail::Instance inst;
    Calibration calibration;
    int width, height;
    CameraOptions options;
    // Two buffers that trade places: push() copies into spare and pushSwap() exchanges it with
    // frame, so once both have a frame's size no new memory is needed.
    std::vector<uint16_t> frame, spare;
    // The words of the last frame: frame.data(), or the caller's words after
    // pushBorrowed (then `frame` is filled only when lastFrame() asks).
    const uint16_t *words = nullptr;
    // While this is set, words points into the caller's memory, which has to stay alive and
    // unchanged until the next push or a call of lastFrame().
    bool borrowed = false;
    // Counts the frames the library accepted and doubles as the stamp of tables and maps.
    uint64_t frames = 0;
    ObjectParams object;           // of the camera's own table and map
    ObjectParams inInstance;       // what parameters 19, 34 and 7 hold now
    std::optional<double> airOverride;
    std::optional<double> humidityOverride;
    // The atmosphere changed since the library last worked out the
    // transmittance and the base gray (a host air temperature or humidity).
    bool refreshNeeded = false;
    Table main;
    std::vector<Table> extra;      // tables for other object parameters
    // May lag behind frames: a table built at frame 10 still serves frame 15 if nothing it depends
    // on changed.
    uint64_t builtAtFrame = kNever; // every table was built at this frame
    // Means the tables must be rebuilt before their next use. Setters raise it instead of
    // building, so several changes in a row cost one build.
    bool dirty = true;
    int32_t builtRange = -1, builtSub = -1;
    uint64_t builds = 0;
    bool held = false;             // a hold flag of the last frame is set
    double codeScale = 1.0;        // degC per telemetry code step of the calibration
    std::array<double, 5> builtInternal{};  // internal temperatures at the build, degC
    // Whether this camera is included in gWarmupCameras, so that it is taken out once and not
    // twice.
    bool warmupCounted = false;
    std::optional<Correction> correction;
    std::optional<OffsetAccumulator> uniform;   // frames of a uniform scene gathered so far
    // Counts down by one for each frame passing through correct(); zero means no request is open.
    int uniformRequested = 0;                  // frames still to take on request
    int uniformRange = 0;                      // temperature range of the gathered frames
    uint64_t offsetUpdates = 0;
    // Corrects a frame the camera owns before the library sees it, after
    // gathering it for an offset update when the shutter is closed (or on
    // request).
    void correct(uint16_t *words);

    Impl(const Calibration &cal, int w, int h, const CameraOptions &o)
        : inst(w, h, o.factorMap), calibration(cal), width(w), height(h), options(o) {}

    void *handle() const { return inst.handle(); }
    // What follows a frame: the count, the host humidity, the hold flags,
    // whether the tables must be rebuilt.
    void afterFrame();

    // Writes straight to the library and leaves dirty, inInstance and the overrides alone; the
    // caller must update those that depend on the parameter.
    void set(uint32_t id, int32_t value) {
        QZ_ParamRec rec{id, value};
        const int32_t s = QZ_SetConfig(handle(), QZ_CFG_SET_PARAM, &rec, sizeof rec);
        if (s != QZ_OK)
            throw Error(s, "QZ_SetConfig(1, parameter " + std::to_string(id) + " = " + std::to_string(value) + ")");
    }
    int32_t get(uint32_t id) const {
        QZ_ParamRec rec{id, 0};
        const int32_t s = QZ_GetConfig(handle(), QZ_GET_PARAM, &rec, sizeof rec);
        if (s != QZ_OK) throw Error(s, "QZ_GetConfig(1, parameter " + std::to_string(id) + ")");
        return rec.paramValue;
    }

    // Brings parameters 19, 34 and 7 to the object's values. A new distance
    // needs the instance's transmittance refreshed before a table is built
    // from it: a temperature-to-gray pass does that without touching the
    // gain level.
    void useObject(const ObjectParams &o) {
        // Skips three library calls when the instance already holds these values, which is the
        // usual case on both sides of a build of the main table.
        if (o == inInstance) return;
        set(kTableEmiss, milli(o.emissivity));
        set(kTableRefTemp, milli(o.reflectedC));
        // Compared before inInstance is overwritten, or the change of distance would be lost.
        const bool newDistance = o.distanceM != inInstance.distanceM;
        set(kDistance, milli(o.distanceM));
        // Must come before refresh(), which takes its distance from inInstance.
        inInstance = o;
        if (newDistance) refresh();
    }

    // A temperature-to-gray pass brings the response coefficients, the base
    // gray and the transmittance up to date from the parameters as they
    // are, without touching the gain level.
    void refresh() {
        if (frames == 0) return;
        // The point is a dummy: 20 degC at emissivity 1, with its result thrown away. What counts
        // is that the library recalculates its internal values during the pass.
        QZ_MeasPoint p{};
        p.temp = 20.0f;
        p.emiss = 1.0f;
        p.refTemp = 20.0f;
        p.distance = static_cast<float>(inInstance.distanceM);
        check(QZ_Process(handle(), QZ_MODE_TEMP2GRAY, &p, 1), "QZ_Process(1, transmittance refresh)");
    }

    // Lends the instance to the table's object for the time of the build and then gives it back to
    // the camera's own. The library reads these parameters from the instance, so they cannot be
    // passed with the call.
    void build(Table &t) {
        useObject(t.object);
        // The flag is cleared after refresh() has returned, so an exception there leaves the
        // refresh due for the next build.
        if (refreshNeeded) {
            refresh();
            refreshNeeded = false;
        }
        t.entries.assign(kTableEntries, 0.0f);
        QZ_TableOutput out{};
        out.table = t.entries.data();
        // The size covers the image rows without the two extra rows of the frame: 640 x 512 pixels
        // give 655360 bytes.
        const int32_t s = QZ_SubFunction(handle(), QZ_SUB_TABLE, const_cast<uint16_t *>(words), static_cast<uint32_t>(width * height * 2), &out,
                                          sizeof out, 0);
        // Restored before the status is examined, so that a failed build does not leave another
        // object's parameters in the instance.
        useObject(object);
        if (s != QZ_OK) throw Error(s, "QZ_SubFunction(1, table)");
        // The cached map came from the old entries and must not be returned for this frame.
        t.mapFrame = kNever;
        ++builds;
    }

    void requireFrame() const {
        if (frames == 0) throw std::logic_error("no frame pushed yet");
    }

    // The camera's own table, rebuilt when something it depends on changed.
    // Every table is built at the same frame, so the library's one record
    // of the base gray at the build holds for all of them.
    Table &mainTable() {
        requireFrame();
        if (dirty || builtAtFrame == kNever) {
            main.object = object;
            build(main);
            // The other tables were built with the older settings and base gray; they are built
            // again when asked for.
            extra.clear();
            builtAtFrame = frames;
            // The range, sub-range and internal temperatures of this moment are what afterFrame()
            // compares later frames with.
            builtRange = get(kRange);
            builtSub = get(kSubRange);
            builtInternal = internalTemps();
            // Cleared last, so a build or a parameter read that throws leaves the tables marked
            // for rebuilding.
            dirty = false;
        }
        return main;
    }

    // Finds or builds the table for other object parameters. The reference it returns into extra
    // lasts until that vector grows or is cleared, so a later request for a further object can end
    // it.
    Table &tableFor(const ObjectParams &o) {
        // Has to run before the search: when the tables are dirty it empties extra, and a match
        // found earlier would be stale.
        Table &m = mainTable();
        if (o == object) return m;
        for (Table &t : extra)
            if (t.object == o) return t;
        // If the tables date from frame 10 and a new object is asked for at frame 15, the main
        // table is rebuilt at 15 first and the new one then joins it at the same frame.
        if (builtAtFrame != frames) {
            // The base gray has moved since the tables were built: build the
            // camera's own again with the new one, at this frame.
            build(main);
            extra.clear();
            builtAtFrame = frames;
        }
        // Built as a local and moved in afterwards, so a failed build leaves no half-filled table
        // for the search to find.
        Table t;
        t.object = o;
        build(t);
        extra.push_back(std::move(t));
        return extra.back();
    }

    const std::vector<float> &mapOf(Table &t) {
        // A second request within one frame costs nothing. After a rebuild the stamp is kNever, so
        // the map is calculated again even for the same frame.
        if (t.mapFrame == frames) return t.map;
        t.map.resize(static_cast<size_t>(width) * height);
        if (held) {
            // The camera holds its measurement (shutter or range change): no
            // temperature for this frame rather than the library's zeros.
            std::fill(t.map.begin(), t.map.end(), std::numeric_limits<float>::quiet_NaN());
        } else {
            QZ_TempMapInput in{words, t.entries.data()};
            check(QZ_SubFunction(handle(), QZ_SUB_TEMP_MAP, &in, sizeof in, t.map.data(),
                                 static_cast<int32_t>(t.map.size() * sizeof(float)), 0),
                  "QZ_SubFunction(2, temperature map)");
        }
        // Set after the library call has succeeded; a failed map is not taken for a cached one.
        t.mapFrame = frames;
        return t.map;
    }

    // The map of table t into the caller's buffer: the cached one when it is
    // there, else computed in place without keeping a copy.
    void mapInto(Table &t, float *out, size_t n) {
        if (out == nullptr || n != static_cast<size_t>(width) * height)
            throw std::invalid_argument("a " + std::to_string(width) + "x" + std::to_string(height) + " map needs " +
                                        std::to_string(static_cast<size_t>(width) * height) + " floats, not " + std::to_string(n));
        // The result of a fresh calculation goes to the caller alone and mapFrame is not touched,
        // so repeated calls within a frame calculate again.
        if (t.mapFrame == frames) {
            std::memcpy(out, t.map.data(), n * sizeof(float));
        } else if (held) {
            std::fill(out, out + n, std::numeric_limits<float>::quiet_NaN());
        } else {
            QZ_TempMapInput in{words, t.entries.data()};
            check(QZ_SubFunction(handle(), QZ_SUB_TEMP_MAP, &in, sizeof in, out, static_cast<int32_t>(n * sizeof(float)), 0),
                  "QZ_SubFunction(2, temperature map)");
        }
    }

    // Sensor, rise-reference, cavity and zero-set temperatures (read back in
    // telemetry code steps) and the optics temperature, degC.
    std::array<double, 5> internalTemps() const {
        return {get(kSensorTemp) * codeScale, get(kHepRefTemp) * codeScale, get(kCavTemp) * codeScale,
                get(kZeroSetTemp) * codeScale, get(kOptTemp) / 1000.0};
    }

    // Compares with the temperatures at the build, not with the previous frame, so slow drift adds
    // up: with a threshold of 0.5 and 0.2 degC per frame, the third frame triggers the rebuild.
    bool internalMoved() const {
        // An infinite threshold turns the test off and saves five parameter reads per frame.
        if (!(options.rebuildOnInternalChangeC < std::numeric_limits<double>::infinity())) return false;
        const std::array<double, 5> now = internalTemps();
        for (size_t i = 0; i < now.size(); ++i)
            if (std::fabs(now[i] - builtInternal[i]) > options.rebuildOnInternalChangeC) return true;
        return false;
    }

    // Reads the scale from the library's own copy of the calibration, so it has to follow a load.
    void readCodeScale() {
        std::vector<uint8_t> area(14336);
        check(QZ_GetConfig(handle(), QZ_GET_CALIB, area.data(), static_cast<int32_t>(area.size())), "QZ_GetConfig(5, calibration)");
        float scale = 0.0f;
        std::memcpy(&scale, &area[10220], 4);  // tempCodeScale
        // A zero or non-finite scale falls back to 1. The sign can be dropped because
        // internalTemps() is used just for absolute differences.
        codeScale = std::isfinite(scale) && scale != 0.0f ? std::fabs(static_cast<double>(scale)) : 1.0;
    }

    // Acts on a change of state alone, so it may be called after any parameter write without
    // counting the camera twice.
    void updateWarmupCount() {
        const bool active = get(kAutoAtm) != 0 && get(kRiseEstPeriod) > 0;
        if (active == warmupCounted) return;
        warmupCounted = active;
        // The atomic operation returns the new count, so when two cameras start at once one of
        // them is certain to see 2.
        const int n = active ? ++gWarmupCameras : --gWarmupCameras;
        if (active && n >= 2)
            std::call_once(gWarmupWarning, [] {
                std::fprintf(stderr,
                             "qzrad: warning: two cameras in this process derive the air temperature automatically with a "
                             "warm-up period; they share one warm-up estimate\n");
            });
    }

    // Converts the points in one library call and keeps their order. A point outside the frame or
    // a failed conversion throws for the whole batch; a held or out-of-range point is reported in
    // its own reading.
    std::vector<Reading> measure(const std::vector<int> &xs, const std::vector<int> &ys, const ObjectParams &o) {
        requireFrame();
        checkObject(o);
        if (xs.size() != ys.size()) throw std::invalid_argument("xs and ys differ in length");
        std::vector<QZ_MeasPoint> pts(xs.size());
        for (size_t i = 0; i < xs.size(); ++i) {
            if (xs[i] < 0 || ys[i] < 0 || xs[i] >= width || ys[i] >= height)
                throw std::invalid_argument("point " + std::to_string(xs[i]) + "," + std::to_string(ys[i]) + " lies outside the " +
                                            std::to_string(width) + "x" + std::to_string(height) + " frame");
            QZ_MeasPoint &p = pts[i];
            // Preset so that a pass stopped by a hold flag can be told from one that wrote a
            // status.
            p.status = kUnwritten;
            p.x = static_cast<uint32_t>(xs[i]);
            p.y = static_cast<uint32_t>(ys[i]);
            // Row by row from the first word: in a 640-wide frame the point 10,2 is word 2 * 640 +
            // 10 = 1290.
            p.gray = words[static_cast<size_t>(ys[i]) * width + xs[i]];
            p.emiss = static_cast<float>(o.emissivity);
            p.refTemp = static_cast<float>(o.reflectedC);
            p.distance = static_cast<float>(o.distanceM);
        }
        // An empty list gives an empty result without a library call.
        if (!pts.empty())
            check(QZ_Process(handle(), QZ_MODE_GRAY2TEMP, pts.data(), static_cast<uint32_t>(pts.size())), "QZ_Process");
        std::vector<Reading> out(pts.size());
        for (size_t i = 0; i < pts.size(); ++i) {
            Reading &r = out[i];
            r.x = xs[i];
            r.y = ys[i];
            r.gray = pts[i].gray;
            if (pts[i].status == kUnwritten) {
                r.status = RangeStatus::Held;
                r.temperatureC = std::numeric_limits<double>::quiet_NaN();
            } else {
                r.status = rangeOf(pts[i].status, "QZ_Process (point conversion)");
                r.temperatureC = pts[i].temp;
            }
        }
        return out;
    }
};

Camera::Camera(const Calibration &calibration, int width, int height, CameraOptions options) {
    if (width < 32 || height < 32 || width > 65535 || height > 65535)
        throw std::invalid_argument("frame size " + std::to_string(width) + "x" + std::to_string(height) +
                                    " is outside 32..65535 pixels each way");
    p_ = std::make_unique<Impl>(calibration, width, height, options);
    // Zero rebuilds on the smallest change and infinity switches the rebuilding off; a negative
    // value or a NaN is refused.
    if (!(options.rebuildOnInternalChangeC >= 0.0)) throw std::invalid_argument("rebuildOnInternalChangeC must be 0 or more");
    p_->inst.load(calibration.bytes());
    // Needs the calibration loaded on the line above, because the scale comes from it.
    p_->readCodeScale();
    if (options.airFromRows) p_->set(kAutoAtm, 0);
    // The library's own defaults, read back so that object() tells the truth.
    p_->object.emissivity = p_->get(kTableEmiss) / 1000.0;
    p_->object.reflectedC = p_->get(kTableRefTemp) / 1000.0;
    p_->object.distanceM = p_->get(kDistance) / 1000.0;
    // These values came from the instance, so it already holds them and the first useObject() has
    // nothing to write.
    p_->inInstance = p_->object;
    p_->updateWarmupCount();
}

// A camera that was moved from has no Impl, and its place in the warm-up count went along with it.
Camera::~Camera() {
    if (p_ && p_->warmupCounted) --gWarmupCameras;
}
Camera::Camera(Camera &&) noexcept = default;
// The Impl being replaced leaves the warm-up count here, since Impl has no destructor of its own
// to do it. The incoming one keeps its place.
Camera &Camera::operator=(Camera &&o) noexcept {
    if (this != &o) {
        if (p_ && p_->warmupCounted) --gWarmupCameras;
        p_ = std::move(o.p_);
    }
    return *this;
}

Camera::Impl &Camera::impl() const {
    if (!p_) throw std::logic_error("this camera was moved from");
    return *p_;
}

// The noexcept queries answer 0 or null for a camera that was moved from, where impl() would
// throw.
int Camera::width() const noexcept { return p_ ? p_->width : 0; }
int Camera::height() const noexcept { return p_ ? p_->height : 0; }
// Two rows more than the image: 640 x 512 pixels make 640 * 514 = 328960 words.
size_t Camera::frameWords() const noexcept { return p_ ? static_cast<size_t>(p_->width) * (p_->height + 2) : 0; }
const Calibration &Camera::calibration() const { return impl().calibration; }
const CameraOptions &Camera::options() const { return impl().options; }

// The load comes first, so if it throws the camera keeps its stored calibration and code scale.
// The tables are marked for rebuilding at their next use.
void Camera::setCalibration(const Calibration &calibration) {
    Impl &p = impl();
    p.inst.load(calibration.bytes());
    p.calibration = calibration;
    p.readCodeScale();
    p.dirty = true;
}

void Camera::push(const uint16_t *frame, size_t words) {
    Impl &p = impl();
    if (frame == nullptr) throw std::invalid_argument("no frame given");
    if (words != frameWords())
        throw std::invalid_argument("a " + std::to_string(p.width) + "x" + std::to_string(p.height) + " frame has " +
                                    std::to_string(frameWords()) + " words (width x (height + 2)), not " + std::to_string(words));
    // A copy is needed because pushSwap() may correct the words in place and then keeps the
    // buffer.
    p.spare.assign(frame, frame + words);
    pushSwap(p.spare);
}

// Saves the copy of a frame at the price of a lifetime rule: the camera goes on reading the
// caller's words for tables, maps and points after this returns.
void Camera::pushBorrowed(const uint16_t *frame, size_t words) {
    Impl &p = impl();
    // A corrected frame is the camera's own copy; the caller's words stay as they are.
    if (p.correction) {
        push(frame, words);
        return;
    }
    if (frame == nullptr) throw std::invalid_argument("no frame given");
    if (words != frameWords())
        throw std::invalid_argument("a " + std::to_string(p.width) + "x" + std::to_string(p.height) + " frame has " +
                                    std::to_string(frameWords()) + " words (width x (height + 2)), not " + std::to_string(words));
    // Frame key 7 only reads the words.
    const int32_t s = QZ_SetConfig(p.handle(), QZ_CFG_FRAME, const_cast<uint16_t *>(frame), static_cast<int32_t>(words * 2));
    if (s != QZ_OK) throw Error(s, "QZ_SetConfig(7, frame " + std::to_string(p.frames) + ")");
    // Reached after the library took the frame; a refused one leaves the previous frame current.
    p.words = frame;
    p.borrowed = true;
    p.afterFrame();
}

// Takes over the caller's vector and hands back the buffer of the previous frame, so a capture
// loop can go round without allocating.
void Camera::pushSwap(std::vector<uint16_t> &frame) {
    Impl &p = impl();
    if (frame.size() != frameWords())
        throw std::invalid_argument("a " + std::to_string(p.width) + "x" + std::to_string(p.height) + " frame has " +
                                    std::to_string(frameWords()) + " words (width x (height + 2)), not " +
                                    std::to_string(frame.size()));
    // Done before the library sees the frame, so its measurements and the camera's tables work on
    // the same corrected words.
    if (p.correction) p.correct(frame.data());
    const int32_t s = QZ_SetConfig(p.handle(), QZ_CFG_FRAME, frame.data(), static_cast<int32_t>(frame.size() * 2));
    if (s != QZ_OK) throw Error(s, "QZ_SetConfig(7, frame " + std::to_string(p.frames) + ")");
    if (p.borrowed) p.frame.resize(frameWords());   // the vector handed back must be a frame's size
    p.frame.swap(frame);
    p.words = p.frame.data();
    p.borrowed = false;
    p.afterFrame();
}

// Gathers first and applies last: the accumulator receives the words as they came, and this frame
// is already corrected with offsets refreshed a few lines earlier.
void Camera::Impl::correct(uint16_t *w) {
    const bool closed = shutterClosed(w, width, height);
    if (closed || uniformRequested > 0) {
        if (!uniform) uniform.emplace(width, height);
        // The offsets belong to the range the uniform frames were taken in.
        const int range = frameRange(w, width, height);
        // A change of range throws away what was gathered, because offsets from mixed ranges would
        // fit neither.
        if (uniform->frames() == 0 || range != uniformRange) {
            uniform->clear();
            uniformRange = range;
        }
        uniform->add(w, static_cast<size_t>(width) * (height + 2));
    }
    // A request for 3 frames counts 2, 1, 0 and is done on the third.
    const bool requestDone = uniformRequested > 0 && --uniformRequested == 0;
    // Two ways to finish: the requested number is reached, or the shutter has opened again with no
    // request open. With the shutter closed for frames 5 to 8, the update happens on frame 9 from
    // those four.
    if (uniform && uniform->frames() > 0 && (requestDone || (!closed && uniformRequested == 0))) {
        correction->refreshOffsets(*uniform, uniformRange);
        uniform->clear();
        ++offsetUpdates;
    }
    correction->apply(w, static_cast<size_t>(width) * (height + 2));
}

void Camera::setCorrection(const Correction &correction) {
    Impl &p = impl();
    if (correction.width() != p.width || correction.height() != p.height)
        throw std::invalid_argument("a " + std::to_string(correction.width()) + "x" + std::to_string(correction.height()) +
                                    " correction does not fit a " + std::to_string(p.width) + "x" + std::to_string(p.height) +
                                    " camera");
    // Frames gathered under the earlier correction and an open request are dropped with it.
    p.correction = correction;
    p.uniform.reset();
    p.uniformRequested = 0;
}

void Camera::clearCorrection() {
    Impl &p = impl();
    p.correction.reset();
    p.uniform.reset();
    p.uniformRequested = 0;
}

// Points at the camera's own copy, which setCorrection() and clearCorrection() replace or destroy.
const Correction *Camera::correction() const noexcept { return p_ && p_->correction ? &*p_->correction : nullptr; }

void Camera::updateOffsetsFromUniformScene(int frames) {
    Impl &p = impl();
    if (!p.correction) throw std::logic_error("an offset update needs a correction (setCorrection)");
    if (frames < 1) throw std::invalid_argument("an offset update needs at least one frame, not " + std::to_string(frames));
    p.uniformRequested = frames;
    // Frames gathered so far are discarded, so the update starts from frames pushed after this
    // call.
    if (p.uniform) p.uniform->clear();
}

uint64_t Camera::offsetUpdates() const noexcept { return p_ ? p_->offsetUpdates : 0; }

void Camera::Impl::afterFrame() {
    Impl &p = *this;
    // Counted before the humidity step, because refresh() does nothing while the count is zero and
    // would skip the first frame.
    ++p.frames;
    // A host humidity holds over the rows' own.
    if (p.humidityOverride) {
        // Repeated for each frame, since a push lets the frame's own humidity into the instance
        // again.
        p.set(kHumidity, static_cast<int32_t>(std::lround(*p.humidityOverride * 100000.0)));
        p.refresh();
    }
    p.held = p.get(kHold1) != 0 || p.get(kHold2) != 0;
    // Skipped while the tables are dirty, which also covers the time before the first build, when
    // there are no values to compare with. The cheaper range tests run before the five temperature
    // reads.
    if (!p.dirty && (p.get(kRange) != p.builtRange || p.get(kSubRange) != p.builtSub || p.internalMoved())) p.dirty = true;
}

uint64_t Camera::frameCount() const noexcept { return p_ ? p_->frames : 0; }
// Although const, it turns a borrowed frame into an owned one at the first call. After that the
// caller's memory is no longer read, and frameData() returns a different address.
const std::vector<uint16_t> &Camera::lastFrame() const {
    Impl &p = impl();
    if (p.borrowed) {
        p.frame.assign(p.words, p.words + frameWords());
        p.words = p.frame.data();
        p.borrowed = false;
    }
    return p.frame;
}
const uint16_t *Camera::frameData() const noexcept { return p_ && p_->frames != 0 ? p_->words : nullptr; }

// Returns the cached map itself; a map made for a later frame overwrites it, so copy it to keep
// it.
const std::vector<float> &Camera::temperatureMap() {
    Impl &p = impl();
    return p.mapOf(p.mainTable());
}

std::vector<float> Camera::temperatureMap(Unit unit) {
    // Works on a copy, so the cached map stays in degrees Celsius.
    std::vector<float> m = temperatureMap();
    if (unit != Unit::Celsius)
        for (float &v : m) v = static_cast<float>(fromCelsius(v, unit));
    return m;
}

const std::vector<float> &Camera::temperatureMap(const ObjectParams &object) {
    checkObject(object);
    Impl &p = impl();
    return p.mapOf(p.tableFor(object));
}

void Camera::temperatureMapInto(float *out, size_t n) {
    Impl &p = impl();
    p.mapInto(p.mainTable(), out, n);
}

void Camera::temperatureMapInto(const ObjectParams &object, float *out, size_t n) {
    checkObject(object);
    Impl &p = impl();
    p.mapInto(p.tableFor(object), out, n);
}

const std::vector<float> &Camera::table() { return impl().mainTable().entries; }
const std::vector<float> &Camera::table(const ObjectParams &object) {
    checkObject(object);
    return impl().tableFor(object).entries;
}

// Asks the library which grays the limits of the current range correspond to for this object,
// without a table. The lower limit comes first in the result.
Camera::GrayRange Camera::inRangeGrays(const ObjectParams &object) {
    Impl &p = impl();
    p.requireFrame();
    checkObject(object);
    const int range = p.get(kRange);
    const CalibrationInfo &info = p.calibration.info();
    auto r = std::find_if(info.ranges.begin(), info.ranges.end(), [&](const TemperatureRange &t) { return t.index == range; });
    // A range the block does not state, or states without a number for a
    // limit (a NaN survives the clamp below), limits nothing: the whole scale.
    if (r == info.ranges.end() || std::isnan(r->minC) || std::isnan(r->maxC)) return {0, 16383};
    // The grays of the range limits for this object at the current base
    // gray: a temperature-to-gray pass, which leaves the gain level alone.
    QZ_MeasPoint pts[2] = {};
    // A damaged block may state absurd limits (the library still loads it,
    // with a warning); held to temperatures a point record can carry.
    pts[0].temp = static_cast<float>(std::clamp(r->minC, -kMaxPointC, kMaxPointC));
    pts[1].temp = static_cast<float>(std::clamp(r->maxC, -kMaxPointC, kMaxPointC));
    for (QZ_MeasPoint &q : pts) {
        q.emiss = static_cast<float>(object.emissivity);
        q.refTemp = static_cast<float>(object.reflectedC);
        q.distance = static_cast<float>(object.distanceM);
        // The same temperature as an integer in steps of 0.0001 degC. The clamp keeps it inside 32
        // bits: 200000 * 10000 is 2000000000, below 2147483647.
        q.tempInt = static_cast<int32_t>(q.temp * 10000.0f);
    }
    check(QZ_Process(p.handle(), QZ_MODE_TEMP2GRAY, pts, 2), "QZ_Process(1, range limits)");
    return {static_cast<int32_t>(pts[0].gray), static_cast<int32_t>(pts[1].gray)};
}

uint64_t Camera::tableBuilds() const noexcept { return p_ ? p_->builds : 0; }

Reading Camera::spot(int x, int y) { return spot(x, y, object()); }
// measure() returns one reading per point, so the element exists whenever the call returns.
Reading Camera::spot(int x, int y, const ObjectParams &object) { return impl().measure({x}, {y}, object)[0]; }
std::vector<Reading> Camera::points(const std::vector<int> &xs, const std::vector<int> &ys, const ObjectParams &object) {
    return impl().measure(xs, ys, object);
}

// Converts a gray that need not occur in the frame; the position is handed on with it. Held and
// out-of-range results are reported just as measure() does.
Reading Camera::grayToTemperature(uint32_t gray, const ObjectParams &object, int x, int y) {
    Impl &p = impl();
    checkObject(object);
    if (gray > 16383) throw std::invalid_argument("gray " + std::to_string(gray) + " is outside 0..16383");
    QZ_MeasPoint q{};
    q.status = kUnwritten;
    q.gray = gray;
    q.x = static_cast<uint32_t>(x);
    q.y = static_cast<uint32_t>(y);
    q.emiss = static_cast<float>(object.emissivity);
    q.refTemp = static_cast<float>(object.reflectedC);
    q.distance = static_cast<float>(object.distanceM);
    check(QZ_Process(p.handle(), QZ_MODE_GRAY2TEMP, &q, 1), "QZ_Process");
    Reading r;
    r.x = x;
    r.y = y;
    r.gray = gray;
    if (q.status == kUnwritten) {
        r.status = RangeStatus::Held;
        r.temperatureC = std::numeric_limits<double>::quiet_NaN();
    } else {
        r.status = rangeOf(q.status, "QZ_Process (point conversion)");
        r.temperatureC = q.temp;
    }
    return r;
}

// The inverse of grayToTemperature(), using the same object values. The comparison is negated so
// that a NaN fails along with values too large for the record.
int32_t Camera::temperatureToGray(double temperatureC, const ObjectParams &object) {
    Impl &p = impl();
    checkObject(object);
    if (!(std::fabs(temperatureC) <= kMaxPointC))
        throw std::invalid_argument("temperature must be finite and within +-200000 degC");
    QZ_MeasPoint q{};
    q.temp = static_cast<float>(temperatureC);
    q.tempInt = static_cast<int32_t>(q.temp * 10000.0f);
    q.emiss = static_cast<float>(object.emissivity);
    q.refTemp = static_cast<float>(object.reflectedC);
    q.distance = static_cast<float>(object.distanceM);
    check(QZ_Process(p.handle(), QZ_MODE_TEMP2GRAY, &q, 1), "QZ_Process(1)");
    // An above-range or below-range status does not throw here; the gray the library gave is still
    // returned.
    if (q.status == QZ_ERR_VALUE) throw Error(q.status, "QZ_Process(1) (point conversion)");
    return static_cast<int32_t>(q.gray);
}

ObjectParams Camera::object() const { return impl().object; }

void Camera::setObject(const ObjectParams &object) {
    checkObject(object);
    Impl &p = impl();
    // Setting the same values again keeps the tables and avoids a rebuild.
    if (object == p.object) return;
    p.object = object;
    // Written to the instance now rather than at the next build, so param() and point conversions
    // that come first see the new object.
    p.useObject(object);
    p.dirty = true;
}
double Camera::emissivity() const { return impl().object.emissivity; }
void Camera::setEmissivity(double e) {
    // Changes one field of a copy and goes through setObject(), so the range check and the rebuild
    // rule stay in one place. The two setters below do the same.
    ObjectParams o = object();
    o.emissivity = e;
    setObject(o);
}
double Camera::reflectedTemperature() const { return impl().object.reflectedC; }
void Camera::setReflectedTemperature(double c) {
    ObjectParams o = object();
    o.reflectedC = c;
    setObject(o);
}
double Camera::distance() const { return impl().object.distanceM; }
void Camera::setDistance(double m) {
    ObjectParams o = object();
    o.distanceM = m;
    setObject(o);
}

// A value replaces the derived air temperature; an empty optional hands control back to the
// library.
void Camera::setAirTemperature(std::optional<double> c) {
    Impl &p = impl();
    if (c) {
        if (!(std::isfinite(*c) && *c >= -273.0 && *c <= 100.0))
            throw std::invalid_argument("air temperature must be -273..100 degC");
        p.set(kAutoAtm, 0);
        p.set(kExtAtm, 1);
        p.set(kAtmTemp, milli(*c));
    } else {
        p.set(kExtAtm, 0);
        // Without an override, automatic derivation resumes unless the options ask for the
        // temperature from the frame's rows.
        p.set(kAutoAtm, p.options.airFromRows ? 0 : 1);
    }
    p.airOverride = c;
    // The library has not recalculated its transmittance yet; the next build() does that before it
    // fills a table.
    p.refreshNeeded = true;
    p.dirty = true;
    // The automatic mode may have gone on or off above, and the warm-up count depends on it.
    p.updateWarmupCount();
}
std::optional<double> Camera::airTemperatureOverride() const { return impl().airOverride; }
double Camera::airTemperature() const { return impl().get(kAtmTemp) / 1000.0; }
double Camera::humidity() const { return impl().get(kHumidity) / 100000.0; }
void Camera::setHumidity(std::optional<double> fraction) {
    Impl &p = impl();
    if (fraction) {
        if (!(*fraction >= 0.0 && *fraction <= 1.0)) throw std::invalid_argument("humidity must be 0..1");
        p.set(kHumidity, static_cast<int32_t>(std::lround(*fraction * 100000.0)));
    }
    // Remembered so that afterFrame() can write it again. An empty optional stops that and writes
    // nothing itself, so the last value stays in the instance until something replaces it.
    p.humidityOverride = fraction;
    p.refreshNeeded = true;
    p.dirty = true;
}
std::optional<double> Camera::humidityOverride() const { return impl().humidityOverride; }

void Camera::setReferenceBlackbody(const ReferenceBlackbody &r) {
    Impl &p = impl();
    if (r.mode < 0 || r.mode > 2) throw std::invalid_argument("reference blackbody mode must be 0, 1 or 2");
    if (r.mode != 0) {
        if (r.x < 0 || r.y < 0 || r.x >= p.width || r.y >= p.height)
            throw std::invalid_argument("reference blackbody position lies outside the frame");
        p.set(kRefBBPosX, r.x);
        p.set(kRefBBPosY, r.y);
        p.set(kRefBBTemp, milli(r.temperatureC));
        p.set(kRefBBEmiss, milli(r.emissivity));
        p.set(kRefBBDistance, milli(r.distanceM));
    }
    // Written after the position, temperature, emissivity and distance, so the mode is switched on
    // with its values in place. Mode 0 leaves those values as they were.
    p.set(kRefBBFlag, r.mode);
    p.dirty = true;
}
Camera::ReferenceBlackbody Camera::referenceBlackbody() const {
    const Impl &p = impl();
    ReferenceBlackbody r;
    r.mode = p.get(kRefBBFlag);
    r.x = p.get(kRefBBPosX);
    r.y = p.get(kRefBBPosY);
    r.temperatureC = p.get(kRefBBTemp) / 1000.0;
    r.emissivity = p.get(kRefBBEmiss) / 1000.0;
    r.distanceM = p.get(kRefBBDistance) / 1000.0;
    return r;
}

int Camera::rangeIndex() const { return impl().get(kRange); }
int Camera::gainLevel() const { return impl().get(kGainLevel); }
bool Camera::highTempRange() const { return impl().get(kHighTempRange) != 0; }
bool Camera::held() const { return impl().held; }

// Writes a library parameter by number without a range check of its own. The tables are marked
// dirty whatever the number, since the effect on them is not known here.
void Camera::setParam(uint32_t id, int32_t value) {
    Impl &p = impl();
    p.set(id, value);
    // These three numbers mirror the camera's object. Setting 19 to 950 makes the emissivity 0.95;
    // without this step useObject() would compare with old values and could skip a needed write.
    if (id == kTableEmiss || id == kTableRefTemp || id == kDistance) {
        p.object.emissivity = p.get(kTableEmiss) / 1000.0;
        p.object.reflectedC = p.get(kTableRefTemp) / 1000.0;
        p.object.distanceM = p.get(kDistance) / 1000.0;
        p.inInstance = p.object;
    }
    if (id == kAutoAtm || id == kRiseEstPeriod) p.updateWarmupCount();
    p.dirty = true;
}
int32_t Camera::param(uint32_t id) const { return impl().get(id); }

// The first two spots are given by position and the third by its gray. The averaging state travels
// in previousGrays, so the caller must pass the same structure from call to call.
void Camera::smoothedSpots(SmoothedSpots &spots, uint32_t mode) {
    Impl &p = impl();
    p.requireFrame();
    QZ_PointTempInput block{};
    for (size_t k = 0; k < 3; ++k) {
        const Reading &r = spots.spots[k];
        QZ_GrayTempRec &rec = block.rec[k];
        rec.prevGray = spots.previousGrays[k];
        if (k < 2) {
            if (r.x < 0 || r.y < 0 || r.x >= p.width || r.y >= p.height)
                throw std::invalid_argument("spot " + std::to_string(r.x) + "," + std::to_string(r.y) + " lies outside the " +
                                            std::to_string(p.width) + "x" + std::to_string(p.height) + " frame");
            rec.x = static_cast<uint32_t>(r.x);
            rec.y = static_cast<uint32_t>(r.y);
        } else {
            // Checked before the cast to 16 bits, which would otherwise wrap a large gray into a
            // valid-looking one.
            if (r.gray > 16383) throw std::invalid_argument("gray " + std::to_string(r.gray) + " is outside 0..16383");
            rec.gray = static_cast<uint16_t>(r.gray);
        }
    }
    block.frame = p.words;
    // Three records of 20 bytes, returned in the layout they were sent in.
    unsigned char out[60];
    static_assert(sizeof out == sizeof block.rec, "the service returns the three records");
    check(QZ_SubFunction(p.handle(), QZ_SUB_POINT_GRAY, &block, sizeof block, out, sizeof out, mode),
          "QZ_SubFunction(3, smoothed spots)");
    // The records now hold results, with the smoothed gray and the state for the next call.
    std::memcpy(block.rec, out, sizeof out);
    // Every gray and the state first: a gray without a temperature is still
    // the one the next call averages from.
    int32_t failed = QZ_OK;
    for (size_t k = 0; k < 3; ++k) {
        Reading &r = spots.spots[k];
        spots.previousGrays[k] = block.rec[k].prevGray;
        r.gray = block.rec[k].gray;
        r.temperatureC = block.rec[k].temp;
        const int32_t s = block.rec[k].status;
        // Tested first so that rangeOf() cannot throw inside the loop and leave the later spots
        // without their new state.
        if (s == QZ_OK || s == QZ_ERR_ABOVE_RANGE || s == QZ_ERR_BELOW_RANGE)
            r.status = rangeOf(s, "");
        else if (failed == QZ_OK)
            failed = s;
    }
    // Thrown after the loop with the first failing status; the caller's structure is already up to
    // date.
    if (failed != QZ_OK) throw Error(failed, "QZ_SubFunction(3, smoothed spots) (conversion)");
}

// Sends four current and four smoothed temperatures through the library and returns whether it set
// its flag. The camera's frame takes no part, so none needs to have been pushed.
bool Camera::smoothTemperatures(TemporalSmoothing &smoothing) {
    Impl &p = impl();
    // Only the temperatures take part; each smoothed reading is otherwise
    // the current one of its index.
    QZ_TDSmoothInput block{};
    for (size_t k = 0; k < 4; ++k) {
        block.cur[k].temp = static_cast<float>(smoothing.current[k].temperatureC);
        block.smooth[k].temp = static_cast<float>(smoothing.smoothed[k].temperatureC);
    }
    block.diffTempTh = static_cast<float>(smoothing.thresholdC);
    block.tempTimeSmoothLength = smoothing.length;
    uint8_t flag = 0; // written only when set
    check(QZ_SubFunction(p.handle(), QZ_SUB_TD_SMOOTH, &block, sizeof block, &flag, sizeof flag, 0),
          "QZ_SubFunction(7, temporal smoothing)");
    for (size_t k = 0; k < 4; ++k) {
        // Position, gray and status come from the current reading; the next line then puts the
        // smoothed temperature over the copied one.
        smoothing.smoothed[k] = smoothing.current[k];
        smoothing.smoothed[k].temperatureC = block.smooth[k].temp;
    }
    return flag != 0;
}

// The raw library handle, still owned by the camera. Parameters written through it bypass dirty
// and inInstance, so setParam() is the way to change them.
void *Camera::handle() const noexcept { return p_ ? p_->handle() : nullptr; }

} // namespace qzrad
