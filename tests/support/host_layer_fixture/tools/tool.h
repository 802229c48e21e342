#pragma once
#include "qzrad/good.hpp"
#include "qzsim.h"
