# Shared part of the Linux cross toolchains: the Debian cross compilers of
# QZRAD_CROSS_TRIPLE, libraries and headers of the target only (never the
# build machine's), and qemu-user to run what was built, so that CTest and
# gtest_discover_tests run the test programs as if on the target.
set(CMAKE_C_COMPILER ${QZRAD_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${QZRAD_CROSS_TRIPLE}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${QZRAD_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

if(CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
  set(qzrad_qemu qemu-aarch64)
else()
  set(qzrad_qemu qemu-arm)
endif()
find_program(QZRAD_QEMU_USER NAMES ${qzrad_qemu}-static ${qzrad_qemu})
if(QZRAD_QEMU_USER)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QZRAD_QEMU_USER} -L /usr/${QZRAD_CROSS_TRIPLE})
endif()
