#pragma once
#include "qzrad.h"
#include "qzrad/good.hpp"
