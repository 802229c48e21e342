// The calibration rig around a simulated unit: an extended-area blackbody
// that fills the unit's field of view, in a climatic chamber, stepped through
// blackbody temperatures across each range. The plan of the run:
//
//   warm-up      power-on at t = 0 in the reference chamber (23 degC) in
//                front of the blackbody at kWarmUpBlackbodyC, 30 minutes,
//                one frame every 10 s
//   fit          once settled, at the reference chamber: 9 blackbody
//                temperatures across each range (enough for the four
//                response parameters of a range with margin)
//   fit          at the other chamber temperatures (13, 28 and 35 degC),
//                once settled after each change: a few blackbody
//                temperatures per range, for the drift with the cavity (the
//                responsivity follows the cavity only above its calibration
//                temperature, so two chambers lie above the reference)
//   shutter      the core's shutter closed (a flag at the cavity
//                temperature in front of the detector; both hold flags set)
//                in each range at the reference chamber and in range 0 at
//                each other chamber
//   validation   blackbody temperatures none of the fit steps has (30 degC
//                for the NETD, 34..39 degC for skin, and others across each
//                range) at the reference chamber, and at chamber
//                temperatures none of the fit steps has (18 and 31 degC)
//
// The blackbody's emissivity is stated as kBlackbodyEmissivity with a
// standard uncertainty; its temperature with kBlackbodyUC. The simulated
// blackbody is exactly at its stated temperature and emissivity (the
// uncertainties are what a fit propagates). Its surroundings (the reflected
// temperature) and the air are at the chamber temperature, and it stands at
// the block's calibration distance (transmittance 1).
#pragma once

#include <string>
#include <vector>

#include "qzsim.h"

namespace qzsim {

constexpr double kRigReferenceChamberC = 23.0;
constexpr double kBlackbodyEmissivity = 0.98, kBlackbodyEmissivityU = 0.005;
constexpr double kBlackbodyUC = 0.02;
constexpr double kWarmUpBlackbodyC = 50.0;
constexpr double kWarmUpS = 1800.0, kWarmUpFrameRate = 0.1;
constexpr double kRigFrameRate = 9.0;     // frames per second within a settled step
constexpr double kRigStepS = 600.0;       // blackbody change and settling, and the recording
constexpr double kRigSettleS = 4.0 * 3600.0; // from power-on, and after a chamber change
constexpr int kRigDefaultFrames = 32;

enum class RigPurpose { Fit, Validation, WarmUp, Shutter };
// "fit", "validation", "warmup", "shutter".
const char *rigPurposeName(RigPurpose p);

struct RigStep {
    std::string name;       // "fit-r0-bb035-ch23", unique
    RigPurpose purpose;
    int range;
    double blackbodyC;      // not a number for shutter steps
    double chamberC;
    bool settled;
    double startS;          // time since power-on of its first frame
    int frames;
    double frameRate;
};

// The rig's steps in the order of the run, framesPerStep frames in each
// settled step (the warm-up has its own 181). std::invalid_argument for
// fewer than 1 or more than 10000 frames.
std::vector<RigStep> rigSteps(int framesPerStep = kRigDefaultFrames);

// The scene of a step: the blackbody filling the field (the background, no
// objects), air and surroundings at the chamber temperature, the warm-up
// from a cold start. `base` gives the frame size, the noise and the seed
// (each step takes its own seed from it and its index).
Scene rigScene(const CameraModel &cam, const RigStep &step, size_t index, const SceneParams &base);

} // namespace qzsim
