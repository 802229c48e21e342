#include "base/upward.h"
#include "scene/scene.h"
#include "telemetry/telemetry.h"
