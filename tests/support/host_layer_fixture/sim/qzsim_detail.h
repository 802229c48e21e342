#pragma once
#include "qzsim.h"
