#include "../tool.h"
#include "qzrad/leaky.hpp"
