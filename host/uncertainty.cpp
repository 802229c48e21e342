// Per-pixel uncertainty: the sensitivity tables of one frame, built in a
// camera session of the estimator's own, and the budgets read from them.
#include "qzrad/uncertainty.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <stdexcept>

#include "qzrad/error.hpp"
#include "qzrad/regions.hpp"

namespace qzrad {

namespace {

// Table length: the indices are grays 0..16383, and higher pixel values are clamped to the last
// entry.
constexpr int kGrays = 16384;
// sensitivity casts its loop index 0..4 to Input, so these five must be the first enumerators, in
// the same order as its spans array.
constexpr int kPhysicalInputs = 5; // emissivity .. humidity: from perturbed tables
// Standard deviation of an error spread evenly over one gray step, about 0.289 gray.
const double kQuantisationGray = 1.0 / std::sqrt(12.0);
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Runtime parameters a host sets that shape the tables, copied from the
// user's camera before each frame: altitude, visibility, lens type, optics
// transmittance and temperature, the reference blackbody (position and
// values before the mode), optics temperature mode and offset, background
// compensation, zero-set switch, table compensation, high-temperature
// range and the switch for internal temperatures supplied by the host.
constexpr uint32_t kMirrored[] = {8, 9, 13, 20, 21, 23, 24, 25, 26, 27, 30, 22, 36, 37,
                                  39, 40, 41, 42, 43, 44, 45, 53, 60, 61};
// The internal temperatures a host supplies when parameter 61 is set.
constexpr uint32_t kInternalTemps[] = {1, 2, 3, 4, 16};
constexpr uint32_t kIntTempInput = 61;

bool finiteNonNegative(double v) { return std::isfinite(v) && v >= 0.0; }

} // namespace

const char *inputName(Input i) {
    switch (i) {
    case Input::Emissivity: return "emissivity";
    case Input::Reflected: return "reflected temperature";
    case Input::Distance: return "distance";
    case Input::Air: return "air temperature";
    case Input::Humidity: return "humidity";
    case Input::Quantisation: return "quantisation";
    case Input::Noise: return "noise";
    case Input::Calibration: return "calibration";
    }
    return "?";
}

// Covers the same cases as inputName, with underscores in place of spaces; a new Input needs an
// entry in both.
const char *inputKey(Input i) {
    switch (i) {
    case Input::Emissivity: return "emissivity";
    case Input::Reflected: return "reflected_temperature";
    case Input::Distance: return "distance";
    case Input::Air: return "air_temperature";
    case Input::Humidity: return "humidity";
    case Input::Quantisation: return "quantisation";
    case Input::Noise: return "noise";
    case Input::Calibration: return "calibration";
    }
    return "?";
}

// A function in of takes the place of floor and fraction. Its result is checked on each call,
// since validate does not run it. Otherwise the larger term wins: with a floor of 2 K and a
// fraction of 0.02, 50 degC gives 2 K and 150 degC gives 3 K.
double CalibrationUncertainty::at(double temperatureC) const {
    if (of) {
        const double u = of(temperatureC);
        if (!finiteNonNegative(u))
            throw std::invalid_argument("the calibration uncertainty function gave " + std::to_string(u) + " K at " +
                                        std::to_string(temperatureC) + " degC");
        return u;
    }
    return std::max(floorK, fraction * std::fabs(temperatureC));
}

// Zero is allowed and means the input adds nothing. NaN and infinity fail in finiteNonNegative.
void UncertaintyInputs::validate() const {
    auto need = [](double v, const char *what) {
        if (!finiteNonNegative(v)) throw std::invalid_argument(std::string(what) + " uncertainty must be finite and >= 0");
    };
    need(emissivity, "emissivity");
    need(reflectedK, "reflected temperature");
    need(distanceM, "distance");
    need(airK, "air temperature");
    need(humidity, "humidity");
    need(noiseGray, "noise");
    need(calibration.floorK, "calibration");
    need(calibration.fraction, "calibration (fraction of the reading)");
    if (emissivity >= 1.0) throw std::invalid_argument("emissivity uncertainty must be below 1");
    if (humidity > 1.0) throw std::invalid_argument("humidity uncertainty must be at most 1 (a fraction)");
}

// Part of the variance, not of the standard uncertainty: contributions of 3 K and 4 K combine to 5
// K and have shares 0.36 and 0.64. Zero uncertainty gives 0 rather than a division by zero, and
// NaN stays NaN.
double Budget::share(Input i) const {
    if (!(standardK > 0.0)) return std::isnan(standardK) ? std::numeric_limits<double>::quiet_NaN() : 0.0;
    const double c = contribution(i);
    return c * c / (standardK * standardK);
}

// Compares sizes without sign, because physical inputs can contribute negative values. A tie keeps
// the earlier input. Comparisons with NaN are false, so a budget full of NaN yields index 0;
// leadingText answers "none" before it gets that far.
Input Budget::leading() const {
    int best = 0;
    for (int i = 1; i < kInputCount; ++i)
        if (std::fabs(contributionK[i]) > std::fabs(contributionK[best])) best = i;
    return static_cast<Input>(best);
}

std::string Budget::leadingText() const {
    if (!(standardK > 0.0)) return "none";
    const Input l = leading();
    char pct[32];
    std::snprintf(pct, sizeof pct, "%.0f %%", 100.0 * share(l));
    return std::string(inputName(l)) + ": " + pct;
}

struct UncertaintyEstimator::Impl {
    // The per-gray contributions for one set of object parameters at the
    // current frame. NaN where the nominal temperature is outside the range.
    struct Sensitivity {
        ObjectParams object;
        std::vector<float> nominal;                                  // degC
        int32_t first = 0, last = -1;                                // grays inside the range
        std::array<std::vector<float>, kInputCount> contribution;   // K, k = 1
        std::vector<float> combined;                                 // K, k = 1
        // combined times the coverage factor scaledK, per gray: the map
        // looks it up (the same product as per pixel, made once per gray).
        std::vector<float> scaled;
        float scaledK = 0.0f;
        // Every runtime parameter of the session when the nominal table was
        // built: with it and the nominal table unchanged at a later frame,
        // the perturbed tables are those of that frame too.
        std::vector<int32_t> state;
    };

    Camera session;
    UncertaintyInputs inputs;
    int width, height;

    // What the session was brought to.
    const Camera *source = nullptr;
    uint64_t sourceFrame = 0;
    std::string calibrationHash;
    double air = 0.0, humidity = 0.0;
    std::vector<int32_t> mirrored;
    ObjectParams cameraObject;
    bool held = false;
    std::vector<Sensitivity> sensitivities; // of the current frame
    std::vector<Sensitivity> reusable;      // of the frame before, for a frame that changed nothing they read
    std::vector<float> out;

    Impl(const Calibration &cal, int w, int h, const UncertaintyInputs &in)
        : session(cal, w, h), inputs(in), width(w), height(h), calibrationHash(cal.sha256()) {}

    void requireUpdate() const {
        if (sourceFrame == 0) throw std::logic_error("the uncertainty estimator has not seen a frame yet (call update or map)");
    }

    // The values stand in the order of the two lists, the internal temperatures just when
    // parameter 61 is set. update compares the whole vector with the last one and then reads it
    // back by position.
    std::vector<int32_t> readMirrored(const Camera &cam) const {
        std::vector<int32_t> v;
        v.reserve(std::size(kMirrored) + std::size(kInternalTemps));
        for (uint32_t id : kMirrored) v.push_back(cam.param(id));
        if (cam.param(kIntTempInput) != 0)
            for (uint32_t id : kInternalTemps) v.push_back(cam.param(id));
        return v;
    }

    void update(Camera &cam) {
        if (cam.width() != width || cam.height() != height)
            throw std::invalid_argument("the camera's frame is " + std::to_string(cam.width()) + "x" + std::to_string(cam.height()) +
                                        ", the uncertainty estimator's " + std::to_string(width) + "x" + std::to_string(height));
        if (cam.frameCount() == 0) throw std::logic_error("no frame pushed to the camera yet");
        const double a = cam.airTemperature(), h = cam.humidity();
        std::vector<int32_t> m = readMirrored(cam);
        const bool sameCalibration = cam.calibration().sha256() == calibrationHash;
        cameraObject = cam.object();
        if (&cam == source && cam.frameCount() == sourceFrame && sameCalibration && a == air && h == humidity && m == mirrored)
            return;

        if (!sameCalibration) {
            session.setCalibration(cam.calibration());
            calibrationHash = cam.calibration().sha256();
        }
        // Host settings first, then the frame: the frame's telemetry pass
        // reads them, as it does in the user's camera.
        // Only what differs: some defaults lie outside what a host may set.
        size_t k = 0;
        auto copy = [&](uint32_t id) {
            const int32_t v = m[k++];
            if (session.param(id) != v) session.setParam(id, v);
        };
        for (uint32_t id : kMirrored) copy(id);
        if (cam.param(kIntTempInput) != 0)
            for (uint32_t id : kInternalTemps) copy(id);
        // The air the camera works with, fixed as a host value so that the
        // estimator can move it.
        session.setAirTemperature(a);
        session.push(cam.lastFrame());
        session.setHumidity(h);

        source = &cam;
        sourceFrame = cam.frameCount();
        air = a;
        humidity = h;
        mirrored = std::move(m);
        held = session.held();
        reusable = std::move(sensitivities);
        if (!sameCalibration || held) reusable.clear();
        sensitivities.clear();
    }

    // A table of the session with the given inputs, built at the current
    // frame, and the grays it maps inside the calibrated range. Setting the
    // humidity always marks the table for a rebuild; the range-limit pass
    // (temperature to gray) refreshes the transmittance and the base gray
    // (the rise over the air) from the values just set, which a table build
    // reads as they are.
    struct Table {
        // A copy of its own, so the session's next build cannot change it; nominal and shifted
        // tables are compared side by side.
        std::vector<float> t;
        int32_t first = 0, last = -1;
        bool inRange(uint32_t g) const { return static_cast<int32_t>(g) >= first && static_cast<int32_t>(g) <= last; }
    };
    // The session's runtime parameters 1..62 (0 for one the library does
    // not keep).
    std::vector<int32_t> sessionState() const {
        std::vector<int32_t> v(62);
        for (uint32_t id = 1; id <= 62; ++id) {
            try {
                v[id - 1] = session.param(id);
            } catch (const Error &) {
                v[id - 1] = 0;
            }
        }
        return v;
    }

    // Leaves the session at the given inputs; the caller has to put the nominal ones back.
    Table tableAt(const ObjectParams &o, double a, double h) {
        session.setObject(o);
        session.setAirTemperature(a);
        session.setHumidity(h);
        const Camera::GrayRange r = session.inRangeGrays(o);
        return Table{session.table(), r.first, r.last};
    }

    Sensitivity &sensitivity(const std::optional<ObjectParams> &object) {
        requireUpdate();
        const ObjectParams o = object ? *object : cameraObject;
        for (Sensitivity &s : sensitivities)
            if (s.object == o) return s;
        Sensitivity s;
        s.object = o;
        for (auto &c : s.contribution) c.assign(kGrays, held ? kNaN : 0.0f);
        s.combined.assign(kGrays, kNaN);
        if (held) {
            s.nominal.assign(kGrays, kNaN);
            sensitivities.push_back(std::move(s));
            return sensitivities.back();
        }
        const Table nominal = tableAt(o, air, humidity);
        s.state = sessionState();
        // The same tables as at the frame before where nothing they read
        // has changed (a steady camera): the perturbed ones are not built again.
        for (auto it = reusable.begin(); it != reusable.end(); ++it)
            if (it->object == o && it->first == nominal.first && it->last == nominal.last && it->state == s.state &&
                it->nominal == nominal.t) {
                sensitivities.push_back(std::move(*it));
                reusable.erase(it);
                return sensitivities.back();
            }
        s.nominal = nominal.t;
        s.first = nominal.first;
        s.last = nominal.last;
        const std::vector<float> &t0 = s.nominal;

        // Each physical input: the values below and above the nominal one,
        // held inside what the input can be.
        struct Span {
            double lo, x0, hi, u;
        };
        auto span = [](double x0, double u, double min, double max) {
            return Span{std::max(min, x0 - u), x0, std::min(max, x0 + u), u};
        };
        const Span spans[kPhysicalInputs] = {
            span(o.emissivity, inputs.emissivity, 0.01, 1.0),
            span(o.reflectedC, inputs.reflectedK, -273.15, 2000.0),
            span(o.distanceM, inputs.distanceM, 0.0, 100000.0),
            span(air, inputs.airK, -273.0, 100.0),
            span(humidity, inputs.humidity, 0.0, 1.0),
        };
        for (int i = 0; i < kPhysicalInputs; ++i) {
            const Span &sp = spans[i];
            if (sp.u == 0.0 || sp.hi == sp.lo) continue; // no uncertainty, or nothing to move
            auto at = [&](double x) {
                ObjectParams q = o;
                double a = air, h = humidity;
                switch (static_cast<Input>(i)) {
                case Input::Emissivity: q.emissivity = x; break;
                case Input::Reflected: q.reflectedC = x; break;
                case Input::Distance: q.distanceM = x; break;
                case Input::Air: a = x; break;
                default: h = x; break;
                }
                return tableAt(q, a, h);
            };
            const Table lot = sp.lo < sp.x0 ? at(sp.lo) : nominal;
            const Table hit = sp.hi > sp.x0 ? at(sp.hi) : nominal;
            const std::vector<float> &lo = lot.t, &hi = hit.t;
            std::vector<float> &c = s.contribution[i];
            for (int g = 0; g < kGrays; ++g) {
                const double t = t0[g];
                if (!nominal.inRange(g)) {
                    c[g] = kNaN;
                    continue;
                }
                const bool loOk = sp.lo < sp.x0 && lot.inRange(g);
                const bool hiOk = sp.hi > sp.x0 && hit.inRange(g);
                double slope;
                if (loOk == hiOk) // both inside (or, for a huge u, both outside: the tables extend past the range)
                    slope = (static_cast<double>(hi[g]) - lo[g]) / (sp.hi - sp.lo);
                else if (hiOk)
                    slope = (hi[g] - t) / (sp.hi - sp.x0);
                else
                    slope = (t - lo[g]) / (sp.x0 - sp.lo);
                c[g] = static_cast<float>(slope * sp.u);
            }
        }
        // Restore the nominal state (the next frame starts from it).
        session.setObject(o);
        session.setAirTemperature(air);
        session.setHumidity(humidity);

        std::vector<float> &q = s.contribution[static_cast<int>(Input::Quantisation)];
        std::vector<float> &n = s.contribution[static_cast<int>(Input::Noise)];
        std::vector<float> &cal = s.contribution[static_cast<int>(Input::Calibration)];
        for (int g = 0; g < kGrays; ++g) {
            if (!nominal.inRange(g)) {
                q[g] = n[g] = cal[g] = kNaN;
                continue;
            }
            // Local slope of the table, K per gray.
            const int a = g > 0 ? g - 1 : 0, b = g < kGrays - 1 ? g + 1 : kGrays - 1;
            const double slope = std::fabs((static_cast<double>(t0[b]) - t0[a]) / (b - a));
            q[g] = inputs.quantisation ? static_cast<float>(slope * kQuantisationGray) : 0.0f;
            n[g] = static_cast<float>(slope * inputs.noiseGray);
            cal[g] = static_cast<float>(inputs.calibration.at(t0[g]));
            double sum = 0.0;
            for (int i = 0; i < kInputCount; ++i) sum += static_cast<double>(s.contribution[i][g]) * s.contribution[i][g];
            s.combined[g] = static_cast<float>(std::sqrt(sum));
        }
        sensitivities.push_back(std::move(s));
        return sensitivities.back();
    }

    // Reads the frame held by the session, which is the one from the last update, and clamps it to
    // the table.
    uint32_t grayAt(size_t i) const { return std::min<uint32_t>(session.lastFrame()[i], kGrays - 1); }

    Budget budget(const Sensitivity &s, uint32_t gray) const {
        Budget b;
        gray = std::min<uint32_t>(gray, kGrays - 1);
        b.temperatureC = s.nominal[gray];
        if (held) {
            b.status = RangeStatus::Held;
            for (double &c : b.contributionK) c = std::numeric_limits<double>::quiet_NaN();
            return b;
        }
        // Outside the range the status names the side, and temperatureC still carries the table's
        // value there.
        b.status = static_cast<int32_t>(gray) < s.first ? RangeStatus::BelowRange
                 : static_cast<int32_t>(gray) > s.last  ? RangeStatus::AboveRange
                                                        : RangeStatus::InRange;
        // An input without uncertainty is 0 even outside the range, but quantisation, noise and
        // calibration are NaN there, so the sum and standardK become NaN too.
        double sum = 0.0;
        for (int i = 0; i < kInputCount; ++i) {
            b.contributionK[i] = s.contribution[i][gray];
            sum += b.contributionK[i] * b.contributionK[i];
        }
        b.standardK = std::sqrt(sum);
        return b;
    }

    template <typename Each>
    RegionUncertainty region(const Sensitivity &s, size_t count, Each forEach) const {
        if (count == 0) throw std::invalid_argument("the region has no pixels");
        RegionUncertainty r;
        r.pixels = count;
        std::array<double, kInputCount> sum{};
        double tsum = 0.0;
        size_t below = 0, above = 0;
        // The extremes by gray: the table rises with the gray, and at its
        // saturated top several grays share one temperature.
        int64_t gmax = -1, gmin = kGrays;
        const uint16_t *gray = session.lastFrame().data();
        const float *nominal = s.nominal.data();
        const int32_t first = s.first, last = s.last;
        const float *c[kInputCount];
        for (int i = 0; i < kInputCount; ++i) c[i] = s.contribution[i].data();
        constexpr int kQ = static_cast<int>(Input::Quantisation), kN = static_cast<int>(Input::Noise);
        static_assert(kQ == 5 && kN == 6 && kInputCount == 8, "the sums below name the inputs by position");
        // Pixel by pixel in the order given, each sum a chain of its own: the
        // correlated inputs add their contributions, quantisation and noise
        // (independent from pixel to pixel) their squares.
        const bool isHeld = held;
        forEach([&](uint32_t index) {
            const uint32_t g = std::min<uint32_t>(gray[index], kGrays - 1);
            if (static_cast<int64_t>(g) > gmax) { gmax = g; r.maxIndex = index; }
            if (static_cast<int64_t>(g) < gmin) { gmin = g; r.minIndex = index; }
            if (isHeld) return;
            if (static_cast<int32_t>(g) < first) { ++below; return; }
            if (static_cast<int32_t>(g) > last) { ++above; return; }
            ++r.inRange;
            tsum += nominal[g];
            sum[0] += static_cast<double>(c[0][g]);
            sum[1] += static_cast<double>(c[1][g]);
            sum[2] += static_cast<double>(c[2][g]);
            sum[3] += static_cast<double>(c[3][g]);
            sum[4] += static_cast<double>(c[4][g]);
            const double q = c[kQ][g], n = c[kN][g];
            sum[kQ] += q * q;
            sum[kN] += n * n;
            sum[7] += static_cast<double>(c[7][g]);
        });
        r.max = budget(s, static_cast<uint32_t>(gmax));
        r.min = budget(s, static_cast<uint32_t>(gmin));
        Budget &m = r.mean;
        if (held) {
            m.status = RangeStatus::Held;
            for (double &c : m.contributionK) c = std::numeric_limits<double>::quiet_NaN();
            return r;
        }
        if (r.inRange == 0) {
            m.status = above >= below ? RangeStatus::AboveRange : RangeStatus::BelowRange;
            for (double &c : m.contributionK) c = std::numeric_limits<double>::quiet_NaN();
            return r;
        }
        const double n = static_cast<double>(r.inRange);
        m.temperatureC = tsum / n;
        double var = 0.0;
        for (int i = 0; i < kInputCount; ++i) {
            const bool independent = i == static_cast<int>(Input::Quantisation) || i == static_cast<int>(Input::Noise);
            m.contributionK[i] = independent ? std::sqrt(sum[i]) / n : sum[i] / n;
            var += m.contributionK[i] * m.contributionK[i];
        }
        m.standardK = std::sqrt(var);
        return r;
    }
};

UncertaintyEstimator::UncertaintyEstimator(const Calibration &calibration, int width, int height, UncertaintyInputs inputs) {
    inputs.validate();
    p_ = std::make_unique<Impl>(calibration, width, height, inputs);
}
// Takes the calibration and the size from the camera but not its frame; update or map must follow
// before budgets can be read.
UncertaintyEstimator::UncertaintyEstimator(const Camera &camera, UncertaintyInputs inputs)
    : UncertaintyEstimator(camera.calibration(), camera.width(), camera.height(), std::move(inputs)) {}
UncertaintyEstimator::~UncertaintyEstimator() = default;
UncertaintyEstimator::UncertaintyEstimator(UncertaintyEstimator &&) noexcept = default;
UncertaintyEstimator &UncertaintyEstimator::operator=(UncertaintyEstimator &&) noexcept = default;

// Moving leaves p_ empty, and calls that need the state end here with an exception instead of
// following a null pointer.
UncertaintyEstimator::Impl &UncertaintyEstimator::impl() const {
    if (!p_) throw std::logic_error("this uncertainty estimator was moved from");
    return *p_;
}

const UncertaintyInputs &UncertaintyEstimator::inputs() const { return impl().inputs; }
void UncertaintyEstimator::setInputs(const UncertaintyInputs &inputs) {
    inputs.validate();
    Impl &p = impl();
    p.inputs = inputs;
    p.sensitivities.clear();
    p.reusable.clear();
}

void UncertaintyEstimator::update(Camera &camera) { impl().update(camera); }

const std::vector<float> &UncertaintyEstimator::map(Camera &camera, double k) { return map(camera, camera.object(), k); }

const std::vector<float> &UncertaintyEstimator::map(Camera &camera, const ObjectParams &object, double k) {
    if (!(std::isfinite(k) && k > 0.0)) throw std::invalid_argument("the coverage factor must be positive");
    Impl &p = impl();
    p.update(camera);
    Impl::Sensitivity &s = p.sensitivity(object);
    const size_t n = static_cast<size_t>(p.width) * p.height;
    p.out.resize(n);
    const uint16_t *gray = p.session.lastFrame().data();
    const float kf = static_cast<float>(k);
    if (s.scaled.empty() || s.scaledK != kf) {
        s.scaled.resize(kGrays);
        for (int g = 0; g < kGrays; ++g) s.scaled[static_cast<size_t>(g)] = kf * s.combined[static_cast<size_t>(g)];
        s.scaledK = kf;
    }
    const float *u = s.scaled.data();
    float *out = p.out.data();
    for (size_t i = 0; i < n; ++i) out[i] = u[gray[i] < kGrays ? gray[i] : kGrays - 1];
    return p.out;
}

// The check comes before cameraObject is read, because that holds no camera's parameters until the
// first update.
Budget UncertaintyEstimator::budgetAt(int x, int y) {
    Impl &p = impl();
    p.requireUpdate();
    return budgetAt(x, y, p.cameraObject);
}

// Does not update: it answers for the frame of the last update or map, even if the camera has
// moved on since.
Budget UncertaintyEstimator::budgetAt(int x, int y, const ObjectParams &object) {
    Impl &p = impl();
    if (x < 0 || y < 0 || x >= p.width || y >= p.height)
        throw std::out_of_range("pixel " + std::to_string(x) + "," + std::to_string(y) + " lies outside the " +
                                std::to_string(p.width) + "x" + std::to_string(p.height) + " frame");
    const Impl::Sensitivity &s = p.sensitivity(object);
    return p.budget(s, p.grayAt(static_cast<size_t>(y) * p.width + x));
}

// A gray passed in by the caller is refused when too large, unlike pixel grays, which are clamped.
Budget UncertaintyEstimator::budgetOfGray(uint32_t gray, const std::optional<ObjectParams> &object) {
    Impl &p = impl();
    if (gray >= kGrays) throw std::invalid_argument("gray " + std::to_string(gray) + " is outside 0..16383");
    return p.budget(p.sensitivity(object), gray);
}

// Indices are row-major, y * width + x, and all are checked before any table is built. An index
// listed twice counts twice, and an empty list is refused in Impl::region.
RegionUncertainty UncertaintyEstimator::region(const std::vector<uint32_t> &pixelIndices, const std::optional<ObjectParams> &object) {
    Impl &p = impl();
    const size_t n = static_cast<size_t>(p.width) * p.height;
    for (uint32_t i : pixelIndices)
        if (i >= n) throw std::out_of_range("pixel index " + std::to_string(i) + " lies outside the frame");
    const Impl::Sensitivity &s = p.sensitivity(object);
    return p.region(s, pixelIndices.size(), [&](auto &&f) {
        for (uint32_t i : pixelIndices) f(i);
    });
}

RegionUncertainty UncertaintyEstimator::region(const RegionMask &mask) {
    Impl &p = impl();
    if (mask.width() != p.width || mask.height() != p.height)
        throw std::invalid_argument("the region mask is for a " + std::to_string(mask.width()) + "x" + std::to_string(mask.height()) +
                                    " frame");
    // A region without object parameters of its own falls back to those of the camera.
    const Impl::Sensitivity &s = p.sensitivity(mask.region().object);
    return p.region(s, mask.count(), [&](auto &&f) {
        // Runs exclude their end: x0 3 and x1 6 visit columns 3, 4 and 5.
        for (const PixelRun &run : mask.runs())
            for (int x = run.x0; x < run.x1; ++x) f(static_cast<uint32_t>(run.y) * p.width + x);
    });
}

// These four are noexcept, so for an estimator that was moved from they give 0 instead of going
// through impl, which throws.
int UncertaintyEstimator::width() const noexcept { return p_ ? p_->width : 0; }
int UncertaintyEstimator::height() const noexcept { return p_ ? p_->height : 0; }
uint64_t UncertaintyEstimator::frame() const noexcept { return p_ ? p_->sourceFrame : 0; }
uint64_t UncertaintyEstimator::tableBuilds() const noexcept { return p_ ? p_->session.tableBuilds() : 0; }

} // namespace qzrad
