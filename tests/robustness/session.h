// A representative host session through the exported C API, used by the
// allocation, smallest-block and thread tests: load a calibration, set
// parameters, measure points both ways, build a table, map a frame, and run
// every other frame service once. Results are collected for comparison.
#pragma once

#include <cstdint>
#include <vector>

namespace qzrobust {

struct SessionResult {
    std::vector<int32_t> statuses;   // every call's status, in order
    std::vector<uint8_t> bytes;      // every output, in order
    bool operator==(const SessionResult &o) const { return statuses == o.statuses && bytes == o.bytes; }
};

// Runs the session on an existing instance of width x height. `variant`
// changes the data (emissivity, grays, scene) so that instances differ.
// `frame`, `table`, `map` are caller buffers of width x height, 65536 bytes
// and width x height x 4 bytes; nothing is allocated inside except growth of
// the result vectors, which the caller reserves beforehand.
void runSession(void *handle, int32_t width, int32_t height, int variant, SessionResult *out, uint16_t *frame,
                uint8_t *table, float *map);

}  // namespace qzrobust
