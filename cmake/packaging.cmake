# Install rules and package files: the shared library with its versioned
# soname, the public headers, a pkg-config file and a CMake package config
# (find_package(qzrad) gives the imported targets qzrad::qzrad and, for the
# C++ host library, qzrad::host; pkg-config: qzrad and qzrad-host). The tool
# installs itself from tools/CMakeLists.txt.
#
# Include it from the top-level CMakeLists.txt once the qzrad target exists;
# included earlier (for example through CMAKE_PROJECT_INCLUDE) it defers
# itself to the end of the top-level directory.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

function(qzrad_install_rules)
  set(targets qzrad)
  if(TARGET qzrad_host)
    # find_package(qzrad) gives qzrad::host for the C++ host library.
    set_target_properties(qzrad_host PROPERTIES EXPORT_NAME host)
    list(APPEND targets qzrad_host)
    install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/qzrad DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
  endif()
  install(TARGETS ${targets} EXPORT qzradTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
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
  if(TARGET qzrad_host)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/qzrad-host.pc.in ${PROJECT_BINARY_DIR}/packaging/qzrad-host.pc @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/packaging/qzrad-host.pc
      DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)
  endif()
endfunction()

# Run at the end of the top-level directory, when every installed target
# (the library and the host library) exists.
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL qzrad_install_rules)
