# cmake -DGROFF=groff [-DMANDOC=mandoc] -DPAGE=marlit.1 -P check_manual.cmake
# Formats the manual page as man(1) would on an 80-column terminal, with
# every warning on, and lints it with mandoc where there is one; fails on any
# warning.
execute_process(COMMAND ${GROFF} -man -Tutf8 -ww -z -rLL=80n ${PAGE}
  RESULT_VARIABLE status ERROR_VARIABLE warnings)
if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "${PAGE}: ${status}\n${warnings}")
endif()
if(MANDOC)
  execute_process(COMMAND ${MANDOC} -Tlint -Wwarning ${PAGE}
    RESULT_VARIABLE status OUTPUT_VARIABLE warnings ERROR_VARIABLE errors)
  if(NOT status EQUAL 0 OR NOT warnings STREQUAL "" OR NOT errors STREQUAL "")
    message(FATAL_ERROR "${PAGE}: mandoc ${status}\n${warnings}${errors}")
  endif()
endif()
