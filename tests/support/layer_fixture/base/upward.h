#pragma once
#include <cstdint>
#include "qzrad.h"
#include "frame/frame.h"
