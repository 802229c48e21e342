// Versions of the measurement library and the host library.
#pragma once

#include <cstdint>
#include <string>

#include "qzrad/export.hpp"

namespace qzrad {

// The measurement library's version code (query key 3), e.g. 136720014.
QZRAD_HOST_API uint32_t libraryVersion();
// The host library's version, "1.0.0".
QZRAD_HOST_API const char *hostVersion();

} // namespace qzrad
