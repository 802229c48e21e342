# Installs the build tree into a scratch prefix and builds a small consumer
# program against it twice: through find_package(qzrad) and through
# pkg-config. Then runs the installed tool, which must find the installed
# library through its run path.
#   cmake -DBUILD_DIR=... -DSRC=... -DWORK=... -DCC=... -P install_test.cmake
file(REMOVE_RECURSE ${WORK})
set(prefix ${WORK}/prefix)

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}\n${err}")
  endif()
  set(run_out "${out}" PARENT_SCOPE)
endfunction()

run("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
file(GLOB_RECURSE config ${prefix}/*/qzradConfig.cmake)
if(NOT config)
  message("SKIP: the build installs no package files (cmake/packaging.cmake is not included)")
  return()
endif()
get_filename_component(libdir ${config} DIRECTORY)
get_filename_component(libdir ${libdir}/../.. ABSOLUTE)

# The shared library with its versioned soname and the headers.
foreach(f ${libdir}/libqzrad.so ${libdir}/libqzrad.so.1 ${prefix}/include/qzrad.h ${prefix}/include/qzrad_status.h
          ${libdir}/pkgconfig/qzrad.pc ${prefix}/bin/qzrad ${libdir}/libqzrad_host.so ${prefix}/include/qzrad/camera.hpp
          ${libdir}/pkgconfig/qzrad-host.pc ${prefix}/include/qzrad/export.hpp)
  if(NOT EXISTS ${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
file(GLOB full ${libdir}/libqzrad.so.1.*)
if(NOT full)
  message(FATAL_ERROR "no fully versioned libqzrad.so.1.x.y in ${libdir}")
endif()

# Every public host header is installed, and each compiles on its own from
# the installed tree (export.hpp and whatever else it includes are there).
file(GLOB public RELATIVE ${CMAKE_CURRENT_LIST_DIR}/../../include/qzrad ${CMAKE_CURRENT_LIST_DIR}/../../include/qzrad/*.hpp)
foreach(h ${public})
  if(NOT EXISTS ${prefix}/include/qzrad/${h})
    message(FATAL_ERROR "not installed: ${prefix}/include/qzrad/${h}")
  endif()
  file(WRITE ${WORK}/headers/${h}.cpp "#include <qzrad/${h}>\n")
  run("installed header qzrad/${h} on its own" ${CXX} -std=c++17 -fsyntax-only -Wall -Wextra -Werror -I${prefix}/include
      ${WORK}/headers/${h}.cpp)
endforeach()

# 1. find_package
run("consumer configure" ${CMAKE_COMMAND} -S ${SRC} -B ${WORK}/cmake-build -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=Release)
run("consumer build" ${CMAKE_COMMAND} --build ${WORK}/cmake-build)
run("consumer (find_package)" ${WORK}/cmake-build/qzrad_consumer)
if(NOT run_out MATCHES "qzrad version 136720014")
  message(FATAL_ERROR "unexpected consumer output: ${run_out}")
endif()

# 2. pkg-config
find_program(PKG_CONFIG pkg-config REQUIRED)
run("pkg-config" ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${libdir}/pkgconfig ${PKG_CONFIG} --cflags --libs qzrad)
string(STRIP "${run_out}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
run("pkg-config consumer build" ${CC} ${SRC}/consumer.c ${flags} -Wl,-rpath,${libdir} -o ${WORK}/consumer_pc)
run("consumer (pkg-config)" ${WORK}/consumer_pc)
if(NOT run_out MATCHES "qzrad version 136720014")
  message(FATAL_ERROR "unexpected consumer output: ${run_out}")
endif()

# 3. The installed tool starts and finds the installed library.
run("installed tool" ${prefix}/bin/qzrad --version)
run("installed tool simulate" ${prefix}/bin/qzrad simulate --out ${WORK}/sim --frames 1)

# 4. The C++ host library, through find_package (qzrad::host) and pkg-config.
run("host consumer (find_package)" ${WORK}/cmake-build/qzrad_host_consumer ${WORK}/sim/calib.bin ${WORK}/sim/frames.raw)
if(NOT run_out MATCHES "qzrad version 136720014, centre")
  message(FATAL_ERROR "unexpected host consumer output: ${run_out}")
endif()
run("pkg-config qzrad-host" ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${libdir}/pkgconfig ${PKG_CONFIG} --cflags --libs qzrad-host)
string(STRIP "${run_out}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
run("pkg-config host consumer build" ${CXX} ${SRC}/host_consumer.cpp ${flags} -Wl,-rpath,${libdir} -o ${WORK}/host_consumer_pc)
run("host consumer (pkg-config)" ${WORK}/host_consumer_pc ${WORK}/sim/calib.bin ${WORK}/sim/frames.raw)
message("installed tree at ${prefix} works through find_package and pkg-config")
