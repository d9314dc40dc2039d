# cmake -DTOOL=PROGRAM -DARGS=A;B -DOUTPUT=FILE -P print_to_file.cmake
# Runs PROGRAM (a list: an emulator and its options may come first) with its arguments and keeps what it prints in FILE, failing
# the build when it fails.
execute_process(COMMAND ${TOOL} ${ARGS} OUTPUT_FILE ${OUTPUT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${OUTPUT})
  message(FATAL_ERROR "${TOOL} ${ARGS}: ${status}")
endif()
