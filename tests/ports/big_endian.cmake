cmake_minimum_required(VERSION 3.25)
# A big-endian target is refused with a clear message, twice: when the
# project is configured for one, and when a host program includes qzrad.h.
# cmake -DSRC=<project> -DWORK=<scratch dir> -P big_endian.cmake
find_program(BE_CC aarch64-linux-gnu-gcc)
if(NOT BE_CC)
  message("SKIP: no aarch64-linux-gnu-gcc to generate big-endian code")
  return()
endif()
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

# 1. The header, in a C host program.
file(WRITE ${WORK}/host.c "#include \"qzrad.h\"\nint main(void) { return QZ_OK; }\n")
execute_process(COMMAND ${BE_CC} -mbig-endian -ffreestanding -fsyntax-only -I${SRC}/include ${WORK}/host.c
  RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_QUIET)
if(rc EQUAL 0 OR NOT err MATCHES "qzrad needs a little-endian host")
  message(FATAL_ERROR "a big-endian host program including qzrad.h was not refused:\n${err}")
endif()
# The same program for the little-endian processor compiles.
execute_process(COMMAND ${BE_CC} -ffreestanding -fsyntax-only -I${SRC}/include ${WORK}/host.c
  RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the little-endian host program did not compile:\n${err}")
endif()

# 2. The project, configured for the big-endian target.
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SRC} -B ${WORK}/build
  -DCMAKE_TOOLCHAIN_FILE=${CMAKE_CURRENT_LIST_DIR}/aarch64_be.cmake -DQZRAD_LIBRARY_ONLY=ON
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(rc EQUAL 0 OR NOT err MATCHES "qzrad needs a little-endian target")
  message(FATAL_ERROR "configuring for a big-endian target was not refused:\n${out}\n${err}")
endif()
message("big-endian target refused by the configuration and by qzrad.h")
