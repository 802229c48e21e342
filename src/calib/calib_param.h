// The typed calibration view lives in base/calib_param.h, below every
// subsystem. This forwarding header only keeps code outside the library that
// still names the old place compiling; the library itself never includes it.
#pragma once

#include "base/calib_param.h"
