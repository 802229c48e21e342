// The outline the images draw for a region (measure's PNG, the RTSP stream).
#pragma once

#include "qzrad/image.hpp"
#include "qzrad/regions.hpp"

namespace qztool {

qzrad::Overlay overlayOf(const qzrad::Region &r);

} // namespace qztool
