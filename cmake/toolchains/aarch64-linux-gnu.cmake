# 64-bit ARM Linux (Debian g++-aarch64-linux-gnu). The library's tests run
# under qemu-user with the cross toolchain's own C library as its root.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(QZRAD_CROSS_TRIPLE aarch64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
