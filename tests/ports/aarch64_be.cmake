# A big-endian target for the refusal test (big_endian.cmake): Debian's
# aarch64 cross compiler generating big-endian code. Nothing is linked: the
# configuration is expected to stop at the byte-order check.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64_be)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_C_FLAGS_INIT -mbig-endian)
set(CMAKE_CXX_FLAGS_INIT -mbig-endian)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
