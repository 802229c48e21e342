// Diagnostic log: printf-style lines to standard output, each gated by the
// instance's logLevel before anything is formatted. A line prints when
// logLevel is below the line's threshold: 2 for the step-by-step trace, 3 for
// one summary per operation, 5 for error reports. The default 6 is silent.
#pragma once

#include <cstdint>

#if QZRAD_NO_LOG
// The firmware build prints nothing (log.cpp); its int32_t need not be int.
void qz_print(const char *fmt, ...);
#else
__attribute__((format(printf, 1, 2))) void qz_print(const char *fmt, ...);
#endif

enum : uint8_t { QZ_LOG_TRACE = 2, QZ_LOG_SUMMARY = 3, QZ_LOG_ERROR = 5 };

#define QZ_LOG(inst, below, ...)                          \
    do {                                                  \
        if ((inst)->logLevel < (below)) qz_print(__VA_ARGS__); \
    } while (0)
