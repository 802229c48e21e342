#include "binding.hpp"
#include "qzsim.h"
#include "inner.hpp"
#include "tool.h"
