// What the host library exports. It is built with hidden visibility: only
// declarations marked QZRAD_HOST_API (classes, functions, the typeinfo of
// its exceptions) are part of libqzrad_host.so's interface. QZRAD_HOST_LOCAL
// keeps a member of an exported class inside (a private implementation,
// which would otherwise take the visibility of the class around it).
#pragma once

#if defined(__GNUC__) || defined(__clang__)
#define QZRAD_HOST_API __attribute__((visibility("default")))
#define QZRAD_HOST_LOCAL __attribute__((visibility("hidden")))
#else
#define QZRAD_HOST_API
#define QZRAD_HOST_LOCAL
#endif
