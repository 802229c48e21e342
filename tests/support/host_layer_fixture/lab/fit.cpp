#include "qzrad/good.hpp"
#include "fit.hpp"
#include "tool.h"
