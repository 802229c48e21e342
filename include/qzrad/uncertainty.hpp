// Measurement uncertainty of the temperature map, pixel by pixel.
//
// A reading depends on inputs the user states and cannot know exactly: the
// object's emissivity, the reflected apparent temperature, the distance,
// the air temperature and humidity. Each has a standard uncertainty
// (k = 1). The estimator finds the sensitivity of the temperature to each
// input by building gray-to-temperature tables at the input plus and minus
// its uncertainty (a table costs microseconds) and takes the central
// difference at every gray:
//
//   c_i u_i ~ (T(x_i + u_i) - T(x_i - u_i)) / 2
//
// Two more terms come from the camera itself: the gray quantisation (the
// detector signal lies anywhere inside one gray step, a uniform
// distribution of width 1 gray: u = 1 / sqrt(12) gray, turned into kelvin
// through the local slope of the table) and the stated calibration
// uncertainty. An optional temporal noise term (gray) works like the
// quantisation. The standard uncertainty of the temperature is the
// quadrature sum
//
//   u_c = sqrt(sum_i (c_i u_i)^2)
//
// and the expanded uncertainty U = k u_c (k = 2 on request: about 95 %
// coverage for a normal distribution).
//
// Assumptions, and where they fail:
//  - Independent inputs: no correlation between e.g. emissivity and
//    reflected temperature. A user who derives the reflected temperature
//    and the emissivity from the same reference measurement has correlated
//    inputs; the sum then under- or over-states u_c.
//  - Linearity over +-u_i: the temperature is taken as a straight line in
//    each input across the interval. The radiance balance is smooth, so this
//    holds for the usual uncertainties; it fails for large ones (an
//    emissivity uncertainty that is a sizeable part of a low emissivity:
//    T ~ 1 / e), and the true distribution is then skewed.
//  - The interval is held inside each input's valid values (emissivity
//    0.01..1, distance >= 0, humidity 0..1, air -273..100 degC, reflected
//    >= -273.15 degC). Where one end is clamped the slope comes from the
//    shortened interval; at the nominal value itself (emissivity 1) it is a
//    one-sided difference.
//  - Where a perturbed table maps a gray outside the calibrated range (the
//    grays of Camera::inRangeGrays for its inputs) while the nominal table
//    maps it inside, that side is not used: a one-sided difference from the
//    nominal table on the other side. Pixels whose gray the nominal table
//    maps outside the range (including a detector saturated at its top
//    gray) get no uncertainty (NaN): the calibration says nothing there.
//  - The calibration uncertainty is the one stated for the camera (from its
//    certificate or data sheet); the estimator cannot check it.
//
// The tables depend only on the gray, so every per-gray sensitivity is
// computed once per frame over the 16384 grays and the map is one lookup
// per pixel: the same numbers as differencing two maps pixel by pixel, at
// the cost of one map.
//
// Air temperature and humidity are held by the camera session itself. The
// estimator therefore keeps a session of its own: the same calibration, the
// camera's frames pushed to it, the camera's object parameters, air
// temperature, humidity and host settings copied over, and its own air
// temperature and humidity set to the perturbed values. The user's camera
// is only read, never changed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qzrad/calibration.hpp"
#include "qzrad/camera.hpp"
#include "qzrad/export.hpp"
#include "qzrad/units.hpp"

namespace qzrad {

class RegionMask;

// The inputs of the budget, in the order of Budget::contributionK.
enum class Input : int {
    Emissivity = 0,
    Reflected,
    Distance,
    Air,
    Humidity,
    Quantisation,
    Noise,
    Calibration,
};
constexpr int kInputCount = 8;
// "emissivity", "reflected temperature", "distance", "air temperature",
// "humidity", "quantisation", "noise", "calibration".
QZRAD_HOST_API const char *inputName(Input i);
// The same as JSON keys: "emissivity", "reflected_temperature", ...
QZRAD_HOST_API const char *inputKey(Input i);

// The calibration uncertainty, k = 1, in the data-sheet form "a or b % of
// the reading (degC), whichever is greater": u(t) = max(floorK, fraction x
// |t|), or a function of the temperature when one is given.
struct QZRAD_HOST_API CalibrationUncertainty {
    // Default: the accuracy an uncooled microbolometer camera states on its
    // data sheet, +-2 degC or +-2 % of the reading, read as the half-width of
    // a rectangular distribution (the usual reading of a limit with no
    // distribution stated): u = 2 / sqrt(3) = 1.15 K, or 1.15 % of the
    // reading above 100 degC. Replace it with the camera's certificate when
    // there is one; zero switches the term off.
    double floorK = 1.1547005383792515;
    double fraction = 0.011547005383792515;
    // When set, replaces floorK and fraction: u in K of a temperature in degC.
    std::function<double(double)> of;

    double at(double temperatureC) const;
    static CalibrationUncertainty constant(double k) { return {k, 0.0, {}}; }
    static CalibrationUncertainty none() { return constant(0.0); }
};

// Standard uncertainties (k = 1) of the inputs. The defaults are what a
// thermographer states for a careful measurement indoors with tabulated
// values:
struct QZRAD_HOST_API UncertaintyInputs {
    // Emissivity from a table for the identified surface (or checked with a
    // reference tape): +-0.02 absolute.
    double emissivity = 0.02;
    // Reflected apparent temperature measured off a crumpled foil or taken
    // as the room temperature: 2 K.
    double reflectedK = 2.0;
    // Distance estimated by eye or paced out at a few metres: 0.2 m (a laser
    // range finder gives a few centimetres).
    double distanceM = 0.2;
    // Air temperature from a room thermometer: 1 K.
    double airK = 1.0;
    // Relative humidity from a hygrometer: 5 % (absolute fraction 0.05). It
    // matters only when the calibration uses the physical atmosphere model
    // (a distance fit does not read the humidity) and over long paths.
    double humidity = 0.05;
    // The gray quantisation (1 / sqrt(12) gray through the table's slope).
    bool quantisation = true;
    // Temporal detector noise of a single frame, gray (k = 1); 0: off. Set
    // it when single-frame readings of small details matter.
    double noiseGray = 0.0;
    CalibrationUncertainty calibration;

    // Throws std::invalid_argument for a negative or non-finite value.
    void validate() const;
};

// The uncertainty budget of one temperature (a pixel, or a region's mean or
// maximum). Contributions are c_i u_i in K at k = 1, signed for the inputs
// (the change of the reading when the input rises by u_i) and positive for
// quantisation, noise and calibration.
struct QZRAD_HOST_API Budget {
    double temperatureC = std::numeric_limits<double>::quiet_NaN();
    RangeStatus status = RangeStatus::InRange;
    std::array<double, kInputCount> contributionK{};
    double standardK = std::numeric_limits<double>::quiet_NaN(); // u_c, k = 1

    double contribution(Input i) const { return contributionK[static_cast<int>(i)]; }
    // Share of the variance, 0..1 (NaN without a temperature).
    double share(Input i) const;
    // The input with the largest share.
    Input leading() const;
    // "emissivity: 78 %"; "none" when the pixel has no uncertainty.
    std::string leadingText() const;
    double expandedK(double k) const { return k * standardK; }
};

struct QZRAD_HOST_API RegionUncertainty {
    size_t pixels = 0;   // pixels given
    size_t inRange = 0;  // of them with a temperature in the calibrated range (the others take no part)
    // The region's mean: the inputs and the calibration act on every pixel
    // alike (fully correlated), so their signed contributions are averaged;
    // quantisation and noise are independent from pixel to pixel and
    // average down as sqrt(sum u^2) / n.
    Budget mean;
    // The hottest and the coldest pixel: the budget of that pixel. The bias
    // of picking the extreme among many noisy pixels is not included.
    Budget max, min;
    uint32_t maxIndex = 0, minIndex = 0; // y * width + x
};

// Per-pixel uncertainty for a camera session. Call map() (or update()) after
// each Camera::push; budgetAt() and region() then describe that frame:
//
//   cam.push(frame);
//   const auto &t = cam.temperatureMap();
//   const auto &u = est.map(cam);          // K, k = 1
//   qzrad::Budget b = est.budgetAt(x, y);  // hover readout
//
// Cost per frame: 11 tables (the nominal one and two per input) for the
// camera's object parameters (11 more for each region with its own), one
// pass over the 16384 grays and one lookup per pixel. Where the nominal
// table and every runtime parameter of the estimator's session are those of
// the frame before (a camera whose internal temperatures hold), the other
// ten tables and the per-gray pass are those of the frame before too and
// are kept: one table per frame, the same results.
//
// Copied from the camera each frame: the object parameters, the air
// temperature the camera works with (fixed in the estimator's session as a
// host value), the humidity, the reference blackbody and the host settings
// that shape the tables (altitude, visibility, optics transmittance and
// temperature, background compensation, high-temperature range, supplied
// internal temperatures). Not copied: the body-temperature mapping and the
// size-of-source pixel correction (the estimator states the uncertainty of
// the radiometric temperature without them) and lens parameters set through
// configuration key 12. The reference blackbody's smoothing of the base
// gray carries frame history: call map() or update() after every push so
// that the estimator's session sees every frame.
class QZRAD_HOST_API UncertaintyEstimator {
public:
    UncertaintyEstimator(const Calibration &calibration, int width, int height, UncertaintyInputs inputs = {});
    // The camera's calibration and frame size.
    explicit UncertaintyEstimator(const Camera &camera, UncertaintyInputs inputs = {});
    ~UncertaintyEstimator();
    UncertaintyEstimator(UncertaintyEstimator &&) noexcept;
    UncertaintyEstimator &operator=(UncertaintyEstimator &&) noexcept;
    UncertaintyEstimator(const UncertaintyEstimator &) = delete;
    UncertaintyEstimator &operator=(const UncertaintyEstimator &) = delete;

    const UncertaintyInputs &inputs() const;
    void setInputs(const UncertaintyInputs &inputs);

    // Brings the estimator to the camera's last frame and state; nothing
    // to do when it is there already. Throws std::logic_error before the
    // camera's first frame, std::invalid_argument for another frame size.
    void update(Camera &camera);
    // The expanded uncertainty (k x u_c, K) of every pixel of the camera's
    // last frame with its object parameters (or the given ones), row-major
    // width x height; NaN outside the calibrated range and when the camera
    // held the frame. The vector lives until the next call.
    const std::vector<float> &map(Camera &camera, double k = 1.0);
    const std::vector<float> &map(Camera &camera, const ObjectParams &object, double k = 1.0);

    // The budget of pixel (x, y) of the last frame given to update()/map()
    // (std::out_of_range outside the frame, std::logic_error before it).
    Budget budgetAt(int x, int y);
    Budget budgetAt(int x, int y, const ObjectParams &object);
    // The budget of a gray with the last frame's tables.
    Budget budgetOfGray(uint32_t gray, const std::optional<ObjectParams> &object = std::nullopt);
    // A region of the last frame: its pixels as y * width + x, or its mask
    // (with the region's own object parameters when it has them).
    RegionUncertainty region(const std::vector<uint32_t> &pixelIndices,
                             const std::optional<ObjectParams> &object = std::nullopt);
    RegionUncertainty region(const RegionMask &mask);

    int width() const noexcept;
    int height() const noexcept;
    // Frame count of the camera at the last update (0 before).
    uint64_t frame() const noexcept;
    // Tables built so far by the estimator's own session.
    uint64_t tableBuilds() const noexcept;

private:
    struct QZRAD_HOST_LOCAL Impl;
    QZRAD_HOST_LOCAL Impl &impl() const;
    std::unique_ptr<Impl> p_;
};

// JSON of the stated inputs (what a result file records beside the map):
// As JSON text: {"emissivity":0.02,"reflected_temperature_K":2,"distance_m":0.2,
//  "air_temperature_K":1,"humidity":0.05,"quantisation":true,"noise_gray":0,
//  "calibration":{"floor_K":1.15,"fraction_of_reading":0.0115}}
// ("calibration":"function" when it is given as one).
QZRAD_HOST_API std::string toJson(const UncertaintyInputs &inputs);
// JSON of a budget at coverage factor k; the temperature in `unit`, the
// uncertainties as differences in it (K for Celsius and Kelvin), NaN as null:
// {"temperature":35.2,"unit":"degC","status":"in range","k":2,
//  "standard_uncertainty":0.61,"expanded_uncertainty":1.22,
//  "leading":"emissivity","leading_share":0.78,
//  "contributions":{"emissivity":{"value":-0.54,"share":0.78},...}}
// (contributions at k = 1, signed as in Budget).
QZRAD_HOST_API std::string toJson(const Budget &budget, double k = 1.0, Unit unit = Unit::Celsius);
// {"pixels":600,"in_range":600,"mean":{budget},"max":{budget,"at":[x,y]},
//  "min":{budget,"at":[x,y]}}; width places the extremes.
QZRAD_HOST_API std::string toJson(const RegionUncertainty &region, int width, double k = 1.0, Unit unit = Unit::Celsius);

} // namespace qzrad
