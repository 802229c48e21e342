#include "inner.hpp"
#include "base/engine.h"
#include "tool.h"
#include <cairo.h>
