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
// The simulated camera runs at its calibration conditions (cavity, air,
// zero-set and optics temperatures as calibrated), so the base gray of the
// camera is the response at the calibration cavity temperature and the
// drift compensations are all zero: every difference between truth and
// measurement comes from the scene path.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qzsim {

constexpr double kZeroCelsius = 273.15;
constexpr uint32_t kCalibSize = 14336;

// The detector response of one temperature range, as calibrated with the
// standard lens: P(T) = R / (exp(B / T) - F) + O, T in kelvin.
struct Planck {
    double R, B, O, F;
};

// Everything the camera knows about itself; the calibration block is built
// from this, and the frames follow the same numbers.
struct CameraModel {
    std::string model = "QZSIM-256 simulated core";
    uint32_t version = 1028;      // current form, F used in the response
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
    double tempCodeScale = 0.0625; // degC per telemetry code step
    double tempCodeOffset = -40.0; // degC at code 0
    double calibDistance = 1.0;    // m
    // Distance fit per range: shortDistCoeff, longDistCoeff0, longDistCoeff1.
    double distFit[2][3] = {{-0.02, -0.035, 0.0008}, {-0.015, -0.028, 0.0006}};
};

// The gray the detector gives for a blackbody-equivalent temperature (K)
// in range r with the standard lens: lens gain and offset applied to the
// calibrated response. Not rounded.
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

// The camera state written into the two information rows.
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

struct SceneObject {
    std::string name;
    double temp;        // degC, true temperature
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
};

struct Scene {
    SceneParams params;
    double background;                // degC
    std::vector<SceneObject> objects; // drawn in order, later ones on top
    // Index of the object (or -1 for the background) that owns each pixel.
    std::vector<int8_t> owner;
};

// The air around camera and scene is at the camera's calibration air
// temperature (calibAtmTemp), which keeps the camera at its calibration
// conditions. The standard scene: a background at that room temperature, a face, a hot mug, a
// cold pack and a reference blackbody patch, placed relative to the frame
// size. The hot object cools by 0.25 degC per frame.
Scene makeScene(const CameraModel &cam, const SceneParams &p);

// True temperature of object i in frame f (degC); i = -1 is the background.
double objectTemp(const Scene &s, int i, int frame);

struct Frame {
    std::vector<uint16_t> raw;  // width x (height + 2) words: image, then the two rows
    std::vector<float> truth;   // width x height, degC
};

// Frame f of the sequence. The noise of each frame comes from the seed and
// the frame index alone, so any frame can be regenerated on its own.
Frame renderFrame(const CameraModel &cam, const Scene &s, int frame);

// Gray (not rounded, no noise) of a pixel at objCelsius in this scene.
double sceneGray(const CameraModel &cam, const SceneParams &p, double objCelsius);

} // namespace qzsim
