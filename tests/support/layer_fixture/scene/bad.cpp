#include "scene/scene.h"
#include "products/products.h"
