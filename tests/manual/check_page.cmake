# cmake -DGROFF=groff -DPAGE=FILE [-DNAMES=FILE] [-DDOC=FILE] [-DTEXTS=A;B] -P check_page.cmake
# Formats a manual page as man(1) would on an 80-column terminal, with every
# warning on, and fails on any warning; then checks that the formatted text
# names every line of NAMES (the export list), every "##" heading of the
# Markdown DOC, and each of TEXTS.
execute_process(COMMAND ${GROFF} -man -Tutf8 -ww -rLL=80n -rHY=0 -P-cbou ${PAGE}
  RESULT_VARIABLE status OUTPUT_VARIABLE text ERROR_VARIABLE warnings)
if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "${PAGE}: ${status}\n${warnings}")
endif()
# Words are not hyphenated (HY=0), so only line ends stand between them.
string(REGEX REPLACE "[ \n]+" " " text "${text}")

set(wanted ${TEXTS})
if(NAMES)
  file(STRINGS ${NAMES} names)
  foreach(name IN LISTS names)
    list(APPEND wanted "${name}()")
  endforeach()
endif()
if(DOC)
  file(STRINGS ${DOC} headings REGEX "^## ")
  foreach(h IN LISTS headings)
    string(REGEX REPLACE "^## " "" h "${h}")
    string(REPLACE "`" "" h "${h}")
    string(TOUPPER "${h}" h)
    list(APPEND wanted "${h}")
  endforeach()
endif()
set(missing "")
foreach(w IN LISTS wanted)
  string(FIND "${text}" "${w}" at)
  if(at EQUAL -1)
    list(APPEND missing "${w}")
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR "${PAGE} does not name: ${missing}")
endif()
