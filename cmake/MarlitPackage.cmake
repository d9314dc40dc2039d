# What `cmake --install` puts where, by component:
#   runtime  the shared library (the DLL on Windows); on Linux an empty registry
#            file where this build's getenv reads it, unless one is there, with
#            its manual page marlit-registry(5) and docs/registry.md
#   dev      the header, the link-time name, the CMake and pkg-config packages;
#            on Linux the manual page marlit-platform(3); on Windows also the
#            module-definition file and an MSVC import library
#   tool     the marlit tool (marlit.exe on Windows), its sample registry and,
#            on Linux, its manual page, completion and README
# The Debian packages (debian/) install one component each; on Windows, CPack
# puts every component in one SDK archive (cpack -G ZIP).
include(CMakePackageConfigHelpers)

# One name for find_package and pkg-config; find_package(marlit_platform), the
# earlier name, keeps working.
set(MARLIT_PACKAGE_NAME marlit-platform)
set(MARLIT_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/${MARLIT_PACKAGE_NAME})
set(MARLIT_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
# The sample registry is data of the tool's demo, not documentation, which
# systems may leave out.
set(MARLIT_SAMPLE_DESTINATION ${CMAKE_INSTALL_DATADIR}/marlit)

set_target_properties(marlit_platform PROPERTIES EXPORT_NAME platform)
install(TARGETS marlit_platform EXPORT marlit_platform_targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
install(FILES include/marlit_platform.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)

install(EXPORT marlit_platform_targets NAMESPACE marlit:: FILE ${MARLIT_PACKAGE_NAME}-targets.cmake
  DESTINATION ${MARLIT_CMAKE_DIR} COMPONENT dev)
configure_package_config_file(cmake/package/${MARLIT_PACKAGE_NAME}-config.cmake.in
  ${PROJECT_BINARY_DIR}/${MARLIT_PACKAGE_NAME}-config.cmake INSTALL_DESTINATION ${MARLIT_CMAKE_DIR})
# One SONAME per major version: any 3.x satisfies a request for 3.y with y <= x.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/${MARLIT_PACKAGE_NAME}-config-version.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/${MARLIT_PACKAGE_NAME}-config.cmake
  ${PROJECT_BINARY_DIR}/${MARLIT_PACKAGE_NAME}-config-version.cmake
  DESTINATION ${MARLIT_CMAKE_DIR} COMPONENT dev)
configure_file(cmake/package/marlit_platformConfig.cmake.in
  ${PROJECT_BINARY_DIR}/earlier-name/marlit_platformConfig.cmake COPYONLY)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/earlier-name/marlit_platformConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/earlier-name/marlit_platformConfig.cmake
  ${PROJECT_BINARY_DIR}/earlier-name/marlit_platformConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/marlit_platform COMPONENT dev)

# Installed under /usr, the distribution's prefix, the paths are plain, so
# that pkg-config recognises its own folders and prints just -lmarlit_platform.
# Elsewhere the file finds the prefix from where it lies, so that an install
# tree or the Windows archive can be moved.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(MARLIT_PC_PREFIX /usr)
else()
  file(RELATIVE_PATH _marlit_pc_up /${MARLIT_PC_DIR} /)
  string(REGEX REPLACE "/$" "" _marlit_pc_up "${_marlit_pc_up}")
  set(MARLIT_PC_PREFIX "\${pcfiledir}/${_marlit_pc_up}")
endif()
configure_file(cmake/package/${MARLIT_PACKAGE_NAME}.pc.in ${PROJECT_BINARY_DIR}/${MARLIT_PACKAGE_NAME}.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/${MARLIT_PACKAGE_NAME}.pc DESTINATION ${MARLIT_PC_DIR} COMPONENT dev)

if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  # The file this build's getenv reads when MARLIT_REGISTRY is not set.
  set(MARLIT_REGISTRY_FILE ${CMAKE_INSTALL_FULL_SYSCONFDIR}/marlit/registry.reg)
  # A valid registry with no values, so that getenv and `marlit reg` work
  # right after installing. An existing file is the administrator's and is
  # kept; an install under another prefix than the configured one does not
  # reach the file this build reads, and says so.
  install(CODE "
    set(_file \"\$ENV{DESTDIR}${MARLIT_REGISTRY_FILE}\")
    if(NOT CMAKE_INSTALL_PREFIX STREQUAL \"${CMAKE_INSTALL_PREFIX}\")
      message(STATUS \"Not creating ${MARLIT_REGISTRY_FILE}, which this build's getenv reads: \"
        \"it was configured for the prefix ${CMAKE_INSTALL_PREFIX}, not \${CMAKE_INSTALL_PREFIX} \"
        \"(configure with -DCMAKE_INSTALL_PREFIX=\${CMAKE_INSTALL_PREFIX}, or set MARLIT_REGISTRY)\")
    elseif(EXISTS \"\${_file}\")
      message(STATUS \"Keeping: \${_file}\")
    else()
      file(INSTALL \"${PROJECT_SOURCE_DIR}/cmake/package/registry.reg\"
        DESTINATION \"${CMAKE_INSTALL_FULL_SYSCONFDIR}/marlit\")
    endif()" COMPONENT runtime)
endif()

include(MarlitManuals)

# The demo's sample registry, beside the tool on every system.
install(FILES tools/sample/registry.reg DESTINATION ${MARLIT_SAMPLE_DESTINATION} COMPONENT tool)
if(NOT WIN32)
  install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT tool)
  return()
endif()

# ---- The Windows SDK: cpack -G ZIP ----
# MSVC links with a COFF import library, made from the module-definition file
# that the export table gives the DLL, so it names every export under its
# ordinal exactly as the DLL does.
find_program(MARLIT_DLLTOOL NAMES llvm-dlltool llvm-dlltool-16 llvm-dlltool-15 llvm-dlltool-14)
if(MARLIT_DLLTOOL)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(_marlit_machine i386:x86-64)
  else()
    set(_marlit_machine i386)
  endif()
  set(MARLIT_MSVC_IMPORT_LIBRARY ${PROJECT_BINARY_DIR}/marlit_platform.lib)
  add_custom_command(OUTPUT ${MARLIT_MSVC_IMPORT_LIBRARY}
    COMMAND ${MARLIT_DLLTOOL} -m ${_marlit_machine} -D marlit_platform.dll -d ${MARLIT_DEF_FILE}
            -l ${MARLIT_MSVC_IMPORT_LIBRARY}
    DEPENDS ${MARLIT_DEF_FILE}
    COMMENT "MSVC import library marlit_platform.lib")
  add_custom_target(marlit_msvc_import_library ALL DEPENDS ${MARLIT_MSVC_IMPORT_LIBRARY})
  install(FILES ${MARLIT_MSVC_IMPORT_LIBRARY} DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
else()
  message(WARNING "llvm-dlltool not found (Debian's llvm): no MSVC import library (marlit_platform.lib)")
endif()
install(FILES ${MARLIT_DEF_FILE} DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
install(FILES LICENSE DESTINATION . COMPONENT dev)
install(FILES cmake/package/README-windows.md DESTINATION . RENAME README.md COMPONENT dev)

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(_marlit_windows win64)
else()
  set(_marlit_windows win32)
endif()
set(CPACK_PACKAGE_NAME ${MARLIT_PACKAGE_NAME})
set(CPACK_PACKAGE_VENDOR "Quorlane")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME ${MARLIT_PACKAGE_NAME}-${PROJECT_VERSION}-${_marlit_windows})
set(CPACK_GENERATOR ZIP)
# Every component, bin/ whole: the DLL and whatever programs the build installs.
set(CPACK_COMPONENTS_ALL runtime dev tool)
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
set(CPACK_STRIP_FILES ON)
include(CPack)
