// A public header that includes what it may.
#pragma once
#include <vector>
#include "qzrad/other.hpp"
