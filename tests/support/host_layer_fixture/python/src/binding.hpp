#pragma once
#include "qzrad/good.hpp"
