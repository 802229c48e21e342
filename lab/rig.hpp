// A calibration rig folder as the lab reads it: rig.json (the unit and the
// plan of its steps) and one recording per step, reduced to what the fits
// need: each pixel's mean and temporal variance over the step's frames, and
// the camera's internal temperatures and host settings per frame.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "qzrad/calibration.hpp"
#include "qzrad/correction.hpp"

namespace qzlab {

// A failure of the lab, naming the step (or the rig file) it concerns; the
// message is one line.
class LabError : public std::runtime_error {
public:
    LabError(const std::string &where, const std::string &what) : std::runtime_error(where + ": " + what), where_(where) {}
    const std::string &where() const noexcept { return where_; }

private:
    std::string where_;
};

enum class Purpose { Fit, Validation, WarmUp, Shutter };
const char *purposeName(Purpose p);

struct StepPlan {
    std::string name;
    std::string recording;      // absolute path
    Purpose purpose = Purpose::Fit;
    int range = 0;
    double blackbodyC = 0.0;    // NaN for shutter steps
    double emissivity = 1.0, emissivityU = 0.0;
    double blackbodyUC = 0.0;   // k = 1
    double chamberC = 23.0;
    bool settled = true;
    double startS = 0.0;
};

struct RigPlan {
    std::string dir;
    std::string model, serial;
    int width = 0, height = 0;
    std::string calibrationPath;
    std::vector<StepPlan> steps;
};

// Reads and checks rig.json: every field present and typed, names unique,
// every recording there. Throws LabError naming the step or "rig.json".
RigPlan readRigPlan(const std::string &dir);

// The camera's state in one frame, as the library decodes the information
// rows, and the host's optics settings of the frame.
struct FrameState {
    double timeS = 0.0;        // since power-on
    double sensorC = 0.0, cavityC = 0.0, hepRefC = 0.0, zeroSetC = 0.0, airC = 0.0;
    double opticsC = 0.0, opticsTransmit = 1.0;
    bool zeroSetOff = false;
    int range = 0;
    bool held = false;
};

struct StepData {
    StepPlan plan;
    size_t frames = 0;
    std::vector<double> mean;      // per pixel, raw gray
    std::vector<double> variance;  // per pixel, temporal (frames - 1 in the denominator)
    std::vector<FrameState> states;
    FrameState meanState() const;  // averaged over the frames
};

// One step's recording reduced; `perFrame` (may be empty) sees every raw
// frame (width x (height + 2) words). Throws LabError naming the step for a
// recording that cannot be read, of another size, or in another range than
// planned, and for a saturated step (more than 1 % of the pixels at the top
// or bottom gray on average).
StepData readStep(const RigPlan &rig, const StepPlan &step, const qzrad::Calibration &nominal,
                  const std::function<void(size_t, const std::vector<uint16_t> &)> &perFrame = {});

} // namespace qzlab
