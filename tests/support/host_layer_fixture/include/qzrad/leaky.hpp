// A public header that exposes the C interface, a third-party type and
// the host library's insides.
#pragma once
#include "qzrad.h"
#include <nlohmann/json.hpp>
#include "inner.hpp"
#include <png.h>
