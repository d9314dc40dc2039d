# The library's manual pages, written at every build from what they describe,
# so that they cannot drift from it: marlit-platform(3) from the public
# header's comments (checked against the export table) and marlit-registry(5)
# from docs/registry.md. Each goes in the package that owns what it
# describes: the header's page with the header, the registry file's page with
# the registry file. (marlit(1) comes from the tool's table of commands.)
# Linux only: on Windows getenv reads the Windows registry, not a file.
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
  return()
endif()

# The pages' date: the day of configuration, or SOURCE_DATE_EPOCH's.
string(TIMESTAMP _marlit_pages_date "%Y-%m-%d" UTC)
set(MARLIT_LIBRARY_PAGE ${PROJECT_BINARY_DIR}/marlit-platform.3)
set(MARLIT_REGISTRY_PAGE ${PROJECT_BINARY_DIR}/marlit-registry.5)
set(_marlit_manual_dir ${PROJECT_SOURCE_DIR}/cmake/manual)
add_custom_command(OUTPUT ${MARLIT_LIBRARY_PAGE}
  COMMAND ${CMAKE_COMMAND} -DHEADER=${PROJECT_SOURCE_DIR}/include/marlit_platform.h
    -DEXPORTS=${MARLIT_EXPORT_LIST} -DOUTPUT=${MARLIT_LIBRARY_PAGE} -DVERSION=${PROJECT_VERSION}
    -DDATE=${_marlit_pages_date} -DREGISTRY_FILE=${MARLIT_REGISTRY_FILE}
    -P ${_marlit_manual_dir}/library_page.cmake
  DEPENDS ${PROJECT_SOURCE_DIR}/include/marlit_platform.h ${MARLIT_EXPORT_LIST}
    ${_marlit_manual_dir}/library_page.cmake ${_marlit_manual_dir}/roff.cmake
  COMMENT "Writing marlit-platform(3) from the public header"
  VERBATIM)
add_custom_command(OUTPUT ${MARLIT_REGISTRY_PAGE}
  COMMAND ${CMAKE_COMMAND} -DDOC=${PROJECT_SOURCE_DIR}/docs/registry.md
    -DOUTPUT=${MARLIT_REGISTRY_PAGE} -DVERSION=${PROJECT_VERSION} -DDATE=${_marlit_pages_date}
    -DREGISTRY_FILE=${MARLIT_REGISTRY_FILE} -P ${_marlit_manual_dir}/registry_page.cmake
  DEPENDS ${PROJECT_SOURCE_DIR}/docs/registry.md ${_marlit_manual_dir}/registry_page.cmake
    ${_marlit_manual_dir}/roff.cmake
  COMMENT "Writing marlit-registry(5) from docs/registry.md"
  VERBATIM)
add_custom_target(marlit_manuals ALL DEPENDS ${MARLIT_LIBRARY_PAGE} ${MARLIT_REGISTRY_PAGE})

# The registry file's documentation lies with the registry file; a
# distribution that gives each package its own folder names the runtime's.
set(MARLIT_RUNTIME_DOCDIR ${CMAKE_INSTALL_DOCDIR} CACHE STRING
  "Documentation of the runtime component (the registry file's)")
install(FILES ${MARLIT_LIBRARY_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man3 COMPONENT dev)
install(FILES ${MARLIT_REGISTRY_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man5 COMPONENT runtime)
install(FILES docs/registry.md DESTINATION ${MARLIT_RUNTIME_DOCDIR} COMPONENT runtime)
