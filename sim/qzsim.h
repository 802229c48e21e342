// A simulated thermal camera core: its factory calibration block, raw frames
// with the two information rows behind the image, and the ground-truth
// temperature map of the scene it looks at.
//
// The forward model here (object temperature -> radiance at the camera ->
// detector gray) is written on its own, in double precision, from the
// camera physics: the radiance balance with emissivity, reflected and air
// temperature and the atmospheric transmittance, then the Planck-type
// detector response. It never calls the measurement library, so the
// library's answers can be checked against it.
//
// The camera has internal thermal behaviour of its own. After power-on its
// cavity, detector (sensor), HEP-reference (housing front) and optics
// temperatures rise towards their equilibrium above the air over minutes
// (two time constants), they follow the air with a lag when it changes, and
// the zero-set temperature is the cavity temperature held at the last zero
// set (one every kZeroSetPeriodS seconds). The detector output for a given
// scene radiance moves with those temperatures:
//
//   G = L(Ts) + (r - 1) (L(Ts) - L(Tb))        responsivity change with the cavity
//       - (k0 + k4 d) r (L(Tc) - L(Tb))        detector self-emission and offset drift
//       - r (a x + b x^2)                      heat flux of the rise over the HEP reference
//       - z (Tc - Tz)                          offset aged since the last zero set
//       + r (L(T2) - L(T1)) / tau_o            optics self-emission (lens at To)
//       + q d^2                                unmodelled: nothing in the block states it
//
// with L the calibrated lens response (detectorGray), Ts the scene's
// blackbody-equivalent temperature, Tb = Tc_cal the base temperature,
// d = Tc - Tc_cal, x the rise (cavity minus HEP reference) minus its
// calibration value, T1/T2 the effective temperature of a base-temperature
// scene seen through the optics at their calibration and current
// temperature (T^4 mix with weights tau_o and 1 - tau_o), and
// r = 1 + c0 d + c1 d^2 above the calibration cavity temperature (the
// readout holds the responsivity below it), 1 otherwise. Every coefficient
// except q is written into the calibration block as a factory would state
// it, so a host that hands the library the information rows (and, for the
// optics, their temperature and transmittance) gets the drift removed, up
// to the telemetry's 1/16 degC steps, the library's whole-gray steps and the
// stated residual.
//
// At the calibration conditions (the "steady" scenario, the default) every
// term above is zero and the camera is the one of the calibration: every
// difference between truth and measurement comes from the scene path.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace qzsim {

constexpr double kZeroCelsius = 273.15;
constexpr uint32_t kCalibSize = 14336;

// The effect the calibration block cannot describe: a gray offset of
// kUnmodelledResidualGrayPerK2 x (cavity - calibration cavity)^2. Through a
// warm-up from 23 degC (8 degC below the calibration cavity) it reaches
// 0.64 gray, at most kUnmodelledResidualC on any object of the standard
// scene (the cold pack at 5 degC has the smallest gray per degree).
constexpr double kUnmodelledResidualGrayPerK2 = 0.01;
constexpr double kUnmodelledResidualC = 0.013;
// The core zeroes its offset (shutter) every this many seconds from
// power-on; the zero-set temperature is the cavity temperature of the last
// zero set.
constexpr double kZeroSetPeriodS = 60.0;

// The detector response of one temperature range, as calibrated with the
// standard lens: P(T) = R / (exp(B / T) - F) + O, T in kelvin.
struct Planck {
    double R, B, O, F;
};

// How the internal temperatures move. Each of cavity, sensor, HEP reference
// and optics sits `rise` degC above a first-order lag (time constant
// `tauAir`) of the air temperature at equilibrium; after a cold power-on its
// rise grows as 1 - a exp(-t / tauFast) - (1 - a) exp(-t / tauSlow), a the
// `fastShare`. The rises at the calibration air give the calibration
// temperatures of the block (cavity 31, sensor 30.5, HEP reference 25,
// optics 28 at 23 degC air).
struct ThermalDesign {
    double tauFast = 150.0, tauSlow = 900.0; // s, warm-up after power-on
    // Order: cavity, sensor, HEP reference, optics.
    double rise[4] = {8.0, 7.5, 2.0, 5.0};        // degC above the air at equilibrium
    double fastShare[4] = {0.6, 0.7, 0.3, 0.2};   // share of the fast time constant
    double tauAir[4] = {600.0, 600.0, 300.0, 400.0}; // s, lag behind the air
};

// Everything the camera knows about itself; the calibration block is built
// from this, and the frames follow the same numbers.
struct CameraModel {
    std::string model = "QZSIM-256 simulated core";
    uint32_t version = 1029;      // current form: F used in the response, quadratic rise compensation
    uint32_t detectorType = 32;
    Planck planck[2] = {{464000.0, 1430.0, -840.0, 0.95},   // range 0: -20..150 degC
                        {65000.0, 1430.0, 450.0, 0.95}};    // range 1: 0..600 degC
    double rangeMin[2] = {-20.0, 0.0};
    double rangeMax[2] = {150.0, 600.0};
    double lensGain = 0.985;       // lensRangeRec[k][1] of the standard lens
    double lensOffset = 20.0;      // lensRangeRec[k][0], gray
    double calibCavTemp = 31.0;    // degC, cavity at calibration
    double calibSensorTemp = 30.5;
    double calibAtmTemp = 23.0;    // laboratory air at calibration
    double calibHepRefTemp = 25.0;
    double tempCodeScale = 0.015625; // degC per telemetry code step (1/64: -40..88 degC)
    double tempCodeOffset = -40.0; // degC at code 0
    double calibDistance = 1.0;    // m
    // Distance fit per range: shortDistCoeff, longDistCoeff0, longDistCoeff1.
    double distFit[2][3] = {{-0.02, -0.035, 0.0008}, {-0.015, -0.028, 0.0006}};

    // Drift coefficients (pHEPCoeff of every range and sub-range).
    double selfEmission = 0.85;       // [0] k0: share of the cavity's response change in the offset
    double selfEmissionPerK = 0.004;  // [4] k4: its change per degC of cavity drift
    double hepKnee = 8.0;             // [1] knee of the two-slope form (not used by the quadratic form)
    double hepLinear = 2.5;           // [2] a: gray per degC of rise change
    double hepQuadratic = 0.05;       // [3] b: gray per degC^2
    double zeroSetCoeff = 2.0;        // [6] z: gray per degC of cavity change since the zero set
    // Response-rate polynomial (rspnsCoeff c0, c1): responsivity change per
    // degC (and degC^2) of cavity above its calibration temperature.
    double respRate[2] = {-0.0015, -0.00002};
    // Optics transmittance at calibration (calibOptTrnsmit). 1: the optics
    // are part of the calibrated response and their temperature has no
    // effect. Below 1 the lens emits (1 - tau) and a host has to hand the
    // library the transmittance (runtime parameter 20) and the optics
    // temperature (21) of every frame: see hostParams().
    double opticsTransmit = 1.0;
    // Rise estimation record (riseEstRec): maxRiseTemp, riseRateTh1,
    // riseRateTh2, (unused), fastRiseTemp, midRiseTemp, slowRiseTemp. The
    // thresholds are degC per block of ten samples taken 1 s apart
    // (riseEstPeriod x 3 frames = 1 s); a camera found warm at power-on
    // has the equilibrium rise of 8 degC.
    double riseEst[7] = {8.0, 0.18, 0.12, 0.0, 0.0, 4.0, 8.0};
    double residualGrayPerK2 = kUnmodelledResidualGrayPerK2;
    ThermalDesign thermal;
};

// The gray the detector gives for a blackbody-equivalent temperature (K)
// in range r with the standard lens: lens gain and offset applied to the
// calibrated response. Not rounded. This is the camera at its calibration
// conditions.
double detectorGray(const CameraModel &cam, int range, double bbKelvin);

// Atmospheric transmittance of the calibrated distance fit of range r for a
// target at distanceM metres.
double transmittance(const CameraModel &cam, int range, double distanceM);

// The blackbody-equivalent temperature (K) that the camera sees for an object
// at objKelvin with emissivity e, reflected temperature reflKelvin, air at
// airKelvin and transmittance tau. The camera's detector receives 97 % of
// the radiance arriving from the scene and 3 % from its own surroundings at
// air temperature (0.029999971, 1 - 0.97 in single precision):
//   0.97 Tb^4 + 0.029999971 Ta^4 = e tau To^4 + (tau - e tau) Tr^4 + (1 - tau) Ta^4.
double blackbodyEquivalent(double objKelvin, double e, double reflKelvin, double airKelvin, double tau);

// The 14336-byte calibration block of the current form for this camera.
std::vector<uint8_t> buildCalibration(const CameraModel &cam);

// Telemetry temperature code of a temperature: sign bit 13, magnitude in the
// low 13 bits, steps of tempCodeScale from tempCodeOffset (rounded).
uint16_t temperatureCode(const CameraModel &cam, double celsius);
// The temperature (degC) a code stands for.
double codeTemperature(const CameraModel &cam, uint16_t code);

// The camera state written into the two information rows. Word 2 (the
// auxiliary temperature) carries the optics temperature.
struct Telemetry {
    double sensorTemp = 30.5, cavTemp = 31.0, auxTemp = 31.0, zeroSetTemp = 31.0, hepRefTemp = 25.0;
    int subRangeIndex = 2;
    int rangeIndex = 0;
    int holdFlag1 = 0, holdFlag2 = 0;
    double airTemp = 23.0;   // degC, measured by the camera
    double humidity = 50.0;  // percent
    double lensTransmit = 1.0;
    int lensDiffGray = 0;
};

// Writes the two information rows (2 x width words) at rows[0]: row 0 in the
// standard layout (16-bit words), row 1 as 32-bit little-endian integers
// starting 4 x floor(width / 2) bytes after row 0.
void encodeInfoRows(const CameraModel &cam, const Telemetry &tm, int width, uint16_t *rows);
// Reads them back (temperatures at the codes' 1/16 degC steps).
Telemetry decodeInfoRows(const CameraModel &cam, const uint16_t *rows, int width);

// ---- Scenarios -------------------------------------------------------------

// Named presets of the camera's history and the scene's changes:
//   steady       the calibration conditions, camera warm, air constant (default)
//   warm-up      power-on at t = 0 with everything at the air temperature
//   ambient-step camera warm; the air ramps from 23 to 28 degC at t = 120..180 s
//   ref-bb       the warm-up, measured against the reference blackbody patch
//                as base-gray source (runtime parameter 22 = 1)
//   live         camera warm, 9 frames/s: a person walks in and out every
//                40 s, the mug is heated every 300 s and cools in between
enum class Scenario { Steady, WarmUp, AmbientStep, RefBB, Live };

// "steady", "warm-up", "ambient-step", "ref-bb", "live".
const char *scenarioName(Scenario s);
std::vector<std::string> scenarioNames();
// The scenario of a name; std::invalid_argument naming the valid names
// otherwise.
Scenario scenarioByName(const std::string &name);

struct SceneObject {
    std::string name;
    double temp;        // degC, true temperature (at frame 0)
    bool ellipse;       // else a rectangle
    int x0, y0, x1, y1; // bounding box, inclusive..exclusive
    int spotX, spotY;   // measurement spot (centre)
};

struct SceneParams {
    int width = 256, height = 192;
    double emissivity = 1.0;
    double reflectedTemp = 23.0; // degC
    double distance = 2.0;       // m
    int range = 0;               // 0 or 1
    double noiseSigma = 0.0;     // detector noise, gray (0 = off)
    uint64_t seed = 1;
    int frames = 4;

    Scenario scenario = Scenario::Steady;
    double frameRate = 1.0;      // frames per second; frame f is at startS + f / frameRate s
    double startS = 0.0;         // seconds from power-on to frame 0
    // Air (room) temperature at the start, degC; not a number: the camera's
    // calibration air temperature. It changes by airStep degC, linearly from
    // airStepStart over airStepDuration seconds (0: a step).
    double airTemp = std::numeric_limits<double>::quiet_NaN();
    double airStep = 0.0, airStepStart = 0.0, airStepDuration = 0.0;
    double humidity = 50.0;      // percent, reported in the rows
    bool coldStart = false;      // power-on at t = 0 with the camera at the air temperature
    // True object temperatures at t = 0, degC; background not a number: the
    // walls at the air temperature (following it with a 1800 s lag).
    double faceTemp = 35.0, mugTemp = 80.0, coldPackTemp = 5.0, refBBTemp = 40.0;
    double backgroundTemp = std::numeric_limits<double>::quiet_NaN();
    double mugCoolingTau = 1200.0; // s, Newton's cooling towards the air
    // Live scenario: the person's cycle (walks in from the left over 4 s,
    // stays, leaves to the right over 4 s, away for the rest) and the mug's
    // (heated towards mugHeatTemp for mugHeatS seconds at each start).
    double personPeriodS = 40.0, personPresentS = 24.0;
    double mugPeriodS = 300.0, mugHeatS = 40.0, mugHeatTemp = 90.0, mugHeatTau = 25.0;
};

// The parameters of a scenario preset on top of `base` (frame size, scene
// inputs, seed and noise of `base` are kept; the scenario sets its history,
// frame rate and a frame count that covers it).
SceneParams scenarioParams(Scenario s, const SceneParams &base = SceneParams{});
// True for the presets that measure against the reference blackbody patch.
bool usesReferenceBlackbody(Scenario s);

struct Scene {
    SceneParams params;
    double background;                // degC at frame 0
    std::vector<SceneObject> objects; // drawn in order, later ones on top
    // Index of the object (or -1 for the background) that owns each pixel
    // at frame 0 (see ownerAt for scenes that move).
    std::vector<int8_t> owner;
};

// The standard scene: a background at room temperature, a face, a hot
// mug, a cold pack and a reference blackbody patch (the last object),
// placed relative to the frame size. The mug cools towards the air by
// Newton's law (never below it while the air does not rise).
Scene makeScene(const CameraModel &cam, const SceneParams &p);

// Seconds since power-on of frame f: startS + f / frameRate.
double frameTime(const SceneParams &p, int frame);
// Air temperature (degC) at t seconds.
double airTemperature(const Scene &s, double t);
// True temperature of object i in frame f (degC); i = -1 is the background.
double objectTemp(const Scene &s, int i, int frame);
// The owner map of frame f (the person moves in the live scenario).
std::vector<int8_t> ownerAt(const Scene &s, int frame);

// ---- The camera's internal state -------------------------------------------

struct InternalTemps {
    double cavity, sensor, hepRef, optics, zeroSet; // degC
    double air;                                     // degC, the air the camera measures
};
// Internal temperatures at t seconds in this scene's history.
InternalTemps internalTemps(const CameraModel &cam, const Scene &s, double t);
// The calibration conditions (what a steady camera in 23 degC air has).
InternalTemps calibrationTemps(const CameraModel &cam);

// The drift terms of the detector output (gray) at those temperatures: the
// formula at the top, term by term. rate is r; the others are added to the
// calibrated gray as signed offsets (selfEmission, hep and zeroSet with the
// minus sign already applied).
struct DriftTerms {
    double rate, selfEmission, hep, zeroSet, optics, residual;
};
DriftTerms driftTerms(const CameraModel &cam, int range, const InternalTemps &it);
// Gray (not rounded, no noise) for a blackbody-equivalent temperature (K)
// with the camera at those internal temperatures.
double driftingGray(const CameraModel &cam, int range, const InternalTemps &it, double bbKelvin);

// The information rows' content of frame f.
Telemetry telemetryAt(const CameraModel &cam, const Scene &s, int frame);

struct Frame {
    std::vector<uint16_t> raw;  // width x (height + 2) words: image, then the two rows
    std::vector<float> truth;   // width x height, degC
};

// Frame f of the sequence. Frame f depends only on the parameters, the
// seed and f, so any frame can be regenerated on its own.
Frame renderFrame(const CameraModel &cam, const Scene &s, int frame);

// Gray (not rounded, no noise) of a pixel at objCelsius in this scene with
// the camera at its calibration conditions (air at calibAtmTemp).
double sceneGray(const CameraModel &cam, const SceneParams &p, double objCelsius);
// The same in frame f: air and internal temperatures of that frame.
double sceneGrayAt(const CameraModel &cam, const Scene &s, int frame, double objCelsius);

// ---- What a host does with the telemetry -------------------------------------

// The compensations of the base gray, as a host switches them off.
enum Compensation : unsigned {
    kCompCavityDrift = 1u, // detector self-emission, offset drift and responsivity with the cavity
    kCompRiseHep = 2u,     // rise of the cavity over the HEP reference
    kCompZeroSet = 4u,     // offset aged since the last zero set
    kCompOptics = 8u,      // optics self-emission (only with opticsTransmit below 1)
    kCompAll = 15u,
};

// The telemetry a host hands the library with the compensations in `off`
// switched off, i.e. with the calibration-condition value in place of the
// input of each:
//   cavity drift  cavity word = calibration cavity; the zero-set and HEP
//                 reference words move with it, so that the other two
//                 compensations still see their true inputs;
//   rise (HEP)    HEP reference word = cavity - calibration rise;
//   zero set      zero-set word = cavity word (no aged offset);
//   optics        not in the rows (see hostParams).
// Air, humidity, range and sub-range stay as reported.
Telemetry frozenTelemetry(const CameraModel &cam, const Telemetry &tm, unsigned off);
// Rewrites the information rows behind the image of a raw frame
// (width x (height + 2) words) with frozenTelemetry of what they hold.
void freezeInfoRows(const CameraModel &cam, int width, int height, unsigned off, uint16_t *raw);

// A runtime parameter (configuration key 1) a host sets.
struct HostParam {
    uint32_t id;
    int32_t value;
};
// The runtime parameters a host sets before handing the library each frame
// (configuration key 7): the optics transmittance (20) and temperature (21,
// from the rows' auxiliary word; the calibration optics temperature when
// kCompOptics is off) when the camera's optics are not lossless, and the
// zero-set switch (45: 1 with kCompZeroSet off, else 0). Combined with
// frozen rows this gives every combination of compensations.
std::vector<HostParam> hostParams(const CameraModel &cam, const Telemetry &tm, unsigned off = 0);
// The optics temperature at which the library's optics compensation is zero.
double calibOpticsTemp(const CameraModel &cam);

} // namespace qzsim
