# cmake -DGROFF=groff -DPAGE=marlit.1 -P check_manual.cmake
# Formats the manual page as man(1) would on an 80-column terminal, with
# every warning on, and fails on any warning.
execute_process(COMMAND ${GROFF} -man -Tutf8 -ww -z -rLL=80n ${PAGE}
  RESULT_VARIABLE status ERROR_VARIABLE warnings)
if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "${PAGE}: ${status}\n${warnings}")
endif()
