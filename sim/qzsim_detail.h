// Pieces shared by the simulator's sources; not part of its interface.
#pragma once

#include <cmath>
#include <cstdint>

#include "qzsim.h"

namespace qzsim::detail {

// A portable generator, so a seed gives the same noise with every library.
struct SplitMix {
    uint64_t s;
    uint64_t next() {
        uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    double uniform() { return (static_cast<double>(next() >> 11) + 0.5) * (1.0 / 9007199254740992.0); }
    double gauss() {
        const double u1 = uniform(), u2 = uniform();
        return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
    }
};

// Response of a first-order lag with time constant tau (s), at rest before
// the change, to the air's change in p normalised to 1: 0 before
// airStepStart, 1 long after the change is complete.
double lagRamp(const SceneParams &p, double t, double tau);

} // namespace qzsim::detail
