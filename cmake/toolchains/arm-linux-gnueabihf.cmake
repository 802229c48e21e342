# 32-bit ARM Linux, hard-float (Debian g++-arm-linux-gnueabihf: ARMv7-A,
# VFPv3-D16, Thumb-2). The library's tests run under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(QZRAD_CROSS_TRIPLE arm-linux-gnueabihf)
# GCC notes that passing some C++ types changed in GCC 7.1; every part of the
# program is built by the same compiler.
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
