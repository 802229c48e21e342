#include "base/log.h"

#if QZRAD_NO_LOG
// A firmware build has no standard output: the log is left out (it never
// changes a result).
void qz_print(const char *, ...) {}
#else
#include <cstdarg>
#include <cstdio>

void qz_print(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vprintf(fmt, ap);
    va_end(ap);
}
#endif
