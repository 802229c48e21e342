#include "tool.h"
#include "inner.hpp"
#include "base/engine.h"
#include <qzrad.h>
#include "qzsim_detail.h"
#include "missing.h"
#include <CLI/CLI.hpp>
