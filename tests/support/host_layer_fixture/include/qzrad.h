/* The C interface. */
#include <stdint.h>
