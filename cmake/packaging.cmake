# Install rules and package files: the shared library with its versioned
# soname, the public headers, a pkg-config file and a CMake package config
# (find_package(qzrad) gives the imported target qzrad::qzrad). The tool
# installs itself from tools/CMakeLists.txt.
#
# Include it from the top-level CMakeLists.txt once the qzrad target exists;
# included earlier (for example through CMAKE_PROJECT_INCLUDE) it defers
# itself to the end of the top-level directory.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

function(qzrad_install_rules)
  install(TARGETS qzrad EXPORT qzradTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
  install(FILES ${PROJECT_SOURCE_DIR}/include/qzrad.h ${PROJECT_SOURCE_DIR}/include/qzrad_status.h
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)

  set(cmakedir ${CMAKE_INSTALL_LIBDIR}/cmake/qzrad)
  install(EXPORT qzradTargets NAMESPACE qzrad:: FILE qzradTargets.cmake
    DESTINATION ${cmakedir} COMPONENT development)
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/qzradConfig.cmake.in
    ${PROJECT_BINARY_DIR}/packaging/qzradConfig.cmake INSTALL_DESTINATION ${cmakedir})
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/packaging/qzradConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/packaging/qzradConfig.cmake ${PROJECT_BINARY_DIR}/packaging/qzradConfigVersion.cmake
    DESTINATION ${cmakedir} COMPONENT development)

  # pkg-config: paths relative to the .pc file, so the installed tree can move.
  file(RELATIVE_PATH pc_to_prefix ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
  string(REGEX REPLACE "/$" "" pc_to_prefix "${pc_to_prefix}")
  set(QZRAD_PC_PREFIX "\${pcfiledir}/${pc_to_prefix}")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/qzrad.pc.in ${PROJECT_BINARY_DIR}/packaging/qzrad.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/packaging/qzrad.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)
endfunction()

if(TARGET qzrad)
  qzrad_install_rules()
else()
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL qzrad_install_rules)
endif()
