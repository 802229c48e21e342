// The parts of qzrad simulate that concern a unit of the simulated model
// (--camera-seed) and the calibration rig around it (--scenario
// calibration-rig).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "commands.h"
#include "qzrad/camera.hpp"
#include "unit.h"

namespace qztool {

// The scenario name of the calibration rig (not a history of qzsim's).
inline constexpr const char *kRigScenario = "calibration-rig";

// One simulated recording: the scene, the object parameters a host
// measures it with, the frames (width x (height + 2) words each) and what
// the file says of its origin. The runtime parameters of each frame are
// those a host sets from the frame's information rows (qzsim::hostParams).
struct SimRecording {
    const qzsim::Scene *scene = nullptr;
    qzrad::ObjectParams object;
    bool refBB = false;   // the scene's reference blackbody patch as base-gray source
    std::string source, history;
    std::function<std::vector<uint16_t>(int)> frame;
};

// Writes it to path (simulate.cpp) through the host library's
// RecordingWriter, with cam's calibration block. Throws qzrad::FileError.
void writeSimRecording(const std::string &path, const qzsim::CameraModel &cam, const SimRecording &r);

// The unit of the options' camera seed for the nominal model, or the
// model's calibrated camera without one.
qzsim::Unit simulatedUnit(const qzsim::CameraModel &nominal, const SimulateOptions &o);
// The detector noise (gray) of a scene of the unit: --noise when given,
// else the unit's own (0 for the calibrated camera).
double unitNoise(const qzsim::Unit &u, const SimulateOptions &o);

// What scene.json says of a unit: its seed, that calib.bin is the model's
// nominal block, its true and nominal coefficients, its pixels' gain and
// offset (summary), its noise and its bad pixels with their kinds.
nlohmann::ordered_json unitJson(const qzsim::Unit &u);

// qzrad simulate --scenario calibration-rig: RIGDIR with rig.json,
// calib.bin, scene.json and one recording per step under steps/.
int runRig(const SimulateOptions &o);

} // namespace qztool
