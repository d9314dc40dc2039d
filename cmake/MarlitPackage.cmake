# What `cmake --install` puts where, and the Debian packages CPack builds.
#   runtime  libmarlit-platform3      the shared library (SONAME libmarlit_platform.so.3)
#   dev      libmarlit-platform-dev   the header, the link-time name, CMake and pkg-config files
#   tool     marlit                   the marlit tool and the sample registry
include(CMakePackageConfigHelpers)

set(MARLIT_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/marlit_platform)
set(MARLIT_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

set_target_properties(marlit_platform PROPERTIES EXPORT_NAME platform)
install(TARGETS marlit_platform EXPORT marlit_platform_targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
install(FILES include/marlit_platform.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)

install(EXPORT marlit_platform_targets NAMESPACE marlit:: FILE marlit_platformTargets.cmake
  DESTINATION ${MARLIT_CMAKE_DIR} COMPONENT dev)
configure_package_config_file(cmake/package/marlit_platformConfig.cmake.in
  ${PROJECT_BINARY_DIR}/marlit_platformConfig.cmake INSTALL_DESTINATION ${MARLIT_CMAKE_DIR})
# One SONAME per major version: any 3.x satisfies a request for 3.y with y <= x.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/marlit_platformConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/marlit_platformConfig.cmake
  ${PROJECT_BINARY_DIR}/marlit_platformConfigVersion.cmake
  DESTINATION ${MARLIT_CMAKE_DIR} COMPONENT dev)

file(RELATIVE_PATH MARLIT_PC_TO_PREFIX ${CMAKE_INSTALL_PREFIX}/${MARLIT_PC_DIR} ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" MARLIT_PC_TO_PREFIX "${MARLIT_PC_TO_PREFIX}")
configure_file(cmake/package/marlit-platform.pc.in ${PROJECT_BINARY_DIR}/marlit-platform.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/marlit-platform.pc DESTINATION ${MARLIT_PC_DIR} COMPONENT dev)

install(FILES tools/sample/registry.reg DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples COMPONENT tool)
install(FILES docs/registry.md README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT tool)

# ---- Debian packages: cpack -G DEB ----
set(CPACK_PACKAGE_NAME marlit-platform)
set(CPACK_PACKAGE_VENDOR "Quorlane")
set(CPACK_PACKAGE_CONTACT "marlit-platform maintainers <marlit@localhost>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_COMPONENTS_ALL runtime dev tool)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The tool's own library is in this build, not yet on the system.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR})
set(_marlit_exact "(= ${PROJECT_VERSION})")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libmarlit-platform${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
  "marlit_platform base-services library\n The shared library libmarlit_platform.so.${PROJECT_VERSION_MAJOR}.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libmarlit-platform-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libmarlit-platform${PROJECT_VERSION_MAJOR} ${_marlit_exact}")
set(CPACK_COMPONENT_DEV_DESCRIPTION
  "marlit_platform development files\n The C header, a CMake package (marlit::platform) and a pkg-config file.")

set(CPACK_DEBIAN_TOOL_PACKAGE_NAME marlit)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_TOOL_PACKAGE_DEPENDS "libmarlit-platform${PROJECT_VERSION_MAJOR} ${_marlit_exact}")
set(CPACK_COMPONENT_TOOL_DESCRIPTION
  "marlit tool for the marlit_platform library\n Lists and calls the library's exports, reads getenv values, checks and edits\n the registry file.")

include(CPack)
