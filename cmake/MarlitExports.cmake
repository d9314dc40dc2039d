# Reads the export table (src/frame/exports.inc) once and derives from it
# everything that lists the exports: the ELF version script, the Windows
# module-definition file, the Debian symbols file, a plain list for the ABI
# checks, and the module-definition file of the trace's forwarding DLL.

set(MARLIT_EXPORT_TABLE ${CMAKE_CURRENT_SOURCE_DIR}/src/frame/exports.inc)
set(MARLIT_VERSION_NODE "MARLIT_PLATFORM_${PROJECT_VERSION_MAJOR}")
# The first packaged version, which has every export of the table: a program
# built against it runs with any later 3.x. An export added later gets the
# version that adds it.
set(MARLIT_EXPORTS_SINCE 3.4.0)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${MARLIT_EXPORT_TABLE})

file(STRINGS ${MARLIT_EXPORT_TABLE} _marlit_rows REGEX "^MARLIT_EXPORT\\([0-9]+, *[A-Za-z_0-9]+, *[a-z_]+\\)")
set(MARLIT_EXPORT_NAMES "")
set(_marlit_map_body "")
set(_marlit_def_body "")
set(_marlit_forward_def_body "")
set(_marlit_symbols_body " ${MARLIT_VERSION_NODE}@${MARLIT_VERSION_NODE} ${MARLIT_EXPORTS_SINCE}\n")
set(_marlit_expected_ordinal 1)
foreach(_row IN LISTS _marlit_rows)
  string(REGEX REPLACE "^MARLIT_EXPORT\\(([0-9]+), *([A-Za-z_0-9]+),.*$" "\\1;\\2" _fields "${_row}")
  list(GET _fields 0 _ordinal)
  list(GET _fields 1 _name)
  if(NOT _ordinal EQUAL _marlit_expected_ordinal)
    message(FATAL_ERROR "export table: ${_name} has ordinal ${_ordinal}, expected ${_marlit_expected_ordinal}")
  endif()
  math(EXPR _marlit_expected_ordinal "${_marlit_expected_ordinal} + 1")
  list(APPEND MARLIT_EXPORT_NAMES ${_name})
  string(APPEND _marlit_map_body "    ${_name};\n")
  string(APPEND _marlit_def_body "    ${_name} @${_ordinal}\n")
  string(APPEND _marlit_forward_def_body "    ${_name} = marlit_fwd_${_ordinal} @${_ordinal}\n")
  string(APPEND _marlit_symbols_body " ${_name}@${MARLIT_VERSION_NODE} ${MARLIT_EXPORTS_SINCE}\n")
endforeach()
list(LENGTH MARLIT_EXPORT_NAMES MARLIT_EXPORT_COUNT)

set(MARLIT_VERSION_SCRIPT ${CMAKE_CURRENT_BINARY_DIR}/marlit_platform.map)
set(MARLIT_DEF_FILE ${CMAKE_CURRENT_BINARY_DIR}/marlit_platform.def)
set(MARLIT_EXPORT_LIST ${CMAKE_CURRENT_BINARY_DIR}/marlit_exports.txt)
set(MARLIT_SYMBOLS_FILE ${CMAKE_CURRENT_BINARY_DIR}/marlit_platform.symbols)
set(MARLIT_FORWARD_DEF_FILE ${CMAKE_CURRENT_BINARY_DIR}/marlit_trace_forward.def)

# One version node for every export: callers linked against this library bind
# to getenv@MARLIT_PLATFORM_3, while every other module of the process keeps
# the C library's getenv.
file(CONFIGURE OUTPUT ${MARLIT_VERSION_SCRIPT} CONTENT
  "${MARLIT_VERSION_NODE} {\n  global:\n${_marlit_map_body}  local:\n    *;\n};\n")
file(CONFIGURE OUTPUT ${MARLIT_DEF_FILE} CONTENT
  "LIBRARY marlit_platform\nEXPORTS\n${_marlit_def_body}")
# The same names at the same ordinals, each given by the forwarding DLL's
# stub of that ordinal (tools/trace/windows).
file(CONFIGURE OUTPUT ${MARLIT_FORWARD_DEF_FILE} CONTENT
  "LIBRARY marlit_platform\nEXPORTS\n${_marlit_forward_def_body}")
# dpkg-gensymbols compares it with the built library and fails the package
# build on any difference.
set(_marlit_runtime_package libmarlit-platform${PROJECT_VERSION_MAJOR})
file(CONFIGURE OUTPUT ${MARLIT_SYMBOLS_FILE} CONTENT
  "libmarlit_platform.so.${PROJECT_VERSION_MAJOR} ${_marlit_runtime_package} #MINVER#\n* Build-Depends-Package: libmarlit-platform-dev\n${_marlit_symbols_body}")
string(REPLACE ";" "\n" _marlit_list "${MARLIT_EXPORT_NAMES}")
file(CONFIGURE OUTPUT ${MARLIT_EXPORT_LIST} CONTENT "${_marlit_list}\n")

function(marlit_apply_export_table target)
  if(WIN32)
    target_sources(${target} PRIVATE ${MARLIT_DEF_FILE})
  else()
    target_link_options(${target} PRIVATE
      "LINKER:--version-script=${MARLIT_VERSION_SCRIPT}"
      # Calls between families bind inside the library, with no PLT indirection.
      "LINKER:-Bsymbolic-functions"
      "LINKER:--no-undefined" "LINKER:--as-needed" "LINKER:-z,relro" "LINKER:-z,now")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${MARLIT_VERSION_SCRIPT})
  endif()
endfunction()
