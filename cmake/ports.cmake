# Targets the library is built for. The calibration block, the frames, the
# information rows and every record are little-endian words that the library
# reads in place, so a big-endian target is refused here, before anything is
# compiled (include/qzrad.h refuses it again for a host that includes it).
if(CMAKE_CXX_BYTE_ORDER STREQUAL "BIG_ENDIAN")
  message(FATAL_ERROR "qzrad needs a little-endian target: the calibration block, frames, "
    "information rows and records are little-endian (${CMAKE_CXX_COMPILER} targets "
    "${CMAKE_SYSTEM_PROCESSOR}, big-endian)")
endif()
