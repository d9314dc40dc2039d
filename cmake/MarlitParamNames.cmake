# Reads each export's parameter names from the public header, so that the
# marlit tool names parameters exactly as the header does and a renamed
# parameter is renamed in the tool too.
#
# marlit_write_param_names(HEADER OUTPUT) writes OUTPUT with one line per
# exported function of HEADER:
#   MARLIT_PARAMS(name, "first", "second", ...)
# and stops the configuration on a parameter without a name.

function(marlit_write_param_names header output)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${header})
  file(READ ${header} text)

  # Comments go first: they hold parentheses, commas and semicolons of their own.
  set(code "")
  while(TRUE)
    string(FIND "${text}" "/*" open)
    if(open EQUAL -1)
      string(APPEND code "${text}")
      break()
    endif()
    string(SUBSTRING "${text}" 0 ${open} before)
    string(APPEND code "${before} ")
    math(EXPR open "${open} + 2")
    string(SUBSTRING "${text}" ${open} -1 text)
    string(FIND "${text}" "*/" close)
    if(close EQUAL -1)
      message(FATAL_ERROR "${header}: a comment does not end")
    endif()
    math(EXPR close "${close} + 2")
    string(SUBSTRING "${text}" ${close} -1 text)
  endwhile()
  # So do the preprocessor's lines, which define MARLIT_API itself.
  string(REGEX REPLACE "\n[ \t]*#[^\n]*" "\n" code "\n${code}")
  string(FIND "${code}" "|" bar)
  if(NOT bar EQUAL -1)
    message(FATAL_ERROR "${header}: '|' outside a comment; the parameter reader uses it as a separator")
  endif()
  # A CMake list would split at each semicolon: each declaration ends in '|' instead.
  string(REPLACE ";" "|" code "${code}")
  string(REGEX MATCHALL "MARLIT_API[^|]*\\|" declarations "${code}")

  set(lines "")
  set(seen "")
  foreach(declaration IN LISTS declarations)
    string(REGEX REPLACE "[ \t\r\n]+" " " declaration "${declaration}")
    if(NOT declaration MATCHES "^MARLIT_API [^(]*[^A-Za-z0-9_(]([A-Za-z_][A-Za-z0-9_]*) ?\\(([^()]*)\\)")
      message(FATAL_ERROR "${header}: cannot read the declaration '${declaration}'")
    endif()
    set(name ${CMAKE_MATCH_1})
    set(params "${CMAKE_MATCH_2}")
    # A declaration given twice (one for C, one for C++) counts once.
    if(name IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${name})
    set(line "MARLIT_PARAMS(${name}")
    string(STRIP "${params}" params)
    if(NOT params STREQUAL "void")
      string(REPLACE "," ";" params "${params}")
      foreach(param IN LISTS params)
        string(STRIP "${param}" param)
        if(param STREQUAL "...")
          continue()
        endif()
        if(NOT param MATCHES "[^ ].*[^A-Za-z0-9_]([A-Za-z_][A-Za-z0-9_]*)$")
          message(FATAL_ERROR "${header}: ${name}: the parameter '${param}' has no name")
        endif()
        string(APPEND line ", \"${CMAKE_MATCH_1}\"")
      endforeach()
    endif()
    string(APPEND lines "${line})\n")
  endforeach()
  file(CONFIGURE OUTPUT ${output} CONTENT
    "/* Generated from ${header} by cmake/MarlitParamNames.cmake. */\n${lines}")
endfunction()
