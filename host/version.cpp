#include "qzrad/version.hpp"

#include "instance.hpp"
#include "qzrad.h"
#include "qzrad/error.hpp"

#ifndef QZRAD_HOST_VERSION
#define QZRAD_HOST_VERSION "0.0.0"
#endif

namespace qzrad {

uint32_t libraryVersion() {
    // The version belongs to the library, not to an instance, but is asked
    // through one: the smallest instance there is, once per process.
    static const uint32_t version = [] {
        detail::Instance inst(32, 32);
        uint32_t v = 0;
        check(QZ_GetConfig(inst.handle(), QZ_GET_VERSION, &v, sizeof v), "QZ_GetConfig(3, version)");
        return v;
    }();
    return version;
}

const char *hostVersion() { return QZRAD_HOST_VERSION; }

} // namespace qzrad
