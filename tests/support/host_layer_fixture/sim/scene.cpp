#include "qzsim_detail.h"
#include "qzrad/good.hpp"
#include <qzrad.h>
