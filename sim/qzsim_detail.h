// Pieces shared by the simulator's sources; not part of its interface.
#pragma once

#include "qzsim.h"

namespace qzsim::detail {

// Response of a first-order lag with time constant tau (s), at rest before
// the change, to the air's change in p normalised to 1: 0 before
// airStepStart, 1 long after the change is complete.
double lagRamp(const SceneParams &p, double t, double tau);

} // namespace qzsim::detail
