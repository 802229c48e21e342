// The overlays of regions come from the host library.
#include "qzrad/region_overlay.hpp"
