// One unit of the simulated camera model, as it leaves the production line
// before its own calibration: its true response and drift coefficients
// differ from the model's nominal ones, its pixels differ from each other
// in gain and offset, a few of them are bad, and it has its own temporal
// noise. The unit ships with the model's nominal calibration block, so a
// host that measures it with that block reads it wrong by up to a few
// degC; fitting the unit's own block and per-pixel correction from rig
// recordings is what removes that.
//
// A unit is drawn from a seed (the "camera seed"): the same seed gives the
// same unit, bit for bit, on every machine.
//
// The unit-to-unit spread, and why (all draws are uniform within the
// bound, independently per unit unless said otherwise):
//
//   responsivity (R x lens gain)   1.5 .. 3.5 %, either sign. Detector
//       absorption, the bolometers' temperature coefficient and the readout
//       gain spread batch to batch by several percent. The lower bound is
//       what makes the nominal block read every unit at least 1 degC wrong
//       near the top of a range (about 1.3 degC at 150 degC in range 0).
//   lens gain                      +-0.8 %; the responsivity above holds
//       the product, R takes the rest.
//   B (spectral position)          +-0.2 %: the filter's band edge and the
//       lens coating shift the effective wavelength by a few nanometres.
//   F                              +-0.01: the shape of the response fit.
//   O                              +-25 gray: readout offset of the fit.
//   lens offset                    +-8 gray.
//   k0 (self-emission share)       +-0.04 absolute; k4 +-25 %: the cavity's
//       view of the detector depends on assembly tolerances.
//   a, b (rise over HEP reference) +-15 %: thermal contact of the housing.
//   z (zero-set aging)             +-15 %.
//   c0 +-0.0003, c1 +-0.00001 per degC (degC^2): readout bias regulation.
//   The lens transmittance is the lens type's stated value, which a host
//   hands the library with every frame (runtime parameter 20, in
//   thousandths): a unit keeps the nominal one, since a spread in it would be
//   overruled by the host's own number (0.0005 of it moves the gray scale by
//   as much, 0.1 degC at the top of range 1). The optics' drift of a unit
//   still differs from the model's through its response and rate terms.
//   The calibration conditions (cavity, sensor, HEP reference, air) and
//   the thermal design are the model's: they describe the rig, not the
//   unit.
//
// Per pixel, in gray (the gain scales the signal around the unit's gray of
// a scene at the calibration cavity temperature, see pixelReferenceGray):
//   gain    (1 - s r^2)(1 + e): radial shading with s 1..3 % at the
//           corners (r = 1 there: the lens' cos^4 falloff and the window's
//           edge), pixel scatter e of 1 % standard deviation, clipped at
//           3 standard deviations.
//   offset  a tilted plane plus a bowl of 15..40 gray amplitude each (the
//           readout's column and row drivers and the substrate's heat),
//           plus a pixel scatter of 12 gray standard deviation clipped at
//           3 standard deviations.
//   bad     0.08 .. 0.15 % of the pixels (at least one of each kind):
//           40 % dead (no response: a fixed gray 1500..4000 with the
//           readout's noise), 30 % hot (stuck high: 14000..16383) and 30 %
//           flickering (random telegraph: the pixel's own response plus a
//           jump of 60..250 gray in one of its two states; time runs in
//           slots of 0.3..1.5 s, the pixel's own, each slot in either state
//           at random, so a state lasts two slots on average).
//   noise   the unit's NETD at 30 degC, 40..60 mK, as a gray standard
//           deviation through its true response slope in range 0.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qzsim.h"

namespace qzsim {

namespace unitspread {
constexpr double kResponsivityMin = 0.015, kResponsivityMax = 0.035;
constexpr double kLensGain = 0.008, kB = 0.002, kF = 0.01, kOGray = 25.0, kLensOffsetGray = 8.0;
constexpr double kSelfEmission = 0.04, kSelfEmissionPerK = 0.25, kHep = 0.15, kZeroSet = 0.15;
constexpr double kRespRate0 = 0.0003, kRespRate1 = 0.00001;
constexpr double kGainShadingMin = 0.01, kGainShadingMax = 0.03, kGainScatter = 0.01;
constexpr double kOffsetShadingMin = 15.0, kOffsetShadingMax = 40.0, kOffsetScatter = 12.0;
constexpr double kScatterClip = 3.0; // standard deviations
constexpr double kBadFractionMin = 0.0008, kBadFractionMax = 0.0015;
constexpr double kDeadShare = 0.4, kHotShare = 0.3; // the rest flickers
constexpr double kDeadLevelMin = 1500.0, kDeadLevelMax = 4000.0;
constexpr double kHotLevelMin = 14000.0, kHotLevelMax = 16383.0;
constexpr double kFlickerJumpMin = 60.0, kFlickerJumpMax = 250.0;
constexpr double kFlickerDwellMin = 0.3, kFlickerDwellMax = 1.5; // s
constexpr double kNetdMin = 0.040, kNetdMax = 0.060;             // K at 30 degC
} // namespace unitspread

enum class BadPixelKind : int8_t { Dead = 0, Hot = 1, Flickering = 2 };
// "dead", "hot", "flickering".
const char *badPixelKindName(BadPixelKind k);

struct BadPixel {
    int x, y;
    BadPixelKind kind;
    double level;  // dead, hot: the gray it gives; flickering: the jump, gray
    double dwellS; // flickering: its slot, s (a state lasts two slots on average)
};

struct Unit {
    uint64_t cameraSeed = 0;
    bool calibrated = true;   // no seed: the model's own camera, exactly
    std::string serial;       // "QZSIM-256 unit 7"
    CameraModel nominal;      // what its calibration block states
    CameraModel truth;        // how it responds
    int width = 0, height = 0;
    std::vector<float> gain, offset; // per pixel, row-major
    std::vector<BadPixel> bad;       // in pixel order
    std::vector<int8_t> badAt;       // per pixel: -1, or the index into kinds (BadPixelKind)
    double netdK = 0.0;              // at 30 degC in range 0
    double noiseGray = 0.0;          // temporal noise, gray standard deviation
};

// The unit of that seed of the nominal model, for frames of width x height.
Unit makeUnit(const CameraModel &nominal, uint64_t cameraSeed, int width, int height);
// The model's calibrated camera as a unit: truth = nominal, every pixel
// alike, no bad pixels, no noise of its own.
Unit calibratedUnit(const CameraModel &nominal, int width, int height);

// d gray / d T (gray per K) of the camera's response at a blackbody
// temperature (K) in range r, at the calibration conditions.
double responseSlope(const CameraModel &cam, int range, double bbKelvin);
// The gray the pixel gains scale around in range r: the unit's gray of a
// blackbody at the calibration cavity temperature.
double pixelReferenceGray(const Unit &u, int range);
// The gray (not rounded, no noise) pixel i gives for a uniform-pixel gray g
// in range r at t seconds since power-on: its gain and offset, and for a
// bad pixel its kind's behaviour.
double pixelGray(const Unit &u, int range, size_t i, double g, double t);
// For a flickering pixel: true while it is in its raised state at t.
bool flickerRaised(const Unit &u, const BadPixel &b, double t);

struct UnitFrameOptions {
    // The core's shutter closed in front of the detector: every pixel sees
    // the shutter (a blackbody at the cavity temperature) and the core sets
    // both hold flags in the information rows.
    bool shutterClosed = false;
};

// Frame f of the scene as the unit sees it: the unit's true response and
// drift, its pixels, its bad pixels and the scene's noise (params.noiseSigma
// gray; the tool sets the unit's own). Deterministic in the unit, the
// scene's parameters and f. The information rows are those of renderFrame.
Frame renderUnitFrame(const Unit &u, const Scene &s, int frame, const UnitFrameOptions &o = {});

} // namespace qzsim
