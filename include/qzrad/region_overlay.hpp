// The outline an image draws for a region (the PNG, SVG and PDF pictures,
// the RTSP stream): one overlay per region kind, from the region itself.
#pragma once

#include "qzrad/export.hpp"
#include "qzrad/image.hpp"
#include "qzrad/regions.hpp"

namespace qzrad {

// Spot: its pixel; box and ellipse: the top-left and bottom-right pixels;
// line: its two ends; polygon: its vertices (pixel corners). Labelled with
// the region's name.
QZRAD_HOST_API Overlay overlayOf(const Region &region);

} // namespace qzrad
