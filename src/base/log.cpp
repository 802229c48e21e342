/*
 * Prints one formatted line to standard output; QZ_LOG tests logLevel beforehand.
 */
#include "base/log.h"

#include <cstdarg>
#include <cstdio>

void qz_print(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vprintf(fmt, ap);
    va_end(ap);
}
