# Cortex-M7 with its double-precision FPU (FPv5-D16), hard-float calling
# convention, bare metal (Debian gcc-arm-none-eabi with newlib). Only the
# firmware archive and its self-test build here (QZRAD_FIRMWARE).
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR cortex-m7)
set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(QZRAD_CPU_FLAGS "-mcpu=cortex-m7 -mthumb -mfpu=fpv5-d16 -mfloat-abi=hard")
set(CMAKE_C_FLAGS_INIT "${QZRAD_CPU_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${QZRAD_CPU_FLAGS}")
set(CMAKE_ASM_FLAGS_INIT "${QZRAD_CPU_FLAGS}")
set(CMAKE_FIND_ROOT_PATH /usr/lib/arm-none-eabi)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
find_program(QZRAD_QEMU_SYSTEM_ARM qemu-system-arm)
