// What the host library exports. It is built with hidden visibility: only
// declarations marked QZRAD_HOST_API (classes, functions, the typeinfo of
// its exceptions) are part of libqzrad_host.so's interface.
#pragma once

#if defined(__GNUC__) || defined(__clang__)
#define QZRAD_HOST_API __attribute__((visibility("default")))
#else
#define QZRAD_HOST_API
#endif
