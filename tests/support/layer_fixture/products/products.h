#pragma once
#include "scene/scene.h"
#include "base/upward.h"
