// Versions of the measurement library and the host library.
#pragma once

#include <cstdint>
#include <string>

namespace qzrad {

// The measurement library's version code (query key 3), e.g. 136720014.
uint32_t libraryVersion();
// The host library's version, "1.0.0".
const char *hostVersion();

} // namespace qzrad
